// Frame windows of the window layer on an X display of their own (run under
// xvfb-run): a frame loaded from resource 128 with a view, a toolbar and a
// status bar, on a user-interface thread of its own. Shows that exactly the
// commands without a handler are greyed in the menu and the toolbar and that
// their keys do nothing, that the View toggles hide and show the bars with
// their check marks, and that clicks and keys through XTest (xdotool) reach
// the handlers on the frame's thread. Screenshots stay in the test output.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gui/AfxFrame.h"
#include "platform/gui/AfxResources.h"
#include "platform/gui/FrameWidget.h"
#include "platform/gui/GuiToolkit.h"
#include "tests/common/WaitFor.h"
#include "tests/platform/gui/ScreenShots.h"

namespace {

using qmguitest::OutputDir;
using qmguitest::Shell;
using qmguitest::Shot;

std::string Gbk(const char* utf8) { return qmafx::ToGbk(CString(utf8)); }

std::string Point(int x, int y) { return std::to_string(x) + " " + std::to_string(y); }

// Commands that ran (not only asked about), with the thread they ran on.
struct Ran {
  std::mutex lock;
  std::vector<std::pair<UINT, DWORD>> commands;
  void Add(UINT id) {
    std::lock_guard<std::mutex> guard(lock);
    commands.emplace_back(id, GetCurrentThreadId());
  }
  int Count(UINT id) {
    std::lock_guard<std::mutex> guard(lock);
    int n = 0;
    for (const auto& c : commands) n += c.first == id;
    return n;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(lock);
    commands.clear();
  }
  std::vector<std::pair<UINT, DWORD>> All() {
    std::lock_guard<std::mutex> guard(lock);
    return commands;
  }
};
Ran g_ran;             // what the handlers did
Ran g_routed;          // every command the frame's route was asked to run

class TestApp : public CWinApp {
 public:
  TestApp() : CWinApp(L"FrameTest") {}
  afx_msg void OnAbout() { g_ran.Add(ID_APP_ABOUT); }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(TestApp, CWinApp)
  ON_COMMAND(ID_APP_ABOUT, OnAbout)
END_MESSAGE_MAP()
TestApp theApp;

// The view carries the demonstration commands.
class TestView : public CWnd {
 public:
  afx_msg void OnFileOpen() { g_ran.Add(ID_FILE_OPEN); }
  afx_msg void OnCharacterDisplay() { g_ran.Add(32787); }
  afx_msg void OnVideoMove() { g_ran.Add(32776); }
  afx_msg void OnColorBar() { g_ran.Add(32774); }
  afx_msg void OnBoardClear() { g_ran.Add(32777); }
  afx_msg void OnBoardSpeedTest() { g_ran.Add(32778); }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(TestView, CWnd)
  ON_COMMAND(ID_FILE_OPEN, OnFileOpen)
  ON_COMMAND(32787, OnCharacterDisplay)
  ON_COMMAND(32776, OnVideoMove)
  ON_COMMAND(32774, OnColorBar)
  ON_COMMAND(32777, OnBoardClear)
  ON_COMMAND(32778, OnBoardSpeedTest)
END_MESSAGE_MAP()

const UINT kIndicators[] = {ID_SEPARATOR, ID_INDICATOR_CAPS, ID_INDICATOR_NUM, ID_INDICATOR_SCRL};

// A frame as a card window makes it: view, toolbar and status bar in OnCreate,
// commands offered to the view first.
class TestFrame : public CFrameWnd {
 public:
  CStatusBar m_wndStatusBar;
  CToolBar m_wndToolBar;
  TestView m_wndView;

  int OnCreate(LPCREATESTRUCT cs) override {
    if (CFrameWnd::OnCreate(cs) == -1) return -1;
    if (!m_wndView.Create(nullptr, nullptr, AFX_WS_DEFAULT_VIEW, RECT{0, 0, 0, 0}, this, AFX_IDW_PANE_FIRST))
      return -1;
    if (!m_wndToolBar.CreateEx(this, TBSTYLE_FLAT,
                               WS_CHILD | WS_VISIBLE | CBRS_TOP | CBRS_GRIPPER | CBRS_TOOLTIPS | CBRS_FLYBY |
                                   CBRS_SIZE_DYNAMIC) ||
        !m_wndToolBar.LoadToolBar(128))
      return -1;
    if (!m_wndStatusBar.Create(this) || !m_wndStatusBar.SetIndicators(kIndicators, 4)) return -1;
    m_wndToolBar.EnableDocking(CBRS_ALIGN_ANY);
    EnableDocking(CBRS_ALIGN_ANY);
    DockControlBar(&m_wndToolBar);
    return 0;
  }
  void OnSetFocus(CWnd*) override { m_wndView.SetFocus(); }
  BOOL OnCmdMsg(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* info) override {
    if (code == CN_COMMAND && !info) g_routed.Add(id);
    if (m_wndView.OnCmdMsg(id, code, extra, info)) return TRUE;
    return CFrameWnd::OnCmdMsg(id, code, extra, info);
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(TestFrame, CFrameWnd)
  ON_WM_SETFOCUS()
END_MESSAGE_MAP()

struct Shared {
  std::atomic<TestFrame*> frame{nullptr};
  std::atomic<HWND> hwnd{nullptr};
  std::atomic<DWORD> thread{0};
  std::atomic<bool> ended{false};
  std::string titleAfterLoad;  // written before `frame` is published
};
Shared* g_shared = nullptr;

class FrameThread : public CWinThread {
  DECLARE_DYNCREATE(FrameThread)
 public:
  BOOL InitInstance() override {
    g_shared->thread = GetCurrentThreadId();
    auto* frame = new TestFrame;
    m_pMainWnd = frame;
    if (!frame->LoadFrame(128, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE)) {
      m_pMainWnd = nullptr;
      return FALSE;
    }
    frame->ShowWindow(SW_SHOW);
    frame->UpdateWindow();
    CString title;
    frame->GetWindowText(title);
    g_shared->titleAfterLoad = qmafx::ToUtf8(title);
    frame->SetWindowText(L"CgDemoQm4400Ruz Card 0");
    g_shared->hwnd = frame->m_hWnd;
    g_shared->frame = frame;
    return TRUE;
  }
  int ExitInstance() override {
    g_shared->ended = true;
    return CWinThread::ExitInstance();
  }
};
IMPLEMENT_DYNCREATE(FrameThread, CWinThread)

void RegisterResources() {
  qmres::Menu menu;
  auto popup = [](const char* text, std::vector<qmres::MenuItem> items) {
    return qmres::MenuItem{0, Gbk(text), std::move(items)};
  };
  auto item = [](UINT id, const char* text) { return qmres::MenuItem{id, Gbk(text), {}}; };
  menu.items = {
      popup("文件(&File)", {item(57601, "打开文件(&Open File)")}),
      popup("效果演示(&Demo)", {item(32787, "字幕显示(Character Display)"), item(32776, "动态效果(Video Move)"),
                                item(32772, "硬件滚屏(Hardware Move)"), item(32774, "彩条(Color bar)"),
                                item(32777, "清屏(Board Clear)"), item(32778, "写屏速度测试(Board Speed Test)"),
                                item(32779, "视频取样(Sample video)")}),
      popup("板卡(board)", {item(32782, "板卡设置(&Board Setup)"), item(32783, "板卡信息(Board Information)")}),
      item(32775, "用户数据(User Data)"),
      popup("视图(&View)", {item(59392, "工具条(&Toolbar)"), item(59393, "状态栏(&Status Bar)")}),
      popup("帮助(&Help)", {item(57664, "关于演示程序(&About Demo)")}),
  };
  ASSERT_TRUE(qmres::RegisterMenu(128, menu));
  ASSERT_TRUE(qmres::RegisterToolBar(128, qmres::ToolBar{18, 18, {57601, 0, 57635, 57634, 57637, 0, 57607, 0, 57664,
                                                                   32788}}));
  using qmres::FALT;
  using qmres::FCONTROL;
  using qmres::FSHIFT;
  using qmres::FVIRTKEY;
  qmres::AcceleratorTable keys;
  keys.entries = {{FVIRTKEY | FCONTROL, 'C', 57634}, {FVIRTKEY | FCONTROL, 'D', 32780},
                  {FVIRTKEY | FCONTROL, 'V', 57637}, {FVIRTKEY | FALT, VK_BACK, 57643},
                  {FVIRTKEY | FSHIFT, VK_DELETE, 57635}, {FVIRTKEY, VK_F6, 57680},
                  {FVIRTKEY | FSHIFT, VK_F6, 57681}, {FVIRTKEY | FCONTROL, VK_INSERT, 57634},
                  {FVIRTKEY | FSHIFT, VK_INSERT, 57637}, {FVIRTKEY | FCONTROL, 'X', 57635},
                  {FVIRTKEY | FCONTROL, 'Z', 57643},
                  // One key of a handled command, to show that keys do arrive.
                  {FVIRTKEY | FCONTROL, 'O', 57601}};
  ASSERT_TRUE(qmres::RegisterAccelerators(128, keys));
  const std::pair<UINT, const char*> strings[] = {
      {128, "CgDemoQm4400ruz"},
      {57344, "CgDemoQm4400ruz"},
      {57345, "Ready"},
      {59137, "CAP"},
      {59138, "NUM"},
      {59139, "SCRL"},
      {59392, "Show or hide the toolbar\nToggle ToolBar"},
      {59393, "Show or hide the status bar\nToggle StatusBar"},
      {57601, "Open file\nOpen"},
      {57664, "Display program information, version number and copyright\nAbout"},
      {57635, "Cut the selection and put it on the Clipboard\nCut"},
  };
  for (const auto& s : strings) ASSERT_TRUE(qmres::RegisterString(s.first, Gbk(s.second)));
}

class AfxFrameTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    started = qmgui::StartToolkit();
    xdotool = Shell("xdotool version");
  }
  static void TearDownTestSuite() { qmgui::StopToolkit(); }

  void SetUp() override {
    if (!started) GTEST_SKIP() << "no X display (run under xvfb-run)";
    RegisterResources();
    g_ran.Clear();
    g_routed.Clear();
    g_shared = &shared;
    auto* thread = static_cast<FrameThread*>(
        AfxBeginThread(RUNTIME_CLASS(FrameThread), THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED));
    ASSERT_NE(thread, nullptr);
    thread->ResumeThread();
    ASSERT_TRUE(qmtest::WaitFor([&] { return shared.frame.load() || shared.ended.load(); }, 10000));
    frame = shared.frame.load();
    ASSERT_NE(frame, nullptr);
    widget = frame->Widget();
    ASSERT_NE(widget, nullptr);
    // On the screen with the bars laid out and the first idle pass done.
    ASSERT_TRUE(qmtest::WaitFor([&] {
      const RECT tool = widget->ToolRectOnScreen(57601);
      return tool.right > tool.left && !widget->MenuItem(32772).enabled;
    }));
  }
  void TearDown() override {
    if (shared.hwnd.load()) {
      PostMessage(shared.hwnd.load(), WM_CLOSE, 0, 0);
      EXPECT_TRUE(qmtest::WaitFor([&] { return shared.ended.load(); }, 10000));
      EXPECT_TRUE(qmtest::WaitFor([] { return qmafx::LiveWindowCount() == 0; }, 5000));
    }
    g_shared = nullptr;
  }

  static bool started;
  static bool xdotool;
  Shared shared;
  TestFrame* frame = nullptr;
  qmgui::FrameWidget* widget = nullptr;
};
bool AfxFrameTest::started = false;
bool AfxFrameTest::xdotool = false;

TEST_F(AfxFrameTest, FrameComesFromItsResources) {
  EXPECT_EQ(shared.titleAfterLoad, "CgDemoQm4400ruz");
  EXPECT_EQ(widget->Title(), "CgDemoQm4400Ruz Card 0");
  EXPECT_EQ(widget->MenuTitles(), (std::vector<std::string>{"文件(&File)", "效果演示(&Demo)", "板卡(board)",
                                                            "用户数据(User Data)", "视图(&View)", "帮助(&Help)"}));
  // Status bar: the idle text, then the indicators (blank while the locks are off).
  EXPECT_EQ(frame->m_wndStatusBar.GetCount(), 4);
  EXPECT_EQ(qmafx::ToUtf8(frame->m_wndStatusBar.GetPaneText(0)), "Ready");
  EXPECT_EQ(frame->m_wndStatusBar.CommandToIndex(ID_INDICATOR_NUM), 2);
  // Toolbar: tooltips and fly-by texts from the "prompt\ntip" strings.
  EXPECT_EQ(frame->m_wndToolBar.GetCount(), 10);
  EXPECT_EQ(widget->ToolTip(57601), "Open");
  EXPECT_EQ(widget->ToolPrompt(57601), "Open file");
  EXPECT_EQ(widget->ToolTip(57635), "Cut");
  EXPECT_EQ(widget->ToolPrompt(32788), "");  // no string: no texts
  // The bars are children with the framework's ids; the view fills the rest.
  EXPECT_EQ(frame->GetControlBar(AFX_IDW_TOOLBAR), &frame->m_wndToolBar);
  EXPECT_EQ(frame->GetControlBar(AFX_IDW_STATUS_BAR), &frame->m_wndStatusBar);
  EXPECT_EQ(frame->GetDlgItem(AFX_IDW_PANE_FIRST), &frame->m_wndView);
  RECT view{};
  EXPECT_TRUE(qmtest::WaitFor([&] {
    ::GetClientRect(frame->m_wndView.m_hWnd, &view);
    return view.right > 300 && view.bottom > 200;
  })) << view.right << "x" << view.bottom;
  Shot(widget->WindowRectOnScreen(), "frame_menu_toolbar_status");
}

TEST_F(AfxFrameTest, ExactlyTheCommandsWithoutHandlerAreGreyed) {
  const struct {
    UINT id;
    bool inMenu, inToolbar, enabled;
  } cases[] = {
      {57601, true, true, true},    {32787, true, false, true},  {32776, true, false, true},
      {32774, true, false, true},   {32777, true, false, true},  {32778, true, false, true},
      {59392, true, false, true},   {59393, true, false, true},  {57664, true, true, true},
      {32772, true, false, false},  {32779, true, false, false}, {32782, true, false, false},
      {32783, true, false, false},  {32775, true, false, false}, {57635, false, true, false},
      {57634, false, true, false},  {57637, false, true, false}, {57607, false, true, false},
      {32788, false, true, false},
  };
  // The idle pass that greys the commands runs on the window's thread, item by
  // item: wait until it has reached every one before reading them.
  qmtest::WaitFor([&] {
    for (const auto& c : cases) {
      if (c.inMenu && widget->MenuItem(c.id).enabled != c.enabled) return false;
      if (c.inToolbar && widget->ToolItem(c.id).enabled != c.enabled) return false;
    }
    return true;
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const qmgui::FrameWidget::ItemState menu = widget->MenuItem(c.id), tool = widget->ToolItem(c.id);
    EXPECT_EQ(menu.found, c.inMenu);
    EXPECT_EQ(tool.found, c.inToolbar);
    if (c.inMenu) {
      EXPECT_EQ(menu.enabled, c.enabled);
    }
    if (c.inToolbar) {
      EXPECT_EQ(tool.enabled, c.enabled);
    }
  }
  // The View items carry check marks: both bars are shown.
  EXPECT_TRUE(widget->MenuItem(59392).checked);
  EXPECT_TRUE(widget->MenuItem(59393).checked);
  Shot(widget->WindowRectOnScreen(), "frame_greyed_commands");
}

TEST_F(AfxFrameTest, ViewTogglesHideAndShowTheBarsWithTheirCheckMarks) {
  const HWND hwnd = shared.hwnd.load();
  const struct {
    UINT id;
    bool (qmgui::FrameWidget::*shown)() const;
  } toggles[] = {{ID_VIEW_TOOLBAR, &qmgui::FrameWidget::ToolBarShown},
                 {ID_VIEW_STATUS_BAR, &qmgui::FrameWidget::StatusBarShown}};
  // The view gets the room of a hidden bar and gives it back.
  auto viewHeight = [&] {
    RECT r{};
    ::GetClientRect(frame->m_wndView.m_hWnd, &r);
    return r.bottom - r.top;
  };
  const LONG full = viewHeight();
  for (const auto& t : toggles) {
    SCOPED_TRACE(t.id);
    for (bool want : {false, true}) {
      ASSERT_TRUE(PostMessage(hwnd, WM_COMMAND, static_cast<WPARAM>(MAKELONG(t.id, 0)), 0));
      EXPECT_TRUE(qmtest::WaitFor([&] { return (widget->*t.shown)() == want; }));
      EXPECT_TRUE(qmtest::WaitFor([&] { return widget->MenuItem(t.id).checked == want; }));
      EXPECT_TRUE(qmtest::WaitFor([&] { return want ? viewHeight() == full : viewHeight() > full; }))
          << full << " -> " << viewHeight();
      if (!want && t.id == ID_VIEW_STATUS_BAR) Shot(widget->WindowRectOnScreen(), "frame_bars_hidden");
    }
  }
  // The other bar was left alone each time.
  EXPECT_TRUE(widget->ToolBarShown());
  EXPECT_TRUE(widget->StatusBarShown());
}

TEST_F(AfxFrameTest, ScriptedInputReachesTheHandlersOnTheFramesThread) {
  if (!xdotool) GTEST_SKIP() << "xdotool is not installed";
  const DWORD frameThread = shared.thread.load();
  // For the eye: the Demo menu open, its items without handler greyed.
  const RECT bar = widget->MenuBarRectOnScreen();
  ASSERT_TRUE(Shell("xdotool mousemove " + Point(bar.left + 130, (bar.top + bar.bottom) / 2) + " click 1"));
  Shell("sleep 0.3");
  Shot(widget->WindowRectOnScreen(), "frame_demo_menu_open");
  ASSERT_TRUE(Shell("xdotool key Escape"));
  // A menu command: open the first menu by its title, take its first item.
  ASSERT_TRUE(Shell("xdotool mousemove " + Point(bar.left + 20, (bar.top + bar.bottom) / 2) + " click 1"));
  ASSERT_TRUE(Shell("xdotool key Down key Return"));
  ASSERT_TRUE(qmtest::WaitFor([] { return g_ran.Count(ID_FILE_OPEN) == 1; }));
  // A toolbar button of the application's command, and a disabled one.
  const RECT cut = widget->ToolRectOnScreen(57635), about = widget->ToolRectOnScreen(57664);
  ASSERT_TRUE(Shell("xdotool mousemove " + Point((cut.left + cut.right) / 2, (cut.top + cut.bottom) / 2) +
                    " click 1"));
  ASSERT_TRUE(Shell("xdotool mousemove " + Point((about.left + about.right) / 2, (about.top + about.bottom) / 2) +
                    " click 1"));
  ASSERT_TRUE(qmtest::WaitFor([] { return g_ran.Count(ID_APP_ABOUT) == 1; }));
  // Resting on a button shows its fly-by text in the message pane; leaving
  // the toolbar brings the idle text back.
  const RECT open = widget->ToolRectOnScreen(57601);
  ASSERT_TRUE(Shell("xdotool mousemove " + Point((open.left + open.right) / 2, (open.top + open.bottom) / 2)));
  EXPECT_TRUE(qmtest::WaitFor([&] { return widget->PaneText(0) == "Open file"; })) << widget->PaneText(0);

  // Keys of unhandled commands do nothing; the handled key behind them runs,
  // so all of them have been looked at by then.
  const RECT client = widget->ClientRectOnScreen();
  ASSERT_TRUE(Shell("xdotool mousemove " + Point((client.left + client.right) / 2, (client.top + client.bottom) / 2) +
                    " click 1"));
  EXPECT_TRUE(qmtest::WaitFor([&] { return widget->PaneText(0) == "Ready"; })) << widget->PaneText(0);
  ASSERT_TRUE(Shell("xdotool key ctrl+c key ctrl+d key shift+Delete key F6 key ctrl+z key ctrl+o"));
  EXPECT_TRUE(qmtest::WaitFor([] { return g_ran.Count(ID_FILE_OPEN) == 2; }));
  for (const auto& c : g_routed.All()) {
    EXPECT_TRUE(c.first == ID_FILE_OPEN || c.first == ID_APP_ABOUT) << "ran " << c.first;
    EXPECT_EQ(c.second, frameThread);
  }
  for (const auto& c : g_ran.All()) EXPECT_EQ(c.second, frameThread);
}

}  // namespace
