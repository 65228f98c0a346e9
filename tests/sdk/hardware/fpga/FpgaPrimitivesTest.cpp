// The FPGA access primitives, block bases, the register test, the mode
// without hardware and the bounded polls.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sdk/api/GlobalVars.h"
#include "sdk/hardware/Fpga.h"
#include "tests/sdk/hardware/fpga/ModelBridge.h"

namespace {

using qmtest::ModelBridge;
using qmtest::RegisterWrite;

// Checks the register helpers of the FPGA classes against a simulated card reached through a
// ModelBridge. A test presets registers with Poke, runs one helper, and then compares what crossed
// the bridge through TakeWrites and Reads. TakeWrites also empties the log, so it is called before
// a step whose writes are to be measured alone. A read hook answers for a register when it returns
// true and lets the model answer when it returns false, which is how the polling and clock tests
// script values that change from read to read.
class FpgaPrimitivesTest : public ::testing::Test {
 protected:
  ModelBridge bridge_;
  CQm4400ruzplayFpga fpga_{&bridge_, nullptr};
};

TEST_F(FpgaPrimitivesTest, WriteBitFieldMergesOneField) {
  struct Case {
    DWORD old, value, shift, width, expected;
  };
  // Shift counts modulo 32 and the value is cut to the field width. For 0xFF with value 5, shift 4
  // and width 2, 5 & 3 is 1, the mask is 0x30, and 0xCF | 0x10 gives 0xDF. Shift 33 acts as 1,
  // width 40 acts as 32, and width 0 still makes one write, of the old value.
  for (Case c : {Case{0xFFFFFFFF, 0, 4, 0, 0xFFFFFFFF}, Case{0x000000FF, 0x5, 4, 2, 0x000000DF},
                 Case{0, 0xFFFFFFFF, 33, 2, 0x6}, Case{0x12345678, 0xABCDEF01, 0, 32, 0xABCDEF01},
                 Case{0x12345678, 0xABCDEF01, 0, 40, 0xABCDEF01}, Case{0, 1, 31, 1, 0x80000000}}) {
    bridge_.Model().Poke(36, c.old);
    bridge_.TakeWrites();
    EXPECT_EQ(fpga_.WriteBitField(36, c.value, c.shift, c.width), 1);
    EXPECT_EQ(bridge_.TakeWrites(), (std::vector<RegisterWrite>{{36, c.expected}})) << c.shift << "/" << c.width;
  }
}

TEST_F(FpgaPrimitivesTest, SetBitAndGetBitEdges) {
  bridge_.Model().Poke(36, 0xF0);
  // A level other than 0 or 1 is refused before the bus is touched, hence the empty log.
  EXPECT_EQ(fpga_.SetBit(36, 1, 2), 0);
  EXPECT_TRUE(bridge_.TakeWrites().empty());
  // Bit numbers wrap at 32, so 35 means bit 3 and 0xF0 becomes 0xF8. The next call wraps 36 to bit
  // 4 and clears it, giving 0xE8. These calls build on each other's register value and cannot be
  // reordered.
  EXPECT_EQ(fpga_.SetBit(36, 35, 1), 1);  // bit 3
  EXPECT_EQ(bridge_.Model().Peek(36), 0xF8u);
  EXPECT_EQ(fpga_.SetBit(36, 36, 0), 1);  // bit 4
  EXPECT_EQ(bridge_.Model().Peek(36), 0xE8u);
  DWORD flag = 7;
  EXPECT_EQ(fpga_.GetBit(36, 3, &flag), 1);
  EXPECT_EQ(flag, 1u);
  EXPECT_EQ(fpga_.GetBit(36, 4, &flag), 1);
  EXPECT_EQ(flag, 0u);
  EXPECT_EQ(fpga_.GetBit(36, 35, &flag), 1);
  EXPECT_EQ(flag, 1u);
  EXPECT_EQ(fpga_.OrRegister(36, 0x101), 1);
  EXPECT_EQ(bridge_.Model().Peek(36), 0x1E9u);
}

TEST_F(FpgaPrimitivesTest, WaitBitCountsPolls) {
  bridge_.Model().Poke(36, 1);
  size_t before = bridge_.Reads();
  // Bit 0 already matches here, yet the result is 0: a match counts only within the allowed number
  // of tries. The call still costs one read, which is why the two calls together make 2.
  EXPECT_EQ(fpga_.WaitBit(36, 0, 1, 0), 0) << "no tries: always 0";
  EXPECT_EQ(fpga_.WaitBit(36, 0, 1, 1), 1);
  EXPECT_EQ(bridge_.Reads() - before, 2u) << "a bit that already matches is read once";
  before = bridge_.Reads();
  EXPECT_EQ(fpga_.WaitBit(36, 0, 0, 1000), 0);
  // One read for each of the 1000 tries and one more before the wait gives up.
  EXPECT_EQ(bridge_.Reads() - before, 1001u);
  // A bit that reaches its value after 5 further reads.
  int reads = 0;
  // The sixth read is the first to return 1. With 1000 tries that read ends the wait, while with 5
  // tries it comes too late and the result stays 0.
  bridge_.SetReadHook([&reads](DWORD reg, uint32_t* v) {
    if (reg != 40) return false;
    *v = ++reads > 5 ? 1 : 0;
    return true;
  });
  EXPECT_EQ(fpga_.WaitBit(40, 0, 1, 1000), 1);
  EXPECT_EQ(reads, 6);
  reads = 0;
  EXPECT_EQ(fpga_.WaitBit(40, 0, 1, 5), 0) << "5 polls are not enough";
}

TEST_F(FpgaPrimitivesTest, SixtyFourBitReadsAndWrites) {
  std::vector<DWORD> order;
  // The hook only records the register numbers. Returning false leaves the values to the model, so
  // the poked words still arrive.
  bridge_.SetReadHook([&order](DWORD reg, uint32_t*) {
    order.push_back(reg);
    return false;
  });
  bridge_.Model().Poke(280, 0x1);
  bridge_.Model().Poke(156, 0x2);
  ULONGLONG v = 0;
  EXPECT_EQ(fpga_.ReadRegister64(156, 280, &v), 1);
  EXPECT_EQ(v, 0x100000002ull);
  // The low word register is read before the high one, and the write below keeps the same order, 9
  // to 188 and then 7 to 272.
  EXPECT_EQ(order, (std::vector<DWORD>{156, 280}));
  bridge_.TakeWrites();
  EXPECT_EQ(fpga_.WriteRegister64(188, 272, 0x0000000700000009ull), 1);
  EXPECT_EQ(bridge_.TakeWrites(), (std::vector<RegisterWrite>{{188, 9}, {272, 7}}));
}

TEST_F(FpgaPrimitivesTest, StableReadRepeatsUntilTwoReadingsAgreeAndIsBounded) {
  int highReads = 0;
  bridge_.SetReadHook([&highReads](DWORD reg, uint32_t* v) {
    if (reg != 348) return false;
    // The high word moves on the first three readings, then settles.
    *v = highReads < 3 ? static_cast<uint32_t>(highReads) : 9;
    ++highReads;
    return true;
  });
  ULONGLONG v = 0;
  EXPECT_EQ(fpga_.ReadRegister64Stable(344, 348, &v), 1);
  // Only the high half is compared, because the low register 344 is left to the model. The high
  // readings run 0, 1, 2, 9, 9, so the first equal pair holds 9.
  EXPECT_EQ(v >> 32, 9u);
  // A pair that never agrees ends at the bound with 0.
  bridge_.SetReadHook([&highReads](DWORD reg, uint32_t* v) {
    if (reg != 348) return false;
    *v = static_cast<uint32_t>(++highReads);
    return true;
  });
  highReads = 0;
  EXPECT_EQ(fpga_.ReadRegister64Stable(344, 348, &v), 0);
  // The limit allows two readings of the high word for each of 1000 rounds. Without a bound this
  // hook would keep the call looping forever.
  EXPECT_LE(highReads, 2 * 1000);
}

// The card's clocks run on between register reads: when one pair of reads
// takes longer than a clock tick (a slow bus, a preempted reader, the
// simulated driver) no two readings are equal. The clock is still read at
// once, in one piece: never a low word of one side of a carry with the high
// word of the other, and never outside the time the call took.
TEST_F(FpgaPrimitivesTest, ARunningClockIsReadInOnePieceEvenWhenItTicksBetweenEveryRead) {
  struct Case {
    const char* what;
    DWORD low, high;
    int (CQm4400ruzplayFpga::*read)(ULONGLONG*, int);
  };
  const Case cases[] = {{"video clock", 344, 348, &CQm4400ruzplayFpga::GetVideoClock},
                        {"audio clock", 352, 356, &CQm4400ruzplayFpga::GetAudioClock}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The first start is far from a carry. The second reaches 0x200000000 after three ticks and
    // the third after one tick, so the carry falls at different points inside the call.
    for (const ULONGLONG start : {0x1234ull, 0x1FFFFFFFDull, 0x2FFFFFFFFull}) {
      // One tick of the counter at every register read, low word or high.
      ULONGLONG counter = start;
      int reads = 0;
      bridge_.SetReadHook([&](DWORD reg, uint32_t* v) {
        if (reg != c.low && reg != c.high) return false;
        *v = reg == c.low ? static_cast<uint32_t>(counter) : static_cast<uint32_t>(counter >> 32);
        ++counter;
        ++reads;
        return true;
      });
      ULONGLONG previous = 0;
      for (int call = 0; call < 5; ++call) {
        const ULONGLONG before = counter;
        reads = 0;
        ULONGLONG t = 0;
        EXPECT_EQ((fpga_.*c.read)(&t, 0), 1) << "start " << std::hex << start;
        // The clock is returned as ticks times 100, so the tick window is scaled too. The counter
        // has already moved past the last value handed out, which makes the upper limit strict.
        // Pairing words from two sides of a carry would miss this window by about 2^32 ticks.
        EXPECT_GE(t, before * 100) << "start " << std::hex << start;
        EXPECT_LT(t, counter * 100) << "start " << std::hex << start;
        EXPECT_GE(t, previous) << "the clock never goes back";
        EXPECT_LE(reads, 8) << "at once, not at the end of the bound";
        previous = t;
      }
    }
  }
}

TEST(FpgaBlockBasesTest, SwapByVendorAndDevicePerLayer) {
  ModelBridge bridge;
  CFpga generic(&bridge, nullptr);
  CIoCardFpga io(&bridge, nullptr);
  CQm4400ruzplayFpga card(&bridge, nullptr);
  struct Case {
    CFpga* fpga;
    DWORD vendor, device;
    DWORD bases[4];
  };
  // The first two bases trade places only for vendor 0x4A51 with one device number, and that
  // number depends on the class: 0x2000 for CIoCardFpga and 0x4322 for CQm4400ruzplayFpga. CFpga
  // keeps the plain order for both. The last two bases are the same in every row.
  const Case cases[] = {
      {&generic, 0x4A51, 0x2000, {16, 144, 512, 768}}, {&generic, 0x4A51, 0x4322, {16, 144, 512, 768}},
      {&io, 0x4A51, 0x2000, {144, 16, 512, 768}},      {&io, 0x4A51, 0x4322, {16, 144, 512, 768}},
      {&io, 0x10B5, 0x2000, {16, 144, 512, 768}},      {&card, 0x4A51, 0x5100, {16, 144, 512, 768}},
      {&card, 0x4A51, 0x4322, {144, 16, 512, 768}},    {&card, 0x4A51, 0x2000, {16, 144, 512, 768}},
      {&card, 0x10B5, 0x4322, {16, 144, 512, 768}},
  };
  for (const Case& c : cases) {
    DWORD bases[4] = {};
    EXPECT_EQ(c.fpga->GetBlockBases(c.vendor, c.device, bases), 1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(bases[i], c.bases[i]) << std::hex << c.device << " block " << i;
  }
  // Swapped bases move the control operations.
  const DWORD swapped[4] = {144, 16, 512, 768};
  EXPECT_EQ(card.SetBlockBases(swapped), 1);
  bridge.TakeWrites();
  card.SetControlBit13();
  card.SetChannelMode4On();
  EXPECT_EQ(bridge.TakeWrites(), (std::vector<RegisterWrite>{{144, 1u << 13}, {16, 1u << 4}}));
}

TEST(FpgaLayersTest, SyncAndRelaysOfTheGenericLayers) {
  ModelBridge bridge;
  CFpga generic(&bridge, nullptr);
  CIoCardFpga io(&bridge, nullptr);
  // Empties the log before the call so that each expectation holds one operation's writes.
  // Register contents do carry over: SetSyncInternal writes 0 to 16 because it clears the bit
  // SetSyncInput0 left there.
  auto writes = [&bridge](auto&& f) {
    bridge.TakeWrites();
    f();
    return bridge.TakeWrites();
  };
  using W = std::vector<RegisterWrite>;
  EXPECT_EQ(writes([&] { generic.SetSyncInput0(); }), (W{{16, 16}}));
  EXPECT_EQ(writes([&] { generic.SetSyncInput1(); }), W{});
  EXPECT_EQ(writes([&] { generic.SetSyncInternal(); }), (W{{16, 0}}));
  EXPECT_EQ(writes([&] { io.SetSyncInput1(); }), (W{{16, 16}, {144, 1u << 12}}));
  EXPECT_EQ(writes([&] { io.SetSyncInput2(); }), W{});
  EXPECT_EQ(writes([&] { io.SetSyncInternal(); }), (W{{16, 0}, {144, 0}}));
  EXPECT_EQ(writes([&] { generic.SetVideoRelayOn(0); }), (W{{16, 1}}));
  EXPECT_EQ(writes([&] { generic.SetVideoRelayOn(1); }), W{});
  EXPECT_EQ(writes([&] { io.SetAudioRelayOn(0); }), (W{{108, 0x80}}));
  EXPECT_EQ(writes([&] { io.SetAudioRelayOff(0); }), (W{{108, 0}}));
  EXPECT_EQ(writes([&] { io.SetAudioRelayOn(1); }), W{});
  EXPECT_EQ(writes([&] { generic.SelectVideoInput(1); }), W{});
}

TEST_F(FpgaPrimitivesTest, RegisterTestPassesAndFailsOnAFlippedBit) {
  EXPECT_EQ(fpga_.TestRegisters(), 1);
  EXPECT_EQ(bridge_.TakeWrites().size(), 20000u);
  // With one bit flipped in the scratch register the first comparison already fails, so a single
  // write is logged instead of 20000.
  bridge_.Model().SetScratchBitFlip(1u << 13);
  EXPECT_EQ(fpga_.TestRegisters(), 0);
  EXPECT_EQ(bridge_.TakeWrites().size(), 1u) << "the first mismatch ends the test";
}

TEST_F(FpgaPrimitivesTest, CardTimeCarriesIntoTheHighWord) {
  // The time needs more than 32 bits, so a lost high word would show. ReadCardTimeField returns
  // the low 32 bits alone.
  bridge_.Clock().Set(0x1FFFFFFFFull);
  ULONGLONG t = 0;
  EXPECT_EQ(fpga_.ReadCardTime(&t), 1);
  EXPECT_EQ(t, 0x1FFFFFFFFull);
  DWORD field = 0;
  EXPECT_EQ(fpga_.ReadCardTimeField(&field), 1);
  EXPECT_EQ(field, 0xFFFFFFFFu);
}

TEST_F(FpgaPrimitivesTest, MappedWindowBypassesTheBridge) {
  std::vector<DWORD> window(1024, 0);
  // Register numbers are byte offsets while the window is an array of DWORDs, so register 36 is
  // element 9.
  window[36 / 4] = 0x42;
  fpga_.m_pMappedWindow = window.data();
  DWORD v = 0;
  fpga_.ReadRegister(36, &v);
  EXPECT_EQ(v, 0x42u);
  fpga_.SetBit(40, 2, 1);
  EXPECT_EQ(window[40 / 4], 4u);
  EXPECT_TRUE(bridge_.TakeWrites().empty());
  EXPECT_EQ(bridge_.Reads(), 0u);
}

TEST_F(FpgaPrimitivesTest, WithoutHardwareReadsGiveZeroAndNothingIsWritten) {
  fpga_.m_bNoHardware = 1;
  bridge_.Model().Poke(36, 5);
  // The outputs start at 9 and register 36 holds 5, so a zero proves that the call stored it and
  // did not take it from the model.
  DWORD v = 9;
  EXPECT_EQ(fpga_.ReadRegister(36, &v), 1);
  EXPECT_EQ(v, 0u);
  ULONGLONG q = 9;
  EXPECT_EQ(fpga_.ReadRegister64Stable(344, 348, &q), 1);
  EXPECT_EQ(q, 0u);
  EXPECT_EQ(fpga_.ReadCardTime(&q), 1);
  EXPECT_EQ(q, 0u);
  EXPECT_EQ(fpga_.TestRegisters(), 0);
  EXPECT_EQ(fpga_.IsVideoCaptureReadReady(0), 1);
  EXPECT_EQ(fpga_.IsVideoCaptureReadReady(1), 1);
  EXPECT_EQ(fpga_.IsAudioCaptureReadReady(0), 1);
  EXPECT_EQ(fpga_.IsAudioCaptureReadReady(1), 1);
  EXPECT_EQ(fpga_.CommitIicPins(), 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(fpga_.StrobeVideoPlayback(0), 1);
  // An unanswered strobe polls for at least 900 ms in the next test. Finishing within 500 ms shows
  // that this mode skips the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(fpga_.GetVideoCaptureFillCount(&v, 0), 1);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(fpga_.GetVideoPlaybackFillCount(&v, 0), 1);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(fpga_.SetControlBit13(), 1);
  EXPECT_TRUE(bridge_.TakeWrites().empty());
  EXPECT_EQ(bridge_.Reads(), 0u);
}

TEST_F(FpgaPrimitivesTest, UnansweredPollsEndAtTheirBound) {
  auto model = bridge_.Model();
  model.Iic().SetLinePortMode(true);
  model.Iic().SetLineCommitStuck(true);
  EXPECT_EQ(fpga_.CommitIicPins(), 0);
  model.SetIndirectStuck(true);
  DWORD v = 0;
  EXPECT_EQ(fpga_.ReadIndirect(3, &v), 0);
  EXPECT_EQ(fpga_.WriteIndirect(3, 4), 0);
  model.SetStrobeAck(false);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(fpga_.StrobeAudioPlayback(1), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  // Block 3 has base 768, and bit 10 there is the strobe of audio playback channel 1.
  EXPECT_EQ(model.ControlBit(3, 10), 0u) << "the strobe is cleared at the bound";
}

// The card time latch and its two reads are one step: a thread that pulses
// the latch meanwhile never mixes words of two latches into one reading.
TEST(FpgaCardTimeTest, LatchAndReadsAreOneStepUnderTheFpgaMutex) {
  ModelBridge bridge;
  CGlobalVars globals(0);
  // The prefix has to be set before CreateMutexes. The process id in it keeps two runs of this
  // test at the same time from using one prefix.
  globals.m_strNamePrefix.Format(L"QmFpgaTimeTest%d_", static_cast<int>(getpid()));
  globals.CreateMutexes();
  ASSERT_NE(globals.m_pFpgaMutex, nullptr);
  // Both objects get the same globals and therefore the same FPGA mutex, which is what keeps their
  // latch pulses apart.
  CQm4400ruzplayFpga a(&bridge, &globals);
  CQm4400ruzplayFpga b(&bridge, &globals);
  // The other thread latches two times in turn whose words all differ; a
  // reading that mixes two latches is neither of them.
  constexpr ULONGLONG kX = 0x1FFFFFFFFull;
  constexpr ULONGLONG kY = 0x200000000ull;
  {
    // The clock holds kX before the thread starts, so even the earliest reading has a valid value
    // to match.
    auto lock = bridge.Lock();
    bridge.Clock().Set(kX);
  }
  std::atomic<bool> stop{false};
  std::thread pulser([&] {
    for (unsigned i = 0; !stop; ++i) {
      {
        auto lock = bridge.Lock();
        bridge.Clock().Set(i & 1 ? kX : kY);
      }
      DWORD x = 0, y = 0;
      // Bit 1 of i switches the call every two rounds while bit 0 switches the time, so both
      // latching calls run with both times.
      if (i & 2) {
        b.ReadCardTimeField(&x);
      } else {
        b.ReadCounterPair(&x, &y);
      }
    }
  });
  int bad = 0;
  for (int i = 0; i < 20000; ++i) {
    ULONGLONG t = 0;
    a.ReadCardTime(&t);
    if (t != kX && t != kY) ++bad;
  }
  // The thread must be stopped and joined before the objects it captured by reference go out of
  // scope.
  stop = true;
  pulser.join();
  EXPECT_EQ(bad, 0);
}

}  // namespace
