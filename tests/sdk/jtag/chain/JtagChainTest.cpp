// The JTAG chain driver of CAlteraJtagConfig against a simulated chain: TAP
// moves, scans with preambles and postambles, waits, the workspace and the
// buffers allocated on demand, and the pin operations of one clock.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "sdk/jtag/AlteraJtagConfig.h"
#include "tests/sdk/jtag/support/SimChainJtagConfig.h"
#include "tests/sdk/jtag/support/SimJtagChain.h"

namespace {

using qmjtagtest::PinRun;
using qmjtagtest::SimChainJtagConfig;
using qmjtagtest::SimJtagChain;
using qmjtagtest::SimJtagDevice;

// The path words of the Jam STAPL byte-code format: bit t of word s is the
// TMS clocked in state s on the way to state t.
constexpr uint16_t kPathWords[16] = {0x0001, 0xFFFD, 0xFE01, 0xFFE7, 0xFFEF, 0xFF0F, 0xFFBF, 0xFFFF,
                                     0xFEFD, 0x0001, 0xF3FF, 0xF7FF, 0x87FF, 0xDFFF, 0xFFFF, 0x7FFD};

// The six states in which a TAP can stay while TMS is held at one level: 1 in Test-Logic-Reset and
// 0 in the other five.
bool IsStable(int s) {
  return s == kJtagTestLogicReset || s == kJtagRunTestIdle || s == kJtagShiftDr || s == kJtagPauseDr ||
         s == kJtagShiftIr || s == kJtagPauseIr;
}

// IDCODEs end in bit 1, as IEEE 1149.1 requires.
constexpr uint32_t kIdcodes[3] = {0x020B10DD, 0x0318A0DD, 0x149511C3};

// The instruction codes are the same for each device made here, and userLength stays 0 where a
// test does not need the user register.
SimJtagDevice Device(int irLength, uint32_t idcode, int userLength = 0) {
  SimJtagDevice d;
  d.irLength = irLength;
  d.idcode = idcode;
  d.idcodeInstruction = 0x006;
  d.userLength = userLength;
  d.userInstruction = 0x00C;
  return d;
}

// A chain and the configuration object that drives it, at the start of a run.
struct Bench {
  // The chain is built first because jtag takes its address. InitJtag leaves the recorded TAP
  // state unknown, so a test that starts without StartIn exercises the way through reset.
  explicit Bench(std::vector<SimJtagDevice> devices = {Device(10, kIdcodes[0])})
      : chain(std::move(devices)), jtag(&chain) {
    jtag.InitJtag();
  }
  // The chain moved to a state, with an empty trace.
  void StartIn(int state) {
    // The unknown state cannot be moved to, so for it the fresh chain is left as it is. The trace
    // is emptied afterwards to keep the clocks of this preparation out of the expected sequences.
    if (state != kJtagStateUnknown) {
      ASSERT_EQ(jtag.GotoState(state), kJtagSuccess);
      ASSERT_EQ(chain.State(), state);
    }
    chain.ClearTrace();
  }
  // The driver's record agrees with the simulated TAP.
  void ExpectInStep() const { EXPECT_EQ(jtag.m_nTapState, chain.State()); }
  // Counts by the state before the clock, so for a shift state the result is the number of bits
  // shifted, including the last one, whose TMS of 1 leaves the state.
  int ClocksIn(int state) const {
    int n = 0;
    for (const auto& c : chain.Trace()) n += c.stateBefore == state ? 1 : 0;
    return n;
  }

  SimJtagChain chain;
  SimChainJtagConfig jtag;
};

// Packs bit 0 into the lowest bit of the first byte: {1, 0, 1} becomes 0x05. The extra byte keeps
// data() usable even for an empty list.
std::vector<BYTE> Pack(const std::vector<int>& bits) {
  std::vector<BYTE> bytes((bits.size() + 7) / 8 + 1, 0);
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i] != 0) bytes[i / 8] |= static_cast<BYTE>(1u << (i % 8));
  return bytes;
}

// The start is a bit index, not a byte index: bit 11 is bit 3 of byte 1.
std::vector<int> Unpack(const BYTE* bytes, int start, int count) {
  std::vector<int> bits;
  for (int i = start; i < start + count; ++i) bits.push_back((bytes[i / 8] >> (i % 8)) & 1);
  return bits;
}

// Gives the bits in shifting order, lowest first: 0xA5 with a count of 8 becomes 1, 0, 1, 0, 0, 1,
// 0, 1. The count must not exceed 32.
std::vector<int> WordBits(uint32_t word, int count) {
  std::vector<int> bits;
  for (int i = 0; i < count; ++i) bits.push_back(static_cast<int>((word >> i) & 1));
  return bits;
}

std::vector<int> Concat(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::vector<int> Repeat(int value, int count) { return std::vector<int>(static_cast<size_t>(count), value); }

// A heap that counts its blocks and can be made to fail.
struct CountingHeap {
  // The allocator table holds plain function addresses, so the counters have to be static, and
  // HeapTest resets them before each test.
  static inline int live = 0;
  static inline int allocations = 0;
  static inline size_t lastSize = 0;
  static inline bool fail = false;
  static void* Allocate(size_t bytes) {
    // A refused request returns before the counters, so live and allocations count only blocks
    // that were really handed out.
    if (fail) return nullptr;
    ++live;
    ++allocations;
    lastSize = bytes;
    return std::malloc(bytes);
  }
  static void Release(void* block) {
    // The count also drops for a null block, so a release without a matching allocation makes live
    // wrong and shows up in TearDown.
    --live;
    std::free(block);
  }
  static constexpr JtagAllocator kTable = {&Allocate, &Release};
};

// Objects local to a test body are destroyed before TearDown runs, so their blocks still go back
// to this heap, and a live count other than zero means a leak or a double release.
class HeapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CountingHeap::live = CountingHeap::allocations = 0;
    CountingHeap::fail = false;
    SetJtagAllocator(&CountingHeap::kTable);
  }
  void TearDown() override {
    SetJtagAllocator(nullptr);
    EXPECT_EQ(CountingHeap::live, 0);
  }
};

// ------------------------------------------------------------------ moves

TEST(JtagMoveTest, EveryMoveFollowsThePathWordsWithinNineClocks) {
  // Covers the 256 pairs of states. Between different states the TMS of each clock is looked up by
  // the state it leaves and the target: word 1 is 0xFFFD, so from state 1 TMS is 0 only for target
  // 1.
  for (int from = 0; from < 16; ++from) {
    for (int to = 0; to < 16; ++to) {
      SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
      Bench b;
      b.StartIn(from);
      ASSERT_EQ(b.jtag.GotoState(to), kJtagSuccess);
      EXPECT_EQ(b.chain.State(), to);
      b.ExpectInStep();
      const auto& trace = b.chain.Trace();
      EXPECT_LE(trace.size(), 9u);
      if (from == to) {
        // Standing still: a stable state is clocked once in place.
        ASSERT_EQ(trace.size(), IsStable(to) ? 1u : 0u);
        if (!trace.empty()) {
          EXPECT_EQ(trace[0].tms, to == kJtagTestLogicReset ? 1 : 0);
        }
        continue;
      }
      for (const auto& clock : trace) EXPECT_EQ(clock.tms, (kPathWords[clock.stateBefore] >> to) & 1);
    }
  }
}

TEST(JtagMoveTest, FromTheUnknownStateThroughResetFromAnyStartingState) {
  for (int start = 0; start < 16; ++start) {
    Bench b;
    // Changes the simulated TAP behind the driver's back; the driver's record stays unknown. Five
    // clocks with TMS 1 reach reset from any state, and the rest of the sequence is the same for
    // each start.
    b.chain.ForceState(start);
    ASSERT_EQ(b.jtag.GotoState(kJtagPauseDr), kJtagSuccess);
    EXPECT_EQ(b.chain.TmsTrace(), (std::vector<int>{1, 1, 1, 1, 1, 0, 1, 0, 1, 0})) << start;
    EXPECT_EQ(b.chain.State(), kJtagPauseDr) << start;
    b.ExpectInStep();
  }
}

TEST(JtagMoveTest, IdleToIdleAndExit2DrToShiftDr) {
  Bench b;
  b.StartIn(kJtagRunTestIdle);
  ASSERT_EQ(b.jtag.GotoState(kJtagRunTestIdle), kJtagSuccess);
  EXPECT_EQ(b.chain.TmsTrace(), (std::vector<int>{0}));

  // TMS 0 would lead from Exit2-DR straight back to Shift-DR, but the path word sends 1. The way
  // therefore passes Update-DR and Capture-DR, and the register is captured anew before shifting.
  b.StartIn(kJtagExit2Dr);
  ASSERT_EQ(b.jtag.GotoState(kJtagShiftDr), kJtagSuccess);
  std::vector<int> passed;
  for (const auto& c : b.chain.Trace()) passed.push_back(c.stateAfter);
  EXPECT_EQ(passed, (std::vector<int>{kJtagUpdateDr, kJtagSelectDrScan, kJtagCaptureDr, kJtagShiftDr}));
  b.ExpectInStep();
}

TEST(JtagMoveTest, TargetsAndRecordedStatesOutOfRange) {
  for (int bad : {16, 31, 32, -1, -2, 1000, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(bad);
    Bench b;
    b.StartIn(kJtagRunTestIdle);
    // A move that cannot arrive gives up after 9 clocks.
    EXPECT_EQ(b.jtag.GotoState(bad), kJtagTapStateError);
    EXPECT_EQ(b.chain.Trace().size(), 9u);
    b.ExpectInStep();
    // As a stop state, the scan shifts and then fails the move.
    std::vector<BYTE> data = Pack({1, 0, 1});
    for (bool ir : {false, true}) {
      Bench s;
      s.StartIn(kJtagRunTestIdle);
      ir ? s.jtag.SetIrStopState(bad) : s.jtag.SetDrStopState(bad);
      // The stop state is not checked before the scan: the bits are shifted and the TAP reaches
      // Pause, and only the last move reports the error.
      EXPECT_EQ(ir ? s.jtag.IrScan(3, data.data(), 0) : s.jtag.DrScan(3, data.data(), 0), kJtagTapStateError);
      EXPECT_EQ(s.chain.State(), ir ? kJtagPauseIr : kJtagPauseDr);
      s.ExpectInStep();
    }
  }
  // A recorded state outside -1..15 moves nothing.
  for (int corrupt : {16, -2}) {
    Bench b;
    // Set directly, since no move produces such a record. Scans have to stop at it too, before the
    // first clock.
    b.jtag.m_nTapState = corrupt;
    BYTE capture[4] = {};
    EXPECT_EQ(b.jtag.GotoState(kJtagRunTestIdle), kJtagTapStateError);
    EXPECT_EQ(b.jtag.DrScan(8, capture, 0), kJtagTapStateError);
    EXPECT_EQ(b.jtag.IrScanCapture(8, capture, 0, capture, 8), kJtagTapStateError);
    EXPECT_TRUE(b.chain.Trace().empty());
  }
}

// ------------------------------------------------------------------ scans

TEST(JtagScanTest, DrScanWithPreambleAndPostambleFromIdle) {
  Bench b;
  b.StartIn(kJtagRunTestIdle);
  const std::vector<int> pre = {1, 0}, data = WordBits(0xA5, 8), post = {0, 1, 1};
  // The packed bytes are temporaries that die at the end of the statement, so the setter has to
  // keep a copy for the scans that come later.
  ASSERT_EQ(b.jtag.SetDrPreamble(2, 0, Pack(pre).data()), kJtagSuccess);
  ASSERT_EQ(b.jtag.SetDrPostamble(3, 0, Pack(post).data()), kJtagSuccess);
  b.jtag.SetDrStopState(kJtagPauseDr);
  ASSERT_EQ(b.jtag.DrScan(8, Pack(data).data(), 0), kJtagSuccess);
  // Three clocks lead from idle through Select-DR and Capture-DR into Shift-DR. The 2 + 8 + 3 = 13
  // bits follow, twelve with TMS 0 and the last with TMS 1, and one more 0 enters Pause-DR.
  const std::vector<int> enter = {1, 0, 0}, shift = Concat({Repeat(0, 12), {1}});
  EXPECT_EQ(b.chain.TmsTrace(), Concat({enter, shift, {0}}));
  std::vector<int> tdi = b.chain.TdiTrace();
  // TDI during the three entry clocks carries no data, so the comparison starts at clock 3 and
  // covers 13 bits: preamble, data, postamble.
  EXPECT_EQ(std::vector<int>(tdi.begin() + 3, tdi.begin() + 16), Concat({pre, data, post}));
  EXPECT_EQ(b.ClocksIn(kJtagShiftDr), 13);
  EXPECT_EQ(b.chain.State(), kJtagPauseDr);
  b.ExpectInStep();

  b.jtag.SetDrStopState(kJtagRunTestIdle);
  b.chain.ClearTrace();
  ASSERT_EQ(b.jtag.DrScan(8, Pack(data).data(), 0), kJtagSuccess);
  // From Pause-DR the entry takes five clocks, by way of Exit2-DR and Update-DR. After the shift
  // the scan still passes through Pause-DR, and 1, 1, 0 then leads to the idle stop state.
  EXPECT_EQ(b.chain.TmsTrace(), Concat({{1, 1, 1, 0, 0}, shift, {0}, {1, 1, 0}}));
  EXPECT_EQ(b.chain.State(), kJtagRunTestIdle);
  b.ExpectInStep();
}

TEST(JtagScanTest, EntryFromIdleOrPause) {
  // A scan starts from idle or a pause state, and other states move there first: Exit1-DR takes
  // one 0 to Pause-DR before the six entry clocks of an IR scan. From the unknown state the reset
  // sequence already ends in idle, so the move to idle adds one more 0 before the entry.
  struct Case {
    bool ir;
    int start;
    std::vector<int> beforeData;  // move to the starting point, then entry
  } cases[] = {
      {false, kJtagPauseDr, {1, 1, 1, 0, 0}},
      {false, kJtagPauseIr, {1, 1, 1, 0, 0}},
      {true, kJtagPauseDr, {1, 1, 1, 1, 0, 0}},
      {true, kJtagPauseIr, {1, 1, 1, 1, 0, 0}},
      {true, kJtagRunTestIdle, {1, 1, 0, 0}},
      {false, kJtagTestLogicReset, {0, 1, 0, 0}},
      {true, kJtagExit1Dr, {0, 1, 1, 1, 1, 0, 0}},
      {false, kJtagUpdateIr, {1, 1, 0, 1, 0, 1, 1, 1, 0, 0}},
      {false, kJtagStateUnknown, {1, 1, 1, 1, 1, 0, 0, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ir ? "IR" : "DR") + " from " + std::to_string(c.start));
    Bench b;
    b.StartIn(c.start);
    c.ir ? b.jtag.SetIrStopState(kJtagPauseIr) : b.jtag.SetDrStopState(kJtagPauseDr);
    // The single bit is also the last one, so it goes out with TMS 1, and each expected trace ends
    // in just 1, 0.
    BYTE one = 1;
    ASSERT_EQ(c.ir ? b.jtag.IrScan(1, &one, 0) : b.jtag.DrScan(1, &one, 0), kJtagSuccess);
    EXPECT_EQ(b.chain.TmsTrace(), Concat({c.beforeData, {1, 0}}));
    EXPECT_EQ(b.chain.State(), c.ir ? kJtagPauseIr : kJtagPauseDr);
    b.ExpectInStep();
  }
}

TEST(JtagScanTest, ThreeDevicesWithTheOthersInBypass) {
  // Device 0 takes the chain's TDI, device 2 drives its TDO: the preamble
  // (shifted first) ends in device 2, the postamble in device 0.
  Bench b({Device(10, kIdcodes[0]), Device(8, kIdcodes[1]), Device(4, kIdcodes[2])});
  b.StartIn(kJtagTestLogicReset);
  // After Test-Logic-Reset every device has its IDCODE selected, nearest
  // the TDO first out.
  std::vector<BYTE> zeros(16, 0), all(16, 0);
  // Three IDCODE registers of 32 bits each make the 96 bits.
  ASSERT_EQ(b.jtag.DrScanCapture(96, zeros.data(), 0, all.data(), 0), kJtagSuccess);
  EXPECT_EQ(Unpack(all.data(), 0, 96),
            Concat({WordBits(kIdcodes[2], 32), WordBits(kIdcodes[1], 32), WordBits(kIdcodes[0], 32)}));

  ASSERT_EQ(b.jtag.GotoState(kJtagTestLogicReset), kJtagSuccess);
  // The ambles are as long as the instruction registers of the neighbours: 4 bits for device 2 and
  // 10 for device 0. Without a source they are ones, and an instruction of all ones selects
  // BYPASS.
  ASSERT_EQ(b.jtag.SetIrPreamble(4, 0, nullptr), kJtagSuccess);
  ASSERT_EQ(b.jtag.SetIrPostamble(10, 0, nullptr), kJtagSuccess);
  std::vector<BYTE> idcode = Pack(WordBits(0x006, 8));
  ASSERT_EQ(b.jtag.IrScan(8, idcode.data(), 0), kJtagSuccess);
  EXPECT_EQ(b.chain.Instruction(0), 0x3FFu);
  EXPECT_EQ(b.chain.Instruction(1), 0x006u);
  EXPECT_EQ(b.chain.Instruction(2), 0xFu);
  // In bypass a device contributes a single bit to the data path, hence one bit on each side.
  ASSERT_EQ(b.jtag.SetDrPreamble(1, 0, nullptr), kJtagSuccess);
  ASSERT_EQ(b.jtag.SetDrPostamble(1, 0, nullptr), kJtagSuccess);
  // The buffer is preset with ones so that a write outside bits 5 to 36 can be seen. The 0x15 puts
  // the pattern 1, 0, 1, 0, 1 into the five bits below the start.
  std::vector<BYTE> capture(8, 0xFF);
  capture[0] = 0x15;  // bits below the capture start stay as they are
  ASSERT_EQ(b.jtag.DrScanCapture(32, zeros.data(), 0, capture.data(), 5), kJtagSuccess);
  EXPECT_EQ(Unpack(capture.data(), 5, 32), WordBits(kIdcodes[1], 32));
  EXPECT_EQ(Unpack(capture.data(), 0, 5), (std::vector<int>{1, 0, 1, 0, 1}));
  // The 5 + 32 = 37 bits before this point are accounted for; the other 27 of the 64 must still be
  // ones. The bypass bits may not appear in the capture either.
  EXPECT_EQ(Unpack(capture.data(), 37, 27), Repeat(1, 27));
  b.ExpectInStep();
}

TEST(JtagScanTest, PreamblesAndPostamblesWithoutSourceAreAllOnes) {
  for (int which = 0; which < 4; ++which) {
    SCOPED_TRACE(which);
    Bench b;
    b.StartIn(kJtagRunTestIdle);
    // Numbers 0 and 1 are the DR preamble and postamble, 2 and 3 the IR ones. The four setters
    // share one signature, so a single member pointer serves them.
    const bool ir = which >= 2, pre = which % 2 == 0;
    int (CAlteraJtagConfig::*set)(int, int, const BYTE*) =
        ir ? (pre ? &CAlteraJtagConfig::SetIrPreamble : &CAlteraJtagConfig::SetIrPostamble)
           : (pre ? &CAlteraJtagConfig::SetDrPreamble : &CAlteraJtagConfig::SetDrPostamble);
    // Set from a source first, so that ones cannot be left-overs of zeros.
    std::vector<BYTE> zeros(4, 0);
    ASSERT_EQ((b.jtag.*set)(20, 0, zeros.data()), kJtagSuccess);
    ASSERT_EQ((b.jtag.*set)(7, 0, nullptr), kJtagSuccess);
    std::vector<BYTE> data = Pack(Repeat(0, 4));
    ASSERT_EQ(ir ? b.jtag.IrScan(4, data.data(), 0) : b.jtag.DrScan(4, data.data(), 0), kJtagSuccess);
    std::vector<int> tdi = b.chain.TdiTrace();
    // The way from idle takes four clocks into Shift-IR and three into Shift-DR; the 7 + 4 = 11
    // shifted bits begin after it.
    const size_t first = ir ? 4 : 3;
    std::vector<int> shifted(tdi.begin() + first, tdi.begin() + first + 11);
    EXPECT_EQ(shifted, pre ? Concat({Repeat(1, 7), Repeat(0, 4)}) : Concat({Repeat(0, 4), Repeat(1, 7)}));
  }
  // With a source, from its start index.
  Bench b;
  const std::vector<int> source = {0, 0, 0, 1, 1, 0, 1, 0, 0, 1};
  ASSERT_EQ(b.jtag.SetIrPostamble(6, 3, Pack(source).data()), kJtagSuccess);
  // Bits 3 to 8 of the source are taken and land at bit 0 of the stored postamble.
  EXPECT_EQ(Unpack(b.jtag.m_pIrPostamble, 0, 6), (std::vector<int>{1, 1, 0, 1, 0, 0}));
}

TEST(JtagScanTest, UserRegisterWrittenAndReadBack) {
  Bench b({Device(6, kIdcodes[0], 20)});
  b.StartIn(kJtagRunTestIdle);
  std::vector<BYTE> user = Pack(WordBits(0x00C, 6));
  ASSERT_EQ(b.jtag.IrScan(6, user.data(), 0), kJtagSuccess);
  const std::vector<int> pattern = WordBits(0xB38E5, 20);
  // The source's start index selects the bits.
  ASSERT_EQ(b.jtag.DrScan(20, Pack(Concat({{1, 1, 1}, pattern})).data(), 3), kJtagSuccess);
  EXPECT_EQ(std::vector<int>(b.chain.UserData(0).begin(), b.chain.UserData(0).end()), pattern);
  std::vector<BYTE> zeros(4, 0), capture(5, 0);
  // While the zeros go in, the earlier pattern comes out, so this read also overwrites the user
  // register. The 20 bits land at 11 to 30, and the nine bits left in the 40-bit buffer must stay
  // zero.
  ASSERT_EQ(b.jtag.DrScanCapture(20, zeros.data(), 0, capture.data(), 11), kJtagSuccess);
  EXPECT_EQ(Unpack(capture.data(), 11, 20), pattern);
  EXPECT_EQ(Unpack(capture.data(), 0, 11), Repeat(0, 11));
  EXPECT_EQ(Unpack(capture.data(), 31, 9), Repeat(0, 9));
  b.ExpectInStep();
}

TEST(JtagScanTest, ScanOfNoBitsEndsInPauseWithoutShifting) {
  for (bool ir : {false, true}) {
    Bench b;
    b.StartIn(kJtagRunTestIdle);
    ir ? b.jtag.SetIrStopState(kJtagPauseIr) : b.jtag.SetDrStopState(kJtagPauseDr);
    // With no bits to shift, a null source is accepted, and the TAP goes from Capture by way of
    // Exit1 to Pause.
    ASSERT_EQ(ir ? b.jtag.IrScan(0, nullptr, 0) : b.jtag.DrScan(0, nullptr, 0), kJtagSuccess);
    EXPECT_EQ(b.chain.State(), ir ? kJtagPauseIr : kJtagPauseDr);
    b.ExpectInStep();
    EXPECT_EQ(b.ClocksIn(ir ? kJtagShiftIr : kJtagShiftDr), 0);
  }
}

TEST(JtagScanTest, NegativeCountsAndIndicesAreRefused) {
  Bench b;
  b.StartIn(kJtagRunTestIdle);
  BYTE bits[4] = {};
  // The checks come before any clock or change, so the preamble length stays 0 and the trace stays
  // empty.
  EXPECT_EQ(b.jtag.DrScan(-1, bits, 0), kJtagBoundsError);
  EXPECT_EQ(b.jtag.IrScan(4, bits, -1), kJtagBoundsError);
  EXPECT_EQ(b.jtag.DrScanCapture(4, bits, 0, bits, -8), kJtagBoundsError);
  EXPECT_EQ(b.jtag.SetDrPreamble(-1, 0, nullptr), kJtagBoundsError);
  EXPECT_EQ(b.jtag.SetIrPostamble(3, -1, bits), kJtagBoundsError);
  EXPECT_EQ(b.jtag.m_nDrPreambleLength, 0);
  EXPECT_TRUE(b.chain.Trace().empty());
}

// ------------------------------------------------------------------ workspace and buffers

TEST_F(HeapTest, SetWorkspaceSizes) {
  {
    CAlteraJtagConfig jtag;
    // 640 bytes is the smallest workspace; smaller and negative sizes are refused without asking
    // the heap.
    for (int size : {639, 1, 0, -640}) EXPECT_FALSE(jtag.SetWorkspace(size)) << size;
    EXPECT_EQ(CountingHeap::allocations, 0);
    EXPECT_EQ(jtag.m_pWorkspace, nullptr);
    ASSERT_TRUE(jtag.SetWorkspace(640));
    EXPECT_EQ(CountingHeap::lastSize, 640u);
    BYTE* w = jtag.m_pWorkspace;
    EXPECT_EQ(jtag.m_nWorkspaceSize, 640);
    jtag.InitJtag();
    // InitJtag divides the block at fixed offsets: 128 bytes for each DR amble, 32 for each IR
    // amble, 256 for the DR buffer and 64 for the IR buffer. That adds up to exactly 640.
    EXPECT_EQ(jtag.m_pDrPreamble, w + 0);
    EXPECT_EQ(jtag.m_pDrPostamble, w + 128);
    EXPECT_EQ(jtag.m_pIrPreamble, w + 256);
    EXPECT_EQ(jtag.m_pIrPostamble, w + 288);
    EXPECT_EQ(jtag.m_pDrBuffer, w + 320);
    EXPECT_EQ(jtag.m_pIrBuffer, w + 576);
    // The new block is requested before the old one is given up, so a failure leaves the earlier
    // workspace in use.
    CountingHeap::fail = true;
    EXPECT_FALSE(jtag.SetWorkspace(1000));
    EXPECT_EQ(jtag.m_pWorkspace, w);
    CountingHeap::fail = false;
    ASSERT_TRUE(jtag.SetWorkspace(1000));
    EXPECT_EQ(CountingHeap::live, 1);
    // The pointers follow the new block without another InitJtag, and the offset stays 320
    // although the block is larger.
    EXPECT_EQ(jtag.m_pDrBuffer, jtag.m_pWorkspace + 320);
  }
  // Arrays allocated on demand before the workspace came are freed, and the
  // workspace's limits then hold in its own storage.
  {
    CAlteraJtagConfig jtag;
    jtag.InitJtag();
    ASSERT_EQ(jtag.SetDrPreamble(8, 0, nullptr), kJtagSuccess);
    ASSERT_EQ(jtag.DrScan(4, nullptr, 0), kJtagSuccess);
    // One block holds the preamble and the other the scan buffer. Taking a workspace frees both,
    // and the preamble length falls to 0 because its bits are gone.
    EXPECT_EQ(CountingHeap::live, 2);
    ASSERT_TRUE(jtag.SetWorkspace(640));
    EXPECT_EQ(CountingHeap::live, 1);
    EXPECT_EQ(jtag.m_nDrPreambleLength, 0);
    ASSERT_EQ(jtag.SetDrPreamble(1024, 0, nullptr), kJtagSuccess);
    // 1024 bits of preamble plus 1024 bits of data fill the 2048-bit DR buffer exactly.
    ASSERT_EQ(jtag.DrScan(1024, nullptr, 0), kJtagSuccess);
  }
}

TEST_F(HeapTest, WorkspaceLimits) {
  using Setter = int (CAlteraJtagConfig::*)(int, int, const BYTE*);
  struct Amble {
    const char* name;
    Setter set;
    // Points to the length field that belongs to the setter, so the loop can check that a refused
    // call leaves the earlier length of 5 in place.
    int32_t CAlteraJtagConfig::*length;
    int limit;
  } ambles[] = {{"DR preamble", &CAlteraJtagConfig::SetDrPreamble, &CAlteraJtagConfig::m_nDrPreambleLength, 1024},
                {"DR postamble", &CAlteraJtagConfig::SetDrPostamble, &CAlteraJtagConfig::m_nDrPostambleLength, 1024},
                {"IR preamble", &CAlteraJtagConfig::SetIrPreamble, &CAlteraJtagConfig::m_nIrPreambleLength, 256},
                {"IR postamble", &CAlteraJtagConfig::SetIrPostamble, &CAlteraJtagConfig::m_nIrPostambleLength, 256}};
  std::vector<BYTE> source(300, 0x5A);
  for (const Amble& a : ambles) {
    SCOPED_TRACE(a.name);
    CAlteraJtagConfig jtag;
    ASSERT_TRUE(jtag.SetWorkspace(640));
    jtag.InitJtag();
    ASSERT_EQ((jtag.*a.set)(5, 0, source.data()), kJtagSuccess);
    // Past the limit nothing changes.
    EXPECT_EQ((jtag.*a.set)(a.limit + 1, 0, source.data()), kJtagOutOfMemory);
    EXPECT_EQ((jtag.*a.set)(a.limit + 1, 0, nullptr), kJtagOutOfMemory);
    // Adding 7 to INT_MAX to round up to bytes would overflow an int, so a length this large has
    // to be refused before such a sum.
    EXPECT_EQ((jtag.*a.set)(INT_MAX, 0, nullptr), kJtagOutOfMemory);
    EXPECT_EQ(jtag.*a.length, 5);
    // The limit applies to the number of bits kept, so a start index of 1 does not reduce it.
    EXPECT_EQ((jtag.*a.set)(a.limit, 1, source.data()), kJtagSuccess);
    EXPECT_EQ((jtag.*a.set)(a.limit, 0, nullptr), kJtagSuccess);
    EXPECT_EQ(jtag.*a.length, a.limit);
  }

  // Scans of preamble + data + postamble bits, at and past the limit.
  struct Scan {
    bool ir;
    int pre, data, post;
    int status;
  } scans[] = {
      {false, 0, 2048, 0, kJtagSuccess},       {false, 0, 2049, 0, kJtagOutOfMemory},
      {false, 1024, 0, 1024, kJtagSuccess},    {false, 1024, 1, 1024, kJtagOutOfMemory},
      {false, 1000, 48, 1000, kJtagSuccess},   {false, 1000, 49, 1000, kJtagOutOfMemory},
      {true, 0, 512, 0, kJtagSuccess},         {true, 0, 513, 0, kJtagOutOfMemory},
      {true, 256, 0, 256, kJtagSuccess},       {true, 256, 1, 256, kJtagOutOfMemory},
      {true, 0, INT_MAX, 0, kJtagOutOfMemory},
  };
  // 260 bytes hold 2080 bits, enough for the longest scan that reads this source, 2049 bits.
  std::vector<BYTE> data(260, 0xC3), capture(260, 0);
  for (const Scan& s : scans) {
    for (bool capturing : {false, true}) {
      SCOPED_TRACE(std::string(s.ir ? "IR " : "DR ") + std::to_string(s.pre) + "+" + std::to_string(s.data) + "+" +
                   std::to_string(s.post) + (capturing ? " captured" : ""));
      SimJtagChain chain({Device(8, kIdcodes[0])});
      SimChainJtagConfig jtag(&chain);
      ASSERT_TRUE(jtag.SetWorkspace(640));
      jtag.InitJtag();
      ASSERT_EQ(jtag.GotoState(kJtagRunTestIdle), kJtagSuccess);
      ASSERT_EQ(s.ir ? jtag.SetIrPreamble(s.pre, 0, nullptr) : jtag.SetDrPreamble(s.pre, 0, nullptr), kJtagSuccess);
      ASSERT_EQ(s.ir ? jtag.SetIrPostamble(s.post, 0, nullptr) : jtag.SetDrPostamble(s.post, 0, nullptr), kJtagSuccess);
      chain.ClearTrace();
      // No source can hold INT_MAX bits, so that case passes none.
      const BYTE* source = s.data == INT_MAX ? nullptr : data.data();
      int status;
      if (capturing)
        status = s.ir ? jtag.IrScanCapture(s.data, source, 0, capture.data(), 0)
                      : jtag.DrScanCapture(s.data, source, 0, capture.data(), 0);
      else
        status = s.ir ? jtag.IrScan(s.data, source, 0) : jtag.DrScan(s.data, source, 0);
      EXPECT_EQ(status, s.status);
      int shifted = 0;
      for (const auto& c : chain.Trace()) shifted += c.stateBefore == (s.ir ? kJtagShiftIr : kJtagShiftDr) ? 1 : 0;
      if (s.status == kJtagSuccess) {
        EXPECT_EQ(shifted, s.pre + s.data + s.post);
        EXPECT_EQ(chain.State(), kJtagRunTestIdle);
      } else {
        // The total of preamble, data and postamble is checked before the TAP moves: 1000 + 49 +
        // 1000 = 2049 is one bit over the DR limit, and the chain must still stand in idle.
        EXPECT_TRUE(chain.Trace().empty());
      }
      EXPECT_EQ(jtag.m_nTapState, chain.State());
    }
  }
}

TEST_F(HeapTest, BuffersGrowOnDemandAndReleaseFreesThem) {
  Bench b;
  b.StartIn(kJtagRunTestIdle);
  ASSERT_EQ(b.jtag.SetDrPreamble(20, 0, nullptr), kJtagSuccess);
  // 20 bits need three bytes. Without a workspace each array has its own block, sized to the
  // length asked for.
  EXPECT_EQ(CountingHeap::lastSize, 3u);
  ASSERT_EQ(b.jtag.SetDrPreamble(10, 0, nullptr), kJtagSuccess);
  EXPECT_EQ(CountingHeap::allocations, 1);  // a shorter one fits
  EXPECT_EQ(b.jtag.m_nDrPreambleLength, 10);
  ASSERT_EQ(b.jtag.SetIrPostamble(3, 0, nullptr), kJtagSuccess);
  // Scan buffers: the capacity is the total rounded up to whole bytes.
  ASSERT_EQ(b.jtag.DrScan(3, nullptr, 0), kJtagSuccess);  // 13 bits
  // The 10-bit preamble counts towards the scan: 10 + 3 = 13 bits are rounded up to 16. A scan of
  // 10 + 6 still fits, and 10 + 7 makes the buffer grow to 24.
  EXPECT_EQ(b.jtag.m_nDrBufferCapacity, 16);
  const int before = CountingHeap::allocations;
  ASSERT_EQ(b.jtag.DrScan(6, nullptr, 0), kJtagSuccess);  // 16 bits
  EXPECT_EQ(CountingHeap::allocations, before);
  ASSERT_EQ(b.jtag.DrScan(7, nullptr, 0), kJtagSuccess);  // 17 bits
  EXPECT_EQ(b.jtag.m_nDrBufferCapacity, 24);
  // No fixed limit without a workspace.
  std::vector<BYTE> big(700, 0x3C), capture(700, 0);
  ASSERT_EQ(b.jtag.IrScanCapture(5000, big.data(), 0, capture.data(), 0), kJtagSuccess);
  // The three bits of the IR postamble join the 5000 data bits, and the capacity is rounded up to
  // the next multiple of 8.
  EXPECT_EQ(b.jtag.m_nIrBufferCapacity, 5008);  // 5003 bits
  b.ExpectInStep();
  // The live blocks are the DR preamble, the IR postamble and the two scan buffers; the DR buffer
  // that was outgrown has already been freed.
  EXPECT_EQ(CountingHeap::live, 4);
  ASSERT_EQ(b.jtag.ReleaseJtag(0), kJtagSuccess);
  EXPECT_EQ(CountingHeap::live, 0);
  for (BYTE* p : {b.jtag.m_pDrPreamble, b.jtag.m_pDrPostamble, b.jtag.m_pIrPreamble, b.jtag.m_pIrPostamble,
                  b.jtag.m_pDrBuffer, b.jtag.m_pIrBuffer})
    EXPECT_EQ(p, nullptr);
  // After the release the arrays are empty, and they grow again.
  ASSERT_EQ(b.jtag.SetDrPreamble(4, 0, nullptr), kJtagSuccess);
  ASSERT_EQ(b.jtag.DrScan(4, nullptr, 0), kJtagSuccess);
  // These two blocks are left for the destructor, and the check in TearDown shows whether it frees
  // them.
  EXPECT_EQ(CountingHeap::live, 2);
  // What a run did not release goes with the object.
}

TEST_F(HeapTest, FailedAllocationsLeaveTheArraysEmpty) {
  Bench b;
  b.StartIn(kJtagRunTestIdle);
  ASSERT_EQ(b.jtag.SetDrPreamble(4, 0, nullptr), kJtagSuccess);
  ASSERT_EQ(b.jtag.DrScan(4, nullptr, 0), kJtagSuccess);
  CountingHeap::fail = true;
  // Unlike a failed SetWorkspace, a failed growth does not keep the old array: the pointer is null
  // and the length 0, so a later scan shifts no stale preamble.
  EXPECT_EQ(b.jtag.SetDrPreamble(40, 0, nullptr), kJtagOutOfMemory);
  EXPECT_EQ(b.jtag.m_nDrPreambleLength, 0);
  EXPECT_EQ(b.jtag.m_pDrPreamble, nullptr);
  b.chain.ClearTrace();
  // The buffer is obtained before the first clock, so the failure leaves the chain where it was.
  EXPECT_EQ(b.jtag.DrScan(100, nullptr, 0), kJtagOutOfMemory);
  EXPECT_EQ(b.jtag.m_nDrBufferCapacity, 0);
  EXPECT_EQ(b.jtag.m_pDrBuffer, nullptr);
  EXPECT_TRUE(b.chain.Trace().empty());
  CountingHeap::fail = false;
  // A scan that fits nothing allocated shifts from the empty arrays.
  ASSERT_EQ(b.jtag.DrScan(0, nullptr, 0), kJtagSuccess);
  EXPECT_EQ(CountingHeap::live, 0);
  // The object recovers once the heap does: with no preamble left, 9 bits give a capacity of 16.
  ASSERT_EQ(b.jtag.DrScan(9, nullptr, 0), kJtagSuccess);
  EXPECT_EQ(b.jtag.m_nDrBufferCapacity, 16);
  b.ExpectInStep();
}

// ------------------------------------------------------------------ waits and release

TEST(JtagWaitTest, WaitCyclesClockTmsOneOnlyInReset) {
  // Each trace is the move to the wait state followed by count clocks. Waiting in the current
  // state adds no clock for the move, while the unknown state costs the reset sequence into idle
  // and one clock there first. From Capture-DR the two clocks with TMS 0 lead into Shift-DR, and
  // the record has to follow.
  struct Case {
    int start, state, count;
    std::vector<int> tms;
  } cases[] = {
      {kJtagRunTestIdle, kJtagTestLogicReset, 3, {1, 1, 1, 1, 1, 1}},
      {kJtagRunTestIdle, kJtagRunTestIdle, 4, {0, 0, 0, 0}},
      {kJtagRunTestIdle, kJtagPauseDr, 2, {1, 0, 1, 0, 0, 0}},
      {kJtagStateUnknown, kJtagRunTestIdle, 2, {1, 1, 1, 1, 1, 0, 0, 0, 0}},
      {kJtagRunTestIdle, kJtagPauseIr, 0, {1, 1, 0, 1, 0}},
      // A state that is not stable: the record follows the clocks.
      {kJtagRunTestIdle, kJtagCaptureDr, 2, {1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + " wait in " + std::to_string(c.state));
    Bench b;
    b.StartIn(c.start);
    ASSERT_EQ(b.jtag.WaitCycles(c.count, c.state), kJtagSuccess);
    EXPECT_EQ(b.chain.TmsTrace(), c.tms);
    b.ExpectInStep();
  }
  Bench b;
  b.StartIn(kJtagRunTestIdle);
  EXPECT_EQ(b.jtag.WaitCycles(5, 16), kJtagTapStateError);
  EXPECT_EQ(b.chain.Trace().size(), 9u);  // the failed move only
}

// The sleep callback carries no context of its own, so it records into a variable of the
// namespace, which the fixture clears before each test.
std::vector<DWORD> g_sleeps;
void RecordSleep(DWORD milliseconds) { g_sleeps.push_back(milliseconds); }

class JtagClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_sleeps.clear();
    SetJtagSleep(&RecordSleep);
  }
  void TearDown() override { SetJtagSleep(nullptr); }
};

TEST_F(JtagClockTest, DelaySleepsWholeMillisecondsAndAtLeastOne) {
  struct Case {
    int microseconds;
    // Microseconds are divided by 1000 without rounding up, so 1999 gives 1 and 2500 gives 2. A
    // result below 1 becomes 1, which also covers zero and negative delays.
    DWORD milliseconds;
  } cases[] = {{999, 1}, {1000, 1}, {2500, 2}, {1999, 1}, {2000, 2}, {0, 1}, {-5, 1}, {INT_MAX, 2147483}};
  CAlteraJtagConfig jtag;
  for (const Case& c : cases) {
    g_sleeps.clear();
    EXPECT_EQ(jtag.Delay(c.microseconds), 1);
    EXPECT_EQ(g_sleeps, (std::vector<DWORD>{c.milliseconds})) << c.microseconds;
  }
}

TEST_F(JtagClockTest, WaitMicrosecondsMovesOnlyFromAKnownState) {
  Bench b;
  b.StartIn(kJtagRunTestIdle);
  ASSERT_EQ(b.jtag.WaitMicroseconds(2500, kJtagPauseDr), kJtagSuccess);
  EXPECT_EQ(b.chain.TmsTrace(), (std::vector<int>{1, 0, 1, 0}));
  EXPECT_EQ(g_sleeps, (std::vector<DWORD>{2}));
  b.ExpectInStep();
  // Already there: no clock.
  b.chain.ClearTrace();
  // A timed wait in the current state skips the move altogether, whereas GotoState to the same
  // state would clock once.
  ASSERT_EQ(b.jtag.WaitMicroseconds(1000, kJtagPauseDr), kJtagSuccess);
  EXPECT_TRUE(b.chain.Trace().empty());

  Bench unknown;
  g_sleeps.clear();
  // With the state unknown the wait neither resets nor moves the chain; it only sleeps and still
  // reports success.
  ASSERT_EQ(unknown.jtag.WaitMicroseconds(3000, kJtagRunTestIdle), kJtagSuccess);
  EXPECT_TRUE(unknown.chain.Trace().empty());
  EXPECT_EQ(g_sleeps, (std::vector<DWORD>{3}));
  // A move that fails sleeps not at all.
  g_sleeps.clear();
  // The move comes before the sleep, so its error ends the call with no time spent.
  EXPECT_EQ(b.jtag.WaitMicroseconds(3000, 20), kJtagTapStateError);
  EXPECT_TRUE(g_sleeps.empty());
}

TEST(JtagReleaseTest, ResetOnlyWhenAskedAndTheStateIsKnown) {
  Bench b;
  b.StartIn(kJtagPauseIr);
  // Releasing without a reset keeps the recorded state, which is why the second call can still
  // bring the chain to idle.
  ASSERT_EQ(b.jtag.ReleaseJtag(0), kJtagSuccess);
  EXPECT_TRUE(b.chain.Trace().empty());
  ASSERT_EQ(b.jtag.ReleaseJtag(1), kJtagSuccess);
  // Five clocks with TMS 1 reach reset, and one with 0 steps on to idle.
  EXPECT_EQ(b.chain.TmsTrace(), (std::vector<int>{1, 1, 1, 1, 1, 0}));
  EXPECT_EQ(b.chain.State(), kJtagRunTestIdle);
  b.ExpectInStep();
  Bench unknown;
  // The request for a reset is ignored here: a fresh object has no known state, so no clock is
  // sent.
  ASSERT_EQ(unknown.jtag.ReleaseJtag(1), kJtagSuccess);
  EXPECT_TRUE(unknown.chain.Trace().empty());
  // A new run starts over: unknown state, idle stop states, empty arrays.
  b.jtag.SetDrStopState(kJtagPauseDr);
  b.jtag.SetDrPreamble(3, 0, nullptr);
  b.jtag.InitJtag();
  EXPECT_EQ(b.jtag.m_nTapState, kJtagStateUnknown);
  EXPECT_EQ(b.jtag.m_nDrStopState, kJtagRunTestIdle);
  EXPECT_EQ(b.jtag.m_nDrPreambleLength, 0);
}

// ------------------------------------------------------------------ one clock

TEST(JtagIoTest, PinCallsOfOneClock) {
  Bench b;
  b.jtag.LogPins(true);
  EXPECT_EQ(b.jtag.JtagIo(1, 1, 1), 1);  // TDO is pulled up outside the shift states
  // One clock sets TMS, then TDI, reads TDO and only then raises and lowers TCK, repeating each
  // pin call 50 times. Reading before the rising edge gets the bit that the edge would shift away.
  EXPECT_EQ(b.jtag.PinRuns(),
            (std::vector<PinRun>{{'M', 1, 50}, {'I', 1, 50}, {'O', 1, 50}, {'K', 1, 50}, {'K', 0, 50}}));
  b.jtag.ClearPinRuns();
  EXPECT_EQ(b.jtag.JtagIo(5, 0, 0), 0);
  // Without a request to read, the TDO calls drop out and the result is 0. Values other than zero,
  // such as 5 or -3, count as level 1.
  EXPECT_EQ(b.jtag.PinRuns(), (std::vector<PinRun>{{'M', 1, 50}, {'I', 0, 50}, {'K', 1, 50}, {'K', 0, 50}}));
  b.jtag.ClearPinRuns();
  EXPECT_EQ(b.jtag.JtagIo(0, -3, 0), 0);
  EXPECT_EQ(b.jtag.PinRuns()[1], (PinRun{'I', 1, 50}));
  // One rising edge each, with the levels given.
  ASSERT_EQ(b.chain.Trace().size(), 3u);
  EXPECT_EQ(b.chain.TmsTrace(), (std::vector<int>{1, 1, 0}));
  EXPECT_EQ(b.chain.TdiTrace(), (std::vector<int>{1, 0, 1}));
}

TEST(JtagIoTest, TheLastReadingCounts) {
  // Gives the opposite level for the first 49 readings and the wanted one at the 50th. JtagIo
  // passes only if it makes exactly that many readings and returns the last, not the first or the
  // majority.
  class ScriptedTdo final : public CAlteraJtagConfig {
   public:
    explicit ScriptedTdo(int lastLevel) : last_(lastLevel) {}
    int GetTdo(int* level) override {
      *level = ++calls_ == 50 ? last_ : 1 - last_;
      return 1;
    }

   private:
    int last_;
    int calls_ = 0;
  };
  ScriptedTdo high(1), low(0);
  EXPECT_EQ(high.JtagIo(0, 0, 1), 1);
  EXPECT_EQ(low.JtagIo(0, 0, 1), 0);
}

TEST(JtagIoTest, ThePlainClassDrivesNothingAndReadsZero) {
  CAlteraJtagConfig jtag;
  EXPECT_EQ(jtag.m_nTapState, kJtagStateUnknown);
  EXPECT_EQ(jtag.m_nDrStopState, kJtagRunTestIdle);
  EXPECT_EQ(jtag.m_nIrStopState, kJtagRunTestIdle);
  EXPECT_EQ(jtag.m_nBitsLeft, 8);
  EXPECT_NE(jtag.m_pLock, nullptr);
  EXPECT_EQ(jtag.m_pWorkspace, nullptr);
  // Unusual starting values, so that a write by the base class would be seen: its pin and progress
  // methods return 1 but leave their outputs alone.
  int level = 7, state = 3, percent = 4;
  EXPECT_EQ(jtag.SetTck(1), 1);
  EXPECT_EQ(jtag.SetTms(1), 1);
  EXPECT_EQ(jtag.SetTdi(1), 1);
  EXPECT_EQ(jtag.GetTdo(&level), 1);
  EXPECT_EQ(level, 7);
  EXPECT_EQ(jtag.JtagIo(1, 1, 1), 0);
  EXPECT_EQ(jtag.OpenDevice(), 1);
  EXPECT_EQ(jtag.CloseDevice(), 1);
  EXPECT_EQ(jtag.ReconfigureFpga(), 1);
  EXPECT_EQ(jtag.GetProgress(&state, &percent), 1);
  EXPECT_EQ(state, 3);
  EXPECT_EQ(percent, 4);
  // Nothing to play yet: the device operations report that nothing was done.
  EXPECT_EQ(jtag.ReadDevice(), 0);
  EXPECT_EQ(jtag.Program(), 0);
  EXPECT_EQ(jtag.Verify(), 0);
  EXPECT_EQ(jtag.ProgramAndVerify(), 0);
  // A captured scan reads zeros whatever was shifted.
  jtag.InitJtag();
  // The capture buffer starts as ones, so the zeros checked below must have been written by the
  // scan, whose TDO reads 0 in the plain class.
  std::vector<BYTE> ones(8, 0xFF), capture(8, 0xFF);
  ASSERT_EQ(jtag.SetDrPreamble(5, 0, nullptr), kJtagSuccess);
  ASSERT_EQ(jtag.DrScanCapture(40, ones.data(), 0, capture.data(), 0), kJtagSuccess);
  EXPECT_EQ(Unpack(capture.data(), 0, 40), Repeat(0, 40));
  EXPECT_EQ(jtag.m_nTapState, kJtagRunTestIdle);
  jtag.ReleaseJtag(1);
}

}  // namespace
