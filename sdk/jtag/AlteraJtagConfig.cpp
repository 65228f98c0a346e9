// CAlteraJtagConfig: construction, the device and pin operations, the
// workspace, and the sleep and heap the chain driver uses.
#include "sdk/jtag/AlteraJtagConfig.h"

#include <atomic>
#include <cstdlib>

#include "sdk/jtag/FpgaProgramFile.h"
#include "sdk/jtag/JtagMemory.h"

namespace {

void SystemSleep(DWORD milliseconds) { Sleep(milliseconds); }

// Shared by the whole process, so a replacement affects the delays of every object; being atomic,
// it can be swapped while another thread is in Delay.
std::atomic<JtagSleep> g_sleep{&SystemSleep};

const JtagAllocator kProcessHeap = {&std::malloc, &std::free};
// Holds the table's address, not a copy, so an installed table must outlive its use.
std::atomic<const JtagAllocator*> g_allocator{&kProcessHeap};

}  // namespace

// Mapping null to the default keeps the pointer callable, which is why Delay calls it without a
// check.
void SetJtagSleep(JtagSleep sleep) { g_sleep.store(sleep != nullptr ? sleep : &SystemSleep); }

void SetJtagAllocator(const JtagAllocator* allocator) {
  g_allocator.store(allocator != nullptr ? allocator : &kProcessHeap);
}

BYTE* JtagAllocate(int64_t bytes) {
  // Tested before the cast, which would turn a negative count into a huge size. Callers get null
  // here just as for a failed allocation.
  if (bytes <= 0) return nullptr;
  return static_cast<BYTE*>(g_allocator.load()->allocate(static_cast<size_t>(bytes)));
}

void JtagRelease(BYTE* block) {
  // Goes through the table installed at this moment, so swap tables only while no block is
  // outstanding.
  if (block != nullptr) g_allocator.load()->release(block);
}

CAlteraJtagConfig::CAlteraJtagConfig()
    : m_pProgramFile(new CAlteraCpldProgramFile),
      m_nProgressState(0),
      m_nProgressPercent(0),
      m_pLock(new CCriticalSection),
      m_pProgram(nullptr),
      m_nProgramLength(0),
      m_pWorkspace(nullptr),
      m_nWorkspaceSize(0),
      m_pszAction(nullptr),
      m_ppszInitList(nullptr),
      m_nTapState(kJtagStateUnknown),
      m_nDrStopState(kJtagRunTestIdle),
      m_nIrStopState(kJtagRunTestIdle),
      m_nDrPreambleLength(0),
      m_pDrPreamble(nullptr),
      m_nDrPostambleLength(0),
      m_pDrPostamble(nullptr),
      m_nIrPreambleLength(0),
      m_pIrPreamble(nullptr),
      m_nIrPostambleLength(0),
      m_pIrPostamble(nullptr),
      m_pDrBuffer(nullptr),
      m_nDrBufferCapacity(0),
      m_pIrBuffer(nullptr),
      m_nIrBufferCapacity(0),
      m_nInputLength(0),
      m_nInputIndex(0),
      m_nBitsLeft(8) {}

// Bit arrays allocated on demand and not yet released by a run's end go
// with the object, as do the workspace and the programming file.
CAlteraJtagConfig::~CAlteraJtagConfig() {
  // Runs while the workspace still exists, because whether the arrays are freed depends on whether
  // they live in it.
  ResetBitArrays();
  JtagRelease(m_pWorkspace);
  delete m_pLock;
  delete m_pProgramFile;
}

int CAlteraJtagConfig::OpenDevice() { return 1; }
int CAlteraJtagConfig::CloseDevice() { return 1; }
int CAlteraJtagConfig::ReadDevice() { return 0; }
int CAlteraJtagConfig::ProgramAndVerify() { return 0; }
int CAlteraJtagConfig::Program() { return 0; }
int CAlteraJtagConfig::Verify() { return 0; }
int CAlteraJtagConfig::ReconfigureFpga() { return 1; }
// Neither output is written, so callers must initialise both.
int CAlteraJtagConfig::GetProgress(int*, int*) { return 1; }

int CAlteraJtagConfig::SetTck(int) { return 1; }
int CAlteraJtagConfig::SetTms(int) { return 1; }
int CAlteraJtagConfig::SetTdi(int) { return 1; }
int CAlteraJtagConfig::GetTdo(int*) { return 1; }

int CAlteraJtagConfig::JtagIo(int tms, int tdi, int readTdo) {
  const int tmsLevel = tms != 0 ? 1 : 0;
  const int tdiLevel = tdi != 0 ? 1 : 0;
  // Stays 0 when GetTdo writes nothing, as in this class.
  int tdo = 0;
  for (int i = 0; i < kJtagPinRepeats; ++i) SetTms(tmsLevel);
  for (int i = 0; i < kJtagPinRepeats; ++i) SetTdi(tdiLevel);
  if (readTdo != 0) {
    for (int i = 0; i < kJtagPinRepeats; ++i) GetTdo(&tdo);
  }
  // TMS and TDI are settled and TDO is read before this rising edge, on which the TAP samples its
  // inputs and moves on. The repeats hold one level, so they make a single edge, and the clock
  // ends low.
  for (int i = 0; i < kJtagPinRepeats; ++i) SetTck(1);
  for (int i = 0; i < kJtagPinRepeats; ++i) SetTck(0);
  return tdo != 0 ? 1 : 0;
}

int CAlteraJtagConfig::Delay(int microseconds) {
  // Whole milliseconds, rounded down: 2500 gives 2, while 999, 0 and negative values give 1.
  const DWORD milliseconds = microseconds >= 1000 ? static_cast<DWORD>(microseconds / 1000) : 1;
  g_sleep.load()(milliseconds);
  return 1;
}

bool CAlteraJtagConfig::SetWorkspace(int size) {
  if (size < kJtagWorkspaceSize) return false;
  // Allocated before anything is released, so a failure leaves the old workspace and arrays in
  // use.
  BYTE* workspace = JtagAllocate(size);
  if (workspace == nullptr) return false;
  // Must precede the new pointer: with the workspace already set, heap arrays would pass for
  // workspace ones and leak.
  ResetBitArrays();  // arrays allocated on demand go
  JtagRelease(m_pWorkspace);
  m_pWorkspace = workspace;
  m_nWorkspaceSize = size;
  // The second call points the emptied arrays into the new block.
  ResetBitArrays();
  return true;
}
