// Runs a program as another user (only root can), for tests of files that one
// user leaves under another user's names: the program's output (stdout and
// stderr together) and exit code, within a time bound.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace qmtest {

struct UserRun {
  int status = -1;  // exit code; -1 after a signal or the time-out
  std::string output;
};

// A uid without a user name, other than `avoid`.
inline uid_t UnnamedUid(uid_t avoid = 0) {
  for (uid_t uid = 54321; uid > 50000; --uid)
    if (uid != avoid && getpwuid(uid) == nullptr) return uid;
  return avoid == 54322 ? 54323 : 54322;
}

// This process's environment without the variables `drop`, with `add` ("NAME=value").
inline std::vector<std::string> EnvironmentFor(const std::vector<std::string>& drop,
                                               const std::vector<std::string>& add) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool dropped = false;
    for (const std::string& name : drop) dropped = dropped || entry.rfind(name + "=", 0) == 0;
    for (const std::string& extra : add) dropped = dropped || entry.rfind(extra.substr(0, extra.find('=') + 1), 0) == 0;
    if (!dropped) env.push_back(entry);
  }
  env.insert(env.end(), add.begin(), add.end());
  return env;
}

// Runs argv[0] with `env` as `uid` (group `uid`, no other groups; this
// process's own uid runs it as it is); the program is killed after `timeoutMs`.
inline UserRun RunAsUser(uid_t uid, const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         int timeoutMs = 20000) {
  UserRun run;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return run;
  std::vector<std::string> args = argv, vars = env;
  std::vector<char*> a, e;
  for (std::string& s : args) a.push_back(s.data());
  a.push_back(nullptr);
  for (std::string& s : vars) e.push_back(s.data());
  e.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(out[1], 2);
    if (uid != geteuid() && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) _exit(126);
    execve(a[0], a.data(), e.data());
    _exit(127);
  }
  close(out[1]);
  if (pid < 0) {
    close(out[0]);
    return run;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool timedOut = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    run.output.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  if (timedOut) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = !timedOut && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// A fresh folder under /tmp owned by `uid` with `mode` (for XDG_RUNTIME_DIR);
// empty on failure.
inline std::string FolderOwnedBy(uid_t uid, mode_t mode, const std::string& tag) {
  std::string path = "/tmp/qm-" + tag + "-" + std::to_string(getpid()) + "-XXXXXX";
  if (mkdtemp(path.data()) == nullptr) return {};
  if (chown(path.c_str(), uid, uid) != 0 || chmod(path.c_str(), mode) != 0) return {};
  return path;
}

// Removes `path` and all it holds (best effort).
inline void RemoveTree(const std::string& path) {
  if (path.empty()) return;
  const std::string command = "rm -rf '" + path + "'";
  const int status = std::system(command.c_str());
  (void)status;
}

}  // namespace qmtest
