// The bookkeeping every recording stand-in of the engine tests shares: the
// journal of calls in the order they came, and the answers a test sets per
// operation. Both are safe to use from the engine's threads.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qmtest {

template <class Call>
class CallJournal {
 public:
  using Hook = std::function<void(const Call&)>;

  // Appends the call, then runs the hook outside the journal's lock (a test
  // uses it to act inside an operation).
  void Record(const Call& call) {
    Hook hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back(call);
      hook = hook_;
    }
    if (hook) hook(call);
  }

  // The calls so far, oldest first; Take also empties the journal.
  std::vector<Call> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Call> calls;
    calls.swap(calls_);
    return calls;
  }
  std::vector<Call> All() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }
  void SetHook(Hook hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = std::move(hook);
  }

  // name(call) of every call so far, oldest first.
  template <class Name>
  std::vector<std::string> Names(Name name) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> names;
    for (const Call& c : calls_) names.push_back(name(c));
    return names;
  }
  // The calls so far for which keep(call) holds, oldest first.
  template <class Keep>
  std::vector<Call> Where(Keep keep) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Call> out;
    for (const Call& c : calls_)
      if (keep(c)) out.push_back(c);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<Call> calls_;
  Hook hook_;
};

// What each operation answers: what the test set, else the fallback.
class AnswerTable {
 public:
  void Set(const std::string& operation, int result) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[operation] = result;
  }
  int Get(const std::string& operation, int fallback) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = answers_.find(operation);
    return it != answers_.end() ? it->second : fallback;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.clear();
  }

 private:
  std::mutex mutex_;
  std::map<std::string, int> answers_;
};

}  // namespace qmtest
