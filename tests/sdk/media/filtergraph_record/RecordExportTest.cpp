// Recording through the card library's exports on card 0 of the simulated
// card, which this program owns, on the card's manual clock: the recorder in
// record-graph mode (3) writes the card's output (the captured colour bars
// and tone passed through) to an ASF file through the player's record graph,
// whose push sources take the recorder's frames through the feed the library
// installs. ffprobe reads the file; the profile file is read as UTF-16LE.
#include <cmath>
#include <cstdint>
#include <string>

#include "tests/common/SimCardOwner.h"
#include "tests/filters/common/OwnerCard.h"
#include "tests/sdk/media/filtergraph_record/RecordFiles.h"

namespace record_test {
namespace {

using qmfilters_test::OwnerCard;

const int g_namespace = [] {
  OwnerCard::UseOwnNamespace("recordexport");
  return 0;
}();

constexpr uint32_t kCard = OwnerCard::kCard;
constexpr uint32_t kOutputType = 2;

// The recorder's settings record: mode, video kbit/s, pixel format, aspect,
// and words 16 (quality), 20 (height) and 24 (width) of the record graph.
struct Settings {
  int32_t words[7];
};

class RecordExportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TempFolder();
    card_ = new OwnerCard;
    ASSERT_TRUE(card_->Open());
    ASSERT_EQ(Norvane_Qm4400ruzplay_EnableCapturedStreamPlayback(kCard), 1);
  }
  static void TearDownTestSuite() {
    delete card_;
    card_ = nullptr;
  }
  // One recording of `frames` card frames in mode 3 with the video quality.
  static void Record(const std::string& file, int quality, int frames) {
    unlink(file.c_str());
    const Settings settings{{3, 4200, 0, 1, quality, 576, 720}};
    const std::wstring name = Wide(file);
    ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderConfig(kOutputType, 0, 0, &settings, kCard), 1);
    ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderOpen(kOutputType, 0, name.c_str(), kCard), 1);
    ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderStart(kOutputType, 0, name.c_str(), kCard), 1);
    for (int i = 0; i < frames; ++i) card_->Step();
    ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderStop(kOutputType, 0, name.c_str(), kCard), 1);
  }
  static std::wstring ProfileText() { return FromUtf16Le(ReadBytes(TempFile("Card_0.prx"))); }

  static OwnerCard* card_;
};
OwnerCard* RecordExportTest::card_ = nullptr;

TEST_F(RecordExportTest, ThreeSecondsOfTheOutputToAnAsfFile) {
  const std::string file = TempFile("output.asf");
  ASSERT_NO_FATAL_FAILURE(Record(file, 0, 75));
  const auto probe = Probe(file);
  EXPECT_EQ(probe.at("streams"), "2");
  EXPECT_EQ(probe.count("format.format_name") ? probe.at("format.format_name") : "", "asf");
  EXPECT_EQ(probe.count("video.codec_name") ? probe.at("video.codec_name") : "", "wmv2");
  EXPECT_EQ(probe.count("video.width") ? probe.at("video.width") : "", "720");
  EXPECT_EQ(probe.count("video.height") ? probe.at("video.height") : "", "576");
  EXPECT_EQ(probe.count("audio.codec_name") ? probe.at("audio.codec_name") : "", "wmav2");
  const double seconds = probe.count("format.duration") ? std::atof(probe.at("format.duration").c_str()) : 0;
  EXPECT_NEAR(seconds, 3.0, 0.5);
  // What the card put out: the captured colour bars (far from black) and
  // the captured tone.
  const std::string picture = qmtest::CommandOutput("ffmpeg -v error -ss 2 -i " + ShellQuoted(file) +
                                                    " -frames:v 1 -f rawvideo -pix_fmt gray - 2>/dev/null");
  ASSERT_EQ(picture.size(), 720u * 576u);
  double luma = 0;
  for (char c : picture) luma += static_cast<uint8_t>(c);
  EXPECT_GT(luma / static_cast<double>(picture.size()), 60.0);
  const std::string sound = qmtest::CommandOutput("ffmpeg -v error -ss 1 -t 1 -i " + ShellQuoted(file) +
                                                  " -vn -ac 1 -f s16le -acodec pcm_s16le - 2>/dev/null");
  double power = 0;
  const size_t samples = sound.size() / 2;
  for (size_t i = 0; i < samples; ++i) {
    const int16_t v = static_cast<int16_t>(static_cast<uint8_t>(sound[2 * i]) | (static_cast<uint8_t>(sound[2 * i + 1]) << 8));
    power += static_cast<double>(v) * v;
  }
  ASSERT_GT(samples, 40000u);
  EXPECT_GT(std::sqrt(power / static_cast<double>(samples)) / 32768.0, 0.05);

  // The profile saved for card 0, UTF-16LE with no byte-order mark.
  const std::vector<uint8_t> bytes = ReadBytes(TempFile("Card_0.prx"));
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes[0], '<');
  EXPECT_EQ(bytes[1], 0);
  const std::wstring text = FromUtf16Le(bytes);
  EXPECT_EQ(ProfileAttribute(text, L"", L"name"), L"norvaneProfile_0");
  EXPECT_EQ(ProfileAttribute(text, L"", L"description"), L"Streams: 1 audio 1 video  Mutexes: 1");
  EXPECT_EQ(ProfileAttribute(text, L"Video1", L"width"), L"720");
  EXPECT_EQ(ProfileAttribute(text, L"Video1", L"height"), L"576");
  EXPECT_EQ(ProfileAttribute(text, L"Video1", L"bitrate"), L"4200000");

  // The recorder can record again after its stop.
  ASSERT_NO_FATAL_FAILURE(Record(TempFile("again.asf"), 0, 5));
  EXPECT_EQ(Probe(TempFile("again.asf")).at("streams"), "2");
}

TEST_F(RecordExportTest, TheQualityChoosesTheRateControlAtEveryBuild) {
  const struct {
    int quality;
    const wchar_t* vbr;
  } cases[] = {{0, L"0"}, {80, L"1"}, {0, L"0"}};
  for (const auto& c : cases) {
    const std::string file = TempFile("quality" + std::to_string(c.quality) + ".asf");
    ASSERT_NO_FATAL_FAILURE(Record(file, c.quality, 5)) << c.quality;
    const std::wstring text = ProfileText();
    EXPECT_EQ(ProfileAttribute(text, L"Video1", L"vbr"), c.vbr) << c.quality;
    EXPECT_EQ(ProfileAttribute(text, L"Video1", L"vbrquality"), std::to_wstring(c.quality));
    EXPECT_EQ(Probe(file).at("streams"), "2") << c.quality;
  }
}

// An NTSC card puts out 720 x 480 pictures, so the push source's buffers are
// smaller than the recorder's deinterlaced 720 x 576 picture: the feed must
// not write past them.
TEST(RecordExportNtscTest, ASmallerOutputPictureIsRecordedWithinItsBuffers) {
  TempFolder();
  uint64_t ticks = 1000000;
  ASSERT_TRUE(qmtest::PrepareOwnerCard(static_cast<int>(kCard), ticks, 0));
  ASSERT_EQ(Norvane_Qm4400ruzplay_OpenCard(1, kCard), 1);
  const std::string file = TempFile("ntsc.asf");
  unlink(file.c_str());
  const std::wstring name = Wide(file);
  const Settings settings{{3, 4200, 0, 1, 0, 480, 720}};
  EXPECT_EQ(Norvane_Qm4400ruzplay_RecorderConfig(kOutputType, 0, 0, &settings, kCard), 1);
  EXPECT_EQ(Norvane_Qm4400ruzplay_RecorderOpen(kOutputType, 0, name.c_str(), kCard), 1);
  EXPECT_EQ(Norvane_Qm4400ruzplay_RecorderStart(kOutputType, 0, name.c_str(), kCard), 1);
  const uint64_t advances = OwnerCard::Advances(qmcard::FrameRing::kVideoPlayback);
  for (int i = 0; i < 20; ++i) {
    ticks += OwnerCard::kPalTicks;
    qmcard::SetManualTime(static_cast<int>(kCard), ticks);
    OwnerCard::WaitFor([&] { return OwnerCard::Advances(qmcard::FrameRing::kVideoPlayback) > advances + i; }, 1000);
  }
  EXPECT_EQ(Norvane_Qm4400ruzplay_RecorderStop(kOutputType, 0, name.c_str(), kCard), 1);
  EXPECT_EQ(Norvane_Qm4400ruzplay_CloseCard(kCard), 1);
  qmcard::RemoveAll();
  const auto probe = Probe(file);
  EXPECT_EQ(probe.at("streams"), "2");
  EXPECT_EQ(probe.count("video.width") ? probe.at("video.width") : "", "720");
  EXPECT_EQ(probe.count("video.height") ? probe.at("video.height") : "", "480");
  const double seconds = probe.count("format.duration") ? std::atof(probe.at("format.duration").c_str()) : 0;
  EXPECT_GT(seconds, 0.3);
}

}  // namespace
}  // namespace record_test
