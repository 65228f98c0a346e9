// The setting operations of board support on the simulated card: sync source
// and its lock check, sources and outputs with their refusals, colour
// controls, relays, switch, user data, serial number, versions, the card
// clock, and the operations on chips that are absent.
#include <gtest/gtest.h>

#include <functional>

#include "tests/sdk/hardware/board/BoardBench.h"

namespace boardtest {
namespace {

// Output arguments are preset to this value, so a call that refuses can be shown to have left its
// argument untouched.
constexpr DWORD kPoison = 0xA5A5A5A5u;

class BoardSettingsTest : public BoardTest {};

// ---- sync source ----

struct SyncCase {
  const char* what;
  uint32_t boardId;
  std::function<void()> signal;  // inputs as the test wants them
  DWORD value;
  // A 0 means the request was refused; the loop then stops after the EEPROM checks, so the
  // hardware columns of such a row are not compared.
  int result;
  int stored;        // EEPROM byte 57 afterwards (-1: unchanged)
  int syncBit0;      // block 0 bit 4
  int syncBit1;      // block 1 bit 12
  int encoderSync;   // ADV7343 register 0x84 bits 1-2 (-1: not checked)
  Chip genlocked;    // decoder whose genlock output is on
  // True asserts that the genlock output of the decoder above is on. False asserts nothing, so
  // those rows do not prove that the output is off.
  bool anyGenlock;
};

// Reduces the register to its two-bit sync field: 0x02 gives 1, and 0x06 gives 3.
int Adv7343Sync() { return (ChipReg(Chip::kAdv7343, 0x84) >> 1) & 3; }
// The decoders signal genlock differently. The TVP5147 needs the value 5 in the low three bits of
// register 0x31, while the other decoders use the single bit 0x02 of register 0x04.
bool GenlockOutput(Chip chip) {
  if (chip == Chip::kTvp5147) return (ChipReg(chip, 0x31) & 7) == 5;
  return (ChipReg(chip, 0x04) & 2) != 0;
}

TEST_F(BoardSettingsTest, SyncSourceFallsBackToInternalTimingWithoutASignal) {
  // These helpers return a function instead of acting at once, because the table is built before
  // the loop starts the board that the change applies to.
  auto unlocked = [](Chip chip) { return [chip] { qmcard::SetChipLocked(kCard, chip, false); }; };
  auto absent = [](Chip chip) { return [chip] { qmcard::SetChipPresent(kCard, chip, false); }; };
  auto none = [] {};
  // The stored column holds the code that was asked for, not the timing in effect. Without a
  // signal on decoder 0, code 0 still answers 1 and is kept as 0, while block 0 bit 4 stays 0 for
  // internal timing.
  const SyncCase cases[] = {
      {"0x5110, no signal on decoder 0", 0x5110, unlocked(Chip::kAdv7180A), 0, 1, 0, 0, 0, 0, Chip::kAdv7180A, false},
      {"0x5110, decoder 0 does not answer", 0x5110, absent(Chip::kAdv7180A), 0, 1, 0, 0, 0, 0, Chip::kAdv7180A, false},
      {"0x5110, signal on decoder 0", 0x5110, none, 0, 1, 0, 1, 0, 3, Chip::kAdv7180A, true},
      {"0x5110, input 2 of decoder 0", 0x5110, none, 2, 1, 2, 1, 0, 0, Chip::kAdv7180A, true},
      {"0x5110, no signal on decoder 1", 0x5110, unlocked(Chip::kAdv7180B), 17, 1, 17, 0, 0, 0, Chip::kAdv7180B, false},
      {"0x5110, signal on decoder 1", 0x5110, none, 17, 1, 17, 1, 1, 3, Chip::kAdv7180B, true},
      {"0x5110, an input the board lacks", 0x5110, none, 33, 1, 33, 0, 0, 0, Chip::kAdv7180A, false},
      {"0x5110, internal", 0x5110, none, 128, 1, 128, 0, 0, 0, Chip::kAdv7180A, false},
      {"0x5110, 16 refused", 0x5110, none, 16, 0, -1, 0, 0, 0, Chip::kAdv7180A, false},
      {"0x5100 has no lock check", 0x5100, unlocked(Chip::kTvp5147), 0, 1, 0, 1, 0, -1, Chip::kTvp5147, true},
      {"0x5100, internal", 0x5100, none, 128, 1, 128, 0, 0, -1, Chip::kTvp5147, false},
  };
  for (const SyncCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture is rebuilt for each row, so no register, EEPROM byte or lock state carries over.
    // TearDown comes first because the framework has already run SetUp, and the last SetUp is
    // matched by the framework's own TearDown.
    TearDown();
    SetUp();
    EepromImage image = Prepared(0x20100);
    // No row requests 99, so finding it afterwards proves that a refused request did not write
    // byte 57.
    image[57] = 99;
    StartedBoard(c.boardId, image);
    // Registers that the switch sets start at values it never writes.
    qmcard::WithFpgaModel(kCard, [](qmcard::model::FpgaModel& m) {
      auto bus = m.Iic();
      // 0x02 makes Adv7343Sync read 1. The rows that check the encoder expect 0 or 3, so a switch
      // that skips this register is noticed.
      bus.Poke(0x56, 0x84, 0x02);
      // With register 0x04 cleared on both decoders, GenlockOutput starts out false, and a later
      // true must come from the call under test.
      bus.Poke(0x40, 0x04, 0x00);
      bus.Poke(0x42, 0x04, 0x00);
    });
    // The signal is changed after the board has started, so the change is met by SetSyncSource and
    // not by the start sequence.
    c.signal();
    EXPECT_EQ(bs().SetSyncSource(c.value), c.result);
    EXPECT_EQ(Eeprom(57), c.stored < 0 ? 99 : c.stored);
    DWORD stored = kPoison;
    EXPECT_EQ(bs().GetSyncSource(&stored), 1);
    // The getter is held to the same rule as the EEPROM: after a refusal it still reports the old
    // 99.
    EXPECT_EQ(stored, static_cast<DWORD>(c.stored < 0 ? 99 : c.stored));
    if (c.result == 0) continue;
    EXPECT_EQ(ControlBit(0, 4), c.syncBit0);
    EXPECT_EQ(ControlBit(1, 12), c.syncBit1);
    EXPECT_EQ(ControlBit(1, 23), 1);  // output enabled again
    if (c.encoderSync >= 0) {
      EXPECT_EQ(Adv7343Sync(), c.encoderSync);
    }
    if (c.anyGenlock) {
      EXPECT_TRUE(GenlockOutput(c.genlocked));
    }
  }
}

// ---- sources and outputs ----

struct StoreCase {
  const char* what;
  std::function<int(CBoardSupport&)> call;
  int result;
  // One address is enough because an accepted request may change a single byte. Some accepted
  // requests change none and also use -1.
  int address;  // the EEPROM byte that changes (-1: none)
  int stored;
};

// Every refused request leaves the EEPROM as it was; an accepted one changes
// its byte only.
void RunStoreCases(const std::vector<StoreCase>& cases, CBoardSupport& bs) {
  // The rows share one board, so accepted values pile up. The reference image is therefore taken
  // anew before each call, and the order of the rows matters.
  for (const StoreCase& c : cases) {
    SCOPED_TRACE(c.what);
    const EepromImage before = qmcard::GetEepromImage(kCard);
    EXPECT_EQ(c.call(bs), c.result);
    EepromImage expected = before;
    if (c.address >= 0) expected[static_cast<size_t>(c.address)] = static_cast<uint8_t>(c.stored);
    // Both sides are differences against the same earlier image, so a stray write to an unrelated
    // byte fails the row as well as a wrong value in the expected byte.
    EXPECT_EQ(EepromChanges(before, qmcard::GetEepromImage(kCard)), EepromChanges(before, expected));
  }
}

TEST_F(BoardSettingsTest, SourcesAreStoredOnlyWhenTheyAreTaken) {
  EepromImage image = Prepared(0x20100);
  // 0x33 and 0x34 are codes that no row sets, so the first accepted store into byte 58 or 89 shows
  // up as a real change.
  image[58] = 0x33;
  image[89] = 0x34;
  StartedBoard(0x5100, image);
  RunStoreCases(
      {
          {"video code 11", [](CBoardSupport& b) { return b.SetVideoSource(0, 11); }, 0, -1, 0},
          {"video code 17: no decoder 1", [](CBoardSupport& b) { return b.SetVideoSource(0, 17); }, 0, -1, 0},
          {"video code 64", [](CBoardSupport& b) { return b.SetVideoSource(0, 64); }, 0, -1, 0},
          {"video output index 5", [](CBoardSupport& b) { return b.SetVideoSource(5, 0); }, 0, -1, 0},
          {"audio code 17", [](CBoardSupport& b) { return b.SetAudioSource(0, 17); }, 0, -1, 0},
          {"audio code 16: no audio decoder 1", [](CBoardSupport& b) { return b.SetAudioSource(0, 16); }, 0, -1, 0},
          {"audio code 4", [](CBoardSupport& b) { return b.SetAudioSource(0, 4); }, 0, -1, 0},
          {"audio output index 5", [](CBoardSupport& b) { return b.SetAudioSource(5, 0); }, 0, -1, 0},
          {"video code 4 selects nothing", [](CBoardSupport& b) { return b.SetVideoSource(0, 4); }, 1, 58, 4},
          {"a negative video code", [](CBoardSupport& b) { return b.SetVideoSource(0, 0xFFFFFFFFu); }, 1, 58, 0xFF},
          {"video code 1", [](CBoardSupport& b) { return b.SetVideoSource(0, 1); }, 1, 58, 1},
          {"video source of output 1", [](CBoardSupport& b) { return b.SetVideoSource(1, 2); }, 1, 208, 2},
          {"video source of output 2 is not kept", [](CBoardSupport& b) { return b.SetVideoSource(2, 0); }, 1, -1, 0},
          {"audio code 2", [](CBoardSupport& b) { return b.SetAudioSource(0, 2); }, 1, 89, 2},
          {"audio source of output 1", [](CBoardSupport& b) { return b.SetAudioSource(1, 3); }, 1, 213, 3},
          {"video output code 0: no encoder 0", [](CBoardSupport& b) { return b.SetVideoOutput(0, 0); }, 0, -1, 0},
          {"video output code 23", [](CBoardSupport& b) { return b.SetVideoOutput(0, 23); }, 0, -1, 0},
          {"audio output code 16: no audio encoder 1", [](CBoardSupport& b) { return b.SetAudioOutput(0, 16); }, 0,
           -1, 0},
          {"relay 4", [](CBoardSupport& b) { return b.SetVideoRelayMode(4, 1); }, 0, -1, 0},
          {"relay state 2", [](CBoardSupport& b) { return b.SetVideoRelayMode(0, 2); }, 0, -1, 0},
          {"sync source 16", [](CBoardSupport& b) { return b.SetSyncSource(16); }, 0, -1, 0},
      },
      generic());
  // The refused relay request left the relay as it was.
  DWORD state = kPoison;
  // The table ended its relay rows with state 2 on relay 0. The getter must answer 0 here, not the
  // refused 2 or the 1 that was tried on relay 4.
  EXPECT_EQ(bs().GetVideoRelayMode(0, &state), 1);
  EXPECT_EQ(state, 0u);
}

TEST_F(BoardSettingsTest, VideoSourceCodeZeroToTenSelectTheDecoderInput) {
  StartedBoard(0x5110, Prepared(0x20100));
  struct Case {
    DWORD code;
    Chip chip;
    int input;   // register 0x00 of the chip
    int bit15;   // FPGA input selection, block 1 bits 15 and 14
    int bit14;
  };
  // The tens of sixteen in a code pick the decoder and the remainder its channel: 16 is decoder 1,
  // channel 0, and 21 is 16 + 5. The FPGA bits follow the decoder part, so 21 gives bit 15 set and
  // bit 14 clear although the input is written on the other chip. Equal channels need not give
  // equal register values: code 0 writes 0x01, code 16 writes 0x03.
  const Case cases[] = {
      {0, Chip::kAdv7180A, 0x01, 0, 1},  {1, Chip::kAdv7180A, 0x08, 0, 1}, {2, Chip::kAdv7180A, 0x09, 0, 1},
      {7, Chip::kAdv7180A, 0x03, 0, 1},  {8, Chip::kAdv7180A, 0x00, 0, 1}, {9, Chip::kAdv7180A, 0x03, 0, 1},
      {10, Chip::kAdv7180A, 0x04, 0, 1}, {16, Chip::kAdv7180B, 0x03, 1, 0},
      // Codes 5 and 6 select input 0 of decoder 0 whatever their channel.
      {21, Chip::kAdv7180A, 0x01, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // 0xEE is no row's expected input, so a value left by the row before cannot pass for a new
    // write. Both decoders are reset because a code may write to the chip it does not name.
    qmcard::WithFpgaModel(kCard, [](qmcard::model::FpgaModel& m) { m.Iic().Poke(0x40, 0, 0xEE); });
    qmcard::WithFpgaModel(kCard, [](qmcard::model::FpgaModel& m) { m.Iic().Poke(0x42, 0, 0xEE); });
    EXPECT_EQ(bs().SetVideoSource(0, c.code), 1);
    EXPECT_EQ(ChipReg(c.chip, 0x00), c.input);
    EXPECT_EQ(ControlBit(1, 15), c.bit15);
    EXPECT_EQ(ControlBit(1, 14), c.bit14);
    EXPECT_EQ(Eeprom(58), static_cast<int>(c.code));
  }
  // Code 4 changes neither the FPGA's input nor a decoder.
  qmcard::ClearIicLogs(kCard);
  // The whole register is compared, not just bits 14 and 15, so a change to any other control bit
  // in it fails as well.
  const uint32_t block1 = FpgaRegister(144);
  EXPECT_EQ(bs().SetVideoSource(0, 4), 1);
  EXPECT_EQ(FpgaRegister(144), block1);
  EXPECT_EQ(ChipWriteCount(Chip::kAdv7180A) + ChipWriteCount(Chip::kAdv7180B), 0u);
}

TEST_F(BoardSettingsTest, AudioSourceSelectsTheLineAndOutputsTheirEncoder) {
  StartedBoard(0x5110, Prepared(0x20100));
  // Line B is chosen first so that the following switch to line A has to change bit 17 back.
  EXPECT_EQ(bs().SetAudioSource(0, 1), 1);
  EXPECT_EQ(ControlBit(1, 17), 0);  // line B
  EXPECT_EQ(bs().SetAudioSource(0, 0), 1);
  EXPECT_EQ(ControlBit(1, 17), 1);  // line A
  DWORD code = kPoison;
  EXPECT_EQ(bs().GetAudioSource(0, &code), 1);
  EXPECT_EQ(code, 0u);
  // Outputs are kept per output index and encoder; another index reads 0.
  EXPECT_EQ(bs().SetVideoOutput(0, 17), 1);
  EXPECT_EQ(Eeprom(210), 0);
  // 17 is 16 + 1, so it belongs to encoder 1, which is the second argument of the getter below.
  // Byte 91 takes the complete code, and byte 210 reads 0, the output index that was passed.
  EXPECT_EQ(Eeprom(91), 17);
  EXPECT_EQ(bs().GetVideoOutput(0, 1, &code), 1);
  EXPECT_EQ(code, 17u);
  // The variable still holds 17 from the successful read. It is poisoned again so that the check
  // after the two refused reads covers both of them.
  code = kPoison;
  EXPECT_EQ(bs().GetVideoOutput(1, 1, &code), 0);
  EXPECT_EQ(bs().GetVideoOutput(0, 4, &code), 0);
  EXPECT_EQ(code, kPoison);
  EXPECT_EQ(bs().SetAudioOutput(0, 2), 1);
  EXPECT_EQ(Eeprom(218), 0);
  EXPECT_EQ(Eeprom(214), 2);
  EXPECT_EQ(bs().GetAudioOutput(0, 0, &code), 1);
  EXPECT_EQ(code, 2u);
}

TEST_F(BoardSettingsTest, ColourControlsTakeTheLowByte) {
  StartedBoard(0x5110, Prepared(0x20100));
  // 300 is 0x12C, and its low byte 0x2C is 44. The EEPROM and the decoder register must both
  // receive that truncated value.
  EXPECT_EQ(bs().SetVideoInputContrast(0, 300), 1);
  EXPECT_EQ(Eeprom(67), 44);
  EXPECT_EQ(ChipReg(Chip::kAdv7180A, 0x08), 44);
  // For brightness the two places differ: the EEPROM keeps the 255 as given, while the chip
  // register ends at 0x7F. The stored byte is therefore not the register value.
  EXPECT_EQ(bs().SetVideoInputBrightness(1, 255), 1);
  EXPECT_EQ(Eeprom(176), 255);
  EXPECT_EQ(ChipReg(Chip::kAdv7180B, 0x0A), 0x7F);
  // The plain saturation is kept, the ADV7180 takes Cb and Cr.
  qmcard::ClearIicLogs(kCard);
  EXPECT_EQ(bs().SetVideoInputSaturation(0, 99), 1);
  EXPECT_EQ(Eeprom(68), 99);
  EXPECT_EQ(ChipWriteCount(Chip::kAdv7180A), 0u);
  // The second argument picks the component: 1 is taken and reaches register 0xE4, while 2 is
  // refused by setter and getter alike.
  EXPECT_EQ(bs().SetVideoInputSubSaturation(0, 1, 0x77), 1);
  EXPECT_EQ(Eeprom(192), 0x77);
  EXPECT_EQ(ChipReg(Chip::kAdv7180A, 0xE4), 0x77);
  EXPECT_EQ(bs().SetVideoInputSubSaturation(0, 2, 0x66), 0);
  DWORD value = kPoison;
  EXPECT_EQ(bs().GetVideoInputSubSaturation(0, 2, &value), 0);
  EXPECT_EQ(value, kPoison);
  EXPECT_EQ(bs().GetVideoInputSubSaturation(0, 1, &value), 1);
  EXPECT_EQ(value, 0x77u);
  // A channel above 3 is refused by the EEPROM; the setter still answers 1.
  EXPECT_EQ(bs().SetVideoInputContrast(4, 1), 1);
  EXPECT_EQ(bs().GetVideoInputContrast(4, &value), 0);
}

// ---- absent chips ----

struct AbsentCase {
  const char* what;
  std::function<int(CBoardSupport&, DWORD* out)> call;
  int result;
  bool storesAnyway = false;  // the value is kept though no chip takes it
};

// Runs each row against the same board and checks four things: the answer, the untouched output
// argument, the unchanged EEPROM unless the row says otherwise, and the absence of chip writes.
// The chips it counts are those of the 0x5110 board, so another board needs its own list.
void RunAbsentCases(const std::vector<AbsentCase>& cases, CBoardSupport& bs) {
  for (const AbsentCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The write counts add up over calls, so they are cleared before each row to blame the right
    // one.
    qmcard::ClearIicLogs(kCard);
    const EepromImage before = qmcard::GetEepromImage(kCard);
    DWORD out = kPoison;
    EXPECT_EQ(c.call(bs, &out), c.result);
    // This check carries weight for the status rows; the setter rows ignore the pointer they are
    // given.
    EXPECT_EQ(out, kPoison);
    if (!c.storesAnyway) {
      EXPECT_EQ(EepromChanges(before, qmcard::GetEepromImage(kCard)), "");
    }
    // No chip but the EEPROM was written to.
    for (Chip chip : {Chip::kAdv7180A, Chip::kAdv7180B, Chip::kAdv7343}) EXPECT_EQ(ChipWriteCount(chip), 0u);
  }
}

TEST_F(BoardSettingsTest, OperationsOnChipsTheBoardLacks) {
  StartedBoard(0x5110, Prepared(0x20100));
  // Codes again split by sixteen: 32 is decoder 2, and 55 is 3 x 16 + 7, decoder 3. Source and
  // output selections report a missing chip with 0, but the colour controls answer 1 although
  // nothing is stored or written, so their answer does not tell whether a chip exists.
  RunAbsentCases(
      {
          {"input status of decoder 2", [](CBoardSupport& b, DWORD* o) { return b.GetVideoInputStatus(32, o); }, 0},
          {"input status of decoder 3", [](CBoardSupport& b, DWORD* o) { return b.GetVideoInputStatus(55, o); }, 0},
          {"input status of code 3", [](CBoardSupport& b, DWORD* o) { return b.GetVideoInputStatus(3, o); }, 0},
          {"video source on decoder 2", [](CBoardSupport& b, DWORD*) { return b.SetVideoSource(0, 33); }, 0},
          {"video source on decoder 3", [](CBoardSupport& b, DWORD*) { return b.SetVideoSource(0, 48); }, 0},
          {"audio source on side 2", [](CBoardSupport& b, DWORD*) { return b.SetAudioSource(0, 32); }, 0},
          {"video output of encoder 0", [](CBoardSupport& b, DWORD*) { return b.SetVideoOutput(0, 1); }, 0},
          {"video output of encoder 3", [](CBoardSupport& b, DWORD*) { return b.SetVideoOutput(0, 48); }, 0},
          {"audio output of side 3", [](CBoardSupport& b, DWORD*) { return b.SetAudioOutput(0, 49); }, 0},
          {"contrast of input 2", [](CBoardSupport& b, DWORD*) { return b.SetVideoInputContrast(2, 1); }, 1},
          {"brightness of input 3", [](CBoardSupport& b, DWORD*) { return b.SetVideoInputBrightness(3, 1); }, 1},
          {"hue of input 2", [](CBoardSupport& b, DWORD*) { return b.SetVideoInputHue(2, 1); }, 1},
          {"saturation of input 3", [](CBoardSupport& b, DWORD*) { return b.SetVideoInputSaturation(3, 1); }, 1},
          {"Cr saturation of input 2",
           [](CBoardSupport& b, DWORD*) { return b.SetVideoInputSubSaturation(2, 1, 1); }, 1},
          {"output tuning of encoder 0", [](CBoardSupport& b, DWORD*) { return b.SetVideoOutputTuning(7); }, 1, true},
      },
      generic());
  // The tuning value is the one thing this table lets through to the EEPROM: it is kept in byte 61
  // although encoder 0 is absent.
  EXPECT_EQ(Eeprom(61), 7);
}

TEST_F(BoardSettingsTest, OperationsInAProcessWithoutChipObjects) {
  // Board is used here where the test above uses StartedBoard. The chips are on the card, yet this
  // process has no objects to reach them.
  Board(0x5110, Prepared(0x20100));  // the device was started by another process
  RunAbsentCases(
      {
          {"input status of decoder 0", [](CBoardSupport& b, DWORD* o) { return b.GetVideoInputStatus(0, o); }, 0},
          {"input status of decoder 1", [](CBoardSupport& b, DWORD* o) { return b.GetVideoInputStatus(17, o); }, 0},
          {"video source 0", [](CBoardSupport& b, DWORD*) { return b.SetVideoSource(0, 0); }, 0},
          {"video source 16", [](CBoardSupport& b, DWORD*) { return b.SetVideoSource(0, 16); }, 0},
          {"audio source 0", [](CBoardSupport& b, DWORD*) { return b.SetAudioSource(0, 0); }, 0},
          {"video output 16", [](CBoardSupport& b, DWORD*) { return b.SetVideoOutput(0, 16); }, 0},
          {"audio output 0", [](CBoardSupport& b, DWORD*) { return b.SetAudioOutput(0, 0); }, 0},
          {"contrast of input 0", [](CBoardSupport& b, DWORD*) { return b.SetVideoInputContrast(0, 1); }, 1},
          {"hue of input 1", [](CBoardSupport& b, DWORD*) { return b.SetVideoInputHue(1, 1); }, 1},
          {"Cb saturation of input 0",
           [](CBoardSupport& b, DWORD*) { return b.SetVideoInputSubSaturation(0, 0, 1); }, 1},
          {"lock mode", [](CBoardSupport& b, DWORD*) { return b.SetVideoInputLockMode(0, 1); }, 1},
          {"video standard", [](CBoardSupport& b, DWORD*) { return b.SetVideoMode(0); }, 1, true},
      },
      generic());
  EXPECT_EQ(ControlBit(0, 12), 1);  // the FPGA took NTSC
  // The process that started the card checked the lock of decoder 0's input:
  // the value is applied as it is.
  EXPECT_EQ(bs().SetSyncSource(0), 1);
  EXPECT_EQ(ControlBit(0, 4), 1);
  EXPECT_EQ(Eeprom(57), 0);
}

// ---- relays, switch, user data ----

TEST_F(BoardSettingsTest, RelaysSwitchTheirFpgaBitsAndAreRemembered) {
  Board(0x5100, Prepared(0x20100));
  struct Bit {
    int block, bit;
  };
  // Relays 0 and 1 have control bits that are checked, for example video relay 1 at block 0 bit 0.
  // For channels 2 and 3 the loop checks only that the state is remembered.
  const Bit video[2] = {{1, 20}, {0, 0}};
  const Bit audio[2] = {{1, 21}, {1, 22}};
  for (int ch = 0; ch < 4; ++ch) {
    SCOPED_TRACE(ch);
    EXPECT_EQ(bs().SetVideoRelayMode(ch, 1), 1);
    EXPECT_EQ(bs().SetAudioRelayMode(ch, 1), 1);
    DWORD state = kPoison;
    EXPECT_EQ(bs().GetVideoRelayMode(ch, &state), 1);
    EXPECT_EQ(state, 1u);
    EXPECT_EQ(bs().GetAudioRelayMode(ch, &state), 1);
    EXPECT_EQ(state, 1u);
    if (ch < 2) {
      EXPECT_EQ(ControlBit(video[ch].block, video[ch].bit), 1);
      EXPECT_EQ(ControlBit(audio[ch].block, audio[ch].bit), 1);
      // Switching the video relay off while the audio relay of the same channel must stay on
      // proves that the two do not share a bit.
      EXPECT_EQ(bs().SetVideoRelayMode(ch, 0), 1);
      EXPECT_EQ(ControlBit(video[ch].block, video[ch].bit), 0);
      EXPECT_EQ(ControlBit(audio[ch].block, audio[ch].bit), 1);
    }
  }
  DWORD state = kPoison;
  EXPECT_EQ(bs().GetVideoRelayMode(4, &state), 0);
  EXPECT_EQ(bs().SetAudioRelayMode(0, 3), 0);
  EXPECT_EQ(state, kPoison);
  // The log lines are matched with their full padding: 19 signs before the text, then 28 after
  // "Video Relay on" but 25 after the other three texts.
  const std::string at19(19, '@');
  EXPECT_TRUE(LogHasLine("   " + at19 + "Video Relay on " + std::string(28, '@')));
  EXPECT_TRUE(LogHasLine("   " + at19 + "Video Relay off " + std::string(25, '@')));
  EXPECT_TRUE(LogHasLine("   " + at19 + "Audio Relay on " + std::string(25, '@')));
  // The loop switched audio relays on but not off, so this line must be absent here. It appears
  // after the call that follows, which ties the line to that call.
  EXPECT_FALSE(LogHasLine("   " + at19 + "Audio Relay off " + std::string(25, '@')));
  EXPECT_EQ(bs().SetAudioRelayMode(1, 0), 1);
  EXPECT_TRUE(LogHasLine("   " + at19 + "Audio Relay off " + std::string(25, '@')));
}

// The card's FPGA whose relay switches fail (a register write refused).
class RelayRefusingFpga : public CQm4400ruzplayFpga {
 public:
  using CQm4400ruzplayFpga::CQm4400ruzplayFpga;
  // The overrides answer 0 without calling the base class, so no relay bit is written and board
  // support sees nothing but the failure.
  int SetVideoRelayOn(int) override { return 0; }
  int SetVideoRelayOff(int) override { return 0; }
  int SetAudioRelayOn(int) override { return 0; }
  int SetAudioRelayOff(int) override { return 0; }
};

// A relay switch the FPGA refused is reported as a failure and not taken as
// the relay's state.
TEST_F(BoardSettingsTest, ARelaySwitchThatFailsIsReportedAndNotStored) {
  Board(0x5100, Prepared(0x20100));
  // It is built on the fixture's own bridge and globals, so everything except the four relay
  // switches still works on the same simulated card.
  RelayRefusingFpga refusing(&parts_->bridge, &parts_->globals);
  CFpga* const fpga = bs().m_pFpga;
  bs().m_pFpga = &refusing;
  for (int ch = 0; ch < 2; ++ch) {
    SCOPED_TRACE(ch);
    EXPECT_EQ(bs().SetVideoRelayMode(ch, 1), 0);
    EXPECT_EQ(bs().SetAudioRelayMode(ch, 1), 0);
    DWORD state = kPoison;
    // The getter itself succeeds; it must report the state from before the refused switch, which
    // is 0.
    EXPECT_EQ(bs().GetVideoRelayMode(ch, &state), 1);
    EXPECT_EQ(state, 0u) << "the refused switch is not the video relay's state";
    EXPECT_EQ(bs().GetAudioRelayMode(ch, &state), 1);
    EXPECT_EQ(state, 0u) << "the refused switch is not the audio relay's state";
  }
  // The replacement is a local object that ends with this test, so the original pointer has to be
  // back before the fixture is torn down. The checks above are EXPECT and not ASSERT, which lets
  // the test reach this line after a failure.
  bs().m_pFpga = fpga;
}

TEST_F(BoardSettingsTest, SwitchSettingDrivesSwitchZero) {
  Board(0x5100, Prepared(0x20100));
  // Both calls drive bit 17, but the first argument decides about storage: with 5 the value goes
  // to byte 123, with 0 it is applied and the stored 1 remains.
  EXPECT_EQ(bs().SetSwitchSetting(5, 1), 1);
  EXPECT_EQ(Eeprom(123), 1);
  EXPECT_EQ(ControlBit(0, 17), 0);  // on (active low)
  DWORD value = kPoison;
  EXPECT_EQ(bs().GetSwitchSetting(&value), 1);
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(bs().SetSwitchSetting(0, 0), 1);  // applied, not stored
  EXPECT_EQ(Eeprom(123), 1);
  EXPECT_EQ(ControlBit(0, 17), 1);
  // The polarity differs between the bits: a 1 for switch 1 sets bit 18, while a 1 for switch 2
  // clears bit 17, which the earlier call had set. Index 3 is refused.
  EXPECT_EQ(bs().SetSwitch(1, 1), 1);
  EXPECT_EQ(ControlBit(0, 18), 1);
  EXPECT_EQ(bs().SetSwitch(2, 1), 1);
  EXPECT_EQ(ControlBit(0, 17), 0);
  EXPECT_EQ(bs().SetSwitch(3, 1), 0);
}

TEST_F(BoardSettingsTest, UserDataIsOneByteWrittenAndReadBack) {
  Board(0x5100, Prepared(0x20100));
  // Byte 47 is the last one of the user area, so 48 is refused below. Of 0x1AB the low byte 0xAB
  // is kept.
  EXPECT_EQ(bs().SetUserData(47, 0x1AB), 1);
  EXPECT_EQ(Eeprom(47), 0xAB);
  EXPECT_EQ(bs().SetUserData(48, 1), 0);
  EXPECT_EQ(Eeprom(48), 0xFF);
  const BYTE same[1] = {0xAB};
  // The first element matches byte 46, which was not written and still reads 0xFF; the second
  // matches the 0xAB in byte 47.
  const BYTE other[2] = {0xFF, 0xAB};
  EXPECT_EQ(bs().VerifyUserData(47, 1, same), 1);
  EXPECT_EQ(bs().VerifyUserData(46, 2, other), 1);
  EXPECT_EQ(bs().VerifyUserData(47, 1, other), 0);
  // Two bytes from 47 would reach 48. The array holds a single byte, so the range has to be
  // refused before a second one is compared.
  EXPECT_EQ(bs().VerifyUserData(47, 2, same), 0);  // beyond the area
}

// ---- identity, versions and caches ----

TEST_F(BoardSettingsTest, SerialNumberComesFromTheCardInformation) {
  Board(0x5100, Erased());
  DWORD serial = kPoison;
  EXPECT_EQ(bs().GetSerialNumber(&serial), 0);
  EXPECT_EQ(serial, kPoison);
  // The second argument is the validity mark: 2 is refused without a write, leaving byte 242
  // erased, and 1 is accepted.
  EXPECT_EQ(bs().SetCardInfo(0x4400, 2, 1, 0x12345678, 0x9ABCDEF0), 0);  // not marked valid
  EXPECT_EQ(Eeprom(242), 0xFF);
  EXPECT_EQ(bs().SetCardInfo(0x4400, 1, 7, 0x12345678, 0x9ABCDEF0), 1);
  EXPECT_EQ(bs().GetSerialNumber(&serial), 1);
  // The serial number joins the upper half of the fourth argument, 0x1234, with the lower half of
  // the fifth, 0xDEF0.
  EXPECT_EQ(serial, 0x1234DEF0u);
  DWORD a = 0, b = 0, c = 0, d = 0, e = 0;
  EXPECT_EQ(bs().GetCardInfo(&a, &b, &c, &d, &e), 1);
  EXPECT_EQ(a, 0x4400u);
  EXPECT_EQ(b, 1u);
  EXPECT_EQ(c, 7u);
  EXPECT_EQ(d, 0x12345678u);
  EXPECT_EQ(e, 0x9ABCDEF0u);
}

TEST_F(BoardSettingsTest, VersionsAreReadAndKept) {
  // The host bridge word and the FPGA version are set before the board is opened, so they are in
  // place whether a value is read on opening or on request.
  qmcard::SetHostBridgeWord(0x25708086);
  qmcard::SetFpgaVersion(kCard, 0x50104);
  Board(0x5110, Prepared(0x20100));
  DWORD version = 0;
  int chipset = 0;
  EXPECT_EQ(bs().GetFPGAVersion(&version), 1);
  EXPECT_EQ(version, 0x50104u);
  EXPECT_EQ(bs().m_nFpgaVersion, 0x50104u);
  EXPECT_EQ(bs().GetDriverVersion(&version), 1);
  EXPECT_EQ(version, qmcard::kDefaultDriverVersion);
  EXPECT_EQ(bs().m_nDriverVersion, qmcard::kDefaultDriverVersion);
  EXPECT_EQ(bs().GetHostChipsetClass(&chipset), 1);
  EXPECT_EQ(chipset, 2000);
  EXPECT_EQ(bs().m_nHostChipsetClass, 2000);
  EXPECT_EQ(bs().GetBoardVersion(&version), 1);
  EXPECT_EQ(version, 0x20100u);
  // An erased EEPROM keeps the version read before.
  qmcard::SetEepromImage(kCard, Erased());
  EXPECT_EQ(bs().GetBoardVersion(&version), 1);
  EXPECT_EQ(version, 0x20100u);
  EXPECT_EQ(bs().GetCardVersion(&version), 1);
  EXPECT_EQ(version, 0x20100u);
  // A new board support on an erased EEPROM reads the default.
  parts_->bs.ClosePci(1);
  MakeParts();
  ASSERT_EQ(bs().OpenPci(1), 1);
  EXPECT_EQ(bs().GetCardVersion(&version), 1);
  EXPECT_EQ(version, 0x10000u);
  // The version is stored with its lowest byte first: 0x00020100 becomes 00, 01, 02, 00 in bytes
  // 124 to 127.
  EXPECT_EQ(bs().SetBoardVersion(0x00020100), 1);
  EXPECT_EQ(Eeprom(124), 0x00);
  EXPECT_EQ(Eeprom(125), 0x01);
  EXPECT_EQ(Eeprom(126), 0x02);
  EXPECT_EQ(Eeprom(127), 0x00);
  // With writes to the EEPROM refused, SetBoardVersion has to pass the failure on.
  qmcard::WithFpgaModel(kCard, [](qmcard::model::FpgaModel& m) { m.Iic().SetWriteProtect(0xA0, true); });
  EXPECT_EQ(bs().SetBoardVersion(0x00030000), 0);
}

TEST_F(BoardSettingsTest, TheSelectedCardTypeIsTheDeviceIdentifier) {
  for (uint32_t id : {0x5100u, 0x5110u}) {
    SCOPED_TRACE(id);
    TearDown();
    SetUp();
    Board(id, Prepared(0x20100));
    EXPECT_EQ(parts_->bridge.m_nSelectedType, 0);
    // The expected value is 0x5100 for the 0x5110 board too: it goes with the selected type 0
    // checked above, not with the board identifier.
    EXPECT_EQ(bs().GetSelectedCardType(), 0x5100u);
    EXPECT_EQ(parts_->globals.m_dwCardType, 0x5100u);
  }
}

TEST_F(BoardSettingsTest, ACardBeyondTheCardsFoundIsNotOpened) {
  MakeParts();
  // Card indexes start at 0, so with one card on the bus, 1 is the first index out of range. The
  // refusal is silent: neither of the two error lines is logged.
  parts_->bs.m_nCardIndex = 1;  // one card on the simulated bus
  EXPECT_EQ(bs().OpenPci(1), 0);
  EXPECT_FALSE(LogHasLine("pci find err"));
  EXPECT_FALSE(LogHasLine("pci open err"));
}

// ---- the card clock ----

TEST_F(BoardSettingsTest, CardClockIsTheLatchedTenMicrosecondCount) {
  Board(0x5100, Prepared(0x20100));
  // With the clock under the test's control, times can be compared exactly. The chosen value needs
  // more than 32 bits, so a lost upper part would show.
  qmcard::UseManualClock(kCard, true);
  qmcard::SetManualTime(kCard, 0x123456789ull);
  uint32_t latches = 0;
  qmcard::WithFpgaModel(kCard, [&](qmcard::model::FpgaModel& m) { latches = m.LatchCount(); });
  LONGLONG time = 0;
  EXPECT_EQ(bs().GetCardTime(&time), 1);
  EXPECT_EQ(time, 0x123456789ll);
  qmcard::SetManualTime(kCard, 0x223456780ull);
  DWORD field = 0;
  EXPECT_EQ(bs().GetCardTimeField(&field), 1);
  // The field variant returns the low 32 bits: 0x223456780 becomes 0x23456780.
  EXPECT_EQ(field, 0x23456780u);
  // Two reads must add exactly two latches, one for each call; a read that reused an older latch
  // would return a stale time.
  qmcard::WithFpgaModel(kCard, [&](qmcard::model::FpgaModel& m) { EXPECT_EQ(m.LatchCount(), latches + 2); });
  EXPECT_EQ(bs().GetCardTime(nullptr), 0);
}

TEST_F(BoardSettingsTest, WithoutHardwareTheClockFollowsTheMillisecondTimerPastTheThirtyTwoBitRange) {
  MakeParts();
  bs().SetNoHardwareMode();
  // 20 days of uptime: the tick count x 100 needs more than 32 bits.
  const ULONGLONG now = GetTickCount64();
  // The offset is the target minus the present tick count. Twenty days are 1,728,000,000 ms, which
  // still fits 32 bits, but times 100 for ten-microsecond units gives 172,800,000,000, which does
  // not.
  qmwin::SetTickOffsetForTesting(static_cast<LONGLONG>(20ull * 86400000ull) - static_cast<LONGLONG>(now));
  // The timer keeps running during the test, so the result is bracketed by one reading before the
  // call and one after it instead of being compared with a single value.
  const ULONGLONG before = GetTickCount64();
  LONGLONG time = 0;
  EXPECT_EQ(bs().GetCardTime(&time), 1);
  const ULONGLONG after = GetTickCount64();
  // The offset outlives this fixture, so it is put back before the checks and later tests see the
  // real tick count.
  qmwin::SetTickOffsetForTesting(0);
  EXPECT_GT(static_cast<ULONGLONG>(time), 0xFFFFFFFFull);
  EXPECT_GE(static_cast<ULONGLONG>(time), before * 100);
  EXPECT_LE(static_cast<ULONGLONG>(time), after * 100);
}

// ---- the field interrupt ----

TEST_F(BoardSettingsTest, InterruptWaitsAcknowledgeTheFieldInterrupt) {
  qmcard::UseManualClock(kCard, true);
  Board(0x5100, Prepared(0x20100));
  // Polling local interrupt 1: registered by EnableInterruptNotification.
  ASSERT_EQ(bs().EnableInterruptNotification(), 1);
  ASSERT_EQ(bs().EnableCardInterrupt(), 1);
  {
    // The object is created before the wait, and the block ends its life before the acknowledge
    // count is read.
    NextField field;
    EXPECT_EQ(bs().PollInterrupt(), 1);
  }
  EXPECT_EQ(qmcard::GetLint1(kCard).acknowledged, 1u);
  // The card interrupt: the first wait enables and registers it.
  ASSERT_EQ(bs().DisableCardInterrupt(), 1);
  EXPECT_EQ(bs().m_bCardInterruptRegistered, 0);
  // The first round has to register the interrupt itself, and the second finds it registered. Both
  // must return 1 and leave block 0 bit 1 set.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    NextField field;
    EXPECT_EQ(bs().WaitInterrupt(), 1);
    EXPECT_EQ(bs().m_bCardInterruptRegistered, 1);
    EXPECT_EQ(ControlBit(0, 1), 1);
  }
  // The count runs on from the polling part: 1 there plus one for each of the two waits gives 3. A
  // missed or doubled acknowledgement would change it.
  EXPECT_EQ(qmcard::GetLint1(kCard).acknowledged, 3u);
  EXPECT_FALSE(qmcard::GetLint1(kCard).pending);
}

}  // namespace
}  // namespace boardtest
