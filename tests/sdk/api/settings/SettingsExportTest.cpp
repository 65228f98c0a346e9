// The settings exports on a card opened with hardware on the simulated card:
// each value set, read back with the conversions of the exported functions,
// found in its EEPROM byte and in the chip that carries it; after the last
// close a new open in another process reads the same values and the chips
// carry them again. Relays, serial number, card clock, refusals, and the
// answers of a card opened without hardware.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <array>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/card/SimCard.h"
#include "platform/card/model/EepromImage.h"
#include "platform/card/model/FpgaModel.h"
#include "platform/win/Kernel.h"
#include "sdk/api/Qm4400ruzplay.h"
#include "tests/common/ChildProcess.h"

namespace {

using qmcard::Chip;

constexpr uint32_t kCard = 0;
constexpr uint32_t kNoHardwareCard = 7;
// Put into an output before a call: a getter that succeeds must replace it, and one that fails
// must leave it as it was.
constexpr uint32_t kPoison = 0xA5A5A5A5u;

// The simulated card of this program's own (the child inherits it).
class SimulatedCard : public ::testing::Environment {
 public:
  void SetUp() override {
    // The process id in the name keeps this run's card apart from those of other runs. It is set
    // in the environment rather than in a variable so that a child started later finds the same
    // card.
    setenv("QM_SIMCARD_NAMESPACE", ("settings-" + std::to_string(getpid())).c_str(), 1);
    unsetenv("QM_SIMCARD_COUNT");
  }
  void TearDown() override { qmcard::RemoveAll(); }
};
::testing::Environment* const kSimulatedCard = ::testing::AddGlobalTestEnvironment(new SimulatedCard);

// The settings child, driven line by line.
class Child : public qmtest::ChildProcess {
 public:
  Child() : ChildProcess(QM_SETTINGS_CHILD) {}
};

// The block is an index into the table of register addresses, not an address: block 1, bit 20
// reads bit 20 of register 144. SetControlBit must use the same table.
int ControlBit(int block, int bit) {
  static constexpr uint32_t kBlock[4] = {16, 144, 512, 768};
  return static_cast<int>((qmcard::ReadFpgaRegister(kCard, kBlock[block]) >> bit) & 1);
}
void SetControlBit(int block, int bit, int value) {
  static constexpr uint32_t kBlock[4] = {16, 144, 512, 768};
  // Read first and written back with one bit changed, because the other bits of the register carry
  // other settings and relays.
  uint32_t v = qmcard::ReadFpgaRegister(kCard, kBlock[block]);
  qmcard::WriteFpgaRegister(kCard, kBlock[block], value ? v | (1u << bit) : v & ~(1u << bit));
}
int Eeprom(int address) { return qmcard::GetEepromImage(kCard)[static_cast<size_t>(address)]; }
int ChipReg(Chip chip, uint8_t reg) { return qmcard::ChipRegister(kCard, chip, reg); }
// Writes into the chip model at the chip's bus address, past the exports, so the library does not
// learn that the register has changed.
void PokeChip(Chip chip, uint8_t reg, uint8_t value) {
  const int address = qmcard::ChipAddress(kCard, chip);
  qmcard::WithFpgaModel(kCard, [&](qmcard::model::FpgaModel& m) {
    m.Iic().Poke(static_cast<uint8_t>(address), reg, value);
  });
}

// Where the hardware carries a setting: a chip register (or FPGA bit), the
// value it must hold, and a value it never holds after the setting.
struct Carrier {
  std::function<int()> read;
  int expected;
  std::function<void()> spoil;
};

// Only the bits in the mask are compared, and spoiling flips exactly those: with mask 7 an
// expected 5 becomes 2, and the upper five bits stay. The spoiled value therefore differs from a
// right one in every compared bit. The lambdas copy their arguments, since they run long after
// this call has returned.
Carrier Register(Chip chip, uint8_t reg, int expected, int mask = 0xFF) {
  return {[=] { return ChipReg(chip, reg) & mask; }, expected & mask,
          [=] { PokeChip(chip, reg, static_cast<uint8_t>(ChipReg(chip, reg) ^ mask)); }};
}
Carrier Bit(int block, int bit, int expected) {
  return {[=] { return ControlBit(block, bit); }, expected, [=] { SetControlBit(block, bit, !expected); }};
}

// One row of the round trip: set is called, get must give read, the EEPROM byte at address must
// hold stored, and the carriers of the board under test must hold their values. An empty carrier
// list means that nothing is checked in the hardware for that board.
struct Setting {
  const char* name;
  std::function<int()> set;
  std::function<int(uint32_t*)> get;
  uint32_t read;   // what the Get export gives back
  int address;     // the EEPROM byte
  int stored;      // its value
  std::vector<Carrier> carriers5100;
  std::vector<Carrier> carriers5110;
};

// The stored byte and the chip value can differ from the argument. Contrast 300 keeps its low
// byte, 300 - 256 = 44. Hue 0x90 is stored as it is but carried as 0x10, and brightness 0x44 is
// carried as 0xC4 by the ADV7180 and unchanged by the TVP5147. Audio source 2 is stored as code 1.
std::vector<Setting> Settings() {
  const uint32_t c = kCard;
  // The order matters where rows share a byte. ASI and source 2 both use byte 58, so source 2
  // comes last and is what a later open applies; the ASI row has no carriers that could then fail.
  // The two rows on byte 68 store the same 0x56, so both still hold at the end. A new row must
  // leave the carriers of the earlier ones valid, as all are compared again after the new open.
  return {
      {"video mode NTSC", [c] { return Norvane_Qm4400ruzplay_SetVideoMode(0, c); },
       [c](uint32_t* v) { return Norvane_Qm4400ruzplay_GetVideoMode(v, c); }, 0, 56, 0,
       {Register(Chip::kSaa7128, 0x5A, 0x35), Bit(0, 12, 1)}, {Register(Chip::kAdv7343, 0x80, 0x10), Bit(0, 12, 1)}},
      {"sync source 1", [c] { return Norvane_Qm4400ruzplay_SetSyncSource(1, c); },
       [c](uint32_t* v) { return Norvane_Qm4400ruzplay_GetSyncSource(v, c); }, 1, 57, 1,
       {Bit(0, 4, 1), Register(Chip::kTvp5147, 0x31, 5, 7)}, {Bit(0, 4, 1), Bit(1, 12, 0)}},
      // The named ASI source is stored as the card's own code for it.
      {"video source ASI", [c] { return Norvane_Qm4400ruzplay_SetVideoSource(QM4400RUZPLAY_VIDEO_SOURCE_ASI, c); },
       [c](uint32_t* v) { return Norvane_Qm4400ruzplay_GetVideoSource(v, c); }, QM4400RUZPLAY_VIDEO_SOURCE_ASI, 58, 36,
       {}, {}},
      {"video source 2", [c] { return Norvane_Qm4400ruzplay_SetVideoSource(2, c); },
       [c](uint32_t* v) { return Norvane_Qm4400ruzplay_GetVideoSource(v, c); }, 2, 58, 2,
       {Register(Chip::kTvp5147, 0x00, 0x96)}, {Register(Chip::kAdv7180A, 0x00, 0x09)}},
      {"audio source 2 (code 1)", [c] { return Norvane_Qm4400ruzplay_SetAudioSource(2, c); },
       [c](uint32_t* v) { return Norvane_Qm4400ruzplay_GetAudioSource(v, c); }, 2, 89, 1, {}, {Bit(1, 17, 0)}},
      {"input lock mode", [c] { return Norvane_Qm4400ruzplay_SetVideoInputLockMode(1, c); },
       [c](uint32_t* v) { return Norvane_Qm4400ruzplay_GetVideoInputLockMode(v, c); }, 1, 60, 1,
       {Register(Chip::kTvp5147, 0x75, 0x10, 0x10)}, {}},
      {"contrast 300 (its low byte)", [c] { return Norvane_Qm4400ruzplay_SetVideoInputContrast(300, c); },
       [c](uint32_t* v) { return Norvane_Qm4400ruzplay_GetVideoInputContrast(v, c); }, 44, 67, 44,
       {Register(Chip::kTvp5147, 0x0A, 44)}, {Register(Chip::kAdv7180A, 0x08, 44)}},
      {"brightness", [c] { return Norvane_Qm4400ruzplay_SetVideoInputBrightness(0x44, c); },
       [c](uint32_t* v) { return Norvane_Qm4400ruzplay_GetVideoInputBrightness(v, c); }, 0x44, 66, 0x44,
       {Register(Chip::kTvp5147, 0x09, 0x44)}, {Register(Chip::kAdv7180A, 0x0A, 0xC4)}},
      {"hue", [c] { return Norvane_Qm4400ruzplay_SetVideoInputHue(0x90, c); },
       [c](uint32_t* v) { return Norvane_Qm4400ruzplay_GetVideoInputHue(v, c); }, 0x90, 69, 0x90,
       {Register(Chip::kTvp5147, 0x0C, 0x10)}, {Register(Chip::kAdv7180A, 0x0B, 0x10)}},
      // The plain saturation and the Cb saturation are one stored byte.
      {"saturation", [c] { return Norvane_Qm4400ruzplay_SetVideoInputSaturation(0x56, c); },
       [c](uint32_t* v) { return Norvane_Qm4400ruzplay_GetVideoInputSaturation(v, c); }, 0x56, 68, 0x56,
       {Register(Chip::kTvp5147, 0x0B, 0x56)}, {}},
      {"Cb saturation", [c] { return Norvane_Qm4400ruzplay_SetVideoInputSubSaturation(0x56, 0, c); },
       [c](uint32_t* v) { return Norvane_Qm4400ruzplay_GetVideoInputSubSaturation(v, 0, c); }, 0x56, 68, 0x56, {},
       {Register(Chip::kAdv7180A, 0xE3, 0x56)}},
      {"Cr saturation", [c] { return Norvane_Qm4400ruzplay_SetVideoInputSubSaturation(0x57, 1, c); },
       [c](uint32_t* v) { return Norvane_Qm4400ruzplay_GetVideoInputSubSaturation(v, 1, c); }, 0x57, 192, 0x57, {},
       {Register(Chip::kAdv7180A, 0xE4, 0x57)}},
      {"user data", [c] { return Norvane_Qm4400ruzplay_SetUserData(5, 0x15A, c); },
       [c](uint32_t* v) {
         // User data is checked by comparing, not by reading: the result of VerifyUserData becomes
         // the value, and the row expects 1. The argument 0x15A keeps only its low byte, 0x5A.
         const unsigned char data[1] = {0x5A};
         *v = static_cast<uint32_t>(Norvane_Qm4400ruzplay_VerifyUserData(5, 1, data, c));
         // Tells the caller that a value was delivered; whether the byte matched is in *v.
         return 1;
       },
       1, 5, 0x5A, {}, {}},
  };
}

// What the child's "settings" line holds, read here through the same exports.
std::string SettingsLine(uint32_t index) {
  auto read = [&](int (*get)(uint32_t*, uint32_t)) {
    uint32_t v = 0;
    return get(&v, index) ? static_cast<long>(v) : -1L;
  };
  auto sub = [&](uint32_t selector) {
    uint32_t v = 0;
    return Norvane_Qm4400ruzplay_GetVideoInputSubSaturation(&v, selector, index) ? static_cast<long>(v) : -1L;
  };
  std::ostringstream out;
  out << read(Norvane_Qm4400ruzplay_GetVideoMode) << ' ' << read(Norvane_Qm4400ruzplay_GetSyncSource) << ' '
      << read(Norvane_Qm4400ruzplay_GetVideoSource) << ' ' << read(Norvane_Qm4400ruzplay_GetAudioSource) << ' '
      << read(Norvane_Qm4400ruzplay_GetVideoInputLockMode) << ' '
      << read(Norvane_Qm4400ruzplay_GetVideoInputContrast) << ' '
      << read(Norvane_Qm4400ruzplay_GetVideoInputBrightness) << ' ' << read(Norvane_Qm4400ruzplay_GetVideoInputHue)
      << ' ' << read(Norvane_Qm4400ruzplay_GetVideoInputSaturation) << ' ' << sub(0) << ' ' << sub(1);
  return out.str();
}

class SettingsExportTest : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    // Starts from a fresh card, so that no EEPROM byte or register of an earlier test is left. The
    // image and the board id are put in place before the test opens the card.
    qmcard::RemoveAll();
    ASSERT_TRUE(qmcard::Attach());
    qmcard::SetEepromImage(kCard, qmcard::model::PreparedEepromImage());
    qmcard::SetBoardId(kCard, GetParam());
  }
  void TearDown() override {
    // Some tests leave the card open, and a failed ASSERT can end the others early. The result is
    // ignored because the card may be closed already.
    Norvane_Qm4400ruzplay_CloseCard(kCard);
    qmcard::RemoveAll();
  }
  const std::vector<Carrier>& Carriers(const Setting& s) {
    return GetParam() == 0x5100 ? s.carriers5100 : s.carriers5110;
  }
  // Looks at the register bits behind the four relays; video relay 11 is bit 0 of block 0 and
  // audio relay 1 is bit 22 of block 1. RelaysOn and RelaysOff are not opposites: with some relays
  // on and some off, both are false.
  static bool RelaysOn() { return ControlBit(1, 20) && ControlBit(0, 0) && ControlBit(1, 21) && ControlBit(1, 22); }
  static bool RelaysOff() {
    return !ControlBit(1, 20) && !ControlBit(0, 0) && !ControlBit(1, 21) && !ControlBit(1, 22);
  }
};

TEST_P(SettingsExportTest, SetValuesAreReadBackStoredCarriedAndSurviveTheLastClose) {
  ASSERT_EQ(Norvane_Qm4400ruzplay_OpenCard(1, kCard), 1);
  const std::vector<Setting> settings = Settings();
  for (const Setting& s : settings) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.set(), 1);
    uint32_t value = kPoison;
    EXPECT_EQ(s.get(&value), 1);
    EXPECT_EQ(value, s.read);
    // Checked inside the loop, right after the set, because a later row may store another value in
    // the same byte.
    EXPECT_EQ(Eeprom(s.address), s.stored);
    for (const Carrier& c : Carriers(s)) EXPECT_EQ(c.read(), c.expected);
  }

  // Refusals change nothing stored.
  EXPECT_EQ(Norvane_Qm4400ruzplay_SetSyncSource(32, kCard), 0);  // reaches board support as 16
  // Byte 57 still holds the 1 stored by the sync source row.
  EXPECT_EQ(Eeprom(57), 1);
  EXPECT_EQ(Norvane_Qm4400ruzplay_SetVideoRelayMode(10, 2, kCard), 0);
  uint32_t state = kPoison;
  EXPECT_EQ(Norvane_Qm4400ruzplay_GetVideoRelayMode(10, &state, kCard), 1);
  // The refused mode 2 has left relay 10 as the open had set it, on.
  EXPECT_EQ(state, 1u);

  // Relays round-trip in this process and are not stored.
  const std::array<uint8_t, 256> stored = qmcard::GetEepromImage(kCard);
  EXPECT_EQ(Norvane_Qm4400ruzplay_SetVideoRelayMode(11, 0, kCard), 1);
  EXPECT_EQ(Norvane_Qm4400ruzplay_GetVideoRelayMode(11, &state, kCard), 1);
  EXPECT_EQ(state, 0u);
  EXPECT_EQ(ControlBit(0, 0), 0);
  EXPECT_EQ(Norvane_Qm4400ruzplay_SetAudioRelayMode(1, 0, kCard), 1);
  EXPECT_EQ(Norvane_Qm4400ruzplay_GetAudioRelayMode(1, &state, kCard), 1);
  EXPECT_EQ(state, 0u);
  EXPECT_EQ(ControlBit(1, 22), 0);
  // Switching relay 11 and audio relay 1 off must not have touched relay 10.
  EXPECT_EQ(Norvane_Qm4400ruzplay_GetVideoRelayMode(10, &state, kCard), 1);
  EXPECT_EQ(state, 1u);
  // The whole image is compared, so a relay write to any EEPROM byte would be noticed.
  EXPECT_EQ(qmcard::GetEepromImage(kCard), stored);

  // Taken while the card is still open; it is what the other process must read later.
  const std::string values = SettingsLine(kCard);
  EXPECT_EQ(Norvane_Qm4400ruzplay_CloseCard(kCard), 1);
  EXPECT_TRUE(RelaysOff());

  // The chips lose what they carried; a new open in another process
  // applies the stored values again.
  for (const Setting& s : settings)
    for (const Carrier& c : Carriers(s)) c.spoil();
  // The child has none of this process's memory, so the values it reads must come from the card.
  // Since the carriers were spoiled just before, finding them right again shows that the open
  // wrote them.
  Child child;
  ASSERT_EQ(child.Ask("open 1 0"), "1");
  EXPECT_EQ(child.Ask("settings 0"), values);
  // 90 is 0x5A, the low byte kept from the user data row.
  EXPECT_EQ(child.Ask("verify 0 5 90"), "1");
  for (const Setting& s : settings) {
    SCOPED_TRACE(std::string(s.name) + " after the new open");
    // Read by this process straight from the simulated card, which it shares with the child,
    // although its own use of the library has ended.
    for (const Carrier& c : Carriers(s)) EXPECT_EQ(c.read(), c.expected);
  }
  // Relay 11 and audio relay 1 had been switched off before the close. They come back on because
  // relay states are not stored.
  EXPECT_EQ(child.Ask("relays 0"), "1 1 1 1");  // switched on again
  EXPECT_TRUE(RelaysOn());
  EXPECT_EQ(child.Ask("close 0"), "1");
  EXPECT_TRUE(RelaysOff());
  // Unless the open keeps them.
  ASSERT_EQ(child.Ask("open 0x4001 0"), "1");
  // The added 0x4000 makes the open leave the relays as it finds them, here off since the close
  // before. The child reads its argument with %i, which accepts the 0x form.
  EXPECT_EQ(child.Ask("relays 0"), "0 0 0 0");
  EXPECT_TRUE(RelaysOff());
  EXPECT_EQ(child.Ask("close 0"), "1");
}

TEST_P(SettingsExportTest, RelaysGoOffAtTheLastCloseInAProcessThatNeverStartedTheDevice) {
  ASSERT_EQ(Norvane_Qm4400ruzplay_OpenCard(1, kCard), 1);
  EXPECT_TRUE(RelaysOn());
  // Emptied after this process has opened the card, so that the check at the end sees only what
  // came later.
  qmcard::ClearL3Log(kCard);
  Child client;
  ASSERT_EQ(client.Ask("open 2 0"), "1");
  EXPECT_EQ(client.Ask("relays 0"), "1 1 1 1");
  EXPECT_EQ(Norvane_Qm4400ruzplay_CloseCard(kCard), 1);
  // The child still has the card open, so the close by the process that opened it first must leave
  // the relays alone.
  EXPECT_TRUE(RelaysOn());  // not the last close
  EXPECT_EQ(client.Ask("close 0"), "1");
  EXPECT_TRUE(RelaysOff());
  // That process holds no codec to shut down.
  EXPECT_TRUE(qmcard::L3Log(kCard).empty());
}

TEST_P(SettingsExportTest, SerialNumberAndCardClock) {
  ASSERT_EQ(Norvane_Qm4400ruzplay_OpenCard(1, kCard), 1);
  uint32_t serial = 0;
  EXPECT_EQ(Norvane_Qm4400ruzplay_GetSerialNumber(&serial, kCard), 1);
  const qmcard::model::PreparedEeprom p;
  // The upper half of one stored value is joined to the lower half of another: 0x12345678 and
  // 0x9ABCDEF0 would give 0x1234DEF0.
  EXPECT_EQ(serial, (p.valueD & 0xFFFF0000u) + (p.valueE & 0xFFFFu));
  // The image is exchanged while the card is open, so the failure below shows that the number is
  // read from the EEPROM at each call and not kept from the open. The output must then stay
  // untouched.
  qmcard::SetEepromImage(kCard, qmcard::model::ErasedEepromImage());
  serial = kPoison;
  EXPECT_EQ(Norvane_Qm4400ruzplay_GetSerialNumber(&serial, kCard), 0);
  EXPECT_EQ(serial, kPoison);
  // 10-µs ticks of the card, latched.
  qmcard::UseManualClock(kCard, true);
  // This is 10,000,000,000 ticks, more than 32 bits can hold, so a time that lost its upper word
  // would not match.
  qmcard::SetManualTime(kCard, 0x2540BE400ull);  // 100,000 s
  int64_t time = 0;
  EXPECT_EQ(Norvane_Qm4400ruzplay_GetDirectShowTimer(&time, kCard), 1);
  EXPECT_EQ(time, 0x2540BE400ll);
}

INSTANTIATE_TEST_SUITE_P(Boards, SettingsExportTest, ::testing::Values(0x5100u, 0x5110u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                           return info.param == 0x5100 ? "Board5100" : "Board5110";
                         });

// Without hardware board support keeps nothing: every setter succeeds and
// every getter gives its fixed answer.
TEST(NoHardwareSettings, SettersSucceedAndGettersGiveTheFixedAnswers) {
  // The 0x8000 added to the plain open argument 1 opens the card without hardware. The index
  // differs from kCard, which keeps this test apart from the simulated card of the others.
  ASSERT_EQ(Norvane_Qm4400ruzplay_OpenCard(0x8001, kNoHardwareCard), 1);
  const uint32_t c = kNoHardwareCard;
  // The expected result stands beside the value because one getter fails: the serial number gives
  // 0 and must leave the poison in place.
  struct Get {
    const char* name;
    std::function<int(uint32_t*)> call;
    int result;
    uint32_t value;
  };
  const std::vector<Get> gets = {
      {"video mode", [c](uint32_t* v) { return Norvane_Qm4400ruzplay_GetVideoMode(v, c); }, 1, 1},
      {"sync source", [c](uint32_t* v) { return Norvane_Qm4400ruzplay_GetSyncSource(v, c); }, 1, 0},
      {"video source", [c](uint32_t* v) { return Norvane_Qm4400ruzplay_GetVideoSource(v, c); }, 1, 0},
      {"audio source (code 0)", [c](uint32_t* v) { return Norvane_Qm4400ruzplay_GetAudioSource(v, c); }, 1, 1},
      {"input status", [c](uint32_t* v) { return Norvane_Qm4400ruzplay_GetVideoInputStatus(v, c); }, 1, 0},
      {"lock mode", [c](uint32_t* v) { return Norvane_Qm4400ruzplay_GetVideoInputLockMode(v, c); }, 1, 0},
      {"contrast", [c](uint32_t* v) { return Norvane_Qm4400ruzplay_GetVideoInputContrast(v, c); }, 1, 0},
      {"brightness", [c](uint32_t* v) { return Norvane_Qm4400ruzplay_GetVideoInputBrightness(v, c); }, 1, 0},
      {"hue", [c](uint32_t* v) { return Norvane_Qm4400ruzplay_GetVideoInputHue(v, c); }, 1, 0},
      {"saturation", [c](uint32_t* v) { return Norvane_Qm4400ruzplay_GetVideoInputSaturation(v, c); }, 1, 0},
      {"Cr saturation", [c](uint32_t* v) { return Norvane_Qm4400ruzplay_GetVideoInputSubSaturation(v, 1, c); }, 1,
       0},
      {"board version", [c](uint32_t* v) { return Norvane_Qm4400ruzplay_GetBoardVersion(v, c); }, 1, 0},
      {"board identifier", [c](uint32_t* v) { return Norvane_Qm4400ruzplay_GetCardTypeNumber(v, c); }, 1, 0},
      {"serial number", [c](uint32_t* v) { return Norvane_Qm4400ruzplay_GetSerialNumber(v, c); }, 0, kPoison},
      {"video relay 10", [c](uint32_t* v) { return Norvane_Qm4400ruzplay_GetVideoRelayMode(10, v, c); }, 1, 1},
  };
  // The values differ from the fixed answers, such as video mode 0 where the getter gives 1 or
  // contrast 9 where it gives 0, so a setter that did keep its value would show in the second
  // round of gets.
  const std::vector<std::pair<const char*, std::function<int()>>> sets = {
      {"video mode", [c] { return Norvane_Qm4400ruzplay_SetVideoMode(0, c); }},
      {"sync source", [c] { return Norvane_Qm4400ruzplay_SetSyncSource(1, c); }},
      {"video source", [c] { return Norvane_Qm4400ruzplay_SetVideoSource(2, c); }},
      {"audio source", [c] { return Norvane_Qm4400ruzplay_SetAudioSource(2, c); }},
      {"lock mode", [c] { return Norvane_Qm4400ruzplay_SetVideoInputLockMode(1, c); }},
      {"contrast", [c] { return Norvane_Qm4400ruzplay_SetVideoInputContrast(9, c); }},
      {"brightness", [c] { return Norvane_Qm4400ruzplay_SetVideoInputBrightness(9, c); }},
      {"hue", [c] { return Norvane_Qm4400ruzplay_SetVideoInputHue(9, c); }},
      {"saturation", [c] { return Norvane_Qm4400ruzplay_SetVideoInputSaturation(9, c); }},
      {"Cb saturation", [c] { return Norvane_Qm4400ruzplay_SetVideoInputSubSaturation(9, 0, c); }},
      {"restore default", [c] { return Norvane_Qm4400ruzplay_RestoreDefault(c); }},
  };
  // Run before and after the setters with the same expectations; the added text tells in a failure
  // message which round it was.
  auto checkGets = [&](const char* when) {
    for (const Get& g : gets) {
      SCOPED_TRACE(std::string(g.name) + " " + when);
      uint32_t value = kPoison;
      EXPECT_EQ(g.call(&value), g.result);
      EXPECT_EQ(value, g.value);
    }
  };
  checkGets("after the open");
  for (const auto& s : sets) EXPECT_EQ(s.second(), 1) << s.first;
  checkGets("after every setter");
  // The card clock is the millisecond timer x 100.
  const ULONGLONG before = GetTickCount64();
  int64_t time = 0;
  EXPECT_EQ(Norvane_Qm4400ruzplay_GetDirectShowTimer(&time, c), 1);
  const ULONGLONG after = GetTickCount64();
  EXPECT_GE(static_cast<ULONGLONG>(time), before * 100);
  EXPECT_LE(static_cast<ULONGLONG>(time), after * 100);
  EXPECT_EQ(Norvane_Qm4400ruzplay_CloseCard(c), 1);
}

}  // namespace
