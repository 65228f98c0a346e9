// qm_regsvr [-u] <plug-in>: registers an in-process server (calls its
// DllRegisterServer), or with -u unregisters it (DllUnregisterServer).
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/com/Com.h"
#include "platform/win/Kernel.h"
#include "platform/win/Library.h"
#include "platform/win/Sinks.h"

namespace {

int Usage() {
  fprintf(stderr, "usage: qm_regsvr [-u] <plug-in>\n");
  return 2;
}

}  // namespace

// Exit codes: 0 for success, 1 when finding, loading or calling the plug-in fails, 2 for wrong
// arguments.
int main(int argc, char** argv) {
  bool unregister = false;
  const char* plugin = nullptr;
  for (int i = 1; i < argc; ++i) {
    // "-u" counts once and only before the plug-in. A plug-in whose name starts with '-' needs a
    // path such as "./-x".
    if (strcmp(argv[i], "-u") == 0 && !unregister && !plugin)
      unregister = true;
    else if (argv[i][0] != '-' && !plugin)
      plugin = argv[i];
    else
      return Usage();
  }
  if (!plugin) return Usage();
  // The loader's messages are worth showing.
  qmwin::SetDebugOutputSink([](const std::string& text) { fputs(text.c_str(), stderr); });

  char real[PATH_MAX];
  // Makes the path absolute, so a bare file name means the current directory. PATH_MAX is the
  // buffer size realpath needs.
  if (!realpath(plugin, real)) {
    fprintf(stderr, "qm_regsvr: cannot find \"%s\"\n", plugin);
    return 1;
  }
  HMODULE module = LoadLibrary(real);
  if (!module) {
    fprintf(stderr, "qm_regsvr: cannot load \"%s\"\n", real);
    return 1;
  }
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  // Both entry points are called through the same function type, so one call serves both
  // directions.
  auto call = reinterpret_cast<LPFNREGISTERSERVER>(GetProcAddress(module, entry));
  if (!call) {
    fprintf(stderr, "qm_regsvr: \"%s\" has no %s\n", real, entry);
    return 1;
  }
  HRESULT hr = call();
  // Success codes other than S_OK, such as S_FALSE, also count as success.
  if (FAILED(hr)) {
    fprintf(stderr, "qm_regsvr: %s in \"%s\" failed (0x%08X)\n", entry, real, static_cast<unsigned>(hr));
    return 1;
  }
  printf("qm_regsvr: %s in \"%s\" succeeded\n", entry, real);
  return 0;
}
