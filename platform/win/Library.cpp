// Modules: LoadLibrary and friends over dlopen, with the Windows-name table,
// module paths and the host program.
#include "platform/win/Library.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "platform/win/Kernel.h"
#include "platform/win/Security.h"

namespace qmwin {
namespace {

// Loads shared objects with dlopen under Windows-style names and passes their handles around as
// HMODULEs. Load turns a name into candidate paths and counts the handle that opens in one
// mutex-guarded table; GetProcAddress and FreeLibrary refuse a handle that is neither in that
// table nor the built-in module. Other functions turn a handle, a mapped base address or the
// running program into a file path, which GetModuleFileName copies out with Windows truncation
// rules. Failures are mostly reported through SetLastError, so callers read it right after a call.
struct ModuleTable {
  std::mutex mutex;
  // Successful loads not yet freed, by dlopen handle. An entry is erased at zero, so being present
  // is what makes a handle valid. Loading the same object twice gives the same handle and a count
  // of 2.
  std::map<void*, int> counts;
};

// Allocated once and never deleted, so exit handlers that still load or free modules find a live
// table.
ModuleTable& Modules() {
  static ModuleTable* t = new ModuleTable;
  return *t;
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(tolower(c)); });
  return s;
}

// System libraries whose few calls this layer offers itself.
struct BuiltinModule {
  // Must be lower case, since Builtin compares it with a lowered name.
  const char* name;
  std::map<std::string, FARPROC> symbols;
};

// The address of this static object doubles as the module handle, so it has to stay the same
// object for the life of the process.
BuiltinModule* Builtin(const std::string& lowerName) {
  static BuiltinModule* advapi = new BuiltinModule{
      "advapi32.dll",
      {
          {"SetEntriesInAclA", reinterpret_cast<FARPROC>(&SetEntriesInAclA)},
          {"SetEntriesInAclW", reinterpret_cast<FARPROC>(&SetEntriesInAclW)},
      }};
  return lowerName == advapi->name ? advapi : nullptr;
}

// Compares the pointer without following it, so null, stale or foreign handles can be passed in.
BuiltinModule* BuiltinOf(HMODULE module) {
  BuiltinModule* advapi = Builtin("advapi32.dll");
  return reinterpret_cast<BuiltinModule*>(module) == advapi ? advapi : nullptr;
}

// Tests make libraries missing with QM_LOADLIBRARY_FAIL, a comma-separated
// list of library names (any case, no folder): loading one of them fails as if
// the file did not exist.
bool ForcedMissing(const std::string& lowerFile) {
  const char* v = getenv("QM_LOADLIBRARY_FAIL");
  if (!v || !*v) return false;
  std::string list = Lower(v);
  size_t start = 0;
  // After a trailing comma start equals the list size, where substr still gives an empty item. For
  // "avutil.dll,swscale.dll" the comma is at 10, so the first item is 10 characters and the next
  // starts at 11. Blanks are not trimmed and would prevent a match.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!item.empty() && item == lowerFile) return true;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return false;
}

HMODULE Load(const std::string& name) {
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Either separator ends the folder part. The forced-missing and built-in checks use just the
  // bare file name, so a folder in the request does not change their outcome.
  size_t slash = name.find_last_of("/\\");
  if (ForcedMissing(Lower(slash == std::string::npos ? name : name.substr(slash + 1)))) {
    OutputDebugString(("LoadLibrary: \"" + name + "\" made missing by QM_LOADLIBRARY_FAIL\n").c_str());
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // Decided before any file is looked at. This handle never enters the module table, which is why
  // GetProcAddress and FreeLibrary test for it first.
  if (BuiltinModule* b = Builtin(Lower(slash == std::string::npos ? name : name.substr(slash + 1)))) {
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<HMODULE>(b);
  }
  // The folder keeps its last separator so that the file can be appended directly:
  // "plugins/Foo.dll" gives "plugins/" and "libFoo.so".
  std::string folder = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
  std::string file = LinuxLibraryName(slash == std::string::npos ? name : name.substr(slash + 1));
  std::vector<std::string> candidates;
  if (!folder.empty() && folder[0] == '/') {
    candidates.push_back(folder + file);
    // A library asked for in the host program's folder may also come from the
    // system library path (where the distribution installs FFmpeg).
    if (folder == HostProgramFolder()) candidates.push_back(file);
  } else {
    // A relative folder is taken from the program's folder, not the current directory. With a
    // subfolder there is no second candidate.
    candidates.push_back(HostProgramFolder() + folder + file);
    if (folder.empty()) candidates.push_back(file);  // the system library path
  }
  // The message worth reporting: that of a file that exists but does not load
  // (a missing import), else that of the last candidate.
  std::string lastError, loadError;
  for (const std::string& c : candidates) {
    // Never unmapped: libraries (FFmpeg's dependencies among them) keep
    // allocations and exit handlers that must outlive FreeLibrary.
    void* h = dlopen(c.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (h) {
      ModuleTable& t = Modules();
      std::lock_guard<std::mutex> lock(t.mutex);
      // Each successful dlopen adds one here, to be matched by one dlclose in FreeLibrary.
      ++t.counts[h];
      SetLastError(ERROR_SUCCESS);
      return static_cast<HMODULE>(h);
    }
    // dlerror hands over its message and clears it, so it is read once, before the next dlopen can
    // replace it.
    const char* e = dlerror();
    if (e) lastError = e;
    // The bare-name candidate is left out because access would look for it in the current
    // directory, not where dlopen searched. The first such message is kept.
    if (e && loadError.empty() && c.find('/') != std::string::npos && access(c.c_str(), F_OK) == 0) loadError = e;
  }
  if (!loadError.empty()) lastError = loadError;
  OutputDebugString(("LoadLibrary: cannot load \"" + name + "\" (" + lastError + ")\n").c_str());
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

bool Known(HMODULE module) {
  ModuleTable& t = Modules();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.counts.count(module) != 0;
}

}  // namespace

// Names are matched in lower case, but the general rule keeps the caller's spelling, as Linux file
// names are case-sensitive: "Foo.DLL" becomes "libFoo.so".
std::string LinuxLibraryName(const std::string& windowsName) {
  std::string lower = Lower(windowsName);
  if (lower == "avformat.dll") return "libavformat.so.59";
  if (lower == "avcodec.dll") return "libavcodec.so.59";
  if (lower == "avutil.dll") return "libavutil.so.57";
  if (lower == "swscale.dll") return "libswscale.so.6";
  if (lower == "swresample.dll") return "libswresample.so.4";
  // The size test leaves a bare ".dll" unchanged instead of producing "lib.so".
  if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".dll") == 0)
    return "lib" + windowsName.substr(0, windowsName.size() - 4) + ".so";
  return windowsName;
}

std::string ModulePath(HMODULE module) {
  // dlinfo needs a real dlopen handle, so anything not in the table, the built-in module included,
  // stops here with "".
  if (!module || !Known(module)) return std::string();
  link_map* map = nullptr;
  if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return std::string();
  return map->l_name;
}

HMODULE ModuleOfAddress(const void* address) {
  Dl_info info{};
  if (!address || dladdr(address, &info) == 0 || !info.dli_fbase) return nullptr;
  // This is a mapping address, not a dlopen handle: LoadedModulePath understands it, but the
  // module table does not list it.
  return static_cast<HMODULE>(info.dli_fbase);
}

std::string ModulePathOfAddress(const void* address) {
  Dl_info info{};
  if (!address || dladdr(address, &info) == 0 || !info.dli_fbase) return std::string();
  // The program is named as it was started: take /proc/self/exe instead.
  Dl_info program{};
  // The program headers lie inside the program's own mapping, so the base found for them is the
  // program's base. An equal base means the address belongs to the program.
  auto* phdr = reinterpret_cast<const void*>(getauxval(AT_PHDR));
  if (phdr && dladdr(phdr, &program) != 0 && program.dli_fbase == info.dli_fbase) return HostProgramPath();
  if (!info.dli_fname || !*info.dli_fname) return std::string();
  char real[PATH_MAX];
  // Symbolic links are resolved where possible; if realpath fails, the loader's own name is
  // returned.
  return realpath(info.dli_fname, real) ? std::string(real) : std::string(info.dli_fname);
}

}  // namespace qmwin

namespace {

// The path a module handle stands for: the program, a LoadLibrary handle or a
// module base from ModuleOfAddress ("" when unknown).
std::string ReadSelfExe() {
  char buf[PATH_MAX + 1];
  // readlink writes no terminator, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return std::string();
  return std::string(buf, static_cast<size_t>(n));
}

// A fixed value that is compared and never dereferenced here. It is not in the module table.
HMODULE HostModule() { return reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x400000)); }

std::string LoadedModulePath(HMODULE module) {
  std::string path = qmwin::ModulePath(module);
  // A module base from ModuleOfAddress.
  if (path.empty() && module && qmwin::ModuleOfAddress(module) == module) path = qmwin::ModulePathOfAddress(module);
  return path;
}

// Sizes count characters of C, not bytes, and a full buffer is still terminated. For "/a/bc" a
// size of 6 copies everything and returns 5; a size of 5 stores "/a/b" and also returns 5, so a
// result equal to size means truncation.
template <class C>
DWORD CopyOut(const std::basic_string<C>& s, C* buffer, DWORD size) {
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (s.size() >= size) {
    std::copy(s.begin(), s.begin() + (size - 1), buffer);
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::copy(s.begin(), s.end(), buffer);
  buffer[s.size()] = 0;
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(s.size());
}

std::string ModuleFilePath(HMODULE module) {
  return (module == nullptr || module == HostModule()) ? ReadSelfExe() : LoadedModulePath(module);
}

}  // namespace

DWORD GetModuleFileName(HMODULE module, LPSTR buffer, DWORD size) {
  std::string path = ModuleFilePath(module);
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    if (buffer && size) buffer[0] = 0;
    return 0;
  }
  return CopyOut(path, buffer, size);
}

DWORD GetModuleFileName(HMODULE module, LPWSTR buffer, DWORD size) {
  std::string path = ModuleFilePath(module);
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    if (buffer && size) buffer[0] = 0;
    return 0;
  }
  // Converted before copying, so that truncation and the returned length count wide characters.
  return CopyOut(qmwin::FromUtf8(path), buffer, size);
}

// Knows the program itself, by title or by file name with extension ("player" or "player.bin"),
// compared case-sensitively. Libraries opened with LoadLibrary are not looked up.
HMODULE qmwin::detail::GetModuleHandleU8(const char* name) {
  if (!name || qmwin::HostProgramTitle() == name ||
      qmwin::HostProgramPath().substr(qmwin::HostProgramFolder().size()) == name)
    return HostModule();
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

HMODULE GetModuleHandle(LPCWSTR name) {
  if (!name) return HostModule();
  return qmwin::detail::GetModuleHandleU8(qmwin::ToUtf8(name).c_str());
}

namespace qmwin {

std::string HostProgramPath() { return ReadSelfExe(); }

std::string HostProgramFolder() {
  std::string p = ReadSelfExe();
  size_t slash = p.rfind('/');
  // The trailing slash is part of the result; Load and GetModuleHandleU8 rely on it.
  return slash == std::string::npos ? std::string("./") : p.substr(0, slash + 1);
}

std::string HostProgramTitle() {
  std::string p = ReadSelfExe();
  size_t slash = p.rfind('/');
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  size_t dot = name.rfind('.');
  // Cuts at the last dot, so "player.1.bin" gives "player.1"; a leading dot is not taken for an
  // extension.
  if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
  return name;
}

}  // namespace qmwin

HMODULE LoadLibrary(LPCSTR name) { return name ? qmwin::Load(name) : nullptr; }
HMODULE LoadLibrary(LPCWSTR name) { return name ? qmwin::Load(qmwin::ToUtf8(name)) : nullptr; }

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  if (qmwin::BuiltinModule* b = qmwin::BuiltinOf(module)) {
    // Ordinals and null lie below 0x10000 and must not reach the map lookup, which would read them
    // as a string.
    auto it = reinterpret_cast<uintptr_t>(name) < 0x10000 ? b->symbols.end() : b->symbols.find(name);
    if (it == b->symbols.end()) {
      SetLastError(ERROR_PROC_NOT_FOUND);
      return nullptr;
    }
    return it->second;
  }
  // A null handle would make dlsym search the global scope instead of one library, so it is
  // refused along with unknown handles.
  if (!module || !qmwin::Known(module)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Null is also below 0x10000; without this test it would be looked up as ordinal 0.
  if (!name) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  std::string symbol;
  auto value = reinterpret_cast<uintptr_t>(name);
  if (value < 0x10000)
    symbol = "qm_ordinal_" + std::to_string(value);
  else
    symbol = name;
  dlerror();
  void* p = dlsym(module, symbol.c_str());
  if (!p) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(p);
}

BOOL FreeLibrary(HMODULE module) {
  if (qmwin::BuiltinOf(module)) return TRUE;
  {
    qmwin::ModuleTable& t = qmwin::Modules();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.counts.find(module);
    if (it == t.counts.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (--it->second == 0) t.counts.erase(it);
  }
  // Gives back the reference taken by dlopen in Load. The table's mutex is already released, so
  // the loader is not entered while it is held.
  dlclose(module);
  return TRUE;
}
