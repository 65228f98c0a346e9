#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "platform/win/SharedFiles.h"

namespace qmwin_test {
// A kernel-object name unique to this process and call.
inline std::string UniqueName(const std::string& tag) {
  static std::atomic<int> counter{0};
  return "qmwt-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1)) + "-" + tag;
}

// "<shared-file folder>/qmwin-<uid>[.<ns>]": where this user's named objects
// lie (with the QM_WIN_NAMESPACE of this process).
inline std::string SegmentPrefixPath() {
  std::string p = qmwin::SharedFilePath("qmwin-" + std::to_string(getuid()));
  if (const char* ns = getenv("QM_WIN_NAMESPACE"); ns && *ns) {
    std::string n = std::string(ns).substr(0, 32);
    for (char& c : n)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) c = '_';
    p += "." + n;
  }
  return p;
}

// The shared-memory file of a named object of a kind ("evt", "mtx", "sem", "map").
inline std::string SegmentPath(const std::string& kind, const std::string& name) {
  return SegmentPrefixPath() + "-" + kind + "-" + name;
}
}  // namespace qmwin_test
