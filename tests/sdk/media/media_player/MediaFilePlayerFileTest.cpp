// The file analysis on real files made with the ffmpeg command, through the
// outside filters and both card renderer plug-ins registered in a temporary
// store (no card is opened): the record against ffprobe's view of the file,
// the failure codes, and the probe graph left empty after each analysis.
#include <cmath>
#include <fstream>

#include "sdk/media/MediaFilePlayer.h"
#include "tests/sdk/media/filtergraph_files/FileRows.h"

namespace qmfiles_test {
namespace {

// Registered during static initialization, so it is in place before the tests run. GoogleTest
// takes ownership of the object and deletes it.
const ::testing::Environment* const g_plugins = ::testing::AddGlobalTestEnvironment(new CardPlugins);

// Low enough for the program-stream check to run. AnalyzeFile and the direct check below get the
// same depth, so their measurements can be compared.
constexpr DWORD kDepth = 20;
// One second in units of 100 ns.
constexpr LONGLONG kSecond = 10000000;

class AnalyzeRealFileTest : public qmdshow_test::DShowTest {
 protected:
  void SetUp() override {
    // The base fixture is set up first and torn down last, so the player lives entirely within it.
    qmdshow_test::DShowTest::SetUp();
    player_ = std::make_unique<CMediaFilePlayer>();
    ASSERT_EQ(player_->Initialize(0, 0x5100), 1);
  }
  void TearDown() override {
    if (player_) {
      // Looked at before CloseAll, so that an empty graph is the work of the analysis and not of
      // the close.
      ExpectProbeGraphEmpty();
      player_->CloseAll();
      player_.reset();
    }
    qmdshow_test::DShowTest::TearDown();
  }
  void ExpectProbeGraphEmpty() {
    EXPECT_EQ(player_->m_pProbeGraph->m_bFileOpen, 0);
    EXPECT_TRUE(FilterNames(player_->m_pProbeGraph->GetGraph()).empty()) << "the probe graph is left reset";
  }
  // Compares the whole record byte by byte, padding included. That is why the expected record is
  // cleared with memset, and why a single byte left over from the caller's fill makes it fail.
  static bool OnlyStatus(const GraphFileInformation& info, int32_t status) {
    GraphFileInformation expected;
    std::memset(&expected, 0, sizeof expected);
    expected.nStatus = status;
    return std::memcmp(&info, &expected, sizeof info) == 0;
  }
  std::unique_ptr<CMediaFilePlayer> player_;
};

TEST_F(AnalyzeRealFileTest, FilesThatOpenGiveTheirRecord) {
  const struct {
    const char* file;
    int mediaKind;
    bool measured;  // the program-stream check measures its duration
  } rows[] = {
      {"dv.avi", 61, false},
      {"mjpeg_mp3.avi", 61, false},
      {"ps2.mpg", 11, true},
  };
  for (const auto& r : rows) {
    const std::string path = Media(r.file);
    const Probe probe = ProbeFile(path);
    ASSERT_GT(probe.seconds, 0) << path;
    GraphFileInformation info;
    // The fill makes a field that AnalyzeFile leaves unwritten stand out: a forgotten status would
    // not read as 0.
    std::memset(&info, 0x77, sizeof info);

    EXPECT_EQ(player_->AnalyzeFile(CString(path), kDepth, &info), 1) << r.file;

    EXPECT_EQ(info.nStatus, 0) << r.file;
    EXPECT_EQ(info.nMediaKind, r.mediaKind) << r.file;
    const auto [width, height] = DecodedSize(probe.width, probe.height);
    EXPECT_EQ(static_cast<int>(info.nWidth), width) << r.file;
    EXPECT_EQ(static_cast<int>(info.nHeight), height) << r.file;
    EXPECT_EQ(info.rtAvgTimePerFrame, FrameLength(probe.rate)) << r.file;
    // The cast comes before the division to keep the fraction: 25400000 units give 2.54 s, where
    // integer division would give 2.
    const double seconds = static_cast<double>(CMediaFilePlayer::RecordDuration(info)) / kSecond;
    EXPECT_NEAR(seconds, probe.seconds, 0.1) << r.file << ": ffprobe's duration";
    if (r.measured) {
      LONGLONG measured = 0;
      // The check is called directly here to get its own measure, which must then agree with the
      // duration in the analysed record.
      ASSERT_EQ(CFilterGraph::CheckProgramStream(CString(path).GetString(), kDepth, &measured), 0);
      EXPECT_GT(measured, 0);
      EXPECT_TRUE(CMediaFilePlayer::DurationsAgree(CMediaFilePlayer::RecordDuration(info), measured));
    }
    ExpectProbeGraphEmpty();
  }
}

TEST_F(AnalyzeRealFileTest, FilesThatDoNotOpenGiveOnlyTheOpenFailure) {
  // mkdtemp writes the final name over the X's, so this must be a writable array and not a pointer
  // to a literal.
  char pattern[] = "/tmp/qmanalyze-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  {
    // The inner block closes the stream, so the bytes are on file before the player opens it. The
    // pattern is fixed and repeats every 256 bytes, starting 00 EF DE CD, so it has no RIFF header
    // of an AVI file.
    std::ofstream junk(folder + "/junk.avi", std::ios::binary);
    for (int i = 0; i < 4096; ++i) junk.put(static_cast<char>((i * 7919) & 0xFF));
  }
  // A file with unusable content and files that do not exist must end in the same status.
  for (const std::string& path : {folder + "/junk.avi", folder + "/missing.wmv", folder + "/missing.avi"}) {
    GraphFileInformation info;
    std::memset(&info, 0x77, sizeof info);
    EXPECT_EQ(player_->AnalyzeFile(CString(path), kDepth, &info), 0) << path;
    EXPECT_TRUE(OnlyStatus(info, CMediaFilePlayer::kStatusOpenFailed))
        << path << ": status " << info.nStatus << ", kind " << info.nMediaKind;
    ExpectProbeGraphEmpty();
  }
  std::error_code ec;
  // With an error code passed in, a failed removal neither throws nor fails the test.
  std::filesystem::remove_all(folder, ec);
}

}  // namespace
}  // namespace qmfiles_test
