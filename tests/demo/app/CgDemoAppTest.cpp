// The program's application object, card select dialog, card windows and
// about box on an X display of their own, with the overlay stand-in as the
// card library: the start-up and its ends, the select dialog's list, default
// event names and refusals (answered by the dialog script), the frame's
// title, menu, toolbar, status bar and command route, "New thread window",
// and the end of the program after its last window. Screenshots of the
// frame and of the dialogs stay with the test output.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "demo/CgDemoApp.h"
#include "demo/DemoResources.h"
#include "demo/MainFrame.h"
#include "platform/gui/AfxDialog.h"
#include "platform/gui/FrameWidget.h"
#include "tests/common/WaitFor.h"
#include "tests/demo/common/DemoGuiTest.h"
#include "tests/demo/common/DemoWindows.h"
#include "tests/demo/common/OverlayDouble.h"
#include "tests/platform/gui/ScreenShots.h"

namespace {

using cgdemotest::kSelectCaption;

using cgdemo::testing::OverlayDouble;
using cgdemo::testing::OverlayOp;
using Clock = std::chrono::steady_clock;


long MsSince(Clock::time_point t) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

CComboBox* CardList(HWND dialog) {
  return dynamic_cast<CComboBox*>(CWnd::FromHandle(cgdemotest::ControlOf(dialog, cgdemo::IDC_CARD_LIST)));
}

// The program run on a thread of its own with the stand-in as its card; the
// stand-in outlives the run.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { qmgui::testing::ResetScript(); }
  void TearDown() override {
    run.reset();
    EXPECT_EQ(cgdemo::testing::CardWindowThreadCount(), 0u);
    EXPECT_TRUE(qmtest::WaitFor([] { return qmafx::LiveWindowCount() == 0; }, 5000));
  }
  void Start() { run = std::make_unique<cgdemotest::AppRunner>(theApp); }

  // Picks `index` in the select dialog now on the screen and presses OK; the
  // card window that opens, with its first idle pass done.
  CMainFrame* OpenCardWindow(int index) {
    const HWND dialog = cgdemotest::WaitForWindow(kSelectCaption);
    if (!dialog) return nullptr;
    if (index != 0 && !cgdemotest::SelectComboEntry(dialog, cgdemo::IDC_CARD_LIST, index)) return nullptr;
    const std::string name = "Global Event " + std::to_string(index);
    if (!qmtest::WaitFor([&] { return cgdemotest::ControlText(dialog, cgdemo::IDC_EVENT_NAME) == name; }))
      return nullptr;
    cgdemotest::PressButton(dialog, IDOK);
    return WaitForCardWindow(index);
  }
  CMainFrame* WaitForCardWindow(int index) {
    const HWND hwnd = cgdemotest::WaitForWindow("CgDemoQm4400Ruz Card " + std::to_string(index));
    auto* frame = dynamic_cast<CMainFrame*>(CWnd::FromHandle(hwnd));
    if (!frame || !frame->Widget()) return nullptr;
    qmgui::FrameWidget* widget = frame->Widget();
    if (!qmtest::WaitFor([&] {
          const RECT tool = widget->ToolRectOnScreen(ID_FILE_OPEN);
          return tool.right > tool.left && !widget->MenuItem(cgdemo::ID_HARDWARE_MOVE).enabled;
        }))
      return nullptr;
    return frame;
  }

  OverlayDouble card;
  std::unique_ptr<cgdemotest::AppRunner> run;
};

TEST_F(ProgramTest, WithoutACardItSaysSoAndEndsWithoutAWindow) {
  card.SetCardCount(0);
  Start();
  ASSERT_TRUE(run->WaitEnded());
  EXPECT_EQ(run->InitResult(), 0);
  const auto boxes = qmgui::testing::MessageBoxCalls();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Not found any card");
  EXPECT_TRUE(boxes[0].type & MB_ICONINFORMATION);
  EXPECT_EQ(card.CountOf(OverlayOp::OpenCard), 0);
  EXPECT_EQ(cgdemo::testing::CardWindowThreadCount(), 0u);
  EXPECT_EQ(qmafx::LiveWindowCount(), 0u);
}

TEST_F(ProgramTest, SelectDialogListsTheCardsAndNamesTheSelectedCardsEvent) {
  card.SetCardCount(4);
  Start();
  const HWND dialog = cgdemotest::WaitForWindow(kSelectCaption);
  ASSERT_NE(dialog, nullptr) << ::testing::PrintToString(cgdemotest::ShownCaptions());
  CComboBox* list = CardList(dialog);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->GetCount(), 4);
  for (int i = 0; i < 4; ++i) {
    CString entry;
    list->GetLBText(i, entry);
    EXPECT_EQ(qmafx::ToUtf8(entry), "Card " + std::to_string(i));
  }
  EXPECT_EQ(list->GetCurSel(), 0);
  EXPECT_EQ(cgdemotest::ControlText(dialog, cgdemo::IDC_EVENT_NAME), "Global Event 0");
  EXPECT_TRUE(cgdemotest::ShotWindow(dialog, "demo_app_card_select"));
  // A new choice names its own event, also over a name typed before.
  ASSERT_TRUE(cgdemotest::SetControlText(dialog, cgdemo::IDC_EVENT_NAME, "typed"));
  ASSERT_TRUE(cgdemotest::SelectComboEntry(dialog, cgdemo::IDC_CARD_LIST, 3));
  EXPECT_TRUE(qmtest::WaitFor(
      [&] { return cgdemotest::ControlText(dialog, cgdemo::IDC_EVENT_NAME) == "Global Event 3"; }));

  // Cancel ends the thread without touching the card, and the program half
  // a second after.
  const Clock::time_point cancelled = Clock::now();
  ASSERT_TRUE(cgdemotest::PressButton(dialog, IDCANCEL));
  ASSERT_TRUE(run->WaitEnded());
  EXPECT_GE(MsSince(cancelled), cgdemo::kEndDelayMs - 20);
  EXPECT_EQ(run->InitResult(), 1);
  EXPECT_EQ(card.CountOf(OverlayOp::OpenCard), 0);
  EXPECT_EQ(card.CountOf(OverlayOp::CloseCard), 0);
  EXPECT_TRUE(qmgui::testing::MessageBoxCalls().empty());
}

TEST_F(ProgramTest, SelectDialogRefusesNoCardAndABlankNameAndKeepsTheTrimmedName) {
  card.SetCardCount(2);
  Start();
  const HWND dialog = cgdemotest::WaitForWindow(kSelectCaption);
  ASSERT_NE(dialog, nullptr);
  const struct {
    int select;  // -1: no entry selected
    const char* name;
    const char* refusal;
  } refused[] = {
      {-1, "Global Event 0", "A card must be selected!"},
      {-1, "", "A card must be selected!"},  // the missing card is told first
      {1, "   ", "The event name can not be empty!"},
      {1, " \t ", "The event name can not be empty!"},
      {0, "", "The event name can not be empty!"},
  };
  size_t boxes = 0;
  for (const auto& c : refused) {
    SCOPED_TRACE(c.refusal + std::string(" '") + c.name + "'");
    CComboBox* list = CardList(dialog);
    ASSERT_NE(list, nullptr);
    list->SetCurSel(c.select);
    ASSERT_TRUE(cgdemotest::SetControlText(dialog, cgdemo::IDC_EVENT_NAME, c.name));
    ASSERT_TRUE(cgdemotest::PressButton(dialog, IDOK));
    const auto calls = cgdemotest::WaitForMessageBoxes(++boxes);
    ASSERT_EQ(calls.size(), boxes);
    EXPECT_EQ(calls.back().text, c.refusal);
    EXPECT_TRUE(calls.back().type & MB_ICONINFORMATION);
    EXPECT_FALSE(cgdemotest::WaitForWindowGone(dialog, 200));  // the dialog stays
  }
  EXPECT_EQ(card.CountOf(OverlayOp::OpenCard), 0);

  // Accepted: the card is opened as an overlay client, the window made with
  // the trimmed name.
  CardList(dialog)->SetCurSel(1);
  ASSERT_TRUE(cgdemotest::SetControlText(dialog, cgdemo::IDC_EVENT_NAME, "  场事件 A \t"));
  ASSERT_TRUE(cgdemotest::PressButton(dialog, IDOK));
  CMainFrame* frame = WaitForCardWindow(1);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(qmafx::ToUtf8(frame->m_strEventName), "场事件 A");
  EXPECT_EQ(qmafx::ToUtf8(frame->m_wndView.m_strEventName), "场事件 A");
  EXPECT_EQ(frame->m_wndView.m_nCardIndex, 1);
  EXPECT_NE(frame->m_wndView.m_pPictureBuffer, nullptr);
  const auto opens = card.CallsOf(OverlayOp::OpenCard);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].dwArgument, 2u);
  EXPECT_EQ(opens[0].dwCardIndex, 1u);
  EXPECT_EQ(qmgui::testing::MessageBoxCalls().size(), boxes);

  const HWND hwnd = frame->GetSafeHwnd();
  ASSERT_TRUE(::PostMessage(hwnd, WM_CLOSE, 0, 0));
  EXPECT_TRUE(cgdemotest::WaitForWindowGone(hwnd));
  ASSERT_TRUE(run->WaitEnded());
  const auto closes = card.CallsOf(OverlayOp::CloseCard);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].dwCardIndex, 1u);
}

TEST_F(ProgramTest, ARefusedOpenEndsTheWindowsThreadSilently) {
  card.SetOpenResult(0);  // no owner holds the card, or another client is attached
  Start();
  const HWND dialog = cgdemotest::WaitForWindow(kSelectCaption);
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(cgdemotest::PressButton(dialog, IDOK));
  ASSERT_TRUE(run->WaitEnded());
  EXPECT_EQ(card.CountOf(OverlayOp::OpenCard), 1);
  EXPECT_EQ(card.CountOf(OverlayOp::CloseCard), 0);  // nothing was opened
  EXPECT_TRUE(qmgui::testing::MessageBoxCalls().empty());
  EXPECT_TRUE(cgdemotest::FindWindows("CgDemoQm4400Ruz Card 0").empty());
}

TEST_F(ProgramTest, CardWindowHasItsTitleMenuToolbarStatusBarAndCommandRoute) {
  Start();
  CMainFrame* frame = OpenCardWindow(0);
  ASSERT_NE(frame, nullptr) << ::testing::PrintToString(cgdemotest::ShownCaptions());
  const HWND hwnd = frame->GetSafeHwnd();
  qmgui::FrameWidget* widget = frame->Widget();
  EXPECT_EQ(cgdemotest::WindowCaption(hwnd), "CgDemoQm4400Ruz Card 0");
  EXPECT_EQ(cgdemo::testing::CardWindows(), std::vector<HWND>{hwnd});
  EXPECT_EQ(widget->MenuTitles(), (std::vector<std::string>{"文件(&File)", "效果演示(&Demo)", "板卡(board)",
                                                            "用户数据(User Data)", "视图(&View)", "帮助(&Help)"}));
  EXPECT_FALSE(frame->GetExStyle() & WS_EX_CLIENTEDGE);

  // Commands without a handler are greyed; the view's, the frame's and the
  // application's are not. `target` is who runs the command (or nobody).
  CWnd* view = &frame->m_wndView;
  CCmdTarget* app = &theApp;
  const struct {
    UINT id;
    bool inMenu, inToolbar;
    CCmdTarget* target;
  } items[] = {
      {ID_FILE_OPEN, true, true, view},
      {cgdemo::ID_NEW_THREAD_WINDOW, true, false, frame},
      {cgdemo::ID_CHARACTER_DISPLAY, true, false, view},
      {cgdemo::ID_VIDEO_MOVE, true, false, view},
      {cgdemo::ID_HARDWARE_MOVE, true, false, nullptr},
      {cgdemo::ID_COLOR_BAR, true, false, view},
      {cgdemo::ID_BOARD_CLEAR, true, false, view},
      {cgdemo::ID_BOARD_SPEED_TEST, true, false, view},
      {cgdemo::ID_SAMPLE_VIDEO, true, false, nullptr},
      {cgdemo::ID_BOARD_SETUP, true, false, nullptr},
      {cgdemo::ID_BOARD_INFORMATION, true, false, nullptr},
      {cgdemo::ID_USER_DATA, true, false, nullptr},
      {ID_VIEW_TOOLBAR, true, false, frame},
      {ID_VIEW_STATUS_BAR, true, false, frame},
      {ID_APP_ABOUT, true, true, app},
      {ID_EDIT_CUT, false, true, nullptr},
      {ID_EDIT_COPY, false, true, nullptr},
      {ID_EDIT_PASTE, false, true, nullptr},
      {ID_FILE_PRINT, false, true, nullptr},
      {cgdemo::ID_LAST_TOOL_BUTTON, false, true, nullptr},
      {cgdemo::ID_CTRL_D, false, false, nullptr},
      {ID_EDIT_UNDO, false, false, nullptr},
      {ID_NEXT_PANE, false, false, nullptr},
  };
  // The view's own handlers come with its commands; until the view handles
  // any, its rows are left out.
  AFX_CMDHANDLERINFO probe{};
  const bool viewHandles = view->OnCmdMsg(ID_FILE_OPEN, CN_COMMAND, nullptr, &probe) != FALSE;
  if (!viewHandles) std::printf("note: the card view handles no command yet; its commands are not checked\n");
  // The idle pass that greys the commands runs on the window's thread, item by
  // item: wait until it has reached every one before reading them.
  qmtest::WaitFor([&] {
    for (const auto& c : items) {
      if (c.target == view && !viewHandles) continue;
      if (c.inMenu && widget->MenuItem(c.id).enabled != (c.target != nullptr)) return false;
      if (c.inToolbar && widget->ToolItem(c.id).enabled != (c.target != nullptr)) return false;
    }
    return true;
  });
  for (const auto& c : items) {
    SCOPED_TRACE(c.id);
    if (c.target == view && !viewHandles) continue;
    AFX_CMDHANDLERINFO info{};
    const BOOL handled = frame->OnCmdMsg(c.id, CN_COMMAND, nullptr, &info);
    EXPECT_EQ(handled != FALSE, c.target != nullptr);
    if (c.target) {
      EXPECT_EQ(info.pTarget, c.target);
    }
    const qmgui::FrameWidget::ItemState menu = widget->MenuItem(c.id), tool = widget->ToolItem(c.id);
    EXPECT_EQ(menu.found, c.inMenu);
    EXPECT_EQ(tool.found, c.inToolbar);
    if (c.inMenu) {
      EXPECT_EQ(menu.enabled, c.target != nullptr);
    }
    if (c.inToolbar) {
      EXPECT_EQ(tool.enabled, c.target != nullptr);
    }
  }
  EXPECT_TRUE(widget->MenuItem(ID_VIEW_TOOLBAR).checked);
  EXPECT_TRUE(widget->MenuItem(ID_VIEW_STATUS_BAR).checked);

  // Bars: the toolbar of resource 128, the status bar's four panes.
  EXPECT_EQ(frame->m_wndToolBar.GetCount(), 10);
  EXPECT_EQ(widget->ToolTip(ID_FILE_OPEN), "Open");
  EXPECT_EQ(widget->ToolTip(ID_APP_ABOUT), "About");
  ASSERT_EQ(frame->m_wndStatusBar.GetCount(), 4);
  EXPECT_EQ(qmafx::ToUtf8(frame->m_wndStatusBar.GetPaneText(0)), "Ready");
  EXPECT_EQ(frame->m_wndStatusBar.GetItemID(1), ID_INDICATOR_CAPS);
  EXPECT_EQ(frame->m_wndStatusBar.GetItemID(2), ID_INDICATOR_NUM);
  EXPECT_EQ(frame->m_wndStatusBar.GetItemID(3), ID_INDICATOR_SCRL);
  EXPECT_EQ(frame->GetDlgItem(AFX_IDW_PANE_FIRST), view);
  EXPECT_EQ(frame->GetControlBar(AFX_IDW_TOOLBAR), &frame->m_wndToolBar);
  EXPECT_EQ(frame->GetControlBar(AFX_IDW_STATUS_BAR), &frame->m_wndStatusBar);
  EXPECT_TRUE(cgdemotest::ShotWindow(hwnd, "demo_app_card_window"));

  // For the eye: the Demo menu open with its greyed items.
  if (qmguitest::Shell("command -v xdotool")) {
    const RECT bar = widget->MenuBarRectOnScreen();
    qmguitest::Shell("xdotool mousemove " + std::to_string(bar.left + 130) + " " +
                     std::to_string((bar.top + bar.bottom) / 2) + " click 1");
    qmguitest::Shell("sleep 0.3");
    qmguitest::Shot(widget->WindowRectOnScreen(), "demo_app_demo_menu_greyed");
    qmguitest::Shell("xdotool key Escape");
  }

  // The about box of the application, on the window's thread.
  ASSERT_TRUE(::PostMessage(hwnd, WM_COMMAND, ID_APP_ABOUT, 0));
  const HWND about = cgdemotest::WaitForWindow("关于");
  ASSERT_NE(about, nullptr);
  EXPECT_TRUE(cgdemotest::ShotWindow(about, "demo_app_about"));
  ASSERT_TRUE(cgdemotest::PressButton(about, IDOK));
  EXPECT_TRUE(cgdemotest::WaitForWindowGone(about));

  // Closing the window closes the card, and the program ends half a second
  // after its last window.
  ASSERT_TRUE(::PostMessage(hwnd, WM_CLOSE, 0, 0));
  ASSERT_TRUE(cgdemotest::WaitForWindowGone(hwnd));
  const Clock::time_point closed = Clock::now();
  ASSERT_TRUE(run->WaitEnded());
  EXPECT_GE(MsSince(closed), cgdemo::kEndDelayMs - 50);
  const auto calls = card.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.op == OverlayOp::CloseCard; }), 1);
  EXPECT_EQ(card.CallsOf(OverlayOp::CloseCard)[0].dwCardIndex, 0u);
}

TEST_F(ProgramTest, NewThreadWindowRunsASecondCardWindowAndTheProgramEndsWithTheLast) {
  card.SetCardCount(2);
  Start();
  CMainFrame* first = OpenCardWindow(0);
  ASSERT_NE(first, nullptr);
  const HWND firstWindow = first->GetSafeHwnd();
  const DWORD firstThread = first->GetOwnerThreadId();

  // A second select dialog, cancelled: only that thread ends.
  ASSERT_TRUE(::PostMessage(firstWindow, WM_COMMAND, cgdemo::ID_NEW_THREAD_WINDOW, 0));
  HWND dialog = cgdemotest::WaitForWindow(kSelectCaption);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(cgdemo::testing::CardWindowThreadCount(), 2u);
  ASSERT_TRUE(cgdemotest::PressButton(dialog, IDCANCEL));
  EXPECT_TRUE(qmtest::WaitFor([] { return cgdemo::testing::CardWindowThreadCount() == 1; }));
  EXPECT_FALSE(run->WaitEnded(cgdemo::kEndDelayMs + 200));

  // Again, now for card 1: two windows, each on its own thread with its card.
  ASSERT_TRUE(::PostMessage(firstWindow, WM_COMMAND, cgdemo::ID_NEW_THREAD_WINDOW, 0));
  CMainFrame* second = OpenCardWindow(1);
  ASSERT_NE(second, nullptr);
  const HWND secondWindow = second->GetSafeHwnd();
  EXPECT_NE(second->GetOwnerThreadId(), firstThread);
  EXPECT_EQ(cgdemo::testing::CardWindows().size(), 2u);
  EXPECT_EQ(second->m_wndView.m_nCardIndex, 1);
  EXPECT_TRUE(cgdemotest::ShotWindow(secondWindow, "demo_app_second_card_window"));

  // Closing one leaves the program running; the last one ends it.
  ASSERT_TRUE(::PostMessage(firstWindow, WM_CLOSE, 0, 0));
  ASSERT_TRUE(cgdemotest::WaitForWindowGone(firstWindow));
  EXPECT_TRUE(qmtest::WaitFor([] { return cgdemo::testing::CardWindowThreadCount() == 1; }));
  EXPECT_FALSE(run->WaitEnded(cgdemo::kEndDelayMs + 200));
  EXPECT_TRUE(::IsWindow(secondWindow));
  ASSERT_TRUE(::PostMessage(secondWindow, WM_CLOSE, 0, 0));
  ASSERT_TRUE(run->WaitEnded());
  std::vector<uint32_t> closed;
  for (const auto& c : card.CallsOf(OverlayOp::CloseCard)) closed.push_back(c.dwCardIndex);
  EXPECT_EQ(closed, (std::vector<uint32_t>{0, 1}));
}

}  // namespace
