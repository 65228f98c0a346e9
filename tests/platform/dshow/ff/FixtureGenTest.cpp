// qm_fixturegen's CDXA file: the RIFF header, one raw sector per 2,324 bytes
// of the MPEG stream, and the stream itself again when the sectors' data are
// joined. Its sub-picture VOB, as ffprobe decodes it: both streams shown from
// 0.5 s after the file's start for 2.992 s, the original packs unchanged.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The last byte is widened to unsigned first, because shifting a value of 0x80 or more by 24 would
// not fit a signed int. The bytes 30 09 00 00 give 0x930, or 2352.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }

TEST(FixtureGenTest, CdxaHoldsTheStreamInRawSectors) {
  std::vector<uint8_t> mpg = FileBytes(std::string(QM_MEDIA_DIR) + "/vcd.mpg");
  std::vector<uint8_t> dat = FileBytes(std::string(QM_MEDIA_DIR) + "/vcd.dat");
  ASSERT_FALSE(mpg.empty());
  ASSERT_GE(dat.size(), 44u);
  EXPECT_EQ(std::memcmp(dat.data(), "RIFF", 4), 0);
  // A RIFF size leaves out the tag and the size field themselves, eight bytes together.
  EXPECT_EQ(Le32(&dat[4]), dat.size() - 8);
  EXPECT_EQ(std::memcmp(&dat[8], "CDXAfmt ", 8), 0);
  // The format chunk's 16 bytes take up offsets 20 to 35, which puts the data tag at 36, its size
  // at 40 and the first sector at 44.
  EXPECT_EQ(Le32(&dat[16]), 16u);
  EXPECT_EQ(std::memcmp(&dat[36], "data", 4), 0);
  uint32_t dataBytes = Le32(&dat[40]);
  EXPECT_EQ(dataBytes, dat.size() - 44);
  ASSERT_EQ(dataBytes % 2352, 0u);
  size_t sectors = dataBytes / 2352;
  // Rounds up: 2324 bytes need one sector, 2325 need two.
  EXPECT_EQ(sectors, (mpg.size() + 2323) / 2324);

  const uint8_t sync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::vector<uint8_t> joined;
  for (size_t s = 0; s < sectors; ++s) {
    const uint8_t* sector = &dat[44 + s * 2352];
    ASSERT_EQ(std::memcmp(sector, sync, 12), 0) << s;
    ASSERT_EQ(sector[15], 2) << "mode 2, sector " << s;
    // Disc addresses start two seconds in, at 75 sectors a second. Sector 0 becomes 150, written
    // 00:02:00; sector 4350 becomes 4500, written 01:00:00.
    unsigned address = static_cast<unsigned>(s) + 150;
    // Each decimal digit gets its own four bits, so 25 is stored as 0x25.
    auto bcd = [](unsigned v) { return static_cast<uint8_t>(((v / 10) << 4) | (v % 10)); };
    ASSERT_EQ(sector[12], bcd(address / 4500)) << s;
    ASSERT_EQ(sector[13], bcd(address / 75 % 60)) << s;
    ASSERT_EQ(sector[14], bcd(address % 75)) << s;
    ASSERT_EQ(std::memcmp(sector + 16, sector + 20, 4), 0) << "subheader copies, sector " << s;
    ASSERT_EQ(sector[18] & 0x20, 0x20) << "form 2, sector " << s;
    // The data follow 12 sync, 4 header and 8 subheader bytes. The sector's last four bytes, from
    // 2348 on, are left out.
    joined.insert(joined.end(), sector + 24, sector + 24 + 2324);
  }
  // Must hold before the comparison, which would otherwise read past the end of joined.
  ASSERT_GE(joined.size(), mpg.size());
  EXPECT_TRUE(std::equal(mpg.begin(), mpg.end(), joined.begin()));
  // The stream rarely fills its last sector, and what is left over must be zero.
  for (size_t i = mpg.size(); i < joined.size(); ++i) ASSERT_EQ(joined[i], 0) << i;
}

std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  // An empty result stands for a command that could not be run; the sscanf below then fails on it.
  if (!pipe) return out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  pclose(pipe);
  return out;
}

TEST(FixtureGenTest, DvdSubAddsTwoSubPictureStreamsShownFromHalfASecond) {
  const std::string media = std::string(QM_MEDIA_DIR);
  std::vector<uint8_t> vob = FileBytes(media + "/dvd.vob");
  std::vector<uint8_t> sub = FileBytes(media + "/dvd_sub.vob");
  ASSERT_GE(vob.size(), 4096u);
  // The first pack, two inserted packs, then every other pack as it was.
  ASSERT_EQ(sub.size(), vob.size() + 2 * 2048);
  EXPECT_TRUE(std::equal(vob.begin(), vob.begin() + 2048, sub.begin()));
  EXPECT_TRUE(std::equal(vob.begin() + 2048, vob.end(), sub.begin() + 3 * 2048));

  // Frame times are absolute, so the file's own start time has to be subtracted before comparing
  // with half a second.
  const double start = std::atof(
      Output("ffprobe -v error -show_entries format=start_time -of csv=p=0 '" + media + "/dvd_sub.vob'").c_str());
  for (int stream = 0; stream < 2; ++stream) {
    std::string line = Output("ffprobe -v error -select_streams s:" + std::to_string(stream) +
                              " -show_frames -show_entries subtitle=pts_time,start_display_time,end_display_time,"
                              "num_rects -of csv=p=0 '" + media + "/dvd_sub.vob'");
    double pts = 0;
    int from = -1, until = -1, rects = -1;
    // Only the first frame is parsed, and all four fields must be there.
    ASSERT_EQ(std::sscanf(line.c_str(), "%lf,%d,%d,%d", &pts, &from, &until, &rects), 4) << line;
    // The tolerance of 0.0001 s covers the rounding of printed times and is about nine ticks of
    // the 90 kHz clock.
    EXPECT_NEAR(pts - start, 0.5, 1e-4) << stream;
    EXPECT_EQ(from, 0);
    // Display times are in milliseconds from the frame's own time.
    EXPECT_EQ(until, 2992);
    EXPECT_EQ(rects, 1);
  }
}

}  // namespace
