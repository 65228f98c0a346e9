// The parts of the simulated card that run on their own, derived lazily from
// the card clock at every register access (no thread):
//
// Frame rings of card channel 0 (8 slots each; status bits 0-7 write index,
// 8-15 read index, 29 ready, 30 empty, 31 full):
//   video playback  status 152, slots at 0x7E9000 + k x 829,440; frame time
//                   188/272 latched at the advance pulse (block 1 bit 3); at
//                   each frame boundary (40 ms PAL, 1001/30 ms NTSC) the slot
//                   at the read index is shown when its frame time has come.
//   audio playback  status 196, slots at 0xE5D000 + k x 16,384 (7,680 bytes
//                   used); time 232/276, advance block 1 bit 8; every 40 ms.
//   video capture   status 148, slots at 0x195000 + k x 829,440; while block
//                   0 bit 2 is set a frame is stored at each frame boundary,
//                   its time in 156 + 4k / 280 + 4k; bit 29 while block 1 bit
//                   5 is set and the ring is not empty; advance block 1 bit 2.
//   audio capture   status 192, slots at 0xE3D000 + k x 16,384; enable block
//                   1 bit 11, every 40 ms, time 200 + 4k / 312 + 4k, ready
//                   with block 1 bit 9, advance block 1 bit 7.
//   A playback strobe (block 1 bit 6 video, bit 10 audio) empties its ring.
//   Captured frames come from the injected sequence, or else the pattern.
//   Shown and stored frames are recorded; the last 8 shown keep their data.
// ASI input (block 2 bit 4 enables): 256-byte items (a 4-byte header, the
//   item number big-endian, then a 188- or 204-byte packet as block 2 bit 5
//   selects) from the source at its rate, written at register 516 in the
//   window 0x465400..0x5FA400 (words), never passing the host read position
//   (608, taken at a pulse of block 2 bit 0) less one item; items that find
//   the window full are lost.
// ASI output: a pulse of block 2 bit 2 takes 612 as the host write position;
//   items from register 592 (window 0x5FA400..0x78F400) go to the sink, each
//   holding the 27 MB/s link for its packet and the idle time its pacing
//   words A and B give (A x length + B - A + 2 bytes), or at once when pacing
//   is off.
// LINT1: raised once per field while block 0 bit 1 is set; a pulse of block
//   0 bit 21 acknowledges it.
//
// Not thread-safe: the caller serialises access to the state.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/card/model/FpgaModel.h"
#include "platform/card/model/RingState.h"

namespace qmcard::model {

class RingModel final : public FpgaObserver {
 public:
  RingModel(RingModelState* state, RingStore* store, uint8_t* sdram, uint32_t sdramBytes, const ModelClock* clock)
      : s_(state), store_(store), sdram_(sdram), sdramBytes_(sdramBytes), clock_(clock) {}

  // Power-on state: rings empty, ASI positions at their windows' first words,
  // null packets at 9 Mbit/s as the input source, output paced. Sets the
  // registers that show that state (no observer runs).
  static void Initialize(RingModelState* state, FpgaModel& fpga);
  static bool IsInitialized(const RingModelState* state);

  void Update(FpgaModel& fpga) override;
  void ControlChanged(FpgaModel& fpga, uint32_t offset, uint32_t oldValue, uint32_t newValue) override;

  // ---- capture source ----
  // Queues a frame (video 829,440 bytes, audio 7,680 bytes) for the capture
  // ring; false when the queue holds kInjectFrames already or the size is
  // wrong. Each stored capture frame takes the oldest queued one.
  bool Inject(uint32_t ring, const void* data, size_t bytes);
  uint32_t Pending(uint32_t ring) const;
  void ClearInjected();

  // ---- ASI ----
  // The input source: whole packets of packetBytes (188 or 204), at most
  // kAsiSourcePackets, played in a loop; none: generated null packets.
  bool SetAsiSource(FpgaModel& fpga, const uint8_t* packets, uint32_t count, uint32_t packetBytes,
                    uint32_t bitsPerSecond);
  void SetAsiPaced(bool paced) { s_->asiOutput.paced = paced ? 1 : 0; }
  // Sink entries from sequence `from` on (at most the last kAsiSinkItems).
  std::vector<AsiSinkEntry> Sink(uint64_t from) const;

  // ---- observation ----
  const FrameRingState& Ring(uint32_t ring) const { return s_->rings[ring]; }
  std::vector<FrameRecordState> Records(uint32_t ring) const;  // oldest first
  // Data of a shown frame: back 0 is the last, up to kArchiveFrames - 1.
  bool Shown(uint32_t ring, uint32_t back, FrameRecordState* record, const uint8_t** data) const;
  const AsiInputState& AsiInput() const { return s_->asiInput; }
  const AsiOutputState& AsiOutput() const { return s_->asiOutput; }
  const Lint1State& Lint1() const { return s_->lint1; }

  // ---- pure helpers ----
  static uint32_t SlotAddress(uint32_t ring, uint32_t slot);
  static uint32_t FrameBytes(uint32_t ring);
  static bool IsCapture(uint32_t ring) { return ring == kRingVideoCapture || ring == kRingAudioCapture; }
  // The pattern the card captures as frame `serial` when nothing is injected:
  // colour bars with a white band that moves 8 lines per frame (video), a
  // 1 kHz tone left and 500 Hz right (audio).
  static void Pattern(uint32_t ring, uint64_t serial, uint8_t* out);
  // Checksum(pattern, FrameBytes(ring)) of `pattern`, the pattern of frame
  // `serial` of `ring`, without reading it once the checksum is known.
  static uint32_t PatternChecksum(uint32_t ring, uint64_t serial, const uint8_t* pattern);
  static uint32_t Checksum(const uint8_t* data, size_t bytes);  // CRC-32C (Crc32c.h)
  // Frame boundaries (card ticks): the first after t, the first at or after t.
  static uint64_t BoundaryAfter(uint64_t t, bool video, bool ntsc);
  static uint64_t BoundaryAtOrAfter(uint64_t t, bool video, bool ntsc);

 private:
  uint64_t Now() const { return clock_ ? clock_->NowTicks() : 0; }
  void UpdatePlayback(uint32_t ring, bool video, bool ntsc, uint64_t now);
  void UpdateCapture(uint32_t ring, bool enabled, bool video, bool ntsc, uint64_t now, FpgaModel& fpga);
  void StoreCapture(uint32_t ring, uint64_t ticks, FpgaModel& fpga);
  void Show(uint32_t ring, uint64_t ticks);
  void Record(uint32_t ring, const FrameRecordState& r);
  void UpdateAsiInput(FpgaModel& fpga, uint64_t now);
  void UpdateAsiOutput(FpgaModel& fpga, uint64_t now);
  void UpdateLint1(FpgaModel& fpga);
  void WriteStatus(FpgaModel& fpga);
  void RebaseAsiInput(uint64_t now);
  uint8_t* Memory(uint32_t byteAddress, uint32_t bytes);

  RingModelState* s_;
  RingStore* store_;
  uint8_t* sdram_;
  uint32_t sdramBytes_;
  const ModelClock* clock_;
};

}  // namespace qmcard::model
