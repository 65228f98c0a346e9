// The video decoders' operations as register writes: one table of (chip,
// registers before, operation, bytes the chip receives).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdk/hardware/VideoDecoder.h"
#include "tests/sdk/hardware/chips/ChipBench.h"

namespace chiptest {
namespace {

using Op = std::function<void(CVideoDecoder&)>;

// A row is one self-contained case: the test builds a new bench for the row's chip, fills that
// chip's registers, creates the matching driver, runs the operation and compares the bytes
// written. The order of expected pairs counts, because some operations write one register twice. A
// fill of 0xFF shows which bits an operation clears and a fill of 0x00 which bits it sets. Rows
// share no state, so they can be added or reordered freely.
struct Row {
  std::string name;
  Chip chip;
  uint8_t fill;  // every register of the chip before the operation
  Op op;
  Pairs expected;
};

// Both ADV7180 positions need board 0x5110; the TVP5147 and SAA7113 rows run on 0x5100.
uint32_t BoardOf(Chip chip) {
  return chip == Chip::kAdv7180A || chip == Chip::kAdv7180B ? 0x5110 : 0x5100;
}

// The caller owns the driver, which works through the given master, so the master has to outlive
// it.
std::unique_ptr<CVideoDecoder> Make(Chip chip, CQm4400ruzioIicMaster* master) {
  switch (chip) {
    case Chip::kTvp5147:
      return std::make_unique<CVideoDecoderTvp5147>(master);
    case Chip::kAdv7180A:
      return std::make_unique<CVideoDecoderAdv7180>(master);
    // The second ADV7180 uses the same class as the first and differs only in its address pair.
    // Without SetAddresses the driver would talk to the chip at 0x40.
    case Chip::kAdv7180B: {
      auto d = std::make_unique<CVideoDecoderAdv7180>(master);
      d->SetAddresses(0x42, 0x43);
      return d;
    }
    // Any chip not named above ends up with the SAA7113 driver, so a new chip needs its own case
    // here.
    default:
      return std::make_unique<CVideoDecoderSaa7113>(master);
  }
}

// Wraps an operation so that the input mode is set on the same decoder just before it runs. Both
// arguments are captured by value because the wrapper outlives this call. The cast is unchecked,
// so use it only in SAA7113 rows.
Op Mode(int mode, Op op) {
  return [mode, op](CVideoDecoder& d) {
    static_cast<CVideoDecoderSaa7113&>(d).SetInputMode(mode);
    op(d);
  };
}

// Pastes the call behind the decoder reference, arguments included, and drops any return value.
// The lambda captures nothing, so arguments must be constants.
#define OP(call) [](CVideoDecoder& d) { d.call; }

// Expects complete silence: the row then also requires that the bench as a whole saw zero writes.
const Pairs kNone;
// Register 0E appears twice, set to 80 before the write to 55 and back to 00 after it, so the list
// must stay an ordered sequence and not become a map.
const Pairs kTableA = P("00=01 04=D7 0C=12 0D=88 27=58 17=41 31=02 34=66 35=37 36=35 3D=A2 3E=6A 3F=A0 0E=80 55=81 0E=00");
// Differs from table A in two ways: 00 becomes 03, and the writes to 34, 35 and 36 are absent,
// which leaves 13 pairs instead of 16.
const Pairs kTableB = P("00=03 04=D7 0C=12 0D=88 27=58 17=41 31=02 3D=A2 3E=6A 3F=A0 0E=80 55=81 0E=00");
// Copies table A and replaces its leading pair, so "00=04" gives 00=04 followed by the 15
// unchanged pairs. Only the first pair of the argument is used, and it must hold at least one.
Pairs TableAWith(const char* first) {
  Pairs a = kTableA;
  a[0] = P(first)[0];
  return a;
}

// Fill values are picked so that kept bits show. TVP5147 EnableGenlockOutput on F8 gives FD: the
// upper five bits survive and the low three become 101. SelectInput0 on FF turns 07 into 3F and 0D
// into F7, clearing bits 6-7 and bit 3. SAA7113 RestartSync writes 0E=7F and then 0E=FF, a low
// pulse on bit 7 that a check of the final value alone would miss.
std::vector<Row> Rows() {
  const Chip T = Chip::kTvp5147, A = Chip::kAdv7180A, B = Chip::kAdv7180B, S = Chip::kSaa7113;
  // Several rows pin number conversions. TVP5147 contrast 300 is 0x12C and keeps only 2C. Hue is
  // shifted by 128 modulo 256, so 0 becomes 80, 128 becomes 00 and 255 becomes 7F. SAA7113
  // saturation 200 is halved to 100, hex 64. SAA7113 contrast is not one straight scale: 127 gives
  // 70 (hex 46) while 255 gives only 128 (hex 80).
  return {
      // TVP5147
      {"TVP5147 SetPal", T, 0, OP(SetPal()), P("1E=70 1F=02")},
      {"TVP5147 SetNtsc", T, 0, OP(SetNtsc()), P("1E=02 1F=00")},
      {"TVP5147 EnableGenlockOutput", T, 0xF8, OP(EnableGenlockOutput()), P("31=FD")},
      {"TVP5147 DisableGenlockOutput", T, 0xFF, OP(DisableGenlockOutput()), P("31=F8")},
      {"TVP5147 SelectInput0", T, 0xFF, OP(SelectInput0()), P("00=0C 07=3F 0D=F7")},
      {"TVP5147 SelectInput1", T, 0x00, OP(SelectInput1()), P("00=55 07=80 0D=08")},
      {"TVP5147 SelectInput2", T, 0x00, OP(SelectInput2()), P("00=96 07=80 0D=08")},
      {"TVP5147 SetLockModeOn", T, 0x00, OP(SetLockModeOn()), P("75=10")},
      {"TVP5147 SetContrast 0x90", T, 0, OP(SetContrast(0x90)), P("0A=90")},
      {"TVP5147 SetContrast 300 (low byte)", T, 0, OP(SetContrast(300)), P("0A=2C")},
      {"TVP5147 SetBrightness", T, 0, OP(SetBrightness(0x33)), P("09=33")},
      {"TVP5147 SetHue 128", T, 0, OP(SetHue(128)), P("0C=00")},
      {"TVP5147 SetHue 0", T, 0, OP(SetHue(0)), P("0C=80")},
      {"TVP5147 SetHue 255", T, 0, OP(SetHue(255)), P("0C=7F")},
      {"TVP5147 SetSaturation", T, 0, OP(SetSaturation(0x77)), P("0B=77")},
      {"TVP5147 SelectInput3", T, 0, OP(SelectInput3()), kNone},
      {"TVP5147 SelectInput7", T, 0, OP(SelectInput7()), kNone},
      {"TVP5147 SelectInput8", T, 0, OP(SelectInput8()), kNone},
      {"TVP5147 SelectInput9", T, 0, OP(SelectInput9()), kNone},
      {"TVP5147 SelectInput10", T, 0, OP(SelectInput10()), kNone},
      {"TVP5147 RestartSync", T, 0, OP(RestartSync()), kNone},
      {"TVP5147 SetLockModeOff", T, 0, OP(SetLockModeOff()), kNone},
      {"TVP5147 SetSubSaturation", T, 0, OP(SetSubSaturation(0x40, 0)), kNone},
      {"TVP5147 Reset", T, 0, OP(Reset()), kNone},
      {"TVP5147 WriteRegister", T, 0, OP(WriteRegister(0x20, 0x1AB)), P("20=AB")},
      // ADV7180 (first chip)
      {"ADV7180 Initialize", A, 0, OP(Initialize()), kNone},
      {"ADV7180 SetPal", A, 0, OP(SetPal()), kNone},
      {"ADV7180 SetNtsc", A, 0, OP(SetNtsc()), P("04=D7")},
      {"ADV7180 EnableGenlockOutput", A, 0x00, OP(EnableGenlockOutput()), P("04=02")},
      {"ADV7180 DisableGenlockOutput", A, 0xFF, OP(DisableGenlockOutput()), P("04=FD")},
      {"ADV7180 SelectInput0 at 0x40", A, 0, OP(SelectInput0()), kTableA},
      {"ADV7180 SelectInput0 at 0x42", B, 0, OP(SelectInput0()), kTableB},
      {"ADV7180 SelectInput1", A, 0, OP(SelectInput1()),
       P("00=08 04=D7 0C=12 0D=88 27=58 31=02 3D=A2 3E=6A 3F=A0 58=04 0E=80 55=81 0E=00")},
      {"ADV7180 SelectInput2", A, 0, OP(SelectInput2()),
       P("00=09 04=D7 0C=12 0D=88 27=D8 31=02 3D=A2 3E=6A 3F=A0 0E=80 55=81 0E=00")},
      {"ADV7180 SelectInput7", A, 0, OP(SelectInput7()), kTableB},
      {"ADV7180 SelectInput7 at 0x42", B, 0, OP(SelectInput7()), kTableB},
      {"ADV7180 SelectInput8", A, 0, OP(SelectInput8()), TableAWith("00=00")},
      {"ADV7180 SelectInput9", A, 0, OP(SelectInput9()), TableAWith("00=03")},
      {"ADV7180 SelectInput10", B, 0, OP(SelectInput10()), TableAWith("00=04")},
      {"ADV7180 SetContrast", A, 0, OP(SetContrast(0x90)), P("08=90")},
      {"ADV7180 SetBrightness 255", A, 0, OP(SetBrightness(255)), P("0A=7F")},
      {"ADV7180 SetBrightness 128", A, 0, OP(SetBrightness(128)), P("0A=00")},
      {"ADV7180 SetHue 0", A, 0, OP(SetHue(0)), P("0B=80")},
      {"ADV7180 SetSubSaturation Cb", A, 0, OP(SetSubSaturation(0x91, 0)), P("E3=91")},
      {"ADV7180 SetSubSaturation Cr", B, 0, OP(SetSubSaturation(0x92, 1)), P("E4=92")},
      {"ADV7180 SetSubSaturation selector 2", A, 0, OP(SetSubSaturation(0x93, 2)), kNone},
      {"ADV7180 SetSaturation", A, 0, OP(SetSaturation(0x44)), kNone},
      {"ADV7180 SelectInput3", A, 0, OP(SelectInput3()), kNone},
      {"ADV7180 RestartSync", A, 0, OP(RestartSync()), kNone},
      {"ADV7180 SetLockModeOn", A, 0, OP(SetLockModeOn()), kNone},
      {"ADV7180 SetLockModeOff", A, 0, OP(SetLockModeOff()), kNone},
      // SAA7113 (the optional chip)
      {"SAA7113 SetPal", S, 0xFF, OP(SetPal()), P("08=19 0E=81 10=08 88=DF 88=FF")},
      {"SAA7113 SetNtsc", S, 0x00, OP(SetNtsc()), P("08=59 0E=81 10=00 88=00 88=20")},
      {"SAA7113 EnableGenlockOutput", S, 0x00, OP(EnableGenlockOutput()), P("11=04")},
      {"SAA7113 DisableGenlockOutput", S, 0xFF, OP(DisableGenlockOutput()), P("11=FB")},
      {"SAA7113 RestartSync", S, 0xFF, OP(RestartSync()), P("0E=7F 0E=FF")},
      {"SAA7113 SelectInput0 mode 0", S, 0xFF, Mode(0, OP(SelectInput0())), P("02=F0 09=7F")},
      {"SAA7113 SelectInput0 mode 3", S, 0xFF, Mode(3, OP(SelectInput0())), P("02=F3 09=7F")},
      {"SAA7113 SelectInput0 mode 1", S, 0xFF, Mode(1, OP(SelectInput0())), kNone},
      {"SAA7113 SelectInput1", S, 0x00, OP(SelectInput1()), P("02=09 09=80")},
      {"SAA7113 SetLockModeOff", S, 0xFF, OP(SetLockModeOff()), P("08=EF")},
      {"SAA7113 SetLockModeOn", S, 0x00, OP(SetLockModeOn()), P("08=18")},
      {"SAA7113 SetContrast 0", S, 0, OP(SetContrast(0)), P("0B=00")},
      {"SAA7113 SetContrast 127", S, 0, OP(SetContrast(127)), P("0B=46")},
      {"SAA7113 SetContrast 128", S, 0, OP(SetContrast(128)), P("0B=47")},
      {"SAA7113 SetContrast 255", S, 0, OP(SetContrast(255)), P("0B=80")},
      {"SAA7113 SetBrightness", S, 0, OP(SetBrightness(0x44)), P("0A=44")},
      {"SAA7113 SetHue 0", S, 0, OP(SetHue(0)), P("0D=80")},
      {"SAA7113 SetSaturation", S, 0, OP(SetSaturation(200)), P("0C=64")},
      {"SAA7113 register 0x83 on", S, 0xFF, [](CVideoDecoder& d) { static_cast<CVideoDecoderSaa7113&>(d).SetRegister83(1); },
       P("83=FD")},
      {"SAA7113 register 0x83 off", S, 0xFF, [](CVideoDecoder& d) { static_cast<CVideoDecoderSaa7113&>(d).SetRegister83(0); },
       P("83=FC")},
      {"SAA7113 SelectInput2", S, 0, OP(SelectInput2()), kNone},
      {"SAA7113 SetSubSaturation", S, 0, OP(SetSubSaturation(1, 0)), kNone},
  };
}

#undef OP

TEST(DecoderOperationsTest, RegisterWritesOfEveryOperation) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    ChipBench bench(BoardOf(row.chip));
    // The SAA7113 is optional and has to be plugged in before its registers are filled and the
    // driver addresses it.
    if (row.chip == Chip::kSaa7113) bench.Present(Chip::kSaa7113, true);
    bench.Fill(row.chip, row.fill);
    // Declared after the bench, so the driver is destroyed before the master it points to. A write
    // made during construction would count against the row as well.
    auto decoder = Make(row.chip, &bench.master);
    row.op(*decoder);
    EXPECT_EQ(bench.Writes(row.chip), row.expected);
    // The per-chip comparison cannot see a byte sent to the wrong address. Comparing the total
    // does: a driver meant for 0x42 that also wrote to 0x40 would raise it above the row's size.
    EXPECT_EQ(bench.AllWrites(), row.expected.size()) << "no byte went to another chip";
  }
}

TEST(DecoderOperationsTest, TheBaseDecoderTouchesNothing) {
  ChipBench bench(0x5100);
  CVideoDecoder base(&bench.master);
  base.Reset();
  base.Initialize();
  base.SetPal();
  base.SetNtsc();
  base.EnableGenlockOutput();
  base.DisableGenlockOutput();
  base.RestartSync();
  base.SelectInput0();
  base.SelectInput1();
  base.SetContrast(1);
  base.SetSubSaturation(1, 1);
  EXPECT_EQ(base.IsLocked(), 1);
  EXPECT_EQ(base.SelfTest(), 1);
  // Counts reads as well as writes, so the two status results above cannot have come from the bus.
  EXPECT_EQ(bench.Transactions(), 0u);
}

// Covers raw register access on a present chip, on an absent chip, and on a driver without a
// master.
TEST(DecoderOperationsTest, RegisterAccessors) {
  ChipBench bench(0x5100);
  CVideoDecoderTvp5147 tvp(&bench.master);
  // Only the low byte reaches the chip, so 0x1A5 is stored as A5 and read back as A5 below.
  EXPECT_EQ(tvp.WriteRegister(0x55, 0x1A5), 1);
  DWORD value = 0;
  EXPECT_EQ(tvp.ReadRegister(0x55, &value), 1);
  EXPECT_EQ(value, 0xA5u);
  bench.Present(Chip::kTvp5147, false);
  // A return of 1 does not prove that a chip answered; callers have to judge the value.
  EXPECT_EQ(tvp.ReadRegister(0x55, &value), 1) << "the bus reports nothing";
  // The variable still held A5 from the earlier read, so FF shows that the failed read overwrote
  // it.
  EXPECT_EQ(value, 0xFFu);
  // The result pointer is optional; a null one is accepted and the call still returns 1.
  EXPECT_EQ(tvp.ReadRegister(0x55, nullptr), 1);
  // With a null master, operations return without effect, and both status calls give 0, unlike the
  // base class, which gives 1.
  CVideoDecoderTvp5147 unattached(nullptr);
  unattached.SetPal();
  EXPECT_EQ(unattached.IsLocked(), 0);
  EXPECT_EQ(unattached.SelfTest(), 0);
}

}  // namespace
}  // namespace chiptest
