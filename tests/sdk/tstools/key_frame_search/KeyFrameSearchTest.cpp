// The key-frame searches on a transport stream that the ffmpeg command writes
// at test time (mpeg2video with mp2), against the key packets that ffprobe
// shows, over file joins whose packet grid continues and joins where it does
// not; hand-made PES packets for the picture cases; and the sequence header
// lengths of streams that ffmpeg writes with and without their matrices.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/tstools/InputFileList.h"
#include "sdk/tstools/KeyFrameSearch.h"
#include "tests/common/CommandOutput.h"

namespace {

constexpr int64_t kPacket = 188;
constexpr int32_t kVideoPid = 0x100;

std::vector<uint8_t> ReadFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string TempDir() {
  char pattern[] = "/tmp/qm_key_frames_XXXXXX";
  return mkdtemp(pattern) != nullptr ? pattern : "";
}

struct Stream {
  std::vector<uint8_t> bytes;
  std::vector<int64_t> keys;    // file positions of the key-picture PES starts of the video
  std::vector<int64_t> others;  // those of the other video PES
};

// Made once for the program.
std::unique_ptr<Stream> g_stream;

class KeyFrameSearchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (g_stream) return;
    const std::string dir = TempDir();
    ASSERT_FALSE(dir.empty());
    const std::string file = dir + "/av.ts";
    const std::string errors = qmtest::CommandOutput(
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -f lavfi -i sine=frequency=1000:sample_rate=48000 "
        "-t 4 -c:v mpeg2video -g 12 -bf 2 -b:v 1M -c:a mp2 -b:a 64k -f mpegts " + file + " 2>&1");
    ASSERT_EQ(errors, "");
    g_stream = std::make_unique<Stream>();
    g_stream->bytes = ReadFile(file);
    std::istringstream lines(qmtest::CommandOutput("ffprobe -v error -select_streams v:0 -show_packets -show_entries packet=pos,flags -of compact=p=0 " +
                                                   file));
    for (std::string line; std::getline(lines, line);) {
      const size_t pos = line.find("pos=");
      const size_t flags = line.find("flags=");
      if (pos == std::string::npos || flags == std::string::npos) continue;
      const int64_t at = std::stoll(line.substr(pos + 4));
      (line[flags + 6] == 'K' ? g_stream->keys : g_stream->others).push_back(at);
    }
    unlink(file.c_str());
    rmdir(dir.c_str());
    ASSERT_GE(g_stream->keys.size(), 8u);
    ASSERT_GE(g_stream->others.size(), 40u);
    for (int64_t k : g_stream->keys) ASSERT_EQ(k % kPacket, 0);
  }
  void SetUp() override { ASSERT_TRUE(g_stream != nullptr && g_stream->keys.size() >= 8) << "no stream from ffmpeg"; }
};

// Files cut from the stream: each a range [from, to) of its bytes, joined in
// order into the window; a list entry per range with the grid it has.
struct Layout {
  const char* name;
  std::vector<std::pair<int64_t, int64_t>> ranges;
};

class Joined {
 public:
  explicit Joined(const std::vector<std::pair<int64_t, int64_t>>& ranges) : ranges_(ranges) {
    int i = 0;
    for (const auto& [from, to] : ranges_) {
      starts_.push_back(static_cast<int64_t>(bytes.size()));
      bytes.insert(bytes.end(), g_stream->bytes.begin() + from, g_stream->bytes.begin() + to);
      list.AddFile(("f" + std::to_string(i++) + ".ts").c_str(), to - from, static_cast<int32_t>((kPacket - from % kPacket) % kPacket));
    }
  }
  // The list position of a byte of the stream; -1 when no file holds it.
  int64_t Map(int64_t x) const {
    for (size_t i = 0; i < ranges_.size(); ++i) {
      if (x >= ranges_[i].first && x < ranges_[i].second) return starts_[i] + x - ranges_[i].first;
    }
    return -1;
  }
  // The list positions of the keys whose first packet the files hold whole, in order.
  std::vector<int64_t> Keys() const {
    std::vector<int64_t> keys;
    for (int64_t k : g_stream->keys) {
      const int64_t first = Map(k);
      if (first >= 0 && Map(k + kPacket - 1) == first + kPacket - 1) keys.push_back(first);
    }
    return keys;
  }
  std::vector<uint8_t> bytes;
  CInputFileList list;

 private:
  std::vector<std::pair<int64_t, int64_t>> ranges_;
  std::vector<int64_t> starts_;
};

int64_t NextKey(const std::vector<int64_t>& keys, int64_t x) {
  const auto it = std::upper_bound(keys.begin(), keys.end(), x);
  return it == keys.end() ? -1 : *it;
}

int64_t KeyAtOrBefore(const std::vector<int64_t>& keys, int64_t x) {
  const auto it = std::upper_bound(keys.begin(), keys.end(), x);
  return it == keys.begin() ? -1 : *(it - 1);
}

// Positions around every key and every other video PES start, and random ones.
std::vector<int64_t> ProbePositions(const Joined& j, const std::vector<int64_t>& keys) {
  std::vector<int64_t> positions = {0, 1, static_cast<int64_t>(j.bytes.size()) - 1};
  std::vector<int64_t> marks = keys;
  for (int64_t o : g_stream->others) {
    if (j.Map(o) >= 0) marks.push_back(j.Map(o));
  }
  for (int64_t m : marks) {
    for (int64_t d : {-189, -188, -1, 0, 1, 100, 187, 188}) {
      if (m + d >= 0 && m + d < static_cast<int64_t>(j.bytes.size())) positions.push_back(m + d);
    }
  }
  std::mt19937 random(114);
  for (int i = 0; i < 100; ++i) positions.push_back(static_cast<int64_t>(random() % j.bytes.size()));
  return positions;
}

class KeyFrameLayoutTest : public KeyFrameSearchTest, public ::testing::WithParamInterface<int> {};

constexpr int kLayoutCount = 6;
const char* const kLayoutNames[kLayoutCount] = {"OneFile",           "GridContinues",           "TinyFileInsideAKeyPacket",
                                                "KeyPacketCutShort", "KeyBeforeAPacketCutShort", "FileStartsWithAKey"};

// The layouts, in the order of their names.
std::vector<Layout> Layouts() {
  const std::vector<int64_t>& k = g_stream->keys;
  const int64_t n = static_cast<int64_t>(g_stream->bytes.size());
  return {
      {kLayoutNames[0], {{0, n}}},
      // Cuts inside a key packet and inside the second packet of a key PES: the grid continues.
      {kLayoutNames[1], {{0, k[2] + 100}, {k[2] + 100, k[4] + 188 + 50}, {k[4] + 188 + 50, n}}},
      // A 50-byte file inside a key packet.
      {kLayoutNames[2], {{0, k[3] + 60}, {k[3] + 60, k[3] + 110}, {k[3] + 110, n}}},
      // The first file ends inside a key packet, the second starts two packets on: that key is lost.
      {kLayoutNames[3], {{0, k[3] + 100}, {k[3] + 2 * 188, n}}},
      // A whole key packet right before a packet cut short.
      {kLayoutNames[4], {{0, k[4] + 188 + 100}, {k[4] + 3 * 188, n}}},
      // The second file starts with a key packet after a first file that ends inside a packet.
      {kLayoutNames[5], {{0, k[5] - 138}, {k[5], n}}},
  };
}

TEST_P(KeyFrameLayoutTest, SearchesGiveTheKeyPacketsThatFfprobeShows) {
  const Layout layout = Layouts()[static_cast<size_t>(GetParam())];
  SCOPED_TRACE(layout.name);
  Joined j(layout.ranges);
  const std::vector<int64_t> keys = j.Keys();
  ASSERT_GE(keys.size(), g_stream->keys.size() - 1);
  const int64_t length = static_cast<int64_t>(j.bytes.size());
  for (int64_t x : ProbePositions(j, keys)) {
    EXPECT_EQ(FindKeyFramePacketForward(j.bytes.data(), length, 0, &j.list, x, length, kVideoPid), NextKey(keys, x)) << "forward from " << x;
    EXPECT_EQ(FindKeyFramePacketBackward(j.bytes.data(), length, 0, &j.list, x, length, kVideoPid), KeyAtOrBefore(keys, x))
        << "backward from " << x;
  }
}

std::string LayoutName(const ::testing::TestParamInfo<int>& info) { return kLayoutNames[info.param]; }

INSTANTIATE_TEST_SUITE_P(Layouts, KeyFrameLayoutTest, ::testing::Range(0, kLayoutCount), LayoutName);

TEST_F(KeyFrameSearchTest, WindowsBoundTheSearches) {
  Joined j({{0, static_cast<int64_t>(g_stream->bytes.size())}});
  const int64_t length = static_cast<int64_t>(j.bytes.size());
  const int64_t key = g_stream->keys[3];
  const int64_t x = g_stream->keys[2] + 1000;
  // Forward: counted from the byte after the position, the window must hold
  // the key's first three video packets, whose payload is scanned.
  int64_t third = key;
  for (int found = 0; found < 3; third += kPacket) {
    found += ((j.bytes[third + 1] & 0x1F) << 8 | j.bytes[third + 2]) == kVideoPid;
  }
  const int64_t needed = third - (x + 1);
  EXPECT_EQ(FindKeyFramePacketForward(j.bytes.data(), length, 0, &j.list, x, needed, kVideoPid), key);
  EXPECT_EQ(FindKeyFramePacketForward(j.bytes.data(), length, 0, &j.list, x, needed - 1, kVideoPid), -1);
  // Backward: from one packet past the position down to the key's first byte.
  const int64_t y = key + 5000;
  const int64_t back = y + kPacket - key;
  EXPECT_EQ(FindKeyFramePacketBackward(j.bytes.data(), length, 0, &j.list, y, back, kVideoPid), key);
  EXPECT_EQ(FindKeyFramePacketBackward(j.bytes.data(), length, 0, &j.list, y, back - 1, kVideoPid), -1);
  // Another PID, and positions past the list.
  EXPECT_EQ(FindKeyFramePacketForward(j.bytes.data(), length, 0, &j.list, x, length, 0x101), -1);
  EXPECT_EQ(FindKeyFramePacketForward(j.bytes.data(), length, 0, &j.list, length, length, kVideoPid), -1);
  // A position past the window searches back from the window's end.
  EXPECT_EQ(FindKeyFramePacketBackward(j.bytes.data(), length, 0, &j.list, length + 100000, length, kVideoPid), g_stream->keys.back());
  EXPECT_EQ(FindKeyFramePacketBackward(j.bytes.data(), length, 0, &j.list, -1, length, kVideoPid), -1);
}

TEST_F(KeyFrameSearchTest, AWindowThatStartsInsideTheStreamGivesListPositions) {
  const std::vector<std::pair<int64_t, int64_t>> ranges = {{0, g_stream->keys[2] + 100},
                                                           {g_stream->keys[2] + 100, static_cast<int64_t>(g_stream->bytes.size())}};
  Joined j(ranges);
  const int64_t start = g_stream->keys[1] + 77;  // off the grid
  const uint8_t* window = j.bytes.data() + start;
  const int64_t length = static_cast<int64_t>(j.bytes.size()) - start;
  const int64_t x = g_stream->keys[2] - 300;
  EXPECT_EQ(FindKeyFramePacketForward(window, length, start, &j.list, x, length, kVideoPid), g_stream->keys[2]);
  EXPECT_EQ(FindKeyFramePacketBackward(window, length, start, &j.list, g_stream->keys[3] - 1, length, kVideoPid),
            g_stream->keys[2]);
  // The key before the window's start is not in memory.
  EXPECT_EQ(FindKeyFramePacketBackward(window, length, start, &j.list, g_stream->keys[2] - 1, length, kVideoPid), -1);
  EXPECT_EQ(FindKeyFramePacketForward(window, length, start, &j.list, start - 5000, length, kVideoPid), g_stream->keys[2]);
}

// Hand-made video PES packets: a PES header, then the payload given, spread
// over packets of PID 0x100, with packets of another PID between them.
struct PictureCase {
  const char* name;
  std::vector<std::pair<int, std::vector<uint8_t>>> codes;  // payload offset behind the PES header, bytes
  int errorPacket;                                         // packet index with transport_error_indicator, or -1
  bool found;
};

std::vector<uint8_t> PesPackets(const PictureCase& c) {
  std::vector<uint8_t> pes = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0x00, 0x00};
  std::vector<uint8_t> payload(2000, 0x11);
  for (const auto& [at, code] : c.codes) std::copy(code.begin(), code.end(), payload.begin() + at);
  pes.insert(pes.end(), payload.begin(), payload.end());
  pes.resize((pes.size() + 183) / 184 * 184, 0xFF);
  std::vector<uint8_t> out;
  int index = 0;
  for (size_t at = 0; at < pes.size(); at += 184, ++index) {
    // An audio packet and a PCR-only packet of the video PID between the payload packets.
    const uint8_t audio[4] = {0x47, 0x01, 0x01, 0x10};
    out.insert(out.end(), audio, audio + 4);
    out.insert(out.end(), 184, 0x00);
    const uint8_t pcrOnly[6] = {0x47, 0x01, 0x00, 0x20, 183, 0x10};
    out.insert(out.end(), pcrOnly, pcrOnly + 6);
    out.insert(out.end(), 182, 0xFF);
    uint8_t header[4] = {0x47, static_cast<uint8_t>(at == 0 ? 0x41 : 0x01), 0x00, static_cast<uint8_t>(0x10 | (index & 15))};
    if (index == c.errorPacket) header[1] |= 0x80;
    out.insert(out.end(), header, header + 4);
    out.insert(out.end(), pes.begin() + static_cast<long>(at), pes.begin() + static_cast<long>(at) + 184);
  }
  return out;
}

std::vector<uint8_t> Picture(int codingType) {
  return {0x00, 0x00, 0x01, 0x00, 0x00, static_cast<uint8_t>(0x07 | (codingType << 3)), 0xFF, 0xF8};
}
const std::vector<uint8_t> kGroup = {0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x00};

class KeyFramePictureTest : public ::testing::TestWithParam<PictureCase> {};

TEST_P(KeyFramePictureTest, OnlyAGroupHeaderOrAnIntraPictureMakesAKeyPacket) {
  const PictureCase& c = GetParam();
  const std::vector<uint8_t> bytes = PesPackets(c);
  CInputFileList list;
  list.AddFile("p.ts", static_cast<int64_t>(bytes.size()), 0);
  const int64_t n = static_cast<int64_t>(bytes.size());
  const int64_t start = 2 * kPacket;  // behind the first audio and PCR-only packets
  EXPECT_EQ(FindKeyFramePacketForward(bytes.data(), n, 0, &list, -1, n, kVideoPid), c.found ? start : -1);
  EXPECT_EQ(FindKeyFramePacketBackward(bytes.data(), n, 0, &list, n - 1, n, kVideoPid), c.found ? start : -1);
  EXPECT_EQ(FindKeyFramePacketBackward(bytes.data(), n, 0, &list, start + 100, n, kVideoPid), c.found ? start : -1);
  EXPECT_EQ(FindKeyFramePacketBackward(bytes.data(), n, 0, &list, start - 1, n, kVideoPid), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyFramePictureTest,
    ::testing::Values(PictureCase{"PPictureOnly", {{20, Picture(2)}}, -1, false},
                      PictureCase{"BPictureOnly", {{20, Picture(3)}}, -1, false},
                      PictureCase{"IPictureWithoutGroup", {{20, Picture(1)}}, -1, true},
                      PictureCase{"GroupHeader", {{300, kGroup}, {308, Picture(2)}}, -1, true},
                      PictureCase{"IPictureAtTheEndOfTheScannedBytes", {{537, Picture(1)}}, -1, true},
                      PictureCase{"CodingTypeBeyondTheScannedBytes", {{538, Picture(1)}}, -1, false},
                      PictureCase{"GroupHeaderBeyond1024Bytes", {{20, Picture(2)}, {1100, kGroup}}, -1, false},
                      PictureCase{"ErrorPacketBeforeTheScan", {{20, Picture(1)}}, 1, false}),
    [](const ::testing::TestParamInfo<PictureCase>& info) { return std::string(info.param.name); });

TEST(SequenceHeaderLengthTest, HandMadeHeaders) {
  uint8_t header[160] = {0x00, 0x00, 0x01, 0xB3, 0x0B, 0x00, 0x90, 0x13, 0xFF, 0xFF, 0xE0, 0x18};
  EXPECT_EQ(SequenceHeaderLength(header, 3), 12);
  header[11] = 0x1A;  // load_intra_quantiser_matrix; the matrix's last byte carries the next flag in bit 0
  EXPECT_EQ(SequenceHeaderLength(header, 3), 76);
  header[75] = 0x01;
  EXPECT_EQ(SequenceHeaderLength(header, 3), 140);
  header[11] = 0x19;  // only load_non_intra_quantiser_matrix
  EXPECT_EQ(SequenceHeaderLength(header, 3), 76);
}

TEST(SequenceHeaderLengthTest, HeadersThatFfmpegWritesEndWhereTheNextStartCodeBegins) {
  const std::string dir = TempDir();
  ASSERT_FALSE(dir.empty());
  const std::string file = dir + "/m.m2v";
  std::string matrix;
  for (int i = 0; i < 64; ++i) matrix += (i ? "," : "") + std::to_string(16 + i % 7);
  const struct {
    const char* options;
    int length;
  } cases[] = {{"", 12}, {"-intra_matrix ", 76}, {"-inter_matrix ", 76}, {"-intra_matrix * -inter_matrix ", 140}};
  for (const auto& c : cases) {
    std::string options = c.options;
    for (size_t at; (at = options.find('*')) != std::string::npos;) options.replace(at, 1, matrix);
    if (!options.empty()) options += matrix;
    const std::string errors = qmtest::CommandOutput("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x64:rate=25 -frames:v 1 -c:v mpeg2video " +
                                                     options + " -f mpeg2video " + file + " 2>&1");
    ASSERT_EQ(errors, "");
    const std::vector<uint8_t> bytes = ReadFile(file);
    const uint8_t code[4] = {0x00, 0x00, 0x01, 0xB3};
    const auto at = std::search(bytes.begin(), bytes.end(), code, code + 4);
    ASSERT_NE(at, bytes.end());
    const int64_t index = (at - bytes.begin()) + 3;
    const int32_t length = SequenceHeaderLength(bytes.data(), index);
    EXPECT_EQ(length, c.length) << c.options;
    const size_t next = static_cast<size_t>(index - 3 + length);
    ASSERT_LT(next + 3, bytes.size());
    EXPECT_EQ(bytes[next], 0x00);
    EXPECT_EQ(bytes[next + 1], 0x00);
    EXPECT_EQ(bytes[next + 2], 0x01);
  }
  unlink(file.c_str());
  rmdir(dir.c_str());
}

}  // namespace
