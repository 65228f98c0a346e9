// The number of entries of a folder (without "." and ".."), or only of those
// whose names contain one of `containing`; -1 when the folder cannot be read.
// Tests count a process's threads (/proc/<pid>/task), descriptors
// (/proc/<pid>/fd) and a namespace's shared files (/dev/shm) with it.
#pragma once

#include <dirent.h>

#include <string>
#include <vector>

namespace qmtest {

inline int FolderEntries(const std::string& folder, const std::vector<std::string>& containing = {}) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return -1;
  int count = 0;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool counted = containing.empty();
    for (const std::string& part : containing) counted |= name.find(part) != std::string::npos;
    count += counted ? 1 : 0;
  }
  closedir(dir);
  return count;
}

}  // namespace qmtest
