// A serial configuration programmer whose pins drive the simulated EPCS
// device in this process (no driver in between), so that runs over whole
// devices stay quick. The pin word is built as the card's class builds it.
#pragma once

#include <functional>
#include <memory>

#include "platform/card/model/EpcsDevice.h"
#include "sdk/hardware/FpgaConfig.h"

namespace qmtest {

class SimPinConfig : public CAlteraFpgaAsConfig {
 public:
  using Model = qmcard::model::EpcsDevice;

  SimPinConfig()
      : state_(std::make_unique<qmcard::model::EpcsState>()),
        array_(std::make_unique<uint8_t[]>(qmcard::model::kEpcsArrayBytes)) {
    Model::Initialize(state_.get(), array_.get());
  }

  Model Device() { return Model(state_.get(), array_.get(), nullptr); }
  const qmcard::model::EpcsState& State() const { return *state_; }
  uint8_t* Array() { return array_.get(); }
  void Configure(uint8_t id, uint32_t erasePolls = 2, uint32_t programPolls = 1) {
    Device().Configure(qmcard::model::EpcsConfig{id, erasePolls, programPolls});
  }

  // Called at every DATA0 read, after the level is taken.
  void OnData0(std::function<void()> hook) { onData0_ = std::move(hook); }
  // Makes the pin step that follows `steps` more steps fail.
  void FailPinStepAfter(long steps) { failAfter_ = steps; }

  int OpenDevice() override {
    ++opens_;
    open_ = true;
    return SetDclk(0) && SetNConfig(1) && SetAsdi(0) && SetNcs(1) && SetNce(1);
  }
  int CloseDevice() override {
    ++closes_;
    open_ = false;
    return SetDclk(0) && SetNConfig(1) && SetAsdi(0) && SetNcs(1) && SetNce(1);
  }
  int GetData0(int* value) override {
    if (!Step()) return 0;
    *value = static_cast<int>(Device().Data0());
    if (onData0_) onData0_();
    return 1;
  }
  int SetDclk(int v) override { return Set(qmcard::model::kEpcsPinDclk, v); }
  int SetNConfig(int v) override { return Set(qmcard::model::kEpcsPinNconfig, v); }
  int SetAsdi(int v) override { return Set(qmcard::model::kEpcsPinAsdi, v); }
  int SetNcs(int v) override { return Set(qmcard::model::kEpcsPinNcs, v); }
  int SetNce(int v) override { return Set(qmcard::model::kEpcsPinNce, v); }

  int opens_ = 0;
  int closes_ = 0;
  bool open_ = false;

 private:
  bool Step() {
    if (failAfter_ < 0) return true;
    return failAfter_-- > 0;
  }
  int Set(uint32_t bit, int v) {
    if (!Step()) return 0;
    pins_ = v ? (pins_ | bit) : (pins_ & ~bit);
    Device().OnPins(pins_);
    return 1;
  }

  std::unique_ptr<qmcard::model::EpcsState> state_;
  std::unique_ptr<uint8_t[]> array_;
  uint32_t pins_ = qmcard::model::kEpcsIdlePins;
  std::function<void()> onData0_;
  long failAfter_ = -1;
};

}  // namespace qmtest
