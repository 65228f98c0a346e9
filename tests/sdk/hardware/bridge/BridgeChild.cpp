// Second process of the bridge tests: opens card 0 through its own bridge (as
// a process that does not initialise the card) and
//   dma-read <card address> <bytes> <seed>   reads by DMA and checks the pattern
//   dma-write <card address> <bytes> <seed>  writes the pattern by DMA
//   hold <channel> <ready file> <ms>         holds the channel's DMA mutex; creates
//                                            <ready file>_released just before letting go
//   count                                    exits with the number of cards counted
// Exit code 0 on success.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/card/SimCard.h"
#include "platform/win/Kernel.h"
#include "sdk/hardware/PciBridge.h"
#include "tests/sdk/hardware/bridge/SimTestEnv.h"

int main(int argc, char** argv) {
  qmcard::InstallDeviceProvider();
  if (argc == 2 && std::string(argv[1]) == "count") {
    // The card count of a fresh bridge, as the exit code.
    CQm4400ruzplayPciBridge counter;
    int n = -1;
    return counter.GetDeviceCount(&n) ? n : 100;
  }
  if (argc != 5) return 2;
  std::string mode = argv[1];
  CQm4400ruzplayPciBridge bridge;
  int count = 0;
  if (!bridge.GetDeviceCount(&count) || count < 1 || !bridge.SelectCard(0) || !bridge.Open()) return 3;
  if (!bridge.RegisterDmaInterrupt(0) || !bridge.RegisterDmaInterrupt(1)) return 4;
  int rc = 0;
  if (mode == "dma-read" || mode == "dma-write") {
    DWORD address = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 0));
    DWORD bytes = static_cast<DWORD>(std::strtoul(argv[3], nullptr, 0));
    unsigned seed = static_cast<unsigned>(std::strtoul(argv[4], nullptr, 0));
    std::vector<uint8_t> buffer(bytes);
    bool write = mode == "dma-write";
    if (write) {
      for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = simtest::PatternByte(i, seed);
    }
    bridge.LockDmaChannel(0);
    int ok = bridge.DmaTransfer(0, buffer.data(), address, bytes, write ? 0 : 1);
    if (ok) ok = bridge.WaitDmaInterrupt(0);
    bridge.UnlockDmaChannel(0);
    if (!ok) rc = 5;
    if (!write) {
      for (size_t i = 0; i < buffer.size() && rc == 0; ++i) {
        if (buffer[i] != simtest::PatternByte(i, seed)) rc = 6;
      }
    }
  } else if (mode == "hold") {
    int channel = std::atoi(argv[2]);
    bridge.LockDmaChannel(channel);
    FILE* f = std::fopen(argv[3], "w");
    if (f != nullptr) std::fclose(f);
    Sleep(static_cast<DWORD>(std::atoi(argv[4])));
    FILE* done = std::fopen((std::string(argv[3]) + "_released").c_str(), "w");
    if (done != nullptr) std::fclose(done);
    bridge.UnlockDmaChannel(channel);
  } else {
    rc = 2;
  }
  bridge.Close();
  return rc;
}
