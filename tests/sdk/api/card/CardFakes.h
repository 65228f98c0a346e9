// Board support and engine stand-ins that record the protocol's calls and
// fail the steps a test asks them to.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/Windows.h"
#include "sdk/api/BaseCard.h"
#include "sdk/api/LogFile.h"
#include "sdk/engine/Qm4400ruzplayMainFunc.h"
#include "sdk/hardware/Qm4400ruzioboardsupport.h"

namespace cardtest {

class FakeBoardSupport : public CQm4400ruzplayBoardSupport {
 public:
  FakeBoardSupport() : CQm4400ruzplayBoardSupport(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) {}

  int SetNoHardwareMode() override { return Call("SetNoHardwareMode", CQm4400ruzplayBoardSupport::SetNoHardwareMode()); }
  int OpenPci(int creator) override { return Call(creator ? "OpenPci(1)" : "OpenPci(0)", !fail.count("OpenPci")); }
  int ClosePci(int last) override { return Call(last ? "ClosePci(1)" : "ClosePci(0)", !fail.count("ClosePci")); }
  int MapBars() override { return Call("MapBars", !fail.count("MapBars")); }
  int GetHostChipsetClass(int* c) override {
    *c = 7;
    return Call("GetHostChipsetClass", !fail.count("GetHostChipsetClass"));
  }
  int GetCardVersion(DWORD* v) override { *v = 1; return Call("GetCardVersion", !fail.count("GetCardVersion")); }
  int GetBoardVersion(DWORD* v) override { *v = 1; return Call("GetBoardVersion", !fail.count("GetBoardVersion")); }
  int GetFPGAVersion(DWORD* v) override { *v = 1; return Call("GetFPGAVersion", !fail.count("GetFPGAVersion")); }
  int GetDriverVersion(DWORD* v) override { *v = 1; return Call("GetDriverVersion", !fail.count("GetDriverVersion")); }
  int InitDevice() override { return Call("InitDevice", !fail.count("InitDevice")); }
  int UninitDevice() override { return Call("UninitDevice", !fail.count("UninitDevice")); }
  int LoadSettings() override {
    saveDuringLoad = m_bSaveSettings;
    return Call("LoadSettings", !fail.count("LoadSettings"));
  }
  int SetVideoRelayMode(int ch, DWORD on) override {
    return Call("Video" + std::to_string(ch) + "=" + std::to_string(on), !fail.count("Relay"));
  }
  int SetAudioRelayMode(int ch, DWORD on) override {
    return Call("Audio" + std::to_string(ch) + "=" + std::to_string(on), !fail.count("Relay"));
  }
  int GetSyncSource(DWORD* s) override {
    if (fail.count("GetSyncSource")) return Call("GetSyncSource", 0);
    *s = storedSync;
    return Call("GetSyncSource", 1);
  }
  int SetSyncSource(DWORD s) override { return Call("SetSyncSource(" + std::to_string(s) + ")", 1); }

  int Call(const std::string& what, int result) {
    calls.push_back(what);
    return result;
  }
  int Count(const std::string& what) const {
    int n = 0;
    for (const auto& c : calls) n += c == what;
    return n;
  }

  std::set<std::string> fail;
  std::vector<std::string> calls;
  DWORD storedSync = 36;
  int saveDuringLoad = -1;
};

class FakeEngine : public CQm4400ruzplayMainFunc {
 public:
  explicit FakeEngine(FakeBoardSupport* bs) : CQm4400ruzplayMainFunc(0, bs, nullptr) {}
  int Open(int creator, int first) override {
    opens.push_back({creator, first});
    return failOpen ? 0 : 1;
  }
  int Close(int lastInSystem, int lastInProcess) override {
    closes.push_back({lastInSystem, lastInProcess});
    return failClose ? 0 : 1;
  }
  int SetNoHardwareMode() override {
    noHardwareCalls++;
    return CQm4400ruzplayMainFunc::SetNoHardwareMode();
  }
  struct Flags {
    int a, b;
  };
  std::vector<Flags> opens, closes;
  int failOpen = 0, failClose = 0, noHardwareCalls = 0;
};

// One card object with its stand-ins: a "process" as far as the protocol can
// tell, since every card object holds its own handles.
struct Participant {
  explicit Participant(int index) : card(index) { card.m_strNamePrefix = QM_CARD_NAME_PREFIX; }
  int Open(DWORD argument) { return card.Open(0x5100, argument, &engine, &bs, nullptr); }
  int Close() { return card.Close(); }
  FakeBoardSupport bs;
  FakeEngine engine{&bs};
  CPlayCard card;
};

inline CString SectionName(int index) {
  CString name;
  name.Format(L"NorvaneQm4400ruzplayCardFileMappingObject%d", index);
  return name;
}

// The section as another process sees it; false when it does not exist.
struct SectionState {
  bool exists = false;
  uint32_t open = 0, owner = 0, client = 0;
};
inline SectionState ReadSection(int index) {
  SectionState state;
  HANDLE h = OpenFileMapping(FILE_MAP_ALL_ACCESS, FALSE, SectionName(index).GetString());
  if (!h) return state;
  auto* view = static_cast<const CardSharedSection*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 4096));
  if (view) {
    state.exists = true;
    state.open = view->nOpenCount;
    state.owner = view->nOwnerCount;
    state.client = view->nClientCount;
    UnmapViewOfFile(view);
  }
  CloseHandle(h);
  return state;
}

inline int ThreadCount() {
  // A sanitizer may start a helper thread of its own with the first thread
  // of the process; start one first so that counts compare like with like.
  static const bool warmed = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)warmed;
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// A thread that has ended may stay listed for a moment after its handle is
// signalled; waits up to a second for the count to settle at expected.
inline int SettledThreadCount(int expected) {
  int n = ThreadCount();
  for (int i = 0; i < 100 && n != expected; ++i) {
    usleep(10000);
    n = ThreadCount();
  }
  return n;
}

// Removes the log files that programs of these titles wrote beside them.
inline void RemoveLogFiles(const std::vector<std::string>& titles) {
  std::string folder = qmwin::HostProgramFolder() + "Logfile";
  if (DIR* d = opendir(folder.c_str())) {
    std::vector<std::string> doomed;
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      for (const auto& t : titles)
        if (name.rfind(t + "_", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".log")
          doomed.push_back(folder + "/" + name);
    }
    closedir(d);
    for (const auto& f : doomed) unlink(f.c_str());
  }
}

inline std::string ReadFile(const CString& path) {
  std::string text;
  if (FILE* f = fopen(qmwin::ToUtf8(path.GetString()).c_str(), "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    fclose(f);
  }
  return text;
}

}  // namespace cardtest
