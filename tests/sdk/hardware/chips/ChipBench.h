// The card's I2C master over the simulated FPGA register file and bus, kept
// in this process, for the chip drivers: the bridge, FPGA and master classes
// of the card, with the bus's write log read back per chip.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <iomanip>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/card/model/BoardChips.h"
#include "sdk/api/GlobalVars.h"
#include "sdk/hardware/Fpga.h"
#include "sdk/hardware/IicMaster.h"
#include "tests/sdk/hardware/fpga/ModelBridge.h"

namespace chiptest {

using qmcard::model::BoardChips;
using qmcard::model::Chip;

// A register write as a chip received it.
struct Pair {
  uint8_t reg;
  uint8_t value;
  bool operator==(const Pair& o) const { return reg == o.reg && value == o.value; }
};
using Pairs = std::vector<Pair>;

inline void PrintTo(const Pair& p, std::ostream* os) {
  *os << std::uppercase << std::hex << std::setfill('0') << std::setw(2) << int{p.reg} << "=" << std::setw(2)
      << int{p.value};
}

// Register writes written as the data sheets list them: "1E=70 1F=02", with
// "01-27=00" for every register of a range.
inline Pairs P(const std::string& text) {
  Pairs out;
  std::istringstream in(text);
  std::string token;
  while (in >> token) {
    const size_t eq = token.find('=');
    const size_t dash = token.find('-');
    const unsigned value = std::stoul(token.substr(eq + 1), nullptr, 16);
    const unsigned first = std::stoul(token.substr(0, dash < eq ? dash : eq), nullptr, 16);
    const unsigned last = dash < eq ? std::stoul(token.substr(dash + 1, eq - dash - 1), nullptr, 16) : first;
    for (unsigned r = first; r <= last; ++r) out.push_back({static_cast<uint8_t>(r), static_cast<uint8_t>(value)});
  }
  return out;
}

inline Pairs operator+(Pairs a, const Pairs& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The bridge, with the time of every write of register 96.
class TimedBridge : public qmtest::ModelBridge {
 public:
  using Clock = std::chrono::steady_clock;
  explicit TimedBridge(uint32_t boardId) : ModelBridge(boardId) {}
  int WriteBarSpace(int bar, DWORD offset, void* buffer) override {
    if (offset == 96) {
      std::lock_guard<std::mutex> lock(timesMutex_);
      times_.push_back(Clock::now());
    }
    return ModelBridge::WriteBarSpace(bar, offset, buffer);
  }
  std::vector<Clock::time_point> Times96() {
    std::lock_guard<std::mutex> lock(timesMutex_);
    return times_;
  }

 private:
  std::mutex timesMutex_;
  std::vector<Clock::time_point> times_;
};

class ChipBench {
 public:
  explicit ChipBench(uint32_t boardId = 0x5100) : bridge(boardId) {
    globals.m_strNamePrefix.Format(L"QmChipTest%d_", static_cast<int>(getpid()));
    globals.CreateMutexes();
  }

  // The data bytes the chip received since the last ClearLogs.
  Pairs Writes(Chip chip) {
    Pairs out;
    for (const auto& w : BoardChips::Writes(bridge.Model().Iic(), chip)) out.push_back({w.reg, w.value});
    return out;
  }
  // Every data byte written on the bus (any device, absent ones too).
  size_t AllWrites() { return bridge.Model().Iic().Writes().size(); }
  size_t Transactions() { return bridge.Model().Iic().TransactionCount(); }
  void ClearLogs() { bridge.Model().Iic().ClearLogs(); }
  void Present(Chip chip, bool present) {
    auto bus = bridge.Model().Iic();
    ASSERT_TRUE(BoardChips::SetPresent(bus, chip, present));
  }
  void Locked(Chip chip, bool locked) {
    auto bus = bridge.Model().Iic();
    ASSERT_TRUE(BoardChips::SetLocked(bus, chip, locked));
  }
  // Every register of the chip (status registers keep theirs) := value.
  void Fill(Chip chip, uint8_t value) {
    auto bus = bridge.Model().Iic();
    const uint8_t address = qmcard::model::Info(chip).address;
    auto* d = bus.Device(address);
    ASSERT_NE(d, nullptr);
    for (int r = 0; r < 256; ++r) {
      if (!((d->readOnly[r >> 3] >> (r & 7)) & 1)) d->regs[r] = value;
    }
  }
  int Reg(Chip chip, uint8_t reg) { return BoardChips::Register(bridge.Model().Iic(), chip, reg); }

  TimedBridge bridge;
  CGlobalVars globals{0};
  CQm4400ruzplayFpga fpga{&bridge, &globals};
  CQm4400ruzioIicMaster master{&fpga, &globals};
};

}  // namespace chiptest
