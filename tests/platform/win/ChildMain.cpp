// Helper process of the multi-process tests. Exit codes report results.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win/Windows.h"

namespace {

int WaitCode(DWORD r) {
  if (r == WAIT_OBJECT_0) return 0;
  if (r == WAIT_TIMEOUT) return 1;
  if (r == WAIT_ABANDONED) return 2;
  return 3;
}

unsigned char Pattern(size_t i, unsigned seed) { return static_cast<unsigned char>((i * 31 + seed) ^ (i >> 8)); }

void SignalNamed(const char* name) {
  HANDLE e = OpenEvent(EVENT_ALL_ACCESS, FALSE, name);
  if (e) {
    SetEvent(e);
    CloseHandle(e);
  }
}

[[noreturn]] void SleepForever() {
  for (;;) Sleep(1000);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  std::string cmd = argv[1];
  if (cmd == "mutex-hold" && argc == 4) {  // name ready
    HANDLE m = CreateMutex(nullptr, FALSE, argv[2]);
    if (!m || WaitForSingleObject(m, 5000) != WAIT_OBJECT_0) return 101;
    SignalNamed(argv[3]);
    SleepForever();
  }
  if (cmd == "mutex-try" && argc == 4) {  // name ms
    HANDLE m = OpenMutex(MUTEX_ALL_ACCESS, FALSE, argv[2]);
    if (!m) return 102;
    int code = WaitCode(WaitForSingleObject(m, static_cast<DWORD>(atoi(argv[3]))));
    if (code == 0 || code == 2) ReleaseMutex(m);
    CloseHandle(m);
    return code;
  }
  if (cmd == "event-wait" && argc == 5) {  // event counters ms
    HANDLE e = OpenEvent(SYNCHRONIZE, FALSE, argv[2]);
    HANDLE map = OpenFileMapping(FILE_MAP_ALL_ACCESS, FALSE, argv[3]);
    if (!e || !map) return 103;
    auto* counters = static_cast<LONG*>(MapViewOfFile(map, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (!counters) return 104;
    InterlockedIncrement(&counters[0]);
    int code = WaitCode(WaitForSingleObject(e, static_cast<DWORD>(atoi(argv[4]))));
    if (code == 0) InterlockedIncrement(&counters[1]);
    UnmapViewOfFile(counters);
    CloseHandle(map);
    CloseHandle(e);
    return code;
  }
  if (cmd == "map-create" && argc == 7) {  // name size seed ready quit
    size_t size = strtoul(argv[3], nullptr, 10);
    unsigned seed = static_cast<unsigned>(atoi(argv[4]));
    HANDLE map = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(size),
                                   argv[2]);
    if (!map || GetLastError() == ERROR_ALREADY_EXISTS) return 105;
    auto* p = static_cast<unsigned char*>(MapViewOfFile(map, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (!p) return 106;
    for (size_t i = 0; i < size; ++i) p[i] = Pattern(i, seed);
    HANDLE quit = CreateEvent(nullptr, TRUE, FALSE, argv[6]);
    SignalNamed(argv[5]);
    WaitForSingleObject(quit, INFINITE);
    UnmapViewOfFile(p);
    CloseHandle(map);
    CloseHandle(quit);
    return 0;
  }
  if (cmd == "map-check" && argc == 5) {  // name size seed
    size_t size = strtoul(argv[3], nullptr, 10);
    unsigned seed = static_cast<unsigned>(atoi(argv[4]));
    HANDLE map = OpenFileMapping(FILE_MAP_READ, FALSE, argv[2]);
    if (!map) return 2;
    auto* p = static_cast<unsigned char*>(MapViewOfFile(map, FILE_MAP_READ, 0, 0, size));
    if (!p) return 3;
    int code = 0;
    for (size_t i = 0; i < size; ++i)
      if (p[i] != Pattern(i, seed)) code = 1;
    UnmapViewOfFile(p);
    CloseHandle(map);
    return code;
  }
  if (cmd == "reg-read" && argc == 4) {  // key value
    HKEY key;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, argv[2], 0, KEY_READ, &key) != static_cast<LONG>(ERROR_SUCCESS)) return 107;
    DWORD v = 0, size = sizeof v, type = 0;
    LONG r = RegQueryValueEx(key, argv[3], nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
    RegCloseKey(key);
    if (r != static_cast<LONG>(ERROR_SUCCESS) || type != REG_DWORD) return 108;
    return static_cast<int>(v & 0x7F);
  }
  if (cmd == "reg-write" && argc == 5) {  // key prefix count
    HKEY key;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, argv[2], 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        static_cast<LONG>(ERROR_SUCCESS))
      return 109;
    int n = atoi(argv[4]);
    for (int i = 0; i < n; ++i) {
      std::string name = std::string(argv[3]) + std::to_string(i);
      DWORD v = static_cast<DWORD>(i);
      if (RegSetValueEx(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v) !=
          static_cast<LONG>(ERROR_SUCCESS))
        return 110;
    }
    RegCloseKey(key);
    return 0;
  }
  return 100;
}
