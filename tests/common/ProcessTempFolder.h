#pragma once
// A folder of the test process's own in the temporary folder ($TMPDIR, else
// /tmp), removed with everything in it when the object is destroyed: a
// function-local static one is made when the process first asks for it and
// removed when the process exits normally. CTest runs every test as a process
// of its own, so a folder a test program keeps for its life is made once per
// test: left behind, a full run left hundreds of them (gigabytes of recorded
// files) in /tmp. A child forked from the process leaves the folder to it.
//
//   static const qmtest::ProcessTempFolder folder("qm_name_");  // at the first use
//   ... folder.Path() ...
//
// Where the folder cannot be made, Path() is the temporary folder itself
// (and nothing is removed).

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace qmtest {

class ProcessTempFolder {
 public:
  explicit ProcessTempFolder(const char* prefix) {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
    if (mkdtemp(pattern.data()) != nullptr) {
      path_ = pattern;
      owner_ = getpid();
    } else {
      path_ = base.string();
    }
  }
  ~ProcessTempFolder() {
    if (owner_ == 0 || getpid() != owner_) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ProcessTempFolder(const ProcessTempFolder&) = delete;
  ProcessTempFolder& operator=(const ProcessTempFolder&) = delete;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  pid_t owner_ = 0;  // 0: nothing of ours to remove
};

}  // namespace qmtest
