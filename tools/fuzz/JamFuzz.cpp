// libFuzzer target over the Jam STAPL byte-code player and its queries. The
// input's first byte picks the options of the run; the rest is the program
// image, handed over in a block of exactly its size.
//
// The JTAG backend is the simulated chain of the JTAG tests (two devices),
// clocked once per JTAG clock; no sleep is taken. A program may legitimately
// loop or wait for ever, so a run is abandoned (by throwing through the
// player, which frees what it holds) after an instruction budget, a clock
// budget or a second of wall time. A slow input is then one instruction, the
// loading of an image or a query that takes long by itself.
//
// The component heap traps on a block above four times the run's storage
// budget (16 MiB plus 256 bytes per image byte; the chain driver's scan
// buffer may hold two preambles and an array's bits): a bigger request is a
// size the image cannot back. Below that it refuses blocks above 2 MiB (the
// run ends with status 1): an array within the budget is the program's to
// scan and copy bit by bit, which would make one input take seconds without
// finding anything.
#include <time.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/jtag/AlteraJtagConfig.h"
#include "tests/sdk/jtag/support/SimJtagChain.h"

namespace {

struct RunAbandoned {};

constexpr long kInstructionBudget = 50000;
constexpr long kClockBudget = 100000;
constexpr int64_t kLargestBlock = int64_t{2} << 20;
constexpr double kWallSeconds = 1.0;
constexpr int64_t kStorageFloor = int64_t{16} << 20;

long g_instructions = 0;
timespec g_start;
int64_t g_blockLimit = 0;

double Elapsed() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - g_start.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec - g_start.tv_nsec);
}

void InstructionHook() {
  ++g_instructions;
  if (g_instructions > kInstructionBudget || Elapsed() > kWallSeconds)
    throw RunAbandoned{};
}

void* Allocate(size_t bytes) {
  if (static_cast<int64_t>(bytes) > g_blockLimit) __builtin_trap();
  return static_cast<int64_t>(bytes) <= kLargestBlock ? std::malloc(bytes) : nullptr;
}
void Release(void* block) { std::free(block); }
constexpr JtagAllocator kHeap = {&Allocate, &Release};

void NoSleep(DWORD) {}

// Drives the simulated chain: one pin change per step of a clock.
class FuzzJtagConfig final : public CAlteraJtagConfig {
 public:
  FuzzJtagConfig() : chain_(Devices()) {}

  int JtagIo(int tms, int tdi, int readTdo) override {
    if (++clocks_ > kClockBudget) throw RunAbandoned{};
    if ((clocks_ & 4095) == 0 && Elapsed() > kWallSeconds) throw RunAbandoned{};
    chain_.SetTms(tms != 0 ? 1 : 0);
    chain_.SetTdi(tdi != 0 ? 1 : 0);
    const int tdo = readTdo != 0 ? chain_.Tdo() : 0;
    chain_.SetTck(1);
    chain_.SetTck(0);
    if (chain_.Trace().size() > 4096) chain_.ClearTrace();
    return tdo;
  }
  int Delay(int) override { return 1; }

 private:
  static std::vector<qmjtagtest::SimJtagDevice> Devices() {
    qmjtagtest::SimJtagDevice cpld;
    cpld.irLength = 10;
    cpld.idcode = 0x020A10DD;
    cpld.userLength = 16;
    cpld.userData.assign(16, 1);
    qmjtagtest::SimJtagDevice other;
    other.irLength = 8;
    return {cpld, other};
  }

  qmjtagtest::SimJtagChain chain_;
  long clocks_ = 0;
};

void FreeRecords(JbcProcedureInfo* list) {
  while (list != nullptr) {
    JbcProcedureInfo* next = list->next;
    std::free(list);
    list = next;
  }
}

// Options (first byte): bits 0-1 the action (none, "PROGRAM", the name of
// action 0, "VERIFY"), bit 2 an initialisation list (the procedures of
// action 0 and a few symbol names), bit 3 a workspace, bit 4 reset at end,
// bit 5 the decompressor over the image directly.
void RunOne(uint8_t options, BYTE* image, int length) {
  FuzzJtagConfig jtag;
  if ((options & 0x08) != 0) jtag.SetWorkspace(kJtagWorkspaceSize);
  jtag.SetProgram(image, length);

  uint16_t stored = 0, computed = 0;
  jtag.CheckCrc(&stored, &computed);
  int version = 0, actions = 0, procedures = 0;
  jtag.GetFileInfo(&version, &actions, &procedures);
  std::string firstAction;
  std::vector<std::string> entries;
  for (int a = 0; a < actions && a < 16; ++a) {
    const char* name = nullptr;
    const char* description = nullptr;
    JbcProcedureInfo* records = nullptr;
    if (jtag.GetActionInfo(a, &name, &description, &records) == 0 && a == 0) {
      firstAction = name != nullptr ? name : "";
      int k = 0;
      for (const JbcProcedureInfo* r = records; r != nullptr && k < 8; r = r->next, ++k)
        entries.push_back(std::string(r->name) + (k % 2 == 0 ? "=1" : "=0"));
    }
    FreeRecords(records);
  }
  jtag.GetActionInfo(actions, nullptr, nullptr, nullptr);
  char key[32], value[32];
  for (int index = 0, n = 0; n < 64 && jtag.GetNote(&index, key, value, sizeof key) == 0; ++n) {
  }
  jtag.GetNote(nullptr, const_cast<char*>("DEVICE"), value, sizeof value);

  if ((options & 0x20) != 0) {
    std::vector<BYTE> out(static_cast<size_t>(std::min<int64_t>(int64_t{256} * length, 1 << 20)));
    jtag.Decompress(image, length, out.data(), static_cast<int64_t>(out.size()), (options & 0x40) != 0 ? 2 : 1);
  }

  static const char* const kActions[] = {nullptr, "PROGRAM", nullptr, "VERIFY"};
  const char* action = (options & 3) == 2 ? firstAction.c_str() : kActions[options & 3];
  for (const char* s : {"A=1", "I=5", "COUNT=3", "DO_VERIFY=0", "noequals"}) entries.emplace_back(s);
  std::vector<const char*> list;
  for (const std::string& e : entries) list.push_back(e.c_str());
  list.push_back(nullptr);
  jtag.SetAction(action);
  jtag.SetInitList((options & 0x04) != 0 ? list.data() : nullptr);
  int errorAddress = 0, exitCode = 0, format = 0;
  g_instructions = 0;
  try {
    jtag.ExecuteJbc((options & 0x10) != 0 ? 1 : 0, &errorAddress, &exitCode, &format);
  } catch (const RunAbandoned&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetJtagAllocator(&kHeap);
  SetJtagSleep(&NoSleep);
  SetJbcInstructionHook(&InstructionHook);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 24)) return 0;
  const int length = static_cast<int>(size - 1);
  // An exact block, so that a read past the image is caught.
  BYTE* image = length > 0 ? static_cast<BYTE*>(std::malloc(static_cast<size_t>(length))) : nullptr;
  if (length > 0) std::memcpy(image, data + 1, static_cast<size_t>(length));
  g_blockLimit = 4 * (kStorageFloor + 256 * static_cast<int64_t>(length));
  clock_gettime(CLOCK_MONOTONIC, &g_start);
  RunOne(data[0], image, length);
  std::free(image);
  return 0;
}
