// The card view's own commands on an X display of their own, against the
// card stand-in: Open File puts the TGA picture into the overlay buffer
// without handing it over, a refused picture is reported and leaves the
// overlay alone, Board Clear clears the card, the speed test's confirmation
// and its texts, and the status line that tells of a frame the owner did not
// take.
#include <gtest/gtest.h>

#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "demo/DemoResources.h"
#include "demo/DemoTexts.h"
#include "demo/OverlayFrame.h"
#include "platform/gui/AfxDialog.h"
#include "tests/common/WaitFor.h"
#include "tests/demo/common/DemoGuiTest.h"
#include "tests/demo/common/DemoWindows.h"
#include "tests/demo/common/OverlayDouble.h"
#include "tests/demo/dialogs/ViewHost.h"

namespace {

using cgdemotest::kColorBarCaption;
using cgdemotest::kSpeedTestCaption;

using cgdemo::testing::OverlayDouble;
using cgdemo::testing::OverlayOp;

constexpr int kCard = 2;

// A frame of a pattern the program never draws, to see what it left alone.
void FillOverlay(OverlayDouble& card, uint32_t value) {
  uint32_t* overlay = card.OverlayBuffer();
  for (size_t i = 0; i < cgdemo::kFramePixels; ++i) overlay[i] = value;
}

class ViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qmgui::testing::ResetScript();
    ASSERT_TRUE(host.Ready());
  }
  void TearDown() override { qmgui::testing::ResetScript(); }
  // Posts the command and waits until the view's thread has run it.
  void Run(UINT id) {
    ASSERT_TRUE(host.Command(id));
    ASSERT_TRUE(host.WaitIdle());
  }
  OverlayDouble card;
  cgdemotest::ViewHost host{kCard, CString(L"Global Event 2")};
};

uint32_t Gradient(int x, int y) { return 0x400000u | static_cast<uint32_t>((y & 0xFF) << 8) | (x & 0xFF); }

TEST_F(ViewTest, OpenFilePlacesThePictureCentredInTheOverlayAndHandsNothingOver) {
  const std::string path = cgdemotest::WriteTga("quarter.tga", 360, 288, Gradient);
  FillOverlay(card, 0x12345678);
  qmgui::testing::QueueFileDialogAnswer({IDOK, {path}});
  Run(ID_FILE_OPEN);

  const auto asked = qmgui::testing::FileDialogCalls();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].open);
  EXPECT_EQ(asked[0].defaultName, "*.tga");
  EXPECT_EQ(asked[0].filter, "Picture Files (*.tga) | *.tga | All Files (*.*) | *.* ||");
  EXPECT_EQ(asked[0].flags & OFN_ALLOWMULTISELECT, 0u);  // one file: the overlay holds one frame

  const std::vector<uint32_t> picture = cgdemotest::TgaPicture(360, 288, Gradient);
  std::vector<uint32_t> expected(cgdemo::kFramePixels);
  cgdemo::CenterPictureInFrame(picture.data(), 360, 288, expected.data());
  const std::vector<uint32_t> overlay = card.Overlay();
  EXPECT_TRUE(overlay == expected);
  // The picture's top-left corner at column 180, line 144, transparent around it.
  EXPECT_EQ(overlay[144 * 720 + 180], picture[0]);
  EXPECT_EQ(overlay[144 * 720 + 179], 0u);
  EXPECT_EQ(overlay[143 * 720 + 180], 0u);
  EXPECT_EQ(overlay[431 * 720 + 539], picture.back());
  EXPECT_EQ(overlay[432 * 720 + 539], 0u);

  // It reaches the card's output only with the next command that hands over.
  EXPECT_EQ(card.HandOverCount(), 0);
  const auto lookups = card.CallsOf(OverlayOp::CgGetBufferAddress);
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_EQ(lookups[0].dwCardIndex, static_cast<uint32_t>(kCard));
  EXPECT_TRUE(qmgui::testing::MessageBoxCalls().empty());
}

TEST_F(ViewTest, ACancelledOpenDialogLeavesTheOverlayAlone) {
  FillOverlay(card, 0x12345678);
  qmgui::testing::QueueFileDialogAnswer({IDCANCEL, {}});
  Run(ID_FILE_OPEN);
  EXPECT_EQ(qmgui::testing::FileDialogCalls().size(), 1u);
  EXPECT_EQ(card.CountOf(OverlayOp::CgGetBufferAddress), 0);
  EXPECT_EQ(card.Overlay()[0], 0x12345678u);
}

TEST_F(ViewTest, ARefusedPictureIsReportedAndTheOverlayLeftAsItWas) {
  struct Case {
    const char* name;
    std::string path;
    std::string text;  // %s: the path
  } cases[] = {
      {"missing", cgdemotest::FixtureDir() + "/no such picture.tga", "The picture file %s cannot be read."},
      {"colour-mapped",
       cgdemotest::WriteTga("mapped.tga", 8, 8, Gradient, 1),
       "The file %s is not a true-colour TGA picture (image type 2 or 10)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qmgui::testing::ResetScript();
    card.ClearRecords();
    FillOverlay(card, 0x0BADF00D);
    qmgui::testing::QueueFileDialogAnswer({IDOK, {c.path}});
    Run(ID_FILE_OPEN);
    std::string text = c.text;
    text.replace(text.find("%s"), 2, c.path);
    const auto boxes = qmgui::testing::MessageBoxCalls();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, text);
    EXPECT_EQ(card.CountOf(OverlayOp::CgGetBufferAddress), 0);
    const std::vector<uint32_t> overlay = card.Overlay();
    EXPECT_EQ(std::set<uint32_t>(overlay.begin(), overlay.end()), std::set<uint32_t>{0x0BADF00D});
  }
}

TEST_F(ViewTest, BoardClearClearsTheCardsOverlayAndShowsNothing) {
  Run(cgdemo::ID_BOARD_CLEAR);
  const auto clears = card.CallsOf(OverlayOp::CgClearScreen);
  ASSERT_EQ(clears.size(), 1u);
  EXPECT_EQ(clears[0].dwCardIndex, static_cast<uint32_t>(kCard));
  EXPECT_EQ(card.HandOverCount(), 0);
  EXPECT_EQ(host.StatusLine1(), "");
}

// Distinct colours of the view's picture in the cell band of status line 1.
size_t ColoursOfStatusLine1(HWND view) {
  qmgui::Picture picture;
  if (!qmgui::LatestPicture(view, &picture)) return 0;
  std::set<uint32_t> colours;
  for (int y = 0; y < 16 && y < picture.height; ++y)
    for (int x = 0; x < 300 && x < picture.width; ++x)
      colours.insert(picture.pixels[static_cast<size_t>(y) * picture.width + x] & 0xFFFFFF);
  return colours.size();
}

// The view's picture of the cell band of a status line (16 lines from y).
std::vector<uint32_t> Band(HWND view, int y) {
  qmgui::Picture picture;
  if (!qmgui::LatestPicture(view, &picture) || picture.height < y + 16) return {};
  return std::vector<uint32_t>(picture.pixels.begin() + static_cast<ptrdiff_t>(y) * picture.width,
                               picture.pixels.begin() + static_cast<ptrdiff_t>(y + 16) * picture.width);
}

TEST_F(ViewTest, TheSpeedTestAsksFirstAndReportsTheCopyRateWhenConfirmed) {
  FillOverlay(card, 0x12345678);
  ASSERT_TRUE(host.Command(cgdemo::ID_BOARD_SPEED_TEST));
  const HWND dialog = cgdemotest::WaitForWindow(kSpeedTestCaption);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(host.StatusLine1(), cgdemo::SpeedTestRunningLine1());
  EXPECT_EQ(host.StatusLine2(), cgdemo::SpeedTestRunningLine2());
  EXPECT_EQ(cgdemotest::ControlText(dialog, IDOK), "OK");
  EXPECT_TRUE(cgdemotest::ShotWindow(dialog, "demo_dialog_speed_test"));
  EXPECT_EQ(card.CountOf(OverlayOp::CgGetBufferAddress), 0);  // nothing before the answer
  std::vector<uint32_t> running;  // status line 2 as drawn while the dialog asks
  ASSERT_TRUE(qmtest::WaitFor([&] {
    running = Band(host.View(), 30);
    return std::set<uint32_t>(running.begin(), running.end()).size() > 1;
  }));

  ASSERT_TRUE(cgdemotest::PressButton(dialog, IDOK));
  ASSERT_TRUE(cgdemotest::WaitForWindowGone(dialog));
  ASSERT_TRUE(qmtest::WaitFor([&] { return !host.ReportLine().empty(); }, 20000));
  ASSERT_TRUE(host.WaitIdle());
  const std::string report = host.ReportLine();
  EXPECT_EQ(report.rfind("spend time：", 0), 0u) << report;
  EXPECT_NE(report.find(" ms，"), std::string::npos) << report;
  EXPECT_EQ(report.substr(report.size() - 13), " frame/second") << report;
  // 1,000 copies of the cleared picture buffer, nothing handed over.
  const std::vector<uint32_t> overlay = card.Overlay();
  EXPECT_EQ(std::set<uint32_t>(overlay.begin(), overlay.end()), std::set<uint32_t>{0});
  EXPECT_EQ(card.CountOf(OverlayOp::CgGetBufferAddress), 1);
  EXPECT_EQ(card.HandOverCount(), 0);
  // The report is drawn there and stays: the repaint the closed dialog asked
  // for ran before it.
  EXPECT_TRUE(qmtest::WaitFor([&] { return Band(host.View(), 30) != running; }));
  usleep(200 * 1000);
  ASSERT_TRUE(host.WaitIdle());
  EXPECT_NE(Band(host.View(), 30), running);
  EXPECT_TRUE(cgdemotest::ShotWindow(host.Frame(), "demo_view_speed_test_report"));
  // A repaint shows the two status lines again, not the report.
  host.view().Invalidate();
  EXPECT_TRUE(qmtest::WaitFor([&] { return Band(host.View(), 30) == running; }));
}

TEST_F(ViewTest, ACancelledSpeedTestSaysSoAndWritesNothing) {
  FillOverlay(card, 0x12345678);
  ASSERT_TRUE(host.Command(cgdemo::ID_BOARD_SPEED_TEST));
  const HWND dialog = cgdemotest::WaitForWindow(kSpeedTestCaption);
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(cgdemotest::PressButton(dialog, IDCANCEL));
  ASSERT_TRUE(cgdemotest::WaitForWindowGone(dialog));
  ASSERT_TRUE(host.WaitIdle());
  EXPECT_EQ(host.StatusLine1(), "Board speed test is canceled!" + std::string(41, ' '));
  EXPECT_EQ(host.StatusLine2(), std::string(62, ' '));
  EXPECT_EQ(host.ReportLine(), "");
  EXPECT_EQ(card.CountOf(OverlayOp::CgGetBufferAddress), 0);
  EXPECT_EQ(card.Overlay()[0], 0x12345678u);
}

TEST_F(ViewTest, AFrameTheOwnerDidNotTakeShowsInStatusLine1UntilTheNextOneIsTaken) {
  const std::string failed = cgdemo::HandOverFailedText();
  card.SetDefaultHandOverResult(0);
  // The colour-bar dialog hands its bars over as it opens; the retry gives up after 2 s.
  ASSERT_TRUE(host.Command(cgdemo::ID_COLOR_BAR));
  ASSERT_TRUE(qmtest::WaitFor([&] { return host.StatusLine1() == failed; }, 10000)) << host.StatusLine1();
  const HWND dialog = cgdemotest::WaitForWindow(kColorBarCaption);
  ASSERT_NE(dialog, nullptr);
  EXPECT_GT(card.HandOverCount(), 1);  // tried again and again
  // The text is drawn at (0, 0).
  EXPECT_TRUE(qmtest::WaitFor([&] { return ColoursOfStatusLine1(host.View()) > 1; }));
  EXPECT_TRUE(cgdemotest::ShotWindow(host.Frame(), "demo_view_hand_over_failed"));

  card.SetDefaultHandOverResult(1);
  const int before = card.HandOverCount();
  ASSERT_TRUE(cgdemotest::PressButton(dialog, cgdemo::IDC_BARS_100_0_100_25));
  ASSERT_TRUE(qmtest::WaitFor([&] { return host.StatusLine1() == std::string(failed.size(), ' '); }))
      << host.StatusLine1();
  EXPECT_EQ(card.HandOverCount(), before + 1);
  // Blanks of the same length cover it.
  EXPECT_TRUE(qmtest::WaitFor([&] { return ColoursOfStatusLine1(host.View()) == 1; }));
  ASSERT_TRUE(cgdemotest::PressButton(dialog, IDOK));
  ASSERT_TRUE(cgdemotest::WaitForWindowGone(dialog));
}

}  // namespace
