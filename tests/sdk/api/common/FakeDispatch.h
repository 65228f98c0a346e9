// A stand-in for the card's dispatch object with every dispatch operation:
// each call is recorded as text; a test may give an operation a body.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sdk/api/common/ArgFormat.h"

namespace qm::test {

class FakeDispatch {
 public:
#include "tests/sdk/api/common/FakeDispatchOps.inc"

  // Gives the operation a body; Sig is its exact signature, e.g. int(DWORD*).
  template <class Sig, class F>
  void On(const std::string& name, F body) {
    handlers_[name] = std::function<Sig>(body);
  }

  std::vector<std::string> calls;
  int defaultResult = 1;

 private:
  template <class R, class... A>
  R Call(const char* name, A... args) {
    calls.push_back(FormatCall(name, args...));
    auto it = handlers_.find(name);
    if (it != handlers_.end()) {
      auto* body = std::any_cast<std::function<R(A...)>>(&it->second);
      if (body) return (*body)(args...);
      ADD_FAILURE() << "body of " << name << " has the wrong signature";
    }
    if constexpr (std::is_same_v<R, int>) {
      return defaultResult;
    } else {
      return R{};
    }
  }

  std::map<std::string, std::any> handlers_;
};

}  // namespace qm::test
