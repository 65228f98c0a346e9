// Names the calling thread for the system's tools (ps -L, top -H, gdb,
// /proc/<pid>/task/<tid>/comm): at most 15 characters are kept. A thread
// the layers start names itself at the top of its thread function, so that
// the processor time of a running program can be told apart by thread.
#pragma once

#include <pthread.h>

#include <cstring>

namespace qmwin {

inline void NameCurrentThread(const char* name) {
  char kept[16];
  std::strncpy(kept, name, sizeof kept - 1);
  kept[sizeof kept - 1] = '\0';
  pthread_setname_np(pthread_self(), kept);
}

}  // namespace qmwin
