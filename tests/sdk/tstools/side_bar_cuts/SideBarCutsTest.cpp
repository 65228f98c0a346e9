// FindSideBarCuts on a stream that the ffmpeg command joins from three
// 1920 x 1080 segments (full picture, 1440 x 1080 content padded with black
// bars, full picture), against the key packets that ffprobe shows, in one
// file and cut into several, with every step setting; the step back into the
// file of the anchor; the sampling on a long hand-built stream of intra
// pictures; failures, progress and randomly changed input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "sdk/tstools/InputFileList.h"
#include "sdk/tstools/ReadAheadFile.h"
#include "sdk/tstools/SideBarCuts.h"
#include "sdk/tstools/ToolReports.h"
#include "tests/sdk/tstools/common/CutToolStreams.h"

namespace {

using cuttest::kPacket;
using cuttest::kVideoPid;
using Points = std::vector<std::pair<int64_t, int32_t>>;

// Made once for the program: 1.2 s per segment at 5 frames/s, a key picture every 2 frames.
struct BarStream {
  convtest::TempDir dir;
  cuttest::FfmpegStream stream;
};
std::unique_ptr<BarStream> g_bars;

class SideBarCutsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (g_bars) return;
    g_bars = std::make_unique<BarStream>();
    g_bars->stream = cuttest::MakeFfmpegStream(
        g_bars->dir / "bars.ts",
        "-f lavfi -i testsrc=size=1920x1080:rate=5:duration=1.2 -f lavfi -i testsrc=size=1440x1080:rate=5:duration=1.2 "
        "-f lavfi -i testsrc=size=1920x1080:rate=5:duration=1.2 -filter_complex "
        "'[1:v]pad=1920:1080:240:0:color=black[p];[0:v][p][2:v]concat=n=3:v=1:a=0[v]' -map '[v]' -c:v mpeg2video "
        "-g 2 -bf 0 -sc_threshold 1000000000 -b:v 1M");
  }
  void SetUp() override {
    ASSERT_TRUE(g_bars && !g_bars->stream.bytes.empty()) << g_bars->stream.errors;
    ASSERT_EQ(g_bars->stream.keys.size(), 9u) << "three key pictures per segment";
  }
  static const std::vector<uint8_t>& Bytes() { return g_bars->stream.bytes; }
  static const std::vector<int64_t>& Keys() { return g_bars->stream.keys; }
  // Include at the start, exclude at the first padded picture, include at the first full one after it.
  static Points Expected() { return {{0, kCutInclude}, {Keys()[3], kCutExclude}, {Keys()[6], kCutInclude}}; }

  static int Run(CInputFileList& list, CReadAheadFile* reader, uint32_t unit, int32_t stepMode, uint8_t centre = 1,
                 ProgressCallback callback = nullptr, int32_t value = 0) {
    return FindSideBarCuts(&list, kVideoPid, 0, 0, 0, 0, 0, 0, reader, callback, value, 0, unit, stepMode, centre);
  }
};

struct StepCase {
  const char* name;
  uint32_t unit;
  int32_t stepMode;
  int layout;  // 0 one file, 1 three files whose cuts fall inside packets, 2 a cut right at the first padded picture
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class SideBarCutsStepTest : public SideBarCutsTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(SideBarCutsStepTest, CutPointsAtTheKeyPicturesWhereTheBarsBeginAndEnd) {
  const StepCase& c = GetParam();
  std::vector<int64_t> cuts;
  if (c.layout == 1) cuts = {Keys()[2] + 1000, Keys()[5] + 77};
  if (c.layout == 2) cuts = {Keys()[3]};
  convtest::TempDir dir;
  cuttest::FileList files(dir, Bytes(), cuts);
  cuttest::WatchedReader reader;
  ASSERT_NE(reader.get(), nullptr);
  EXPECT_EQ(Run(files.list, reader.get(), c.unit, c.stepMode), 0);
  EXPECT_EQ(cuttest::CutPoints(files.list), Expected());
  EXPECT_FALSE(reader.get()->IsOpen()) << "the reader is closed at the end";
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SideBarCutsStepTest,
    ::testing::Values(
        // Coarse steps of 240,000 bytes (about two key pictures), fine ones of 40,000.
        StepCase{"CoarseFirst", 4000, 0, 0}, StepCase{"FineFirst", 4000, 10, 0},
        // Steps of 0: every picture in turn.
        StepCase{"EveryPicture", 0, 0, 0},
        // Coarse steps longer than a segment's part in a file.
        StepCase{"CoarseFirstThreeFiles", 4000, 0, 1}, StepCase{"FineFirstThreeFiles", 2000, 10, 1},
        StepCase{"CoarseFirstTwoFiles", 4000, 0, 2}, StepCase{"EveryPictureTwoFiles", 0, 10, 2}),
    [](const ::testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

TEST_F(SideBarCutsTest, StepBackIntoThePreviousFileReopensIt) {
  // The second file begins with the first padded picture: the last full
  // picture sampled before it, the anchor, lies in the first file, and the
  // picture-by-picture search must start there again.
  convtest::TempDir dir;
  cuttest::FileList files(dir, Bytes(), {Keys()[3]});
  cuttest::WatchedReader reader;
  ASSERT_NE(reader.get(), nullptr);
  EXPECT_EQ(Run(files.list, reader.get(), 4000, 10), 0);
  EXPECT_EQ(cuttest::CutPoints(files.list), Expected());
  EXPECT_GE(reader.Opens(files.paths[0]), 2);
  InputFileEntry* first = files.list.GetFirstFile();
  EXPECT_EQ(first->pMark, first) << "anchors were taken in both files";
  EXPECT_EQ(first->pNext->pMark, first->pNext);
}

TEST_F(SideBarCutsTest, ListCutPointsSetTheClassAndExcludedStretchesArePassedOver) {
  // The user excluded the stretch from the second full picture to the second
  // padded one. The walk passes over it; behind the include point the class
  // in force is "include" while the pictures have bars, and the search finds
  // the bars at the first picture it reads there: that point becomes an
  // exclude point. The end of the bars is found as before.
  convtest::TempDir dir;
  cuttest::FileList files(dir, Bytes(), {});
  files.list.AddCutPoint(kCutExclude, Keys()[1]);
  files.list.AddCutPoint(kCutInclude, Keys()[4]);
  cuttest::WatchedReader reader;
  EXPECT_EQ(Run(files.list, reader.get(), 4000, 0), 0);
  EXPECT_EQ(cuttest::CutPoints(files.list),
            (Points{{0, kCutInclude}, {Keys()[1], kCutExclude}, {Keys()[4], kCutExclude}, {Keys()[6], kCutInclude}}));
}

TEST_F(SideBarCutsTest, CentreCheckDoesNotChangeAPictureWithContent) {
  convtest::TempDir dir;
  cuttest::FileList files(dir, Bytes(), {});
  cuttest::WatchedReader reader;
  EXPECT_EQ(Run(files.list, reader.get(), 4000, 0, 0), 0);
  EXPECT_EQ(cuttest::CutPoints(files.list), Expected());
}

// ---- The sampling on a long hand-built stream -----------------------------

// Intra pictures every 266 packets (50,008 bytes): full pictures up to list
// position 350,000, pictures with 15-column bars from there on.
struct SampledStream {
  std::vector<uint8_t> bytes;
  std::vector<int64_t> pictures;  // PES starts
};
SampledStream MakeSampledStream(int count, int firstBars) {
  static const std::vector<uint8_t> full = cuttest::HdIntraPicture(0);
  static const std::vector<uint8_t> bars = cuttest::HdIntraPicture(15);
  std::vector<std::pair<const std::vector<uint8_t>*, int>> pictures;
  SampledStream s;
  for (int i = 0; i < count; ++i) {
    pictures.emplace_back(i < firstBars ? &full : &bars, 266);
    s.pictures.push_back(static_cast<int64_t>(i) * 266 * kPacket);
  }
  s.bytes = cuttest::PictureStream(pictures);
  return s;
}

TEST(SideBarCutsSampling, FineStepsThenEveryPictureFindTheFirstBarPicture) {
  const SampledStream s = MakeSampledStream(24, 7);
  ASSERT_EQ(s.bytes.size(), 24u * 266 * 188);
  convtest::TempDir dir;
  cuttest::FileList files(dir, s.bytes, {});
  cuttest::WatchedReader reader;
  // U = 10,000 with step mode 10: samples near 100,000, 200,000, 300,000 and
  // 400,000 (bars), then back to the anchor near 300,000 picture by picture.
  EXPECT_EQ(FindSideBarCuts(&files.list, kVideoPid, 0, 0, 0, 0, 0, 0, reader.get(), nullptr, 0, 0, 10000, 10, 1), 0);
  EXPECT_EQ(cuttest::CutPoints(files.list), (Points{{0, kCutInclude}, {s.pictures[7], kCutExclude}}))
      << "every picture is looked at in turn when the step is 0: the exclude point is at picture 7";
}

TEST(SideBarCutsSampling, CoarseStepsReadAFractionOfTheStream) {
  // 200 pictures (10 MB), bars from picture 7 on; coarse steps of 600,000 bytes.
  const SampledStream s = MakeSampledStream(200, 7);
  convtest::TempDir dir;
  cuttest::FileList files(dir, s.bytes, {});
  cuttest::WatchedReader reader;
  EXPECT_EQ(FindSideBarCuts(&files.list, kVideoPid, 0, 0, 0, 0, 0, 0, reader.get(), nullptr, 0, 0, 10000, 0, 1), 0);
  EXPECT_EQ(cuttest::CutPoints(files.list), (Points{{0, kCutInclude}, {s.pictures[7], kCutExclude}}));
  EXPECT_LT(reader.BytesRead(), static_cast<int64_t>(s.bytes.size()) / 2) << "the stream is sampled, not read whole";
}

TEST(SideBarCutsSampling, AnchorTwoFilesBackIsReturnedTo) {
  // Files of 100,016 bytes or less: the anchor near 300,000 lies two files
  // before the sample that shows the bars.
  const SampledStream s = MakeSampledStream(12, 7);
  convtest::TempDir dir;
  cuttest::FileList files(dir, s.bytes, {310000, 340000, 376000, 420000});
  cuttest::WatchedReader reader;
  EXPECT_EQ(FindSideBarCuts(&files.list, kVideoPid, 0, 0, 0, 0, 0, 0, reader.get(), nullptr, 0, 0, 10000, 10, 1), 0);
  EXPECT_EQ(cuttest::CutPoints(files.list), (Points{{0, kCutInclude}, {s.pictures[7], kCutExclude}}));
}

TEST(SideBarCutsSampling, PicturesWithoutHeadersAreNotSampled) {
  // Pictures with bars, each followed by a P picture of a few bytes without
  // a sequence or group header: a PES too short to be looked at before the
  // next unit start is still looked at for its header, and not sampled
  // without one (its blank map would have no blank macroblock at all).
  static const std::vector<uint8_t> bars = cuttest::HdIntraPicture(15);
  static const std::vector<uint8_t> small = cuttest::SmallPredictedPicture();
  ASSERT_LT(small.size(), 100u);
  std::vector<std::pair<const std::vector<uint8_t>*, int>> pictures;
  for (int i = 0; i < 12; ++i) {
    pictures.emplace_back(&bars, 200);
    pictures.emplace_back(&small, 3);
  }
  const std::vector<uint8_t> bytes = cuttest::PictureStream(pictures);
  for (const uint32_t unit : {0u, 1000u}) {
    SCOPED_TRACE(unit);
    convtest::TempDir dir;
    cuttest::FileList files(dir, bytes, {});
    cuttest::WatchedReader reader;
    EXPECT_EQ(FindSideBarCuts(&files.list, kVideoPid, 0, 0, 0, 0, 0, 0, reader.get(), nullptr, 0, 0, unit, 0, 1), 0);
    EXPECT_EQ(cuttest::CutPoints(files.list), (Points{{0, kCutExclude}})) << "bars from the start, nothing else";
  }
}

// ---- Failures and progress -------------------------------------------------

int g_questions = 0;
int g_answer = 0;
std::string g_createOnQuestion;  // a file the question writes before its answer
std::vector<uint8_t> g_createBytes;
int AnswerQuestion(const char* question, void*) {
  ++g_questions;
  EXPECT_EQ(std::string(question).rfind("Couldn't open input file\n", 0), 0u) << question;
  if (!g_createOnQuestion.empty()) convtest::WriteFile(g_createOnQuestion, g_createBytes);
  return g_answer;
}

class SideBarCutsFailureTest : public SideBarCutsTest {
 protected:
  void SetUp() override {
    SideBarCutsTest::SetUp();
    g_questions = 0;
    g_answer = 0;
    g_createOnQuestion.clear();
    SetOpenFailureQuestion(AnswerQuestion, nullptr);
  }
  void TearDown() override { SetOpenFailureQuestion(nullptr, nullptr); }
};

TEST_F(SideBarCutsFailureTest, ArgumentsThatCannotRunEndWithOne) {
  CInputFileList empty;
  cuttest::WatchedReader reader;
  EXPECT_EQ(Run(empty, reader.get(), 4000, 0), 1);
  convtest::TempDir dir;
  cuttest::FileList files(dir, Bytes(), {});
  EXPECT_EQ(Run(files.list, nullptr, 4000, 0), 1);
  EXPECT_EQ(FindSideBarCuts(&files.list, 0x2000, 0, 0, 0, 0, 0, 0, reader.get(), nullptr, 0, 0, 4000, 0, 1), 1);
  EXPECT_EQ(FindSideBarCuts(nullptr, kVideoPid, 0, 0, 0, 0, 0, 0, reader.get(), nullptr, 0, 0, 4000, 0, 1), 1);
  EXPECT_TRUE(cuttest::CutPoints(files.list).empty());
}

TEST_F(SideBarCutsFailureTest, MissingInputIsAskedAboutRetriedAndGivenUp) {
  convtest::TempDir dir;
  CInputFileList list;
  const std::string path = dir / "missing.ts";
  list.AddFile(path.c_str(), static_cast<int64_t>(Bytes().size()), 0);
  cuttest::WatchedReader reader;
  EXPECT_EQ(Run(list, reader.get(), 4000, 0), 1);
  EXPECT_EQ(g_questions, 1);
  // Retry after the file has come: the run goes on.
  g_questions = 0;
  g_answer = kOpenFailureRetry;
  g_createOnQuestion = path;
  g_createBytes = Bytes();
  EXPECT_EQ(Run(list, reader.get(), 4000, 0), 0);
  EXPECT_EQ(g_questions, 1);
  EXPECT_EQ(cuttest::CutPoints(list), Expected());
}

std::vector<std::string> g_debugTexts;
void KeepDebugText(const char* text, int) { g_debugTexts.emplace_back(text); }

TEST_F(SideBarCutsFailureTest, ReadFailureEndsWithOneAndKeepsTheCutPointsSoFar) {
  convtest::TempDir dir;
  cuttest::FileList files(dir, Bytes(), {});
  cuttest::WatchedReader reader;
  reader.FailFrom(Keys()[5]);
  g_debugTexts.clear();
  SetDebugPrintfHook(KeepDebugText);
  EXPECT_EQ(Run(files.list, reader.get(), 0, 0), 1);
  SetDebugPrintfHook(nullptr);
  EXPECT_EQ(cuttest::CutPoints(files.list), (Points{{0, kCutInclude}, {Keys()[3], kCutExclude}}));
  ASSERT_FALSE(g_debugTexts.empty());
  EXPECT_EQ(g_debugTexts.back(), "Error reading input file\n" + files.paths[0]);
}

TEST(SideBarCutsProgress, CalledEvery20000000BytesAndItsZeroEndsTheRun) {
  // 41,000,000 bytes without a video packet: read through to the end.
  convtest::TempDir dir;
  const std::string path = dir / "empty.ts";
  ASSERT_TRUE(cuttest::MakeSparseFile(path, 41000000));
  for (const uint8_t answer : {uint8_t{1}, uint8_t{0}}) {
    SCOPED_TRACE(answer);
    CInputFileList list;
    list.AddFile(path.c_str(), 41000000, 0);
    cuttest::WatchedReader reader;
    std::vector<cuttest::ProgressCall>& calls = cuttest::ProgressRecord::Calls();
    calls.clear();
    cuttest::ProgressRecord::Answer() = answer;
    EXPECT_EQ(FindSideBarCuts(&list, kVideoPid, 0, 0, 0, 0, 0, 0, reader.get(), cuttest::ProgressRecord::Callback, 77,
                              0, 4000, 0, 1),
              0);
    ASSERT_EQ(calls.size(), answer ? 2u : 1u);
    for (size_t i = 0; i < calls.size(); ++i) {
      const cuttest::ProgressCall& c = calls[i];
      EXPECT_EQ(c.input, path);
      EXPECT_FALSE(c.output);
      EXPECT_GT(c.position, 20000000 * static_cast<int64_t>(i + 1));
      EXPECT_LE(c.position, 20000000 * static_cast<int64_t>(i + 1) + kPacket);
      EXPECT_EQ(c.processed, c.position);
      EXPECT_EQ(c.total, 41000000);
      EXPECT_EQ(c.written, -1);
      EXPECT_EQ(c.seconds, 0);
      EXPECT_EQ(c.value, 77);
    }
    if (answer == 0) {
      EXPECT_LT(reader.BytesRead(), 30000000) << "the run ended at the first call";
    }
  }
}

// ---- Randomly changed input ---------------------------------------------------

TEST_F(SideBarCutsTest, RandomlyChangedStreamsRunWithoutAFault) {
  const std::vector<uint8_t> head(Bytes().begin(), Bytes().begin() + static_cast<long>(Keys()[5]));
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    const std::vector<uint8_t> bytes = cuttest::Corrupted(head, 400, seed);
    convtest::TempDir dir;
    cuttest::FileList files(dir, bytes, {static_cast<int64_t>(bytes.size()) / 2 + static_cast<int64_t>(seed)});
    cuttest::WatchedReader reader;
    EXPECT_EQ(Run(files.list, reader.get(), seed % 3 == 0 ? 0 : 1000 * seed, seed % 2 == 0 ? 10 : 0), 0);
    for (const auto& [position, kind] : cuttest::CutPoints(files.list)) {
      EXPECT_GE(position, 0);
      EXPECT_LE(position, static_cast<int64_t>(bytes.size()));
      EXPECT_TRUE(kind == kCutInclude || kind == kCutExclude);
    }
  }
}

}  // namespace
