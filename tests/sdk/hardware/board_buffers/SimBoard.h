// A card's parts opened on the simulated card as the initialising process
// opens them (device found, selected and opened, DMA channels open with their
// completion notifications), with this card's board support over them.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/card/SimCard.h"
#include "sdk/api/DmaManager.h"
#include "sdk/api/GlobalVars.h"
#include "sdk/hardware/Fpga.h"
#include "sdk/hardware/FpgaConfig.h"
#include "sdk/hardware/IicMaster.h"
#include "sdk/hardware/NvRam.h"
#include "sdk/hardware/PciBridge.h"
#include "sdk/hardware/Qm4400ruzioboardsupport.h"

namespace boardtest {

inline CString Prefix(const char* tag) {
  CString p;
  p.Format(L"%s%d_", CString(tag).GetString(), static_cast<int>(getpid()));
  return p;
}

struct SimBoard {
  explicit SimBoard(const CString& prefix) {
    globals.m_strNamePrefix = prefix;
    globals.CreateMutexes();
    int count = 0;
    opened = bridge.GetDeviceCount(&count) && count > 0 && bridge.SelectCard(0) && bridge.Open();
    if (!opened) return;
    bridge.CloseDmaChannel(0);
    bridge.CloseDmaChannel(1);
    opened = bridge.OpenDmaChannel(0) && bridge.OpenDmaChannel(1) && bridge.EnableDmaInterrupt(0) &&
             bridge.EnableDmaInterrupt(1) && bridge.RegisterDmaInterrupt(0) && bridge.RegisterDmaInterrupt(1);
  }
  ~SimBoard() {
    bridge.CloseDmaChannel(0);
    bridge.CloseDmaChannel(1);
    bridge.Close();
    globals.CloseMutexes();
  }
  // One DMA as the frame and ASI channels make it.
  bool Dma(void* host, DWORD cardAddress, DWORD bytes, int direction) {
    bridge.LockDmaChannel(0);
    const bool ok = bridge.DmaTransfer(0, host, cardAddress, bytes, direction) && bridge.WaitDmaInterrupt(0);
    bridge.UnlockDmaChannel(0);
    return ok;
  }

  CQm4400ruzplayPciBridge bridge;
  CGlobalVars globals{0};
  CQm4400ruzplayFpga fpga{&bridge, &globals};
  CQm4400ruzioIicMaster master{&fpga, &globals};
  CQm1600ioNvRam nvram{&master};
  CQm1600ioFpgaConfig config{0, &bridge};
  CDmaManager dma{&bridge};
  CQm4400ruzplayBoardSupport bs{0, &bridge, &fpga, &master, &globals, &nvram, &config, nullptr, &dma};
  bool opened = false;
};

// Every test starts from a fresh card of its own namespace, on the manual clock.
class SimBoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qmcard::RemoveAll();
    qmcard::InstallDeviceProvider();
    ASSERT_TRUE(qmcard::Attach());
    qmcard::UseManualClock(0, true);
    qmcard::SetManualTime(0, 100000);
  }
  void TearDown() override { qmcard::RemoveAll(); }
};

}  // namespace boardtest
