// The device operations of CAlteraJtagConfig: ReadDevice, Program and
// Verify play the actions "READ", "PROGRAM" and "VERIFY" of a programming
// file (memory or a file on disk) against the simulated chain, and report
// whether the program succeeded; ProgramAndVerify around the ByteBlaster
// cable (through the parallel-port stand-in) with its message box.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/lpt/ParallelPortDriver.h"
#include "platform/win/Sinks.h"
#include "sdk/jtag/AlteraJtagConfig.h"
#include "sdk/jtag/FpgaProgramFile.h"
#include "tests/common/ProcessTempFolder.h"
#include "tests/sdk/jtag/support/JamAssembler.h"
#include "tests/sdk/jtag/support/SimChainJtagConfig.h"
#include "tests/sdk/jtag/support/SimJtagChain.h"

namespace {

using qmjtagtest::JamAssembler;
using qmjtagtest::JamBytes;
using qmjtagtest::SimChainJtagConfig;
using qmjtagtest::SimJtagChain;
using qmjtagtest::SimJtagDevice;

// Puts a callback that returns at once in place of the driver's sleep, so delays asked for by a
// played program cost no test time. TearDown takes the callback out again with nullptr.
class NoSleep : public ::testing::Environment {
 public:
  void SetUp() override {
    SetJtagSleep([](DWORD) {});
  }
  void TearDown() override { SetJtagSleep(nullptr); }
};
// The environment must be registered before the tests start, so the call sits in the initializer
// of a constant whose value is not used. googletest takes ownership of the object and deletes it.
const auto* const kNoSleep = ::testing::AddGlobalTestEnvironment(new NoSleep);

// These numbers must match the code that WriteUser assembles: a 10-bit instruction scan of 12
// (0x00C) selects the user register, and a 16-bit data scan fills it.
SimJtagDevice UserDevice() {
  SimJtagDevice d;
  d.irLength = 10;
  d.idcode = 0x020B10DD;
  d.userLength = 16;
  d.userInstruction = 0x00C;
  return d;
}

// The user register of the device as a number (bit 0 first).
uint32_t UserValue(const SimJtagChain& chain) {
  uint32_t v = 0;
  const std::vector<uint8_t>& bits = chain.UserData(0);
  // Each element holds one bit, so elements 1, 5, 9 and 13 set give 0x2222. A register of more
  // than 32 bits would shift past the width of v.
  for (size_t i = 0; i < bits.size(); ++i) v |= static_cast<uint32_t>(bits[i]) << i;
  return v;
}

// Code that writes value into the device's user register and exits with
// exitCode.
std::string WriteUser(uint32_t value, int exitCode = 0) {
  // The instruction scan has to come first, because a data scan goes to the register that the
  // current instruction selects. Both scans push the length before the value, and EXIT finds the
  // exit code on top of the stack.
  return "PSHL 10; PSHL 12; ISS; PSHL 16; PSHL " + std::to_string(value) + "; DSS; PSHL " +
         std::to_string(exitCode) + "; EXIT";
}

// Actions named in mixed case, each leaving its mark in the user register.
JamBytes ThreeActions() {
  JamAssembler a(2);
  a.Procedure("p_read", 0, WriteUser(0x1111));
  a.Procedure("p_program", 0, WriteUser(0x2222));
  a.Procedure("p_verify", 0, WriteUser(0x3333));
  // The operations find these actions only if the name lookup ignores case.
  a.Action("rEaD", "", {"p_read"});
  a.Action("program", "", {"p_program"});
  a.Action("Verify", "", {"p_verify"});
  return a.Build();
}

// The chain is declared before the configuration object because members are built in declaration
// order and jtag is given the chain's address. Destruction runs the other way, so the chain
// outlives its user.
struct Bench {
  Bench() : chain({UserDevice()}), jtag(&chain) {}
  SimJtagChain chain;
  SimChainJtagConfig jtag;
};

std::string TempFile(const std::string& name, const JamBytes& bytes) {
  // The folder is made on the first call and shared by the later ones, so a repeated name such as
  // "case.jbc" refers to the same file again.
  static const qmtest::ProcessTempFolder folder("qm_jtag_actions_");
  const std::string path = folder.Path() + "/" + name;
  // Truncation drops the bytes of an earlier, longer image of the same name. The stream closes
  // when the function returns, so the file is complete before the caller opens it.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// The programming file is released after every operation.
void ExpectReleased(const CAlteraJtagConfig& jtag) {
  // The m_pProgramFile object itself stays; its image and file pointers go back to null, and so do
  // the program pointer and length kept in the configuration object.
  EXPECT_EQ(jtag.m_pProgramFile->m_pImage, nullptr);
  EXPECT_EQ(jtag.m_pProgramFile->m_pFile, nullptr);
  EXPECT_EQ(jtag.m_pProgram, nullptr);
  EXPECT_EQ(jtag.m_nProgramLength, 0);
}

TEST(JtagActionsTest, EachOperationRunsItsActionFromMemoryOrAFile) {
  const JamBytes image = ThreeActions();
  for (bool fromFile : {false, true}) {
    SCOPED_TRACE(fromFile ? "file" : "memory");
    Bench b;
    if (fromFile)
      b.jtag.OpenProgramFile(CString(TempFile("three.jbc", image)));
    else
      b.jtag.SetProgramData(image.data(), static_cast<DWORD>(image.size()));
    struct Op {
      int (CAlteraJtagConfig::*run)();
      uint32_t mark;
    };
    // Neighbouring operations leave different marks, so a register still holding the previous
    // result would be noticed. The source is set once per Bench, which means each operation must
    // load it again after the release.
    const Op ops[] = {{&CAlteraJtagConfig::Program, 0x2222},
                      {&CAlteraJtagConfig::ReadDevice, 0x1111},
                      {&CAlteraJtagConfig::Verify, 0x3333}};
    for (const Op& op : ops) {
      EXPECT_EQ((b.jtag.*op.run)(), 1);
      EXPECT_EQ(UserValue(b.chain), op.mark);
      EXPECT_EQ(b.chain.State(), kJtagRunTestIdle);
      ExpectReleased(b.jtag);
    }
  }
}

TEST(JtagActionsTest, TwoProgramCallsInARowBehaveAlike) {
  const JamBytes image = ThreeActions();
  Bench b;
  b.jtag.SetProgramData(image.data(), static_cast<DWORD>(image.size()));
  ASSERT_EQ(b.jtag.Program(), 1);
  // These are copies, so they survive ClearTrace and can be compared with the second run clock by
  // clock. Equal traces show that no TAP state or scan setting carries over from the first run.
  const std::vector<int> first = b.chain.TmsTrace(), firstTdi = b.chain.TdiTrace();
  b.chain.ClearTrace();
  ASSERT_EQ(b.jtag.Program(), 1);
  EXPECT_EQ(b.chain.TmsTrace(), first);
  EXPECT_EQ(b.chain.TdiTrace(), firstTdi);
  EXPECT_EQ(UserValue(b.chain), 0x2222u);
  ExpectReleased(b.jtag);
}

TEST(JtagActionsTest, TheCallersMemoryIsCopiedAtEachOperation) {
  JamAssembler a(2);
  a.Procedure("p", 0, WriteUser(0x0ABC));
  a.Action("PROGRAM", "", {"p"});
  JamBytes image = a.Build();
  Bench b;
  // Only the place of the caller's bytes is kept here, so the buffer must outlive the operations
  // that follow, and a change made between two of them takes effect.
  b.jtag.SetProgramData(image.data(), static_cast<DWORD>(image.size()));
  ASSERT_EQ(b.jtag.Program(), 1);
  EXPECT_EQ(UserValue(b.chain), 0x0ABCu);
  // The literal of the DR scan (the fourth instruction's operand) changes
  // between the operations.
  const size_t literal = a.CodeSection() + 5 + 5 + 1 + 5 + 1;
  // The offset is 17 bytes into the code: PSHL 10 and PSHL 12 take five each, ISS one, PSHL 16
  // five, and the opcode of the next PSHL one. Reading the word first proves the offset before the
  // image is patched.
  ASSERT_EQ(qmjtagtest::JamReadWord(image, literal), 0x0ABCu);
  qmjtagtest::JamWriteWord(&image, literal, 0x0DEF);
  ASSERT_EQ(b.jtag.Program(), 1);
  EXPECT_EQ(UserValue(b.chain), 0x0DEFu);
}

TEST(JtagActionsTest, AVersion1ProgramRunsWholeForEveryOperation) {
  JamAssembler a(1);
  a.Scalar("n", 0x40);
  // A version 1 image has no actions to choose from, so the same code runs for the three
  // operations: n (0x40) plus 1 puts 0x41 into the register.
  a.Code("PSHL 10; PSHL 12; ISS; PSHL 16; PSHV n; PSHL 1; ADD; DSS; PSHL 0; EXIT");
  const JamBytes image = a.Build();
  for (int (CAlteraJtagConfig::*op)() :
       {&CAlteraJtagConfig::ReadDevice, &CAlteraJtagConfig::Program, &CAlteraJtagConfig::Verify}) {
    Bench b;
    b.jtag.SetProgramData(image.data(), static_cast<DWORD>(image.size()));
    EXPECT_EQ((b.jtag.*op)(), 1);
    EXPECT_EQ(UserValue(b.chain), 0x41u);
  }
}

// A failed load, a failed run or a failing exit code is no success.
TEST(JtagActionsTest, TheResultReflectsTheLoadTheStatusAndTheExitCode) {
  struct C {
    const char* name;
    JamBytes image;
    bool clocks;  // whether the run moves the chain
    int result;
  };
  JamAssembler exit3(2);
  exit3.Procedure("p", 0, WriteUser(7, 3));
  exit3.Action("PROGRAM", "", {"p"});
  JamAssembler stackError(2);
  // ST IDLE clocks the chain before ADD finds too few operands, so this case fails in the middle
  // of a run and not at load time.
  stackError.Procedure("p", 0, "ST IDLE; ADD");
  stackError.Action("PROGRAM", "", {"p"});
  JamAssembler noProgram(2);
  noProgram.Procedure("p", 0, WriteUser(7));
  // The image is sound but offers only VERIFY, so Program has nothing to play and must leave the
  // chain alone.
  noProgram.Action("VERIFY", "", {"p"});
  JamAssembler fine(2);
  fine.Procedure("p", 0, WriteUser(7));
  fine.Action("PROGRAM", "", {"p"});
  const C cases[] = {
      {"an empty image", {}, false, 0},
      {"an image too short to read", JamBytes(52, 0), false, 0},
      {"an exit code of 3", exit3.Build(), true, 0},
      {"a stack error", stackError.Build(), true, 0},
      {"no PROGRAM action", noProgram.Build(), false, 0},
      {"a program that succeeds", fine.Build(), true, 1},
  };
  for (bool fromFile : {false, true}) {
    for (const C& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (fromFile ? ", file" : ", memory"));
      Bench b;
      if (fromFile)
        b.jtag.OpenProgramFile(CString(TempFile("case.jbc", c.image)));
      else
        b.jtag.SetProgramData(c.image.data(), static_cast<DWORD>(c.image.size()));
      EXPECT_EQ(b.jtag.Program(), c.result);
      // The trace tells failures before the run from failures during it: a load error or a missing
      // action clocks nothing, while a bad exit code comes after the scans were done.
      EXPECT_EQ(!b.chain.Trace().empty(), c.clocks);
      ExpectReleased(b.jtag);
    }
  }
  Bench missing;
  missing.jtag.OpenProgramFile(CString("/no/such/folder/program.jbc"));
  EXPECT_EQ(missing.jtag.Verify(), 0);
  EXPECT_TRUE(missing.chain.Trace().empty());
  ExpectReleased(missing.jtag);
}

// Message boxes are captured and answered with OK.
struct MessageBoxes {
  // The handler holds the address of this object, so the object must stay where it is while the
  // handler is installed.
  MessageBoxes() {
    qmwin::SetMessageBoxHandler([this](HWND, const std::string& text, const std::string&, UINT type) {
      texts.push_back(text);
      types.push_back(type);
      return IDOK;
    });
  }
  // The handler is replaced before the vectors are destroyed; otherwise a later message box would
  // write into a dead object.
  ~MessageBoxes() { qmwin::SetMessageBoxHandler({}); }
  std::vector<std::string> texts;
  std::vector<UINT> types;
};

class ProgramAndVerifyTest : public ::testing::Test {
 protected:
  void SetUp() override { qmlpt::Enable(); }
  void TearDown() override {
    EXPECT_EQ(qmlpt::OpenDevices(), 0);
    qmlpt::Disable();
  }
};

TEST_F(ProgramAndVerifyTest, OpensTheCableShowsTheExitCodeAndClosesTheCable) {
  struct C {
    const char* name;
    std::string code;
    const char* text;
    int result;
  };
  // In the second case ADD has one operand and fails, so EXIT with 9 is not reached and the box
  // shows 0, just as after a success. Only the return value tells the two apart.
  const C cases[] = {
      {"EXIT 5", WriteUser(0x55, 5), "Result : 5", 0},
      {"a failure before any EXIT", "ST IDLE; PSHL 1; ADD; PSHL 9; EXIT", "Result : 0", 0},
      {"EXIT 0", WriteUser(0x55, 0), "Result : 0", 1},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.name);
    JamAssembler a(2);
    a.Procedure("p", 0, c.code);
    a.Action("PROGRAM", "", {"p"});
    const JamBytes image = a.Build();
    Bench b;
    b.jtag.SetProgramData(image.data(), static_cast<DWORD>(image.size()));
    MessageBoxes boxes;
    qmlpt::ClearRequestLog();
    testing::internal::CaptureStderr();
    EXPECT_EQ(b.jtag.ProgramAndVerify(), c.result);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(boxes.texts, std::vector<std::string>{c.text});
    ASSERT_EQ(boxes.types.size(), 1u);
    // The low four bits of the type select the buttons; the bits above them, such as an icon, are
    // left free.
    EXPECT_EQ(boxes.types[0] & 0x0F, static_cast<UINT>(MB_OK));
    // Open: the version check and control word 0x0C; close: 0x0E.
    const std::vector<qmlpt::Request> log = qmlpt::RequestLog();
    // The program's own clocks go to the simulated chain and not to the port, so the log holds
    // just the requests of opening and closing the cable.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].code, qmlpt::kRequestVersion);
    EXPECT_EQ(log[1].code, qmlpt::kRequestWriteRegister);
    EXPECT_EQ(log[1].Word(1), 0x0Cu);
    EXPECT_EQ(log[2].code, qmlpt::kRequestWriteRegister);
    EXPECT_EQ(log[2].Word(1), 0x0Eu);
    EXPECT_EQ(qmlpt::OpenDevices(), 0);
    ExpectReleased(b.jtag);
    EXPECT_EQ(b.chain.State(), kJtagRunTestIdle);
  }
}

TEST_F(ProgramAndVerifyTest, GoesOnWithoutACable) {
  qmlpt::Disable();
  JamAssembler a(2);
  a.Procedure("p", 0, WriteUser(0x66, 0));
  a.Action("PROGRAM", "", {"p"});
  const JamBytes image = a.Build();
  Bench b;
  b.jtag.SetProgramData(image.data(), static_cast<DWORD>(image.size()));
  MessageBoxes boxes;
  testing::internal::CaptureStderr();
  EXPECT_EQ(b.jtag.ProgramAndVerify(), 1);
  EXPECT_NE(testing::internal::GetCapturedStderr(), "");  // the cable layer's texts
  EXPECT_EQ(boxes.texts, std::vector<std::string>{"Result : 0"});
  // The missing cable gives error texts but does not stop the run: the program still reaches the
  // simulated chain.
  EXPECT_EQ(UserValue(b.chain), 0x66u);
  qmlpt::Enable();
}

}  // namespace
