// Polls a condition every 2 ms until it holds or the time runs out; the last
// answer is returned, so a condition that holds just at the end still counts.
#pragma once

#include <unistd.h>

namespace qmtest {

template <typename Condition>
bool WaitFor(Condition condition, int ms = 5000) {
  for (int i = 0; i < ms / 2; ++i) {
    if (condition()) return true;
    usleep(2000);
  }
  return condition();
}

}  // namespace qmtest
