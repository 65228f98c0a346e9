// The file a fuzz target writes each input into, for the readers that take
// a path: memory-backed in /dev/shm when there is one (QM_FUZZ_DIR chooses
// another folder), named after the process so that parallel jobs never meet,
// and removed when the process ends normally. An input that crashes the
// target is kept by libFuzzer itself, so nothing is lost when it stays.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace qmfuzz {

inline std::string& InputPath() {
  static std::string path;
  return path;
}

// Sets InputPath() to <folder>/<stem>_<pid><extension>; call it once, from
// LLVMFuzzerInitialize.
inline const std::string& MakeInputPath(const char* stem, const char* extension) {
  const char* dir = getenv("QM_FUZZ_DIR");
  if (!dir || !*dir) dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  InputPath() = std::string(dir) + "/" + stem + "_" + std::to_string(getpid()) + extension;
  atexit([] { unlink(InputPath().c_str()); });
  return InputPath();
}

// Writes one input into InputPath(); false when it was not written whole.
inline bool WriteInput(const uint8_t* data, size_t size) {
  int fd = ::open(InputPath().c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return done == size;
}

}  // namespace qmfuzz
