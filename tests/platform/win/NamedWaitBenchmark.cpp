// Named objects between processes: wake-up latency of a wait on one object
// and on several, beside a bare shared futex (the reference) in the same
// run; the CPU time of an idle multi-object wait, alone and while another
// process signals other named objects of the namespace 25 and 1,000 times a
// second (beside an idle single-object wait and an idle bare futex wait in
// the same process); the first named-object call of a process among 3,000
// live objects of the user.
// Targets: p99 wake-up under 1 ms for one and for several objects, idle cost
// under 0.1 % of a core (with or without signals to other objects), first
// call under 20 ms.
#include <benchmark/benchmark.h>
#include <linux/futex.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/SharedFiles.h"
#include "platform/win/Windows.h"

extern char** environ;

namespace {

constexpr int kRounds = 2000;
constexpr int kObjects = 4;

uint64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// What one idle waiter of the measurement beside signals reports.
struct IdleFigure {
  uint64_t cpuNs;    // thread CPU time over the wait
  uint64_t wakeups;  // voluntary context switches over the wait
  uint32_t result;   // the wait's result (WAIT_TIMEOUT expected)
  uint32_t reserved;
};
static_assert(sizeof(IdleFigure) == 24, "the idle figures are shared between processes");

constexpr int kIdleWaiters = 3;  // a bare futex, one object, kObjects objects
constexpr int kIdleSeconds = 5;

// The page the processes of one measurement share.
struct Shared {
  uint64_t signalledAt;
  uint32_t futexWord;
  uint32_t reserved;
  double cpuMs;
  double firstCallMs;
  uint32_t idleWord;      // the reference futex word: nobody changes it
  uint32_t stop;          // the signaller stops when this is set
  uint64_t signalsSent;   // SetEvent calls of the signaller so far
  uint64_t busyWakes;     // wake-ups of the other objects' own waiter
  uint64_t signalsAtStart, signalsAtEnd;
  IdleFigure idle[kIdleWaiters];
  uint64_t latencyNs[kRounds];
};
static_assert(sizeof(Shared) == 32 + 40 + 24 * kIdleWaiters + 8 * kRounds, "shared between processes");

std::string g_self;
std::string Tag(const char* what) { return std::string("qmbench-") + std::to_string(getpid()) + "-" + what; }

pid_t Spawn(std::vector<std::string> args) {
  args.insert(args.begin(), g_self);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, g_self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

int Reap(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Shared* MapShared(const std::string& name, HANDLE* mapping, bool create) {
  *mapping = create ? CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(Shared), name.c_str())
                    : OpenFileMapping(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
  return *mapping ? static_cast<Shared*>(MapViewOfFile(*mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0)) : nullptr;
}

void FutexWait(uint32_t* word, uint32_t value) { syscall(SYS_futex, word, FUTEX_WAIT, value, nullptr, nullptr, 0); }
void FutexWake(uint32_t* word) { syscall(SYS_futex, word, FUTEX_WAKE, 1, nullptr, nullptr, 0); }

// ---------------------------------------------------------------- children
// waiter <mode> <base>: mode "one", "many" or "futex"; waits kRounds times,
// records each wake-up's latency and answers through <base>-pong.
int Waiter(const std::string& mode, const std::string& base) {
  HANDLE mapping;
  Shared* s = MapShared(base + "-map", &mapping, false);
  HANDLE pong = OpenEvent(EVENT_ALL_ACCESS, FALSE, (base + "-pong").c_str());
  HANDLE ping[kObjects];
  for (int i = 0; i < kObjects; ++i) ping[i] = OpenEvent(SYNCHRONIZE, FALSE, (base + "-ping" + std::to_string(i)).c_str());
  if (!s || !pong || !ping[0]) return 2;
  SetEvent(pong);
  for (int r = 0; r < kRounds; ++r) {
    if (mode == "one") {
      if (WaitForSingleObject(ping[0], 5000) != WAIT_OBJECT_0) return 3;
    } else if (mode == "many") {
      DWORD w = WaitForMultipleObjects(kObjects, ping, FALSE, 5000);
      if (w != WAIT_OBJECT_0 + static_cast<DWORD>(r % kObjects)) return 4;
    } else {
      uint32_t seen;
      while ((seen = __atomic_load_n(&s->futexWord, __ATOMIC_ACQUIRE)) == static_cast<uint32_t>(r))
        FutexWait(&s->futexWord, seen);
    }
    s->latencyNs[r] = NowNs() - __atomic_load_n(&s->signalledAt, __ATOMIC_ACQUIRE);
    SetEvent(pong);
  }
  return 0;
}

// idle <base>: waits 5 s on kObjects events nobody sets; reports its CPU time.
int Idle(const std::string& base) {
  HANDLE mapping;
  Shared* s = MapShared(base + "-map", &mapping, false);
  HANDLE ping[kObjects];
  for (int i = 0; i < kObjects; ++i) ping[i] = OpenEvent(SYNCHRONIZE, FALSE, (base + "-ping" + std::to_string(i)).c_str());
  if (!s || !ping[0]) return 2;
  timespec c0, c1;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c0);
  if (WaitForMultipleObjects(kObjects, ping, FALSE, 5000) != WAIT_TIMEOUT) return 3;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c1);
  s->cpuMs = (c1.tv_sec - c0.tv_sec) * 1e3 + (c1.tv_nsec - c0.tv_nsec) / 1e6;
  return 0;
}

uint64_t ThreadCpuNs() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t ThreadWakeups() {
  rusage ru{};
  getrusage(RUSAGE_THREAD, &ru);
  return static_cast<uint64_t>(ru.ru_nvcsw);
}

// busy <base> <rate>: the other objects of the namespace. A thread waits on
// the kObjects events <base>-busy<i> with WaitForMultipleObjects (so they
// have a multi-object waiter, as the SDK's threads do); the main thread sets
// them in turn, <rate> times a second on an absolute schedule, until
// <base>-map's stop word is set.
int Busy(const std::string& base, int rate) {
  HANDLE mapping;
  Shared* s = MapShared(base + "-map", &mapping, false);
  HANDLE busy[kObjects];
  for (int i = 0; i < kObjects; ++i)
    busy[i] = OpenEvent(EVENT_ALL_ACCESS, FALSE, (base + "-busy" + std::to_string(i)).c_str());
  HANDLE ready = OpenEvent(EVENT_ALL_ACCESS, FALSE, (base + "-ready").c_str());
  if (!s || !busy[0] || !ready) return 2;
  std::thread consumer([&] {
    while (!__atomic_load_n(&s->stop, __ATOMIC_ACQUIRE))
      if (WaitForMultipleObjects(kObjects, busy, FALSE, 100) != WAIT_TIMEOUT)
        __atomic_add_fetch(&s->busyWakes, 1, __ATOMIC_RELAXED);
  });
  SetEvent(ready);
  const uint64_t period = 1000000000ull / static_cast<uint64_t>(rate);
  uint64_t next = NowNs();
  for (uint64_t n = 0; !__atomic_load_n(&s->stop, __ATOMIC_ACQUIRE); ++n) {
    next += period;
    timespec at{static_cast<time_t>(next / 1000000000ull), static_cast<long>(next % 1000000000ull)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
    SetEvent(busy[n % kObjects]);
    __atomic_add_fetch(&s->signalsSent, 1, __ATOMIC_RELAXED);
  }
  consumer.join();
  return 0;
}

// idlemix <base>: three threads wait kIdleSeconds at once, on objects nobody
// signals: a bare shared futex wait (the reference), WaitForSingleObject on
// <base>-ping0 and WaitForMultipleObjects on the kObjects events <base>-ping<i>.
// Each reports its thread CPU time and wake-ups.
int IdleMix(const std::string& base) {
  HANDLE mapping;
  Shared* s = MapShared(base + "-map", &mapping, false);
  HANDLE ping[kObjects];
  for (int i = 0; i < kObjects; ++i) ping[i] = OpenEvent(SYNCHRONIZE, FALSE, (base + "-ping" + std::to_string(i)).c_str());
  if (!s || !ping[0]) return 2;
  auto measure = [&](int which) {
    IdleFigure& f = s->idle[which];
    const uint64_t c0 = ThreadCpuNs(), w0 = ThreadWakeups();
    if (which == 0) {
      const uint64_t end = NowNs() + kIdleSeconds * 1000000000ull;
      for (uint64_t now = NowNs(); now < end; now = NowNs()) {
        timespec left{static_cast<time_t>((end - now) / 1000000000ull), static_cast<long>((end - now) % 1000000000ull)};
        syscall(SYS_futex, &s->idleWord, FUTEX_WAIT, 0u, &left, nullptr, 0);
      }
      f.result = WAIT_TIMEOUT;
    } else if (which == 1) {
      f.result = WaitForSingleObject(ping[0], kIdleSeconds * 1000);
    } else {
      f.result = WaitForMultipleObjects(kObjects, ping, FALSE, kIdleSeconds * 1000);
    }
    f.cpuNs = ThreadCpuNs() - c0;
    f.wakeups = ThreadWakeups() - w0;
  };
  s->signalsAtStart = __atomic_load_n(&s->signalsSent, __ATOMIC_RELAXED);
  std::vector<std::thread> waiters;
  for (int i = 0; i < kIdleWaiters; ++i) waiters.emplace_back(measure, i);
  for (auto& t : waiters) t.join();
  s->signalsAtEnd = __atomic_load_n(&s->signalsSent, __ATOMIC_RELAXED);
  return 0;
}

// holder <base> <count>: holds count named events until killed.
int Holder(const std::string& base, int count) {
  for (int i = 0; i < count; ++i)
    if (!CreateEvent(nullptr, TRUE, FALSE, (base + "-obj" + std::to_string(i)).c_str())) return 2;
  HANDLE ready = OpenEvent(EVENT_ALL_ACCESS, FALSE, (base + "-ready").c_str());
  if (!ready) return 3;
  SetEvent(ready);
  for (;;) pause();
}

// first <base>: the time of this process's first named-object call.
int First(const std::string& base) {
  uint64_t t0 = NowNs();
  HANDLE e = CreateEvent(nullptr, TRUE, FALSE, (base + "-first-" + std::to_string(getpid())).c_str());
  double ms = (NowNs() - t0) / 1e6;
  if (!e) return 2;
  HANDLE mapping;
  Shared* s = MapShared(base + "-map", &mapping, false);
  if (!s) return 3;
  s->firstCallMs = ms;
  return 0;
}

// ---------------------------------------------------------------- measurements
struct Figures {
  double median, p99;
};

Figures Latency(const std::string& mode) {
  std::string base = Tag(mode.c_str());
  HANDLE mapping;
  Shared* s = MapShared(base + "-map", &mapping, true);
  HANDLE pong = CreateEvent(nullptr, FALSE, FALSE, (base + "-pong").c_str());
  HANDLE ping[kObjects];
  for (int i = 0; i < kObjects; ++i) ping[i] = CreateEvent(nullptr, FALSE, FALSE, (base + "-ping" + std::to_string(i)).c_str());
  pid_t child = Spawn({"waiter", mode, base});
  if (WaitForSingleObject(pong, 10000) != WAIT_OBJECT_0) {
    std::printf("waiter did not start\n");
    return {-1, -1};
  }
  for (int r = 0; r < kRounds; ++r) {
    // Long enough for the waiter to be asleep again.
    timespec pause{0, 300000};
    nanosleep(&pause, nullptr);
    __atomic_store_n(&s->signalledAt, NowNs(), __ATOMIC_RELEASE);
    if (mode == "futex") {
      __atomic_store_n(&s->futexWord, static_cast<uint32_t>(r + 1), __ATOMIC_RELEASE);
      FutexWake(&s->futexWord);
    } else {
      SetEvent(ping[mode == "one" ? 0 : r % kObjects]);
    }
    if (WaitForSingleObject(pong, 5000) != WAIT_OBJECT_0) break;
  }
  int code = Reap(child);
  std::vector<uint64_t> v(s->latencyNs, s->latencyNs + kRounds);
  std::sort(v.begin(), v.end());
  Figures f{v[kRounds / 2] / 1e6, v[kRounds * 99 / 100] / 1e6};
  if (code != 0) std::printf("waiter (%s) failed: %d\n", mode.c_str(), code);
  UnmapViewOfFile(s);
  CloseHandle(mapping);
  CloseHandle(pong);
  for (HANDLE h : ping) CloseHandle(h);
  return f;
}

void BM_WakeUpLatency(benchmark::State& state) {
  for (auto _ : state) {
    Figures futex = Latency("futex");
    Figures one = Latency("one");
    Figures many = Latency("many");
    std::printf("wake-up latency across processes, %d rounds (ms):\n", kRounds);
    std::printf("  bare shared futex (reference)   median %.3f  p99 %.3f\n", futex.median, futex.p99);
    std::printf("  WaitForSingleObject             median %.3f  p99 %.3f  (p99 target < 1; %.1fx reference)\n",
                one.median, one.p99, one.p99 / futex.p99);
    std::printf("  WaitForMultipleObjects (%d)      median %.3f  p99 %.3f  (p99 target < 1; %.1fx reference)\n",
                kObjects, many.median, many.p99, many.p99 / futex.p99);
  }
}

void BM_IdleMultiObjectWait(benchmark::State& state) {
  for (auto _ : state) {
    std::string base = Tag("idle");
    HANDLE mapping;
    Shared* s = MapShared(base + "-map", &mapping, true);
    HANDLE ping[kObjects];
    for (int i = 0; i < kObjects; ++i)
      ping[i] = CreateEvent(nullptr, FALSE, FALSE, (base + "-ping" + std::to_string(i)).c_str());
    int code = Reap(Spawn({"idle", base}));
    std::printf("idle WaitForMultipleObjects on %d named events for 5 s: CPU %.3f ms = %.4f %% of a core "
                "(target < 0.1 %%)%s\n",
                kObjects, s->cpuMs, s->cpuMs / 5000.0 * 100.0, code ? " [failed]" : "");
    UnmapViewOfFile(s);
    CloseHandle(mapping);
    for (HANDLE h : ping) CloseHandle(h);
  }
}

// Idle waits in one process while another process signals other named
// objects of the same namespace `rate` times a second.
void IdleBesideSignals(int rate) {
  std::string base = Tag(("mix" + std::to_string(rate)).c_str());
  HANDLE mapping;
  Shared* s = MapShared(base + "-map", &mapping, true);
  HANDLE ready = CreateEvent(nullptr, FALSE, FALSE, (base + "-ready").c_str());
  HANDLE ping[kObjects], busy[kObjects];
  for (int i = 0; i < kObjects; ++i) {
    ping[i] = CreateEvent(nullptr, FALSE, FALSE, (base + "-ping" + std::to_string(i)).c_str());
    busy[i] = CreateEvent(nullptr, FALSE, FALSE, (base + "-busy" + std::to_string(i)).c_str());
  }
  pid_t signaller = Spawn({"busy", base, std::to_string(rate)});
  if (WaitForSingleObject(ready, 10000) != WAIT_OBJECT_0) std::printf("signaller did not start\n");
  Sleep(200);  // the signaller's schedule is running
  const uint64_t busy0 = __atomic_load_n(&s->busyWakes, __ATOMIC_RELAXED);
  int code = Reap(Spawn({"idlemix", base}));
  const uint64_t busyWakes = __atomic_load_n(&s->busyWakes, __ATOMIC_RELAXED) - busy0;
  __atomic_store_n(&s->stop, 1u, __ATOMIC_RELEASE);
  int signallerCode = Reap(signaller);
  const uint64_t sent = s->signalsAtEnd - s->signalsAtStart;
  std::printf("idle waits for %d s, %llu signals (%.0f a second) to %d other named events of the namespace, "
              "which their own multi-object waiter took %llu times:%s\n",
              kIdleSeconds, static_cast<unsigned long long>(sent), sent / static_cast<double>(kIdleSeconds),
              kObjects, static_cast<unsigned long long>(busyWakes),
              code || signallerCode ? " [failed]" : "");
  const char* names[kIdleWaiters] = {"bare shared futex (reference)", "WaitForSingleObject          ",
                                     "WaitForMultipleObjects (4)   "};
  const double ref = s->idle[0].cpuNs / 1e6;
  for (int i = 0; i < kIdleWaiters; ++i) {
    const IdleFigure& f = s->idle[i];
    const double ms = f.cpuNs / 1e6;
    std::printf("  %s  CPU %8.3f ms = %7.4f %% of a core, %5llu wake-ups", names[i], ms,
                ms / (kIdleSeconds * 1000.0) * 100.0, static_cast<unsigned long long>(f.wakeups));
    if (i > 0)
      std::printf("  (target < 0.1 %%; %+.3f ms, %.1fx reference)", ms - ref, ref > 0 ? ms / ref : 0.0);
    if (f.result != WAIT_TIMEOUT) std::printf(" [result %u, not a time-out]", f.result);
    std::printf("\n");
  }
  UnmapViewOfFile(s);
  CloseHandle(mapping);
  CloseHandle(ready);
  for (int i = 0; i < kObjects; ++i) {
    CloseHandle(ping[i]);
    CloseHandle(busy[i]);
  }
}

void BM_IdleWaitsBesideSignalsToOtherObjects(benchmark::State& state) {
  for (auto _ : state) IdleBesideSignals(static_cast<int>(state.range(0)));
}

double FirstCall(const std::string& base) {
  std::vector<double> times;
  HANDLE mapping;
  Shared* s = MapShared(base + "-map", &mapping, true);
  for (int i = 0; i < 7; ++i) {
    if (Reap(Spawn({"first", base})) == 0) times.push_back(s->firstCallMs);
  }
  UnmapViewOfFile(s);
  CloseHandle(mapping);
  if (times.empty()) return -1;
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void BM_FirstNamedObjectCall(benchmark::State& state) {
  constexpr int kLive = 3000;
  for (auto _ : state) {
    double none = FirstCall(Tag("first-none"));
    std::string base = Tag("first-live");
    HANDLE ready = CreateEvent(nullptr, FALSE, FALSE, (base + "-ready").c_str());
    pid_t holder = Spawn({"holder", base, std::to_string(kLive)});
    if (WaitForSingleObject(ready, 60000) != WAIT_OBJECT_0) std::printf("holder did not start\n");
    double live = FirstCall(base);
    kill(holder, SIGKILL);
    Reap(holder);
    // The holder died with its objects: the next process sweeps them.
    uint64_t t0 = NowNs();
    double stale = FirstCall(base);
    (void)t0;
    std::printf("first named-object call of a process (median of 7, ms):\n");
    std::printf("  no other live objects (reference)  %.3f\n", none);
    std::printf("  %d live objects of the user       %.3f  (target < 20; %.1fx reference)\n", kLive, live,
                live / none);
    std::printf("  after their holder was killed      %.3f  (the first of these sweeps %d stale objects)\n",
                stale, kLive);
    CloseHandle(ready);
  }
}

BENCHMARK(BM_WakeUpLatency)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleMultiObjectWait)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleWaitsBesideSignalsToOtherObjects)->Arg(25)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_FirstNamedObjectCall)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  g_self = n > 0 ? std::string(self, static_cast<size_t>(n)) : argv[0];
  if (argc >= 3 && strcmp(argv[1], "waiter") == 0 && argc == 4) return Waiter(argv[2], argv[3]);
  if (argc == 3 && strcmp(argv[1], "idle") == 0) return Idle(argv[2]);
  if (argc == 4 && strcmp(argv[1], "busy") == 0) return Busy(argv[2], atoi(argv[3]));
  if (argc == 3 && strcmp(argv[1], "idlemix") == 0) return IdleMix(argv[2]);
  if (argc == 4 && strcmp(argv[1], "holder") == 0) return Holder(argv[2], atoi(argv[3]));
  if (argc == 3 && strcmp(argv[1], "first") == 0) return First(argv[2]);
  // A namespace of its own, inherited by the children.
  setenv("QM_WIN_NAMESPACE", ("bench" + std::to_string(getpid())).c_str(), 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  qmwin::UnlinkSharedFile("qmwin-" + std::to_string(geteuid()) + ".bench" + std::to_string(getpid()) + "-lock");
  return 0;
}
