// qm_bench_open_close [cycles]: opens and closes card 0 of a simulated card of
// its own as its owner (open mode 1) `cycles` times (default 5) and prints,
// for each open and close, its steps with their times and the fixed waits
// (Sleep calls) each step made on the calling thread, then the medians of the
// whole open and close against their waits. Not part of the test run.
//
// The program links the card library's parts itself, so that it sees their
// Sleep calls (the link wraps Sleep) and their debugger output (the engine
// marks the steps of its open there). A wait is put to the step of the
// protocol function (the card's open or close, the engine's open or close)
// that made it; the time of a step runs from the end of the step before it to
// its last wait or its marker.
#include <dlfcn.h>
#include <execinfo.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win/Sinks.h"
#include "platform/win/Windows.h"
#include "sdk/api/Qm4400ruzplay.h"
#include "tests/common/SimCardNamespace.h"

extern "C++" void __real__Z5Sleepj(DWORD milliseconds) asm("__real__Z5Sleepj");

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFrames = 12;

// One event on the thread that opens or closes: a wait or a marker.
struct Event {
  double atMs = 0;     // from the start of the call
  double tookMs = 0;   // the wait's own time
  DWORD askedMs = 0;   // the wait asked for
  std::string marker;  // debugger output, when not a wait
  void* frames[kFrames] = {};
  int depth = 0;
};

struct Recorder {
  std::mutex mutex;
  bool on = false;
  long thread = 0;
  Clock::time_point start;
  std::vector<Event> events;
  int otherThreadWaits = 0;
};

Recorder& TheRecorder() {
  static Recorder* r = new Recorder;
  return *r;
}

long ThreadId() { return static_cast<long>(syscall(SYS_gettid)); }

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Function names of code addresses of this program (addr2line on itself).
std::map<void*, std::string> Names(const std::vector<void*>& addresses) {
  std::map<void*, std::string> names;
  Dl_info self{};
  if (addresses.empty() || dladdr(reinterpret_cast<void*>(&Names), &self) == 0) return names;
  std::string command = "addr2line -f -C -e /proc/" + std::to_string(getpid()) + "/exe";
  for (void* a : addresses) {
    char text[32];
    // A return address is one past the call.
    std::snprintf(text, sizeof text, " 0x%lx",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(a) - reinterpret_cast<uintptr_t>(self.dli_fbase) - 1));
    command += text;
  }
  FILE* p = popen(command.c_str(), "r");
  if (!p) return names;
  char line[4096];
  size_t i = 0;
  while (i < addresses.size() && std::fgets(line, sizeof line, p)) {
    std::string name(line);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    const size_t paren = name.find('(');
    if (paren != std::string::npos) name.resize(paren);
    names[addresses[i++]] = name;
    if (!std::fgets(line, sizeof line, p)) break;  // the file and line
  }
  pclose(p);
  return names;
}

bool IsProtocol(const std::string& name) {
  for (const char* owner : {"CBaseCard::", "CQm4400ruzplayCard::", "CQm4400ruzplayMainFunc::Open",
                            "CQm4400ruzplayMainFunc::Close", "CIoCardMainFunc::Open", "CIoCardMainFunc::Close",
                            "CCardMainFunc::Open", "CCardMainFunc::Close", "qm::api::"})
    if (name.rfind(owner, 0) == 0) return true;
  return false;
}

// The step a wait belongs to: the protocol function nearest to the wait and
// the call it made.
std::string StepOf(const Event& e, const std::map<void*, std::string>& names) {
  std::string inner;
  for (int i = 1; i < e.depth; ++i) {
    auto it = names.find(e.frames[i]);
    const std::string name = it == names.end() ? "?" : it->second;
    if (IsProtocol(name)) return inner.empty() ? name : name + " > " + inner;
    if (name != "??" && name != "?") inner = name;
  }
  return inner.empty() ? "(elsewhere)" : inner;
}

struct StepLine {
  std::string name;
  double endMs = 0, tookMs = 0, waitMs = 0;
  int waits = 0;
  DWORD asked = 0;
  bool sameAsked = true;
};

struct CallFigures {
  double ms = 0, waitMs = 0;
};

// Runs `call` with the recorder on and prints its steps.
template <typename Call>
CallFigures Timed(const char* what, Call call) {
  Recorder& r = TheRecorder();
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    r.events.clear();
    r.otherThreadWaits = 0;
    r.thread = ThreadId();
    r.start = Clock::now();
    r.on = true;
  }
  const int result = call();
  std::vector<Event> events;
  int others = 0;
  double totalMs = 0;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    totalMs = MsSince(r.start);
    r.on = false;
    events.swap(r.events);
    others = r.otherThreadWaits;
  }
  std::vector<void*> addresses;
  for (const Event& e : events)
    for (int i = 1; i < e.depth; ++i) addresses.push_back(e.frames[i]);
  std::sort(addresses.begin(), addresses.end());
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
  const std::map<void*, std::string> names = Names(addresses);

  std::vector<StepLine> steps;
  double waitMs = 0, lastEnd = 0;
  for (const Event& e : events) {
    const std::string name = e.marker.empty() ? StepOf(e, names) : "engine marks \"" + e.marker + "\"";
    const double end = e.atMs + e.tookMs;
    if (!e.marker.empty() || steps.empty() || steps.back().name != name) {
      StepLine s;
      s.name = name;
      s.asked = e.askedMs;
      steps.push_back(s);
    }
    StepLine& s = steps.back();
    s.tookMs += end - lastEnd;
    s.endMs = end;
    lastEnd = end;
    if (e.marker.empty()) {
      ++s.waits;
      s.waitMs += e.askedMs;
      s.sameAsked &= s.asked == e.askedMs;
      waitMs += e.askedMs;
    }
  }
  std::printf("%s -> %d: %.0f ms, fixed waits %.0f ms, the rest %.0f ms (%d waits on other threads)\n", what, result,
              totalMs, waitMs, totalMs - waitMs, others);
  std::printf("    at ms   step ms  waits ms  step\n");
  for (const StepLine& s : steps) {
    std::string waits;
    if (s.waits) {
      char text[64];
      if (s.sameAsked)
        std::snprintf(text, sizeof text, " (%d x %u ms)", s.waits, static_cast<unsigned>(s.asked));
      else
        std::snprintf(text, sizeof text, " (%d waits)", s.waits);
      waits = text;
    }
    std::printf("  %7.1f  %8.1f  %8.0f  %s%s\n", s.endMs, s.tookMs, s.waitMs, s.name.c_str(), waits.c_str());
  }
  std::printf("  %7.1f  %8.1f  %8s  (to the return)\n", totalMs, totalMs - lastEnd, "");
  std::fflush(stdout);
  return {totalMs, waitMs};
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

// Every Sleep of the card library's parts comes here (-Wl,--wrap=_Z5Sleepj).
extern "C" void __wrap__Z5Sleepj(DWORD milliseconds) {
  Recorder& r = TheRecorder();
  bool mine = false;
  Event e;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.on) {
      mine = ThreadId() == r.thread;
      if (!mine) ++r.otherThreadWaits;
      e.atMs = MsSince(r.start);
    }
  }
  if (mine) e.depth = backtrace(e.frames, kFrames);
  const Clock::time_point before = Clock::now();
  __real__Z5Sleepj(milliseconds);
  if (!mine) return;
  e.tookMs = MsSince(before);
  e.askedMs = milliseconds;
  std::lock_guard<std::mutex> lock(r.mutex);
  if (r.on) r.events.push_back(e);
}

int main(int argc, char** argv) {
  const int cycles = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  qmtest::UsePrivateSimCards("openclosebench");
  if (!std::getenv("QM_WIN_NAMESPACE"))
    setenv("QM_WIN_NAMESPACE", ("openclosebench-" + std::to_string(getpid())).c_str(), 1);
  qmwin::SetDebugOutputSink([](const std::string& text) {
    Recorder& r = TheRecorder();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.on || ThreadId() != r.thread) return;
    Event e;
    e.atMs = MsSince(r.start);
    e.marker = text;
    while (!e.marker.empty() && (e.marker.back() == '\n' || e.marker.back() == ' ')) e.marker.pop_back();
    r.events.push_back(e);
  });
  std::vector<double> open, openRest, close, closeRest;
  for (int i = 1; i <= cycles; ++i) {
    std::printf("== cycle %d\n", i);
    const CallFigures o =
        Timed("OpenCard (owner)", [] { return Norvane_Qm4400ruzplay_OpenCard(QM4400RUZPLAY_OPEN_OWNER, 0); });
    const CallFigures c = Timed("CloseCard", [] { return Norvane_Qm4400ruzplay_CloseCard(0); });
    open.push_back(o.ms);
    openRest.push_back(o.ms - o.waitMs);
    close.push_back(c.ms);
    closeRest.push_back(c.ms - c.waitMs);
  }
  std::printf("median of %d: OpenCard %.0f ms, %.0f ms of it beyond its fixed waits (target 500); CloseCard %.0f ms, "
              "%.0f ms beyond its fixed waits (target 200)\n",
              cycles, Median(open), Median(openRest), Median(close), Median(closeRest));
  return 0;
}
