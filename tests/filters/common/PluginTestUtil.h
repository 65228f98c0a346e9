// Helpers of the renderer plug-in tests: qm_regsvr into a temporary registry
// store, the store's text, a shared object's dynamic symbols, the checks both
// renderer plug-ins share.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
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

// Registers a plug-in with qm_regsvr into a temporary store for a fixture's
// life; unregistering must give back the store as it was.
class PluginRegistration {
 public:
  void Register(const std::string& regsvr, const std::string& plugin) {
    regsvr_ = regsvr;
    plugin_ = plugin;
    before_ = registry_.Read();
    ASSERT_EQ(RunRegSvr(regsvr_, "'" + plugin_ + "'"), 0);
  }
  void Unregister() {
    EXPECT_EQ(RunRegSvr(regsvr_, "-u '" + plugin_ + "'"), 0);
    EXPECT_EQ(registry_.Read(), before_) << "qm_regsvr -u removes what registering wrote";
  }
  StoreText Read() const { return registry_.Read(); }

 private:
  TemporaryRegistry registry_;
  StoreText before_;
  std::string regsvr_, plugin_;
};

// The store holds exactly one filter entry, the renderer's: merit
// 0x00200000, no pins, and its in-process server at the plug-in's real path.
inline void ExpectOneRendererEntry(StoreText store, const std::string& clsid, const std::string& name,
                                   const std::string& plugin) {
  const std::string category = "HKEY_CLASSES_ROOT\\CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\";
  size_t entries = 0;
  for (const auto& [key, values] : store)
    if (key.rfind(category, 0) == 0) ++entries;
  EXPECT_EQ(entries, 1u);
  EXPECT_EQ(store[category + clsid],
            (std::set<std::string>{"\"FriendlyName\"=1:\"" + name + "\"", "\"CLSID\"=1:\"" + clsid + "\"",
                                   "\"Merit\"=4:00200000", "\"PinCount\"=4:00000000"}));
  const std::string server = "HKEY_CLASSES_ROOT\\CLSID\\" + clsid;
  EXPECT_EQ(store[server], (std::set<std::string>{"\"\"=1:\"" + name + "\""}));
  EXPECT_EQ(store[server + "\\InprocServer32"],
            (std::set<std::string>{"\"\"=1:\"" + RealPath(plugin) + "\"", "\"ThreadingModel\"=1:\"Both\""}));
}

// A plug-in exports its four server entry points and nothing else of ours.
inline void ExpectOnlyServerExports(const std::string& plugin) {
  EXPECT_EQ(DynamicSymbols(plugin),
            (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer"}));
}

// The card library's calls a plug-in imports.
inline std::set<std::string> CardImports(const std::string& plugin) {
  std::set<std::string> card;
  for (const auto& name : DynamicSymbols(plugin, false))
    if (name.rfind("Norvane_", 0) == 0) card.insert(name);
  return card;
}

// DllCanUnloadNow of a plug-in already loaded in this process, or null.
template <class Fn>
Fn LoadedEntryPoint(const std::string& plugin, const char* name) {
  void* h = dlopen(RealPath(plugin).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!h) return nullptr;
  auto fn = reinterpret_cast<Fn>(dlsym(h, name));
  dlclose(h);
  return fn;
}

}  // namespace qmfilters_test
