// A PCI bridge whose BAR 3 is the simulated card's FPGA register file, kept in
// this process: every register read and write of the FPGA classes reaches the
// model (with the codec on register 108), and every write is logged.
#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/card/model/FpgaModel.h"
#include "sdk/hardware/PciBridge.h"

namespace qmtest {

struct RegisterWrite {
  DWORD reg;
  DWORD value;
  bool operator==(const RegisterWrite& o) const { return reg == o.reg && value == o.value; }
};

inline std::ostream& operator<<(std::ostream& os, const RegisterWrite& w) {
  return os << "(" << w.reg << ", 0x" << std::hex << w.value << std::dec << ")";
}

class ModelBridge : public CPciBridge {
 public:
  explicit ModelBridge(uint32_t boardId = 0x5100)
      : state_(std::make_unique<qmcard::model::FpgaModelState>()),
        codec_(std::make_unique<qmcard::model::AudioCodecState>()) {
    qmcard::model::FpgaModel::Initialize(state_.get(), boardId);
    qmcard::model::L3Codec::Initialize(codec_.get());
  }

  int ReadBarSpace(int bar, DWORD offset, void* buffer) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++reads_;
    if (bar != 3 || !buffer) return 0;
    uint32_t v = 0;
    if (readHook_ && readHook_(offset, &v)) {
      std::memcpy(buffer, &v, 4);
      return 1;
    }
    if (!Model().Read(offset, &v)) return 0;
    std::memcpy(buffer, &v, 4);
    return 1;
  }

  int WriteBarSpace(int bar, DWORD offset, void* buffer) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (bar != 3 || !buffer) return 0;
    uint32_t v = 0;
    std::memcpy(&v, buffer, 4);
    writes_.push_back({offset, v});
    return Model().Write(offset, v) ? 1 : 0;
  }

  // The model; callers that run alongside FPGA threads hold Lock().
  qmcard::model::FpgaModel Model() { return qmcard::model::FpgaModel(state_.get(), &clock_, codec_.get()); }
  std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(mutex_); }
  qmcard::model::ManualClock& Clock() { return clock_; }

  std::vector<RegisterWrite> TakeWrites() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(writes_, {});
  }
  size_t Reads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reads_;
  }
  // A hook that answers reads first (return true to take the read).
  void SetReadHook(std::function<bool(DWORD, uint32_t*)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    readHook_ = std::move(hook);
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<qmcard::model::FpgaModelState> state_;
  std::unique_ptr<qmcard::model::AudioCodecState> codec_;
  qmcard::model::ManualClock clock_;
  std::vector<RegisterWrite> writes_;
  size_t reads_ = 0;
  std::function<bool(DWORD, uint32_t*)> readHook_;
};

}  // namespace qmtest
