// Helper process of the multi-process tests. Exit codes report results.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/SharedFiles.h"
#include "platform/win/Sinks.h"
#include "platform/win/Windows.h"
#include "tests/platform/win/KillTestObjects.h"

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

// The object of a kind that the killed-process tests use: "evt" an
// auto-reset event, "mtx" a mutex, "sem" a semaphore (0 of 1000), "multi"
// the two auto-reset events <name> and <name>-b.
using qmwintest::TestObject;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Waits on the object for ever (until killed).
int Victim(TestObject& o, const char* ready) {
  SignalNamed(ready);
  o.Wait(INFINITE);
  return 0;
}

// Signals or takes and releases the object in a loop (until killed).
[[noreturn]] void Hammer(TestObject& o, const char* ready) {
  SignalNamed(ready);
  HANDLE both[2] = {o.x, o.y};
  for (;;) {
    if (o.kind == "evt") {
      SetEvent(o.x);
      PulseEvent(o.x);
      WaitForSingleObject(o.x, 0);
      ResetEvent(o.x);
    } else if (o.kind == "mtx") {
      DWORD r = WaitForSingleObject(o.x, INFINITE);
      if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) ReleaseMutex(o.x);
    } else if (o.kind == "sem") {
      ReleaseSemaphore(o.x, 1, nullptr);
      WaitForSingleObject(o.x, INFINITE);
    } else {
      SetEvent(o.x);
      SetEvent(o.y);
      WaitForMultipleObjects(2, both, FALSE, 0);
      WaitForMultipleObjects(2, both, TRUE, 0);
    }
  }
}

// The other side of the parent's rounds (see MultiProcessTest): per round,
// waits for the object (the index of the event set, for "multi"), releases a
// mutex, sets <ack> and waits for <go>. Then waits for the object, which
// nobody gives, with a time-out of 40 ms five times: each must end after
// 40 ms and before 340 ms, the best of them before 60 ms. Exit codes: 0 done, 10 a wait failed, 11 wrong index, 12 no
// <go>, 13 a time-out came early or late, 14 cannot open.
int Serve(TestObject& o, const char* ackName, const char* goName, int rounds) {
  HANDLE ack = OpenEvent(EVENT_ALL_ACCESS, FALSE, ackName);
  HANDLE go = OpenEvent(EVENT_ALL_ACCESS, FALSE, goName);
  if (!ack || !go || !o.ok()) return 14;
  for (int r = 0; r < rounds; ++r) {
    DWORD w = o.Wait(5000);
    if (o.kind == "multi") {
      if (w != WAIT_OBJECT_0 + static_cast<DWORD>(r % 2)) return w == WAIT_TIMEOUT ? 10 : 11;
    } else if (w != WAIT_OBJECT_0 && !(o.kind == "mtx" && w == WAIT_ABANDONED)) {
      return 10;
    }
    if (o.kind == "mtx") ReleaseMutex(o.x);
    SetEvent(ack);
    if (WaitForSingleObject(go, 5000) != WAIT_OBJECT_0) return 12;
  }
  // Each ends at 40 ms or a little later (generous for loaded machines), the
  // best of them within 20 ms of it.
  int64_t best = 1000000;
  for (int i = 0; i < 5; ++i) {
    int64_t t0 = NowMs();
    DWORD w = o.Wait(40);
    int64_t took = NowMs() - t0;
    if (w != WAIT_TIMEOUT || took < 40 || took > 340) return 13;
    best = std::min(best, took);
  }
  if (best > 60) return 13;
  SetEvent(ack);
  return 0;
}

// Opens the named events argv[first..argc-1]; false when one is missing.
bool OpenEvents(int argc, char** argv, int first, std::vector<HANDLE>* events) {
  for (int i = first; i < argc; ++i) {
    HANDLE e = OpenEvent(EVENT_ALL_ACCESS, FALSE, argv[i]);
    if (!e) return false;
    events->push_back(e);
  }
  return !events->empty();
}

// The exit code of a multi-object wait: the index for WAIT_OBJECT_0 + i,
// 64 + i for WAIT_ABANDONED_0 + i, 200 a time-out, 201 anything else.
int ManyCode(DWORD r, size_t n) {
  if (r < WAIT_OBJECT_0 + n) return static_cast<int>(r - WAIT_OBJECT_0);
  if (r >= WAIT_ABANDONED_0 && r < WAIT_ABANDONED_0 + n) return 64 + static_cast<int>(r - WAIT_ABANDONED_0);
  return r == WAIT_TIMEOUT ? 200 : 201;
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
  if (cmd == "two-copies-hold" && argc == 5) {  // second-copy-library name ready
    // The second copy opens a named mutex and keeps it; this program's copy
    // then opens and closes objects of its own, so that it holds none.
    void* copy = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    auto* create = copy ? reinterpret_cast<HANDLE (*)(const char*)>(dlsym(copy, "qmwin_copy_CreateMutex")) : nullptr;
    if (!create || !create(argv[3])) return 112;
    SignalNamed(argv[4]);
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
  if ((cmd == "victim" || cmd == "hammer") && argc == 5) {  // kind name ready
    TestObject o(argv[2], argv[3]);
    if (!o.ok()) return 14;
    if (cmd == "victim") return Victim(o, argv[4]);
    Hammer(o, argv[4]);
  }
  if (cmd == "serve" && argc == 7) {  // kind name ack go rounds
    TestObject o(argv[2], argv[3]);
    return Serve(o, argv[4], argv[5], atoi(argv[6]));
  }
  if (cmd == "set" && argc == 3) {  // name: sets the named event
    HANDLE e = OpenEvent(EVENT_ALL_ACCESS, FALSE, argv[2]);
    if (!e || !SetEvent(e)) return 1;
    CloseHandle(e);
    return 0;
  }
  if (cmd == "noise" && argc >= 5) {  // ready names...: sets the events in turn every 200 us until killed
    std::vector<HANDLE> events;
    if (!OpenEvents(argc, argv, 3, &events)) return 14;
    // Their own waiter, as the objects of a busy program have.
    std::thread([events] {
      for (;;) WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE, 100);
    }).detach();
    for (size_t n = 0;; ++n) {
      SetEvent(events[n % events.size()]);
      if (n == 16) SignalNamed(argv[2]);
      usleep(200);
    }
  }
  if (cmd == "wait-many" && argc >= 5) {  // any|all ms names...: the result as ManyCode
    std::vector<HANDLE> events;
    if (!OpenEvents(argc, argv, 4, &events)) return 14;
    const DWORD ms = atoi(argv[3]) < 0 ? INFINITE : static_cast<DWORD>(atoi(argv[3]));
    return ManyCode(WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(),
                                           strcmp(argv[2], "all") == 0, ms),
                    events.size());
  }
  if (cmd == "wait-loop" && argc >= 5) {  // any|all ready names...: 1-ms multi-object waits until killed
    std::vector<HANDLE> events;
    if (!OpenEvents(argc, argv, 4, &events)) return 14;
    SignalNamed(argv[3]);
    for (;;) WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), strcmp(argv[2], "all") == 0, 1);
  }
  if (cmd == "open-status" && argc == 4) {  // kind name: 0 opened, 5 access denied, 2 not found, 3 other
    std::string kind = argv[2];
    HANDLE h = kind == "evt"   ? OpenEvent(EVENT_ALL_ACCESS, FALSE, argv[3])
               : kind == "mtx" ? OpenMutex(MUTEX_ALL_ACCESS, FALSE, argv[3])
               : kind == "sem" ? OpenSemaphore(SEMAPHORE_ALL_ACCESS, FALSE, argv[3])
                               : OpenFileMapping(FILE_MAP_READ, FALSE, argv[3]);
    DWORD error = GetLastError();
    if (h) {
      CloseHandle(h);
      return 0;
    }
    return error == ERROR_ACCESS_DENIED ? 5 : error == ERROR_FILE_NOT_FOUND ? 2 : 3;
  }
  if (cmd == "create-denied" && argc == 3) {  // name: 0 when CreateEvent is refused with a log line
    std::string log;
    qmwin::SetDebugOutputSink([&](const std::string& text) { log += text; });
    HANDLE h = CreateEvent(nullptr, FALSE, FALSE, argv[2]);
    DWORD error = GetLastError();
    qmwin::SetDebugOutputSink(nullptr);
    if (h) return 1;
    if (error != ERROR_ACCESS_DENIED) return 2;
    return log.find("refusing") != std::string::npos ? 0 : 3;
  }
  if (cmd == "create-report" && argc == 3) {  // name: 0 created, 1 access denied, 2 other; prints the log
    std::string log;
    qmwin::SetDebugOutputSink([&](const std::string& text) { log += text; });
    HANDLE h = CreateEvent(nullptr, FALSE, FALSE, argv[2]);
    DWORD error = GetLastError();
    qmwin::SetDebugOutputSink(nullptr);
    std::printf("%s", log.c_str());
    if (h) {
      CloseHandle(h);
      return 0;
    }
    std::printf("error %u\n", static_cast<unsigned>(error));
    return error == ERROR_ACCESS_DENIED ? 1 : 2;
  }
  if (cmd == "shared-folder" && argc == 2) {  // prints the folder, a line break and the note
    std::printf("%s\n%s\n", qmwin::SharedFileFolder().c_str(), qmwin::SharedFileFolderNote().c_str());
    return 0;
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
