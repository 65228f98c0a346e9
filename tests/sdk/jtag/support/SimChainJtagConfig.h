// A CAlteraJtagConfig whose pin operations drive a simulated JTAG chain, and
// that can log its pin calls (as runs of equal calls, so long scans stay
// cheap). Deleted through its own class (the base destructor is not virtual).
#pragma once

#include <string>
#include <vector>

#include "sdk/jtag/AlteraJtagConfig.h"
#include "tests/sdk/jtag/support/SimJtagChain.h"

namespace qmjtagtest {

// One run of equal pin calls: pin 'K' SetTck, 'M' SetTms, 'I' SetTdi, 'O'
// GetTdo (value: what it read).
struct PinRun {
  char pin;
  int value;
  int count;
  bool operator==(const PinRun& other) const = default;
};

class SimChainJtagConfig final : public CAlteraJtagConfig {
 public:
  explicit SimChainJtagConfig(SimJtagChain* chain) : chain_(chain) {}

  int SetTck(int level) override {
    Log('K', level);
    chain_->SetTck(level);
    return 1;
  }
  int SetTms(int level) override {
    Log('M', level);
    chain_->SetTms(level);
    return 1;
  }
  int SetTdi(int level) override {
    Log('I', level);
    chain_->SetTdi(level);
    return 1;
  }
  int GetTdo(int* level) override {
    *level = chain_->Tdo();
    Log('O', *level);
    return 1;
  }

  void LogPins(bool on) { logPins_ = on; }
  const std::vector<PinRun>& PinRuns() const { return pinRuns_; }
  void ClearPinRuns() { pinRuns_.clear(); }

 private:
  void Log(char pin, int value) {
    if (!logPins_) return;
    if (!pinRuns_.empty() && pinRuns_.back().pin == pin && pinRuns_.back().value == value)
      ++pinRuns_.back().count;
    else
      pinRuns_.push_back({pin, value, 1});
  }

  SimJtagChain* chain_;
  bool logPins_ = false;
  std::vector<PinRun> pinRuns_;
};

}  // namespace qmjtagtest
