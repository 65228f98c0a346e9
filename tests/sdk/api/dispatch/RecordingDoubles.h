// Engine and board-support doubles for the dispatch tests: every operation
// that the dispatch layer reaches is overridden to record its name, its
// arguments and which dispatch locks were held while it ran.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/api/SdkApi.h"
#include "sdk/engine/Qm4400ruzplayMainFunc.h"
#include "sdk/hardware/Qm4400ruzioboardsupport.h"
#include "tests/sdk/api/common/ArgFormat.h"

namespace qm::test {

struct LockState {
  bool api = false;
  bool cg = false;
  bool clock = false;
  bool operator==(const LockState&) const = default;
};

// Which of the dispatch object's locks another thread finds taken.
inline LockState ProbeLocks(CQm4400ruzplaySdkApi* api) {
  LockState state;
  std::thread probe([&] {
    auto held = [](CRITICAL_SECTION* cs) {
      if (!::TryEnterCriticalSection(cs)) return true;
      ::LeaveCriticalSection(cs);
      return false;
    };
    state.api = held(&api->m_csApi);
    state.cg = held(&api->m_csCg);
    state.clock = held(&api->m_csClock);
  });
  probe.join();
  return state;
}

class CallLog {
 public:
  struct Entry {
    std::string call;
    LockState locks;
  };

  // Results by recorded name ("board.TestSdram"); every other call returns defaultResult.
  std::map<std::string, intptr_t> results;
  intptr_t defaultResult = 1;
  // Set to probe the dispatch locks at every call.
  CQm4400ruzplaySdkApi* probeApi = nullptr;
  // Runs inside every recorded call (after it is recorded).
  std::function<void(const std::string& name)> onCall;

  std::vector<Entry> Take() {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<Entry> out;
    out.swap(entries_);
    return out;
  }
  std::vector<std::string> TakeCalls() {
    std::vector<std::string> calls;
    for (Entry& e : Take()) calls.push_back(e.call);
    return calls;
  }

  template <class R, class... A>
  R Record(const std::string& name, A... args) {
    Entry entry{FormatCall(name.c_str(), args...), {}};
    if (probeApi) entry.locks = ProbeLocks(probeApi);
    intptr_t result;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      entries_.push_back(entry);
      auto it = results.find(name);
      result = it == results.end() ? defaultResult : it->second;
    }
    if (onCall) onCall(name);
    if constexpr (std::is_pointer_v<R>) {
      return reinterpret_cast<R>(result);
    } else {
      return static_cast<R>(result);
    }
  }

 private:
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

class RecordingBoardSupport : public CQm4400ruzplayBoardSupport {
 public:
  explicit RecordingBoardSupport(CallLog* log)
      : CQm4400ruzplayBoardSupport(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
        log_(log) {}

#include "tests/sdk/api/dispatch/RecordingBoardSupportOps.inc"

 private:
  // Board-support calls are recorded as "board.<name>".
  template <class R, class... A>
  R Record(const char* name, A... args) {
    return log_->Record<R>(std::string("board.") + name, args...);
  }
  CallLog* log_;
};

class RecordingEngine : public CQm4400ruzplayMainFunc {
 public:
  RecordingEngine(CallLog* log, CQm4400ruzplayBoardSupport* boardSupport)
      : CQm4400ruzplayMainFunc(0, boardSupport, nullptr), log_(log) {}

#include "tests/sdk/api/dispatch/RecordingEngineOps.inc"

 private:
  // Engine calls are recorded as "engine.<name>".
  template <class R, class... A>
  R Record(const char* name, A... args) {
    return log_->Record<R>(std::string("engine.") + name, args...);
  }
  CallLog* log_;
};

// One card's dispatch object over recording doubles.
struct RecordingCard {
  CallLog log;
  RecordingBoardSupport boardSupport{&log};
  RecordingEngine engine{&log, &boardSupport};
  CQm4400ruzplaySdkApi api{&engine, &boardSupport};
};

}  // namespace qm::test
