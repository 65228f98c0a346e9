// Runs of `qm_simcard play` and of ./run-demo.sh as child processes, the
// lines they print, the processes they leave behind, and the pictures the
// player saved, identified by the frame counter of the test clip against
// ffmpeg's decoding of the clip.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/filters/common/OwnerCard.h"

namespace qmplay_test {

using Clock = std::chrono::steady_clock;

// Looks at a condition every `everyMs` until it holds or `ms` have passed;
// the last look counts (for conditions that cost a process or a scan).
template <typename Condition>
bool WaitPolling(Condition condition, int ms, int everyMs) {
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
  while (!condition()) {
    if (Clock::now() >= end) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
  }
  return true;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string MakeTempFolder(const std::string& stem) {
  std::string pattern = "/tmp/" + stem + "-XXXXXX";
  return mkdtemp(pattern.data()) ? pattern : std::string();
}

inline void RemoveTree(const std::string& folder) {
  if (folder.size() > 5) std::system(("rm -rf '" + folder + "'").c_str());
}

// A program run in a process group of its own, its standard output to a file
// (or to a pseudo-terminal whose output is kept), its standard error to a
// file. The group is killed when the object goes.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
        bool terminal = false) {
    folder_ = MakeTempFolder("qmplayrun");
    const std::string out = folder_ + "/out", err = folder_ + "/err";
    outPath_ = out;
    errPath_ = err;
    const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int outFd = terminal ? -1 : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (terminal) {
      struct winsize size {};
      size.ws_col = 200;
      size.ws_row = 40;
      pid_ = forkpty(&master_, nullptr, nullptr, &size);
    } else {
      pid_ = fork();
    }
    if (pid_ == 0) {
      if (!terminal) {
        setpgid(0, 0);
        dup2(outFd, 1);
      }
      dup2(errFd, 2);
      for (const auto& [k, v] : env) {
        if (v.empty()) {
          unsetenv(k.c_str());
        } else {
          setenv(k.c_str(), v.c_str(), 1);
        }
      }
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    if (errFd >= 0) close(errFd);
    if (outFd >= 0) close(outFd);
    if (master_ >= 0) fcntl(master_, F_SETFL, O_NONBLOCK);
    started_ = Clock::now();
  }
  // A run still going when the object goes (a test that failed half-way) is
  // asked to stop as a user would, so that it stops what it started, and
  // killed with its group after a bounded wait.
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      Wait(25000);  // keeps draining a terminal, so its writes never hold up the stop
    }
    if (master_ >= 0) close(master_);
    RemoveTree(folder_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t Pid() const { return pid_; }
  bool Running() const { return pid_ > 0; }
  // Standard output so far (everything the terminal got, with a terminal).
  std::string Output() {
    if (master_ < 0) return ReadText(outPath_);
    char buffer[4096];
    for (ssize_t n; (n = read(master_, buffer, sizeof buffer)) > 0;) terminalText_.append(buffer, n);
    return terminalText_;
  }
  std::string Errors() { return ReadText(errPath_); }
  // Waits (bounded) until the output holds `text`.
  bool WaitForOutput(const std::string& text, int ms) {
    return WaitPolling([&] { return Output().find(text) != std::string::npos || Ended(); }, ms, 10) &&
           Output().find(text) != std::string::npos;
  }
  void Signal(int number) {
    if (pid_ > 0) kill(pid_, number);
  }
  // Waits at most `ms` for the end; the exit status, 128 + the signal that
  // ended it, or -1 when it still ran (it is then killed with its group).
  int Wait(int ms) {
    if (pid_ <= 0) return status_;
    WaitPolling(
        [&] {
          if (master_ >= 0) Output();
          return Ended();
        },
        ms, 5);
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
      status_ = -1;
    }
    Output();
    return status_;
  }
  // Seconds from the start to the end (or to now).
  double Seconds() const {
    return std::chrono::duration<double>((pid_ > 0 ? Clock::now() : ended_) - started_).count();
  }

 private:
  bool Ended() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    ended_ = Clock::now();
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  int status_ = -1;
  std::string folder_, outPath_, errPath_, terminalText_;
  Clock::time_point started_, ended_;
};

// The lines of a text, without their ends; with a terminal's rewritten
// status line, each rewrite ("\r") is a line of its own.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      if (!line.empty()) lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// One status line of the player.
struct Status {
  int card = -1;
  uint64_t frameTime = 0, displayed = 0, repeated = 0, dropped = 0;
  int seconds = 0, frames = 0;  // the media position
  int Position() const { return seconds * 25 + frames; }
};
inline bool ParseStatus(const std::string& line, Status* s) {
  unsigned long long t, d, r, x;
  int h, m;
  if (std::sscanf(line.c_str(), "card %d  frame time %llu  displayed %llu  repeated %llu  dropped %llu  position %d:%d:%d:%d",
                  &s->card, &t, &d, &r, &x, &h, &m, &s->seconds, &s->frames) != 9)
    return false;
  s->frameTime = t;
  s->displayed = d;
  s->repeated = r;
  s->dropped = x;
  s->seconds += 60 * m + 3600 * h;
  return true;
}
inline std::vector<Status> StatusLines(const std::string& text) {
  std::vector<Status> out;
  for (const std::string& line : Lines(text)) {
    Status s;
    if (ParseStatus(line, &s)) out.push_back(s);
  }
  return out;
}

// The player's last line: its figures after the close.
struct Summary {
  bool found = false;
  int seconds = 0;
  uint64_t displayed = 0, repeated = 0, atStart = 0, atLoops = 0, loops = 0, dropped = 0, uneven = 0;
  uint64_t Elsewhere() const { return repeated - atStart - atLoops; }
};
inline Summary FindSummary(const std::string& text) {
  Summary s;
  for (const std::string& line : Lines(text)) {
    int card = 0;
    unsigned long long v[7];
    if (std::sscanf(line.c_str(),
                    "card %d: closed after %d s  displayed %llu  repeated %llu (%llu at the start, %llu at the %llu "
                    "loop points)  dropped %llu  uneven frame times %llu",
                    &card, &s.seconds, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]) == 9) {
      s.found = true;
      s.displayed = v[0];
      s.repeated = v[1];
      s.atStart = v[2];
      s.atLoops = v[3];
      s.loops = v[4];
      s.dropped = v[5];
      s.uneven = v[6];
    }
  }
  return s;
}

// The processes whose environment carries `entry` ("NAME=value"), this one
// excepted: what a run left behind when the entry is the run's own.
inline std::vector<pid_t> ProcessesWith(const std::string& entry) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  while (dirent* e = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0 || pid == getpid()) continue;
    const std::string env = ReadText("/proc/" + std::to_string(pid) + "/environ");
    for (size_t at = 0; at < env.size();) {
      const size_t end = env.find('\0', at);
      if (env.compare(at, (end == std::string::npos ? env.size() : end) - at, entry) == 0) {
        found.push_back(pid);
        break;
      }
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }
  closedir(proc);
  return found;
}

// Waits (bounded) until no process carries `entry`; those still there are
// killed and given back (a test failure).
inline std::vector<pid_t> KillLeftovers(const std::string& entry, int ms) {
  std::vector<pid_t> left;
  WaitPolling([&] { return (left = ProcessesWith(entry)).empty(); }, ms, 50);
  for (pid_t pid : left) kill(pid, SIGKILL);
  return left;
}

// The pictures the player saved in a folder, by frame time.
struct SavedPicture {
  uint64_t frameTime = 0;
  std::string path;
};
inline std::vector<SavedPicture> SavedPictures(const std::string& folder, int card = 0) {
  std::vector<SavedPicture> out;
  const std::string prefix = "card" + std::to_string(card) + "-";
  DIR* dir = opendir(folder.c_str());
  if (!dir) return out;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name.rfind(prefix, 0) != 0 || name.size() < prefix.size() + 5 || name.substr(name.size() - 4) != ".png")
      continue;
    const std::string digits = name.substr(prefix.size(), name.size() - 4 - prefix.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
    out.push_back(SavedPicture{std::stoull(digits), folder + "/" + name});
  }
  closedir(dir);
  std::sort(out.begin(), out.end(), [](const SavedPicture& a, const SavedPicture& b) { return a.frameTime < b.frameTime; });
  return out;
}

// A picture as 720 x 576 8-bit RGB, decoded by ffmpeg; empty when it cannot
// be read.
constexpr int kWidth = 720;
constexpr int kHeight = 576;
inline std::vector<uint8_t> DecodePicture(const std::string& png) {
  std::vector<uint8_t> rgb =
      qmfilters_test::RunFfmpegUncached({"-v", "error", "-y", "-i", png, "-f", "rawvideo", "-pix_fmt", "rgb24", "OUT"});
  if (rgb.size() != static_cast<size_t>(kWidth) * kHeight * 3) rgb.clear();
  return rgb;
}

// The frame counter of the demo clip that ./run-demo.sh makes: drawn by
// ffmpeg's drawtext, three digits on a black box centred at the top of the
// picture (lines 28 to 125), inside this region.
struct Region {
  int x, y, width, height;
};
constexpr Region kCounter{240, 20, 240, 120};
// The caption band of CgDemoQm4400ruz (lines 200 to 321, columns 72 to 647).
constexpr Region kCaptionBand{72, 200, 576, 122};

inline std::vector<uint8_t> Crop(const std::vector<uint8_t>& rgb, const Region& r) {
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(r.width) * r.height * 3);
  for (int y = r.y; y < r.y + r.height; ++y) {
    const uint8_t* row = &rgb[(static_cast<size_t>(y) * kWidth + r.x) * 3];
    out.insert(out.end(), row, row + static_cast<size_t>(r.width) * 3);
  }
  return out;
}

// Pixels of a region that are near white in all three colours.
inline int WhitePixels(const std::vector<uint8_t>& rgb, const Region& r) {
  int n = 0;
  for (int y = r.y; y < r.y + r.height; ++y)
    for (int x = r.x; x < r.x + r.width; ++x) {
      const uint8_t* p = &rgb[(static_cast<size_t>(y) * kWidth + x) * 3];
      n += p[0] > 225 && p[1] > 225 && p[2] > 225;
    }
  return n;
}

// ffmpeg's decoding of the clip's counter region, frame by frame.
class CounterReference {
 public:
  bool Make(const std::string& clip) {
    const std::string crop = "crop=" + std::to_string(kCounter.width) + ":" + std::to_string(kCounter.height) + ":" +
                             std::to_string(kCounter.x) + ":" + std::to_string(kCounter.y);
    const std::vector<uint8_t> all = qmfilters_test::RunFfmpegUncached(
        {"-v", "error", "-y", "-i", clip, "-an", "-fps_mode", "passthrough", "-vf", crop, "-f", "rawvideo", "-pix_fmt",
         "rgb24", "OUT"});
    const size_t bytes = static_cast<size_t>(kCounter.width) * kCounter.height * 3;
    for (size_t at = 0; at + bytes <= all.size(); at += bytes) frames_.emplace_back(all.begin() + at, all.begin() + at + bytes);
    return !frames_.empty();
  }
  int Frames() const { return static_cast<int>(frames_.size()); }
  // The clip frame whose counter region is nearest to a picture's (mean
  // absolute difference per sample); -1 when none is clearly the one: the
  // nearest must lie within 6 levels and at most half as far as the next.
  int Identify(const std::vector<uint8_t>& pictureRgb, double* distance = nullptr) const {
    const std::vector<uint8_t> region = Crop(pictureRgb, kCounter);
    double best = 1e9, second = 1e9;
    int found = -1;
    for (size_t i = 0; i < frames_.size(); ++i) {
      uint64_t sum = 0;
      for (size_t k = 0; k < region.size(); ++k) sum += static_cast<uint64_t>(std::abs(region[k] - frames_[i][k]));
      const double d = static_cast<double>(sum) / static_cast<double>(region.size());
      if (d < best) {
        second = best;
        best = d;
        found = static_cast<int>(i);
      } else if (d < second) {
        second = d;
      }
    }
    if (distance) *distance = best;
    return best <= 6.0 && best * 2 <= second ? found : -1;
  }

 private:
  std::vector<std::vector<uint8_t>> frames_;
};

}  // namespace qmplay_test
