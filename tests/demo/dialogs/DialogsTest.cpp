// The card view's dialogs on an X display of their own, started by the view's
// commands, against the card stand-in: the colour-bar dialog draws the
// recommended bars as it opens and each radio button its set, the caption
// button puts the caption band into the overlay, and the area-move dialog
// maps its radio buttons and scroll bar, opens a picture and moves it, and at
// its end joins its worker and hands the aligned frame over once.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "demo/AreaMoveDlg.h"
#include "demo/CardOverlay.h"
#include "demo/ColorBars.h"
#include "demo/DemoResources.h"
#include "demo/OverlayFrame.h"
#include "platform/gui/AfxDialog.h"
#include "platform/win/Gdi.h"
#include "tests/common/WaitFor.h"
#include "tests/demo/common/DemoGuiTest.h"
#include "tests/demo/common/DemoWindows.h"
#include "tests/demo/common/OverlayDouble.h"
#include "tests/demo/dialogs/ViewHost.h"

namespace {

using cgdemotest::kAreaMoveCaption;
using cgdemotest::kCaptionCaption;
using cgdemotest::kColorBarCaption;

using cgdemo::ColorBarSet;
using cgdemo::testing::OverlayDouble;
using cgdemo::testing::OverlayOp;

constexpr int kCard = 1;
constexpr const char* kEventName = "Global Event 1";

uint32_t At(const std::vector<uint32_t>& frame, int line, int column) {
  return frame[static_cast<size_t>(line) * cgdemo::kFrameWidth + column];
}

class DialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qmgui::testing::ResetScript();
    ASSERT_TRUE(host.Ready());
  }
  void TearDown() override { qmgui::testing::ResetScript(); }
  OverlayDouble card;
  cgdemotest::ViewHost host{kCard, CString(kEventName)};
};

// ---- colour bars ----

TEST_F(DialogsTest, TheColourBarDialogDrawsTheRecommendedBarsAsItOpensAndEachButtonItsSet) {
  ASSERT_TRUE(host.Command(cgdemo::ID_COLOR_BAR));
  const HWND dialog = cgdemotest::WaitForWindow(kColorBarCaption);
  ASSERT_NE(dialog, nullptr);
  CWnd* window = CWnd::FromHandle(dialog);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->IsDlgButtonChecked(cgdemo::IDC_BARS_100_0_75_0), static_cast<UINT>(BST_CHECKED));
  EXPECT_EQ(window->IsDlgButtonChecked(cgdemo::IDC_BARS_100_0_100_0), static_cast<UINT>(BST_UNCHECKED));

  // Drawn before the dialog showed: one line at a time, then one hand-over.
  const auto opened = card.HandOvers();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].dwCardIndex, static_cast<uint32_t>(kCard));
  const auto lines = card.CallsOf(OverlayOp::CgSetRectangle);
  ASSERT_EQ(lines.size(), 576u);
  for (uint32_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].dwY, i);
    EXPECT_EQ(lines[i].dwX, 0u);
    EXPECT_EQ(lines[i].dwWidth, 720u);
    EXPECT_EQ(lines[i].dwHeight, 1u);
    EXPECT_EQ(lines[i].dwCardIndex, static_cast<uint32_t>(kCard));
  }
  const std::vector<uint32_t>& bars = opened[0].frame;
  EXPECT_TRUE(bars == cgdemo::BuildColorBarFrame(ColorBarSet::Bars100_0_75_0));
  for (int line : {0, 575}) {
    EXPECT_EQ(At(bars, line, 0), 0xFFFFFFFFu);
    EXPECT_EQ(At(bars, line, 89), 0xFFFFFFFFu);  // still the white bar
    EXPECT_EQ(At(bars, line, 90), 0xFFC0C000u);  // the 75 % yellow bar
    EXPECT_EQ(At(bars, line, 719), 0xFF000000u);
  }
  EXPECT_TRUE(cgdemotest::ShotWindow(dialog, "demo_dialog_color_bar"));

  struct Case {
    int button;
    ColorBarSet set;
    uint32_t yellow;
  } cases[] = {
      {cgdemo::IDC_BARS_100_0_100_0, ColorBarSet::Bars100_0_100_0, 0xFFFFFF00},
      {cgdemo::IDC_BARS_100_0_100_25, ColorBarSet::Bars100_0_100_25, 0xFFFFFF40},
      {cgdemo::IDC_BARS_100_0_75_0, ColorBarSet::Bars100_0_75_0, 0xFFC0C000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    const int before = card.HandOverCount();
    ASSERT_TRUE(cgdemotest::PressButton(dialog, c.button));
    ASSERT_TRUE(qmtest::WaitFor([&] { return card.HandOverCount() == before + 1; }));
    ASSERT_TRUE(host.WaitIdle());
    EXPECT_EQ(card.HandOverCount(), before + 1);
    const std::vector<uint32_t> frame = card.HandOvers().back().frame;
    EXPECT_TRUE(frame == cgdemo::BuildColorBarFrame(c.set));
    EXPECT_EQ(At(frame, 300, 90), c.yellow);
  }
  EXPECT_EQ(card.CountOf(OverlayOp::CgSetRectangle), 4 * 576);

  ASSERT_TRUE(cgdemotest::PressButton(dialog, IDOK));
  ASSERT_TRUE(cgdemotest::WaitForWindowGone(dialog));
  ASSERT_TRUE(host.WaitIdle());
  EXPECT_EQ(card.HandOverCount(), 4);
  EXPECT_EQ(host.StatusLine1(), "");  // every frame was taken
}

// ---- caption ----

TEST_F(DialogsTest, TheCaptionButtonPutsTheCaptionBandIntoTheOverlay) {
  const size_t gdiBefore = qmwin::GdiObjectCount();
  ASSERT_TRUE(host.Command(cgdemo::ID_CHARACTER_DISPLAY));
  const HWND dialog = cgdemotest::WaitForWindow(kCaptionCaption);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(card.HandOverCount(), 0);  // nothing drawn before the button
  EXPECT_TRUE(cgdemotest::ShotWindow(dialog, "demo_dialog_character_display"));

  ASSERT_TRUE(cgdemotest::PressButton(dialog, cgdemo::IDC_SHOW_CAPTION));
  ASSERT_TRUE(qmtest::WaitFor([&] { return card.HandOverCount() == 1; }, 10000));
  ASSERT_TRUE(host.WaitIdle());
  EXPECT_EQ(host.view().m_dlgCharacterDisplay.LastResult(), cgdemo::CaptionResult::Shown);
  const auto first = card.HandOvers();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].dwCardIndex, static_cast<uint32_t>(kCard));
  const std::vector<uint32_t>& frame = first[0].frame;

  // Transparent outside lines 200 to 321 and columns 75 to 644; white ink
  // softened at its edges inside.
  int inked = 0, opaque = 0, softened = 0, grey = 0;
  int left = 720, right = -1, top = 576, bottom = -1;
  for (int y = 0; y < 576; ++y) {
    for (int x = 0; x < 720; ++x) {
      const uint32_t p = At(frame, y, x);
      const bool inBand = y >= 200 && y <= 321 && x >= 75 && x <= 644;
      if (!inBand) {
        if (p != 0) ++grey;  // counted as a fault below
        continue;
      }
      if (p == 0) continue;
      ++inked;
      const uint32_t a = p >> 24, r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      if (a == 0xFF) ++opaque;
      else ++softened;
      if (r != g || g != b) ++grey;  // white text on black stays grey in every channel
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  EXPECT_EQ(grey, 0);
  EXPECT_GT(inked, 5000);
  EXPECT_GT(opaque, 1000);
  EXPECT_GT(softened, 100);
  // Nine characters of 60 pixels from column 75, 120-pixel cells from line 201.
  EXPECT_LT(left, 75 + 60);
  EXPECT_GT(right, 75 + 8 * 60);
  EXPECT_LT(top, 200 + 40);
  EXPECT_GT(bottom, 200 + 80);

  // A second press hands over the same frame again.
  ASSERT_TRUE(cgdemotest::PressButton(dialog, cgdemo::IDC_SHOW_CAPTION));
  ASSERT_TRUE(qmtest::WaitFor([&] { return card.HandOverCount() == 2; }, 10000));
  EXPECT_TRUE(card.HandOvers()[1].frame == frame);

  // OK and Cancel close the dialog without drawing.
  ASSERT_TRUE(cgdemotest::PressButton(dialog, IDCANCEL));
  ASSERT_TRUE(cgdemotest::WaitForWindowGone(dialog));
  ASSERT_TRUE(host.Command(cgdemo::ID_CHARACTER_DISPLAY));
  const HWND again = cgdemotest::WaitForWindow(kCaptionCaption);
  ASSERT_NE(again, nullptr);
  ASSERT_TRUE(cgdemotest::PressButton(again, IDOK));
  ASSERT_TRUE(cgdemotest::WaitForWindowGone(again));
  ASSERT_TRUE(host.WaitIdle());
  EXPECT_EQ(card.HandOverCount(), 2);
  // The font, the bitmap and the memory DC's objects were given back.
  EXPECT_EQ(qmwin::GdiObjectCount(), gdiBefore);
}

TEST_F(DialogsTest, ACaptionWithoutAnOverlayBufferIsNeitherWrittenNorHandedOver) {
  card.SetBufferAvailable(false);
  ASSERT_TRUE(host.Command(cgdemo::ID_CHARACTER_DISPLAY));
  const HWND dialog = cgdemotest::WaitForWindow(kCaptionCaption);
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(cgdemotest::PressButton(dialog, cgdemo::IDC_SHOW_CAPTION));
  ASSERT_TRUE(qmtest::WaitFor([&] { return card.CountOf(OverlayOp::CgGetBufferAddress) == 1; }, 10000));
  ASSERT_TRUE(host.WaitIdle());
  EXPECT_EQ(host.view().m_dlgCharacterDisplay.LastResult(), cgdemo::CaptionResult::NoBuffer);
  EXPECT_EQ(card.HandOverCount(), 0);
  EXPECT_EQ(host.StatusLine1(), "");  // no hand-over, nothing to tell
  ASSERT_TRUE(cgdemotest::PressButton(dialog, IDOK));
  ASSERT_TRUE(cgdemotest::WaitForWindowGone(dialog));
}

// ---- area move ----

// Holds the hand-overs that are not made on the view's thread (the area-move
// worker's) once the stand-in has recorded them, until the test lets one go,
// so that the worker takes exactly as many steps as the test allows. The
// view's own hand-overs pass at once.
class WorkerGate {
 public:
  explicit WorkerGate(DWORD viewThread) : m_viewThread(viewThread), m_pInner(&CardApi()) {
    s_self = this;
    m_api = *m_pInner;
    m_api.CgUpdateOneFrame = &Update;
    cgdemo::testing::SetCardApi(&m_api);
  }
  ~WorkerGate() {
    Open();
    {
      std::unique_lock<std::mutex> guard(m_lock);
      m_changed.wait(guard, [this] { return m_nWaiting == 0; });
    }
    cgdemo::testing::SetCardApi(m_pInner);
    s_self = nullptr;
  }
  void Release(int n = 1) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_nPermits += n;
    m_changed.notify_all();
  }
  // Lets every hand-over through from now on.
  void Open() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bOpen = true;
    m_changed.notify_all();
  }
  int Waiting() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_nWaiting;
  }
  // Hand-overs made on the view's thread, in order of all hand-overs.
  std::vector<int> ViewHandOvers() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_viewHandOvers;
  }

 private:
  static int Update(uint32_t dwCardIndex) {
    WorkerGate* self = s_self;
    const int result = self->m_pInner->CgUpdateOneFrame(dwCardIndex);
    std::unique_lock<std::mutex> guard(self->m_lock);
    const int index = self->m_nCalls++;
    if (GetCurrentThreadId() == self->m_viewThread) {
      self->m_viewHandOvers.push_back(index);
      return result;
    }
    ++self->m_nWaiting;
    self->m_changed.notify_all();
    self->m_changed.wait(guard, [self] { return self->m_bOpen || self->m_nPermits > 0; });
    if (!self->m_bOpen) --self->m_nPermits;
    --self->m_nWaiting;
    self->m_changed.notify_all();
    return result;
  }

  static inline WorkerGate* s_self = nullptr;
  const DWORD m_viewThread;
  const CardOverlayApi* m_pInner;
  CardOverlayApi m_api;
  mutable std::mutex m_lock;
  std::condition_variable m_changed;
  int m_nPermits = 0;
  int m_nWaiting = 0;
  int m_nCalls = 0;
  bool m_bOpen = false;
  std::vector<int> m_viewHandOvers;
};

// The picture of the motion tests: every pixel tells its line and column
// (never black, so the reader keeps all of it).
uint32_t LineCoded(int x, int y) {
  return static_cast<uint32_t>(((y >> 8) + 1) << 16) | static_cast<uint32_t>((y & 0xFF) << 8) |
         static_cast<uint32_t>(x & 0xFF);
}
int PictureLineOf(uint32_t pixel) { return static_cast<int>(((pixel >> 16) & 0xFF) - 1) * 256 + ((pixel >> 8) & 0xFF); }

// The line offset at which output line i of the frame was read, or -1 when
// the line is not a whole unshifted-column line of the picture.
int LineOffset(const std::vector<uint32_t>& frame, const std::vector<uint32_t>& picture, int i) {
  const int source = PictureLineOf(At(frame, i, 0));
  if (source < 0 || source >= 576) return -1;
  if (!std::equal(&frame[static_cast<size_t>(i) * 720], &frame[static_cast<size_t>(i + 1) * 720],
                  &picture[static_cast<size_t>(source) * 720]))
    return -1;
  return (source - i + 576) % 576;
}

// The offsets of the even and the odd field; -1 when a field is not on one offset.
std::pair<int, int> FieldOffsets(const std::vector<uint32_t>& frame, const std::vector<uint32_t>& picture) {
  int offsets[2] = {LineOffset(frame, picture, 0), LineOffset(frame, picture, 1)};
  for (int i = 2; i < 576; ++i)
    if (LineOffset(frame, picture, i) != offsets[i % 2]) offsets[i % 2] = -1;
  return {offsets[0], offsets[1]};
}

class AreaMoveTest : public DialogsTest {
 protected:
  // Opens the dialog from the view; the worker is held at its first hand-over.
  HWND Open() {
    if (!host.Command(cgdemo::ID_VIDEO_MOVE)) return nullptr;
    const HWND dialog = cgdemotest::WaitForWindow(kAreaMoveCaption);
    if (!dialog || !qmtest::WaitFor([&] { return gate.Waiting() == 1; })) return nullptr;
    return dialog;
  }
  // Return: the dialog's end waits for the worker, which the gate then lets go.
  void End(HWND dialog, CAreaMoveDlg* dlg) {
    ASSERT_TRUE(cgdemotest::PressButton(dialog, IDOK));
    ASSERT_TRUE(qmtest::WaitFor([&] { return WaitForSingleObject(dlg->m_move.m_hStopEvent, 0) == WAIT_OBJECT_0; }));
    gate.Open();
    ASSERT_TRUE(cgdemotest::WaitForWindowGone(dialog));
    ASSERT_TRUE(host.WaitIdle());
  }
  // A test that failed half-way lets a worker still running go on without
  // copying every frame it hands over.
  void TearDown() override {
    card.SetKeepFrames(false);
    DialogsTest::TearDown();
  }
  WorkerGate gate{host.ThreadId()};
};

TEST_F(AreaMoveTest, RadioButtonsSetTheDirectionAndTheScrollBarTheSpeed) {
  HANDLE named = CreateEvent(nullptr, TRUE, FALSE, kEventName);
  const HWND dialog = Open();
  ASSERT_NE(dialog, nullptr);
  auto* dlg = cgdemotest::DialogOf<CAreaMoveDlg>(dialog);
  ASSERT_NE(dlg, nullptr);
  EXPECT_EQ(dlg->m_move.m_nCardIndex, kCard);
  EXPECT_EQ(dlg->m_move.m_strEventName, kEventName);
  EXPECT_NE(dlg->m_move.m_hNamedEvent, nullptr);  // the card window's event, opened
  EXPECT_EQ(dlg->IsDlgButtonChecked(cgdemo::IDC_MOVE_STOP), static_cast<UINT>(BST_CHECKED));
  EXPECT_EQ(cgdemotest::ControlText(dialog, cgdemo::IDC_SPEED_LABEL), "Speed Sel  1  ");
  EXPECT_TRUE(cgdemotest::ShotWindow(dialog, "demo_dialog_area_move"));

  struct Direction {
    int button;
    int32_t direction;
  } directions[] = {{cgdemo::IDC_MOVE_UP, cgdemo::kMoveUp},       {cgdemo::IDC_MOVE_DOWN, cgdemo::kMoveDown},
                    {cgdemo::IDC_MOVE_RIGHT, cgdemo::kMoveRight}, {cgdemo::IDC_MOVE_LEFT, cgdemo::kMoveLeft},
                    {cgdemo::IDC_MOVE_STOP, cgdemo::kMoveStop}};
  for (const Direction& d : directions) {
    SCOPED_TRACE(d.button);
    ASSERT_TRUE(cgdemotest::PressButton(dialog, d.button));
    ASSERT_TRUE(host.WaitIdle());
    EXPECT_EQ(dlg->m_move.m_nDirection.load(), d.direction);
  }

  const HWND bar = cgdemotest::ControlOf(dialog, cgdemo::IDC_SPEED_SCROLL);
  ASSERT_NE(bar, nullptr);
  auto* scroll = dynamic_cast<CScrollBar*>(CWnd::FromHandle(bar));
  ASSERT_NE(scroll, nullptr);
  struct Step {
    UINT code;
    int32_t speed;
  } steps[] = {{SB_LINERIGHT, 2},  {SB_PAGERIGHT, 6},  {SB_THUMBTRACK, 6},  {SB_THUMBPOSITION, 6},
               {SB_ENDSCROLL, 6},  {SB_PAGERIGHT, 10}, {SB_PAGERIGHT, 14},  {SB_PAGERIGHT, 18},
               {SB_PAGERIGHT, 20}, {SB_LINERIGHT, 20}, {SB_LINELEFT, 19},   {SB_PAGELEFT, 15},
               {SB_PAGELEFT, 11},  {SB_PAGELEFT, 7},   {SB_PAGELEFT, 3},    {SB_PAGELEFT, 1},
               {SB_LINELEFT, 1}};
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.code) + " to " + std::to_string(s.speed));
    // A drag reports the thumb's place, which never becomes the speed.
    ASSERT_TRUE(::PostMessage(dialog, WM_HSCROLL, static_cast<WPARAM>(MAKELONG(s.code, 17)), reinterpret_cast<LPARAM>(bar)));
    ASSERT_TRUE(host.WaitIdle());
    EXPECT_EQ(dlg->m_move.m_nSpeed.load(), s.speed);
    EXPECT_EQ(scroll->GetScrollPos(), s.speed);
    EXPECT_EQ(cgdemotest::ControlText(dialog, cgdemo::IDC_SPEED_LABEL), "Speed Sel  " + std::to_string(s.speed) + "  ");
  }

  End(dialog, dlg);
  // Stopped all along: the end's step writes nothing and hands over once.
  EXPECT_EQ(card.CountOf(OverlayOp::CgSetRectangle), 0);
  EXPECT_EQ(gate.ViewHandOvers().size(), 1u);
  EXPECT_EQ(card.HandOverCount(), 2);
  CloseHandle(named);
}

TEST_F(AreaMoveTest, OpenFileShowsThePictureAndUpMovesItTwoLinesAHandOverUntilTheAlignedEnd) {
  const std::string path = cgdemotest::WriteTga("lines.tga", 720, 576, LineCoded);
  const std::vector<uint32_t> picture = cgdemotest::TgaPicture(720, 576, LineCoded);
  const HWND dialog = Open();
  ASSERT_NE(dialog, nullptr);
  auto* dlg = cgdemotest::DialogOf<CAreaMoveDlg>(dialog);
  ASSERT_NE(dlg, nullptr);

  qmgui::testing::QueueFileDialogAnswer({IDOK, {path}});
  ASSERT_TRUE(cgdemotest::PressButton(dialog, cgdemo::IDC_MOVE_OPEN_FILE));
  ASSERT_TRUE(qmtest::WaitFor([] { return qmgui::testing::FileDialogCalls().size() == 1; }));
  ASSERT_TRUE(host.WaitIdle());
  const auto asked = qmgui::testing::FileDialogCalls();
  EXPECT_EQ(asked[0].defaultName, "*.tga");
  EXPECT_EQ(asked[0].filter, "Picture Files (*.tga) | *.tga | All Files (*.*) | *.* ||");
  EXPECT_EQ(asked[0].flags & OFN_ALLOWMULTISELECT, 0u);
  // The picture, unshifted, written line by line and handed over by the dialog itself.
  EXPECT_EQ(card.CountOf(OverlayOp::CgSetRectangle), 576);
  ASSERT_EQ(gate.ViewHandOvers(), std::vector<int>{1});
  EXPECT_TRUE(card.HandOvers()[1].frame == picture);
  EXPECT_EQ(host.StatusLine1(), "");

  ASSERT_TRUE(cgdemotest::PressButton(dialog, cgdemo::IDC_MOVE_UP));
  ASSERT_TRUE(qmtest::WaitFor([&] { return dlg->m_move.m_nDirection.load() == cgdemo::kMoveUp; }));
  const int base = card.HandOverCount();
  constexpr int kSteps = 4;
  for (int j = 0; j < kSteps; ++j) {
    gate.Release(1);
    ASSERT_TRUE(qmtest::WaitFor([&] { return card.HandOverCount() == base + j + 1 && gate.Waiting() == 1; }));
  }
  const auto handOvers = card.HandOvers();
  for (int j = 0; j < kSteps; ++j) {
    SCOPED_TRACE("step " + std::to_string(j));
    // At speed 1 each field moves one line a step: two lines a hand-over.
    const auto fields = FieldOffsets(handOvers[static_cast<size_t>(base + j)].frame, picture);
    EXPECT_EQ(fields.first, 2 * j + 1);
    EXPECT_EQ(fields.second, 2 * j + 2);
  }

  End(dialog, dlg);
  // The worker has gone: nothing more is handed over.
  const int total = card.HandOverCount();
  ASSERT_TRUE(host.WaitIdle());
  EXPECT_EQ(card.HandOverCount(), total);
  // The last hand-over is the end's own, after the worker's last: both fields
  // one step further on the same offset.
  const auto all = card.HandOvers();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(gate.ViewHandOvers().back(), static_cast<int>(all.size()) - 1);
  EXPECT_EQ(gate.ViewHandOvers().size(), 2u);
  const auto last = FieldOffsets(all.back().frame, picture);
  const auto beforeLast = FieldOffsets(all[all.size() - 2].frame, picture);
  EXPECT_EQ(beforeLast.second, beforeLast.first + 1);
  EXPECT_EQ(last.first, beforeLast.second + 1);
  EXPECT_EQ(last.second, last.first);
}

TEST_F(AreaMoveTest, ARefusedPictureIsReportedAndTheFrameLeftAsItWas) {
  struct Case {
    const char* name;
    std::string path;
    std::string text;
  } cases[] = {
      {"missing", cgdemotest::FixtureDir() + "/gone.tga", "The picture file %s cannot be read."},
      {"colour-mapped", cgdemotest::WriteTga("mapped-move.tga", 8, 8, LineCoded, 1),
       "The file %s is not a true-colour TGA picture (image type 2 or 10)."},
  };
  const HWND dialog = Open();
  ASSERT_NE(dialog, nullptr);
  auto* dlg = cgdemotest::DialogOf<CAreaMoveDlg>(dialog);
  ASSERT_NE(dlg, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qmgui::testing::ResetScript();
    qmgui::testing::QueueFileDialogAnswer({IDOK, {c.path}});
    ASSERT_TRUE(cgdemotest::PressButton(dialog, cgdemo::IDC_MOVE_OPEN_FILE));
    const auto boxes = cgdemotest::WaitForMessageBoxes(1);
    ASSERT_EQ(boxes.size(), 1u);
    std::string text = c.text;
    text.replace(text.find("%s"), 2, c.path);
    EXPECT_EQ(boxes[0].text, text);
    ASSERT_TRUE(host.WaitIdle());
  }
  EXPECT_EQ(card.CountOf(OverlayOp::CgSetRectangle), 0);
  EXPECT_TRUE(gate.ViewHandOvers().empty());
  End(dialog, dlg);
}

}  // namespace
