#pragma once

#include <unistd.h>

#include <atomic>
#include <string>

namespace qmwin_test {
// A kernel-object name unique to this process and call.
inline std::string UniqueName(const std::string& tag) {
  static std::atomic<int> counter{0};
  return "qmwt-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1)) + "-" + tag;
}
}  // namespace qmwin_test
