// Gives a test program simulated cards of its own: a namespace named after
// the program and its process, with the default of one card. The namespace's
// segments are unlinked when the program exits, so that runs leave no
// simulated cards behind (a name with the process id is never opened again);
// what is still mapped then stays valid until it is unmapped.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win/SharedFiles.h"

namespace qmtest {

namespace detail {
inline std::string& PrivateSimCardPrefix() {
  static std::string prefix;
  return prefix;
}
inline pid_t& PrivateSimCardOwner() {
  static pid_t owner = 0;
  return owner;
}

// Every segment of the namespace: "qmsim-<euid>-<namespace>-<what>" in the
// user's shared-file folder (the namespace is letters, digits and '-', so its
// file name is itself).
inline void UnlinkPrivateSimCards() {
  // A forked child that exits (a death test) leaves its parent's cards alone.
  const std::string& prefix = PrivateSimCardPrefix();
  if (prefix.empty() || PrivateSimCardOwner() != getpid()) return;
  DIR* dir = opendir(qmwin::SharedFileFolder().c_str());
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0) qmwin::UnlinkSharedFile(entry->d_name);
  }
  closedir(dir);
}
}  // namespace detail

inline int UsePrivateSimCards(const std::string& name) {
  const std::string ns = name + "-" + std::to_string(getpid());
  setenv("QM_SIMCARD_NAMESPACE", ns.c_str(), 1);
  unsetenv("QM_SIMCARD_COUNT");
  if (detail::PrivateSimCardPrefix().empty()) std::atexit(detail::UnlinkPrivateSimCards);
  detail::PrivateSimCardOwner() = getpid();
  detail::PrivateSimCardPrefix() = "qmsim-" + std::to_string(static_cast<unsigned>(geteuid())) + "-" + ns + "-";
  return 0;
}

}  // namespace qmtest
