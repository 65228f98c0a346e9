// Board support's card buffer state against the FPGA register file of the
// simulated card kept in this process: the ASI ring arithmetic, the answers
// without hardware, the frame-ring operations and their channel argument.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sdk/api/GlobalVars.h"
#include "sdk/hardware/Fpga.h"
#include "sdk/hardware/IicMaster.h"
#include "sdk/hardware/NvRam.h"
#include "sdk/hardware/Qm4400ruzioboardsupport.h"
#include "tests/sdk/hardware/fpga/ModelBridge.h"

namespace {

using qmtest::ModelBridge;
using qmtest::RegisterWrite;

// Pins down the arithmetic and register traffic of the board support's buffer calls without a
// running card. A test plants register, EEPROM or host-side values in a Board, makes a call, and
// compares the answer or the exact list of register writes. TakeWrites hands over the writes
// logged since its last call, so calling it before an operation clears out set-up traffic. The ASI
// tests cover two rings of 64-word items, where one side's position sits in a card register and
// the other's in the board support object. The frame-ring tests show channel 1 with registers of
// its own and the other numbers tried acting as channel 0.
constexpr DWORD kOutStart = 0x5FA400, kOutEnd = 0x78F400;
// Both windows are 0x195000 words, or 1658880 / 64 = 25920 items, and the input window ends at the
// word where the output window starts. The ends are exclusive, so the last item of a window begins
// at its end - 64.
constexpr DWORD kInStart = 0x465400, kInEnd = 0x5FA400;

// The card's parts over the in-process register file.
struct Board {
  Board() {
    // The bus answers at once.
    bridge.Model().Iic().SetBusyPolls(0);
  }
  // Members are built in this order and later ones take pointers to earlier ones, so the bridge
  // comes first and the board support last. Destruction runs in reverse, which keeps those
  // pointers valid until their users are gone.
  ModelBridge bridge;
  CGlobalVars globals{0};
  CQm4400ruzplayFpga fpga{&bridge, &globals};
  CQm4400ruzioIicMaster master{&fpga, &globals};
  CQm1600ioNvRam nvram{&master};
  CQm4400ruzioBoardSupport bs{0, &bridge, &fpga, &master, &globals, &nvram, nullptr, nullptr, nullptr};

  void Poke(DWORD reg, DWORD value) { bridge.Model().Poke(reg, value); }
  DWORD Peek(DWORD reg) { return bridge.Model().Peek(reg); }
  // 0xA0 is the address at which the EEPROM sits on the model's IIC bus.
  uint8_t Eeprom(uint8_t reg) { return static_cast<uint8_t>(bridge.Model().Iic().Peek(0xA0, reg)); }
  void SetEeprom(uint8_t reg, uint8_t value) { bridge.Model().Iic().Poke(0xA0, reg, value); }
};

TEST(BoardBuffersTable, AsiOutputRing) {
  // Free space is the distance from the host's write position up to the card's read position, in
  // items and modulo 25920, less 1. One item stays unused because equal positions already mean
  // empty. With the card at the start and the host at the end - 64, the distance across the end is
  // 1 item, so 0 are free and the ring counts as almost full; with the card two items ahead, 1 is
  // free.
  struct Case {
    const char* name;
    DWORD cardRead, hostWrite;
    int empty, almostFull;
    DWORD free;
  } cases[] = {
      {"equal at the window start", kOutStart, kOutStart, 1, 0, 25919},
      {"equal inside the window", kOutStart + 6400, kOutStart + 6400, 1, 0, 25919},
      {"card one item ahead of the host", kOutStart + 64, kOutStart, 0, 1, 0},
      {"host one item behind the card across the end", kOutStart, kOutEnd - 64, 0, 1, 0},
      {"card two items ahead", kOutStart + 128, kOutStart, 0, 0, 1},
      {"one item queued", kOutStart, kOutStart + 64, 0, 0, 25918},
      {"host wrapped, card at the last item", kOutEnd - 64, kOutStart + 64, 0, 0, 25917},
      {"whole window but one queued", kOutStart, kOutEnd - 64, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board b;
    b.Poke(592, c.cardRead);
    // The host position is set in the object itself, which keeps the setter and its register write
    // out of this test. Register 592 is the card's read position.
    b.bs.m_nAsiOutputWritePosition = c.hostWrite;
    EXPECT_EQ(b.bs.IsAsiOutputEmpty(0), c.empty);
    EXPECT_EQ(b.bs.IsAsiOutputAlmostFull(0), c.almostFull);
    DWORD free = 0;
    EXPECT_EQ(b.bs.GetAsiOutputFreeSpace(&free, 0), 1);
    EXPECT_EQ(free, c.free);
    DWORD position = 0;
    EXPECT_EQ(b.bs.GetAsiOutputReadPosition(&position, 0), 1);
    EXPECT_EQ(position, c.cardRead);
    EXPECT_EQ(b.bs.GetAsiOutputWritePosition(&position, 0), 1);
    EXPECT_EQ(position, c.hostWrite);
  }
}

TEST(BoardBuffersTable, AsiInputRing) {
  // The fill level is the distance from the host's read position up to the card's write position,
  // in items and modulo 25920, with nothing subtracted. A card 64 words behind the host gives -1,
  // which wraps to 25919, the level at which almost full is set in these rows. A card wrapped to
  // the start with the host on the last item gives 1.
  struct Case {
    const char* name;
    DWORD cardWrite, hostRead;
    int empty, almostFull;
    DWORD fill;
  } cases[] = {
      {"equal", kInStart, kInStart, 1, 0, 0},
      {"card 64 words ahead of the host", kInStart + 64, kInStart, 0, 0, 1},
      {"card 64 words behind the host after wrapping", kInStart, kInStart + 64, 0, 1, 25919},
      {"card at the last item, host at the start", kInEnd - 64, kInStart, 0, 1, 25919},
      {"host at the last item, card wrapped to the start", kInStart, kInEnd - 64, 0, 0, 1},
      {"half full", kInStart + 12960 * 64, kInStart, 0, 0, 12960},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board b;
    // Register 516, the card's write position here, is also the status register of channel 1's
    // video capture ring, so one value reads differently through the two sets of calls.
    b.Poke(516, c.cardWrite);
    b.bs.m_nAsiInputReadPosition = c.hostRead;
    EXPECT_EQ(b.bs.IsAsiInputEmpty(0), c.empty);
    EXPECT_EQ(b.bs.IsAsiInputAlmostFull(0), c.almostFull);
    DWORD fill = 99;
    EXPECT_EQ(b.bs.GetAsiInputFillLevel(&fill, 0), 1);
    EXPECT_EQ(fill, c.fill);
  }
}

TEST(BoardBuffersTable, FreshObjectIsEmptyOnlyWhenTheCardReadsAtTheWindowStart) {
  Board b;
  // A new object starts both host positions at their window starts and does not take them from the
  // card. Empty means plain equality, so a card that reads elsewhere makes a fresh object look as
  // if it had items queued.
  EXPECT_EQ(b.bs.m_nAsiOutputWritePosition, kOutStart);
  EXPECT_EQ(b.bs.m_nAsiInputReadPosition, kInStart);
  b.Poke(592, kOutStart);
  EXPECT_EQ(b.bs.IsAsiOutputEmpty(0), 1);
  b.Poke(592, kOutStart + 64);
  EXPECT_EQ(b.bs.IsAsiOutputEmpty(0), 0);
}

TEST(BoardBuffersTable, PositionSettersWriteTheCardAndKeepTheHostSide) {
  Board b;
  b.bridge.TakeWrites();
  // Channel 3 reaches registers 612 and 608, and getters asked with channel 0 see the new values:
  // the ASI calls keep one position per direction, whatever the channel.
  EXPECT_EQ(b.bs.SetAsiOutputWritePosition(kOutStart + 640, 3), 1);
  EXPECT_EQ(b.bs.SetAsiInputReadPosition(kInStart + 128, 3), 1);
  EXPECT_EQ(b.bridge.TakeWrites(), (std::vector<RegisterWrite>{{612, kOutStart + 640}, {608, kInStart + 128}}));
  DWORD position = 0;
  b.bs.GetAsiOutputWritePosition(&position, 0);
  EXPECT_EQ(position, kOutStart + 640);
  b.bs.GetAsiInputReadPosition(&position, 0);
  EXPECT_EQ(position, kInStart + 128);
}

TEST(BoardBuffersTable, PositionSettersKeepTheOldPositionWhenTheFpgaWriteFails) {
  // Overriding the two FPGA setters makes the register write fail on demand. The position calls
  // work through the FPGA object, so the IIC master and the NVRAM are left null.
  struct FailingFpga : CQm4400ruzplayFpga {
    using CQm4400ruzplayFpga::CQm4400ruzplayFpga;
    int SetAsiOutputWritePosition(DWORD) override { return 0; }
    int SetAsiInputReadPosition(DWORD) override { return 0; }
  };
  ModelBridge bridge;
  CGlobalVars globals{0};
  FailingFpga fpga{&bridge, &globals};
  CQm4400ruzioBoardSupport bs{0, &bridge, &fpga, nullptr, &globals, nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(bs.SetAsiOutputWritePosition(kOutStart + 64, 0), 0);
  EXPECT_EQ(bs.SetAsiInputReadPosition(kInStart + 64, 0), 0);
  // The object may take a new position once the card has it. Stored earlier, a failed write would
  // leave the host counting from a place the card does not know.
  EXPECT_EQ(bs.m_nAsiOutputWritePosition, kOutStart);
  EXPECT_EQ(bs.m_nAsiInputReadPosition, kInStart);
}

TEST(BoardBuffersTable, CommitsPulseTheirBit) {
  Board b;
  // Bit 5 starts set to show that a pulse carries the neighbouring bits along.
  b.Poke(512, 0x00000020);
  b.bridge.TakeWrites();
  EXPECT_EQ(b.bs.CommitAsiOutput(0), 1);
  // A commit writes low, high, low, so a bit left high still yields a rising edge: bit 2 for
  // output, bit 0 for input. In the frame-ring table below the same two bits of register 512
  // advance channel 1's video rings, and bit 4, the ASI input enable, starts its video capture.
  EXPECT_EQ(b.bridge.TakeWrites(), (std::vector<RegisterWrite>{{512, 0x20}, {512, 0x24}, {512, 0x20}}));
  EXPECT_EQ(b.bs.CommitAsiInput(0), 1);
  EXPECT_EQ(b.bridge.TakeWrites(), (std::vector<RegisterWrite>{{512, 0x20}, {512, 0x21}, {512, 0x20}}));
  EXPECT_EQ(b.bs.EnableAsiInput(9), 1);
  EXPECT_EQ(b.Peek(512), 0x30u);
  EXPECT_EQ(b.bs.DisableAsiInput(9), 1);
  EXPECT_EQ(b.Peek(512), 0x20u);
}

TEST(BoardBuffersTable, AnswersWithoutHardware) {
  Board b;
  b.bs.m_nAsiOutputWritePosition = kOutStart + 64;  // the getters do not look at the host side
  b.bs.m_nAsiInputReadPosition = kInStart + 64;
  // From here on the calls below answer from constants. Setters and commits report success though
  // nothing reaches the register file, as the last check of the test shows.
  b.bs.SetNoHardwareMode();
  b.bridge.TakeWrites();
  DWORD v = 0;
  EXPECT_EQ(b.bs.GetAsiInputFillLevel(&v, 0), 1);
  // 3240 items is an eighth of the 25920 in the window, which agrees with the answers below:
  // neither empty nor almost full.
  EXPECT_EQ(v, 3240u);
  EXPECT_EQ(b.bs.GetAsiOutputFreeSpace(&v, 0), 1);
  EXPECT_EQ(v, 25919u);
  EXPECT_EQ(b.bs.IsAsiOutputAlmostFull(0), 0);
  EXPECT_EQ(b.bs.IsAsiOutputEmpty(0), 0);
  EXPECT_EQ(b.bs.IsAsiInputAlmostFull(0), 0);
  EXPECT_EQ(b.bs.IsAsiInputEmpty(0), 0);
  EXPECT_EQ(b.bs.GetAsiOutputWritePosition(&v, 0), 1);
  EXPECT_EQ(v, kOutStart);
  EXPECT_EQ(b.bs.GetAsiOutputReadPosition(&v, 0), 1);
  EXPECT_EQ(v, kOutStart);
  EXPECT_EQ(b.bs.GetAsiInputReadPosition(&v, 0), 1);
  EXPECT_EQ(v, kInStart);
  EXPECT_EQ(b.bs.SetAsiOutputWritePosition(kOutStart + 128, 0), 1);
  EXPECT_EQ(b.bs.SetAsiInputReadPosition(kInStart + 128, 0), 1);
  EXPECT_EQ(b.bs.CommitAsiOutput(0), 1);
  EXPECT_EQ(b.bs.CommitAsiInput(0), 1);
  EXPECT_EQ(b.bs.SetAsiOutputOption(1, 0), 1);
  // The preset of 7 shows that the call writes 0 and does not just leave the argument alone.
  v = 7;
  EXPECT_EQ(b.bs.GetAsiOutputOption(&v, 0), 1);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(b.bs.IsVideoCaptureReadReady(0), 1);
  EXPECT_EQ(b.bs.IsAudioCaptureReadReady(0), 1);
  EXPECT_EQ(b.bs.GetVideoPlaybackFillCount(&v, 0), 1);
  EXPECT_EQ(v, 0u);
  EXPECT_TRUE(b.bridge.TakeWrites().empty());
}

TEST(BoardBuffersTable, FullStreamSwitches) {
  Board b;
  b.Poke(368, 0x40);
  // 2 and 6 are accepted without touching the register while 7 and -1 are refused with 0, so a
  // result of 1 is no proof that a switch moved. Number 0 is bit 4 and number 1 is bit 9: 0x40
  // becomes 0x50, then 0x250, and 0x240 once number 0 is off again.
  EXPECT_EQ(b.bs.EnableAsiFullStream(2), 1);
  EXPECT_EQ(b.bs.EnableAsiFullStream(6), 1);
  EXPECT_EQ(b.Peek(368), 0x40u);
  EXPECT_EQ(b.bs.EnableAsiFullStream(7), 0);
  EXPECT_EQ(b.bs.DisableAsiFullStream(7), 0);
  EXPECT_EQ(b.bs.EnableAsiFullStream(-1), 0);
  EXPECT_EQ(b.Peek(368), 0x40u);
  EXPECT_EQ(b.bs.EnableAsiFullStream(0), 1);
  EXPECT_EQ(b.Peek(368), 0x50u);
  EXPECT_EQ(b.bs.EnableAsiFullStream(1), 1);
  EXPECT_EQ(b.Peek(368), 0x250u);
  EXPECT_EQ(b.bs.DisableAsiFullStream(0), 1);
  EXPECT_EQ(b.Peek(368), 0x240u);
}

TEST(BoardBuffersTable, PacketLengthSettingInEepromByte100AndRegister512Bit5) {
  // The setting replaces bit 0 of the stored byte and keeps the rest: 0xA4 with 1 becomes 0xA5,
  // 0xFF with 0 becomes 0xFE. A setting of 2 returns 0, yet the byte is still written back,
  // unchanged.
  struct Case {
    uint8_t before;
    DWORD setting;
    uint8_t after;
    DWORD bit5;
    int result;
  } cases[] = {{0xFF, 0, 0xFE, 0, 1}, {0x00, 1, 0x01, 1, 1}, {0xA4, 1, 0xA5, 1, 1}, {0xA5, 0, 0xA4, 0, 1},
               {0xA5, 2, 0xA5, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    Board b;
    b.SetEeprom(100, c.before);
    // The refused setting starts with bit 5 set, so a bit cleared by mistake would show. The other
    // rows start with it clear.
    b.Poke(512, c.bit5 && c.result == 0 ? 0x20 : 0x00);  // (2) must leave the register as it was
    b.bridge.Model().Iic().ClearLogs();
    EXPECT_EQ(b.bs.SetAsiOutputOption(c.setting, 0), c.result);
    EXPECT_EQ(b.Eeprom(100), c.after);
    const auto writes = b.bridge.Model().Iic().Writes(0xA0);
    ASSERT_EQ(writes.size(), 1u);  // written back in every case
    EXPECT_EQ(writes[0].reg, 100);
    EXPECT_EQ(writes[0].value, c.after);
    EXPECT_EQ((b.Peek(512) >> 5) & 1, c.bit5);
    DWORD option = 9;
    EXPECT_EQ(b.bs.GetAsiOutputOption(&option, 0), 1);
    EXPECT_EQ(option, c.after & 1u);
  }
}

TEST(BoardBuffersTable, StoredServiceWord) {
  Board b;
  DWORD v = 1;
  EXPECT_EQ(b.bs.GetAsiStoredValue(&v), 1);
  EXPECT_EQ(v, 0u);  // erased
  EXPECT_EQ(b.bs.SetAsiStoredValue(0x12345678), 1);
  // The word is stored low byte first in bytes 223 to 226, so 0x12345678 puts 0x78 at 223 and 0x12
  // at 226.
  EXPECT_EQ(b.Eeprom(223), 0x78);
  EXPECT_EQ(b.Eeprom(226), 0x12);
  EXPECT_EQ(b.bs.GetAsiStoredValue(&v), 1);
  EXPECT_EQ(v, 0x12345678u);
  // With the EEPROM refusing writes, the failure has to come back to the caller as 0.
  b.bridge.Model().Iic().SetWriteProtect(0xA0, true);
  EXPECT_EQ(b.bs.SetAsiStoredValue(0x0BAD0BAD), 0);
}

TEST(BoardBuffersTable, ControlAndStatusPassThroughs) {
  Board b;
  b.Poke(360, 0xFFFF0000);
  // The low byte of each argument is used, the second shifted up by 8: 0x112 and 0x334 give
  // 0x3412. The upper half ends up 0 in spite of the 0xFFFF planted there, whereas the high call
  // keeps the low half, so the low half goes in first.
  EXPECT_EQ(b.bs.SetAsiOutputControlLow(0x112, 0x334, 0), 1);
  EXPECT_EQ(b.Peek(360), 0x3412u);
  EXPECT_EQ(b.bs.SetAsiOutputControlHigh(0xBEEF, 0), 1);
  EXPECT_EQ(b.Peek(360), 0xBEEF3412u);
  b.Poke(364, 0x00BC0080);
  DWORD v = 0;
  EXPECT_EQ(b.bs.GetAsiOutputStatusBit(&v, 0), 1);
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(b.bs.GetAsiPacketFormat(&v, 0), 1);
  EXPECT_EQ(v, 0xBCu);  // FPGA 0x50103: the upper half
  EXPECT_EQ(b.bs.ReadAsiRegister364(&v), 1);
  EXPECT_EQ(v, 0x00BC0080u);
  // The format is set in register 368 but read from the upper half of 364, so the getter does not
  // return what the setter wrote. The 0x60 below is 0x20 for the format plus 0x40 for bit 6.
  EXPECT_EQ(b.bs.SetAsiPacketFormat(1, 0), 1);
  EXPECT_EQ(b.bs.SetAsiOutputBit6(1, 0), 1);
  EXPECT_EQ(b.bs.ReadAsiRegister368(&v), 1);
  EXPECT_EQ(v, 0x60u);
  b.Poke(20, 0x1234);
  EXPECT_EQ(b.bs.ReadStatus20(&v), 1);
  EXPECT_EQ(v, 0x1234u);
  b.Poke(244, 0x4321);
  EXPECT_EQ(b.bs.GetStatusRegister244(&v), 1);
  EXPECT_EQ(v, 0x4321u);
  EXPECT_EQ(b.bs.AsiOutputReserved177(5), 1);
  EXPECT_EQ(b.bs.AsiInputReserved191(5), 1);
  EXPECT_EQ(b.bs.AsiReserved195(5), 1);
  b.SetEeprom(94, 0x5A);
  EXPECT_EQ(b.bs.GetStoredByte94(&v), 1);
  EXPECT_EQ(v, 0x5Au);
  EXPECT_EQ(b.bs.SetStoredByte95(0x77), 1);
  EXPECT_EQ(b.Eeprom(95), 0x77);
}

// ---- frame rings ----

TEST(BoardBuffersTable, ControlBitsOfTheFrameRingsAndTheirChannel) {
  struct Case {
    const char* name;
    // A lambda without captures converts to this plain function pointer, which lets calls of
    // different names share one loop.
    int (*op)(CIoCardBoardSupport&, int);
    DWORD reg0, reg1;  // channel 0 (and any number but 1), channel 1
    // The bit can differ between the channels as well as the register: the video read advance is
    // bit 2 of 144 on channel 0 and bit 0 of 512 on channel 1.
    DWORD bit0, bit1;
    int kind;  // 1 set, 0 clear, 2 pulse
  } cases[] = {
      {"EnableAudioCapture", [](CIoCardBoardSupport& b, int c) { return b.EnableAudioCapture(c); }, 144, 768, 11, 11, 1},
      {"DisableAudioCapture", [](CIoCardBoardSupport& b, int c) { return b.DisableAudioCapture(c); }, 144, 768, 11, 11, 0},
      {"EnableVideoCapture", [](CIoCardBoardSupport& b, int c) { return b.EnableVideoCapture(c); }, 16, 512, 2, 4, 1},
      {"DisableVideoCapture", [](CIoCardBoardSupport& b, int c) { return b.DisableVideoCapture(c); }, 16, 512, 2, 4, 0},
      {"BeginVideoCaptureRead", [](CIoCardBoardSupport& b, int c) { return b.BeginVideoCaptureRead(c); }, 144, 512, 5, 1, 1},
      {"EndVideoCaptureRead", [](CIoCardBoardSupport& b, int c) { return b.EndVideoCaptureRead(c); }, 144, 512, 5, 1, 0},
      {"BeginAudioCaptureRead", [](CIoCardBoardSupport& b, int c) { return b.BeginAudioCaptureRead(c); }, 144, 768, 9, 9, 1},
      {"EndAudioCaptureRead", [](CIoCardBoardSupport& b, int c) { return b.EndAudioCaptureRead(c); }, 144, 768, 9, 9, 0},
      {"AdvanceVideoCaptureRead", [](CIoCardBoardSupport& b, int c) { return b.AdvanceVideoCaptureRead(c); }, 144, 512, 2, 0, 2},
      {"AdvanceVideoPlaybackWrite", [](CIoCardBoardSupport& b, int c) { return b.AdvanceVideoPlaybackWrite(c); }, 144, 512, 3, 2, 2},
      {"AdvanceAudioCaptureRead", [](CIoCardBoardSupport& b, int c) { return b.AdvanceAudioCaptureRead(c); }, 144, 768, 7, 7, 2},
      {"AdvanceAudioPlaybackWrite", [](CIoCardBoardSupport& b, int c) { return b.AdvanceAudioPlaybackWrite(c); }, 144, 768, 8, 8, 2},
      {"StrobeVideoPlayback", [](CIoCardBoardSupport& b, int c) { return b.StrobeVideoPlayback(c); }, 144, 512, 6, 3, 2},
      {"StrobeAudioPlayback", [](CIoCardBoardSupport& b, int c) { return b.StrobeAudioPlayback(c); }, 144, 768, 10, 10, 2},
  };
  for (const Case& c : cases) {
    // 5 represents the numbers that are neither 0 nor 1 and must land on channel 0's registers.
    for (int channel : {0, 1, 5}) {
      SCOPED_TRACE(std::string(c.name) + " channel " + std::to_string(channel));
      Board b;
      const DWORD reg = channel == 1 ? c.reg1 : c.reg0;
      const DWORD mask = 1u << (channel == 1 ? c.bit1 : c.bit0);
      // A clear starts from all ones and the other kinds from 0, so a call that disturbs a second
      // bit shows in the value written.
      const DWORD start = c.kind == 0 ? 0xFFFFFFFFu : 0;
      b.Poke(reg, start);
      b.bridge.TakeWrites();
      EXPECT_EQ(c.op(b.bs, channel), 1);
      std::vector<DWORD> values;
      for (const RegisterWrite& w : b.bridge.TakeWrites()) {
        EXPECT_EQ(w.reg, reg);
        values.push_back(w.value);
      }
      // Set and clear take a single write. A pulse takes three: the video strobe on channel 0
      // writes 0, 0x40, 0 to register 144.
      if (c.kind == 2) {
        EXPECT_EQ(values, (std::vector<DWORD>{0, mask, 0}));
      } else {
        EXPECT_EQ(values, (std::vector<DWORD>{c.kind ? mask : ~mask}));
      }
    }
  }
}

TEST(BoardBuffersTable, StatusQueriesReadTheirChannelsRegisters) {
  Board b;
  b.Poke(148, 0x00000305);  // read 3, write 5
  // The indexes 1 and 4 alone would give a fill of 3. Bit 31 marks the ring full and outranks
  // them, hence the 8 at the end of the test.
  b.Poke(516, 0x80000104);
  b.Poke(152, 0x00000305);
  // Bit 30 means empty and bit 31 full. Both audio registers have equal indexes of 0, so it takes
  // these flags to tell an empty ring from a full one.
  b.Poke(192, 0x40000000);
  b.Poke(196, 0x80000000);
  DWORD v = 0;
  for (int channel : {0, 5, -1}) {
    EXPECT_EQ(b.bs.GetVideoCaptureFillCount(&v, channel), 1);
    EXPECT_EQ(v, 2u) << channel;
    EXPECT_EQ(b.bs.GetVideoCaptureReadIndex(&v, channel), 1);
    EXPECT_EQ(v, 3u);
    EXPECT_EQ(b.bs.GetVideoCaptureWriteIndex(&v, channel), 1);
    EXPECT_EQ(v, 5u);
    EXPECT_EQ(b.bs.GetVideoPlaybackFillCount(&v, channel), 1);
    // Register 152 holds the same indexes as 148, but the playback count is of free slots: 8 - (5
    // - 3) = 6.
    EXPECT_EQ(v, 6u);
    EXPECT_EQ(b.bs.GetVideoCaptureBufferFull(channel), 0);
    EXPECT_EQ(b.bs.GetAudioCaptureBufferEmpty(channel), 1);
    EXPECT_EQ(b.bs.GetAudioCaptureFillCount(&v, channel), 1);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(b.bs.GetAudioPlaybackBufferFull(channel), 1);
    EXPECT_EQ(b.bs.GetAudioPlaybackFillCount(&v, channel), 1);
    EXPECT_EQ(v, 0u);
  }
  EXPECT_EQ(b.bs.GetVideoCaptureFillCount(&v, 1), 1);
  EXPECT_EQ(v, 8u);  // 516: full
  EXPECT_EQ(b.bs.GetVideoCaptureBufferFull(1), 1);
}

TEST(BoardBuffersTable, FrameTimesAndClocksIn100NsUnits) {
  Board b;
  // A slot's time is split: the low words start at 156, 4 bytes a slot, and slot 0 has its high
  // word at 280. A high word of 1 adds 2^32 ticks before the scaling by 100.
  b.Poke(156, 4000);
  b.Poke(280, 1);
  b.Poke(156 + 12, 77);
  b.Poke(200 + 8, 0x10);
  b.Poke(312 + 8, 0);
  LONGLONG t = 0;
  EXPECT_EQ(b.bs.GetVideoCaptureFrameTime(0, &t, 5), 1);
  EXPECT_EQ(t, (4000LL + (1LL << 32)) * 100);
  EXPECT_EQ(b.bs.GetVideoCaptureFrameTime(9, &t, 0), 1);  // above 7: slot 0
  EXPECT_EQ(t, (4000LL + (1LL << 32)) * 100);
  DWORD info = 5;
  // The info call returns the low time word as it stands, unscaled. A slot above 7 gives 0 here,
  // where the time call falls back to slot 0.
  EXPECT_EQ(b.bs.GetVideoCaptureFrameInfo(3, &info, 0), 1);
  EXPECT_EQ(info, 77u);
  EXPECT_EQ(b.bs.GetVideoCaptureFrameInfo(8, &info, 0), 1);
  EXPECT_EQ(info, 0u);
  EXPECT_EQ(b.bs.GetAudioCaptureFrameTime(2, &t, 0), 1);
  EXPECT_EQ(t, 0x10 * 100);
  EXPECT_EQ(b.bs.GetAudioCaptureFrameInfo(2, &info, 0), 1);
  EXPECT_EQ(info, 0x10u);
  b.bridge.Clock().Set(0x123456789ull);
  EXPECT_EQ(b.bs.GetVideoClock(&t, 0), 1);
  EXPECT_EQ(t, 0x123456789LL * 100);
  EXPECT_EQ(b.bs.GetAudioClock(&t, 1), 1);
  EXPECT_EQ(t, 0x123456789LL * 100);
  b.bridge.TakeWrites();
  // 400000 / 100 = 4000 goes out as low word, then high word. The -100 on the next line becomes
  // -1, whose sign fills both words with 0xFFFFFFFF.
  EXPECT_EQ(b.bs.SetVideoPlaybackFrameTime(400000, 5), 1);
  EXPECT_EQ(b.bs.SetAudioPlaybackFrameTime(-100, 0), 1);
  // The Low variants pass their value on undivided and leave the high word alone.
  EXPECT_EQ(b.bs.SetVideoPlaybackFrameTimeLow(9, 1), 1);
  EXPECT_EQ(b.bs.SetAudioPlaybackFrameTimeLow(8, 0), 1);
  EXPECT_EQ(b.bs.WriteAudioPlaybackRegister236(7, 1), 1);
  EXPECT_EQ(b.bridge.TakeWrites(), (std::vector<RegisterWrite>{{188, 4000},
                                                               {272, 0},
                                                               {232, 0xFFFFFFFF},
                                                               {276, 0xFFFFFFFF},
                                                               {596, 9},
                                                               {232, 8},
                                                               {236, 7}}));
}

TEST(BoardBuffersTable, CaptureReadReadyFlags) {
  Board b;
  EXPECT_EQ(b.bs.IsVideoCaptureReadReady(0), 0);
  // Bit 29 is the ready flag in both capture registers, 148 for video and 192 for audio.
  b.Poke(148, 1u << 29);
  b.Poke(192, 1u << 29);
  EXPECT_EQ(b.bs.IsVideoCaptureReadReady(5), 1);
  EXPECT_EQ(b.bs.IsAudioCaptureReadReady(0), 1);
  EXPECT_EQ(b.bs.IsVideoCaptureReadReady(1), 0);  // 516
}

TEST(BoardBuffersTable, StrobeReportsACardThatNeverAcknowledges) {
  Board b;
  b.bridge.Model().SetStrobeAck(false);
  // The wait for the acknowledge has to end by itself here, and the 0 tells the caller that the
  // ring's reset was not confirmed.
  EXPECT_EQ(b.bs.StrobeVideoPlayback(0), 0);
  EXPECT_EQ((b.Peek(144) >> 6) & 1, 0u);  // the strobe is left low
}

}  // namespace
