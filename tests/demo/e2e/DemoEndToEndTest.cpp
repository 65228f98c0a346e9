// The demonstration program end to end: its application object runs on a
// thread of this test process with the real card library, test owner
// processes hold the simulated cards in open mode 1, the program's windows
// are driven as a person would drive them (menu commands, buttons, the
// layer's scripted file dialogs) and what the card displays is compared byte
// for byte with the library's blend of the expected overlay frame over the
// owner's background.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "demo/Caption.h"
#include "demo/CgDemoApp.h"
#include "demo/CharacterDisplay.h"
#include "demo/ColorBars.h"
#include "demo/DemoResources.h"
#include "demo/DemoTexts.h"
#include "demo/MainFrame.h"
#include "demo/OverlayFrame.h"
#include "platform/gui/Gui.h"
#include "platform/win/Kernel.h"
#include "sdk/api/Qm4400ruzplay.h"
#include "tests/common/ThreadCount.h"
#include "tests/common/TimeBound.h"
#include "tests/demo/common/DemoGuiTest.h"
#include "tests/demo/common/DemoWindows.h"
#include "tests/demo/e2e/E2eCards.h"
#include "tests/demo/e2e/TgaFiles.h"

namespace {

using cgdemotest::kAreaMoveCaption;
using cgdemotest::kCaptionCaption;
using cgdemotest::kColorBarCaption;
using cgdemotest::kSelectCaption;

using namespace cgdemo_e2e;
using cgdemotest::AppRunner;
using Clock = std::chrono::steady_clock;

constexpr size_t kPixels = static_cast<size_t>(kOutputWidth) * kOutputHeight;

long MsSince(Clock::time_point t) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

std::string CardTitle(int card) { return "CgDemoQm4400Ruz Card " + std::to_string(card); }

// A menu item or toolbar button of a card window: WM_COMMAND with code 0.
bool Command(HWND frame, UINT id) { return ::PostMessage(frame, WM_COMMAND, id, 0) != FALSE; }

// Closes the program's last card window: the program ends, the card's owner
// sees no overlay client any more and closes its card.
void CloseLastWindow(HWND frame, AppRunner& run, TestOwner& owner) {
  ASSERT_TRUE(::PostMessage(frame, WM_CLOSE, 0, 0));
  ASSERT_TRUE(run.WaitEnded());
  EXPECT_TRUE(owner.WaitForClients(0));
  EXPECT_EQ(owner.Quit(), 0);
}

// Returns once the window's thread is done with the message it handles now:
// a message sent from another thread runs on the window's thread only when
// it next looks for a message (before any still posted, so the command
// waited for must have started).
void WaitUntilCommandsAreOver(HWND frame) { ::SendMessage(frame, WM_NULL, 0, 0); }

CCardView* ViewOf(HWND frame) {
  auto* f = static_cast<CMainFrame*>(CWnd::FromHandle(frame));
  return f ? &f->m_wndView : nullptr;
}
std::string StatusLine1(HWND frame) {
  CString line1;
  if (CCardView* view = ViewOf(frame)) view->GetStatusTexts(&line1, nullptr, nullptr);
  return line1.ToUtf8();
}
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The colour-bar dialog of a card window (run on the window's thread).
HWND ColorBarDialogOf(HWND frame) {
  qmgui::LayerWindow window;
  if (!qmgui::FindLayerWindow(frame, &window)) return nullptr;
  for (HWND dialog : cgdemotest::FindWindows(kColorBarCaption)) {
    qmgui::LayerWindow info;
    if (qmgui::FindLayerWindow(dialog, &info) && info.ownerThread == window.ownerThread) return dialog;
  }
  return nullptr;
}

// The checksums shown are first the old state, then the new one only.
void ExpectOnlyOldThenNew(const std::vector<uint32_t>& shown, uint32_t before, uint32_t after) {
  size_t first = 0;
  while (first < shown.size() && shown[first] != after) ++first;
  ASSERT_LT(first, shown.size()) << "the new picture was not shown";
  for (size_t i = 0; i < shown.size(); ++i)
    EXPECT_EQ(shown[i], i < first ? before : after) << "picture " << i << " of " << shown.size();
}

// Runs the program and picks card `card` in its first select dialog; the
// card window's frame, or nullptr.
HWND OpenFirstWindow(int card) {
  HWND select = cgdemotest::WaitForWindow(kSelectCaption);
  if (!select) return nullptr;
  if (card != 0 && !cgdemotest::SelectComboEntry(select, cgdemo::IDC_CARD_LIST, card)) return nullptr;
  if (!cgdemotest::PressButton(select, IDOK)) return nullptr;
  return cgdemotest::WaitForWindow(CardTitle(card));
}

class DemoEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { qmgui::testing::ResetScript(); }
  void TearDown() override {
    cgdemotest::CloseAllWindows();
    qmgui::testing::ResetScript();
    qmcard::RemoveAll();
  }
  std::string Fixture(const std::string& name, const TgaPicture& picture) {
    const std::string path = OutputFolder() + "/e2e-" + name + "-" + std::to_string(getpid()) + ".tga";
    EXPECT_TRUE(WriteTga(path, picture));
    files_.push_back(path);
    return path;
  }
  ~DemoEndToEnd() override {
    for (const auto& f : files_) unlink(f.c_str());
  }
  std::vector<std::string> files_;
};

// ---- start and end of the program ----

TEST_F(DemoEndToEnd, WithoutACardTheProgramSaysSoAndEndsWithoutAWindow) {
  ASSERT_TRUE(PrepareCards("demoe2e-none", 0));
  AppRunner run(theApp);
  ASSERT_TRUE(run.WaitEnded());
  EXPECT_EQ(run.InitResult(), FALSE);
  const auto boxes = qmgui::testing::MessageBoxCalls();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Not found any card");
  EXPECT_EQ(boxes[0].type & 0xF0u, static_cast<UINT>(MB_ICONINFORMATION));
  EXPECT_TRUE(cgdemotest::ShownCaptions().empty());
  EXPECT_EQ(cgdemo::testing::CardWindowThreadCount(), 0u);
}

TEST_F(DemoEndToEnd, CancellingTheFirstSelectDialogEndsTheProgramHalfASecondLater) {
  ASSERT_TRUE(PrepareCards("demoe2e-cancel", 1));
  TestOwner owner(0);
  ASSERT_TRUE(owner.Opened()) << owner.FirstLine();
  AppRunner run(theApp);
  HWND select = cgdemotest::WaitForWindow(kSelectCaption);
  ASSERT_NE(select, nullptr);
  cgdemotest::ShotWindow(select, "e2e-card-select");
  const auto cancelled = Clock::now();
  ASSERT_TRUE(cgdemotest::PressButton(select, IDCANCEL));
  ASSERT_TRUE(run.WaitEnded());
  const long ms = MsSince(cancelled);
  EXPECT_GE(ms, cgdemo::kEndDelayMs - 20) << "the program waits half a second after its last window";
  EXPECT_LT(ms, 5000);
  EXPECT_EQ(run.InitResult(), TRUE);
  EXPECT_EQ(owner.Clients(), 0) << "a cancelled window never opens the card";
  EXPECT_TRUE(qmgui::testing::MessageBoxCalls().empty());
  EXPECT_EQ(owner.Quit(), 0);
}

TEST_F(DemoEndToEnd, ACardWithoutAnOwnerEndsItsWindowSilentlyAndSoTheProgram) {
  ASSERT_TRUE(PrepareCards("demoe2e-noowner", 1));
  AppRunner run(theApp);
  HWND select = cgdemotest::WaitForWindow(kSelectCaption);
  ASSERT_NE(select, nullptr);
  ASSERT_TRUE(cgdemotest::PressButton(select, IDOK));
  ASSERT_TRUE(run.WaitEnded()) << "the refused window was the only one";
  EXPECT_EQ(run.InitResult(), TRUE);
  EXPECT_TRUE(qmgui::testing::MessageBoxCalls().empty()) << "no message for a refused open";
  EXPECT_TRUE(cgdemotest::FindWindows(CardTitle(0)).empty());
}

// ---- one card window through every drawing command ----

TEST_F(DemoEndToEnd, ACardWindowDrawsEveryCommandIntoTheCardsOutput) {
  ASSERT_TRUE(PrepareCards("demoe2e-window", 1));
  TestOwner owner(0);
  ASSERT_TRUE(owner.Opened()) << owner.FirstLine();
  OutputWatch watch(0);
  const std::vector<uint8_t> background = BackgroundOutput(0);
  const uint32_t backgroundSum = Checksum(background);
  {
    std::vector<uint32_t> shown;
    ASSERT_TRUE(watch.WaitFor(backgroundSum, &shown)) << "the card shows the owner's background";
  }

  // A first run, cancelled at once, makes what a process keeps for all runs
  // (the toolkit's own threads, the program's end event).
  {
    AppRunner first(theApp);
    HWND select = cgdemotest::WaitForWindow(kSelectCaption);
    ASSERT_NE(select, nullptr);
    ASSERT_TRUE(cgdemotest::PressButton(select, IDCANCEL));
    ASSERT_TRUE(first.WaitEnded());
  }
  const size_t handlesBefore = qmwin::OpenHandleCount();
  const int threadsBefore = qmtest::QuietThreadCount(200);
  auto run = std::make_unique<AppRunner>(theApp);
  HWND select = cgdemotest::WaitForWindow(kSelectCaption);
  ASSERT_NE(select, nullptr);
  EXPECT_EQ(cgdemotest::ControlText(select, cgdemo::IDC_CARD_LIST), "Card 0");
  EXPECT_EQ(cgdemotest::ControlText(select, cgdemo::IDC_EVENT_NAME), "Global Event 0");
  ASSERT_TRUE(cgdemotest::PressButton(select, IDOK));
  HWND frame = cgdemotest::WaitForWindow(CardTitle(0));
  ASSERT_NE(frame, nullptr) << "windows: " << ::testing::PrintToString(cgdemotest::ShownCaptions());
  EXPECT_EQ(cgdemotest::WindowCaption(frame), "CgDemoQm4400Ruz Card 0");
  EXPECT_TRUE(owner.WaitForClients(1)) << "the window attached to the card as its overlay client";
  cgdemotest::ShotWindow(frame, "e2e-card-window");
  // Nothing was handed over yet.
  EXPECT_EQ(Checksum(watch.LastPicture()), backgroundSum);

  // Demo > Color bar: the dialog draws the 100-0-75-0 bars when it opens.
  const std::vector<uint32_t> bars = cgdemo::BuildColorBarFrame(cgdemo::ColorBarSet::Bars100_0_75_0);
  const std::vector<uint8_t> barsOutput = ExpectedOutput(0, bars);
  const uint32_t barsSum = Checksum(barsOutput);
  watch.Mark();
  ASSERT_TRUE(Command(frame, cgdemo::ID_COLOR_BAR));
  HWND colorBars = cgdemotest::WaitForWindow(kColorBarCaption);
  ASSERT_NE(colorBars, nullptr);
  {
    std::vector<uint32_t> shown;
    ASSERT_TRUE(watch.WaitFor(barsSum, &shown)) << "the bars blended over the background";
    ExpectOnlyOldThenNew(shown, backgroundSum, barsSum);
    EXPECT_TRUE(watch.LastPicture() == barsOutput);
  }
  cgdemotest::ShotWindow(colorBars, "e2e-color-bar-dialog");
  ASSERT_TRUE(cgdemotest::PressButton(colorBars, IDOK));
  ASSERT_TRUE(cgdemotest::WaitForWindowGone(colorBars));

  // Demo > Character Display, button 1100: the caption band. The frame is
  // made here too, with the same text rasteriser, and read back from the
  // overlay buffer the program wrote.
  cgdemo::CaptionBitmap bitmap;
  {
    cgdemo::GdiCaptionRasterizer rasterizer(nullptr);
    ASSERT_TRUE(cgdemo::RenderCaption(rasterizer, bitmap));
  }
  ASSERT_EQ(bitmap.nWidth, 570);
  ASSERT_EQ(bitmap.nHeight, 122);
  const std::vector<uint32_t> caption = cgdemo::ComposeCaptionFrame(bitmap);
  const std::vector<uint8_t> captionOutput = ExpectedOutput(0, caption);
  const uint32_t captionSum = Checksum(captionOutput);
  ASSERT_TRUE(Command(frame, cgdemo::ID_CHARACTER_DISPLAY));
  HWND captionDialog = cgdemotest::WaitForWindow(kCaptionCaption);
  ASSERT_NE(captionDialog, nullptr);
  // Opening the dialog draws nothing.
  for (uint32_t c : watch.Collect(300)) EXPECT_EQ(c, barsSum);
  watch.Mark();
  ASSERT_TRUE(cgdemotest::PressButton(captionDialog, cgdemo::IDC_SHOW_CAPTION));
  {
    std::vector<uint32_t> shown;
    ASSERT_TRUE(watch.WaitFor(captionSum, &shown)) << "the caption blended over the background";
    ExpectOnlyOldThenNew(shown, barsSum, captionSum);
  }
  void* overlay = nullptr;
  ASSERT_EQ(Norvane_Qm4400ruzplay_CgGetBufferAddress(&overlay, 0), 1);
  EXPECT_TRUE(std::equal(caption.begin(), caption.end(), static_cast<const uint32_t*>(overlay)))
      << "the program's overlay frame is the caption frame";
  // The output differs from the background only inside the band (a pixel
  // pair's colour bytes count for both its pixels).
  {
    const std::vector<uint8_t> shown = watch.LastPicture();
    ASSERT_TRUE(shown == captionOutput);
    // The blend works on groups of eight pixels and leaves only groups that
    // are wholly transparent as they were, so the band shows in the groups
    // that hold columns 75 to 644 (columns 72 to 647).
    int outside = 0, inside = 0;
    for (int y = 0; y < kOutputHeight; ++y)
      for (int x = 0; x < kOutputWidth; ++x) {
        const size_t at = (static_cast<size_t>(y) * kOutputWidth + x) * 2;
        if (shown[at] == background[at] && shown[at + 1] == background[at + 1]) continue;
        if (y >= 200 && y <= 321 && x / 8 >= 75 / 8 && x / 8 <= 644 / 8) {
          ++inside;
        } else if (++outside < 5) {
          ADD_FAILURE() << "the output differs from the background outside the band at " << x << "," << y;
        }
      }
    EXPECT_EQ(outside, 0);
    EXPECT_GT(inside, 1000) << "the caption's text shows";
  }
  // As a person would see it: the windows on the screen and the card's
  // displayed picture as saved by the card's own tool.
  cgdemotest::ShotWindow(captionDialog, "e2e-caption-dialog");
  cgdemotest::ShotWindow(frame, "e2e-caption-card-window");
  const std::string png = OutputFolder() + "/e2e-caption-card0.png";
  std::string toolSays;
  ASSERT_EQ(RunProgram({QM_SIMCARD_TOOL, "picture", "0", png}, &toolSays), 0) << toolSays;
  {
    const std::vector<uint8_t> rgb = ReadPngRgb(png);
    ASSERT_EQ(rgb.size(), kPixels * 3) << "ffmpeg reads the saved picture";
    const std::vector<uint8_t> shown = watch.LastPicture();
    ASSERT_TRUE(shown == captionOutput) << "the picture saved is the caption's";
    int textPoints = 0;
    for (int y = 190; y <= 331; y += 2)
      for (int x = 60; x <= 660; x += 3) {
        double want[3], behind[3];
        PixelRgb(captionOutput, x, y, want);
        PixelRgb(background, x, y, behind);
        const uint8_t* got = &rgb[(static_cast<size_t>(y) * kOutputWidth + x) * 3];
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 3.0) << "x " << x << " y " << y << " channel " << c;
        // Both pixels of a pair solid white: white on the card.
        const size_t px = static_cast<size_t>(y) * kOutputWidth + (x & ~1);
        if (caption[px] == 0xFFFFFFFFu && caption[px + 1] == 0xFFFFFFFFu) {
          ++textPoints;
          EXPECT_GT(got[0] + got[1] + got[2], behind[0] + behind[1] + behind[2] + 60) << "white text at " << x << "," << y;
        }
      }
    EXPECT_GT(textPoints, 20) << "sample points on the text itself";
  }
  ASSERT_TRUE(cgdemotest::PressButton(captionDialog, IDOK));
  ASSERT_TRUE(cgdemotest::WaitForWindowGone(captionDialog));

  // File > Open File with a 360 x 288 picture: into the overlay buffer, but
  // the output changes only with the next hand-over.
  const TgaPicture small = Checkerboard(360, 288);
  const std::string smallPath = Fixture("small", small);
  std::vector<uint32_t> placed(kPixels);
  cgdemo::CenterPictureInFrame(small.pixels.data(), small.width, small.height, placed.data());
  ASSERT_EQ(placed[144 * kOutputWidth + 180], small.pixels[0]);
  const size_t dialogsBefore = qmgui::testing::FileDialogCalls().size();
  qmgui::testing::QueueFileDialogAnswer({IDOK, {smallPath}});
  watch.Mark();
  ASSERT_TRUE(Command(frame, ID_FILE_OPEN));
  // The buffer is read once the command is over (the window's thread writes
  // it without a lock of its own, and nobody reads it before a hand-over).
  ASSERT_TRUE(qmtest::WaitFor([&] { return qmgui::testing::FileDialogCalls().size() > dialogsBefore; },
                              static_cast<int>(qmtest::TimeBound(5000))))
      << "the file dialog comes up";
  WaitUntilCommandsAreOver(frame);
  EXPECT_TRUE(std::equal(placed.begin(), placed.end(), static_cast<const uint32_t*>(overlay)))
      << "the picture is placed in the overlay buffer";
  EXPECT_EQ(qmgui::testing::FileDialogCalls().size(), dialogsBefore + 1);
  for (uint32_t c : watch.Collect(600)) EXPECT_EQ(c, captionSum) << "no hand-over, no change";

  // Demo > Video Move: its worker hands the buffer over as it stands while
  // it stops, so the picture now shows.
  const uint32_t placedSum = Checksum(ExpectedOutput(0, placed));
  watch.Mark();
  ASSERT_TRUE(Command(frame, cgdemo::ID_VIDEO_MOVE));
  HWND move = cgdemotest::WaitForWindow(kAreaMoveCaption);
  ASSERT_NE(move, nullptr);
  {
    std::vector<uint32_t> shown;
    ASSERT_TRUE(watch.WaitFor(placedSum, &shown)) << "the opened picture at the next hand-over";
    ExpectOnlyOldThenNew(shown, captionSum, placedSum);
  }
  cgdemotest::ShotWindow(move, "e2e-area-move-dialog");

  // The dialog's own Open File with a full-frame picture, then UP at speed 1.
  const TgaPicture lines = NumberedLines(kOutputWidth, kOutputHeight);
  const std::string linesPath = Fixture("lines", lines);
  qmgui::testing::QueueFileDialogAnswer({IDOK, {linesPath}});
  watch.Mark();
  ASSERT_TRUE(cgdemotest::PressButton(move, cgdemo::IDC_MOVE_OPEN_FILE));
  const uint32_t linesSum = Checksum(ExpectedOutput(0, lines.pixels));
  {
    std::vector<uint32_t> shown;
    ASSERT_TRUE(watch.WaitFor(linesSum, &shown)) << "the dialog's picture, unshifted";
  }
  // Where the picture's lines landed: output line i shows picture line
  // (offset + i) mod 576, each field with its own offset.
  const auto frameAt = [&](int evenOffset, int oddOffset) {
    std::vector<uint32_t> f(kPixels);
    for (int i = 0; i < kOutputHeight; ++i) {
      const int offset = (i & 1) ? oddOffset : evenOffset;
      const int source = (offset + i) % kOutputHeight;
      std::copy_n(&lines.pixels[static_cast<size_t>(source) * kOutputWidth], kOutputWidth,
                  &f[static_cast<size_t>(i) * kOutputWidth]);
    }
    return f;
  };
  // The offset of output line i: the picture line whose blended line it is.
  const auto offsetOfLine = [&](const std::vector<uint8_t>& shown, int i) {
    const size_t at = static_cast<size_t>(i) * kOutputWidth * 2;
    for (int source = 0; source < kOutputHeight; ++source) {
      const std::vector<uint8_t> out =
          ExpectedLine(0, &lines.pixels[static_cast<size_t>(source) * kOutputWidth], i);
      if (std::equal(out.begin(), out.end(), shown.begin() + at)) return (source - i + kOutputHeight) % kOutputHeight;
    }
    return -1;
  };
  watch.Mark();
  ASSERT_TRUE(cgdemotest::PressButton(move, cgdemo::IDC_MOVE_UP));
  // The first pictures may still come from before the click. A sanitizer
  // build reads fewer pictures a second: they are collected for longer.
  const auto pictures = watch.CollectPictures(static_cast<int>(qmtest::TimeBound(4000)), 40);
  ASSERT_GE(pictures.size(), 20u);
  int previous = -1, moves = 0;
  uint64_t previousSequence = 0;
  for (const auto& p : pictures) {
    const int even = offsetOfLine(p.data, 0), odd = offsetOfLine(p.data, 1);
    ASSERT_GE(even, 0) << "picture " << p.sequence << " shows the dialog's picture";
    if (even == 0 && odd == 0) continue;  // not moving yet
    EXPECT_EQ(odd, (even + 1) % kOutputHeight) << "the odd field one step further up";
    EXPECT_TRUE(p.data == ExpectedOutput(0, frameAt(even, odd))) << "picture " << p.sequence;
    if (previous >= 0 && p.sequence == previousSequence + 1) {
      const int step = (even - previous + kOutputHeight) % kOutputHeight;
      EXPECT_TRUE(step == 2 || step == 0) << "from offset " << previous << " to " << even;
      if (step == 2) ++moves;
    }
    previous = even;
    previousSequence = p.sequence;
  }
  EXPECT_GE(moves, 4) << "two lines up with every hand-over";

  // Return ends the dialog: one last frame with both fields on one offset.
  watch.Mark();
  ASSERT_TRUE(cgdemotest::PressButton(move, IDOK));
  ASSERT_TRUE(cgdemotest::WaitForWindowGone(move));
  {
    const auto after = watch.CollectPictures(static_cast<int>(qmtest::TimeBound(800)), 30);
    ASSERT_FALSE(after.empty());
    const std::vector<uint8_t>& last = after.back().data;
    const int even = offsetOfLine(last, 0), odd = offsetOfLine(last, 1);
    ASSERT_GE(even, 0);
    EXPECT_EQ(odd, even) << "the final frame has both fields aligned";
    EXPECT_TRUE(last == ExpectedOutput(0, frameAt(even, even)));
  }

  // Demo > Board Clear: the background alone again.
  watch.Mark();
  ASSERT_TRUE(Command(frame, cgdemo::ID_BOARD_CLEAR));
  {
    std::vector<uint32_t> shown;
    ASSERT_TRUE(watch.WaitFor(backgroundSum, &shown)) << "a cleared overlay";
  }
  EXPECT_TRUE(qmgui::testing::MessageBoxCalls().empty());

  // Closing the window closes the card; the program ends half a second
  // after its last window.
  ASSERT_TRUE(::PostMessage(frame, WM_CLOSE, 0, 0));
  ASSERT_TRUE(cgdemotest::WaitForWindowGone(frame));
  const auto closed = Clock::now();
  EXPECT_TRUE(owner.WaitForClients(0)) << "the window's card was closed";
  ASSERT_TRUE(run->WaitEnded());
  EXPECT_GE(MsSince(closed), cgdemo::kEndDelayMs - 100);
  EXPECT_EQ(run->InitResult(), TRUE);
  run.reset();
  // The program's threads have ended and its handles are closed (a thread
  // of an earlier test, such as the named objects' sweep, may end meanwhile).
  EXPECT_LE(qmtest::SettledThreadCount(threadsBefore), threadsBefore);
  EXPECT_EQ(qmwin::OpenHandleCount(), handlesBefore);
  EXPECT_EQ(owner.Quit(), 0);
}

TEST_F(DemoEndToEnd, AWindowWhoseOwnerHasGoneSaysSoAndStillCloses) {
  ASSERT_TRUE(PrepareCards("demoe2e-gone", 1));
  TestOwner owner(0);
  ASSERT_TRUE(owner.Opened()) << owner.FirstLine();
  AppRunner run(theApp);
  HWND frame = OpenFirstWindow(0);
  ASSERT_NE(frame, nullptr);
  ASSERT_TRUE(owner.WaitForClients(1));
  EXPECT_EQ(owner.Quit(), 0) << "the owner closes its card while the window is open";
  // The colour bars cannot be handed over: the bounded retry gives up and
  // the view's status line says so.
  const std::string failed = qmafx::FromGbk(cgdemo::HandOverFailedText()).ToUtf8();
  ASSERT_TRUE(Command(frame, cgdemo::ID_COLOR_BAR));
  HWND colorBars = cgdemotest::WaitForWindow(kColorBarCaption, 15000);
  ASSERT_NE(colorBars, nullptr);
  // The first hand-over after the owner's close may still find the owner's
  // last answer; the next finds no owner.
  ASSERT_TRUE(cgdemotest::PressButton(colorBars, cgdemo::IDC_BARS_100_0_100_0));
  EXPECT_TRUE(qmtest::WaitFor([&] { return Contains(StatusLine1(frame), failed); }, 10000))
      << "status line 1: " << StatusLine1(frame);
  ASSERT_TRUE(cgdemotest::PressButton(colorBars, IDOK));
  ASSERT_TRUE(cgdemotest::WaitForWindowGone(colorBars, 15000));
  // Board Clear waits only as long as the library's own bound.
  ASSERT_TRUE(Command(frame, cgdemo::ID_BOARD_CLEAR));
  ASSERT_TRUE(::PostMessage(frame, WM_CLOSE, 0, 0));
  EXPECT_TRUE(cgdemotest::WaitForWindowGone(frame, 15000));
  EXPECT_TRUE(run.WaitEnded(15000)) << "the window closes its card and the program ends";
  EXPECT_TRUE(qmgui::testing::MessageBoxCalls().empty());
}

TEST_F(DemoEndToEnd, APictureTheReaderRefusesIsReportedAndNothingReachesTheCard) {
  ASSERT_TRUE(PrepareCards("demoe2e-refused", 1));
  TestOwner owner(0);
  ASSERT_TRUE(owner.Opened()) << owner.FirstLine();
  AppRunner run(theApp);
  HWND frame = OpenFirstWindow(0);
  ASSERT_NE(frame, nullptr);
  // A colour-mapped file (image type 1) and a file that is not there.
  const std::string mapped = OutputFolder() + "/e2e-mapped-" + std::to_string(getpid()) + ".tga";
  {
    FILE* f = fopen(mapped.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const uint8_t header[18] = {0, 1, 1, 0, 0, 2, 0, 24, 0, 0, 0, 0, 4, 0, 4, 0, 8, 0x20};
    const uint8_t body[6 + 16] = {0xFF, 0xFF, 0xFF, 0x80, 0x80, 0x80};
    fwrite(header, 1, sizeof header, f);
    fwrite(body, 1, sizeof body, f);
    fclose(f);
    files_.push_back(mapped);
  }
  const std::string missing = OutputFolder() + "/e2e-missing-" + std::to_string(getpid()) + ".tga";
  qmgui::testing::QueueFileDialogAnswer({IDOK, {mapped}});
  ASSERT_TRUE(Command(frame, ID_FILE_OPEN));
  qmgui::testing::QueueFileDialogAnswer({IDOK, {missing}});
  ASSERT_TRUE(Command(frame, ID_FILE_OPEN));
  const auto boxes = cgdemotest::WaitForMessageBoxes(2);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "The file " + mapped + " is not a true-colour TGA picture (image type 2 or 10).");
  EXPECT_EQ(boxes[1].text, "The picture file " + missing + " cannot be read.");
  // The overlay buffer was left alone: the area-move worker's hand-overs of
  // it show the background only.
  OutputWatch watch(0);
  ASSERT_TRUE(Command(frame, cgdemo::ID_VIDEO_MOVE));
  HWND move = cgdemotest::WaitForWindow(kAreaMoveCaption);
  ASSERT_NE(move, nullptr);
  const uint32_t backgroundSum = Checksum(BackgroundOutput(0));
  const std::vector<uint32_t> shown = watch.Collect(600);
  EXPECT_FALSE(shown.empty());
  for (uint32_t c : shown) EXPECT_EQ(c, backgroundSum);
  ASSERT_TRUE(cgdemotest::PressButton(move, IDOK));
  ASSERT_TRUE(cgdemotest::WaitForWindowGone(move));
  CloseLastWindow(frame, run, owner);
}

// ---- more than one window ----

TEST_F(DemoEndToEnd, ASecondWindowOnTheSameCardIsRefusedAndItsThreadEndsSilently) {
  ASSERT_TRUE(PrepareCards("demoe2e-second", 1));
  TestOwner owner(0);
  ASSERT_TRUE(owner.Opened()) << owner.FirstLine();
  AppRunner run(theApp);
  HWND frame = OpenFirstWindow(0);
  ASSERT_NE(frame, nullptr);
  ASSERT_TRUE(owner.WaitForClients(1));
  ASSERT_TRUE(Command(frame, cgdemo::ID_NEW_THREAD_WINDOW));
  ASSERT_TRUE(qmtest::WaitFor([] { return cgdemo::testing::CardWindowThreadCount() == 2; }));
  HWND select = cgdemotest::WaitForWindow(kSelectCaption);
  ASSERT_NE(select, nullptr);
  EXPECT_EQ(cgdemotest::ControlText(select, cgdemo::IDC_CARD_LIST), "Card 0");
  ASSERT_TRUE(cgdemotest::PressButton(select, IDOK));
  EXPECT_TRUE(qmtest::WaitFor([] { return cgdemo::testing::CardWindowThreadCount() == 1; }))
      << "the refused window's thread ends";
  EXPECT_EQ(cgdemotest::FindWindows(CardTitle(0)).size(), 1u);
  EXPECT_TRUE(qmgui::testing::MessageBoxCalls().empty()) << "no message for a refused open";
  EXPECT_EQ(owner.Clients(), 1) << "the first window keeps the card";
  // The first window still draws.
  OutputWatch watch(0);
  ASSERT_TRUE(Command(frame, cgdemo::ID_COLOR_BAR));
  HWND colorBars = cgdemotest::WaitForWindow(kColorBarCaption);
  ASSERT_NE(colorBars, nullptr);
  std::vector<uint32_t> shown;
  EXPECT_TRUE(watch.WaitFor(
      Checksum(ExpectedOutput(0, cgdemo::BuildColorBarFrame(cgdemo::ColorBarSet::Bars100_0_75_0))), &shown));
  ASSERT_TRUE(cgdemotest::PressButton(colorBars, IDOK));
  ASSERT_TRUE(cgdemotest::WaitForWindowGone(colorBars));
  CloseLastWindow(frame, run, owner);
}

TEST_F(DemoEndToEnd, TwoCardWindowsRunAtOnceAndABlockedHandOverDoesNotFreezeTheOther) {
  ASSERT_TRUE(PrepareCards("demoe2e-two", 2));
  TestOwner owner0(0), owner1(1);
  ASSERT_TRUE(owner0.Opened()) << owner0.FirstLine();
  ASSERT_TRUE(owner1.Opened()) << owner1.FirstLine();
  AppRunner run(theApp);
  HWND frame0 = OpenFirstWindow(0);
  ASSERT_NE(frame0, nullptr);
  ASSERT_TRUE(Command(frame0, cgdemo::ID_NEW_THREAD_WINDOW));
  HWND select = cgdemotest::WaitForWindow(kSelectCaption);
  ASSERT_NE(select, nullptr);
  ASSERT_TRUE(cgdemotest::SelectComboEntry(select, cgdemo::IDC_CARD_LIST, 1));
  ASSERT_TRUE(qmtest::WaitFor([&] { return cgdemotest::ControlText(select, cgdemo::IDC_EVENT_NAME) == "Global Event 1"; }));
  ASSERT_TRUE(cgdemotest::PressButton(select, IDOK));
  HWND frame1 = cgdemotest::WaitForWindow(CardTitle(1));
  ASSERT_NE(frame1, nullptr);
  EXPECT_TRUE(owner0.WaitForClients(1));
  EXPECT_TRUE(owner1.WaitForClients(1));
  cgdemotest::ShotWindow(frame1, "e2e-second-card-window");

  // Card 1's owner stops: the colour-bar dialog of window 1 waits for its
  // hand-over (at most its bound), while window 0 draws on card 0.
  ASSERT_TRUE(owner1.Pause());
  ASSERT_TRUE(Command(frame1, cgdemo::ID_COLOR_BAR));
  const std::string failed = qmafx::FromGbk(cgdemo::HandOverFailedText()).ToUtf8();
  OutputWatch watch0(0);
  ASSERT_TRUE(Command(frame0, cgdemo::ID_COLOR_BAR));
  // The dialog shows once its opening hand-over is done.
  HWND bars0 = nullptr;
  ASSERT_TRUE(qmtest::WaitFor([&] { return (bars0 = ColorBarDialogOf(frame0)) != nullptr; }, 10000));
  // Window 0's hand-over was taken while window 1 still waited for its owner.
  EXPECT_EQ(ColorBarDialogOf(frame1), nullptr);
  EXPECT_FALSE(Contains(StatusLine1(frame1), failed));
  std::vector<uint32_t> shown;
  const uint32_t bars0Picture = Checksum(ExpectedOutput(0, cgdemo::BuildColorBarFrame(cgdemo::ColorBarSet::Bars100_0_75_0)));
  ASSERT_TRUE(watch0.WaitFor(bars0Picture, &shown, 1))
      << ShownSummary(shown, bars0Picture) << "; background 0x" << std::hex << Checksum(BackgroundOutput(0));
  ASSERT_TRUE(cgdemotest::PressButton(bars0, cgdemo::IDC_BARS_100_0_100_25));
  EXPECT_TRUE(watch0.WaitFor(
      Checksum(ExpectedOutput(0, cgdemo::BuildColorBarFrame(cgdemo::ColorBarSet::Bars100_0_100_25))), &shown, 1));
  ASSERT_TRUE(cgdemotest::PressButton(bars0, IDOK));
  ASSERT_TRUE(cgdemotest::WaitForWindowGone(bars0));

  // The bounded hand-over gives up and window 1 says so in its status line.
  EXPECT_TRUE(qmtest::WaitFor([&] { return Contains(StatusLine1(frame1), failed); }, 10000))
      << "status line 1: " << StatusLine1(frame1);
  cgdemotest::ShotWindow(frame1, "e2e-hand-over-failed");
  HWND bars1 = nullptr;
  ASSERT_TRUE(qmtest::WaitFor([&] { return (bars1 = ColorBarDialogOf(frame1)) != nullptr; }, 10000));
  // Its owner goes on: the next hand-over is taken and the text goes.
  ASSERT_TRUE(owner1.Resume());
  OutputWatch watch1(1);
  ASSERT_TRUE(cgdemotest::PressButton(bars1, cgdemo::IDC_BARS_100_0_100_0));
  EXPECT_TRUE(watch1.WaitFor(
      Checksum(ExpectedOutput(1, cgdemo::BuildColorBarFrame(cgdemo::ColorBarSet::Bars100_0_100_0))), &shown, 1));
  EXPECT_TRUE(qmtest::WaitFor([&] { return !Contains(StatusLine1(frame1), failed); }));
  ASSERT_TRUE(cgdemotest::PressButton(bars1, IDOK));
  ASSERT_TRUE(cgdemotest::WaitForWindowGone(bars1));

  // Closing one window leaves the program running with the other.
  ASSERT_TRUE(::PostMessage(frame1, WM_CLOSE, 0, 0));
  ASSERT_TRUE(cgdemotest::WaitForWindowGone(frame1));
  EXPECT_TRUE(owner1.WaitForClients(0));
  EXPECT_FALSE(run.WaitEnded(800)) << "one window is still open";
  EXPECT_EQ(owner0.Clients(), 1);
  CloseLastWindow(frame0, run, owner0);
  EXPECT_EQ(owner1.Quit(), 0);
}

}  // namespace
