// The named objects of the killed-process tests, made alike by the test
// program and by qm_win_child: "evt" an auto-reset event, "mtx" a mutex,
// "sem" a semaphore (0 of 1000), "multi" the two auto-reset events <name>
// and <name>-b.
#pragma once

#include <string>

#include "platform/win/Windows.h"

namespace qmwintest {

struct TestObject {
  std::string kind;
  HANDLE x = nullptr, y = nullptr;
  TestObject(const std::string& k, const std::string& name) : kind(k) {
    if (kind == "mtx") {
      x = CreateMutex(nullptr, FALSE, name.c_str());
    } else if (kind == "sem") {
      x = CreateSemaphore(nullptr, 0, 1000, name.c_str());
    } else {
      x = CreateEvent(nullptr, FALSE, FALSE, name.c_str());
      if (kind == "multi") y = CreateEvent(nullptr, FALSE, FALSE, (name + "-b").c_str());
    }
  }
  ~TestObject() {
    if (x) CloseHandle(x);
    if (y) CloseHandle(y);
  }
  bool ok() const { return x && (kind != "multi" || y); }
  DWORD Wait(DWORD ms) {
    if (kind != "multi") return WaitForSingleObject(x, ms);
    HANDLE both[2] = {x, y};
    return WaitForMultipleObjects(2, both, FALSE, ms);
  }
  // Makes the object available to one waiter (the event of the round's parity for "multi").
  void Give(int round) {
    if (kind == "evt") SetEvent(x);
    if (kind == "sem") ReleaseSemaphore(x, 1, nullptr);
    if (kind == "mtx") ReleaseMutex(x);
    if (kind == "multi") SetEvent(round % 2 ? y : x);
  }
};

}  // namespace qmwintest
