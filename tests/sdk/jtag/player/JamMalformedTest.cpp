// Malformed byte-code images: every truncation, offsets and indices out of
// their tables, and a bounded run of random corruptions of assembled
// programs. Each ends with some status (a truncation or an out-of-table
// offset or index with a nonzero one), and none makes the player or the
// queries read or write outside the image, the stack or an array (the
// sanitizer builds check that). A corrupted program may loop for ever: runs
// are bounded by an instruction hook and a clock budget that abandon them by
// throwing, which also shows that an abandoned run frees what it holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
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

struct RunAbandoned {};

constexpr int kInstructionBudget = 20000;
constexpr int kClockBudget = 20000;
int g_instructions = 0;

// Clocks are counted, not driven; time does not pass.
class BudgetJtagConfig final : public CAlteraJtagConfig {
 public:
  int JtagIo(int, int tdi, int) override {
    if (++clocks_ > kClockBudget) throw RunAbandoned{};
    return tdi != 0 ? 1 : 0;
  }
  int Delay(int) override { return 1; }

 private:
  int clocks_ = 0;
};

// The component heap for these tests: counted, and refusing blocks above a
// megabyte (a corrupted size would otherwise ask for gigabytes).
struct CappedHeap {
  static inline int live = 0;
  static void* Allocate(size_t bytes) {
    if (bytes > (1u << 20)) return nullptr;
    ++live;
    return std::malloc(bytes);
  }
  static void Release(void* block) {
    --live;
    std::free(block);
  }
  static constexpr JtagAllocator kTable = {&Allocate, &Release};
};

class JamMalformedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CappedHeap::live = 0;
    SetJtagAllocator(&CappedHeap::kTable);
    SetJbcInstructionHook([] {
      if (++g_instructions > kInstructionBudget) throw RunAbandoned{};
    });
  }
  void TearDown() override {
    SetJbcInstructionHook(nullptr);
    SetJtagAllocator(nullptr);
    EXPECT_EQ(CappedHeap::live, 0);
  }
};

// Plays the image (abandoned runs give -1) and asks every query of it.
int PlayAndQuery(JamBytes image, const char* action, const char* const* list) {
  int status = -1;
  {
    BudgetJtagConfig jtag;
    g_instructions = 0;
    try {
      status = qmjtagtest::PlayJam(jtag, image, action, list).status;
    } catch (const RunAbandoned&) {
    }
    uint16_t stored = 0, computed = 0;
    jtag.CheckCrc(&stored, &computed);
    int version = 0, actions = 0, procedures = 0;
    jtag.GetFileInfo(&version, &actions, &procedures);
    for (int a = -1; a < 4; ++a) {
      const char* name = nullptr;
      const char* description = nullptr;
      JbcProcedureInfo* records = nullptr;
      jtag.GetActionInfo(a, &name, &description, &records);
      while (records != nullptr) {
        JbcProcedureInfo* next = records->next;
        CappedHeap::Release(records);
        records = next;
      }
    }
    char key[16], value[16];
    for (int index = 0, n = 0; n < 64 && jtag.GetNote(&index, key, value, sizeof key) == 0; ++n) {
    }
    jtag.GetNote(nullptr, const_cast<char*>("DEVICE"), value, sizeof value);
  }
  return status;
}

struct Seed {
  const char* name;
  JamBytes image;
  const char* action;
  std::vector<const char*> list;
};

// Programs that use most of the instruction set and every symbol class.
std::vector<Seed> Seeds() {
  std::vector<Seed> seeds;
  const char* body = R"(
      PSHL 1; POPV i
      PSHL @loop; PSHV count; PSHL 1
    loop:
      PSHV i; PSHV i; POPE words; PSHV i; PSHV i; PSHL 1; POPA flags
      NEXT i
      PSHL 2; PSHE words; PSHL 3; PSHE table; ADD; POPV sum
      PSHL 0; PSHL 8; PSHL 8; COPY flags, pattern
      PSHL 0; PSHL 0; PSHL 8; PSHL 0; CMPA flags, pattern, pattern; POPT
      PSHL 16; PSHL 4; PSHA packed; POPV sum
      PSHL 10; PSHL 6; ISS; PSHL 32; PSHL 0; DSSC; POPV id
      PSHL 2; PSHL 0; DPRA pattern; PSHL 1; IPO; PSHL 3; PSHL 5; DPOL; DSTP DRPAUSE; ISTP IRPAUSE
      PSHL 12; PSHL 0; DS flags; PSHL 32; PSHL 0; PSHL 4; DSC pattern, flags
      PSHL 8; PSHL 5; IS pattern
      PSHL 4; PSHL 0xFF; PSHL 0xF0; PSHL 0x30; CMPS; POPV sum
      PSHL 5; CALL @sub; POPT
      PSHL 8; DYNA words; PSHL 7; PSHE words; POPT
      PSHV sum; PSHV id; XOR; PSHL 3; SHL; PSHL 7; MOD; ABS; POPV sum
      PSHL 1; PSHL 2; PSHL 3; PSHL 4; PSHL 5; PSHL 6; PSHL 7; PSHL 8; PSHL 9; BCH0
      SWPN 3; DUPN 2; POPT; POPT; POPT; POPT; POPT; POPT; POPT; POPT; POPT; POPT; POPT; POPT; POPT
      PSHL 7; PINT; PSTR "text"; PRNT; PSHL 1; EXPT "KEY"
      ST DRSHIFT; SINT IDLE
      JMP @end
    sub:
      SWP; PSHL 2; MULT; SWP; RET
    end:
      PSHV sum; PSHL 0; AND
  )";
  auto symbols = [](JamAssembler& a) {
    a.Scalar("i");
    a.Scalar("count", 6);
    a.Scalar("sum");
    a.Scalar("id");
    a.IntegerArray("words", 8);
    a.BooleanArray("flags", 40);
    a.IntegerArrayData("table", {5, 6, 7, 8});
    a.BooleanArrayData("pattern", {0xA5, 0x5A, 0x0F, 0xF0}, 32);
    JamBytes bytes(200);
    for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<uint8_t>(k % 3 == 0 ? 0 : k * 13);
    a.CompressedBooleanArray("packed", bytes);
  };
  {
    JamAssembler a(1);
    symbols(a);
    a.Note("DEVICE", "EPM7064");
    a.Code(std::string(body) + "\nPSHL 0; PSHL 4; WAIT IDLE, IDLE; EXIT");
    seeds.push_back({"version 1", a.Build(), nullptr, {"COUNT=3", "noequals", "sum=7", nullptr}});
  }
  {
    JamAssembler a(2);
    symbols(a);
    a.Note("DEVICE", "EPM7064");
    a.Note("CREATOR", "tests");
    a.Procedure("prepare", 2, "PSHL 9; PSHL 1; POPE table; PSHL 1; PSHL 3; PSHL 1; POPA pattern; RET");
    a.Procedure("work", 0, std::string(body) + "\nPOPT; RET");
    a.Procedure("optional", 1, "PSHL 1; PSHL 2; PSHL 3; EXPV \"BITS\"; RET");
    a.Procedure("finish", 0, "PSHL 1; PSHL 2; PSHL 4; PSHL 0; WAIT IDLE, IDLE; PSHL 0; EXIT");
    a.Action("PROGRAM", "Program", {"prepare", "work", "optional", "finish"});
    a.Action("VERIFY", "Verify", {"finish"});
    seeds.push_back({"version 2", a.Build(), "PROGRAM", {"optional=1", "prepare=1", nullptr}});
  }
  return seeds;
}

TEST_F(JamMalformedTest, TheSeedsRunToTheirEnd) {
  for (const Seed& s : Seeds()) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(PlayAndQuery(s.image, s.action, s.list.data()), 0);
  }
}

TEST_F(JamMalformedTest, EveryTruncationIsUnreadable) {
  for (const Seed& s : Seeds()) {
    for (size_t length = 0; length < s.image.size(); ++length) {
      SCOPED_TRACE(testing::Message() << s.name << ", " << length << " bytes");
      ASSERT_NE(PlayAndQuery(JamBytes(s.image.begin(), s.image.begin() + static_cast<long>(length)), s.action,
                             s.list.data()),
                0);
    }
  }
}

TEST_F(JamMalformedTest, TableOffsetsAndCountsOutsideTheImage) {
  const JamField fields[] = {JamField::kStringTable,   JamField::kSymbolTable,  JamField::kDataSection,
                             JamField::kCodeSection,   JamField::kDebugSection, JamField::kCrcOffset,
                             JamField::kSymbolCount,   JamField::kActionTable,  JamField::kProcedureTable,
                             JamField::kActionCount,   JamField::kProcedureCount};
  for (const Seed& s : Seeds()) {
    const int version = (s.image[3] & 1) + 1;
    const uint32_t size = static_cast<uint32_t>(s.image.size());
    for (JamField f : fields) {
      if (version == 1 && (f == JamField::kActionTable || f == JamField::kProcedureTable ||
                           f == JamField::kActionCount || f == JamField::kProcedureCount))
        continue;
      for (uint32_t value : {size + 1, size + 1000, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(testing::Message() << s.name << ", field at " << JamFieldOffset(version, f) << " = " << value);
        JamBytes image = s.image;
        JamWriteWord(&image, static_cast<size_t>(JamFieldOffset(version, f)), value);
        EXPECT_EQ(PlayAndQuery(image, s.action, s.list.data()), 2);
      }
    }
  }
}

TEST_F(JamMalformedTest, IndicesOutsideTheirTables) {
  // Version 2: a symbol index in an instruction, a procedure's next index,
  // an action's first procedure, a symbol name and an array's data offset.
  JamAssembler a(2);
  a.Scalar("x", 1);
  a.IntegerArrayData("table", {1, 2, 3});
  a.Procedure("one", 2, "PSHV x; POPT; RET");
  a.Procedure("two", 0, "PSHL 0; EXIT");
  a.Action("RUN", "", {"one", "two"});
  const JamBytes good = a.Build();
  const char* list[] = {"one=1", nullptr};
  ASSERT_EQ(PlayAndQuery(good, "RUN", list), 0);
  const size_t code = JamReadWord(good, static_cast<size_t>(JamFieldOffset(2, JamField::kCodeSection)));
  const size_t procedures = JamReadWord(good, static_cast<size_t>(JamFieldOffset(2, JamField::kProcedureTable)));
  const size_t actions = JamReadWord(good, static_cast<size_t>(JamFieldOffset(2, JamField::kActionTable)));
  const size_t symbols = JamReadWord(good, static_cast<size_t>(JamFieldOffset(2, JamField::kSymbolTable)));
  struct Patch {
    const char* name;
    size_t offset;
    uint32_t value;
  };
  const Patch patches[] = {
      {"symbol index", code + 1, 2},
      {"symbol index, far", code + 1, 0xFFFFFFFF},
      {"next procedure", procedures + 4, 2},
      {"first procedure", actions + 8, 7},
      {"action name", actions, 0x00FFFFFF},
      {"procedure name", procedures, 0x00FFFFFF},
      {"array data", symbols + 13 + 5, 0x00FFFFFF},
      {"array size", symbols + 13 + 9, 0x00FFFFFF},
  };
  for (const Patch& p : patches) {
    SCOPED_TRACE(p.name);
    JamBytes image = good;
    JamWriteWord(&image, p.offset, p.value);
    EXPECT_EQ(PlayAndQuery(image, "RUN", list), 2);
  }
  // Version 1: a symbol name offset (16-bit) read for the list.
  JamAssembler b(1);
  b.Scalar("x", 1);
  b.Code("PSHV x; EXIT");
  JamBytes v1 = b.Build();
  const size_t table = JamReadWord(v1, static_cast<size_t>(JamFieldOffset(1, JamField::kSymbolTable)));
  v1[table + 1] = 0xFF;
  v1[table + 2] = 0xFF;
  const char* names[] = {"x=5", nullptr};
  EXPECT_EQ(PlayAndQuery(v1, nullptr, names), 2);
  EXPECT_EQ(PlayAndQuery(v1, nullptr, nullptr), 0);  // the names are read for a list only
}

TEST_F(JamMalformedTest, BoundedRandomCorruptions) {
  std::mt19937 random(4600);
  int abandoned = 0, failed = 0, runs = 0;
  for (const Seed& s : Seeds()) {
    const int version = (s.image[3] & 1) + 1;
    const size_t code = JamReadWord(s.image, static_cast<size_t>(JamFieldOffset(version, JamField::kCodeSection)));
    for (int round = 0; round < 4000; ++round) {
      JamBytes image = s.image;
      const int changes = 1 + static_cast<int>(random() % 4);
      for (int c = 0; c < changes; ++c) {
        // Every other change lands in the code, where it changes what runs.
        const size_t at = c % 2 == 0 ? random() % image.size() : code + random() % (image.size() - code);
        switch (random() % 3) {
          case 0:
            image[at] = static_cast<uint8_t>(random());
            break;
          case 1:
            image[at] ^= static_cast<uint8_t>(1u << (random() % 8));
            break;
          default:  // a big-endian word at a random place
            if (at + 4 <= image.size()) JamWriteWord(&image, at, static_cast<uint32_t>(random()));
            break;
        }
      }
      // Half of the rounds keep the header's tables readable by fixing the
      // CRC; the player does not check it, but the queries do.
      if (round % 2 == 0 && image.size() > 80) {
        const uint32_t crcAt = JamReadWord(image, static_cast<size_t>(JamFieldOffset((image[3] & 1) + 1,
                                                                                     JamField::kCrcOffset)));
        if (crcAt + 2 <= image.size()) qmjtagtest::JamFixCrc(&image);
      }
      const int status = PlayAndQuery(image, s.action, s.list.data());
      ++runs;
      if (status < 0) ++abandoned;
      if (status > 0) ++failed;
    }
  }
  // Most corruptions are found; some still play (or loop) as programs.
  EXPECT_GT(failed, runs / 4);
  RecordProperty("abandoned", abandoned);
  std::printf("%d runs: %d failed, %d abandoned\n", runs, failed, abandoned);
}

}  // namespace
