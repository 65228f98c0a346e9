// A test's helper program run as a child process and driven line by line:
// the test writes a command line to its standard input and reads one answer
// line from its standard output. The child is killed if the test ends first.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

namespace qmtest {

class ChildProcess {
 public:
  explicit ChildProcess(const char* program, const std::map<std::string, std::string>& env = {}) {
    int in[2], out[2];
    if (pipe(in) != 0) return;
    if (pipe(out) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[0]);
      close(in[1]);
      close(out[0]);
      close(out[1]);
      execl(program, program, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
  }
  ~ChildProcess() {
    if (to_) fclose(to_);
    if (from_) fclose(from_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void Send(const std::string& command) {
    if (!to_) return;
    fprintf(to_, "%s\n", command.c_str());
    fflush(to_);
  }
  // One answer line without its line end; "<eof>" when the child is gone.
  std::string Answer() {
    char line[1024] = {0};
    if (!from_ || !fgets(line, sizeof line, from_)) return "<eof>";
    std::string answer = line;
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
    return answer;
  }
  std::string Ask(const std::string& command) {
    Send(command);
    return Answer();
  }
  // The key=value pairs of an answer.
  std::map<std::string, std::string> Values(const std::string& command) {
    std::map<std::string, std::string> out;
    std::istringstream words(Ask(command));
    for (std::string word; words >> word;) {
      const size_t eq = word.find('=');
      if (eq != std::string::npos) out[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return out;
  }
  // One value of an answer as a number; -999 when the answer lacks it.
  long Number(const std::string& command, const std::string& key) {
    auto v = Values(command);
    return v.count(key) ? strtol(v[key].c_str(), nullptr, 10) : -999;
  }
  pid_t Pid() const { return pid_; }
  // Kills the child with SIGKILL wherever it is and waits for it to end.
  void Kill() {
    const pid_t pid = pid_;
    pid_ = -1;
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  // Sends a last command (none when null) and waits for the child to end;
  // its exit code, or -1 when it did not exit normally.
  int End(const char* command) {
    if (command) Send(command);
    int status = 0;
    const pid_t pid = pid_;
    pid_ = -1;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

}  // namespace qmtest
