// Each driver's fixed register sequences reach its chip byte for byte, in
// the order the chip's data sheet lists them.
#include <gtest/gtest.h>

#include <chrono>

#include "sdk/hardware/VideoDecoder.h"
#include "sdk/hardware/VideoEncoder.h"
#include "tests/sdk/hardware/chips/ChipBench.h"

namespace chiptest {
namespace {

// These lists are the full expected start-up traffic, in order, and each test compares one with
// what a fresh bench recorded after Initialize or an input selection. The TVP5147 list is split in
// two because the driver has to pause at the seam. Registers E8, E9, EA and E0 recur in groups of
// four with different values, so neither sorting nor removing duplicates is possible.
const Pairs kTvp5147First18 =
    P("E8=02 E9=00 EA=80 E0=01 E8=60 E9=00 EA=B0 E0=01 E8=16 E9=00 EA=A0 E0=16 E8=60 E9=00 EA=B0 E0=00 03=01 03=00");
// Contains 1E=70 and 1F=02, the same two writes as SetPal, so the chip is left in PAL after
// initialisation.
const Pairs kTvp5147Last25 =
    P("00=0C 02=00 04=23 05=04 06=00 07=04 08=00 0E=0E 1E=70 1F=02 2D=00 2E=8A 33=40 34=11 35=6A 36=AF 75=16 "
      "E8=61 E9=00 EA=80 E0=11 E8=4D E9=00 EA=80 E0=08");
// The same sequences for both ADV7180 positions also stand in DecoderOperationsTest.cpp, so a
// change to the driver's tables has to be made in both files.
const Pairs kAdv7180A = P("00=01 04=D7 0C=12 0D=88 27=58 17=41 31=02 34=66 35=37 36=35 3D=A2 3E=6A 3F=A0 0E=80 55=81 0E=00");
const Pairs kAdv7180B = P("00=03 04=D7 0C=12 0D=88 27=58 17=41 31=02 3D=A2 3E=6A 3F=A0 0E=80 55=81 0E=00");
// A range stands for one write per register: 01-27=00 is 39 pairs and 30-37=00 is 8. The values of
// registers 5A to 5C, 63 to 66, 73 and 76 to 79 equal those SetPal writes.
const Pairs kSaa7128 =
    P("01-27=00 28=21 29=1D 2A=00 2B=00 2C=00 2D=38 2E=00 2F=00 30-37=00 38=1A 39=1A 3A=1B 4E=00 50=00 54=0C 55=00 "
      "56=00 57=00 58=00 59=00 5A=0F 5B=7D 5C=AF 5D=33 5E=35 5F=35 60=00 61=86 62=33 63=CB 64=8A 65=09 66=2A 67=00 "
      "68=00 69=00 6A=00 6B=00 6C=02 6D=20 6E=A0 6F=14 70=49 71=49 72=00 73=42 74=08 75=03 76=05 77=16 78=04 79=16 "
      "7A=00 7B=00 7C=00 7D=00 7E=00 7F=00");
// Ranges are inclusive: 20-3F is 32 pairs, 41-57 is 23 and 63-FF is 157. Registers 1F and 60 to 62
// are left out of the sequence.
const Pairs kSaa7113 =
    P("01=08 02=C0 03=33 04=00 05=00 06=EB 07=E0 08=B8 09=01 0A=80 0B=43 0C=42 0D=01 0E=01 0F=0F 10=08 11=0C 12=F4 "
      "13=00 14=00 15=37 16=00 17=01 18=00 19=00 1A=00 1B=00 1C=00 1D=00 1E=00 20-3F=00 40=02 41-57=FF 58=00 59=54 "
      "5A=07 5B=83 5C=00 5D=00 5E=00 5F=00 63-FF=00");
const Pairs kSaa7105 =
    P("01=00 03=00 04=00 05=00 06=00 07=00 08=00 10=00 11=00 12=00 14=00 15=00 16=00 17=1B 18=1B 19=1F 1A=20 1B=07 "
      "1C=05 20=00 21=00 24=00 25=00 26=FF 27=3F 28=21 29=1D 2A=FF 2B=FF 2C=0F 2D=72 30=00 31=00 33=00 36=00 37=00 "
      "38=00 39=00 3A=1D 54=02 55=FF 56=FF 57=FF 58=FB 59=FF 5A=88 5B=7D 5C=AF 5D=33 5E=35 5F=35 60=00 61=06 62=33 "
      "63=CB 64=8A 65=09 66=2A 67=FF 68=FF 69=FF 6A=FF 6C=00 6D=00 6E=20 6F=14 70=16 71=92 72=61 73=42 74=02 75=00 "
      "76=05 77=16 78=04 79=16 7A=13 7B=36 7C=40 7D=00 7E=00 7F=00 80=00 81=73 82=5A 83=1B 84=B5 85=88 90=03 91=BE "
      "92=10 93=10 94=08 95=20 96=31 97=EA 98=BF 99=06 9A=00 9B=00 9C=08 9D=FF 9E=FF 9F=FF A0=00 A1=00 A2=10 A3=80 "
      "A4=80 F0=EB F1=EB F2=EB F3=10 F4=10 F5=10 F6=10 F7=10 F8=EB F9=FF FA=07 FB=FF FC=03 FD=93");

// Guards the expected data itself. A dropped pair or a wrongly expanded range shows up here as a
// count, before it is mistaken for a driver error.
TEST(InitialisationTablesTest, TheListsHaveTheirLengths) {
  EXPECT_EQ(kTvp5147First18.size() + kTvp5147Last25.size(), 43u);
  EXPECT_EQ(kAdv7180A.size(), 16u);
  EXPECT_EQ(kAdv7180B.size(), 13u);
  EXPECT_EQ(kSaa7128.size(), 104u);
  EXPECT_EQ(kSaa7113.size(), 251u);
  EXPECT_EQ(kSaa7105.size(), 123u);
}

// 43 pairs with the chip's 100-ms settle pause between pair 18 and pair 19.
TEST(InitialisationTablesTest, Tvp5147PausesAfterPair18) {
  ChipBench bench(0x5100);
  CVideoDecoderTvp5147 tvp(&bench.master);
  EXPECT_EQ(tvp.m_byWriteAddress, 0xB8);
  EXPECT_EQ(tvp.m_byReadAddress, 0xB8);
  // Engine commands issued while the bench was set up are skipped by counting from here.
  const size_t before = bench.bridge.Times96().size();
  tvp.Initialize();
  EXPECT_EQ(bench.Writes(Chip::kTvp5147), kTvp5147First18 + kTvp5147Last25);
  EXPECT_EQ(bench.AllWrites(), 43u) << "nothing else on the bus";
  // Each pair is one transaction of three engine commands (start, index,
  // byte with stop).
  const auto times = bench.bridge.Times96();
  // Fatal on mismatch, because the lambda below indexes the vector by this exact layout.
  ASSERT_EQ(times.size() - before, 43u * 3u);
  // Time from the last command of the previous pair to the first command of this one, with pairs
  // counted from 0. For pair 18 that is entry 54 minus entry 53 after the starting point.
  const auto gap = [&](size_t pair) { return times[before + 3 * pair] - times[before + 3 * pair - 1]; };
  // Only a lower bound is checked, so a slow machine cannot fail the test.
  EXPECT_GE(gap(18), std::chrono::milliseconds(100)) << "the pause before pair 19";
}

TEST(InitialisationTablesTest, Adv7180InputTablesByChip) {
  ChipBench bench(0x5110);
  CVideoDecoderAdv7180 first(&bench.master);
  CVideoDecoderAdv7180 second(&bench.master);
  EXPECT_EQ(second.m_byWriteAddress, 0x40);
  EXPECT_EQ(second.m_byReadAddress, 0x41);
  // Both drivers start at 0x40/0x41. Without this call the second would write to the first chip
  // and the second chip's list would stay empty.
  second.SetAddresses(0x42, 0x43);
  first.Initialize();
  second.Initialize();
  EXPECT_EQ(bench.AllWrites(), 0u) << "the ADV7180 needs no initialisation";
  first.SelectInput0();
  // The same call yields a different table here: the address decides between the 16-pair and the
  // 13-pair sequence.
  second.SelectInput0();
  EXPECT_EQ(bench.Writes(Chip::kAdv7180A), kAdv7180A);
  EXPECT_EQ(bench.Writes(Chip::kAdv7180B), kAdv7180B);
}

// Device start on board 0x5100: the table at 0x8C, then register 0x3A bit 3,
// then the output-on step (0x61 bit 7 := 0, 0x2D bits 0-2 := 7).
TEST(InitialisationTablesTest, Saa7128DeviceStart) {
  ChipBench bench(0x5100);
  bench.Present(Chip::kSaa7105, true);  // a chip at 0x88 catches anything sent before the move
  CVideoEncoderSaa7128 saa(&bench.master);
  EXPECT_EQ(saa.m_byWriteAddress, 0x88);
  // Has to come before Initialize, or the whole table would go to the chip at 0x88.
  EXPECT_EQ(saa.UseBoardAddress(), 1);
  EXPECT_EQ(saa.m_byWriteAddress, 0x8C);
  EXPECT_EQ(saa.m_byReadAddress, 0x8C);
  EXPECT_EQ(saa.Initialize(), 1);
  EXPECT_EQ(saa.SetRegister3ABit3(), 1);
  EXPECT_EQ(saa.OutputOn(), 1);
  // The last three pairs build on the table's values. 3A already holds 1B with bit 3 set and is
  // rewritten unchanged, 61 goes from 86 to 06, and 2D goes from 38 to 3F.
  EXPECT_EQ(bench.Writes(Chip::kSaa7128), kSaa7128 + P("3A=1B 61=06 2D=3F"));
  EXPECT_TRUE(bench.Writes(Chip::kSaa7105).empty());
  EXPECT_EQ(bench.Reg(Chip::kSaa7128, 0x3A) & 0x08, 0x08);
}

TEST(InitialisationTablesTest, Saa7113OnTheOptionalChip) {
  ChipBench bench(0x5100);
  bench.Present(Chip::kSaa7113, true);
  CVideoDecoderSaa7113 saa(&bench.master);
  EXPECT_EQ(saa.m_byWriteAddress, 0x48);
  EXPECT_EQ(saa.m_byReadAddress, 0x49);
  // The mode starts at 0, one of the modes in which SelectInput0 does write to the chip.
  EXPECT_EQ(saa.m_nInputMode, 0);
  saa.Initialize();
  EXPECT_EQ(bench.Writes(Chip::kSaa7113), kSaa7113);
  // Explicit addresses replace the default pair 48/49; only the stored values are checked.
  CVideoDecoderSaa7113 placed(&bench.master, 0x4A, 0x4B);
  EXPECT_EQ(placed.m_byWriteAddress, 0x4A);
  EXPECT_EQ(placed.m_byReadAddress, 0x4B);
}

TEST(InitialisationTablesTest, Saa7105OnTheOptionalChip) {
  // Uses the other board than the operation rows do, so the optional SAA7105 is exercised on both.
  ChipBench bench(0x5110);
  bench.Present(Chip::kSaa7105, true);
  CVideoEncoderSaa7105 saa(&bench.master);
  EXPECT_EQ(saa.m_byWriteAddress, 0x88);
  EXPECT_EQ(saa.Initialize(), 1);
  EXPECT_EQ(bench.Writes(Chip::kSaa7105), kSaa7105);
}

TEST(InitialisationTablesTest, Adv7343WritesNothingUntilTheStandardIsSet) {
  ChipBench bench(0x5110);
  CVideoEncoderAdv7343 adv(&bench.master);
  EXPECT_EQ(adv.m_byWriteAddress, 0x54);
  EXPECT_EQ(adv.m_byReadAddress, 0x55);
  // A successful return does not mean that the chip is configured: SetPal or SetNtsc has to follow
  // to send the first registers.
  EXPECT_EQ(adv.Initialize(), 1);
  EXPECT_EQ(bench.AllWrites(), 0u);
  CVideoEncoderAdv7343 moved(&bench.master, 0x56, 0x57);
  EXPECT_EQ(moved.m_byWriteAddress, 0x56);
  EXPECT_EQ(moved.m_byReadAddress, 0x57);
}

}  // namespace
}  // namespace chiptest
