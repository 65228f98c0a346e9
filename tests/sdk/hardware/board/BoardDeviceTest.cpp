// Device start and shutdown of board support on the simulated card: the chip
// set of each board identifier and board version, the refused identifiers,
// the stored settings applied at start and the factory defaults.
#include <gtest/gtest.h>

#include "sdk/hardware/ChipTables.h"
#include "tests/sdk/hardware/board/BoardBench.h"
#include "tests/sdk/hardware/chips/ChipBench.h"

namespace boardtest {
namespace {

using chiptest::P;
using chiptest::Pairs;
using qmcard::model::L3Transfer;

Pairs Writes(Chip chip) {
  Pairs out;
  for (const auto& w : qmcard::ChipWrites(kCard, chip)) out.push_back({w.reg, w.value});
  return out;
}

Pairs TablePairs(const uint8_t* table) {
  Pairs out;
  for (uint32_t i = 0; i < ChipTables::Count(table); ++i)
    out.push_back({ChipTables::Register(table, i), ChipTables::Value(table, i)});
  return out;
}

L3Transfer L3(uint8_t address, std::vector<uint8_t> bytes) {
  L3Transfer t;
  t.address = address;
  t.bytes = std::move(bytes);
  return t;
}

class BoardDeviceTest : public BoardTest {};

struct BoardCase {
  const char* what;
  uint32_t boardId;
  EepromImage eeprom;
  DWORD boardVersion;  // as board support reads it
  int encoderAddress;  // the ADV7343's, 0 on the other board
};

TEST_F(BoardDeviceTest, EachBoardGetsItsChipSet) {
  const BoardCase cases[] = {
      {"0x5100", 0x5100, Prepared(0x20100), 0x20100, 0},
      {"0x5110 below 0x20100", 0x5110, Prepared(0x200FF), 0x200FF, 0x54},
      {"0x5110 at 0x20100", 0x5110, Prepared(0x20100), 0x20100, 0x56},
      {"0x5110 erased", 0x5110, Erased(), 0x10000, 0x54},
  };
  for (const BoardCase& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    Board(c.boardId, c.eeprom);
    qmcard::ClearPex8111Writes();
    DWORD version = 0;
    ASSERT_EQ(bs().GetCardVersion(&version), 1);  // as the open reads it
    EXPECT_EQ(version, c.boardVersion);
    ASSERT_EQ(bs().InitDevice(), 1);
    EXPECT_EQ(bs().m_nBoardId, static_cast<int>(c.boardId));
    EXPECT_EQ(bs().m_nBoardVersion, c.boardVersion);
    // Every board: FPGA block bits, the reset pulse, register 40 and the
    // PEX 8111 bridge in front of the card.
    EXPECT_EQ(ControlBit(0, 13), 1);
    EXPECT_EQ(ControlBit(0, 19), 1);
    EXPECT_EQ(ControlBit(0, 29), 1);
    EXPECT_EQ(ControlBit(0, 14), 0);
    qmcard::WithFpgaModel(kCard, [](qmcard::model::FpgaModel& m) { EXPECT_GE(m.ResetPulses(), 1u); });
    EXPECT_EQ(FpgaRegister(40), 120u);
    ASSERT_EQ(qmcard::Pex8111Writes().size(), 1u);
    EXPECT_EQ(qmcard::Pex8111Writes()[0].reg, 0x68u);
    EXPECT_EQ(qmcard::Pex8111Writes()[0].value, 0x5100u);
    EXPECT_EQ(bs().m_pVideoDecoder[2], nullptr);
    EXPECT_EQ(bs().m_pVideoDecoder[3], nullptr);
    EXPECT_EQ(bs().m_pVideoEncoder[0], nullptr);
    EXPECT_EQ(bs().m_pSaa7113, nullptr);
    EXPECT_EQ(bs().m_pSaa7105, nullptr);
    if (c.boardId == 0x5100) {
      ASSERT_NE(bs().m_pTvp5147, nullptr);
      EXPECT_EQ(bs().m_pVideoDecoder[0], bs().m_pTvp5147);
      EXPECT_EQ(bs().m_pVideoDecoder[1], nullptr);
      EXPECT_EQ(bs().m_pVideoEncoder[1], bs().m_pSaa7128);
      EXPECT_EQ(bs().m_pSaa7128->m_byWriteAddress, 0x8C);
      EXPECT_EQ(bs().m_pAudioDecoder[0], static_cast<CAudioDecoder*>(bs().m_pUda1345ts));
      EXPECT_EQ(bs().m_pAudioEncoder[0], static_cast<CAudioEncoder*>(bs().m_pUda1345ts));
      EXPECT_EQ(Writes(Chip::kTvp5147), TablePairs(ChipTables::kTvp5147Init));
      // The encoder's table, register 0x3A bit 3, then its output-on step.
      EXPECT_EQ(Writes(Chip::kSaa7128), TablePairs(ChipTables::kSaa7128Init) + P("3A=1B 61=06 2D=3F"));
      EXPECT_EQ(qmcard::L3Log(kCard),
                (std::vector<L3Transfer>{L3(0x16, {0x21}), L3(0x14, {0x00, 0x40, 0x80, 0xC3}), L3(0x14, {0x00})}));
    } else {
      ASSERT_NE(bs().m_pAdv7180A, nullptr);
      ASSERT_NE(bs().m_pAdv7180B, nullptr);
      EXPECT_EQ(bs().m_pVideoDecoder[0], bs().m_pAdv7180A);
      EXPECT_EQ(bs().m_pVideoDecoder[1], bs().m_pAdv7180B);
      EXPECT_EQ(bs().m_pAdv7180A->m_byWriteAddress, 0x40);
      EXPECT_EQ(bs().m_pAdv7180B->m_byWriteAddress, 0x42);
      EXPECT_EQ(bs().m_pAdv7180B->m_byReadAddress, 0x43);
      ASSERT_NE(bs().m_pAdv7343, nullptr);
      EXPECT_EQ(bs().m_pVideoEncoder[1], bs().m_pAdv7343);
      EXPECT_EQ(bs().m_pAdv7343->m_byWriteAddress, c.encoderAddress);
      EXPECT_EQ(qmcard::ChipAddress(kCard, Chip::kAdv7343), c.encoderAddress);
      EXPECT_EQ(bs().m_pAudioDecoder[0], static_cast<CAudioDecoder*>(bs().m_pAudioDecoderFpga));
      EXPECT_EQ(bs().m_pAudioEncoder[0], static_cast<CAudioEncoder*>(bs().m_pAudioEncoderFpga));
      EXPECT_EQ(bs().m_pAudioDecoderFpga->m_nIndex, 0);
      EXPECT_EQ(bs().m_pUda1345ts, nullptr);
      // The decoders' initialisation writes nothing; decoder 1 selects its
      // input 0 (table B, on the chip at 0x42).
      EXPECT_TRUE(Writes(Chip::kAdv7180A).empty());
      EXPECT_EQ(Writes(Chip::kAdv7180B), TablePairs(ChipTables::kAdv7180TableB));
      EXPECT_TRUE(Writes(Chip::kAdv7343).empty());
      EXPECT_TRUE(qmcard::L3Log(kCard).empty());
    }
    EXPECT_EQ(bs().UninitDevice(), 1);
  }
}

TEST_F(BoardDeviceTest, OtherBoardIdentifiersAreRefusedWithTheirLogLine) {
  for (uint32_t id : {0x4322u, 0x1234u, 0x5101u}) {
    SCOPED_TRACE(id);
    TearDown();
    SetUp();
    Board(id, Prepared(0x20100));
    EXPECT_EQ(bs().InitDevice(), 0);
    char line[32];
    snprintf(line, sizeof line, "5100  %x ", id);
    EXPECT_TRUE(LogHasLine(line)) << LogText();
    EXPECT_EQ(bs().m_nBoardId, 0x5100);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(bs().m_pVideoDecoder[i], nullptr);
      EXPECT_EQ(bs().m_pVideoEncoder[i], nullptr);
      EXPECT_EQ(bs().m_pAudioDecoder[i], nullptr);
    }
    EXPECT_EQ(qmcard::ChipWrites(kCard, Chip::kAdv7180B).size() + qmcard::ChipWrites(kCard, Chip::kTvp5147).size(), 0u);
    EXPECT_TRUE(qmcard::L3Log(kCard).empty());
  }
}

TEST_F(BoardDeviceTest, WithoutHardwareAnyIdentifierIsTheFirstBoard) {
  qmcard::SetBoardId(kCard, 0x4322);
  MakeParts();
  bs().SetNoHardwareMode();
  ASSERT_EQ(bs().OpenPci(1), 1);
  EXPECT_EQ(bs().InitDevice(), 1);
  EXPECT_EQ(bs().m_nBoardId, 0x5100);
  EXPECT_NE(bs().m_pTvp5147, nullptr);
  EXPECT_NE(bs().m_pSaa7128, nullptr);
  EXPECT_NE(bs().m_pUda1345ts, nullptr);
  EXPECT_EQ(bs().LoadSettings(), 1);
  EXPECT_EQ(bs().UninitDevice(), 1);
  EXPECT_EQ(bs().ClosePci(1), 1);
  // Nothing reached the card.
  EXPECT_EQ(FpgaRegister(40), 0u);
  EXPECT_TRUE(qmcard::L3Log(kCard).empty());
  EXPECT_TRUE(qmcard::ChipWrites(kCard, Chip::kAdv7180A).empty());
}

TEST_F(BoardDeviceTest, ShutdownSwitchesOffAndFreesTheChips) {
  StartedBoard(0x5100, Prepared(0x20100));
  for (int ch = 0; ch < 2; ++ch) {
    ASSERT_EQ(bs().SetVideoRelayMode(ch, 1), 1);
    ASSERT_EQ(bs().SetAudioRelayMode(ch, 1), 1);
  }
  ASSERT_EQ(bs().EnableCardInterrupt(), 1);
  qmcard::ClearIicLogs(kCard);
  EXPECT_EQ(bs().UninitDevice(), 1);
  EXPECT_EQ(qmcard::L3Log(kCard), std::vector<L3Transfer>{L3(0x14, {0x3F})});
  // Register 0x6E bit 6, then the output-off step.
  EXPECT_EQ(Writes(Chip::kSaa7128), P("6E=E0 61=86 2D=38"));
  EXPECT_EQ(ControlBit(0, 1), 0);
  EXPECT_EQ(ControlBit(1, 20), 0);  // video relay 0
  EXPECT_EQ(ControlBit(0, 0), 0);   // video relay 1
  EXPECT_EQ(ControlBit(1, 21), 0);  // audio relays
  EXPECT_EQ(ControlBit(1, 22), 0);
  for (int i = 0; i < 4; ++i) {
    DWORD state = 9;
    EXPECT_EQ(bs().GetVideoRelayMode(i, &state), 1);
    EXPECT_EQ(state, 0u);
    EXPECT_EQ(bs().m_pVideoDecoder[i], nullptr);
    EXPECT_EQ(bs().m_pVideoEncoder[i], nullptr);
    EXPECT_EQ(bs().m_pAudioDecoder[i], nullptr);
    EXPECT_EQ(bs().m_pAudioEncoder[i], nullptr);
  }
  EXPECT_EQ(bs().m_pTvp5147, nullptr);
  EXPECT_EQ(bs().m_pSaa7128, nullptr);
  EXPECT_EQ(bs().m_pUda1345ts, nullptr);
  // A later start builds the chips again.
  EXPECT_EQ(bs().InitDevice(), 1);
  EXPECT_NE(bs().m_pTvp5147, nullptr);
}

TEST_F(BoardDeviceTest, ShutdownOfTheSecondBoardSendsNothingToACodec) {
  StartedBoard(0x5110, Prepared(0x20100));
  EXPECT_EQ(bs().UninitDevice(), 1);
  EXPECT_TRUE(qmcard::L3Log(kCard).empty());
  EXPECT_EQ(Writes(Chip::kAdv7343), P("83=08"));
  EXPECT_EQ(bs().m_pAdv7180A, nullptr);
  EXPECT_EQ(bs().m_pAudioDecoderFpga, nullptr);
}

TEST_F(BoardDeviceTest, ShutdownInAProcessThatNeverStartedTheDeviceSwitchesOnlyTheRelays) {
  Board(0x5100, Prepared(0x20100));
  // What another process's open left: relays on.
  ASSERT_EQ(bs().SetVideoRelayMode(0, 1), 1);
  ASSERT_EQ(bs().SetAudioRelayMode(1, 1), 1);
  ASSERT_EQ(ControlBit(1, 20), 1);
  ASSERT_EQ(ControlBit(1, 22), 1);
  EXPECT_EQ(bs().UninitDevice(), 1);
  EXPECT_EQ(ControlBit(1, 20), 0);
  EXPECT_EQ(ControlBit(1, 22), 0);
  EXPECT_TRUE(qmcard::L3Log(kCard).empty());
  EXPECT_TRUE(qmcard::ChipWrites(kCard, Chip::kSaa7128).empty());
}

// What LoadSettings finds stored, one value per setting (in the ranges the
// EEPROM keeps).
EepromImage StoredSettings(uint32_t boardVersion) {
  EepromImage image = Prepared(boardVersion);
  image[56] = 0;      // NTSC
  image[57] = 1;      // sync source (applied by the open, not here)
  image[58] = 1;      // video source of output 0
  image[89] = 1;      // audio source of output 0
  image[60] = 1;      // input lock mode
  image[61] = 0x21;   // output tuning
  image[62] = 0x62;   // level 36
  image[63] = 0x63;   // level 44
  image[64] = 0x64;   // level 48
  image[65] = 1;      // control bit 3
  image[66] = 0x41;   // input 0 brightness, contrast, saturation (Cb), hue
  image[67] = 0x42;
  image[68] = 0x43;
  image[69] = 0x84;
  image[176] = 0x51;  // input 1
  image[177] = 0x52;
  image[178] = 0x53;
  image[179] = 0x94;
  image[192] = 0x45;  // Cr saturation of inputs 0 and 1
  image[193] = 0x55;
  image[100] = 0x01;  // 204-byte packets
  image[123] = 1;     // switch on
  return image;
}

TEST_F(BoardDeviceTest, LoadSettingsAppliesTheStoredValuesWithoutStoringThem) {
  for (uint32_t id : {0x5100u, 0x5110u}) {
    SCOPED_TRACE(id);
    TearDown();
    SetUp();
    StartedBoard(id, StoredSettings(0x20100));
    qmcard::WriteFpgaRegister(kCard, 36, 0x11);  // what the FPGA came up with
    const EepromImage before = qmcard::GetEepromImage(kCard);
    bs().m_bSaveSettings = 0;
    EXPECT_EQ(bs().LoadSettings(), 1);
    bs().m_bSaveSettings = 1;
    // Level 36 comes from its stored byte, not from the register.
    EXPECT_EQ(FpgaRegister(36), 0x62u);
    EXPECT_EQ(FpgaRegister(44), 0x63u);
    EXPECT_EQ(FpgaRegister(48), 0x64u);
    EXPECT_EQ(ControlBit(0, 3), 1);
    EXPECT_EQ(ControlBit(0, 12), 1);  // NTSC
    EXPECT_EQ(ControlBit(0, 17), 0);  // the switch (active low)
    if (id == 0x5100) {
      EXPECT_EQ(ChipReg(Chip::kTvp5147, 0x0A), 0x42);  // contrast
      EXPECT_EQ(ChipReg(Chip::kTvp5147, 0x09), 0x41);  // brightness
      EXPECT_EQ(ChipReg(Chip::kTvp5147, 0x0C), 0x04);  // hue - 128
      EXPECT_EQ(ChipReg(Chip::kTvp5147, 0x0B), 0x43);  // saturation
      EXPECT_EQ(ChipReg(Chip::kTvp5147, 0x1E), 0x02);  // NTSC
      EXPECT_EQ(ChipReg(Chip::kTvp5147, 0x00), 0x55);  // input 1
      EXPECT_EQ(ChipReg(Chip::kTvp5147, 0x75) & 0x10, 0x10);  // lock mode on
    } else {
      EXPECT_EQ(ChipReg(Chip::kAdv7180A, 0x08), 0x42);
      EXPECT_EQ(ChipReg(Chip::kAdv7180A, 0x0A), 0xC1);  // brightness - 128
      EXPECT_EQ(ChipReg(Chip::kAdv7180A, 0x0B), 0x04);
      EXPECT_EQ(ChipReg(Chip::kAdv7180B, 0x08), 0x52);
      // The stored Cb and Cr saturation of both inputs reach the decoders.
      EXPECT_EQ(ChipReg(Chip::kAdv7180A, 0xE3), 0x43);
      EXPECT_EQ(ChipReg(Chip::kAdv7180A, 0xE4), 0x45);
      EXPECT_EQ(ChipReg(Chip::kAdv7180B, 0xE3), 0x53);
      EXPECT_EQ(ChipReg(Chip::kAdv7180B, 0xE4), 0x55);
      EXPECT_EQ(ChipReg(Chip::kAdv7180A, 0x00), 0x08);  // input 1
      EXPECT_EQ(ChipReg(Chip::kAdv7343, 0x80), 0x10);   // NTSC
      EXPECT_EQ(ControlBit(1, 17), 0);                  // audio input 1: line B
    }
    // Only the packet length is stored again: back to 188 bytes.
    EepromImage expected = before;
    expected[100] = 0x00;
    EXPECT_EQ(EepromChanges(before, qmcard::GetEepromImage(kCard)), EepromChanges(before, expected));
  }
}

TEST_F(BoardDeviceTest, RestoreDefaultStoresTheFactoryValues) {
  for (uint32_t id : {0x5100u, 0x5110u}) {
    SCOPED_TRACE(id);
    TearDown();
    SetUp();
    StartedBoard(id, StoredSettings(0x20100));
    EXPECT_EQ(bs().RestoreDefault(), 1);
    EXPECT_EQ(Eeprom(100) & 1, 0);  // 188-byte packets
    EXPECT_EQ(Eeprom(57), 128);     // internal sync
    EXPECT_EQ(Eeprom(56), 1);       // PAL
    EXPECT_EQ(Eeprom(58), 0);       // video source 0
    EXPECT_EQ(Eeprom(89), 0);       // audio source 0
    EXPECT_EQ(Eeprom(61), 0);       // output tuning
    EXPECT_EQ(Eeprom(62), 128);
    EXPECT_EQ(Eeprom(63), 130);
    EXPECT_EQ(Eeprom(64), 128);
    for (int a : {66, 67, 68, 69}) EXPECT_EQ(Eeprom(a), 128) << a;
    EXPECT_EQ(FpgaRegister(36), 128u);
    EXPECT_EQ(FpgaRegister(44), 130u);
    EXPECT_EQ(FpgaRegister(48), 128u);
    EXPECT_EQ(ControlBit(0, 4), 0);  // internal timing
    EXPECT_EQ(ControlBit(0, 12), 0);  // PAL
    if (id == 0x5110) {
      for (int a : {176, 177, 178, 179, 192, 193}) EXPECT_EQ(Eeprom(a), 128) << a;
      EXPECT_EQ(ChipReg(Chip::kAdv7180A, 0xE3), 128);
      EXPECT_EQ(ChipReg(Chip::kAdv7180B, 0xE4), 128);
    } else {
      // No decoder 1 on this board: its stored values stay.
      EXPECT_EQ(Eeprom(177), 0x52);
      EXPECT_EQ(ChipReg(Chip::kTvp5147, 0x0A), 128);
    }
  }
}

}  // namespace
}  // namespace boardtest
