// Board support: the production and service tests of the card (card memory
// by DMA, the FPGA's scratch register, the video chips' self tests, the
// EEPROM) and the single-register test command.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "platform/win/Kernel.h"
#include "sdk/api/LogFile.h"
#include "sdk/api/Qm4400ruzplayTypes.h"
#include "sdk/hardware/Fpga.h"
#include "sdk/hardware/NvRam.h"
#include "sdk/hardware/PciBridge.h"
#include "sdk/hardware/Qm4400ruzioboardsupport.h"
#include "sdk/hardware/VideoDecoder.h"
#include "sdk/hardware/VideoEncoder.h"

namespace {

// The FPGA register window (BAR 3): 4-byte registers at byte offsets below 4,096.
constexpr DWORD kRegisterWindowBytes = 4096;

// An application-supplied register offset reaches the driver only when it
// names a register of the window.
bool FpgaRegisterOk(DWORD reg) {
  // The offset is unsigned, so these two tests cover the whole range: 4092 is the last one
  // accepted, while 6 and 4096 are refused and logged.
  if (reg % 4 == 0 && reg < kRegisterWindowBytes) return true;
  g_LogFile.WriteFormat("Test: FPGA register %u refused (not 4-byte aligned or outside the %u-byte window)\n", reg,
                        kRegisterWindowBytes);
  return false;
}

// Sixteen blocks of 1 MiB cover the first 16 MiB of card memory, and each block holds 262,144
// words.
constexpr DWORD kSdramBlockBytes = 0x100000;
constexpr DWORD kSdramBlocks = 16;
constexpr DWORD kSdramBlockWords = kSdramBlockBytes / 4;
constexpr int kSdramDmaChannel = 0;
// Fills the buffer before each read-back so that a transfer which delivers nothing shows up as a
// difference. The expected words have a top byte of at most 0x0F, so none of them equals this
// fill.
constexpr DWORD kSdramReadFill = 0x55AA55AA;
const char kSdramDmaError[] = "TestSdram Dma Operation Error!";

void FillExpected(DWORD* words, DWORD block) {
  // The block number lands in the top byte and the word number in the low 18 bits, so block 3,
  // word 5 is 0x03000005. No value occurs twice in the 16 blocks, which lets swapped or repeated
  // addresses be found.
  for (DWORD j = 0; j < kSdramBlockWords; ++j) words[j] = block * 0x1000000u + j;
}

// Reports a failed SDRAM test: the process log, then the message box (the
// caller holds no DMA channel and no buffer any more).
void ReportSdramFailure(const char* text) {
  g_LogFile.WriteFormat("%s\n", text);
  MessageBox(nullptr, text, static_cast<const char*>(nullptr), MB_OK);
}

}  // namespace

// ---------------------------------------------------------------- generic layer

int CBoardSupport::TestSdram() {
  // The card memory mapped into the process: 0x200000 words written with
  // their pattern, copied over from a host buffer in 8-byte moves, compared.
  constexpr size_t kWords = 0x200000;
  // A result of 0 therefore covers both a card without mapped memory and a failed comparison.
  if (!m_pCardMemory) return 0;  // this card maps none
  DWORD* card = static_cast<DWORD*>(m_pCardMemory);
  std::unique_ptr<DWORD[]> pattern(new (std::nothrow) DWORD[kWords]);
  if (!pattern) return 0;
  for (size_t i = 0; i < kWords; ++i) {
    // Indexes stay below 0x200000, so the sum ends at 0x801FFFFF without overflow and differs for
    // each word.
    pattern[i] = static_cast<DWORD>(i) + 0x80000000u;
    card[i] = pattern[i];
  }
  // Each step moves two words. The word count is even, so the pairs reach the last word as well.
  for (size_t i = 0; i + 1 < kWords; i += 2) std::memcpy(&card[i], &pattern[i], 8);
  // Reading through volatile forces real loads from the card; otherwise the compiler could reuse
  // the values it has just stored.
  const volatile DWORD* check = card;
  for (size_t i = 0; i < kWords; ++i) {
    if (check[i] != pattern[i]) return 0;
  }
  return 1;
}

int CBoardSupport::TestChips() {
  // Every chip there is gets its self test, whatever the others gave.
  int result = 1;
  for (CVideoDecoder* decoder : m_pVideoDecoder) {
    if (decoder && !decoder->SelfTest()) result = 0;
  }
  for (CVideoEncoder* encoder : m_pVideoEncoder) {
    if (encoder && !encoder->SelfTest()) result = 0;
  }
  return result;
}

int CBoardSupport::TestFpgaRegisters() { return m_pFpga ? m_pFpga->TestRegisters() : 0; }

int CBoardSupport::TestNonvolatileRam() { return m_pNvRam ? m_pNvRam->SelfTest() : 0; }

int CBoardSupport::Test(TestCommand* command) {
  if (!command) return 0;
  const DWORD code = command->dwCommand;
  // The chip commands: write then read back, or read only; the result is
  // the register's byte (0xFF from a chip that does not answer).
  for (DWORD base : {kTestDecoderWriteRead, kTestEncoderWriteRead, kTestDecoderRead, kTestEncoderRead}) {
    // Each base covers three consecutive codes, one per chip: base + 2 selects the chip at index
    // 2. Codes that fit no range fall through to the switch.
    if (code < base || code > base + 2) continue;
    const DWORD index = code - base;
    const bool decoder = base == kTestDecoderWriteRead || base == kTestDecoderRead;
    const bool write = base == kTestDecoderWriteRead || base == kTestEncoderWriteRead;
    DWORD value = 0;
    if (decoder) {
      CVideoDecoder* chip = m_pVideoDecoder[index];
      if (!chip) return 0;
      if (write) chip->WriteRegister(command->dwRegister, command->dwValue);
      chip->ReadRegister(command->dwRegister, &value);
    } else {
      CVideoEncoder* chip = m_pVideoEncoder[index];
      if (!chip) return 0;
      if (write) chip->WriteRegister(command->dwRegister, command->dwValue);
      chip->ReadRegister(command->dwRegister, &value);
    }
    // The result reports what was read and is not compared with the value written; the return
    // value 1 just says that the chip object exists.
    command->dwResult = value & 0xFF;
    return 1;
  }
  switch (code) {
    case kTestFpgaChannelMode4:
      if (!m_pFpga) return 0;
      // In this command dwRegister is an on/off switch and not an offset, so it skips the window
      // check, and dwResult stays unchanged.
      return command->dwRegister ? m_pFpga->SetChannelMode4On() : m_pFpga->SetChannelMode4Off();
    case kTestFpgaWriteRead: {
      // The offset is checked before the write, so a refused command changes neither the register
      // nor dwResult.
      if (!m_pFpga || !FpgaRegisterOk(command->dwRegister)) return 0;
      m_pFpga->WriteRegister(command->dwRegister, command->dwValue);
      DWORD value = 0;
      m_pFpga->ReadRegister(command->dwRegister, &value);
      command->dwResult = value;
      return 1;
    }
    case kTestFpgaRead: {
      if (!m_pFpga || !FpgaRegisterOk(command->dwRegister)) return 0;
      DWORD value = 0;
      m_pFpga->ReadRegister(command->dwRegister, &value);
      command->dwResult = value;
      return 1;
    }
    default:
      return 0;
  }
}

// ---------------------------------------------------------------- input/output layer

int CIoCardBoardSupport::TestSdram() {
  CPciBridge* bridge = m_pIoBridge;
  if (!bridge) return 0;
  Sleep(100);
  // The lock covers the whole write pass and is given up before any error is reported.
  bridge->LockDmaChannel(kSdramDmaChannel);
  std::unique_ptr<DWORD[]> expected(new (std::nothrow) DWORD[kSdramBlockWords]);
  if (!expected) {
    bridge->UnlockDmaChannel(kSdramDmaChannel);
    g_LogFile.WriteFormat("TestSdram: no memory for the test buffer\n");
    return 0;
  }
  bool written = true;
  // All blocks are written before the first one is read back. If two blocks shared the same
  // memory, the later pattern would replace the earlier one and the second pass would notice.
  for (DWORD block = 0; block < kSdramBlocks && written; ++block) {
    FillExpected(expected.get(), block);
    // The last argument is the direction: 0 goes to the card, 1 comes from it. The wait runs only
    // if the transfer was started, and either failure ends the loop so that a single unlock below
    // is enough.
    written = bridge->DmaTransfer(kSdramDmaChannel, expected.get(), block * kSdramBlockBytes, kSdramBlockBytes, 0) &&
              bridge->WaitDmaInterrupt(kSdramDmaChannel);
  }
  bridge->UnlockDmaChannel(kSdramDmaChannel);
  if (!written) {
    expected.reset();
    ReportSdramFailure(kSdramDmaError);
    return 0;
  }

  bridge->LockDmaChannel(kSdramDmaChannel);
  std::unique_ptr<DWORD[]> read(new (std::nothrow) DWORD[kSdramBlockWords]);
  if (!read) {
    bridge->UnlockDmaChannel(kSdramDmaChannel);
    g_LogFile.WriteFormat("TestSdram: no memory for the test buffer\n");
    return 0;
  }
  for (DWORD block = 0; block < kSdramBlocks; ++block) {
    FillExpected(expected.get(), block);
    // The fill is renewed for each block, because the buffer still holds the words of the block
    // before.
    for (DWORD j = 0; j < kSdramBlockWords; ++j) read[j] = kSdramReadFill;
    if (!bridge->DmaTransfer(kSdramDmaChannel, read.get(), block * kSdramBlockBytes, kSdramBlockBytes, 1)) {
      bridge->UnlockDmaChannel(kSdramDmaChannel);
      g_LogFile.WriteFormat("TestSdram: the DMA of block %u from the card failed\n", block);
      return 0;
    }
    if (!bridge->WaitDmaInterrupt(kSdramDmaChannel)) {
      bridge->UnlockDmaChannel(kSdramDmaChannel);
      expected.reset();
      read.reset();
      ReportSdramFailure(kSdramDmaError);
      return 0;
    }
    for (DWORD j = 0; j < kSdramBlockWords; ++j) {
      if (read[j] == expected[j]) continue;
      // The address is in bytes: block 2, word 3 gives 0x200000 + 12 = 0x20000C.
      const DWORD address = block * kSdramBlockBytes + 4 * j;
      // The two values are copied out first, since both buffers are freed before the text is
      // built.
      const DWORD got = read[j], want = expected[j];
      // Nothing is held while the difference is reported.
      bridge->UnlockDmaChannel(kSdramDmaChannel);
      expected.reset();
      read.reset();
      char text[96];
      std::snprintf(text, sizeof(text), "addr:0x%.8x error! 0x%.8x shall be 0x%.8x", address, got, want);
      ReportSdramFailure(text);
      return 0;
    }
  }
  bridge->UnlockDmaChannel(kSdramDmaChannel);
  return 1;
}

// Times 80 frame transfers for each one-way pass and 80 in each direction for the last. The passes
// to the card overwrite its memory from byte 8,294,400 up to 14,929,920.
int CIoCardBoardSupport::TestDmaSpeed() {
  constexpr DWORD kFrameBytes = 829440;
  constexpr DWORD kFirstAddress = 8294400;
  constexpr int kRounds = 10;
  constexpr int kSlots = 8;
  CPciBridge* bridge = m_pIoBridge;
  if (!bridge) return 0;
  std::unique_ptr<BYTE[]> frame(new (std::nothrow) BYTE[kFrameBytes]);
  if (!frame) return 0;
  std::memset(frame.get(), 0, kFrameBytes);
  const char* const kPass[3] = {"to the card", "to the host", "both ways"};
  int result = 1;
  for (int pass = 0; pass < 3; ++pass) {
    // The channel is locked once per pass and before the clock starts, so waiting for the lock
    // does not count as transfer time.
    bridge->LockDmaChannel(kSdramDmaChannel);
    const DWORD start = GetTickCount();
    for (int round = 0; round < kRounds; ++round) {
      for (int k = 0; k < kSlots; ++k) {
        const DWORD address = kFirstAddress + static_cast<DWORD>(k) * kFrameBytes;
        for (int direction = 0; direction < 2; ++direction) {
          // Direction 0 goes to the card and 1 to the host; pass 2 skips neither, so it moves each
          // slot out and back.
          if (pass == 0 && direction == 1) continue;
          if (pass == 1 && direction == 0) continue;
          if (!bridge->DmaTransfer(kSdramDmaChannel, frame.get(), address, kFrameBytes, direction) ||
              !bridge->WaitDmaInterrupt(kSdramDmaChannel)) {
            // A failure is remembered but does not stop the run, so the reported time then
            // includes failed transfers.
            result = 0;
          }
        }
      }
    }
    // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10
    // gives 32 ms.
    const DWORD elapsed = GetTickCount() - start;
    bridge->UnlockDmaChannel(kSdramDmaChannel);
    char text[96];
    std::snprintf(text, sizeof(text), "Dma speed test, %d frames %s: %u ms", kRounds * kSlots, kPass[pass], elapsed);
    MessageBox(nullptr, text, static_cast<const char*>(nullptr), MB_OK);
  }
  return result;
}
