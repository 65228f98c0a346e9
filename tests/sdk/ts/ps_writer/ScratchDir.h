// A scratch folder per test program run, and whole-file reads.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pswritertest {

// googletest builds a new fixture object for each test, so each test works in its own directory,
// which TearDown removes with its contents.
class ScratchDir : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "/qm_ps_writer_XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable string. dir_ is set only once the
    // directory exists; after a failure it stays empty and TearDown, which still runs, skips the
    // rm.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  static std::vector<uint8_t> ReadAll(const std::string& path) {
    // A file that cannot be opened reads as an empty vector.
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  static void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Bytes 0, 1, 2, ... 250, 0, 1, ... (a period that no buffer size divides).
  static std::vector<uint8_t> Counting(size_t n, size_t first = 0) {
    std::vector<uint8_t> v(n);
    // Counting(3, 250) gives 250, 0, 1, so first continues an earlier run.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((first + i) % 251);
    return v;
  }

  std::string dir_;
};

}  // namespace pswritertest
