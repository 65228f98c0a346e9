// Rounds of a benchmark beside a reference tool, both in processor time:
// ours as the process's own user and system time around the whole of one
// pass, the tool's as the user and system time of its process and of every
// process it waited for, from exec to exit, start-up included. Each side
// gives its minimum and its median over the rounds, and the summary puts the
// ratio of the medians against the goal so that a miss shows at once.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace qmbench {

inline double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

// User and system time of this process so far, every thread.
inline double SelfCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return Seconds(u.ru_utime) + Seconds(u.ru_stime);
}

inline double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One run of a tool.
struct ToolRun {
  bool ok = false;      // started and exited with status 0
  double cpu = 0;       // user + system seconds of it and its children
  double wall = 0;
  std::string errors;   // its standard error when it failed
};

// Runs argv[0] (found on PATH) without a shell, its standard output to
// `outPath` (/dev/null when empty) and its standard error to a file beside it.
inline ToolRun RunTool(const std::vector<std::string>& argv, const std::string& outPath = std::string()) {
  ToolRun result;
  if (argv.empty()) return result;
  char errPath[] = "/tmp/qm_bench_tool_XXXXXX";
  const int errFd = mkstemp(errPath);
  if (errFd < 0) return result;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const double start = WallSeconds();
  const pid_t pid = fork();
  if (pid == 0) {
    const int outFd = open(outPath.empty() ? "/dev/null" : outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int nullIn = open("/dev/null", O_RDONLY);
    if (outFd < 0 || nullIn < 0) _exit(126);
    dup2(nullIn, 0);
    dup2(outFd, 1);
    dup2(errFd, 2);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  const bool waited = pid > 0 && wait4(pid, &status, 0, &usage) == pid;
  result.wall = WallSeconds() - start;
  if (waited) {
    result.cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  if (!result.ok) {
    char buffer[4096];
    lseek(errFd, 0, SEEK_SET);
    ssize_t n;
    while ((n = read(errFd, buffer, sizeof buffer)) > 0) result.errors.append(buffer, static_cast<size_t>(n));
  }
  close(errFd);
  unlink(errPath);
  return result;
}

// The times of one side over the rounds.
struct Rounds {
  std::vector<double> seconds;
  void Add(double s) { seconds.push_back(s); }
  double Min() const { return seconds.empty() ? 0 : *std::min_element(seconds.begin(), seconds.end()); }
  double Median() const {
    if (seconds.empty()) return 0;
    std::vector<double> v = seconds;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }
};

inline void PrintSide(const char* name, const Rounds& r) {
  std::printf("  %-28s CPU min %.3f s, median %.3f s over %zu rounds\n", name, r.Min(), r.Median(), r.seconds.size());
}

// "RATIO <what> = m (median), n (minimum); goal <= g: met" and whether the
// median meets the goal.
inline bool PrintRatio(const char* what, const Rounds& ours, const Rounds& reference, double goal) {
  const double median = reference.Median() > 0 ? ours.Median() / reference.Median() : -1;
  const double minimum = reference.Min() > 0 ? ours.Min() / reference.Min() : -1;
  const bool met = median > 0 && median <= goal;
  std::printf("RATIO %s = %.2fx (medians), %.2fx (minimums); goal <= %.2fx: %s\n", what, median, minimum, goal,
              met ? "met" : "MISSED");
  return met;
}

}  // namespace qmbench
