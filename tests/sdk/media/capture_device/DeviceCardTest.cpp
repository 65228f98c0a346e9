// A capture device shown on card 0 of the simulated card, which this program
// owns through the card library, on the card's manual clock: the media-file
// player's device graph hands the synthetic device's pictures (colour bars,
// the frame number in the bottom lines) through the card video renderer to
// the card, stamped on the start reference's time line, one per card frame
// and in the order the device made them.
#include <algorithm>
#include <atomic>
#include <thread>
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
  // A live source drops what it could not send in time: each step waits
  // until the renderer has handed over the picture due by then (its stamp
  // moves), as a real clock would give it time to.
  CFilterGraph* const graph = player->m_pDeviceGraph;
  LONGLONG handed = 0;
  std::vector<LONGLONG> stamps;  // as the renderer handed the pictures over
  for (int step = 0; step < 100 && seen.size() < 25; ++step) {
    clock.Step();
    OwnerCard::WaitFor(
        [&] {
          int streaming = 0;
          LONGLONG stamp = 0;
          graph->GetLastFrameTime(&streaming, &stamp);
          if (stamp == handed) return false;
          handed = stamp;
          stamps.push_back(stamp);
          return true;
        },
        500);
    for (const ShownFrame& f : card_->NewlyShown(qmcard::FrameRing::kVideoPlayback)) {
      const int64_t n = DeviceFrameNumber(f.data);
      if (n >= 0) seen.push_back({n, f.record.cardTime});
    }
  }
  // The renderer waits for a free card frame while it hands a picture over,
  // and the card frees frames as its clock moves: the clock keeps moving
  // until the stop is through, as a card's does.
  std::atomic<int> stopped{-1};
  std::thread stopper([&] { stopped = player->StopDeviceGraph(); });
  for (int step = 0; step < 200 && stopped < 0; ++step) clock.Step();
  stopper.join();
  EXPECT_EQ(stopped, 1);
  player.reset();

  ASSERT_GE(seen.size(), 25u) << "the device's pictures are shown, one per card frame";
  // The renderer stamps the first picture of a stream 0, which the card
  // shows at once or, late by then, drops.
  EXPECT_LE(seen.front().number, 1) << "from the device's first pictures";
  // Stamped on the start reference's time line, not on the device's own
  // stream time, which began at 0 with the run.
  ASSERT_GE(stamps.size(), 20u);
  for (size_t i = 0; i < stamps.size(); ++i) {
    EXPECT_GE(stamps[i], startReference) << "stamp " << i;
    EXPECT_LT(stamps[i], startReference + 200 * kFrame) << "stamp " << i;
  }
  // Until the card's media delay is filled, the renderer waits for free card
  // frames and the live device drops what it could not send meanwhile; then
  // every picture the device makes is shown.
  constexpr size_t kSteady = 12;
  for (size_t i = 1; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].cardTime - seen[i - 1].cardTime, OwnerCard::kPalTicks) << "picture " << i << ": one a frame";
    EXPECT_GT(seen[i].number, seen[i - 1].number) << "picture " << i << ": in the device's order";
    if (i + kSteady >= seen.size()) {
      EXPECT_EQ(seen[i].number, seen[i - 1].number + 1) << "picture " << i << ": none lost once running";
    }
  }
}

}  // namespace
}  // namespace capture_device_test
