// Helpers of the renderer plug-in tests: qm_regsvr into a temporary registry
// store, the store's text, a shared object's dynamic symbols.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

namespace qmfilters_test {

inline std::string RealPath(const std::string& path) {
  char real[PATH_MAX];
  return realpath(path.c_str(), real) ? std::string(real) : std::string();
}

// The dynamic symbols of a shared object: defined (nm -D --defined-only) or undefined.
inline std::set<std::string> DynamicSymbols(const std::string& path, bool defined = true) {
  std::set<std::string> names;
  std::string command = std::string("nm -D ") + (defined ? "--defined-only" : "--undefined-only") + " '" + path +
                        "' 2>/dev/null";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return names;
  char line[1024];
  while (fgets(line, sizeof line, p)) {
    std::string text(line);
    size_t space = text.rfind(' ');
    if (space == std::string::npos) continue;
    std::string name = text.substr(space + 1);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    if (!name.empty() && name.find('@') == std::string::npos && text.find(" A ") == std::string::npos)
      names.insert(name);
  }
  pclose(p);
  return names;
}

inline int RunRegSvr(const std::string& regsvr, const std::string& args) {
  std::string command = "'" + regsvr + "' " + args + " 2>&1";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  char buf[512];
  while (fread(buf, 1, sizeof buf, p) > 0) {
  }
  int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The store as key -> its value lines; keys without values are left out.
using StoreText = std::map<std::string, std::set<std::string>>;
inline StoreText ReadStore(const std::string& folder) {
  StoreText store;
  std::ifstream in(folder + "/registry.txt");
  std::string line, key;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      key = line.substr(1, line.size() - 2);
      store[key];
    } else {
      store[key].insert(line);
    }
  }
  for (auto it = store.begin(); it != store.end();) it = it->second.empty() ? store.erase(it) : std::next(it);
  return store;
}

// A temporary registry store for this process and the qm_regsvr it runs.
class TemporaryRegistry {
 public:
  TemporaryRegistry() {
    char pattern[] = "/tmp/qmfiltersreg-XXXXXX";
    if (mkdtemp(pattern)) folder_ = pattern;
    setenv("QM_REGISTRY_DIR", folder_.c_str(), 1);
  }
  ~TemporaryRegistry() {
    unsetenv("QM_REGISTRY_DIR");
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  TemporaryRegistry(const TemporaryRegistry&) = delete;
  TemporaryRegistry& operator=(const TemporaryRegistry&) = delete;
  const std::string& Folder() const { return folder_; }
  StoreText Read() const { return ReadStore(folder_); }

 private:
  std::string folder_;
};

}  // namespace qmfilters_test
