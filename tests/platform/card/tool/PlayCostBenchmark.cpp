// qm_bench_play_cost: the processor time that `qm_simcard play` spends on one
// simulated card, against `ffmpeg -re -i FILE -f null -` decoding the same
// file in real time.
//
//   qm_bench_play_cost [--seconds N] [--side-by-side] [--only mpg|mp4]
//   (QM_PLAY_COST_SECONDS=N as well; the default is 60 s a file)
//
// It makes two clips of N seconds with ffmpeg in a temporary folder (720 x
// 576, 25 fps, testsrc and a sine tone): an MPEG-2 program stream with MPEG
// audio, and an H.264 MP4 with AAC. Each is played to card 0 of a simulated
// card namespace of the benchmark's own for N seconds, then decoded by
// ffmpeg -re; with --side-by-side both run at once. It prints, for each
// file, both processes' processor times (user + system from wait4), their
// ratio, the player's peak resident set, and the player's processor time and
// wake-ups (voluntary context switches) by thread, read from
// /proc/<pid>/task/*/{stat,status} every 100 ms. A thread that ended between
// two looks counts with its last look; what no look saw is shown as
// "not seen by thread". The floor line prices the player's wake-ups at what a
// bare 1-ms sleep costs on this machine (measured first, for 3 s): what the
// engine's 1-ms passes cost however little each pass does.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/SimCardNamespace.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string g_folder;

void RemoveFolder() {
  if (g_folder.size() > 5) std::system(("rm -rf '" + g_folder + "'").c_str());
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// A child process, its standard output and error into files of the folder.
pid_t Start(const std::vector<std::string>& args, const std::string& log) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int null = open("/dev/null", O_RDONLY);
  if (fd >= 0) {
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
  }
  if (null >= 0) dup2(null, STDIN_FILENO);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

struct Finished {
  int status = -1;
  double cpu = 0;       // user + system, seconds
  double user = 0, system = 0;
  long maxRssKb = 0;
  long voluntary = 0;   // voluntary context switches: the wake-ups after a wait
  double wall = 0;
};

// One thread's figures at its last look.
struct ThreadLook {
  std::string name;
  double cpu = 0;
  long voluntary = 0;
};

// Looks at the threads of `pid` until it ends.
class ThreadWatch {
 public:
  explicit ThreadWatch(pid_t pid) : pid_(pid) {}

  void Look() {
    const std::string base = "/proc/" + std::to_string(pid_) + "/task";
    DIR* dir = opendir(base.c_str());
    if (!dir) return;
    static const double kTick = static_cast<double>(sysconf(_SC_CLK_TCK));
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      const std::string stat = ReadFile(base + "/" + e->d_name + "/stat");
      const size_t open = stat.find('('), close = stat.rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      ThreadLook look;
      look.name = stat.substr(open + 1, close - open - 1);
      std::istringstream rest(stat.substr(close + 2));
      std::string field;
      unsigned long utime = 0, stime = 0;
      // Fields 3.. after the name; utime and stime are fields 14 and 15.
      for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoul(field);
        if (i == 15) stime = std::stoul(field);
      }
      look.cpu = static_cast<double>(utime + stime) / kTick;
      const std::string status = ReadFile(base + "/" + e->d_name + "/status");
      const size_t at = status.find("voluntary_ctxt_switches:");
      if (at != std::string::npos && (at == 0 || status[at - 1] == '\n'))
        look.voluntary = std::atol(status.c_str() + at + std::strlen("voluntary_ctxt_switches:"));
      threads_[std::atol(e->d_name)] = look;
    }
    closedir(dir);
  }

  // By thread name: CPU seconds, wake-ups and thread count.
  struct Group {
    double cpu = 0;
    long voluntary = 0;
    int threads = 0;
  };
  std::map<std::string, Group> ByName() const {
    std::map<std::string, Group> out;
    for (const auto& [tid, look] : threads_) {
      Group& g = out[look.name];
      g.cpu += look.cpu;
      g.voluntary += look.voluntary;
      ++g.threads;
    }
    return out;
  }

 private:
  pid_t pid_;
  std::map<long, ThreadLook> threads_;
};

Finished Reap(pid_t pid, Clock::time_point start) {
  Finished f;
  rusage usage{};
  if (wait4(pid, &f.status, 0, &usage) != pid) return f;
  f.wall = std::chrono::duration<double>(Clock::now() - start).count();
  f.user = Seconds(usage.ru_utime);
  f.system = Seconds(usage.ru_stime);
  f.cpu = f.user + f.system;
  f.maxRssKb = usage.ru_maxrss;
  f.voluntary = usage.ru_nvcsw;
  return f;
}

// The player with its threads looked at every 100 ms; `alongside`, when
// given, is started at the same time and reaped afterwards.
Finished RunPlayer(const std::vector<std::string>& args, const std::string& log, ThreadWatch** watchOut,
                   std::vector<std::string>* alongside, Finished* alongsideResult) {
  const Clock::time_point start = Clock::now();
  const pid_t pid = Start(args, log);
  pid_t other = -1;
  if (alongside) other = Start(*alongside, log + ".ffmpeg");
  auto* watch = new ThreadWatch(pid);
  *watchOut = watch;
  bool otherDone = other <= 0;
  for (;;) {
    watch->Look();
    if (!otherDone) {
      siginfo_t info{};
      if (waitid(P_PID, static_cast<id_t>(other), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == other) {
        *alongsideResult = Reap(other, start);
        otherDone = true;
      }
    }
    // Looks without reaping, so that the last look still sees the threads.
    siginfo_t info{};
    info.si_pid = 0;
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  Finished f = Reap(pid, start);
  if (!otherDone) *alongsideResult = Reap(other, start);
  return f;
}

// The processor time of one wake-up of a thread that sleeps 1 ms at a time,
// as the engine's passes do, measured on this machine for `seconds`: the
// floor of what each pass costs, whatever the pass does.
double WakeUpMicroseconds(double seconds) {
  double result = 0;
  std::thread([&] {
    timespec start{}, end{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    const Clock::time_point until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                       std::chrono::duration<double>(seconds));
    long wakeUps = 0;
    do {
      const timespec ms{0, 1000000};
      nanosleep(&ms, nullptr);
      ++wakeUps;
    } while (Clock::now() < until);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    const double cpu = static_cast<double>(end.tv_sec - start.tv_sec) + static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
    result = wakeUps ? cpu / static_cast<double>(wakeUps) * 1e6 : 0;
  }).join();
  return result;
}

std::string LoadAverage() {
  std::string text = ReadFile("/proc/loadavg");
  std::istringstream in(text);
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// The kind of a thread by its name: the engine's ("qm ..."), the graph's
// ("ds ...", "ff ..."), the simulated card's ("sim ..."), or other (the main
// thread, decoder worker threads, threads without a name of their own).
const char* Kind(const std::string& name) {
  if (name.rfind("qm ", 0) == 0) return "engine";
  if (name.rfind("ds ", 0) == 0 || name.rfind("ff ", 0) == 0) return "graph";
  if (name.rfind("sim ", 0) == 0) return "card";
  return "other";
}

bool MakeClip(const std::string& path, bool mp4, int seconds) {
  const std::string d = std::to_string(seconds);
  std::string c = "ffmpeg -hide_banner -nostdin -loglevel error -y -f lavfi -i testsrc=s=720x576:r=25:d=" + d +
                  " -f lavfi -i sine=f=440:r=48000:d=" + d + " ";
  c += mp4 ? "-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 50 -c:a aac -b:a 128k -ac 2 -movflags +faststart "
           : "-c:v mpeg2video -q:v 3 -g 12 -bf 2 -c:a mp2 -b:a 192k -ac 2 -f vob ";
  c += "'" + path + "'";
  const int r = std::system(c.c_str());
  if (r != 0) std::fprintf(stderr, "qm_bench_play_cost: making %s failed: %s\n", path.c_str(), c.c_str());
  return r == 0;
}

struct Options {
  int seconds = 60;
  bool sideBySide = false;
  std::string only;
};

// Plays and decodes one file; false when either failed.
bool Measure(const std::string& tool, const std::string& clip, const char* label, const Options& o, double wakeUpUs) {
  const std::string load = LoadAverage();
  const std::vector<std::string> player = {tool, "play", "0", clip, "--seconds", std::to_string(o.seconds)};
  std::vector<std::string> ffmpeg = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error",
                                     "-re",    "-i",           clip,        "-f",        "null", "-"};
  ThreadWatch* watch = nullptr;
  Finished decoded;
  const Finished played = RunPlayer(player, g_folder + "/play.log", &watch, o.sideBySide ? &ffmpeg : nullptr, &decoded);
  if (!o.sideBySide) {
    const Clock::time_point start = Clock::now();
    decoded = Reap(Start(ffmpeg, g_folder + "/ffmpeg.log"), start);
  }
  const bool ok = WIFEXITED(played.status) && WEXITSTATUS(played.status) == 0 && WIFEXITED(decoded.status) &&
                  WEXITSTATUS(decoded.status) == 0;
  std::printf("\n== %s, %d s (%s; load average before %s, after %s)\n", label, o.seconds,
              o.sideBySide ? "player and ffmpeg side by side" : "player, then ffmpeg", load.c_str(),
              LoadAverage().c_str());
  if (!ok) {
    std::printf("FAILED: player status %d, ffmpeg status %d\n%s\n", played.status, decoded.status,
                ReadFile(g_folder + "/play.log").c_str());
    delete watch;
    return false;
  }
  const std::string out = ReadFile(g_folder + "/play.log");
  const size_t closed = out.rfind("closed after");
  if (closed != std::string::npos) std::printf("player: %s", out.substr(out.rfind('\n', closed) + 1).c_str());
  std::printf("player  cpu %7.2f s (user %.2f, system %.2f) over %.1f s wall = %5.1f %% of a core, "
              "%ld wake-ups (%.0f a second), peak RSS %ld MiB\n",
              played.cpu, played.user, played.system, played.wall, 100.0 * played.cpu / played.wall,
              played.voluntary, static_cast<double>(played.voluntary) / played.wall, played.maxRssKb / 1024);
  std::printf("ffmpeg  cpu %7.2f s (user %.2f, system %.2f) over %.1f s wall = %5.1f %% of a core, "
              "%ld wake-ups, peak RSS %ld MiB\n",
              decoded.cpu, decoded.user, decoded.system, decoded.wall, 100.0 * decoded.cpu / decoded.wall,
              decoded.voluntary, decoded.maxRssKb / 1024);
  std::printf("ratio   player / ffmpeg = %.2f\n", decoded.cpu > 0 ? played.cpu / decoded.cpu : 0.0);
  // What the wake-ups alone cost at the bare 1-ms sleep's price.
  const double floor = static_cast<double>(played.voluntary) * wakeUpUs / 1e6;
  std::printf("floor   %ld wake-ups x %.1f us = %.2f s = %.1f %% of a core = %.2f x ffmpeg; the rest %.2f s\n",
              played.voluntary, wakeUpUs, floor, 100.0 * floor / played.wall, decoded.cpu > 0 ? floor / decoded.cpu : 0.0,
              played.cpu - floor);
  std::printf("player by thread (cpu s, %% of a core, wake-ups a second, threads):\n");
  std::map<std::string, double> kinds;
  double seen = 0;
  auto groups = watch->ByName();
  std::vector<std::pair<std::string, ThreadWatch::Group>> sorted(groups.begin(), groups.end());
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second.cpu > b.second.cpu; });
  for (const auto& [name, g] : sorted) {
    std::printf("  %-7s %-16s %7.2f s %5.1f %% %7.0f/s %3d\n", Kind(name), name.c_str(), g.cpu,
                100.0 * g.cpu / played.wall, static_cast<double>(g.voluntary) / played.wall, g.threads);
    kinds[Kind(name)] += g.cpu;
    seen += g.cpu;
  }
  std::printf("  by kind:");
  for (const auto& [kind, cpu] : kinds) std::printf("  %s %.2f s (%.1f %%)", kind.c_str(), cpu, 100.0 * cpu / played.wall);
  std::printf("  not seen by thread %.2f s\n", std::max(0.0, played.cpu - seen));
  delete watch;
  return true;
}

std::string ToolPath() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "qm_simcard";
  path[n] = '\0';
  std::string folder(path);
  return folder.substr(0, folder.rfind('/')) + "/qm_simcard";
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (const char* s = std::getenv("QM_PLAY_COST_SECONDS")) o.seconds = std::atoi(s);
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) {
      o.seconds = std::atoi(argv[++i]);
    } else if (a == "--side-by-side") {
      o.sideBySide = true;
    } else if (a == "--only" && i + 1 < argc) {
      o.only = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--seconds N] [--side-by-side] [--only mpg|mp4]\n", argv[0]);
      return 2;
    }
  }
  if (o.seconds < 2 || o.seconds > 3600) {
    std::fprintf(stderr, "qm_bench_play_cost: 2 to 3600 seconds\n");
    return 2;
  }
  // Simulated cards and named objects of this run's own, removed at exit.
  qmtest::UsePrivateSimCards("playcost");
  const std::string winNamespace = "playcost_" + std::to_string(getpid());
  setenv("QM_WIN_NAMESPACE", winNamespace.c_str(), 1);
  char pattern[] = "/tmp/qm-play-cost-XXXXXX";
  if (!mkdtemp(pattern)) {
    std::perror("mkdtemp");
    return 1;
  }
  g_folder = pattern;
  std::atexit(RemoveFolder);
  std::atexit([] {
    const std::string prefix = "qmwin-" + std::to_string(static_cast<unsigned>(geteuid())) + "." +
                               std::getenv("QM_WIN_NAMESPACE");
    DIR* dir = opendir(qmwin::SharedFileFolder().c_str());
    if (!dir) return;
    while (dirent* e = readdir(dir))
      if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) qmwin::UnlinkSharedFile(e->d_name);
    closedir(dir);
  });
  setenv("QM_REGISTRY_DIR", (g_folder + "/registry").c_str(), 1);
  mkdir((g_folder + "/registry").c_str(), 0700);
  signal(SIGPIPE, SIG_IGN);

  const std::string tool = ToolPath();
  std::printf("qm_bench_play_cost: %s, %ld processors, load average %s\n", tool.c_str(), sysconf(_SC_NPROCESSORS_ONLN),
              LoadAverage().c_str());
  const double wakeUpUs = WakeUpMicroseconds(3.0);
  std::printf("a bare 1-ms sleep costs %.1f us of processor time a wake-up here\n", wakeUpUs);
  bool ok = true;
  struct Clip {
    const char* key;
    const char* label;
    const char* file;
    bool mp4;
  };
  for (const Clip& c : {Clip{"mpg", "720x576 MPEG-2 program stream (MPEG audio)", "clip.mpg", false},
                        Clip{"mp4", "720x576 H.264 MP4 (AAC)", "clip.mp4", true}}) {
    if (!o.only.empty() && o.only != c.key) continue;
    const std::string path = g_folder + "/" + c.file;
    ok = MakeClip(path, c.mp4, o.seconds) && Measure(tool, path, c.label, o, wakeUpUs) && ok;
  }
  return ok ? 0 : 1;
}
