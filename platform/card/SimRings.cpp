// Test interface of the simulated card's frame rings, ASI input and output,
// and field interrupt. Every call brings the card up to the current card time
// first, as a register access would.
#include <cstring>

#include "platform/card/SimCard.h"
#include "platform/card/SimState.h"

namespace qmcard {
namespace {

using detail::CardFpga;
using detail::CardState;
using detail::SegmentLock;

// Runs `use` on the card's rings, brought up to date, under the card's lock.
template <class Use>
bool WithRings(int card, Use use) {
  // Holds the mapping for the whole call, so a Detach on another thread cannot unmap it meanwhile.
  // It is declared before the lock and so destroyed after it, which means the mutex is unlocked
  // while still mapped.
  detail::CardRef c = detail::Card(card);
  if (c == nullptr) return false;
  SegmentLock lock(&c->header);
  CardFpga fpga(c.get());
  fpga.Update();
  use(fpga);
  return true;
}

// Wraps an out-of-range value onto a valid ring instead of refusing it. This matters for
// FrameSlotAddress, FrameBytes and CapturePattern, which do not call IsRing first.
uint32_t RingOf(FrameRing ring) { return static_cast<uint32_t>(ring) % model::kRingCount; }

// Callers that read or change a card's rings test this first, because RingOf would quietly turn a
// bad value into another ring.
bool IsRing(FrameRing ring) {
  const int r = static_cast<int>(ring);
  return r >= 0 && r < static_cast<int>(model::kRingCount);
}

FrameRecord FromState(const model::FrameRecordState& s) {
  FrameRecord r;
  r.sequence = s.sequence;
  r.cardTime = s.cardTicks;
  r.frameTime = s.frameTicks;
  r.serial = s.serial;
  r.slot = static_cast<int>(s.slot);
  r.checksum = s.checksum;
  r.injected = s.injected != 0;
  return r;
}

}  // namespace

uint32_t FrameSlotAddress(FrameRing ring, int slot) {
  return model::RingModel::SlotAddress(RingOf(ring), static_cast<uint32_t>(slot));
}

uint32_t FrameBytes(FrameRing ring) { return model::RingModel::FrameBytes(RingOf(ring)); }

// The fields are copied under one lock, so they all belong to the same card time. An invalid ring
// or a missing card gives a default snapshot, and the caller cannot tell the two apart.
FrameRingSnapshot GetFrameRing(int card, FrameRing ring) {
  FrameRingSnapshot out;
  if (!IsRing(ring)) return out;
  WithRings(card, [&](CardFpga& f) {
    const model::FrameRingState& r = f.rings.Ring(RingOf(ring));
    out.writeIndex = r.writeIndex;
    out.readIndex = r.readIndex;
    out.used = r.used;
    std::memcpy(out.slotTime, r.slotTime, sizeof(out.slotTime));
    out.advances = r.advances;
    out.refused = r.refused;
    out.cardFrames = r.cardFrames;
    out.dropped = r.dropped;
    out.resets = r.resets;
  });
  return out;
}

std::vector<FrameRecord> FrameRecords(int card, FrameRing ring) {
  std::vector<FrameRecord> out;
  if (!IsRing(ring)) return out;
  WithRings(card, [&](CardFpga& f) {
    for (const model::FrameRecordState& s : f.rings.Records(RingOf(ring))) out.push_back(FromState(s));
  });
  return out;
}

bool ShownFrame(int card, FrameRing ring, int back, FrameRecord* record, std::vector<uint8_t>* data) {
  // A negative back is refused before the cast below, which would turn -1 into 4294967295.
  if (!IsRing(ring) || back < 0) return false;
  bool found = false;
  WithRings(card, [&](CardFpga& f) {
    model::FrameRecordState s{};
    const uint8_t* bytes = nullptr;
    // When the ring model has no such frame, found stays false and the caller's outputs are left
    // untouched. Both outputs are optional, and a null one is skipped.
    if (!f.rings.Shown(RingOf(ring), static_cast<uint32_t>(back), &s, &bytes)) return;
    found = true;
    if (record) *record = FromState(s);
    // Copies the frame while the lock is still held, because bytes is just a pointer handed out by
    // the ring model.
    if (data) data->assign(bytes, bytes + model::RingModel::FrameBytes(RingOf(ring)));
  });
  return found;
}

// False covers an invalid ring, a missing card and a refusal by the ring model.
bool InjectCaptureFrame(int card, FrameRing ring, const void* data, size_t bytes) {
  if (!IsRing(ring)) return false;
  bool ok = false;
  WithRings(card, [&](CardFpga& f) { ok = f.rings.Inject(RingOf(ring), data, bytes); });
  return ok;
}

int PendingCaptureFrames(int card, FrameRing ring) {
  if (!IsRing(ring)) return 0;
  int n = 0;
  WithRings(card, [&](CardFpga& f) { n = static_cast<int>(f.rings.Pending(RingOf(ring))); });
  return n;
}

void ClearCaptureFrames(int card) {
  WithRings(card, [](CardFpga& f) { f.rings.ClearInjected(); });
}

// Works from the ring and serial alone, with no card and no lock.
std::vector<uint8_t> CapturePattern(FrameRing ring, uint64_t serial) {
  std::vector<uint8_t> out(FrameBytes(ring));
  model::RingModel::Pattern(RingOf(ring), serial, out.data());
  return out;
}

uint32_t FrameChecksum(const void* data, size_t bytes) {
  return model::RingModel::Checksum(static_cast<const uint8_t*>(data), bytes);
}

AsiInputStatus GetAsiInput(int card) {
  AsiInputStatus out;
  WithRings(card, [&](CardFpga& f) {
    const model::AsiInputState& a = f.rings.AsiInput();
    out.writePosition = a.writePosition;
    out.hostReadPosition = a.hostReadPosition;
    out.written = a.written;
    out.dropped = a.dropped;
    out.commits = a.commits;
    out.refusedCommits = a.refusedCommits;
  });
  return out;
}

bool SetAsiInputSource(int card, const std::vector<uint8_t>& packets, uint32_t packetBytes, uint32_t bitsPerSecond) {
  // The data must be whole packets: with packetBytes 188, 376 bytes make 2 packets, while 400
  // leave a remainder of 24 and are refused. The zero test comes first because a remainder by zero
  // is undefined.
  if (packetBytes == 0 || packets.size() % packetBytes != 0) return false;
  bool ok = false;
  WithRings(card, [&](CardFpga& f) {
    ok = f.rings.SetAsiSource(f.fpga, packets.data(), static_cast<uint32_t>(packets.size() / packetBytes),
                              packetBytes, bitsPerSecond);
  });
  return ok;
}

AsiOutputStatus GetAsiOutput(int card) {
  AsiOutputStatus out;
  WithRings(card, [&](CardFpga& f) {
    const model::AsiOutputState& o = f.rings.AsiOutput();
    out.readPosition = o.readPosition;
    out.hostWritePosition = o.hostWritePosition;
    out.sent = o.sent;
    out.commits = o.commits;
    out.refusedCommits = o.refusedCommits;
    out.paced = o.paced != 0;
  });
  return out;
}

void SetAsiOutputPaced(int card, bool paced) {
  // WithRings has already updated the card under the old setting, so the new one applies from the
  // current card time on.
  WithRings(card, [&](CardFpga& f) {
    f.rings.SetAsiPaced(paced);
    f.Update();  // items waiting for the link leave at once when pacing goes off
  });
}

std::vector<AsiSinkItem> AsiOutputSink(int card, uint64_t from) {
  std::vector<AsiSinkItem> out;
  WithRings(card, [&](CardFpga& f) {
    for (const model::AsiSinkEntry& e : f.rings.Sink(from)) {
      AsiSinkItem item;
      item.sequence = e.sequence;
      item.sentTime = e.sentTicks;
      item.wordAddress = e.wordAddress;
      // Each pacing value is stored high byte first: bytes 0x12 and 0x34 give 0x1234. The packet
      // follows these four bytes.
      item.pacingA = static_cast<uint16_t>((e.item[0] << 8) | e.item[1]);
      item.pacingB = static_cast<uint16_t>((e.item[2] << 8) | e.item[3]);
      // Limits the stored length to kAsiMaxPacketBytes, so a larger value in shared memory cannot
      // stretch the copy beyond that.
      const uint32_t n = e.packetBytes <= model::kAsiMaxPacketBytes ? e.packetBytes : model::kAsiMaxPacketBytes;
      item.packet.assign(e.item + 4, e.item + 4 + n);
      out.push_back(std::move(item));
    }
  });
  return out;
}

Lint1Status GetLint1(int card) {
  Lint1Status out;
  WithRings(card, [&](CardFpga& f) {
    const model::Lint1State& l = f.rings.Lint1();
    out.raised = l.raised;
    out.acknowledged = l.acknowledged;
    out.pending = l.pending != 0;
  });
  return out;
}

}  // namespace qmcard
