// Programs played against the simulated JTAG chain: an IDCODE check, the
// TMS and TDI of a scan statement against the chain driver's own, waits,
// captures into arrays, and the reset at the end of a run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/jtag/AlteraJtagConfig.h"
#include "tests/sdk/jtag/support/JamAssembler.h"
#include "tests/sdk/jtag/support/JamTestRun.h"
#include "tests/sdk/jtag/support/SimChainJtagConfig.h"
#include "tests/sdk/jtag/support/SimJtagChain.h"

namespace {

using qmjtagtest::JamAssembler;
using qmjtagtest::JamBytes;
using qmjtagtest::JamOutcome;
using qmjtagtest::SimChainJtagConfig;
using qmjtagtest::SimJtagChain;
using qmjtagtest::SimJtagDevice;

constexpr uint32_t kIdcode = 0x020B10DD;
constexpr uint32_t kOtherIdcode = 0x0318A0DD;

SimJtagDevice Device(int irLength, uint32_t idcode) {
  SimJtagDevice d;
  d.irLength = irLength;
  d.idcode = idcode;
  d.idcodeInstruction = 0x006;
  d.userLength = 16;
  d.userInstruction = 0x00C;
  return d;
}

// Sleeps are recorded, not slept.
std::vector<DWORD> g_sleeps;
class RecordedSleep : public ::testing::Environment {
 public:
  void SetUp() override {
    SetJtagSleep([](DWORD ms) { g_sleeps.push_back(ms); });
  }
  void TearDown() override { SetJtagSleep(nullptr); }
};
const auto* const kRecordedSleep = ::testing::AddGlobalTestEnvironment(new RecordedSleep);

struct Bench {
  explicit Bench(std::vector<SimJtagDevice> devices = {Device(10, kIdcode)}) : chain(std::move(devices)), jtag(&chain) {}
  JamOutcome Play(JamBytes& image, const char* action = "RUN", int resetAtEnd = 1) {
    return qmjtagtest::PlayJam(jtag, image, action, nullptr, resetAtEnd);
  }
  SimJtagChain chain;
  SimChainJtagConfig jtag;
};

// The IDCODE check: the IDCODE instruction into the target's instruction
// register (the other devices in BYPASS through the IR preamble and
// postamble, one DR bit each), a captured 32-bit DR scan, a compare, and
// EXIT 0 or the failure code 3.
std::string IdcodeCheck(int irLength, int irBefore, int irAfter, int drBefore, int drAfter, uint32_t expected) {
  return "PSHL " + std::to_string(irBefore) + "; IPR; PSHL " + std::to_string(irAfter) + "; IPO\n" +
         "PSHL " + std::to_string(drBefore) + "; DPR; PSHL " + std::to_string(drAfter) + "; DPO\n" +
         "PSHL " + std::to_string(irLength) + "; PSHL 6; ISS\n" +
         "PSHL 32; PSHL 0; DSSC\n"
         "PSHL " + std::to_string(expected) + "; EQU\n"
         "JMPZ @mismatch\n"
         "PSHL 0; EXIT\n"
         "mismatch: PSHL 3; EXIT\n";
}

JamBytes Version2(const std::string& code, void (*symbols)(JamAssembler&) = nullptr) {
  JamAssembler a(2);
  if (symbols != nullptr) symbols(a);
  a.Procedure("main", 0, code);
  a.Action("RUN", "", {"main"});
  return a.Build();
}

TEST(JamChainTest, IdcodeCheckPassesOnlyOnTheExpectedDevice) {
  for (uint32_t device : {kIdcode, kOtherIdcode}) {
    SCOPED_TRACE(device);
    Bench b({Device(10, device)});
    JamBytes image = Version2(IdcodeCheck(10, 0, 0, 0, 0, kIdcode));
    const JamOutcome out = b.Play(image);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.exitCode, device == kIdcode ? 0 : 3);
    EXPECT_EQ(b.chain.State(), kJtagRunTestIdle);
  }
  // The middle device of three, with a workspace for the chain driver.
  for (bool workspace : {false, true}) {
    Bench b({Device(10, kOtherIdcode), Device(8, kIdcode), Device(4, 0x149511C3)});
    if (workspace) {
      ASSERT_TRUE(b.jtag.SetWorkspace(kJtagWorkspaceSize));
    }
    JamBytes image = Version2(IdcodeCheck(8, 4, 10, 1, 1, kIdcode));
    EXPECT_EQ(b.Play(image).exitCode, 0) << workspace;
    JamBytes wrong = Version2(IdcodeCheck(8, 4, 10, 1, 1, kOtherIdcode));
    EXPECT_EQ(b.Play(wrong).exitCode, 3) << workspace;
  }
}

TEST(JamChainTest, IdcodeCheckWithArraysAndAMaskedCompare) {
  // The version-1 form: a captured array scan and a masked array compare
  // against the expected IDCODE, its version field (bits 28..31) masked out.
  for (uint32_t device : {kIdcode, kIdcode | 0x70000000u, kOtherIdcode}) {
    SCOPED_TRACE(device);
    Bench b({Device(10, device)});
    JamAssembler a(1);
    a.BooleanArrayData("instruction", {0x06, 0x00}, 10);
    a.BooleanArray("captured", 32);
    a.BooleanArrayData("expected", {0xDD, 0x10, 0x0B, 0x02}, 32);
    a.BooleanArrayData("mask", {0xFF, 0xFF, 0xFF, 0x0F}, 32);
    a.BooleanArrayData("zeros", {0, 0, 0, 0}, 32);
    a.Code(R"(
        PSHL 10; PSHL 0; IS instruction
        PSHL 32; PSHL 0; PSHL 0; DSC zeros, captured
        PSHL 0; PSHL 0; PSHL 32; PSHL 0; CMPA captured, expected, mask
        JMPZ @mismatch
        PSHL 0; EXIT
      mismatch: PSHL 3; EXIT
    )");
    JamBytes image = a.Build();
    const JamOutcome out = b.Play(image, nullptr);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.exitCode, device == kOtherIdcode ? 3 : 0);
  }
}

// The chain driver's own calls for a DR scan with a 2-bit preamble, a 3-bit
// postamble and the DR stop state Pause-DR, as a run makes them.
std::vector<qmjtagtest::SimJtagClock> DriverTrace() {
  Bench b;
  b.jtag.InitJtag();
  const BYTE pre = 0x01, post = 0x06, data = 0xA5;
  b.jtag.SetDrPreamble(2, 0, &pre);
  b.jtag.SetDrPostamble(3, 0, &post);
  b.jtag.SetDrStopState(kJtagPauseDr);
  b.jtag.DrScan(8, &data, 0);
  b.jtag.ReleaseJtag(1);
  return b.chain.Trace();
}

bool SameClocks(const std::vector<qmjtagtest::SimJtagClock>& a, const std::vector<qmjtagtest::SimJtagClock>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].tms != b[i].tms || a[i].tdi != b[i].tdi || a[i].stateAfter != b[i].stateAfter) return false;
  return true;
}

TEST(JamChainTest, AScanStatementClocksWhatTheChainDriverClocks) {
  const auto expected = DriverTrace();
  // The statements with integer data and with array data.
  const std::string integerForm = "PSHL 1; PSHL 2; DPRL; PSHL 6; PSHL 3; DPOL; DSTP DRPAUSE; PSHL 8; PSHL 0xA5; DSS";
  const std::string arrayForm =
      "PSHL 2; PSHL 0; DPRA bits; PSHL 3; PSHL 2; DPOA bits; DSTP DRPAUSE; PSHL 8; PSHL 5; DS bits";
  for (const std::string& form : {integerForm, arrayForm}) {
    SCOPED_TRACE(form);
    Bench b;
    JamAssembler a(1);
    // Bits 0-1 the preamble (1, 0), 2-4 the postamble (0, 1, 1), 5-12 the data.
    a.BooleanArrayData("bits", {0xB9, 0x14}, 13);
    a.Code(form + "; PSHL 0; EXIT");
    JamBytes image = a.Build();
    ASSERT_EQ(b.Play(image, nullptr).status, 0);
    EXPECT_TRUE(SameClocks(b.chain.Trace(), expected));
    // And what the driver's tests expect of that scan: reset from the
    // unknown state (and Run-Test/Idle clocked once in place), into
    // Shift-DR, 13 bits with TMS 1 on the last, into Pause-DR, and the reset
    // at the end of the run.
    std::vector<int> tms = {1, 1, 1, 1, 1, 0, 0, 1, 0, 0};
    for (int i = 0; i < 12; ++i) tms.push_back(0);
    for (int v : {1, 0, 1, 1, 1, 1, 1, 0}) tms.push_back(v);
    EXPECT_EQ(b.chain.TmsTrace(), tms);
    const std::vector<int> tdi = b.chain.TdiTrace();
    EXPECT_EQ(std::vector<int>(tdi.begin() + 10, tdi.begin() + 23),
              (std::vector<int>{1, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 1}));
  }
}

TEST(JamChainTest, TheChainEndsInRunTestIdleAfterARunWithResetAtEnd) {
  for (int reset : {1, 0}) {
    Bench b;
    JamBytes image = Version2("ST DRPAUSE; PSHL 0; EXIT");
    ASSERT_EQ(b.Play(image, "RUN", reset).status, 0);
    EXPECT_EQ(b.chain.State(), reset != 0 ? kJtagRunTestIdle : kJtagPauseDr);
    EXPECT_EQ(b.jtag.m_nTapState, b.chain.State());
  }
  // Also after a failed run.
  Bench b;
  JamBytes failing = Version2("ST IRPAUSE; ADD");
  EXPECT_EQ(b.Play(failing).status, 20);
  EXPECT_EQ(b.chain.State(), kJtagRunTestIdle);
  // A run that never moved the chain clocks nothing at its end.
  Bench quiet;
  JamBytes nothing = Version2("PSHL 0; EXIT");
  EXPECT_EQ(quiet.Play(nothing).status, 0);
  EXPECT_TRUE(quiet.chain.Trace().empty());
}

TEST(JamChainTest, WaitClocksSleepsAndMovesToTheEndState) {
  for (int version : {1, 2}) {
    SCOPED_TRACE(version);
    Bench b;
    // Version 2 takes two more values that are not used.
    const std::string extra = version == 2 ? "PSHL 77; PSHL 88; " : "";
    const std::string code = "ST IDLE; " + extra + "PSHL 2500; PSHL 5; WAIT IDLE, DRPAUSE; PSHL 0; EXIT";
    JamAssembler a(version);
    if (version == 1) {
      a.Code(code);
    } else {
      a.Procedure("main", 0, code);
      a.Action("RUN", "", {"main"});
    }
    JamBytes image = a.Build();
    g_sleeps.clear();
    ASSERT_EQ(b.Play(image, "RUN", 0).status, 0);
    EXPECT_EQ(g_sleeps, (std::vector<DWORD>{2}));
    // Reset (6), the idle state clocked once in place, 5 wait clocks, the
    // move to Pause-DR (1, 0, 1, 0).
    std::vector<int> tms = {1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0};
    EXPECT_EQ(b.chain.TmsTrace(), tms);
    EXPECT_EQ(b.chain.State(), kJtagPauseDr);
  }
  // Neither clocks nor time: only the move.
  Bench b;
  JamBytes image = Version2("ST IDLE; PSH0; PSH0; PSH0; PSH0; WAIT IDLE, IDLE; PSHL 0; EXIT");
  g_sleeps.clear();
  ASSERT_EQ(b.Play(image, "RUN", 0).status, 0);
  EXPECT_TRUE(g_sleeps.empty());
  EXPECT_EQ(b.chain.Trace().size(), 7u);
}

TEST(JamChainTest, CapturesIntoIntegersAndArrays) {
  Bench b;
  // An IR capture gives ...0001; a DR capture in BYPASS shifts the data back
  // one bit later.
  JamBytes ir = Version2("PSHL 10; PSHL 0x3FF; ISSC; EXIT");
  EXPECT_EQ(b.Play(ir).exitCode, 1);
  JamBytes bypass = Version2("PSHL 10; PSHL 0x3FF; ISS; PSHL 8; PSHL 0x5A; DSSC; EXIT");
  EXPECT_EQ(b.Play(bypass).exitCode, 0xB4);
  // Bits above the count keep the data's bits.
  JamBytes narrow = Version2("PSHL 10; PSHL 0x3FF; ISS; PSHL 4; PSHL 0x7F0; DSSC; EXIT");
  EXPECT_EQ(b.Play(narrow).exitCode, 0x7F0);
  // More than 32 bits from an integer.
  JamBytes wide = Version2("PSHL 33; PSHL 0; DSS; PSHL 0; EXIT");
  EXPECT_EQ(b.Play(wide).status, 11);
  JamBytes widePre = Version2("PSHL 0; PSHL 40; DPRL; PSHL 0; EXIT");
  EXPECT_EQ(b.Play(widePre).status, 11);

  // A capture into an image array: copied first in version 2, refused in
  // version 1; ranges outside either array refused.
  auto arrays = [](JamAssembler& a) {
    a.BooleanArrayData("idcode", {0, 0, 0, 0}, 32);
    a.BooleanArray("small", 8);
  };
  const std::string capture = "PSHL 32; PSHL 0; PSHL 0; DSC idcode, idcode; PSHL 0; PSHL 32; PSHA idcode; EXIT";
  JamBytes v2 = Version2(capture, arrays);
  EXPECT_EQ(static_cast<uint32_t>(b.Play(v2).exitCode), kIdcode);
  JamAssembler a1(1);
  arrays(a1);
  a1.Code(capture);
  JamBytes v1 = a1.Build();
  EXPECT_EQ(b.Play(v1, nullptr).status, 11);
  JamBytes outside = Version2("PSHL 32; PSHL 0; PSHL 0; DSC idcode, small; PSHL 0; EXIT", arrays);
  EXPECT_EQ(b.Play(outside).status, 11);
  JamBytes source = Version2("PSHL 8; PSHL 25; PSHL 0; DSC idcode, small; PSHL 0; EXIT", arrays);
  EXPECT_EQ(b.Play(source).status, 11);
}

}  // namespace
