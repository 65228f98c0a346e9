// Runs a shell command (a reference tool such as ffprobe) and gives its
// standard output; empty when it cannot be started.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace qmtest {

// s as one word of a shell command line, in single quotes.
inline std::string ShellQuoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline std::string CommandOutput(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
  return out;
}

}  // namespace qmtest
