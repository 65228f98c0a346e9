// A capture device shown on card 0 of the simulated card, which this program
// owns through the card library, on the card's manual clock: the media-file
// player's device graph hands the synthetic device's pictures (colour bars,
// the frame number in the bottom lines) through the card video renderer to
// the card, one per card frame from the start reference on, in the order the
// device made them.
#include <algorithm>
#include <memory>

#include "sdk/media/MediaFilePlayer.h"
#include "tests/filters/common/OwnerCard.h"
#include "tests/sdk/media/capture_device/DeviceFixture.h"

namespace capture_device_test {
namespace {

using qmfilters_test::CardClock;
using qmfilters_test::OwnerCard;
using qmfilters_test::ShownFrame;

const int g_namespace = [] {
  OwnerCard::UseOwnNamespace("capturedevice");
  return 0;
}();
const ::testing::Environment* const g_plugins = ::testing::AddGlobalTestEnvironment(new PluginEnvironment);

constexpr int kW = 720, kH = 576;
constexpr int kCounterBits = 32, kCounterLines = 16;
constexpr LONGLONG kFrame = 400000;

int LumaAt(const std::vector<uint8_t>& yuy2, int x, int y) { return yuy2[(static_cast<size_t>(y) * kW + x) * 2]; }

// The frame number a picture of the synthetic device carries; -1 for a
// picture that is not one of its (no colour bars at the top, or a counter
// cell neither white nor black).
int64_t DeviceFrameNumber(const std::vector<uint8_t>& yuy2) {
  if (yuy2.size() < static_cast<size_t>(kW) * kH * 2) return -1;
  // The first bar 75% white, the last black.
  const int bar = kW / 8;
  if (LumaAt(yuy2, bar / 2, 2) < 150 || LumaAt(yuy2, kW - bar / 2, 2) > 40) return -1;
  const int cell = kW / kCounterBits;
  const int y = kH - kCounterLines / 2;
  int64_t n = 0;
  for (int bit = 0; bit < kCounterBits; ++bit) {
    const int luma = LumaAt(yuy2, bit * cell + cell / 2, y);
    n <<= 1;
    if (luma > 180)
      n |= 1;
    else if (luma > 40)
      return -1;
  }
  return n;
}

class DeviceCardTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    card_ = new OwnerCard;
    opened_ = card_->Open() && Norvane_Qm4400ruzplay_EnableMediaFilePlayback(OwnerCard::kCard) == 1 &&
              Norvane_Qm4400ruzplay_DisableCgOverlay(OwnerCard::kCard) == 1;
  }
  static void TearDownTestSuite() {
    delete card_;
    card_ = nullptr;
  }

 protected:
  void SetUp() override { ASSERT_TRUE(opened_) << "card 0 opens as its owner, for media-file playback"; }
  void TearDown() override { qmdshow::testing::SetCaptureDevices(qmdshow::testing::DefaultCaptureDevices()); }
  static OwnerCard* card_;
  static bool opened_;
};
OwnerCard* DeviceCardTest::card_ = nullptr;
bool DeviceCardTest::opened_ = false;

TEST_F(DeviceCardTest, TheDevicesPicturesReachTheCardFromTheStartReference) {
  qmdshow::testing::SetCaptureDevices({{L"Card Grabber", {L"Capture", kChineseCapture}}});
  CardClock clock(*card_);
  card_->NewlyShown(qmcard::FrameRing::kVideoPlayback);  // what the card showed before

  auto player = std::make_unique<CMediaFilePlayer>();
  const LONGLONG startReference = clock.Now() + 2 * kFrame;
  ASSERT_EQ(player->SetStartReference(startReference), 1);
  ASSERT_EQ(player->StartDeviceGraph(CString(L"Card Grabber"), kW, kH), 1);
  ASSERT_NE(player->m_pDeviceGraph, nullptr);
  EXPECT_EQ(ConnectedOutputName(player->m_pDeviceGraph->m_pCaptureDevice), "\xE6\x8D\x95\xE8\x8E\xB7");

  struct Seen {
    int64_t number;
    uint64_t cardTime;  // card ticks
  };
  std::vector<Seen> seen;
  for (int step = 0; step < 40 && seen.size() < 25; ++step) {
    clock.Step();
    for (const ShownFrame& f : card_->NewlyShown(qmcard::FrameRing::kVideoPlayback)) {
      const int64_t n = DeviceFrameNumber(f.data);
      if (n >= 0) seen.push_back({n, f.record.cardTime});
    }
  }
  EXPECT_EQ(player->StopDeviceGraph(), 1);
  player.reset();

  ASSERT_GE(seen.size(), 20u) << "the device's pictures are shown, one per card frame";
  EXPECT_EQ(seen.front().number, 0) << "from the device's first picture";
  // Not before the start reference (card ticks are 10 us, 100-ns units / 100).
  EXPECT_GE(static_cast<LONGLONG>(seen.front().cardTime) * 100, startReference - kFrame);
  for (size_t i = 1; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].number, seen[i - 1].number + 1) << "picture " << i << ": none lost or repeated";
    EXPECT_EQ(seen[i].cardTime - seen[i - 1].cardTime, OwnerCard::kPalTicks) << "picture " << i;
  }
}

}  // namespace
}  // namespace capture_device_test
