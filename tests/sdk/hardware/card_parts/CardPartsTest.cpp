// The card's parts as the card object builds them: construction values,
// what board support hands down to the other parts, the card's named mutexes.
#include <gtest/gtest.h>

#include <thread>

#include "platform/win/Windows.h"
#include "sdk/api/DmaManager.h"
#include "sdk/api/GlobalVars.h"
#include "sdk/api/LogFile.h"
#include "sdk/hardware/Fpga.h"
#include "sdk/hardware/FpgaConfig.h"
#include "sdk/hardware/IicMaster.h"
#include "sdk/hardware/NvRam.h"
#include "sdk/hardware/PciBridge.h"
#include "sdk/hardware/Qm4400ruzioboardsupport.h"

namespace {

// The global state with its mutexes made, as the card object builds it first.
struct ReadyGlobals : CGlobalVars {
  // The prefix has to be set before CreateMutexes, because it is the first part of each mutex
  // name. The pid in it keeps parallel runs from sharing mutexes.
  explicit ReadyGlobals(int index) : CGlobalVars(index) {
    m_strNamePrefix = CString(L"CardPartsTest") + CString(std::to_wstring(GetCurrentProcessId()).c_str());
    CreateMutexes();
  }
};

// Members are built in the order they are declared, and the later ones take pointers to earlier
// ones, so the order matters: globals comes first because the FPGA object takes over its mutex
// pointer. Destruction runs in reverse, so the board support goes before the parts it points to.
struct Parts {
  explicit Parts(int index) : globals(index) {}
  ReadyGlobals globals;
  CQm4400ruzplayPciBridge bridge;
  CQm4400ruzplayFpga fpga{&bridge, &globals};
  CQm4400ruzioIicMaster iic{&fpga, &globals};
  CQm1600ioNvRam nvram{&iic};
  CQm1600ioFpgaConfig config{3, &bridge};
  CDmaManager dma{&bridge};
  CQm4400ruzplayBoardSupport bs{3, &bridge, &fpga, &iic, &globals, &nvram, &config, nullptr, &dma};
};

TEST(CardPartsTest, ConstructionValues) {
  Parts p(3);
  EXPECT_EQ(p.fpga.m_pFpgaMutex, p.globals.m_pFpgaMutex);
  EXPECT_EQ(p.fpga.m_dwBlockOffset[0], 16u);
  EXPECT_EQ(p.fpga.m_dwBlockOffset[3], 768u);
  EXPECT_NE(p.iic.m_pBitMaster, nullptr);
  EXPECT_NE(p.iic.m_pEngineMaster, nullptr);
  EXPECT_EQ(p.nvram.m_byWriteAddress, 160);
  EXPECT_EQ(p.nvram.m_byReadAddress, 160);
  EXPECT_EQ(p.config.m_dwPinControl, 0x132Cu);
  EXPECT_EQ(p.bs.m_bSaveSettings, 1);
  EXPECT_EQ(p.bs.m_nBoardVersion, 0x10000u);
  EXPECT_EQ(p.bs.m_nBoardId, 0x5100);
  EXPECT_EQ(p.bs.m_nAsiInputReadPosition, 0x465400u);
  EXPECT_EQ(p.bs.m_nAsiOutputWritePosition, 0x5FA400u);
  EXPECT_EQ(p.bs.m_pCardMemory, nullptr);
  EXPECT_EQ(p.bs.m_pCardFpga, &p.fpga);
  EXPECT_EQ(p.bs.m_pDmaManager, &p.dma);
  // Every board support that is built starts a new default log file.
  CString file = g_LogFile.GetFileName();
  // The title must start right after the last slash. For "/tmp/Title_1.log" the slash is at 4 and
  // the title at 5; without a slash, ReverseFind gives -1 and the title must be at 0.
  EXPECT_EQ(file.Find(CString(qmwin::HostProgramTitle()) + L"_"), file.ReverseFind(L'/') + 1);
}

TEST(CardPartsTest, BoardSupportHandsPrefixAndNoHardwareModeDown) {
  Parts p(3);
  EXPECT_EQ(p.bs.SetNamePrefix(L"NorvaneQm4400ruzplay"), 1);
  EXPECT_EQ(p.bs.m_strNamePrefix, CString(L"NorvaneQm4400ruzplay"));
  EXPECT_EQ(p.globals.m_strNamePrefix, CString(L"NorvaneQm4400ruzplay"));
  EXPECT_EQ(p.bridge.m_strNamePrefix, L"NorvaneQm4400ruzplay");
  EXPECT_EQ(p.fpga.m_strNamePrefix, CString(L"NorvaneQm4400ruzplay"));
  EXPECT_EQ(p.bs.SetNoHardwareMode(), 1);
  EXPECT_EQ(p.bs.m_bNoHardware, 1);
  EXPECT_EQ(p.globals.m_bNoHardware, 1);
  EXPECT_EQ(p.bridge.IsNoHardware(), 1);
  EXPECT_EQ(p.fpga.m_bNoHardware, 1);
  EXPECT_EQ(p.nvram.m_bNoHardware, 1);
}

TEST(CardPartsTest, OperationsWithNothingToDoSucceedWithZeroes) {
  Parts p(3);
  CBoardSupport& generic = p.bs;
  // Starts at 99 so that a zero afterwards proves the call wrote it. The pointer and the time
  // below start non-zero for the same reason.
  DWORD value = 99;
  EXPECT_EQ(generic.GetSyncSource(&value), 1);
  EXPECT_EQ(value, 0u);
  value = 99;
  EXPECT_EQ(generic.GetVideoOutput(0, 1, &value), 1);
  EXPECT_EQ(value, 0u);
  void* memory = &value;
  EXPECT_EQ(generic.GetCardMemoryBase(&memory), 1);
  EXPECT_EQ(memory, nullptr);
  EXPECT_EQ(generic.PollInterrupt(), 0);  // no interrupt seen
  CIoCardBoardSupport& io = p.bs;
  LONGLONG time = 5;
  EXPECT_EQ(io.GetCardTime(&time), 1);
  EXPECT_EQ(time, 0);
  EXPECT_EQ(io.AsiOutputReserved177(1), 1);
  CQm4400ruzioBoardSupport& family = p.bs;
  EXPECT_EQ(family.AsiReserved195(7), 1);
  EXPECT_EQ(generic.SetLogEnable(0), 1);
  EXPECT_EQ(g_LogFile.IsEnabled(), 0);
  // The log file object is global, so logging is switched on again for the tests that follow in
  // this process.
  EXPECT_EQ(generic.SetLogEnable(1), 1);
}

TEST(CardPartsTest, NamedMutexesAreMadeReleasedAndClosed) {
  // Counted before the first mutex is made and compared at the end, so each handle opened in
  // between, by the globals or by the test itself, must be closed again.
  size_t handles = qmwin::OpenHandleCount();
  CString prefix = CString(L"CardPartsMutex") + CString(std::to_wstring(GetCurrentProcessId()).c_str());
  {
    CGlobalVars globals(5);
    globals.m_strNamePrefix = prefix;
    EXPECT_EQ(globals.CreateMutexes(), 1);
    ASSERT_TRUE(globals.HasMutexes());
    for (const wchar_t* pattern : {L"McuMutex_5", L"FpgaMutex_5", L"IicMasterMutex0_5", L"IicMasterMutex1_5"}) {
      // OpenMutex only opens a name that exists, so a handle proves that CreateMutexes made it.
      // The 5 at the end of the name is the index given to the globals.
      HANDLE h = OpenMutex(MUTEX_ALL_ACCESS, FALSE, (prefix + pattern).GetString());
      EXPECT_NE(h, nullptr) << qmwin::ToUtf8(pattern);
      if (h) CloseHandle(h);
    }
    // Held at close: released, so another thread takes it at once.
    ASSERT_EQ(WaitForSingleObject(globals.m_pFpgaMutex->m_hObject, 0), WAIT_OBJECT_0);
    // This second handle keeps the mutex object alive after CloseMutexes has closed the first one;
    // without it there would be nothing left to wait on.
    HANDLE other = OpenMutex(MUTEX_ALL_ACCESS, FALSE, (prefix + L"FpgaMutex_5").GetString());
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(globals.CloseMutexes(), 1);
    EXPECT_FALSE(globals.HasMutexes());
    EXPECT_EQ(globals.CloseMutexes(), 1);  // a second call finds nothing
    DWORD result = WAIT_FAILED;
    // The wait needs another thread, because a mutex lets its owner in again: on this thread it
    // would succeed even if the mutex were still held. With a timeout of 0, a held mutex gives
    // WAIT_TIMEOUT at once.
    std::thread([&] {
      result = WaitForSingleObject(other, 0);
      // Released before the thread ends, otherwise the mutex would be left abandoned.
      if (result == WAIT_OBJECT_0) ReleaseMutex(other);
    }).join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
    CloseHandle(other);
  }
  // A named mutex vanishes with its last handle, so failing to open it shows that none is left.
  EXPECT_EQ(OpenMutex(MUTEX_ALL_ACCESS, FALSE, (prefix + L"McuMutex_5").GetString()), nullptr);
  EXPECT_EQ(qmwin::OpenHandleCount(), handles);
}

}  // namespace
