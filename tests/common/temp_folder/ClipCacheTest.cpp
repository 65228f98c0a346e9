// The made-clip cache of the card tests (RunFfmpeg, tests/filters/common/
// OwnerCard.h) answers a decode of a file from its clip only while the file
// is the one it was made from: a file made again at the same path is decoded
// again. Its clips are kept in the build tree.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/common/MadeOnce.h"
#include "tests/common/ProcessTempFolder.h"
#include "tests/filters/common/OwnerCard.h"

namespace {

// A 16 x 16 grey picture of one value, as a binary PGM file.
void WritePicture(const std::string& path, uint8_t value) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "P5\n16 16\n255\n" << std::string(256, static_cast<char>(value));
}

std::vector<uint8_t> Decoded(const std::string& path) {
  return qmfilters_test::RunFfmpeg({"-v", "error", "-y", "-i", path, "-f", "rawvideo", "-pix_fmt", "gray", "OUT"});
}

TEST(ClipCache, AFileMadeAgainAtItsPathIsDecodedAgain) {
  static const qmtest::ProcessTempFolder folder("qm_clip_cache_test_");
  const std::string path = folder.Path() + "/picture.pgm";
  WritePicture(path, 40);
  ASSERT_EQ(Decoded(path), std::vector<uint8_t>(256, 40));
  ASSERT_EQ(Decoded(path), std::vector<uint8_t>(256, 40)) << "the same file, answered from its clip";

  // Made again a second later, the same size at the same path.
  WritePicture(path, 200);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  const timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 1, st.st_mtim.tv_nsec}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_EQ(Decoded(path), std::vector<uint8_t>(256, 200)) << "the new file's picture, not the old clip";
}

TEST(ClipCache, TheClipsAreKeptInTheBuildTree) {
  const std::string folder = qmfilters_test::ClipCacheFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(std::filesystem::path(folder).parent_path(), qmtest::TestMadeFolder());
}

}  // namespace
