// The simulated card and its kernel driver: test and tool interface.
//
// The card's kernel driver and the card itself are simulated. Opening one of
// the driver's device paths ("\\.\Plx8311_v631-0") with CreateFile reaches the
// simulated driver (registered with platform/win's device hook), which answers
// every I/O control request from the card's state.
//
// State lives in named POSIX shared memory, so every process that opens a
// card sees one card:
//   - one system file: configuration (driver rows that exist, card records,
//     versions, host bridge word, PEX 8111 list) and the request log;
//   - one file per card: FPGA registers, PLX registers and EEPROM, PCI config
//     space, DMA channel state, faults, clock, SDRAM, the frame and ASI rings
//     with what the card showed and sent, the codec and the serial
//     configuration device (EPCS) with its array.
// Each file is guarded by a robust process-shared mutex (a holder that dies is
// recovered), created with mode 0600 under a per-user name in the user's
// shared-file folder (qmwin::SharedFileFolder(): a private folder under
// XDG_RUNTIME_DIR, else /dev/shm):
//   qmsim-<euid>-<namespace>-system, qmsim-<euid>-<namespace>-card<i>.
// The namespace is the environment variable QM_SIMCARD_NAMESPACE (default
// "default"); tests set a unique one per process. Different namespace names
// give different file names (see detail::NamespaceFileName). The files stay
// after the last close, so EEPROM contents survive "power cycles"; RemoveAll()
// deletes them.
//
// The number of cards is fixed when the namespace is created: QM_SIMCARD_COUNT
// when set, else 1. A later process that asks for another count keeps the
// namespace's count and prints a one-line notice; RemoveAll() (qm_simcard
// remove) resets the namespace. SetCardCount() changes it explicitly.
//
// A shared file that does not belong to the effective user, or that grants
// any access to group or others, is refused (with a log line on stderr that
// names the file and its owner) and never used: attaching fails, and opening
// the driver's device fails with ERROR_ACCESS_DENIED.
//
// Registration of the device provider: the object file that holds the driver
// registers it from a static initializer; linking qm_platform_card pulls that
// object in (the target adds an undefined-symbol reference to its anchor), so
// every program and library that links the layer has the simulated driver.
// InstallDeviceProvider() does the same explicitly and may be called again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/card/model/BoardChips.h"
#include "platform/card/model/EpcsDevice.h"
#include "platform/card/model/L3Codec.h"

namespace qmcard {

namespace model {
class FpgaModel;
}  // namespace model

inline constexpr int kMaxCards = 16;
inline constexpr int kDriverRows = 22;
inline constexpr int kDriverRowPlx8311 = 19;
inline constexpr int kDriverRowPlxDma = 20;
inline constexpr int kMaxPex8111 = 8;
inline constexpr uint32_t kSdramBytes = 32u * 1024u * 1024u;
inline constexpr uint32_t kFpgaWindowBytes = 4096;
inline constexpr uint32_t kDefaultDriverVersion = 0x060301;
inline constexpr uint32_t kDefaultHostBridgeWord = 0x29A08086;

// Installs the simulated driver as platform/win's device provider.
void InstallDeviceProvider();

// Attaches this process to the shared state (creating it with defaults when
// it does not exist). Returns false when the shared memory cannot be set up.
bool Attach();
// Stops process `pid` (SIGSTOP) while this process holds the lock of the
// shared state, and lets the lock go once every thread of it has stopped:
// every card's driver requests go through that one lock, so a process stopped
// inside it would stop the other cards as well. False when the signal cannot
// be sent or the process does not stop within `waitMs` (it is stopped or
// gone all the same). SIGCONT resumes it.
bool StopProcessOutsideSharedLock(int pid, int waitMs = 5000);
// The namespace in use (QM_SIMCARD_NAMESPACE at the last attach, or now when
// not attached), as given.
std::string Namespace();
// Deletes every shared file of this namespace (the mappings of this process
// are dropped too; a later call attaches again and recreates defaults). Every
// other process and library copy that uses the namespace attaches anew at its
// next call (to a fresh namespace); a call already under way finishes on the
// old state, which stays mapped until then. False when a file could not be
// removed (a log line on stderr says why; its path is added to *notRemoved
// when given).
bool RemoveAll(std::vector<std::string>* notRemoved = nullptr);
// Lets go of this process's mappings of the namespace; the files stay, and
// the next call attaches again.
void Detach();

// ---- configuration: devices and drivers ----
struct CardRecord {
  uint8_t bus = 0;
  uint8_t slot = 0;
  uint8_t function = 0;
  uint16_t vendorId = 0x4A51;
  uint16_t deviceId = 0x5100;
  uint16_t subVendorId = 0x4A51;
  uint16_t subDeviceId = 0x5100;
  uint8_t revision = 1;
  uint16_t plxChip = 0x8311;
  uint8_t plxRevision = 0xAA;
  uint8_t servingRow = kDriverRowPlx8311;
  bool hardwarePresent = true;  // false: the slot is empty (the driver does not see the card)
};

// The card records in use are 0 .. CardCount()-1. Setting the count fills
// new records with defaults (card i at bus 5 + 2i).
int CardCount();
void SetCardCount(int count);
CardRecord GetCard(int index);
void SetCard(int index, const CardRecord& record);
CardRecord DefaultCard(int index);

bool IsDriverRowPresent(int row);
void SetDriverRowPresent(int row, bool present);

uint32_t DriverVersion();
void SetDriverVersion(uint32_t version);
uint32_t HostBridgeWord();
void SetHostBridgeWord(uint32_t word);

struct Pex8111 {
  uint8_t bus = 1;
  uint8_t slot = 0;
  uint8_t function = 0;
  uint8_t secondaryBus = 0;
  uint8_t subordinateBus = 0;
  uint16_t word68 = 0x2000;
};
// Defaults: one bridge in front of each default card.
std::vector<Pex8111> Pex8111List();
void SetPex8111List(const std::vector<Pex8111>& list);

// ---- faults ----
enum class DmaFault : uint32_t {
  kNone = 0,
  kNeverComplete = 1,  // accepted (512) but no DMA-done signal
  kBusy = 2,           // 538, and the status request reports busy
  kError = 3,          // an error status (513)
  kLatency = 4,        // completes after latencyMs: the request returns then, the data moved at its end
};
// The fault applies to the next `count` transfers of the card (all when
// count is 0xFFFFFFFF) whose card byte address lies in [windowStart,
// windowEnd); other transfers pass untouched and do not count.
void SetDmaFault(int card, DmaFault fault, uint32_t count = 0xFFFFFFFFu, uint32_t latencyMs = 0,
                 uint32_t windowStart = 0, uint32_t windowEnd = 0xFFFFFFFFu);
// The next `count` channel closes of the card answer 538.
void SetDmaCloseBusy(int card, uint32_t count);
// The next `count` requests n (the n of control code 0x222000 + 4n) on a
// handle of the card answer `status` and do nothing else (count 0 ends it).
void SetRequestFault(int card, uint32_t request, uint32_t status, uint32_t count = 1);
// A stuck SDRAM word at a byte address (multiple of 4): reads give `value`
// and writes do not change it.
void SetStuckWord(int card, uint32_t byteAddress, uint32_t value);
void ClearStuckWord(int card);

// ---- clock ----
// Card time T in 10-µs ticks since the card state was created, plus an offset.
void UseManualClock(int card, bool manual);
void SetManualTime(int card, uint64_t ticks10us);
void SetClockOffset(int card, uint64_t ticks10us);
uint64_t CardTime(int card);

// ---- observation ----
struct RequestLogEntry {
  uint64_t sequence = 0;
  uint32_t pid = 0;
  int32_t card = -1;   // -1: not about a card (no device behind the handle)
  int32_t row = -1;    // driver row of the handle
  uint32_t request = 0;  // n of code 0x222000 + 4n
  uint32_t status = 0;
  uint64_t value[3] = {0, 0, 0};
  uint32_t address = 0;  // DMA card address / BAR offset / register
  uint32_t length = 0;   // DMA byte count / BAR value
  uint32_t direction = 0;
  // The message as it came: its key part (bytes 4-39) and its parameter
  // area (bytes 64-135).
  std::array<uint8_t, 36> key{};
  std::array<uint8_t, 72> param{};
};
std::vector<RequestLogEntry> RequestLog();
void ClearRequestLog();

bool ReadCardMemory(int card, uint32_t byteAddress, void* out, size_t bytes);
bool WriteCardMemory(int card, uint32_t byteAddress, const void* in, size_t bytes);
// FPGA registers by byte offset, without the side effects of a card access
// (a read shows the rings and positions at the current card time; a write
// stores the value and acts on no edge).
uint32_t ReadFpgaRegister(int card, uint32_t offset);
void WriteFpgaRegister(int card, uint32_t offset, uint32_t value);
// Identity registers: board ID (28) and FPGA version (240). Setting the board
// ID also puts that board's chips on the I2C bus (see model/BoardChips.h).
void SetBoardId(int card, uint32_t boardId);
void SetFpgaVersion(int card, uint32_t version);
uint32_t InterruptMask(int card);
bool IsDmaChannelOpen(int card, int channel);
int ResetCount(int card);

// PEX 8111 configuration writes made through the WinRing0 stand-in.
struct ConfigWrite {
  uint32_t address = 0;
  uint32_t reg = 0;
  uint32_t value = 0;
};
std::vector<ConfigWrite> Pex8111Writes();
void ClearPex8111Writes();
// The WinRing0 stand-in's initialisation fails while this is set.
void SetWinRing0InitFails(bool fails);
bool WinRing0InitFails();

// ---- FPGA register file and I2C bus ----
// Runs `use` on the card's FPGA model (registers, the I2C engine and its
// devices, logs and faults) under the card's lock; false when there is no
// such card. `use` must not reach the card through the driver.
bool WithFpgaModel(int card, const std::function<void(model::FpgaModel&)>& use);

// ---- frame rings of card channel 0 (see platform/card/model/RingModel.h) ----
// Progress is derived from the card clock whenever the card is accessed, so
// with the manual clock nothing moves until the time is set again.
enum class FrameRing : int { kVideoCapture = 0, kVideoPlayback = 1, kAudioCapture = 2, kAudioPlayback = 3 };
inline constexpr uint32_t kVideoFrameWidth = 720;
inline constexpr uint32_t kVideoFrameHeight = 576;
inline constexpr uint32_t kVideoFrameBytes = 829440;  // 4:2:2, bytes Y0 Cb Y1 Cr per pixel pair
inline constexpr uint32_t kAudioFrameBytes = 7680;    // 1,920 samples, left in the low 16 bits
inline constexpr int kFrameSlots = 8;
inline constexpr int kShownFramesKept = 8;

// Byte address of a slot (0-7) of a ring in card memory; bytes a frame uses.
uint32_t FrameSlotAddress(FrameRing ring, int slot);
uint32_t FrameBytes(FrameRing ring);

struct FrameRingSnapshot {
  uint32_t writeIndex = 0;
  uint32_t readIndex = 0;
  uint32_t used = 0;  // slots filled
  uint64_t slotTime[kFrameSlots] = {};  // card ticks: frame time (playback) or capture time
  uint64_t advances = 0;    // host advance pulses that moved the ring
  uint64_t refused = 0;     // advance pulses on a full playback or an empty capture ring
  uint64_t cardFrames = 0;  // frames shown (playback) or stored (capture)
  uint64_t dropped = 0;     // capture frames lost on a full ring
  uint64_t resets = 0;      // playback strobes
};
FrameRingSnapshot GetFrameRing(int card, FrameRing ring);

// A frame the card showed (playback) or stored (capture).
struct FrameRecord {
  uint64_t sequence = 0;   // in its ring, from 0
  uint64_t cardTime = 0;   // card ticks of the frame boundary at which it was shown or stored
  uint64_t frameTime = 0;  // playback: the slot's frame time; capture: the capture time
  uint64_t serial = 0;     // playback: number of the advance; capture: pattern frame or injected frame number
  int slot = 0;
  uint32_t checksum = 0;   // FrameChecksum of the frame's bytes
  bool injected = false;   // capture: from the injected sequence
};
// The last records (at most 64), oldest first.
std::vector<FrameRecord> FrameRecords(int card, FrameRing ring);
// A shown frame of a playback ring with its data: back 0 is the last one
// shown, up to kShownFramesKept - 1. False when there is no such frame.
bool ShownFrame(int card, FrameRing ring, int back, FrameRecord* record, std::vector<uint8_t>* data);

// Capture source. Injected frames (video kVideoFrameBytes, audio
// kAudioFrameBytes) are captured in order, one per captured frame; while none
// waits the card captures its pattern. At most 8 wait; false when full, for a
// wrong size or a playback ring.
bool InjectCaptureFrame(int card, FrameRing ring, const void* data, size_t bytes);
int PendingCaptureFrames(int card, FrameRing ring);
void ClearCaptureFrames(int card);
// The pattern of captured frame `serial` (colour bars with a moving white
// band; a 1 kHz tone left and 500 Hz right), and the checksum of the records
// (CRC-32C).
std::vector<uint8_t> CapturePattern(FrameRing ring, uint64_t serial);
uint32_t FrameChecksum(const void* data, size_t bytes);

// ---- ASI input and output ----
struct AsiInputStatus {
  uint32_t writePosition = 0;     // the card's, register 516 (card words)
  uint32_t hostReadPosition = 0;  // taken from register 608 at the last commit
  uint64_t written = 0;           // items written into the window
  uint64_t dropped = 0;           // items lost on a full window
  uint64_t commits = 0;
  uint64_t refusedCommits = 0;    // commits of a position outside the window or off an item
};
AsiInputStatus GetAsiInput(int card);
// The input source: `packets` holds whole packets of packetBytes (188 or
// 204), at most 4,096, played in a loop at bitsPerSecond; no packets: null
// packets (the default, at 9,000,000 bit/s). Each item carries its number in
// the source (big-endian) in its 4-byte header.
bool SetAsiInputSource(int card, const std::vector<uint8_t>& packets, uint32_t packetBytes, uint32_t bitsPerSecond);

struct AsiOutputStatus {
  uint32_t readPosition = 0;       // the card's, register 592 (card words)
  uint32_t hostWritePosition = 0;  // taken from register 612 at the last commit
  uint64_t sent = 0;               // items sent to the sink
  uint64_t commits = 0;
  uint64_t refusedCommits = 0;
  bool paced = true;
};
AsiOutputStatus GetAsiOutput(int card);
// Paced (the default): each item holds the 27 MB/s link for its packet and
// the idle time of its pacing words; else items leave at their commit.
void SetAsiOutputPaced(int card, bool paced);

struct AsiSinkItem {
  uint64_t sequence = 0;
  uint64_t sentTime = 0;     // card ticks at which the item started on the link
  uint32_t wordAddress = 0;  // where it lay in the output window
  uint16_t pacingA = 0;      // bytes 0-1 of the item, big-endian
  uint16_t pacingB = 0;      // bytes 2-3
  std::vector<uint8_t> packet;  // 188 or 204 bytes, as register 512 bit 5 selected
};
// Items the card sent, from sequence `from` on (at most the last 4,096).
std::vector<AsiSinkItem> AsiOutputSink(int card, uint64_t from = 0);

// ---- field interrupt (LINT1) ----
struct Lint1Status {
  uint64_t raised = 0;        // fields that raised it (block 0 bit 1 set)
  uint64_t acknowledged = 0;  // pulses of block 0 bit 21
  bool pending = false;
};
Lint1Status GetLint1(int card);

// ---- chips on the I2C bus ----
// Board 0x5100: TVP5147 at 0xB8, SAA7128 at 0x8C. Board 0x5110: ADV7180 at
// 0x40 and 0x42, ADV7343 at 0x54, or at 0x56 while the EEPROM's board version
// is 0x20100 or more (an erased EEPROM counts as below). On request of a test
// only: SAA7113 at 0x48, SAA7105 at 0x88. Chips start present and locked.
using Chip = model::Chip;
// An absent chip does not acknowledge. The optional chips join the bus the
// first time they are made present. False when the chip is not on this
// board's bus.
bool SetChipPresent(int card, Chip chip, bool present);
// Lock status of a decoder (TVP5147, either ADV7180, SAA7113).
bool SetChipLocked(int card, Chip chip, bool locked);
// The address the chip answers at now; -1 when it is not on the bus.
int ChipAddress(int card, Chip chip);
// One register of a chip, as the chip holds it; -1 when it is not on the bus.
int ChipRegister(int card, Chip chip, uint8_t reg);
// Data bytes written to the chip, oldest first.
struct ChipWrite {
  uint8_t reg = 0;
  uint8_t value = 0;
  uint64_t ticks = 0;  // card time
  bool operator==(const ChipWrite& o) const { return reg == o.reg && value == o.value; }
};
std::vector<ChipWrite> ChipWrites(int card, Chip chip);
// Empties the bus logs (transactions and writes) of the card.
void ClearIicLogs(int card);
// The EEPROM's 256 bytes (for example model::PreparedEepromImage()).
void SetEepromImage(int card, const std::array<uint8_t, 256>& image);
std::array<uint8_t, 256> GetEepromImage(int card);

// ---- the UDA1345TS codec on the L3 lines of register 108 ----
// Transfers (address, data bytes) in the order the codec received them.
std::vector<model::L3Transfer> L3Log(int card);
void ClearL3Log(int card);
// The state the received bytes set; -1 where no byte has set it yet.
struct CodecState {
  int status = -1;     // the status byte
  int volume = -1;     // 63 - the attenuation field of the volume byte
  int muted = -1;      // mute bit of the mode byte
  uint32_t droppedBits = 0;  // bits dropped by a change of the mode line
};
CodecState GetCodecState(int card);

// ---- the FPGA's serial configuration device (see model/EpcsDevice.h) ----
// The host drives its pins by stores into a BAR-2 window (the mapped-write
// request 63: the pin word is the byte offset / 4) and reads DATA0 as PLX
// register 0x6C bit 17; writes of register 0x6C (its bit 16, the user output
// pin) and of register 0x18 (its bit 6) are logged. The array lives in the
// card's file, so it keeps its contents while the namespace stands.
using EpcsConfig = model::EpcsConfig;
using EpcsEvent = model::EpcsEvent;
using EpcsEventKind = model::EpcsEventKind;
inline constexpr uint32_t kEpcsBusyForever = model::kEpcsBusyForever;
// The part (silicon ID) and how many status polls a write stays in progress
// after an erase and after a page program (a write in progress ends).
void SetEpcsConfig(int card, const EpcsConfig& config);
EpcsConfig GetEpcsConfig(int card);
// The part's capacity in bytes (0 without such a card).
uint32_t EpcsCapacity(int card);
// The array as the device holds it (2 MB of room; the part uses its capacity).
bool ReadEpcs(int card, uint32_t offset, void* out, size_t bytes);
bool WriteEpcs(int card, uint32_t offset, const void* in, size_t bytes);
// Commands, pin writes and reconfigurations, oldest first (the last 2,048).
std::vector<EpcsEvent> EpcsLog(int card);
void ClearEpcsLog(int card);
struct EpcsStatus {
  uint32_t pins = 0;              // the last pin word
  uint32_t reconfigurations = 0;  // nCONFIG 0 -> 1 edges
  int userOutput = -1;            // last level written; -1: none
  int register18Bit6 = -1;
  bool writeInProgress = false;
};
EpcsStatus GetEpcsStatus(int card);

}  // namespace qmcard
