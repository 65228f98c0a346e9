// Number arguments of the qm_simcard commands: decimal or 0x-prefixed
// hexadecimal, no sign, at most `max`.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace qmcard::tool {

inline bool ParseNumber(const char* text, uint64_t max, uint64_t* out) {
  if (text == nullptr || *text == '\0' || *text == '-') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text, &end, 0);
  if (errno != 0 || *end != '\0' || v > max) return false;
  *out = v;
  return true;
}

}  // namespace qmcard::tool
