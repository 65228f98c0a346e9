// Processes killed while they hold or wait for a simulated card's FPGA mutex
// leave the card usable: the next process opens it through the card library
// and reads its FPGA registers within a second.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/card/SimCard.h"
#include "platform/win/Kernel.h"
#include "platform/win/SharedFiles.h"

extern char** environ;

namespace {

constexpr const char* kRole = "QM_CARD_MUTEX_TEST_ROLE";
constexpr const char* kReady = "QM_CARD_MUTEX_TEST_READY";
// The bound on a round's reads after the kills: a second, five under the
// race detector (which runs the card library's register traffic about ten
// times slower).
#ifdef __SANITIZE_THREAD__
constexpr int kUsableWithinMs = 5000;
#else
constexpr int kUsableWithinMs = 1000;
#endif
// The card library's FPGA mutex of card 0.
constexpr const char* kFpgaMutex = "NorvaneQm4400ruzplayFpgaMutex_0";

pid_t Spawn(const std::string& role, const std::string& ready) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back(std::string(kRole) + "=" + role);
  env.push_back(std::string(kReady) + "=" + ready);
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string exe = "/proc/self/exe";
  std::string filter = "--gtest_filter=CardMutexKillTest.Child";
  char* argv[] = {exe.data(), filter.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) != 0) return -1;
  return pid;
}

void Kill(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Exit code of a child, or -1 after a signal or when it runs beyond `ms`.
int Finish(pid_t pid, int ms) {
  for (int waited = 0; waited <= ms; waited += 2) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    usleep(2000);
  }
  Kill(pid);
  return -1;
}

struct CardLibrary {
  int (*open)(uint32_t, uint32_t) = nullptr;
  int (*close)(uint32_t) = nullptr;
  int (*version)(uint32_t*, uint32_t) = nullptr;
  int (*mode)(uint32_t*, uint32_t) = nullptr;
  int (*getSync)(uint32_t*, uint32_t) = nullptr;
  int (*setSync)(uint32_t, uint32_t) = nullptr;
  bool Load() {
    std::string path = qmwin::HostProgramFolder() + "libQm4400ruzplay.so";
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return false;
    open = reinterpret_cast<int (*)(uint32_t, uint32_t)>(dlsym(library, "Norvane_Qm4400ruzplay_OpenCard"));
    close = reinterpret_cast<int (*)(uint32_t)>(dlsym(library, "Norvane_Qm4400ruzplay_CloseCard"));
    version = reinterpret_cast<int (*)(uint32_t*, uint32_t)>(dlsym(library, "Norvane_Qm4400ruzplay_GetFPGAVersion"));
    mode = reinterpret_cast<int (*)(uint32_t*, uint32_t)>(dlsym(library, "Norvane_Qm4400ruzplay_GetVideoMode"));
    getSync = reinterpret_cast<int (*)(uint32_t*, uint32_t)>(dlsym(library, "Norvane_Qm4400ruzplay_GetSyncSource"));
    setSync = reinterpret_cast<int (*)(uint32_t, uint32_t)>(dlsym(library, "Norvane_Qm4400ruzplay_SetSyncSource"));
    return open && close && version && mode && getSync && setSync;
  }
  // The FPGA version and the registers behind the video mode and the sync
  // source, and the sync source written back (a read-modify-write under the
  // FPGA mutex). 0, or the step that failed.
  int Read() {
    uint32_t v = 0, m = 0, s = 0;
    if (version(&v, 0) != 1 || v == 0) return 23;
    if (mode(&m, 0) != 1 || getSync(&s, 0) != 1) return 24;
    if (setSync(s, 0) != 1) return 25;
    return 0;
  }
};

// Opens card 0 through the card library and tells <ready>; then reads at
// every set of <ready>-go, telling <ready>-done each time, until
// <ready>-quit; closes the card. Exit codes 20-26: load, open, version,
// reads, write, close; 27 no go.
int Reader(const std::string& ready) {
  CardLibrary card;
  if (!card.Load()) return 20;
  if (card.open(1, 0) != 1) return 22;
  HANDLE go = CreateEvent(nullptr, FALSE, FALSE, (ready + "-go").c_str());
  HANDLE done = CreateEvent(nullptr, FALSE, FALSE, (ready + "-done").c_str());
  HANDLE quit = CreateEvent(nullptr, TRUE, FALSE, (ready + "-quit").c_str());
  HANDLE r = OpenEvent(EVENT_ALL_ACCESS, FALSE, ready.c_str());
  if (!go || !done || !quit || !r) return 27;
  SetEvent(r);
  for (;;) {
    HANDLE both[2] = {go, quit};
    DWORD w = WaitForMultipleObjects(2, both, FALSE, 60000);
    if (w == WAIT_OBJECT_0 + 1) break;
    if (w != WAIT_OBJECT_0) return 27;
    if (int code = card.Read()) return code;
    SetEvent(done);
  }
  return card.close(0) == 1 ? 0 : 26;
}

void SignalReady(const char* ready) {
  HANDLE e = OpenEvent(EVENT_ALL_ACCESS, FALSE, ready);
  if (e) {
    SetEvent(e);
    CloseHandle(e);
  }
}

// The roles of the children: "hold" takes the FPGA mutex and sleeps; "wait"
// waits for it for ever; "read" has the card open and reads (Reader).
TEST(CardMutexKillTest, Child) {
  const char* role = getenv(kRole);
  const char* ready = getenv(kReady);
  if (!role || !ready) GTEST_SKIP() << "a child of the tests below";
  std::string r = role;
  if (r == "read") _exit(Reader(ready));
  HANDLE m = CreateMutex(nullptr, FALSE, kFpgaMutex);
  if (!m) _exit(30);
  if (r == "hold" && WaitForSingleObject(m, 5000) != WAIT_OBJECT_0) _exit(31);
  SignalReady(ready);
  if (r == "wait") WaitForSingleObject(m, INFINITE);
  for (;;) pause();
}

TEST(CardMutexKillTest, CardOpensAfterFpgaMutexHolderAndWaitersAreKilled) {
  // Separate simulated-card and named-object namespaces, inherited by the children.
  std::string ns = "cardkill-" + std::to_string(getpid());
  setenv("QM_SIMCARD_NAMESPACE", ns.c_str(), 1);
  setenv("QM_WIN_NAMESPACE", ("cardkill" + std::to_string(getpid())).c_str(), 1);
  unsetenv("QM_SIMCARD_COUNT");
  qmcard::RemoveAll();
  ASSERT_TRUE(qmcard::Attach());
  std::string ready = "cardkill-ready-" + std::to_string(getpid());
  HANDLE readyEvent = CreateEvent(nullptr, FALSE, FALSE, ready.c_str());
  HANDLE go = CreateEvent(nullptr, FALSE, FALSE, (ready + "-go").c_str());
  HANDLE done = CreateEvent(nullptr, FALSE, FALSE, (ready + "-done").c_str());
  HANDLE quit = CreateEvent(nullptr, TRUE, FALSE, (ready + "-quit").c_str());
  ASSERT_TRUE(readyEvent && go && done && quit);
  // The second process: it opens the card before the others come and go
  // (the open takes seconds on a loaded machine, a few minutes under the
  // race detector).
  pid_t reader = Spawn("read", ready);
  ASSERT_EQ(WaitForSingleObject(readyEvent, 240000), WAIT_OBJECT_0) << "the card opens at all";
  SetEvent(go);
  ASSERT_EQ(WaitForSingleObject(done, 5000), WAIT_OBJECT_0) << "the registers read at all";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    pid_t holder = Spawn("hold", ready);
    ASSERT_EQ(WaitForSingleObject(readyEvent, 10000), WAIT_OBJECT_0);
    std::vector<pid_t> waiters;
    for (int i = 0; i < 2; ++i) {
      waiters.push_back(Spawn("wait", ready));
      ASSERT_EQ(WaitForSingleObject(readyEvent, 10000), WAIT_OBJECT_0);
    }
    Sleep(100);  // the waiters sleep in their waits
    // In the last round the reader starts while the mutex is held, and waits
    // for it inside the card library.
    if (round == 2) {
      SetEvent(go);
      EXPECT_EQ(WaitForSingleObject(done, 300), WAIT_TIMEOUT) << "the write waits for the FPGA mutex";
    }
    for (pid_t w : waiters) Kill(w);
    Kill(holder);
    auto t0 = std::chrono::steady_clock::now();
    if (round != 2) SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(done, 5000), WAIT_OBJECT_0);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(took, kUsableWithinMs) << "the card is usable within a second";
  }
  SetEvent(quit);
  EXPECT_EQ(Finish(reader, 60000), 0) << "20-27: load, open, version, reads, write, close, events";
  CloseHandle(go);
  CloseHandle(done);
  CloseHandle(quit);
  CloseHandle(readyEvent);
  qmcard::RemoveAll();
  // The namespace of this run is not used again.
  qmwin::UnlinkSharedFile("qmwin-" + std::to_string(geteuid()) + ".cardkill" + std::to_string(getpid()) + "-lock");
}

}  // namespace
