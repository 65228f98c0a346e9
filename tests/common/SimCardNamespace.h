// Gives a test program simulated cards of its own: a namespace named after
// the program and its process, with the default of one card.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace qmtest {

inline int UsePrivateSimCards(const std::string& name) {
  setenv("QM_SIMCARD_NAMESPACE", (name + "-" + std::to_string(getpid())).c_str(), 1);
  unsetenv("QM_SIMCARD_COUNT");
  return 0;
}

}  // namespace qmtest
