// Sizes and counts that a byte-code image states and cannot back: arrays
// the player would have to allocate or zero, a procedure count that keeps a
// chain walk going, names and notes whose texts run to the end of the image.
// Each crafted image is refused (or played) with a status quickly, and the
// player never asks the heap for more than the run's storage budget.
//
// Every case runs in a child process with a deadline, so that a player that
// loops or allocates without end is killed instead of holding the test. The
// child's heap hands out real blocks up to 64 MiB (and 512 MiB at once) and
// refuses anything bigger, recording the largest request and the most
// outstanding, so that no case allocates gigabytes on the machine.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sdk/jtag/AlteraJtagConfig.h"
#include "tests/sdk/jtag/support/JamAssembler.h"
#include "tests/sdk/jtag/support/JamTestRun.h"

namespace {

using qmjtagtest::JamAssembler;
using qmjtagtest::JamBytes;
using qmjtagtest::JamField;
using qmjtagtest::JamFieldOffset;
using qmjtagtest::JamReadWord;
using qmjtagtest::JamWriteWord;

// The storage a run may own: this floor plus 256 bytes per image byte (the
// documented budget).
constexpr int64_t kStorageFloor = int64_t{16} << 20;
int64_t StorageBudget(const JamBytes& image) { return kStorageFloor + 256 * static_cast<int64_t>(image.size()); }

constexpr double kDeadlineSeconds = 5.0;

// The child's heap: blocks carry their size in front.
struct RecordingHeap {
  static constexpr size_t kBlockCeiling = size_t{64} << 20;
  static constexpr size_t kLiveCeiling = size_t{512} << 20;
  static inline size_t largest = 0;
  static inline size_t live = 0;
  static inline size_t peak = 0;
  static void* Allocate(size_t bytes) {
    if (bytes > largest) largest = bytes;
    if (bytes > kBlockCeiling || live + bytes > kLiveCeiling) return nullptr;
    auto* block = static_cast<size_t*>(std::malloc(bytes + 16));
    if (block == nullptr) return nullptr;
    *block = bytes;
    live += bytes;
    if (live > peak) peak = live;
    return reinterpret_cast<char*>(block) + 16;
  }
  static void Release(void* p) {
    auto* block = reinterpret_cast<size_t*>(static_cast<char*>(p) - 16);
    live -= *block;
    std::free(block);
  }
  static constexpr JtagAllocator kTable = {&Allocate, &Release};
};

struct Report {
  bool finished = false;
  double seconds = 0;
  int status = -1;
  int64_t largest = 0;  // the largest block asked for
  int64_t peak = 0;     // the most bytes outstanding at once
};

// Runs f in a child under the recording heap; kills it at the deadline.
Report RunGuarded(const std::function<int()>& f) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    SetJtagAllocator(&RecordingHeap::kTable);
    Report r;
    r.status = f();
    SetJtagAllocator(nullptr);
    r.finished = true;
    r.largest = static_cast<int64_t>(RecordingHeap::largest);
    r.peak = static_cast<int64_t>(RecordingHeap::peak);
    const ssize_t n = write(fds[1], &r, sizeof r);
    _exit(n == static_cast<ssize_t>(sizeof r) ? 0 : 1);
  }
  close(fds[1]);
  Report r;
  pollfd p = {fds[0], POLLIN, 0};
  if (pid > 0 && poll(&p, 1, static_cast<int>(kDeadlineSeconds * 1000)) == 1 &&
      read(fds[0], &r, sizeof r) == static_cast<ssize_t>(sizeof r)) {
    waitpid(pid, nullptr, 0);
  } else {
    r = {};
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  close(fds[0]);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return r;
}

int Play(JamBytes& image, const char* action = nullptr, const char* const* list = nullptr) {
  CAlteraJtagConfig jtag;
  return qmjtagtest::PlayJam(jtag, image, action, list).status;
}

// ------------------------------------------------------------ images

JamBytes HugeIntegerArray() {  // 0x33333333 elements: 3.4 GB
  JamAssembler a(1);
  a.RawSymbol("big", qmjtagtest::kJamIntegerArray, 0, 0x33333333);
  a.Code("PSHL 0; EXIT");
  return a.Build();
}

JamBytes ManyLargestBooleanArrays() {  // 34 x 256 MB: 8.5 GB zeroed
  JamAssembler a(2);
  for (int i = 0; i < 34; ++i) a.RawSymbol("b" + std::to_string(i), qmjtagtest::kJamBooleanArray, 0, 0x7FFFFFFF);
  a.Procedure("main", 0, "PSHL 0; EXIT");
  a.Action("RUN", "", {"main"});
  return a.Build();
}

JamBytes GrowingResizeLoop() {  // each round 4 MiB more, without end
  JamAssembler a(1);
  a.IntegerArray("words", 1);
  a.Scalar("n", 0);
  a.Code(R"(
    loop:
      PSHV n; PSHL 0x100000; ADD; POPV n
      PSHV n; DYNA words
      JMP @loop
  )");
  return a.Build();
}

JamBytes SharedCompressedStream() {  // 400 arrays decompress one 256 KB stream
  JamAssembler a(1);
  a.CompressedBooleanArray("c0", JamBytes(256 * 1024, 0));
  for (int i = 1; i < 400; ++i) a.RawSymbol("c" + std::to_string(i), qmjtagtest::kJamCompressedBooleans, 0, 0);
  a.Code("PSHL 0; EXIT");
  return a.Build();
}

JamBytes PreambleOfOnes() {  // 2^31 - 1 bits of ones
  JamAssembler a(1);
  a.Code("PSHL 0x7FFFFFFF; DPR; PSHL 0; EXIT");
  return a.Build();
}

// A chain b -> c -> b under a procedure count of 2^32 - 1.
JamBytes ChainUnderAHugeProcedureCount() {
  JamAssembler a(2);
  a.Procedure("a", 0, "RET");
  a.Procedure("b", 0, "RET");
  a.Procedure("c", 0, "RET");
  a.Action("RUN", "", {"a", "b", "c"});
  JamBytes image = a.Build();
  const size_t procedures = JamReadWord(image, static_cast<size_t>(JamFieldOffset(2, JamField::kProcedureTable)));
  JamWriteWord(&image, procedures + 2 * 13 + 4, 1);
  JamWriteWord(&image, static_cast<size_t>(JamFieldOffset(2, JamField::kProcedureCount)), 0xFFFFFFFF);
  return image;
}

// Version 1: 150000 scalars and 150000 notes whose names, keys and values
// all start a run of two million letters that ends only at the image's end;
// the code is PSHL 0; EXIT.
JamBytes LongUnterminatedNames() {
  constexpr uint32_t kSymbols = 150000, kNotes = 150000, kRun = 2000000;
  const uint32_t symbolTable = 52, noteTable = symbolTable + 11 * kSymbols, run = noteTable + 8 * kNotes;
  const uint32_t code = run + kRun + 1, crc = code + 6;
  JamBytes image(crc + 2, 0);
  JamWriteWord(&image, 0, 0x4A414D00);
  auto field = [&](JamField f, uint32_t value) {
    JamWriteWord(&image, static_cast<size_t>(JamFieldOffset(1, f)), value);
  };
  field(JamField::kStringTable, run);
  field(JamField::kNoteStrings, run);
  field(JamField::kNoteTable, noteTable);
  field(JamField::kSymbolTable, symbolTable);
  field(JamField::kDataSection, code);
  field(JamField::kCodeSection, code);
  field(JamField::kDebugSection, crc);
  field(JamField::kCrcOffset, crc);
  field(JamField::kNoteCount, kNotes);
  field(JamField::kSymbolCount, kSymbols);
  for (uint32_t i = 0; i < kSymbols; ++i) image[symbolTable + 11 * i] = qmjtagtest::kJamScalar;  // name offset 0
  std::memset(image.data() + run, 'A', kRun);
  const uint8_t program[] = {0x40, 0, 0, 0, 0, 0x25};  // PSHL 0; EXIT
  std::memcpy(image.data() + code, program, sizeof program);
  qmjtagtest::JamFixCrc(&image);
  return image;
}

struct Case {
  const char* name;
  JamBytes image;
  std::function<int(JamBytes&)> run;
  int status;
};

std::vector<Case> Cases() {
  static const char* const kList[] = {"A=1", "AB=2", "B=3", nullptr};
  std::vector<Case> cases;
  cases.push_back({"an integer array of 3.4 GB", HugeIntegerArray(), [](JamBytes& i) { return Play(i); }, 1});
  cases.push_back({"34 Boolean arrays of 256 MB", ManyLargestBooleanArrays(),
                   [](JamBytes& i) { return Play(i, "RUN"); }, 1});
  cases.push_back({"a resize loop that grows without end", GrowingResizeLoop(), [](JamBytes& i) { return Play(i); },
                   1});
  cases.push_back({"400 arrays decompressing one stream", SharedCompressedStream(),
                   [](JamBytes& i) { return Play(i); }, 1});
  cases.push_back({"a preamble of 2^31 - 1 ones", PreambleOfOnes(), [](JamBytes& i) { return Play(i); }, 1});
  cases.push_back({"GetActionInfo on a chain under a procedure count of 2^32 - 1", ChainUnderAHugeProcedureCount(),
                   [](JamBytes& i) {
                     CAlteraJtagConfig jtag;
                     jtag.SetProgram(i.data(), static_cast<int>(i.size()));
                     JbcProcedureInfo* records = nullptr;
                     return jtag.GetActionInfo(0, nullptr, nullptr, &records);
                   },
                   2});
  cases.push_back({"GetFileInfo under a procedure count of 2^32 - 1", ChainUnderAHugeProcedureCount(),
                   [](JamBytes& i) {
                     CAlteraJtagConfig jtag;
                     jtag.SetProgram(i.data(), static_cast<int>(i.size()));
                     int version = 0, actions = 0, procedures = 0;
                     return jtag.GetFileInfo(&version, &actions, &procedures);
                   },
                   2});
  cases.push_back({"an initialisation list over names that run to the image's end", LongUnterminatedNames(),
                   [](JamBytes& i) { return Play(i, nullptr, kList); }, 0});
  cases.push_back({"GetNote by key over keys that run to the image's end", LongUnterminatedNames(),
                   [](JamBytes& i) {
                     CAlteraJtagConfig jtag;
                     jtag.SetProgram(i.data(), static_cast<int>(i.size()));
                     char value[16];
                     return jtag.GetNote(nullptr, const_cast<char*>("KEY"), value, sizeof value);
                   },
                   4});
  return cases;
}

TEST(JamLimitsTest, SizesAndCountsTheImageCannotBackEndQuickly) {
  for (Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Report r = RunGuarded([&c] { return c.run(c.image); });
    EXPECT_TRUE(r.finished) << "no answer within " << kDeadlineSeconds << " s";
    if (!r.finished) continue;
    std::printf("%s (%zu bytes): status %d in %.3f s, largest block %lld, peak %lld\n", c.name, c.image.size(),
                r.status, r.seconds, static_cast<long long>(r.largest), static_cast<long long>(r.peak));
    EXPECT_EQ(r.status, c.status);
    EXPECT_LT(r.seconds, kDeadlineSeconds);
    const int64_t budget = StorageBudget(c.image);
    EXPECT_LE(r.largest, budget);
    // The symbols' storage within the budget, a replaced block for a moment
    // beside its successor, and the tables of the run.
    EXPECT_LE(r.peak, 2 * budget + 16 * static_cast<int64_t>(c.image.size()));
  }
}

// Arrays without initial data up to the budget play, one bit more is out
// of memory; a resize within the budget keeps working, and one beyond it
// is out of memory too.
TEST(JamLimitsTest, ArraysWithinTheBudgetPlay) {
  // A Boolean array of the budget less the integer array's 4 MiB and less
  // extra bytes, then the integer array grown to 8 MiB when asked.
  auto build = [](int64_t extra, bool grow) {
    for (int64_t length = 0;;) {
      JamAssembler a(2);
      const int64_t bits = 8 * (kStorageFloor + 256 * length - 4 * 1024 * 1024 - extra);
      a.BooleanArray("bits", static_cast<int32_t>(bits));
      a.IntegerArray("words", 1024 * 1024);
      a.Procedure("main", 0, std::string(grow ? "PSHL 2097152; DYNA words\n" : "") + R"(
          PSHL 7; PSHL 1048575; POPE words
          PSHL 1048575; PSHE words; EXIT
      )");
      a.Action("RUN", "", {"main"});
      JamBytes image = a.Build();
      if (static_cast<int64_t>(image.size()) == length) return image;
      length = static_cast<int64_t>(image.size());  // the budget depends on the length
    }
  };
  struct Variant {
    const char* name;
    int64_t extra;
    bool grow;
    int status;  // the exit code (7) for a run that ends with status 0
  };
  const Variant variants[] = {
      {"the whole budget", 0, false, 7},
      {"one bit more", -1, false, -1},
      {"a resize that fits", 4 * 1024 * 1024, true, 7},
      {"a resize one byte beyond", 4 * 1024 * 1024 - 1, true, -1},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    JamBytes image = build(v.extra, v.grow);
    const Report r = RunGuarded([&] {
      CAlteraJtagConfig jtag;
      const qmjtagtest::JamOutcome out = qmjtagtest::PlayJam(jtag, image, "RUN");
      return out.status == 0 ? out.exitCode : -out.status;
    });
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.status, v.status);
    EXPECT_LE(r.largest, StorageBudget(image));
  }
}

// Preambles and postambles without data up to 65536 bits play; one bit
// more is out of memory before the chain driver holds it.
TEST(JamLimitsTest, OnesPreamblesUpTo65536Bits) {
  struct Amble {
    const char* statement;
    int32_t bits;
    int status;
  };
  const Amble ambles[] = {{"DPR", 65536, 0}, {"DPR", 65537, 1}, {"DPO", 65537, 1},
                          {"IPR", 65536, 0}, {"IPR", 65537, 1}, {"IPO", 65537, 1}};
  for (const Amble& a : ambles) {
    SCOPED_TRACE(testing::Message() << a.statement << " " << a.bits);
    JamAssembler asm1(1);
    asm1.Code("PSHL " + std::to_string(a.bits) + "; " + a.statement + "; PSHL 0; EXIT");
    JamBytes image = asm1.Build();
    EXPECT_EQ(Play(image), a.status);
  }
}

// Counts clocks (the chain is not driven) and abandons a run after a budget;
// no time passes in a wait.
struct RunAbandoned {};
class BudgetJtagConfig final : public CAlteraJtagConfig {
 public:
  int JtagIo(int, int tdi, int) override {
    if (++clocks_ > 100000) throw RunAbandoned{};
    return tdi != 0 ? 1 : 0;
  }
  int Delay(int) override { return 1; }

 private:
  long clocks_ = 0;
};

// The inputs the fuzz target kept: played as it plays them (the first byte's
// low two bits pick no action, "PROGRAM" or "VERIFY"), each ends quickly and
// holds little: they are small programs that name huge counts.
TEST(JamLimitsTest, FuzzInputsEndQuicklyAndHoldLittle) {
  int inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(QM_JAM_FUZZ_DIR)) {
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    JamBytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    static const char* const kActions[] = {nullptr, "PROGRAM", nullptr, "VERIFY"};
    const char* action = kActions[bytes[0] & 3];
    JamBytes image(bytes.begin() + 1, bytes.end());
    ++inputs;
    static long instructions = 0;
    const Report r = RunGuarded([&] {
      SetJbcInstructionHook([] {
        if (++instructions > 100000) throw RunAbandoned{};
      });
      BudgetJtagConfig jtag;
      try {
        return qmjtagtest::PlayJam(jtag, image, action).status;
      } catch (const RunAbandoned&) {
        return -1;
      }
    });
    EXPECT_TRUE(r.finished);
    EXPECT_LT(r.seconds, kDeadlineSeconds);
    std::printf("%s: status %d in %.3f s, peak %lld\n", entry.path().filename().c_str(), r.status, r.seconds,
                static_cast<long long>(r.peak));
    EXPECT_LE(r.peak, int64_t{1} << 20);
  }
  EXPECT_GT(inputs, 0);
}

}  // namespace
