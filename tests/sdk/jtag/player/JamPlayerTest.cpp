// The Jam STAPL byte-code player on programs made by the test assembler: the
// statuses of a run and where they are raised, the instruction semantics,
// the symbol classes and array storage, the initialisation list and the
// version-2 procedure selection.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "sdk/jtag/AlteraJtagConfig.h"
#include "tests/common/DebugOutputCapture.h"
#include "tests/sdk/jtag/support/JamAssembler.h"
#include "tests/sdk/jtag/support/JamTestRun.h"

namespace {

using qmjtagtest::JamAssembler;
using qmjtagtest::JamBytes;
using qmjtagtest::JamField;
using qmjtagtest::JamFieldOffset;
using qmjtagtest::JamOutcome;
using qmjtagtest::JamReadWord;
using qmjtagtest::kNotWritten;

using Symbols = std::function<void(JamAssembler&)>;

// Builds a version-1 image that holds just this code and the symbols the callback adds. The
// default callback is an empty std::function, which has to be tested first because calling one
// throws std::bad_function_call.
JamBytes Program1(const std::string& code, const Symbols& symbols = {}) {
  JamAssembler a(1);
  if (symbols) symbols(a);
  a.Code(code);
  return a.Build();
}

// Version 2: the action "RUN" with the one procedure "main".
JamBytes Program2(const std::string& code, const Symbols& symbols = {}) {
  // The action name matches the default of Play, so a test can pass the built image straight to
  // it. The symbols callback is optional here too.
  JamAssembler a(2);
  if (symbols) symbols(a);
  a.Procedure("main", 0, code);
  a.Action("RUN", "runs main", {"main"});
  return a.Build();
}

// Takes the image by value and plays it on a fresh CAlteraJtagConfig, so no state passes from one
// run to the next and the caller's bytes stay as they were. Version-1 programs are also played
// with the default "RUN" in several tests; the name does not change their result.
JamOutcome Play(JamBytes image, const char* action = "RUN", const char* const* list = nullptr) {
  CAlteraJtagConfig jtag;
  return qmjtagtest::PlayJam(jtag, image, action, list);
}

// Each copy ends in a newline, which separates statements for the assembler. With n = 0 the result
// is empty, which the opcode test below relies on for opcodes without operand words.
std::string Repeat(const std::string& line, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += line + "\n";
  return s;
}

// ------------------------------------------------------------ statuses

struct StatusCase {
  const char* name;
  JamBytes image;
  // Null for the version-1 rows. In a version-2 row a null or unknown name is itself the condition
  // under test and gives status 24.
  const char* action;
  int status;
  // A byte offset from the start of the code section, naming the instruction that failed rather
  // than the one after it.
  int errorAddress;  // kNotWritten: left alone
  int exitCode;      // kNotWritten: left alone
};

// Builds one image per outcome. Rows that fail before the first instruction, such as a missing
// action, expect both outputs untouched; rows that fail while running expect an error address but
// no exit code.
std::vector<StatusCase> StatusCases() {
  // Both procedures consist of a bare RET. The first moves the run on to the second, and the
  // second ends it with status 0 and exit code 0. In version 1 the same RET on an empty stack is
  // status 20, as a later row shows.
  JamAssembler twoReturns(2);
  twoReturns.Procedure("first", 0, "RET");
  twoReturns.Procedure("second", 0, "RET");
  twoReturns.Action("RUN", "", {"first", "second"});
  // Attribute 1 means the procedure runs when the list asks for it. The row passes no list, so its
  // EXIT is not reached and the exit code stays unwritten although the status is 0.
  JamAssembler optional(2);
  optional.Procedure("maybe", 1, "PSHL 9; EXIT");
  optional.Action("RUN", "", {"maybe"});
  // An array whose initial data lies in the image. Version 1 refuses to write to it, while version
  // 2 gives it a copy of its own; Version2CopiesAnImageArrayOnItsFirstWrite covers that side.
  const auto v1Image = [](JamAssembler& a) { a.IntegerArrayData("table", {1, 2, 3}); };
  // The expected addresses follow from instruction sizes: an opcode is one byte and each operand
  // word adds four. Two PSHL fill bytes 0 to 9, so a DIV after them fails at 10. The stop state
  // set by DSTP at 0 is reported at 15, by the DSS that uses it. "JMP 5" is five bytes of code in
  // all, so its target equals the code length and is already outside; "PSHL 12; RET; PSHL 0; EXIT"
  // is likewise 12 bytes long.
  return {
      {"exit, version 1", Program1("PSHL 3; EXIT"), nullptr, 0, kNotWritten, 3},
      {"exit, version 2", Program2("PSHL -4; EXIT"), "RUN", 0, kNotWritten, -4},
      {"return from the last procedure", twoReturns.Build(), "RUN", 0, kNotWritten, 0},
      {"no procedure runs", optional.Build(), "RUN", 0, kNotWritten, kNotWritten},
      {"TAP state outside the table", Program1("NOP; ST 16; PSHL 0; EXIT"), nullptr, 10, 1, kNotWritten},
      {"stop state outside the table", Program1("DSTP 20; PSHL 8; PSHL 0; DSS; PSHL 0; EXIT"), nullptr, 10, 15,
       kNotWritten},
      {"jump past the code", Program1("JMP 1000"), nullptr, 11, 0, kNotWritten},
      {"jump before the code", Program1("NOP; JMP -1"), nullptr, 11, 1, kNotWritten},
      {"jump to the end of the code", Program1("JMP 5"), nullptr, 11, 0, kNotWritten},
      {"call past the code", Program1("CALL 99; EXIT"), nullptr, 11, 0, kNotWritten},
      {"return to the start of the code", Program1("PSHL 0; RET"), nullptr, 11, 5, kNotWritten},
      {"return past the code", Program1("PSHL 12; RET; PSHL 0; EXIT"), nullptr, 11, 5, kNotWritten},
      {"masked compare of 0 bits", Program1("PSHL 0; PSHL 1; PSHL 1; PSHL 1; CMPS; EXIT"), nullptr, 11, 20,
       kNotWritten},
      {"masked compare of 33 bits", Program1("PSHL 33; PSHL 1; PSHL 1; PSHL 1; CMPS; EXIT"), nullptr, 11, 20,
       kNotWritten},
      {"write to an image array, version 1", Program1("PSHL 7; PSHL 1; POPE table; PSHL 0; EXIT", v1Image), nullptr,
       11, 10, kNotWritten},
      {"division by zero", Program1("PSHL 7; PSHL 0; DIV; EXIT"), nullptr, 11, 10, kNotWritten},
      {"remainder by zero", Program1("PSHL 7; PSHL 0; MOD; EXIT"), nullptr, 11, 10, kNotWritten},
      {"too few operands", Program1("PSHL 1; ADD; EXIT"), nullptr, 20, 5, kNotWritten},
      {"exit with an empty stack", Program1("EXIT"), nullptr, 20, 0, kNotWritten},
      {"return with an empty stack, version 1", Program1("NOP; RET"), nullptr, 20, 1, kNotWritten},
      {"the 129th push", Program1(Repeat("PSHL 1", 129) + "EXIT"), nullptr, 20, 128 * 5, kNotWritten},
      {"128 pushes are fine", Program1(Repeat("PSHL 2", 128) + "EXIT"), nullptr, 0, kNotWritten, 2},
      {"a duplicate onto a full stack", Program1(Repeat("PSH0", 128) + "DUP; EXIT"), nullptr, 20, 128,
       kNotWritten},
      {"the vector statement", Program1("NOP; OP 0x85, 1, 2; PSHL 0; EXIT"), nullptr, 21, 1, kNotWritten},
      {"no action name", Program2("PSHL 0; EXIT"), nullptr, 24, kNotWritten, kNotWritten},
      {"an unknown action", Program2("PSHL 0; EXIT"), "ERASE", 24, kNotWritten, kNotWritten},
      {"the action name in any case", Program2("PSHL 6; EXIT"), "rUn", 0, kNotWritten, 6},
  };
}

TEST(JamStatusTest, EachStatusFromOneProgram) {
  for (StatusCase& c : StatusCases()) {
    SCOPED_TRACE(c.name);
    const JamOutcome out = Play(c.image, c.action);
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.errorAddress, c.errorAddress);
    EXPECT_EQ(out.exitCode, c.exitCode);
    // The low bit of the fourth signature byte selects the format: 0 is version 1 and 1 is version
    // 2. Every row expects the version to be reported, including those whose run fails.
    EXPECT_EQ(out.version, (c.image[3] & 1) + 1);
  }
}

TEST(JamStatusTest, RejectedOpcodesGiveStatus21AtTheirAddress) {
  // Twelve scattered opcodes, followed by four contiguous ranges of 16, 35, 59 and 62, make 184
  // rejected opcodes without a duplicate. Each is tried in both versions. An opcode that gains an
  // implementation has to leave this list.
  std::vector<int> rejected = {0x19, 0x1A, 0x1B, 0x28, 0x29, 0x2A, 0x2B, 0x2E, 0x46, 0x5B, 0x81, 0xC1};
  for (int op = 0x30; op <= 0x3F; ++op) rejected.push_back(op);
  for (int op = 0x5D; op <= 0x7F; ++op) rejected.push_back(op);
  for (int op = 0x85; op <= 0xBF; ++op) rejected.push_back(op);
  for (int op = 0xC2; op <= 0xFF; ++op) rejected.push_back(op);
  for (int version : {1, 2}) {
    for (int op : rejected) {
      SCOPED_TRACE(testing::Message() << "version " << version << " opcode 0x" << std::hex << op);
      // The top two bits of an opcode give its number of operand words, so 0x19 gets none, 0x46
      // one, 0x81 two and 0xC1 three. The assembler needs that many zeros written out after the
      // raw opcode.
      std::string instruction = "OP " + std::to_string(op) + Repeat(", 0", op >> 6);
      // Repeat ends every copy with a newline, which would split the operands from their opcode;
      // spaces keep the instruction one statement.
      for (char& c : instruction)
        if (c == '\n') c = ' ';
      // The three one-byte pushes put the tested opcode at address 3 and give it stack entries, so
      // that a shortage of operands (status 20) cannot hide the expected 21.
      const std::string code = "PSH0; PSH0; PSH0; " + instruction + "; PSHL 0; EXIT";
      const JamOutcome out = Play(version == 1 ? Program1(code) : Program2(code));
      EXPECT_EQ(out.status, 21);
      EXPECT_EQ(out.errorAddress, 3);
    }
  }
  // The export of array bits is version 2 only; in version 1 it needs its
  // three operands before it is refused.
  EXPECT_EQ(Play(Program1("PSH0; PSH0; PSH0; EXPV \"k\"; PSHL 0; EXIT")).status, 21);
  // Two pushes occupy addresses 0 and 1, so the export at 2 is the instruction that finds the
  // stack too short.
  const JamOutcome few = Play(Program1("PSH0; PSH0; EXPV \"k\"; PSHL 0; EXIT"));
  EXPECT_EQ(few.status, 20);
  EXPECT_EQ(few.errorAddress, 2);
  // The 5 lies below the three operands. Getting it back as the exit code shows that version 2
  // accepts the export and takes exactly three values.
  EXPECT_EQ(Play(Program2("PSHL 5; PSH0; PSH0; PSH0; EXPV \"k\"; EXIT")).exitCode, 5);
}

TEST(JamStatusTest, UnreadableImagesAndTheFormatVersion) {
  JamBytes image = Program1("PSHL 0; EXIT");
  // At 52 bytes the image is refused before any version is reported. The 60-byte version-2 image
  // further down is refused as well, but its version is known by then.
  JamBytes short52(image.begin(), image.begin() + 52);
  JamOutcome out = Play(short52);
  EXPECT_EQ(out.status, 2);
  EXPECT_EQ(out.version, kNotWritten);

  JamBytes badSignature = image;
  // The low bit of 0x02 is 0, so the version comes back as 1 although the signature is refused:
  // the version is reported even when the signature does not match.
  badSignature[3] = 0x02;
  out = Play(badSignature);
  EXPECT_EQ(out.status, 2);
  EXPECT_EQ(out.version, 1);
  badSignature[0] = 'X';
  // Now the low bit says version 2, while the changed first letter is what makes the signature
  // fail.
  badSignature[3] = 0x01;
  out = Play(badSignature);
  EXPECT_EQ(out.status, 2);
  EXPECT_EQ(out.version, 2);

  // A version-2 header is 68 bytes: an image that ends inside it.
  JamBytes v2 = Program2("PSHL 0; EXIT");
  out = Play(JamBytes(v2.begin(), v2.begin() + 60));
  EXPECT_EQ(out.status, 2);
  EXPECT_EQ(out.version, 2);

  // No program at all.
  CAlteraJtagConfig jtag;
  // Presetting the output to the marker makes it visible that ExecuteJbc leaves it alone when no
  // program has been set.
  int version = kNotWritten;
  EXPECT_EQ(jtag.ExecuteJbc(1, nullptr, nullptr, &version), 2);
  EXPECT_EQ(version, kNotWritten);
}

TEST(JamStatusTest, CompressedArrayOfTheWrongLength) {
  // Nine bytes, of which byte 6 is 0x5A. The program below reads 8 bits from index 48, and 48 / 8
  // = 6, so its exit code proves that the data was expanded correctly up to that point.
  const JamBytes bits = {0x5A, 0xC3, 0x00, 0x00, 0x00, 0x00, 0x5A, 0xC3, 0xFF};
  for (int version : {1, 2}) {
    JamAssembler a(version);
    a.CompressedBooleanArray("packed", bits);
    const std::string code = "PSHL 48; PSHL 8; PSHA packed; EXIT";
    if (version == 1) {
      a.Code(code);
    } else {
      a.Procedure("main", 0, code);
      a.Action("RUN", "", {"main"});
    }
    const JamBytes good = a.Build();
    // Symbol data is addressed relative to the data section, so the array's position in the image
    // is the section's start plus its own offset.
    const size_t at = JamReadWord(good, static_cast<size_t>(JamFieldOffset(version, JamField::kDataSection))) +
                      a.DataOffset("packed");
    EXPECT_EQ(Play(good).exitCode, 0x5A);  // the 8 bits from bit 48
    // The compressed data begins with its expanded length as a little-endian 32-bit number, here
    // 9. This has to hold before the patches below, which would otherwise overwrite something
    // other than the length.
    ASSERT_EQ(good[at], bits.size());

    // The data runs on into the code section: a longer length decodes the
    // bytes that follow, until they cannot give that much.
    const uint32_t remaining = static_cast<uint32_t>(good.size() - at);
    // The stated length becomes 200 times the bytes left in the image; with 40 bytes left it would
    // claim 8000. The bytes are written lowest first to match the stored order.
    JamBytes longer = good;
    for (int k = 0; k < 4; ++k) longer[at + k] = static_cast<uint8_t>((remaining * 200) >> (8 * k));
    EXPECT_EQ(Play(longer).status, 2);
    // A length more than the rest of the image could expand to is refused
    // before anything is allocated for it.
    JamBytes huge = good;
    // Only the highest length byte changes, which turns 9 into 0x40000009, a little over 2^30
    // bytes.
    huge[at + 3] = 0x40;
    EXPECT_EQ(Play(huge).status, 2);
  }
}

TEST(JamStatusTest, CompressedDataReachingBeforeTheStartOfTheOutput) {
  // Length 5, then a copy (bit 1) whose 1-bit distance is 1 while nothing
  // has been produced.
  const JamBytes data = {0x05, 0x00, 0x00, 0x00, 0x03, 0x00};
  for (int version : {1, 2}) {
    const std::string code = "PSHL 0; EXIT";
    // The size of 40 bits agrees with the stated length of 5 bytes, so the size gives no reason
    // for a refusal. The code does not touch the array either: the status comes from expanding it
    // while the run is being set up.
    const Symbols packed = [&](JamAssembler& a) { a.RawSymbol("packed", 0x0E, 0, 40, data); };
    EXPECT_EQ(Play(version == 1 ? Program1(code, packed) : Program2(code, packed)).status, 2);
  }
}

// A heap that fails from a given allocation on.
struct FailingHeap {
  // The allocator table holds plain function pointers, so the heap's state has to be static.
  // failFrom is the one-based number of the first request to refuse; every later request is
  // refused too.
  static inline int failFrom = 0;
  static inline int count = 0;
  static inline int live = 0;
  static void* Allocate(size_t bytes) {
    // The count goes up before the comparison and includes refused requests, so failFrom = 1
    // refuses the very first one. Refused requests do not reach live, which therefore counts the
    // blocks still owed back.
    if (++count >= failFrom) return nullptr;
    ++live;
    return std::malloc(bytes);
  }
  static void Release(void* block) {
    --live;
    std::free(block);
  }
  static constexpr JtagAllocator kTable = {&Allocate, &Release};
};

TEST(JamStatusTest, AllocationFailuresGiveStatus1AndLeakNothing) {
  // The program resizes flags from 2 to 4 bits and then writes bit 3. That write lies outside the
  // original array, so the run can end with status 0 only if the resize took effect.
  const JamBytes image = Program2("PSHL 4; DYNA flags; PSHL 1; PSHL 3; PSHL 1; POPA flags; PSHL 0; EXIT",
                                  [](JamAssembler& a) {
                                    a.Scalar("n", 1);
                                    a.IntegerArray("words", 4);
                                    a.BooleanArray("flags", 2);
                                    a.CompressedBooleanArray("packed", JamBytes(40, 0x11));
                                  });
  // A run on the default heap first, so that a status 1 in the loop can be put down to the refused
  // request and not to the program.
  ASSERT_EQ(Play(image).status, 0);
  // Every allocation of the run in turn: symbols, procedure attributes, the
  // two arrays without initial data, the decompressed data, the chain and
  // the resize (7 in all).
  for (int failFrom = 1; failFrom <= 8; ++failFrom) {
    SCOPED_TRACE(failFrom);
    // The counters are reset before the table is installed, because the heap starts counting with
    // the first request of the run. With failFrom = 8 all seven requests succeed, which also pins
    // the number of allocations: an added or removed one fails this test.
    FailingHeap::failFrom = failFrom;
    FailingHeap::count = FailingHeap::live = 0;
    SetJtagAllocator(&FailingHeap::kTable);
    const JamOutcome out = Play(image);
    // Play has destroyed its configuration by now, so blocks went back to the heap that gave them.
    // Only then is the default heap restored.
    SetJtagAllocator(nullptr);
    EXPECT_EQ(out.status, failFrom <= 7 ? 1 : 0);
    EXPECT_EQ(FailingHeap::live, 0);
  }

  // A preamble longer than the workspace holds.
  CAlteraJtagConfig jtag;
  // The fixed workspace sets the limit here: without one, a preamble of up to 65536 bits plays, as
  // OnesPreamblesUpTo65536Bits shows, so 2049 bits would be accepted.
  ASSERT_TRUE(jtag.SetWorkspace(kJtagWorkspaceSize));
  JamBytes scan = Program1("PSHL 2049; DPR; PSHL 0; EXIT");
  EXPECT_EQ(qmjtagtest::PlayJam(jtag, scan).status, 1);
}

// ------------------------------------------------------------ semantics

TEST(JamSemanticsTest, SignedArithmeticTruncatingDivisionAndFiveBitShifts) {
  // a is pushed first and b lies on top, so result is "a op b" in reading order; this matters for
  // SUB, DIV, MOD, the shifts and the comparisons.
  struct Op {
    const char* op;
    int32_t a, b, result;
  };
  // Sums and products wrap at 32 bits: 0x10000 * 0x10000 is 2^32 and leaves 0. Division rounds
  // toward zero and the remainder takes the dividend's sign: -7 = -3 * 2 - 1. Shift counts use
  // their low five bits, so 33 shifts by 1 and 62 by 30. INT32_MIN divided by -1 has no 32-bit
  // result and is undefined in C++, so the player has to handle it apart; the expected quotient is
  // INT32_MIN and the remainder 0.
  const Op ops[] = {
      {"ADD", 5, -7, -2},
      {"ADD", INT32_MAX, 1, INT32_MIN},
      {"SUB", -5, 7, -12},
      {"SUB", INT32_MIN, 1, INT32_MAX},
      {"MULT", -6, 7, -42},
      {"MULT", 0x10000, 0x10000, 0},
      {"DIV", 7, 2, 3},
      {"DIV", -7, 2, -3},
      {"DIV", 7, -2, -3},
      {"DIV", INT32_MIN, -1, INT32_MIN},
      {"MOD", -7, 2, -1},
      {"MOD", 7, -2, 1},
      {"MOD", INT32_MIN, -1, 0},
      {"SHL", 1, 4, 16},
      {"SHL", 1, 33, 2},
      {"SHL", 1, 31, INT32_MIN},
      {"SHR", -8, 1, -4},
      {"SHR", -1, 31, -1},
      {"SHR", 0x40000000, 62, 1},
      {"AND", 0x0F0F, 0x00FF, 0x000F},
      {"OR", 0x0F00, 0x00F0, 0x0FF0},
      {"XOR", 0x0FF0, 0x00FF, 0x0F0F},
      {"GT", 3, -3, 1},
      {"GT", -3, 3, 0},
      {"LT", -3, 3, 1},
      {"LT", 3, 3, 0},
      {"EQU", 3, 3, 1},
      {"EQU", 3, 4, 0},
  };
  for (const Op& o : ops) {
    SCOPED_TRACE(testing::Message() << o.a << " " << o.op << " " << o.b);
    const std::string code =
        "PSHL " + std::to_string(o.a) + "; PSHL " + std::to_string(o.b) + "; " + o.op + "; EXIT";
    const JamOutcome out = Play(Program1(code));
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.exitCode, o.result);
  }
  struct Unary {
    const char* op;
    int32_t a, result;
  };
  // NOT is logical, giving 1 for zero and 0 for anything else, while INV flips every bit, so INV
  // 0x0F is -16. The absolute value of INT32_MIN does not fit in 32 bits and stays as it is.
  const Unary unary[] = {{"NOT", 0, 1}, {"NOT", -9, 0}, {"INV", 0, -1}, {"INV", 0x0F, ~0x0F},
                         {"ABS", -5, 5}, {"ABS", 5, 5},  {"ABS", INT32_MIN, INT32_MIN}};
  for (const Unary& u : unary) {
    SCOPED_TRACE(testing::Message() << u.op << " " << u.a);
    EXPECT_EQ(Play(Program1("PSHL " + std::to_string(u.a) + "; " + u.op + "; EXIT")).exitCode, u.result);
  }
}

// Pops the top n entries into v1 (the top) .. vn and pushes them read from
// the bottom up as decimal digits.
std::string Fold(int n) {
  // The code leaves one number in place of n entries. For a stack of 2 then 1 on top, v1 = 1 and
  // v2 = 2, and 2 * 10 + 1 gives 21. Entries have to be single digits to stay distinguishable, and
  // the program has to declare v1 to vn.
  std::string s;
  for (int i = 1; i <= n; ++i) s += "POPV v" + std::to_string(i) + "; ";
  s += "PSHV v" + std::to_string(n) + "; ";
  for (int i = n - 1; i >= 1; --i) s += "PSHL 10; MULT; PSHV v" + std::to_string(i) + "; ADD; ";
  return s;
}

TEST(JamSemanticsTest, StackShuffles) {
  const Symbols digits = [](JamAssembler& a) {
    for (int i = 1; i <= 6; ++i) a.Scalar("v" + std::to_string(i));
  };
  // EXIT is appended directly, so each snippet has to end in a separator.
  auto run = [&](const std::string& code) { return Play(Program1(code + "EXIT", digits)); };
  // SWPN 2 exchanges the top with the entry two below it, turning 1 2 3 into 3 2 1. DUPN 2 in the
  // next case pushes a copy of that entry instead, giving 1 2 3 1.
  EXPECT_EQ(run("PSHL 1; PSHL 2; PSHL 3; SWPN 2; " + Fold(3)).exitCode, 321);
  EXPECT_EQ(run("PSHL 1; PSHL 2; PSHL 3; DUPN 2; " + Fold(4)).exitCode, 1231);
  EXPECT_EQ(run("PSHL 1; PSHL 2; SWP; " + Fold(2)).exitCode, 21);
  EXPECT_EQ(run("PSHL 1; DUP; " + Fold(2)).exitCode, 11);
  // With two entries there is none two below the top, so the depth operand needs one entry more
  // than its value. A negative depth is refused with the same status.
  EXPECT_EQ(run("PSHL 1; PSHL 2; SWPN 2; ").status, 20);
  EXPECT_EQ(run("PSHL 1; DUPN -1; ").status, 20);
  // The combined shuffle on nine values, worked out by hand from its steps
  // (bottom to top):
  //   1 2 3 4 5 6 7 8 9
  //   SWP      1 2 3 4 5 6 7 9 8        SWPN 7   1 8 3 4 5 6 7 9 2
  //   SWP      1 8 3 4 5 6 7 2 9        SWPN 6   1 8 9 4 5 6 7 2 3
  //   DUPN 8   1 8 9 4 5 6 7 2 3 1      SWPN 2   1 8 9 4 5 6 7 1 3 2
  //   SWP      1 8 9 4 5 6 7 1 2 3      DUPN 6   1 8 9 4 5 6 7 1 2 3 4
  //   DUPN 6   1 8 9 4 5 6 7 1 2 3 4 5
  const std::string nine = "PSHL 1; PSHL 2; PSHL 3; PSHL 4; PSHL 5; PSHL 6; PSHL 7; PSHL 8; PSHL 9; BCH0; ";
  // The top six of the final twelve are 7 1 2 3 4 5. The next check drops them and folds the lower
  // six, 1 8 9 4 5 6, so together they cover the whole stack.
  EXPECT_EQ(run(nine + Fold(6)).exitCode, 712345);
  EXPECT_EQ(run(nine + "POPT; POPT; POPT; POPT; POPT; POPT; " + Fold(6)).exitCode, 189456);
  // Twelve values in all.
  std::string pops;
  // Eleven pops leave just the bottom value, 1. One more leaves EXIT nothing to take, which fixes
  // the depth after the shuffle at exactly twelve.
  for (int i = 0; i < 11; ++i) pops += "POPT; ";
  EXPECT_EQ(run(nine + pops).exitCode, 1);
  EXPECT_EQ(run(nine + pops + "POPT; ").status, 20);
  EXPECT_EQ(run("PSHL 1; PSHL 2; PSHL 3; PSHL 4; PSHL 5; PSHL 6; PSHL 7; PSHL 8; BCH0; ").status, 20);
}

TEST(JamSemanticsTest, CallReturnsAfterTheCall) {
  // CALL pushes its return address onto the same stack as the values. The routine therefore swaps
  // its argument to the top, adds 41 to the 1, and swaps the address back up for RET. Without the
  // second SWP, RET would take 42 as its target. The caller then adds 1000.
  const JamOutcome out = Play(Program1(R"(
      PSHL 1
      CALL @add41
      PSHL 1000
      ADD
      EXIT
    add41:
      SWP
      PSHL 41
      ADD
      SWP
      RET
  )"));
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.exitCode, 1042);
  // Version 2: a call inside a procedure returns into it.
  EXPECT_EQ(Play(Program2("PSHL 2; CALL @twice; EXIT; twice: SWP; DUP; ADD; SWP; RET")).exitCode, 4);
}

TEST(JamSemanticsTest, LoopsCountUpAndDown) {
  const Symbols vars = [](JamAssembler& a) {
    a.Scalar("i");
    a.Scalar("sum");
  };
  // The loop keeps its top address, end value and step on the stack below whatever the body
  // pushes, so the body has to leave the stack as it found it before NEXT. The end value is
  // included: 1 + 2 + ... + 10 = 55.
  const char* up = R"(
      PSHL 1; POPV i
      PSHL @body; PSHL 10; PSHL 1
    body:
      PSHV sum; PSHV i; ADD; POPV sum
      NEXT i
      PSHV sum; EXIT
  )";
  EXPECT_EQ(Play(Program1(up, vars)).exitCode, 55);
  // Multiplying by 100 before each addition records the order of the passes as well as their
  // number: 10, 1007, 100704, 10070401. After 1 the next value would be -2, which is past the end
  // value for a negative step.
  const char* down = R"(
      PSHL 10; POPV i
      PSHL @body; PSHL 1; PSHL -3
    body:
      PSHV sum; PSHL 100; MULT; PSHV i; ADD; POPV sum
      NEXT i
      PSHV sum; EXIT
  )";
  EXPECT_EQ(Play(Program1(down, vars)).exitCode, 10070401);  // i = 10, 7, 4, 1
  // A conditional jump.
  EXPECT_EQ(Play(Program1("PSH0; JMPZ @zero; PSHL 1; EXIT; zero: PSHL 2; EXIT")).exitCode, 2);
  // A nonzero value falls through to the next instruction; JMPZ jumps on zero alone.
  EXPECT_EQ(Play(Program1("PSHL 3; JMPZ @zero; PSHL 1; EXIT; zero: PSHL 2; EXIT")).exitCode, 1);
  // A loop whose top lies outside the code.
  EXPECT_EQ(Play(Program1("PSHL 500; PSHL 5; PSHL 1; NEXT i; PSHL 0; EXIT", vars)).status, 11);
}

TEST(JamSemanticsTest, MaskedCompareUsesTheLowCountBitsOfTheMask) {
  struct C {
    // The fields stand in push order, so the count lies deepest and a is on top when CMPS runs.
    int32_t count, mask, b, a, result;
  };
  // In the first row the mask selects bits 4 to 7, which are 3 in both values, so they compare
  // equal. In the {1, 1, 3, 2} row the lowest bits are 1 and 0 and differ. A count of 32 uses the
  // whole mask, so bit 31 alone decides the 0x7FFFFFFF row; 33 is refused in StatusCases.
  const C cases[] = {
      {8, 0xF0, 0x5634, 0x1234, 1},  // the upper bytes differ outside the count
      {8, 0xF0, 0x22, 0x12, 0},      {4, 0xF0, 0x22, 0x12, 1},  // mask limited to bits 0..3: nothing compared
      {32, -1, -1, -1, 1},           {32, -1, 0x7FFFFFFF, -1, 0}, {1, 1, 3, 2, 0},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " " << c.mask << " " << c.b << " " << c.a);
    const std::string code = "PSHL " + std::to_string(c.count) + "; PSHL " + std::to_string(c.mask) + "; PSHL " +
                             std::to_string(c.b) + "; PSHL " + std::to_string(c.a) + "; CMPS; EXIT";
    EXPECT_EQ(Play(Program1(code)).exitCode, c.result);
  }
}

// WAIT takes its operands (version 2: two more values below them) and leaves
// the values under them as they were; with zero clocks and zero time it
// touches no chain. The two values below are folded into one number, so a
// WAIT that takes too few or too many shows in the exit code or the status.
TEST(JamSemanticsTest, WaitTakesExactlyItsOperands) {
  struct C {
    const char* name;
    int version;
    const char* operands;  // pushed between the two kept values and the WAIT
    int status;
    int errorAddress;  // of the WAIT when it is refused
    int exitCode;
  };
  // The short rows place WAIT after one single-byte push (address 1), and after one PSHL and two
  // single-byte pushes (5 + 2 = 7).
  const C cases[] = {
      {"version 1", 1, "PSH0; PSH0; ", 0, kNotWritten, 42},
      {"version 2", 2, "PSHL 77; PSHL 88; PSH0; PSH0; ", 0, kNotWritten, 42},
      {"version 1, one operand short", 1, "PSH0; ", 20, 1, kNotWritten},
      {"version 2, one value short", 2, "PSHL 77; PSH0; PSH0; ", 20, 7, kNotWritten},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.name);
    // The kept values are left out of the refused cases, because they would stand in for the
    // missing operand and WAIT would no longer run short.
    const std::string kept = c.status == 0 ? "PSHL 4; PSHL 2; " : "";
    // With 4 and 2 left on the stack, SWP brings the 4 up, and 4 * 10 + 2 gives 42. A WAIT that
    // took one value too many would leave SWP short of an operand.
    const std::string code =
        kept + c.operands + "WAIT IDLE, IDLE; " + (c.status == 0 ? "SWP; PSHL 10; MULT; ADD; " : "") + "EXIT";
    const JamOutcome out = Play(c.version == 1 ? Program1(code) : Program2(code));
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.errorAddress, c.errorAddress);
    EXPECT_EQ(out.exitCode, c.exitCode);
  }
}

// The arrays of both versions: element and bit access, class checks, bounds.
TEST(JamArrayTest, IntegerAndBooleanArraysPushAndPop) {
  // Four symbols, so index 4 is the first one outside the table; the last row of the cases reads
  // exactly that. The arrays with image data are only read here, since writing to them differs
  // between the versions.
  const Symbols arrays = [](JamAssembler& a) {
    a.IntegerArray("words", 3);
    a.BooleanArray("bits", 40);
    a.IntegerArrayData("table", {10, -20, 30});
    a.BooleanArrayData("pattern", {0xA5, 0x3C}, 16);
  };
  struct C {
    const char* name;
    const char* code;
    int status;
    int exitCode;
  };
  // Operands are pushed as value, index, count. The round trip at bits 30 to 35 crosses a 32-bit
  // boundary, and bit 39 is the top bit of the byte read from 32, hence 0x80. The pattern reads as
  // 0x3CA5, and its bits 4 to 11 are 0xCA. The 33-bit rows fit the 40-bit array, so it is the
  // width that refuses them. PSH0 before EXIT in the write rows means an accepted write would end
  // with status 0.
  const C cases[] = {
      {"element round trip", "PSHL -77; PSHL 2; POPE words; PSHL 2; PSHE words; EXIT", 0, -77},
      {"elements start at 0", "PSHL 0; PSHE words; EXIT", 0, 0},
      {"an image element", "PSHL 1; PSHE table; EXIT", 0, -20},
      {"bits round trip", "PSHL 0x2D; PSHL 30; PSHL 6; POPA bits; PSHL 30; PSHL 6; PSHA bits; EXIT", 0, 0x2D},
      {"bits land at their index", "PSHL 1; PSHL 39; PSHL 1; POPA bits; PSHL 32; PSHL 8; PSHA bits; EXIT", 0, 0x80},
      {"bits are the low bits of the value", "PSHL -1; PSHL 0; PSHL 3; POPA bits; PSHL 0; PSHL 8; PSHA bits; EXIT",
       0, 7},
      {"image bits, first bit lowest", "PSHL 4; PSHL 8; PSHA pattern; EXIT", 0, 0xCA},
      {"32 image bits", "PSHL 0; PSHL 16; PSHA pattern; EXIT", 0, 0x3CA5},
      {"element index past the end", "PSHL 3; PSHE words; EXIT", 11, kNotWritten},
      {"negative element index", "PSHL 1; PSHL -1; POPE words; PSH0; EXIT", 11, kNotWritten},
      {"bit range past the end", "PSHL 35; PSHL 6; PSHA bits; EXIT", 11, kNotWritten},
      {"bit range past an image array", "PSHL 9; PSHL 8; PSHA pattern; EXIT", 11, kNotWritten},
      {"more than 32 bits to an integer", "PSHL 0; PSHL 33; PSHA bits; EXIT", 11, kNotWritten},
      {"more than 32 bits from an integer", "PSHL 1; PSHL 0; PSHL 33; POPA bits; PSH0; EXIT", 11, kNotWritten},
      {"an element of a Boolean array", "PSHL 0; PSHE bits; EXIT", 11, kNotWritten},
      {"bits of an integer array", "PSHL 0; PSHL 1; PSHA words; EXIT", 11, kNotWritten},
      {"an element into a Boolean array", "PSHL 1; PSHL 0; POPE bits; PSH0; EXIT", 11, kNotWritten},
      {"bits into an integer array", "PSHL 1; PSHL 0; PSHL 1; POPA words; PSH0; EXIT", 11, kNotWritten},
      {"a symbol past the table", "PSHL 0; PSHE 9; EXIT", 2, kNotWritten},
      {"a variable past the table", "PSHV 4; EXIT", 2, kNotWritten},
  };
  for (int version : {1, 2}) {
    for (const C& c : cases) {
      SCOPED_TRACE(testing::Message() << "version " << version << ": " << c.name);
      const JamOutcome out = Play(version == 1 ? Program1(c.code, arrays) : Program2(c.code, arrays));
      EXPECT_EQ(out.status, c.status);
      EXPECT_EQ(out.exitCode, c.exitCode);
    }
  }
}

TEST(JamArrayTest, ArrayCopyIncludingOverlappingRanges) {
  const Symbols arrays = [](JamAssembler& a) {
    a.BooleanArray("to", 32);
    a.BooleanArrayData("from", {0xF1, 0x80}, 16);
  };
  // from-index, to-index, count: bits 0..7 of from (0xF1) to 4..11 of to.
  EXPECT_EQ(Play(Program1("PSHL 0; PSHL 4; PSHL 8; COPY to, from; PSHL 0; PSHL 16; PSHA to; EXIT", arrays)).exitCode,
            0x0F10);
  // Within one array, both directions, as if through a buffer.
  const char* setup = "PSHL 0xABCD; PSHL 0; PSHL 16; POPA to;";
  // The 16 bits move up by 4 and the lowest digit stays, so 0xABCD becomes 0xABCDD. A plain
  // bit-by-bit copy from the bottom up would read bits it had already overwritten and give
  // 0xDDDDD.
  EXPECT_EQ(Play(Program1(std::string(setup) + "PSHL 0; PSHL 4; PSHL 16; COPY to, to; PSHL 0; PSHL 20; PSHA to; EXIT",
                          arrays))
                .exitCode,
            0xABCDD);
  // The opposite direction: digits ABC move down by 4 under the unchanged top digit A. Here a copy
  // from the top down would go wrong and give 0xAAAA, so the two cases together rule out either
  // fixed direction.
  EXPECT_EQ(Play(Program1(std::string(setup) + "PSHL 4; PSHL 0; PSHL 12; COPY to, to; PSHL 0; PSHL 16; PSHA to; EXIT",
                          arrays))
                .exitCode,
            0xAABC);
  // Ranges outside either array, and an image array as the destination in
  // version 1.
  EXPECT_EQ(Play(Program1("PSHL 10; PSHL 0; PSHL 8; COPY to, from; PSH0; EXIT", arrays)).status, 11);
  // The destination range ends at 30 + 3 = 33, one bit past the 32 bits of the array.
  EXPECT_EQ(Play(Program1("PSHL 0; PSHL 30; PSHL 3; COPY to, from; PSH0; EXIT", arrays)).status, 11);
  EXPECT_EQ(Play(Program1("PSHL 0; PSHL 0; PSHL 1; COPY from, to; PSH0; EXIT", arrays)).status, 11);
  // Version 2 accepts the same destination. Bit 0 of the zeroed array clears the lowest bit of
  // 0xF1, which leaves 0xF0.
  EXPECT_EQ(Play(Program2("PSHL 0; PSHL 0; PSHL 1; COPY from, to; PSHL 0; PSHL 8; PSHA from; EXIT", arrays)).exitCode,
            0xF0);
}

TEST(JamArrayTest, ResizeDiscardsOldContentsAndNeverShrinks) {
  const Symbols arrays = [](JamAssembler& a) {
    a.IntegerArray("words", 2);
    a.BooleanArray("bits", 4);
    a.Scalar("n", 3);
  };
  // Reads back both the element written before the resize and a new one. Their sum of 0 shows that
  // the 5 is gone and that the new storage starts zeroed.
  const char* grow = "PSHL 5; PSHL 1; POPE words; PSHL 4; DYNA words; PSHL 1; PSHE words; PSHL 3; PSHE words; ADD; EXIT";
  EXPECT_EQ(Play(Program2(grow, arrays)).exitCode, 0);
  // Asking for one element when there are two changes nothing: element 1 stays within bounds and
  // still holds its 5.
  const char* keep = "PSHL 5; PSHL 1; POPE words; PSHL 1; DYNA words; PSHL 1; PSHE words; EXIT";
  EXPECT_EQ(Play(Program2(keep, arrays)).exitCode, 5);
  const char* bits = "PSHL 15; PSHL 0; PSHL 4; POPA bits; PSHL 40; DYNA bits; PSHL 0; PSHL 32; PSHA bits; EXIT";
  EXPECT_EQ(Play(Program1(bits, arrays)).exitCode, 0);
  // The array keeps its 4 bits after the smaller request, and the range from 3 to 6 runs past
  // them.
  EXPECT_EQ(Play(Program1("PSHL 2; DYNA bits; PSHL 3; PSHL 4; PSHA bits; EXIT", arrays)).status, 11);
  EXPECT_EQ(Play(Program1("PSHL 9; DYNA n; PSH0; EXIT", arrays)).status, 11);  // not an array
  // An image array takes its new storage as well.
  EXPECT_EQ(Play(Program2("PSHL 8; DYNA table; PSHL 7; PSHE table; EXIT",
                          [](JamAssembler& a) { a.IntegerArrayData("table", {1, 2}); }))
                .exitCode,
            0);
}

TEST(JamArrayTest, Version2CopiesAnImageArrayOnItsFirstWrite) {
  JamAssembler a(2);
  a.IntegerArrayData("table", {1, 2, 3});
  a.BooleanArrayData("pattern", {0x0F}, 8);
  a.Procedure("main", 0, R"(
      PSHL 99; PSHL 1; POPE table
      PSHL 1; PSHL 7; PSHL 1; POPA pattern
      PSHL 0; PSHE table; PSHL 1; PSHE table; ADD; PSHL 2; PSHE table; ADD
      PSHL 100; MULT
      PSHL 0; PSHL 8; PSHA pattern; ADD
      EXIT
  )");
  a.Action("RUN", "", {"main"});
  JamBytes image = a.Build();
  // Kept for the comparison at the end. The first run gets a copy of the image through Play, so it
  // could not change this one in any case.
  const JamBytes before = image;
  const JamOutcome out = Play(image);
  EXPECT_EQ(out.status, 0);
  // The table sums to 103 after its middle element became 99, and setting bit 7 turns the pattern
  // 0x0F into 0x8F, which is 143. Together that is 10300 + 143 = 10443.
  EXPECT_EQ(out.exitCode, (1 + 99 + 3) * 100 + 0x8F);
  CAlteraJtagConfig jtag;
  // Played directly so that the player works on these very bytes. The matching exit code would not
  // reveal a write into the image, because the program stores the same values every time; the byte
  // comparison that follows does.
  EXPECT_EQ(qmjtagtest::PlayJam(jtag, image, "RUN").exitCode, out.exitCode);
  EXPECT_EQ(image, before);  // the image itself is never written
  // A read-only action costs no copy and sees the initial data.
  EXPECT_EQ(Play(Program2("PSHL 2; PSHE table; EXIT", [](JamAssembler& b) { b.IntegerArrayData("table", {4, 5, 6}); }))
                .exitCode,
            6);
}

TEST(JamArrayTest, CompressedArraysAreReadableButNotWritable) {
  // 300 bytes are 2400 bits. The read at 2392 is the last byte, (299 % 7) * 11 = 55, and 2400 is
  // the first bit outside the array.
  JamBytes bytes(300);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i % 7) * 11);
  const Symbols packed = [&](JamAssembler& a) { a.CompressedBooleanArray("packed", bytes); };
  EXPECT_EQ(Play(Program2("PSHL 2392; PSHL 8; PSHA packed; EXIT", packed)).exitCode, bytes[299]);
  EXPECT_EQ(Play(Program2("PSHL 2400; PSHL 1; PSHA packed; EXIT", packed)).status, 11);
  // Version 2 refuses this write although it lets a program write to an uncompressed image array.
  EXPECT_EQ(Play(Program2("PSHL 1; PSHL 0; PSHL 1; POPA packed; PSH0; EXIT", packed)).status, 11);
}

// ------------------------------------------------------------ lists

TEST(JamInitListTest, Version1SetsSymbolsByNameWithoutRegardToCase) {
  const Symbols vars = [](JamAssembler& a) {
    a.Scalar("Count", 1);
    a.Scalar("other", 2);
  };
  // One character over the longest name an entry may have. longEntry has to outlive the cases,
  // which hold a pointer into its text.
  const std::string longName(kJbcMaxInitNameLength + 1, 'x');
  const std::string longEntry = longName + "=5";
  struct C {
    std::vector<const char*> list;
    int exitCode;
  };
  // The exit code is Count * 100 + other, with 1 and 2 as defaults. Entries without "=" are passed
  // over, digits are read up to the first other character, and a later entry replaces an earlier
  // one. Neither a shorter nor a longer name matches Count. 4294967297 is 2^32 + 1, hence the wrap
  // to 1.
  const C cases[] = {
      {{"COUNT=7"}, 702},
      {{"count=7", "OTHER=40"}, 740},
      {{"noequals", "count=12abc"}, 1202},
      {{"count=", "other=-3"}, 0},  // no digits: 0; no sign: 0
      {{"count=7", "count=8"}, 802},
      {{"cou=7", "counter=7", longEntry.c_str()}, 102},
      {{"count=4294967297"}, 102},  // wraps to 1
  };
  const JamBytes image = Program1("PSHV Count; PSHL 100; MULT; PSHV other; ADD; EXIT", vars);
  for (const C& c : cases) {
    std::vector<const char*> list = c.list;
    // The player finds the end of the list by its null pointer, so every list needs one; it is
    // added to a copy because the cases are const.
    list.push_back(nullptr);
    SCOPED_TRACE(list[0]);
    EXPECT_EQ(Play(image, nullptr, list.data()).exitCode, c.exitCode);
  }
  EXPECT_EQ(Play(image).exitCode, 102);
  // A version-2 program keeps its symbols: the list chooses procedures.
  const char* list[] = {"count=9", nullptr};
  EXPECT_EQ(Play(Program2("PSHV Count; EXIT", vars), "RUN", list).exitCode, 1);
}

TEST(JamInitListTest, Version2ProcedureSelectionByAttributeAndList) {
  // Procedures of attributes 0, 1, 2 and 3 each set their bit; the last one
  // (attribute 0) exits with the bits set.
  JamAssembler a(2);
  a.Scalar("ran");
  // The position in this array is both the procedure's attribute and the bit it sets: "optional"
  // has attribute 1 and sets 0b0010, "three" has attribute 3 and sets 0b1000.
  const char* names[] = {"always", "optional", "usual", "three"};
  for (int i = 0; i < 4; ++i)
    a.Procedure(names[i], static_cast<uint8_t>(i),
                "PSHV ran; PSHL " + std::to_string(1 << i) + "; OR; POPV ran; RET");
  a.Procedure("report", 0, "PSHV ran; EXIT");
  a.Action("RUN", "", {"always", "optional", "usual", "three", "report"});
  const JamBytes image = a.Build();
  struct C {
    std::vector<const char*> list;
    int ran;
  };
  // Attribute 1 runs only if an entry gives it a nonzero value, while 2 and 3 run unless an entry
  // gives 0. Without entries bits 0, 2 and 3 are set, so 0b1101. Where entries for one procedure
  // disagree, a nonzero one wins whatever the order, unlike the version-1 list, where the last one
  // counts.
  const C cases[] = {
      {{}, 0b1101},
      {{"OPTIONAL=1"}, 0b1111},
      {{"optional=5"}, 0b1111},
      {{"optional=0"}, 0b1101},
      {{"usual=0"}, 0b1001},
      {{"usual=1"}, 0b1101},
      {{"three=0"}, 0b0101},
      {{"always=0"}, 0b1101},  // attribute 0 ignores the list
      {{"usual=0", "usual=1"}, 0b1101},  // marked to run wins
      {{"optional=0", "optional=2"}, 0b1111},
  };
  for (const C& c : cases) {
    std::vector<const char*> list = c.list;
    list.push_back(nullptr);
    // Tests the case's own list, because list[0] is already the null terminator when there are no
    // entries.
    SCOPED_TRACE(c.list.empty() ? "no entries" : c.list[0]);
    const JamOutcome out = Play(image, "RUN", list.data());
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.exitCode, c.ran);
  }
  // A null list selects the same procedures as an empty one.
  const JamOutcome none = Play(image);
  EXPECT_EQ(none.exitCode, 0b1101);
}

TEST(JamInitListTest, ProceduresThatDoNotRunAreSkippedAtReturnsToo) {
  JamAssembler a(2);
  a.Scalar("ran");
  a.Procedure("first", 1, "PSHL 1; POPV ran; RET");
  a.Procedure("second", 0, "PSHV ran; PSHL 10; ADD; POPV ran; RET");
  a.Procedure("third", 1, "PSHL 99; EXIT");
  // "first" is passed over at the start and "third" when "second" returns, so skipping is
  // exercised at both places where the player picks a procedure. "second" leaves 10 in ran, but a
  // run that ends by RET still reports exit code 0.
  a.Action("RUN", "", {"first", "second", "third"});
  const JamBytes image = a.Build();
  // The last procedure that runs returns: exit code 0.
  JamOutcome out = Play(image);
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.exitCode, 0);
  const char* list[] = {"third=1", nullptr};
  EXPECT_EQ(Play(image, "RUN", list).exitCode, 99);
  // The next procedure that runs lies outside the code: the RETURN that
  // moves to it fails (offset 27: first 11 bytes, second 17 with its RETURN
  // last); at the start no instruction has run and none is named.
  const size_t procedures = JamReadWord(image, static_cast<size_t>(JamFieldOffset(2, JamField::kProcedureTable)));
  JamBytes bad = image;
  // Procedure records are 13 bytes long with the code offset at byte 9, so this moves the start of
  // "third" far outside the code. The list has to select "third", or the bad offset would not be
  // used.
  qmjtagtest::JamWriteWord(&bad, procedures + 2 * 13 + 9, 5000);
  out = Play(bad, "RUN", list);
  EXPECT_EQ(out.status, 11);
  EXPECT_EQ(out.errorAddress, 27);
  bad = image;
  // Record 1 is "second", the first procedure to run when there is no list, so the bad offset is
  // met before any instruction.
  qmjtagtest::JamWriteWord(&bad, procedures + 1 * 13 + 9, 5000);
  out = Play(bad);
  EXPECT_EQ(out.status, 11);
  EXPECT_EQ(out.errorAddress, kNotWritten);
  EXPECT_EQ(out.exitCode, kNotWritten);
}

// ------------------------------------------------------------ output

TEST(JamOutputTest, PrintAndExportConsumeTheirOperandsAndPrintNothing) {
  qmtest::DebugOutputCapture debug;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The 7 pushed first is what EXIT should find. An operand left behind by PINT, PCHR or EXPT
  // would lie on top of it and become the exit code instead; the 8 does the same for the three
  // operands of EXPV in version 2.
  const JamOutcome v1 = Play(Program1(R"(
      PSHL 7
      PSTR "hello"; PSHL 42; PINT; PSHL 65; PCHR; PRNT
      PSHL 3; EXPT "KEY"
      EXIT
  )"));
  const JamOutcome v2 = Play(Program2(R"(
      PSHL 8
      PSHL 1; PSHL 2; PSHL 3; EXPV "BITS"
      PSHL 3; EXPT "KEY"; PSTR "bye"; PRNT
      EXIT
  )"));
  // Both captures end before the first expectation, so that a failure message from the test
  // framework is not swallowed by them.
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(v1.exitCode, 7);
  EXPECT_EQ(v2.exitCode, 8);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  EXPECT_EQ(debug.Text(), "");
}

}  // namespace
