/*
 * Rebuilds serial bytes from successive levels of three lines and keeps the codec settings they
 * carry. OnLines compares each value with the previous one and collects a bit per rising clock
 * edge; OnByte takes a full byte as an address or as data, logs it in a ring and updates the
 * settings. All of this lives in the shared state, which Initialize must prepare first.
 */
#include "platform/card/model/L3Codec.h"

#include <cstring>

namespace qmcard::model {

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

uint32_t Level(uint32_t lines, uint32_t bit) { return (lines >> bit) & 1; }

int OrNone(uint32_t value) { return value == kNone ? -1 : static_cast<int>(value); }

}  // namespace

void L3Codec::Initialize(AudioCodecState* state) {
  std::memset(state, 0, sizeof(*state));
  state->magic = kCodecMagic;
  state->version = kCodecLayoutVersion;
  // Zero is a valid setting (attenuation 0 is volume 63), so values not yet received need a marker
  // of their own, which the getters turn into -1.
  state->status = kNone;
  state->attenuation = kNone;
  state->muted = kNone;
  for (uint32_t& d : state->lastData) d = kNone;
}

bool L3Codec::IsInitialized(const AudioCodecState* state) {
  return state && state->magic == kCodecMagic && state->version == kCodecLayoutVersion;
}

void L3Codec::OnLines(uint32_t value) {
  const uint32_t old = s_->lines;
  const uint32_t now = value & 7u;
  s_->lines = now;
  if (Level(old, kL3ModeBit) != Level(now, kL3ModeBit) && s_->bitCount != 0) {
    // The mode changed inside a byte: its bits so far are lost.
    s_->droppedBits += s_->bitCount;
    s_->bitCount = 0;
    s_->shift = 0;
  }
  if (Level(old, kL3ClockBit) || !Level(now, kL3ClockBit)) return;  // not a rising clock edge
  // The first bit fixes whether the byte is address or data.
  if (s_->bitCount == 0) s_->byteMode = Level(now, kL3ModeBit);
  // Bits arrive lowest first: 0,0,1,0,1,0,0,0 gives 0x14.
  s_->shift |= Level(now, kL3DataBit) << s_->bitCount;
  if (++s_->bitCount < 8) return;
  const auto byte = static_cast<uint8_t>(s_->shift);
  s_->bitCount = 0;
  s_->shift = 0;
  OnByte(byte, s_->byteMode != 0);
}

L3TransferRecord* L3Codec::Current() {
  if (s_->transferNext == 0) return nullptr;
  return &s_->log[(s_->transferNext - 1) % kL3LogEntries];
}

L3TransferRecord* L3Codec::NewRecord() {
  L3TransferRecord* t = &s_->log[s_->transferNext++ % kL3LogEntries];
  std::memset(t, 0, sizeof(*t));
  t->ticks = clock_ ? clock_->NowTicks() : 0;
  return t;
}

void L3Codec::OnByte(uint8_t byte, bool modeHigh) {
  ++s_->bytes;
  if (!modeHigh) {
    // Every address byte opens a record, so an address without data shows up as an empty transfer.
    NewRecord()->address = byte;
    s_->haveAddress = 1;
    s_->address = byte;
    return;
  }
  const bool orphan = !s_->haveAddress;
  L3TransferRecord* t = Current();
  // Further bytes without an address join the same record. After ClearLog the last address still
  // holds, so the new record takes it over.
  if (t == nullptr || (orphan && !t->noAddress)) {
    // Data before any address, or after the log was cleared.
    t = NewRecord();
    t->noAddress = orphan ? 1 : 0;
    t->address = orphan ? 0 : static_cast<uint8_t>(s_->address);
  }
  if (t->count < kL3TransferBytes) t->bytes[t->count] = byte;
  // Bytes beyond the record's capacity are counted but not kept; the count stops at 0xFF rather
  // than wrapping to 0.
  if (t->count < 0xFF) ++t->count;
  if (orphan) return;
  if (s_->address == kL3StatusAddress) {
    s_->status = byte;
  } else if (s_->address == kL3DataAddress) {
    // The top two bits select the class: 0x0A is class 0 with attenuation 10, 0x84 is class 2 with
    // mute on.
    const uint32_t dataClass = byte >> 6;
    s_->lastData[dataClass] = byte;
    if (dataClass == 0) s_->attenuation = byte & 0x3Fu;
    if (dataClass == 2) s_->muted = (byte >> 2) & 1u;
  }
}

std::vector<L3Transfer> L3Codec::Transfers() const {
  std::vector<L3Transfer> out;
  const uint64_t end = s_->transferNext;
  const uint64_t begin = end > kL3LogEntries ? end - kL3LogEntries : 0;
  for (uint64_t i = begin; i < end; ++i) {
    const L3TransferRecord& r = s_->log[i % kL3LogEntries];
    L3Transfer t;
    t.address = r.address;
    t.noAddress = r.noAddress != 0;
    t.ticks = r.ticks;
    // The count may exceed what was stored, so the copy is limited to the array.
    const uint32_t kept = r.count < kL3TransferBytes ? r.count : kL3TransferBytes;
    t.bytes.assign(r.bytes, r.bytes + kept);
    out.push_back(std::move(t));
  }
  return out;
}

void L3Codec::ClearLog() {
  // Settings, current address and a partly received byte are kept.
  s_->transferNext = 0;
  std::memset(s_->log, 0, sizeof(s_->log));
}

int L3Codec::Status() const { return OrNone(s_->status); }
int L3Codec::Attenuation() const { return OrNone(s_->attenuation); }
// Attenuation runs against volume: 10 gives 53, 63 gives 0.
int L3Codec::Volume() const { return s_->attenuation == kNone ? -1 : 63 - static_cast<int>(s_->attenuation); }
int L3Codec::Muted() const { return OrNone(s_->muted); }
int L3Codec::LastData(int dataClass) const {
  return dataClass < 0 || dataClass > 3 ? -1 : OrNone(s_->lastData[dataClass]);
}

}  // namespace qmcard::model
