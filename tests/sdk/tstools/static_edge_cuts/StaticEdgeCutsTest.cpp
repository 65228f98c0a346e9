// FindStaticEdgeCuts on streams that the ffmpeg command writes at test time:
// moving pictures (testsrc with its hue turning) around a stretch whose edge
// bands stay still while a moving picture plays in its middle (an overlay
// inside a static frame), and two still stretches around a short moving one;
// cut points against the key packets that ffprobe shows, the short include
// taken back, the restart at an include point of the list, the trace texts,
// failures, progress and randomly changed input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "sdk/tstools/InputFileList.h"
#include "sdk/tstools/ReadAheadFile.h"
#include "sdk/tstools/StaticEdgeCuts.h"
#include "sdk/tstools/ToolReports.h"
#include "tests/sdk/tstools/common/CutToolStreams.h"

namespace {

using cuttest::kPacket;
using cuttest::kVideoPid;
using Points = std::vector<std::pair<int64_t, int32_t>>;

constexpr float kThreshold = 4.0f;
constexpr float kFraction = 0.125f;  // 80-pixel thumbnails: bands of 9 pixels, 72 of the picture

// 640 x 352 at 5 frames/s, a key picture every 2 frames (0.4 s).
const char* const kMoving = "testsrc=size=640x352:rate=5:duration=%s";
std::string Source(const char* format, const char* seconds) {
  char text[128];
  std::snprintf(text, sizeof text, format, seconds);
  return std::string("-f lavfi -i ") + text + " ";
}
// A still frame with a moving 400 x 240 picture in its middle: inputs n and n + 1.
std::string StillFrame(const char* seconds) {
  return Source("color=c=0x4080C0:size=640x352:rate=5:duration=%s", seconds) +
         Source("testsrc=size=400x240:rate=5:duration=%s", seconds);
}
const char* const kEncode = " -map '[v]' -c:v mpeg2video -g 2 -bf 0 -sc_threshold 1000000000 -b:v 1M";

struct Streams {
  convtest::TempDir dir;
  // 1.6 s moving, 2.4 s still edges, 1.6 s moving: key pictures 0-3, 4-9, 10-13.
  cuttest::FfmpegStream edges;
  // 2.4 s still, 0.4 s moving, 2.4 s still: key pictures 0-5, 6, 7-12.
  cuttest::FfmpegStream gap;
};
std::unique_ptr<Streams> g_streams;

class StaticEdgeCutsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (g_streams) return;
    g_streams = std::make_unique<Streams>();
    g_streams->edges = cuttest::MakeFfmpegStream(
        g_streams->dir / "edges.ts",
        Source(kMoving, "1.6") + StillFrame("2.4") + Source(kMoving, "1.6") +
            "-filter_complex '[0:v]hue=h=t*180[a];[1:v][2:v]overlay=120:56[b];[3:v]hue=h=t*180+90[c];"
            "[a][b][c]concat=n=3:v=1:a=0[v]'" +
            kEncode);
    g_streams->gap = cuttest::MakeFfmpegStream(
        g_streams->dir / "gap.ts",
        StillFrame("2.4") + Source(kMoving, "0.4") + StillFrame("2.4") +
            "-filter_complex '[0:v][1:v]overlay=120:56[a];[2:v]hue=h=t*180[b];[3:v][4:v]overlay=120:56[c];"
            "[a][b][c]concat=n=3:v=1:a=0[v]'" +
            kEncode);
  }
  void SetUp() override {
    ASSERT_TRUE(g_streams && !Edges().bytes.empty()) << g_streams->edges.errors;
    ASSERT_EQ(Edges().keys.size(), 14u);
    ASSERT_TRUE(!Gap().bytes.empty()) << g_streams->gap.errors;
    ASSERT_EQ(Gap().keys.size(), 13u);
  }
  static const cuttest::FfmpegStream& Edges() { return g_streams->edges; }
  static const cuttest::FfmpegStream& Gap() { return g_streams->gap; }

  static int Run(CInputFileList& list, CReadAheadFile* reader, int64_t minExclude, int64_t minGap,
                 ProgressCallback callback = nullptr, int32_t value = 0) {
    return FindStaticEdgeCuts(&list, kVideoPid, minExclude, minGap, kThreshold, kFraction, reader, callback, value, 0);
  }
};

std::vector<std::string> g_debugTexts;
void KeepDebugText(const char* text, int) { g_debugTexts.emplace_back(text); }
std::string Hex64(const char* what, int64_t v) {
  char text[64];
  std::snprintf(text, sizeof text, "%s %08x%08x\n", what, static_cast<unsigned>(static_cast<uint64_t>(v) >> 32),
                static_cast<unsigned>(v & 0xFFFFFFFF));
  return text;
}

TEST_F(StaticEdgeCutsTest, StillEdgesAreExcludedFromTheirFirstPictureToTheirLast) {
  // In one file and across a cut inside a packet of the still stretch.
  for (const std::vector<int64_t>& cuts : {std::vector<int64_t>{}, std::vector<int64_t>{Edges().keys[6] + 1000}}) {
    SCOPED_TRACE(cuts.size());
    convtest::TempDir dir;
    cuttest::FileList files(dir, Edges().bytes, cuts);
    cuttest::WatchedReader reader;
    ASSERT_NE(reader.get(), nullptr);
    g_debugTexts.clear();
    SetDebugPrintfHook(KeepDebugText);
    EXPECT_EQ(Run(files.list, reader.get(), 1000, 1000), 0);
    SetDebugPrintfHook(nullptr);
    // The exclude point at the first picture of the still edges; the include
    // point at the last one, before the picture whose edges move again.
    EXPECT_EQ(cuttest::CutPoints(files.list), (Points{{Edges().keys[4], kCutExclude}, {Edges().keys[9], kCutInclude}}));
    EXPECT_EQ(g_debugTexts, (std::vector<std::string>{Hex64("Start Exclude", Edges().keys[4]),
                                                      Hex64("Start Include", Edges().keys[10])}));
    EXPECT_FALSE(reader.get()->IsOpen());
  }
}

TEST_F(StaticEdgeCutsTest, StretchShorterThanTheMinimumIsNotExcluded) {
  // The still stretch spans key pictures 4 to 9; an exclusion needs a PES more than the minimum behind its start.
  convtest::TempDir dir;
  cuttest::FileList files(dir, Edges().bytes, {});
  cuttest::WatchedReader reader;
  const int64_t length = Edges().keys[9] - Edges().keys[4];
  EXPECT_EQ(Run(files.list, reader.get(), length, 1000), 0);
  EXPECT_TRUE(cuttest::CutPoints(files.list).empty());
  EXPECT_EQ(Run(files.list, reader.get(), length - 1, 1000), 0);
  EXPECT_EQ(cuttest::CutPoints(files.list), (Points{{Edges().keys[4], kCutExclude}, {Edges().keys[9], kCutInclude}}));
}

TEST_F(StaticEdgeCutsTest, ShortIncludeBetweenTwoExcludedStretchesIsTakenBack) {
  const std::vector<int64_t>& k = Gap().keys;
  // The first still stretch begins at position 0 (the stretch start); the
  // moving picture 6 ends it (include at picture 5, remembered at 6); the
  // second stretch begins at picture 7.
  const int64_t gap = k[7] - k[6];
  const int64_t gapLimit = gap + 188;
  ASSERT_LT(gapLimit, k[12] - k[7]) << "the second stretch must outlast the gap limit";
  ASSERT_LT(gapLimit, k[5]) << "and so must the first";
  {
    SCOPED_TRACE("short gap limit: three points");
    convtest::TempDir dir;
    cuttest::FileList files(dir, Gap().bytes, {});
    cuttest::WatchedReader reader;
    EXPECT_EQ(Run(files.list, reader.get(), 1000, 1000), 0);
    EXPECT_EQ(cuttest::CutPoints(files.list), (Points{{0, kCutExclude}, {k[5], kCutInclude}, {k[7], kCutExclude}}));
  }
  {
    SCOPED_TRACE("gap limit above the gap: the include is taken back");
    convtest::TempDir dir;
    cuttest::FileList files(dir, Gap().bytes, {});
    cuttest::WatchedReader reader;
    g_debugTexts.clear();
    SetDebugPrintfHook(KeepDebugText);
    EXPECT_EQ(Run(files.list, reader.get(), 1000, gapLimit), 0);
    SetDebugPrintfHook(nullptr);
    EXPECT_EQ(cuttest::CutPoints(files.list), (Points{{0, kCutExclude}}));
    EXPECT_EQ(g_debugTexts, (std::vector<std::string>{Hex64("Start Exclude", 0), Hex64("Start Include", k[6]),
                                                      Hex64("Removing Include", k[6])}));
  }
}

TEST_F(StaticEdgeCutsTest, IncludePointOfTheListEndingAnExclusionStartsTheComparisonAgain) {
  // The user excluded key pictures 5 and 6 of the still stretch (picture 4,
  // the first still one, is compared only with the moving one before it).
  // Behind the include point the detector starts over: the first two similar
  // pictures begin the exclusion at the include point, which becomes an
  // exclude point.
  const std::vector<int64_t>& k = Edges().keys;
  convtest::TempDir dir;
  cuttest::FileList files(dir, Edges().bytes, {});
  files.list.AddCutPoint(kCutExclude, k[5]);
  files.list.AddCutPoint(kCutInclude, k[7]);
  cuttest::WatchedReader reader;
  EXPECT_EQ(Run(files.list, reader.get(), 1000, 1000), 0);
  EXPECT_EQ(cuttest::CutPoints(files.list),
            (Points{{k[5], kCutExclude}, {k[7], kCutExclude}, {k[9], kCutInclude}}));
}

TEST_F(StaticEdgeCutsTest, ThresholdAboveEveryDifferenceExcludesFromTheStart) {
  // Every pair counts as still, from the stretch start 0 on; pairs that
  // cannot be compared (the first picture) count as changed below 256 only.
  convtest::TempDir dir;
  cuttest::FileList files(dir, Edges().bytes, {});
  cuttest::WatchedReader reader;
  EXPECT_EQ(FindStaticEdgeCuts(&files.list, kVideoPid, 1000, 1000, 256.5f, kFraction, reader.get(), nullptr, 0, 0), 0);
  EXPECT_EQ(cuttest::CutPoints(files.list), (Points{{0, kCutExclude}}));
  CInputFileList& list = files.list;
  list.RemoveAllCutPoints();
  EXPECT_EQ(FindStaticEdgeCuts(&list, kVideoPid, 1000, 1000, 0.0f, kFraction, reader.get(), nullptr, 0, 0), 0);
  EXPECT_TRUE(cuttest::CutPoints(list).empty()) << "nothing is below a threshold of 0";
}

// ---- Failures and progress -------------------------------------------------

int g_questions = 0;
int AnswerGiveUp(const char* question, void*) {
  ++g_questions;
  EXPECT_EQ(std::string(question).rfind("Couldn't open input file\n", 0), 0u) << question;
  return 0;
}

TEST_F(StaticEdgeCutsTest, FailuresEndWithOneAndKeepTheCutPointsSoFar) {
  cuttest::WatchedReader reader;
  CInputFileList empty;
  EXPECT_EQ(Run(empty, reader.get(), 1000, 1000), 1);
  convtest::TempDir dir;
  cuttest::FileList files(dir, Edges().bytes, {});
  EXPECT_EQ(Run(files.list, nullptr, 1000, 1000), 1);
  EXPECT_EQ(FindStaticEdgeCuts(&files.list, -1, 1000, 1000, kThreshold, kFraction, reader.get(), nullptr, 0, 0), 1);

  g_questions = 0;
  SetOpenFailureQuestion(AnswerGiveUp, nullptr);
  CInputFileList missing;
  missing.AddFile((dir / "missing.ts").c_str(), 1000000, 0);
  EXPECT_EQ(Run(missing, reader.get(), 1000, 1000), 1);
  EXPECT_EQ(g_questions, 1);
  SetOpenFailureQuestion(nullptr, nullptr);

  reader.FailFrom(Edges().keys[11]);
  EXPECT_EQ(Run(files.list, reader.get(), 1000, 1000), 1);
  EXPECT_EQ(cuttest::CutPoints(files.list), (Points{{Edges().keys[4], kCutExclude}, {Edges().keys[9], kCutInclude}}));
}

TEST(StaticEdgeCutsProgress, CalledEvery20000000BytesWithTheBytesReadAndTheIncludedTotal) {
  convtest::TempDir dir;
  const std::string path = dir / "empty.ts";
  ASSERT_TRUE(cuttest::MakeSparseFile(path, 41000000));
  for (const uint8_t answer : {uint8_t{1}, uint8_t{0}}) {
    SCOPED_TRACE(answer);
    CInputFileList list;
    list.AddFile(path.c_str(), 41000000, 0);
    list.AddCutPoint(kCutExclude, 39000000);  // the included total is 39,000,000
    cuttest::WatchedReader reader;
    std::vector<cuttest::ProgressCall>& calls = cuttest::ProgressRecord::Calls();
    calls.clear();
    cuttest::ProgressRecord::Answer() = answer;
    EXPECT_EQ(FindStaticEdgeCuts(&list, kVideoPid, 1000, 1000, kThreshold, kFraction, reader.get(),
                                 cuttest::ProgressRecord::Callback, 55, 0),
              0);
    ASSERT_EQ(calls.size(), 1u) << "the excluded end is passed over";
    const cuttest::ProgressCall& c = calls[0];
    EXPECT_EQ(c.input, path);
    EXPECT_FALSE(c.output);
    EXPECT_GT(c.position, 20000000);
    EXPECT_LE(c.position, 20000000 + kPacket);
    EXPECT_EQ(c.processed, c.position) << "bytes read";
    EXPECT_EQ(c.total, 39000000);
    EXPECT_EQ(c.written, -1);
    EXPECT_EQ(c.seconds, 0);
    EXPECT_EQ(c.value, 55);
  }
}

// ---- Randomly changed input ---------------------------------------------------

TEST_F(StaticEdgeCutsTest, RandomlyChangedStreamsRunWithoutAFault) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    const cuttest::FfmpegStream& s = seed % 2 == 0 ? Edges() : Gap();
    const std::vector<uint8_t> bytes = cuttest::Corrupted(s.bytes, 300, seed);
    convtest::TempDir dir;
    cuttest::FileList files(dir, bytes, {static_cast<int64_t>(bytes.size()) / 3 + static_cast<int64_t>(seed)});
    cuttest::WatchedReader reader;
    EXPECT_EQ(FindStaticEdgeCuts(&files.list, kVideoPid, 1000, static_cast<int64_t>(seed) * 5000, kThreshold,
                                 seed % 3 == 0 ? 0.5f : kFraction, reader.get(), nullptr, 0, 0),
              0);
    for (const auto& [position, kind] : cuttest::CutPoints(files.list)) {
      EXPECT_GE(position, 0);
      EXPECT_LE(position, static_cast<int64_t>(bytes.size()));
    }
  }
}

}  // namespace
