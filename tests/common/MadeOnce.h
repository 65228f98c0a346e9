// Files that test programs make with the command-line tools (ffmpeg clips and
// streams), made once per build tree instead of once per test process: CTest
// runs every test of a program as a process of its own, and a program whose
// start makes its clips made them again for each of its tests.
//
//   qmtest::MadeFile clip = qmtest::MadeOnce("landing.vob", recipe, make);
//
// `recipe` is everything that decides the file's bytes (the whole command,
// with a placeholder for the output path); the file is kept under
// <build>/test-made/ by the name, a hash of the recipe and of the ffmpeg
// version (the first line of `ffmpeg -version`, as make_fixtures.sh keys the
// media fixtures). `make(path, messages)` writes the file at `path` and its
// tool's messages into `messages`, and says whether it succeeded. The first
// process that needs the file makes it under a lock while the others wait;
// it is made into a temporary name and renamed, so a process killed while it
// makes leaves no half-made file. A failed making is not kept: the next
// process tries again. The file is shared by every test: read it, never
// change it (copy it first).
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>

#include "tests/common/CommandOutput.h"

namespace qmtest {

struct MadeFile {
  std::string path;      // the kept file; empty when it could not be made
  std::string messages;  // the tool's messages when it was made
  bool made = false;
};

// <build>/test-made, where files made at test time are kept for the build
// tree's other test processes: the test programs lie in <build>/bin.
inline std::filesystem::path TestMadeFolder() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::temp_directory_path() / ("qm-test-made-" + std::to_string(getuid()));
  return exe.parent_path().parent_path() / "test-made";
}

namespace made_once_detail {

inline uint64_t Fnv1a(const std::string& text) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

inline std::filesystem::path Folder() { return TestMadeFolder(); }

inline const std::string& ToolVersion() {
  static const std::string version = [] {
    std::string out = CommandOutput("ffmpeg -hide_banner -version 2>&1");
    return out.substr(0, out.find('\n'));
  }();
  return version;
}

inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Holds an exclusive lock on a file for its lifetime (released by the kernel
// when the process dies).
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& path) : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ >= 0)
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~FileLock() {
    if (fd_ >= 0) close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

}  // namespace made_once_detail

inline MadeFile MadeOnce(const std::string& name, const std::string& recipe,
                         const std::function<bool(const std::string& path, std::string& messages)>& make) {
  namespace fs = std::filesystem;
  namespace d = made_once_detail;
  MadeFile result;
  const fs::path folder = d::Folder();
  std::error_code ec;
  fs::create_directories(folder, ec);

  std::ostringstream key;
  key << std::hex << d::Fnv1a(recipe + '\n' + d::ToolVersion());
  const fs::path stem(name);
  const std::string base = stem.stem().string() + "-" + key.str();
  const fs::path file = folder / (base + stem.extension().string());
  const fs::path messages = folder / (base + ".messages");

  d::FileLock lock(folder / (base + ".lock"));
  if (fs::is_regular_file(file, ec)) {
    result.path = file.string();
    result.messages = d::ReadText(messages);
    result.made = true;
    return result;
  }
  const fs::path partial = folder / (base + ".partial-" + std::to_string(getpid()) + stem.extension().string());
  const bool ok = make(partial.string(), result.messages);
  if (!ok || !fs::is_regular_file(partial, ec)) {
    fs::remove(partial, ec);
    return result;
  }
  {
    std::ofstream out(messages, std::ios::binary | std::ios::trunc);
    out << result.messages;
  }
  fs::rename(partial, file, ec);
  if (ec) {
    fs::remove(partial, ec);
    return result;
  }
  result.path = file.string();
  result.made = true;
  return result;
}

}  // namespace qmtest
