// The toolkit side of frame windows on an X display of its own (xvfb-run):
// clicks through XTest (xdotool) come back as commands with their source,
// disabled buttons stay inert, and hiding the bars gives their room
// to the client area. Screenshots stay in the test output folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/gui/FrameWidget.h"
#include "platform/gui/GuiToolkit.h"
#include "tests/common/WaitFor.h"
#include "tests/platform/gui/ScreenShots.h"

namespace {

using qmguitest::OutputDir;
using qmguitest::Shell;
using qmguitest::Shot;

using qmgui::CommandSource;
using qmgui::FrameWidget;

int MidX(const RECT& r) { return (r.left + r.right) / 2; }
int MidY(const RECT& r) { return (r.top + r.bottom) / 2; }

// Keeps the commands a frame reports, in order of arrival, so that a test can poll for them. The
// callback from Events() holds a pointer to this object, so the recorder has to outlive the frame;
// the tests declare it before the frame for that reason.
class Recorder {
 public:
  qmgui::FrameEvents Events() {
    qmgui::FrameEvents e;
    e.command = [this](unsigned id, CommandSource source) {
      // The lock lets the callback run on a different thread from the test that polls the list.
      std::lock_guard<std::mutex> guard(m_lock);
      m_commands.emplace_back(id, source);
    };
    return e;
  }
  // Returns a copy made under the lock. Saw() and SawId() walk that copy, so they hold no lock
  // while comparing, and a command that arrives meanwhile shows up on the next poll.
  std::vector<std::pair<unsigned, CommandSource>> Commands() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_commands;
  }
  bool Saw(unsigned id, CommandSource source) {
    for (const auto& c : Commands())
      if (c.first == id && c.second == source) return true;
    return false;
  }
  bool SawId(unsigned id) {
    for (const auto& c : Commands())
      if (c.first == id) return true;
    return false;
  }

 private:
  std::mutex m_lock;
  std::vector<std::pair<unsigned, CommandSource>> m_commands;
};

// Builds a bar with two popups and, between them, an entry that is itself a command with its own
// id. The File popup holds two items with a separator between them.
std::vector<qmgui::FrameMenuItem> TestMenu() {
  qmgui::FrameMenuItem file{"文件(&File)", 0, false, true, {}};
  file.items.push_back({"打开文件(&Open File)", 57601, false, false, {}});
  file.items.push_back({"", 0, true, false, {}});
  // Only the label says disabled: the item starts enabled, and the state table in the first test
  // expects it to stay so because no SetCommandState call touches it.
  file.items.push_back({"Disabled", 32772, false, false, {}});
  qmgui::FrameMenuItem view{"视图(&View)", 0, false, true, {}};
  view.items.push_back({"工具条(&Toolbar)", 59392, false, false, {}});
  qmgui::FrameMenuItem user{"用户数据(User Data)", 32775, false, false, {}};
  return {file, user, view};
}

class FrameWidgetTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite. Both results are kept in static members: without a toolkit
  // SetUp() skips each test, while a missing xdotool skips just the tests that send input.
  static void SetUpTestSuite() {
    started = qmgui::StartToolkit();
    xdotool = Shell("xdotool version");
  }
  static void TearDownTestSuite() { qmgui::StopToolkit(); }
  void SetUp() override {
    if (!started) GTEST_SKIP() << "no X display (run under xvfb-run)";
  }

  // Fills the bars before showing the frame and returns null when creation fails. Showing does not
  // mean the layout is finished, so callers wait on Placed() before they use any rectangle. Pane 0
  // carries the message, and panes 1 to 3 the lock indicators.
  std::unique_ptr<FrameWidget> MakeFrame(Recorder& recorder, int x, int y) {
    auto frame = FrameWidget::Create("frame test", x, y, 480, 320, recorder.Events());
    if (!frame) return frame;
    frame->SetMenu(TestMenu());
    frame->SetToolBar({{57601, "Open", "Open file"}, {0, "", ""}, {57635, "Cut", "Cut the selection"}}, 18, 18);
    frame->SetStatusBar({"Ready", "CAP", "NUM", "SCRL"});
    frame->Show(true);
    return frame;
  }

  // Waits until the frame is on the screen with its bars laid out.
  static bool Placed(const FrameWidget& frame) {
    // A button rectangle of zero width or a menu bar whose bottom is 0 counts as not laid out yet,
    // so both are polled until they have real values.
    return qmtest::WaitFor([&] {
      const RECT tool = frame.ToolRectOnScreen(57601);
      return tool.right > tool.left && frame.MenuBarRectOnScreen().bottom > 0;
    });
  }

  static bool started;
  static bool xdotool;
};
bool FrameWidgetTest::started = false;
bool FrameWidgetTest::xdotool = false;

TEST_F(FrameWidgetTest, BarsCarryTheGivenEntriesAndStates) {
  Recorder recorder;
  auto frame = MakeFrame(recorder, 20, 20);
  ASSERT_NE(frame, nullptr);
  ASSERT_TRUE(Placed(*frame));
  // The titles come in the order TestMenu() returns them, with the user entry before the view
  // popup.
  EXPECT_EQ(frame->MenuTitles(), (std::vector<std::string>{"文件(&File)", "用户数据(User Data)", "视图(&View)"}));
  EXPECT_EQ(frame->ToolTip(57601), "Open");
  EXPECT_EQ(frame->ToolPrompt(57635), "Cut the selection");
  EXPECT_EQ(frame->PaneText(0), "Ready");
  // With the locks off the indicator panes are blank.
  EXPECT_EQ(frame->PaneText(1), "");

  // One id names a menu item and a button: both follow; a menu-bar entry of
  // its own follows too; a check mark turns a plain item into a checkable one.
  frame->SetCommandState(57601, false, -1);
  frame->SetCommandState(32775, false, -1);
  // The last argument is the check state: 1 checks, 0 unchecks, and -1 leaves the item without a
  // check mark, as the two calls above show in the table below.
  frame->SetCommandState(59392, true, 1);
  const struct {
    unsigned id;
    bool menuEnabled, toolFound, toolEnabled, checkable, checked;
  } want[] = {
      {57601, false, true, false, false, false},
      {57635, false, true, true, false, false},  // toolbar only: no menu item
      {32775, false, false, false, false, false},
      {59392, true, false, false, true, true},
      {32772, true, false, false, false, false},
  };
  for (const auto& w : want) {
    SCOPED_TRACE(w.id);
    // Both bars are asked for the same id. An id that a bar does not carry gives found as false,
    // and the table then expects its other flags to be false too.
    const FrameWidget::ItemState menu = frame->MenuItem(w.id), tool = frame->ToolItem(w.id);
    if (w.id != 57635) {
      EXPECT_TRUE(menu.found);
      EXPECT_EQ(menu.enabled, w.menuEnabled);
      EXPECT_EQ(menu.checkable, w.checkable);
      EXPECT_EQ(menu.checked, w.checked);
    } else {
      EXPECT_FALSE(menu.found);
    }
    EXPECT_EQ(tool.found, w.toolFound);
    EXPECT_EQ(tool.enabled, w.toolEnabled);
  }
  // Unchecking clears the mark but the item stays checkable; it does not turn back into a plain
  // one.
  frame->SetCommandState(59392, true, 0);
  EXPECT_FALSE(frame->MenuItem(59392).checked);
  EXPECT_TRUE(frame->MenuItem(59392).checkable);
  Shot(frame->WindowRectOnScreen(), "frame_widget_bars");
}

TEST_F(FrameWidgetTest, HidingTheBarsGivesTheirRoomToTheClientArea) {
  Recorder recorder;
  auto frame = MakeFrame(recorder, 40, 60);
  ASSERT_NE(frame, nullptr);
  ASSERT_TRUE(Placed(*frame));
  const RECT full = frame->ClientRectOnScreen();
  // The bar rectangles must be taken before hiding, since a hidden bar reports a right edge of 0
  // and its height would be lost.
  const RECT toolbar = frame->ToolRectOnScreen(57601), status = frame->StatusBarRectOnScreen();
  ASSERT_GT(toolbar.bottom - toolbar.top, 0);
  ASSERT_GT(status.bottom - status.top, 0);

  frame->ShowToolBar(false);
  frame->ShowStatusBar(false);
  EXPECT_FALSE(frame->ToolBarShown());
  EXPECT_FALSE(frame->StatusBarShown());
  RECT bare{};
  // The new layout may arrive after the calls return, so the height is polled. The bound is the
  // old client height plus that of the status bar; the last rectangle read stays in bare for the
  // failure message.
  EXPECT_TRUE(qmtest::WaitFor([&] {
    bare = frame->ClientRectOnScreen();
    return bare.bottom - bare.top >= (full.bottom - full.top) + (status.bottom - status.top);
  })) << full.top << "-" << full.bottom << " vs " << bare.top << "-" << bare.bottom;
  EXPECT_EQ(frame->ToolRectOnScreen(57601).right, 0);
  EXPECT_EQ(frame->StatusBarRectOnScreen().right, 0);

  frame->ShowToolBar(true);
  frame->ShowStatusBar(true);
  EXPECT_TRUE(frame->ToolBarShown());
  EXPECT_TRUE(frame->StatusBarShown());
  // With both bars back, the client area must return to exactly its first height, so showing them
  // again takes the same room as before.
  EXPECT_TRUE(qmtest::WaitFor([&] {
    const RECT back = frame->ClientRectOnScreen();
    return back.bottom - back.top == full.bottom - full.top;
  }));
}

TEST_F(FrameWidgetTest, KeyIndicatorFollowsTheCapsLock) {
  if (!xdotool) GTEST_SKIP() << "xdotool is not installed";
  Recorder recorder;
  auto frame = MakeFrame(recorder, 80, 140);
  ASSERT_NE(frame, nullptr);
  ASSERT_TRUE(Placed(*frame));
  // The test needs Caps Lock to be off at the start, because the key press below toggles it rather
  // than setting it.
  ASSERT_EQ(frame->PaneText(1), "");
  ASSERT_TRUE(Shell("xdotool key Caps_Lock"));
  // A plain expectation, not an assertion: on failure the test goes on to the second key press,
  // which turns the lock off again. The lock belongs to the X server, and other tests on this
  // display expect blank panes.
  EXPECT_TRUE(qmtest::WaitFor([&] { return frame->PaneText(1) == "CAP"; }));
  EXPECT_EQ(frame->PaneText(2), "");  // the other locks stay off
  ASSERT_TRUE(Shell("xdotool key Caps_Lock"));
  EXPECT_TRUE(qmtest::WaitFor([&] { return frame->PaneText(1).empty(); }));
}

TEST_F(FrameWidgetTest, ScriptedInputComesBackWithItsSource) {
  if (!xdotool) GTEST_SKIP() << "xdotool is not installed";
  Recorder recorder;
  auto frame = MakeFrame(recorder, 60, 100);
  ASSERT_NE(frame, nullptr);
  ASSERT_TRUE(Placed(*frame));
  frame->SetCommandState(57635, false, -1);

  // A toolbar button: enabled reports, disabled stays inert.
  const RECT open = frame->ToolRectOnScreen(57601), cut = frame->ToolRectOnScreen(57635);
  // The disabled button is clicked first. Once the later click on the enabled one has been
  // reported, the earlier click has had its turn, so its absence can be checked without a fixed
  // delay.
  ASSERT_TRUE(Shell("xdotool mousemove " + std::to_string(MidX(cut)) + " " + std::to_string(MidY(cut)) + " click 1"));
  ASSERT_TRUE(Shell("xdotool mousemove " + std::to_string(MidX(open)) + " " + std::to_string(MidY(open)) + " click 1"));
  EXPECT_TRUE(qmtest::WaitFor([&] { return recorder.Saw(57601, CommandSource::kToolbar); }));
  EXPECT_FALSE(recorder.SawId(57635));

  // A menu item: open the first menu by its title and take its first entry.
  const RECT bar = frame->MenuBarRectOnScreen();
  // The click goes 20 pixels in from the bar's left edge, which is meant to land on the first
  // title.
  ASSERT_TRUE(Shell("xdotool mousemove " + std::to_string(bar.left + 20) + " " + std::to_string(MidY(bar)) +
                  " click 1"));
  Shot(frame->WindowRectOnScreen(), "frame_widget_menu_open");
  // Down selects the first entry and Return takes it. Its id is the same as that of the button
  // clicked above, so only the source tells the two commands apart.
  ASSERT_TRUE(Shell("xdotool key Down key Return"));
  EXPECT_TRUE(qmtest::WaitFor([&] { return recorder.Saw(57601, CommandSource::kMenu); }));
}

}  // namespace
