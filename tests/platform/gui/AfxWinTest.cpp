// The window layer's core on an X display of its own (run under xvfb-run):
// user-interface threads with their own queues, windows whose widgets live on
// the toolkit's thread, messages posted and sent between threads, message
// maps and the command route, the message box and the resource registry.
#include <gtest/gtest.h>

#include <wx/wx.h>
#undef _T

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/gui/AfxResources.h"
#include "platform/gui/AfxWin.h"
#include "platform/gui/GuiToolkit.h"
#include "platform/win/Kernel.h"
#include "platform/win/Sinks.h"
#include "tests/common/WaitFor.h"

namespace {

constexpr UINT kViewCmd = 32787;
constexpr UINT kFrameCmd = 32771;
constexpr UINT kAppCmd = 57664;
constexpr UINT kNoneCmd = 32772;
constexpr UINT kUpdateOnlyCmd = 59392;  // an update handler, no command handler
constexpr UINT kUpdateOffCmd = 32774;   // a command handler its update handler disables
constexpr UINT kBlockCmd = 32776;
constexpr UINT kBoxCmd = 32777;
constexpr UINT kDestroyCmd = 32778;
constexpr UINT kGraphEvent = WM_USER + 20;
constexpr UINT kSum = WM_USER + 21;
constexpr UINT kQueryUi = WM_USER + 30;

// What the handlers of one frame saw, and on which thread.
struct Seen {
  std::mutex lock;
  std::map<std::string, std::vector<DWORD>> byName;
  void Add(const std::string& name) {
    std::lock_guard<std::mutex> guard(lock);
    byName[name].push_back(GetCurrentThreadId());
  }
  std::vector<DWORD> Of(const std::string& name) {
    std::lock_guard<std::mutex> guard(lock);
    return byName[name];
  }
};

class TestApp : public CWinApp {
 public:
  TestApp() : CWinApp(L"AfxTest") {}
  Seen seen;
  afx_msg void OnAppCmd() { seen.Add("app"); }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(TestApp, CWinApp)
  ON_COMMAND(kAppCmd, OnAppCmd)
END_MESSAGE_MAP()
TestApp theApp;

// The settings and observations of one frame thread.
struct FrameSetup {
  std::wstring title = L"frame";
  int x = 0, y = 0;
  HANDLE block = nullptr;  // kBlockCmd waits on it
  HACCEL accel = nullptr;  // translated by the frame
  Seen seen;
  std::atomic<HWND> frame{nullptr};
  std::atomic<HWND> view{nullptr};
  std::atomic<DWORD> threadId{0};
  std::atomic<bool> blocking{false};
  std::atomic<int> paints{0};
  std::atomic<DWORD> paintThread{0};
  std::atomic<int> boxResult{0};
  std::atomic<bool> exited{false};
  std::atomic<DWORD> exitThread{0};
  std::atomic<bool> deleted{false};
  std::atomic<bool> frameGone{false};
  std::mutex graphLock;
  std::vector<std::tuple<DWORD, WPARAM, LPARAM>> graphEvents;
};

class TestView : public CWnd {
 public:
  FrameSetup* setup = nullptr;
  afx_msg void OnPaint() override {
    setup->paintThread = GetCurrentThreadId();
    ++setup->paints;
    Validate();
  }
  afx_msg void OnViewCmd() { setup->seen.Add("view"); }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(TestView, CWnd)
  ON_WM_PAINT()
  ON_COMMAND(kViewCmd, OnViewCmd)
END_MESSAGE_MAP()

// A top-level window with a child view; commands go to the view, then the
// frame, then the application.
class TestFrame : public CWnd {
 public:
  explicit TestFrame(FrameSetup* s) : setup(s) { m_view.setup = s; }
  FrameSetup* setup;
  TestView m_view;

  afx_msg int OnCreate(LPCREATESTRUCT cs) override {
    if (CWnd::OnCreate(cs) == -1) return -1;
    if (!m_view.Create(nullptr, L"", WS_CHILD | WS_VISIBLE, RECT{0, 0, 200, 100}, this, AFX_IDW_PANE_FIRST))
      return -1;
    return 0;
  }
  BOOL OnCmdMsg(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* info) override {
    if (m_view.OnCmdMsg(id, code, extra, info)) return TRUE;
    if (CWnd::OnCmdMsg(id, code, extra, info)) return TRUE;
    CWinApp* app = AfxGetApp();
    return app && app->OnCmdMsg(id, code, extra, info);
  }
  afx_msg void OnFrameCmd() { setup->seen.Add("frame"); }
  afx_msg void OnUpdateOffCmd() { setup->seen.Add("updateOff"); }
  afx_msg void OnUpdateOnly(CCmdUI* ui) {
    ui->Enable(TRUE);
    ui->SetCheck(1);
  }
  afx_msg void OnUpdateOff(CCmdUI* ui) { ui->Enable(FALSE); }
  afx_msg void OnBlock() {
    setup->blocking = true;
    WaitForSingleObject(setup->block, INFINITE);
    setup->seen.Add("block");
  }
  afx_msg void OnBox() { setup->boxResult = AfxMessageBox(L"Box of " + CString(setup->title), MB_ICONINFORMATION); }
  afx_msg void OnDestroyCmd() { DestroyWindow(); }
  afx_msg LRESULT OnGraphEvent(WPARAM w, LPARAM l) {
    std::lock_guard<std::mutex> guard(setup->graphLock);
    setup->graphEvents.emplace_back(GetCurrentThreadId(), w, l);
    return 0;
  }
  afx_msg LRESULT OnSum(WPARAM w, LPARAM l) {
    setup->seen.Add("sum");
    return static_cast<LRESULT>(w) + l;
  }
  // The state the command route gives an id: bit 0 enabled, bit 1 checked.
  afx_msg LRESULT OnQueryUi(WPARAM id, LPARAM) {
    CCmdUI ui;
    ui.m_nID = static_cast<UINT>(id);
    ui.DoUpdate(this, TRUE);
    return (ui.m_bEnabled ? 1 : 0) | (ui.m_nCheck ? 2 : 0);
  }
  BOOL PreTranslateMessage(MSG* msg) override {
    if (setup->accel && TranslateAccelerator(m_hWnd, setup->accel, msg)) return TRUE;
    if (msg->message == WM_KEYDOWN) setup->seen.Add("key");
    return FALSE;
  }
  void PostNcDestroy() override {
    setup->frameGone = true;
    delete this;
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(TestFrame, CWnd)
  ON_WM_CREATE()
  ON_COMMAND(kFrameCmd, OnFrameCmd)
  ON_COMMAND(kUpdateOffCmd, OnUpdateOffCmd)
  ON_UPDATE_COMMAND_UI(kUpdateOnlyCmd, OnUpdateOnly)
  ON_UPDATE_COMMAND_UI(kUpdateOffCmd, OnUpdateOff)
  ON_COMMAND(kBlockCmd, OnBlock)
  ON_COMMAND(kBoxCmd, OnBox)
  ON_COMMAND(kDestroyCmd, OnDestroyCmd)
  ON_MESSAGE(kGraphEvent, OnGraphEvent)
  ON_MESSAGE(kSum, OnSum)
  ON_MESSAGE(kQueryUi, OnQueryUi)
END_MESSAGE_MAP()

class FrameThread : public CWinThread {
  DECLARE_DYNCREATE(FrameThread)
 public:
  std::shared_ptr<FrameSetup> setup;
  BOOL InitInstance() override {
    setup->threadId = GetCurrentThreadId();
    auto* frame = new TestFrame(setup.get());
    if (!frame->CreateEx(0, nullptr, setup->title.c_str(), WS_OVERLAPPEDWINDOW, setup->x, setup->y, 320, 240,
                         nullptr, nullptr)) {
      delete frame;
      return FALSE;
    }
    m_pMainWnd = frame;
    frame->ShowWindow(SW_SHOW);
    frame->UpdateWindow();
    setup->view = frame->m_view.m_hWnd;
    setup->frame = frame->m_hWnd;
    return TRUE;
  }
  int ExitInstance() override {
    setup->exitThread = GetCurrentThreadId();
    setup->exited = true;
    return CWinThread::ExitInstance();
  }
  ~FrameThread() override {
    if (setup) setup->deleted = true;
  }
};
IMPLEMENT_DYNCREATE(FrameThread, CWinThread)

std::shared_ptr<FrameSetup> StartFrame(const std::wstring& title, int x, int y, HACCEL accel = nullptr) {
  auto setup = std::make_shared<FrameSetup>();
  setup->accel = accel;
  setup->title = title;
  setup->x = x;
  setup->y = y;
  auto* thread = static_cast<FrameThread*>(
      AfxBeginThread(RUNTIME_CLASS(FrameThread), THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED));
  if (!thread) return nullptr;
  thread->setup = setup;
  thread->ResumeThread();
  if (!qmtest::WaitFor([&] { return setup->frame.load() != nullptr || setup->exited.load(); }, 10000)) return nullptr;
  return setup->frame.load() ? setup : nullptr;
}

bool CloseFrame(const std::shared_ptr<FrameSetup>& setup) {
  PostMessage(setup->frame, WM_CLOSE, 0, 0);
  return qmtest::WaitFor([&] { return setup->deleted.load(); }, 10000);
}

// Presses the button of an open message box of the layer (GUI thread).
bool PressBoxButton(const wxString& caption, const wxString& label) {
  bool pressed = false;
  qmgui::RunOnGuiThread([&] {
    for (wxWindow* top : wxTopLevelWindows) {
      auto* dialog = dynamic_cast<wxDialog*>(top);
      if (!dialog || dialog->GetTitle() != caption || !dialog->IsShown()) continue;
      for (wxWindow* child : dialog->GetChildren()) {
        auto* button = dynamic_cast<wxButton*>(child);
        if (!button || button->GetLabel() != label) continue;
        wxCommandEvent press(wxEVT_BUTTON, button->GetId());
        press.SetEventObject(button);
        button->ProcessWindowEvent(press);
        pressed = true;
        return;
      }
    }
  });
  return pressed;
}

class AfxWinTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    started = qmgui::StartToolkit();
    qmafx::InstallMessageBox();
    qmafx::InstallWindowMessagePoster();
  }
  static void TearDownTestSuite() {
    qmwin::SetMessageBoxHandler(nullptr);
    qmwin::SetWindowMessagePoster(nullptr);
    qmgui::StopToolkit();
  }
  void SetUp() override {
    if (!started) GTEST_SKIP() << "no X display (run under xvfb-run)";
    qmgui::testing::ResetScript();
    qmgui::testing::SetScripted(false);
  }
  void TearDown() override {
    qmgui::testing::SetScripted(false);
    // Every window of a test is gone with its thread.
    EXPECT_TRUE(qmtest::WaitFor([] { return qmafx::LiveWindowCount() == 0; }, 5000));
  }
  static bool started;
};
bool AfxWinTest::started = false;

// While a handler of one frame blocks its thread, the other frame's
// commands, message box and repaint go on; the blocked frame catches up.
TEST_F(AfxWinTest, ABlockedFrameDoesNotStallTheOther) {
  auto a = StartFrame(L"frame A", 10, 10);
  auto b = StartFrame(L"frame B", 400, 10);
  ASSERT_TRUE(a && b);
  ASSERT_NE(a->threadId.load(), b->threadId.load());
  a->block = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(a->block, nullptr);

  PostMessage(a->frame, WM_COMMAND, kBlockCmd, 0);
  ASSERT_TRUE(qmtest::WaitFor([&] { return a->blocking.load(); }));
  PostMessage(a->frame, WM_COMMAND, kFrameCmd, 0);  // waits behind the blocked handler

  // B: a command, a real message box answered on the screen, a repaint after an expose.
  PostMessage(b->frame, WM_COMMAND, kFrameCmd, 0);
  EXPECT_TRUE(qmtest::WaitFor([&] { return b->seen.Of("frame").size() == 1; }));
  PostMessage(b->frame, WM_COMMAND, kBoxCmd, 0);
  EXPECT_TRUE(qmtest::WaitFor([&] { return PressBoxButton("AfxTest", "OK"); }, 10000));
  EXPECT_TRUE(qmtest::WaitFor([&] { return b->boxResult.load() == IDOK; }));
  const int paintsBefore = b->paints.load();
  CWnd* bView = CWnd::FromHandle(b->view);
  ASSERT_NE(bView, nullptr);
  qmgui::RunOnGuiThread([&] { bView->GetWidget()->Refresh(); });
  EXPECT_TRUE(qmtest::WaitFor([&] { return b->paints.load() > paintsBefore; }));
  EXPECT_EQ(b->paintThread.load(), b->threadId.load());

  // A is still in its handler and has run nothing else.
  EXPECT_TRUE(a->seen.Of("frame").empty());
  EXPECT_TRUE(a->seen.Of("block").empty());
  SetEvent(a->block);
  EXPECT_TRUE(qmtest::WaitFor([&] { return a->seen.Of("frame").size() == 1; }));
  EXPECT_EQ(a->seen.Of("block"), std::vector<DWORD>{a->threadId.load()});
  EXPECT_EQ(a->seen.Of("frame"), std::vector<DWORD>{a->threadId.load()});
  EXPECT_EQ(b->seen.Of("frame"), std::vector<DWORD>{b->threadId.load()});

  EXPECT_TRUE(CloseFrame(a));
  EXPECT_TRUE(CloseFrame(b));
  CloseHandle(a->block);
}

// However the frame goes, its thread's ExitInstance runs on that thread and
// the thread object is deleted; the handle is dead afterwards.
TEST_F(AfxWinTest, ExitInstanceRunsWhenTheFrameIsDestroyed) {
  enum How { kPostClose, kToolkitClose, kHandlerDestroys };
  const struct {
    How how;
    const char* name;
  } cases[] = {{kPostClose, "WM_CLOSE posted"}, {kToolkitClose, "closed on the screen"},
               {kHandlerDestroys, "DestroyWindow in a handler"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = StartFrame(L"closing", 50, 300);
    ASSERT_TRUE(f);
    const HWND frame = f->frame, view = f->view;
    switch (c.how) {
      case kPostClose:
        PostMessage(frame, WM_CLOSE, 0, 0);
        break;
      case kToolkitClose: {
        CWnd* wnd = CWnd::FromHandle(frame);
        ASSERT_NE(wnd, nullptr);
        wxWindow* widget = nullptr;
        qmgui::RunOnGuiThread([&] {
          widget = wnd->GetWidget();
          widget->Close();  // as the close button does
        });
        break;
      }
      case kHandlerDestroys:
        PostMessage(frame, WM_COMMAND, kDestroyCmd, 0);
        break;
    }
    ASSERT_TRUE(qmtest::WaitFor([&] { return f->deleted.load(); }, 10000));
    EXPECT_TRUE(f->frameGone.load());
    EXPECT_TRUE(f->exited.load());
    EXPECT_EQ(f->exitThread.load(), f->threadId.load());
    EXPECT_FALSE(IsWindow(frame));
    EXPECT_FALSE(IsWindow(view));
    EXPECT_EQ(CWnd::FromHandle(frame), nullptr);
    EXPECT_FALSE(PostMessage(frame, WM_COMMAND, kFrameCmd, 0));
  }
}

// The program's thread list: a thread is created suspended, entered in the
// list, then resumed, so one that ends at once still finds itself there.
struct QuickList {
  std::mutex lock;
  std::vector<CWinThread*> threads;
  std::atomic<int> found{0}, missing{0};
  HANDLE allEnded = nullptr;
};
QuickList* g_quick = nullptr;

class QuickThread : public CWinThread {
  DECLARE_DYNCREATE(QuickThread)
 public:
  BOOL InitInstance() override { return FALSE; }
  int ExitInstance() override {
    std::lock_guard<std::mutex> guard(g_quick->lock);
    auto& list = g_quick->threads;
    auto it = std::find(list.begin(), list.end(), this);
    if (it == list.end()) {
      ++g_quick->missing;
    } else {
      ++g_quick->found;
      list.erase(it);
    }
    if (list.empty()) SetEvent(g_quick->allEnded);
    return CWinThread::ExitInstance();
  }
};
IMPLEMENT_DYNCREATE(QuickThread, CWinThread)

TEST_F(AfxWinTest, AThreadThatEndsAtOnceIsStillFoundInTheList) {
  // Outlives the threads: the last one still leaves the list's lock after it
  // has set the event this test waits for.
  static QuickList quick;
  quick.allEnded = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  g_quick = &quick;
  constexpr int kThreads = 16;
  for (int i = 0; i < kThreads; ++i) {
    // As the program starts a card window: made suspended, entered under the
    // list's lock, resumed; it ends at once and empties the list again.
    CWinThread* t = AfxBeginThread(RUNTIME_CLASS(QuickThread), THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_NE(t, nullptr);
    {
      std::lock_guard<std::mutex> guard(quick.lock);
      quick.threads.push_back(t);
    }
    t->ResumeThread();
    ASSERT_EQ(WaitForSingleObject(quick.allEnded, 10000), WAIT_OBJECT_0);
  }
  EXPECT_EQ(quick.found.load(), kThreads);
  EXPECT_EQ(quick.missing.load(), 0);
  CloseHandle(quick.allEnded);
  g_quick = nullptr;
}

// A message posted to a window from any thread (the graph manager's event
// message) is handled on the window's thread, in the order each sender posted.
TEST_F(AfxWinTest, PostedMessagesReachTheHandlerOnTheWindowsThread) {
  auto f = StartFrame(L"posted", 50, 600);
  ASSERT_TRUE(f);
  constexpr int kEach = 50;
  auto postAll = [&](WPARAM sender) {
    for (int i = 0; i < kEach; ++i) EXPECT_TRUE(PostMessage(f->frame, kGraphEvent, sender, i));
  };
  postAll(0);                                           // the test's thread
  std::thread worker([&] { postAll(1); });              // a thread without a queue
  worker.join();
  qmgui::RunOnGuiThread([&] { postAll(2); });           // the toolkit's thread
  std::thread platform([&] {                             // a layer without windows (the filter graph)
    for (int i = 0; i < kEach; ++i) EXPECT_TRUE(qmwin::PostWindowMessage(f->frame, kGraphEvent, 3, i));
  });
  platform.join();
  ASSERT_TRUE(qmtest::WaitFor([&] {
    std::lock_guard<std::mutex> guard(f->graphLock);
    return f->graphEvents.size() == 4 * kEach;
  }));
  std::vector<LPARAM> next(4, 0);
  {
    std::lock_guard<std::mutex> guard(f->graphLock);
    for (const auto& [thread, sender, seq] : f->graphEvents) {
      EXPECT_EQ(thread, f->threadId.load());
      ASSERT_LT(sender, 4u);
      EXPECT_EQ(seq, next[sender]++) << "sender " << sender;
    }
  }
  // Sent from another thread, a message runs on the window's thread and its result comes back.
  EXPECT_EQ(SendMessage(f->frame, kSum, 20, 22), 42);
  std::thread sender([&] { EXPECT_EQ(SendMessage(f->frame, kSum, 1, 2), 3); });
  sender.join();
  EXPECT_EQ(f->seen.Of("sum"), (std::vector<DWORD>{f->threadId.load(), f->threadId.load()}));
  EXPECT_TRUE(CloseFrame(f));
}

// The command route view -> frame -> application: a command no class
// handles is disabled and never runs; an update handler decides where there is one.
TEST_F(AfxWinTest, CommandRouteAndTheDisabledCommandRule) {
  auto f = StartFrame(L"route", 400, 600);
  ASSERT_TRUE(f);
  const struct {
    UINT id;
    bool enabled;
    bool checked;
    const char* runs;  // the handler a WM_COMMAND reaches (nullptr: none)
    Seen* where;
  } cases[] = {
      {kViewCmd, true, false, "view", &f->seen},
      {kFrameCmd, true, false, "frame", &f->seen},
      {kAppCmd, true, false, "app", &theApp.seen},
      {kNoneCmd, false, false, nullptr, nullptr},
      {kUpdateOnlyCmd, true, true, nullptr, nullptr},
      {kUpdateOffCmd, false, false, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const LRESULT state = SendMessage(f->frame, kQueryUi, c.id, 0);
    EXPECT_EQ((state & 1) != 0, c.enabled);
    EXPECT_EQ((state & 2) != 0, c.checked);
    const size_t before = c.where ? c.where->Of(c.runs).size() : 0;
    const LRESULT handled = SendMessage(f->frame, WM_COMMAND, c.id, 0);
    EXPECT_EQ(handled != 0, c.runs != nullptr);
    if (c.where) {
      const auto after = c.where->Of(c.runs);
      ASSERT_EQ(after.size(), before + 1);
      EXPECT_EQ(after.back(), f->threadId.load());
    }
  }
  // The command its update handler disables never ran.
  EXPECT_TRUE(f->seen.Of("updateOff").empty());
  EXPECT_TRUE(CloseFrame(f));
}

// Scripted message boxes: answers come from the queue (then the default
// button), nothing appears, and what was asked is recorded.
TEST_F(AfxWinTest, ScriptedMessageBoxesAnswerFromTheQueue) {
  qmgui::testing::SetScripted(true);
  qmgui::testing::QueueMessageBoxAnswer(IDCANCEL);
  EXPECT_EQ(AfxMessageBox(L"Not found any card", MB_OKCANCEL | MB_ICONINFORMATION), IDCANCEL);
  EXPECT_EQ(AfxMessageBox("A card must be selected!", MB_ICONINFORMATION), IDOK);
  EXPECT_EQ(MessageBox(nullptr, L"from the platform", L"caption", MB_YESNO | MB_DEFBUTTON2), IDNO);
  const auto calls = qmgui::testing::MessageBoxCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].text, "Not found any card");
  EXPECT_EQ(calls[0].caption, "AfxTest");
  EXPECT_EQ(calls[0].type, MB_OKCANCEL | MB_ICONINFORMATION);
  EXPECT_EQ(calls[1].text, "A card must be selected!");
  EXPECT_EQ(calls[2].caption, "caption");
  EXPECT_EQ(calls[2].threadId, GetCurrentThreadId());
  bool shown = false;
  qmgui::RunOnGuiThread([&] {
    for (wxWindow* top : wxTopLevelWindows) shown |= dynamic_cast<wxDialog*>(top) && top->IsShown();
  });
  EXPECT_FALSE(shown);
}

// A picture drawn into a view through a device context from a thread that
// is not the view's reaches the screen, and showing it asks for no paint.
TEST_F(AfxWinTest, PictureDrawnFromAnotherThreadIsShownWithoutARepaint) {
  auto f = StartFrame(L"picture", 700, 100);
  ASSERT_TRUE(f);
  const HWND view = f->view;
  RECT client{};
  ASSERT_TRUE(GetClientRect(view, &client));
  // The frame's only child fills its client area.
  const int w = client.right, h = client.bottom;
  ASSERT_GE(w, 200);
  ASSERT_GE(h, 100);
  ASSERT_TRUE(qmtest::WaitFor([&] { return f->paints.load() > 0; }));  // the first expose
  const int paintsBefore = f->paints.load();
  {
    // Before anything is drawn, the view shows the window colour.
    qmgui::Picture blank;
    ASSERT_TRUE(qmgui::LatestPicture(view, &blank));
    ASSERT_EQ(blank.pixels.size(), static_cast<size_t>(w) * h);
    EXPECT_TRUE(std::all_of(blank.pixels.begin(), blank.pixels.end(), [](uint32_t p) { return p == 0x00FFFFFFu; }));
  }
  std::vector<uint32_t> bits(static_cast<size_t>(w) * h, 0x00FF0000u);  // red
  for (int x = 0; x < 100; ++x) bits[static_cast<size_t>(50) * w + 100 + x] = 0x000000FFu;  // one blue half-line
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::thread drawer([&] {
    HDC dc = GetDC(view);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, w, h, 0, 0, 0, h, bits.data(), &info, DIB_RGB_COLORS), h);
    EXPECT_EQ(ReleaseDC(view, dc), 1);
  });
  drawer.join();
  qmgui::Picture picture;
  ASSERT_TRUE(qmgui::LatestPicture(view, &picture));
  ASSERT_TRUE(qmtest::WaitFor([&] { return qmgui::ShownSerial(view) >= picture.serial; }, 10000));
  // Read the screen where the view is.
  CWnd* wnd = CWnd::FromHandle(view);
  ASSERT_NE(wnd, nullptr);
  POINT origin{0, 0};
  qmgui::RunOnGuiThread([&] {
    const wxPoint p = wnd->GetWidget()->ClientToScreen(wxPoint(0, 0));
    origin = POINT{p.x, p.y};
  });
  const char* dir = std::getenv("QM_TEST_OUTPUT_DIR");
  const std::string base = std::string(dir && *dir ? dir : ".") + "/afx_view_picture";
  char grab[512];
  std::snprintf(grab, sizeof(grab), "import -window root -crop 200x100+%ld+%ld +repage %s.png && convert %s.png -depth 8 rgb:%s.rgb",
                static_cast<long>(origin.x), static_cast<long>(origin.y), base.c_str(), base.c_str(), base.c_str());
  auto pixelAt = [&](int x, int y, std::vector<uint8_t>& rgb) { return &rgb[(static_cast<size_t>(y) * 200 + x) * 3]; };
  std::vector<uint8_t> rgb;
  auto shows = [&] {
    if (std::system(grab) != 0) return false;
    FILE* in = std::fopen((base + ".rgb").c_str(), "rb");
    if (!in) return false;
    rgb.assign(200 * 100 * 3, 0);
    const size_t got = std::fread(rgb.data(), 1, rgb.size(), in);
    std::fclose(in);
    if (got != rgb.size()) return false;
    const uint8_t* red = pixelAt(10, 10, rgb);
    const uint8_t* blue = pixelAt(150, 50, rgb);
    return red[0] > 240 && red[1] < 16 && red[2] < 16 && blue[0] < 16 && blue[1] < 16 && blue[2] > 240;
  };
  EXPECT_TRUE(qmtest::WaitFor(shows, 5000));
  // Every message posted before this marker has been handled: no paint among them.
  PostMessage(f->frame, kGraphEvent, 9, 9);
  ASSERT_TRUE(qmtest::WaitFor([&] {
    std::lock_guard<std::mutex> guard(f->graphLock);
    return !f->graphEvents.empty();
  }));
  EXPECT_EQ(f->paints.load(), paintsBefore);
  EXPECT_TRUE(CloseFrame(f));
}

// Keys typed through XTest (xdotool) reach the frame's thread; an
// accelerator of a handled command runs it, one of a command no class
// handles does nothing.
TEST_F(AfxWinTest, TypedAcceleratorsRunOnlyHandledCommands) {
  if (std::system("command -v xdotool > /dev/null") != 0) GTEST_SKIP() << "xdotool is not installed";
  ASSERT_TRUE(qmres::RegisterAccelerators(
      128, qmres::AcceleratorTable{{{qmres::FVIRTKEY | qmres::FCONTROL, 'C', static_cast<WORD>(kFrameCmd)},
                                    {qmres::FVIRTKEY | qmres::FCONTROL, 'D', static_cast<WORD>(kNoneCmd)},
                                    {qmres::FVIRTKEY, static_cast<WORD>(VK_F6), static_cast<WORD>(kViewCmd)}}}));
  auto f = StartFrame(L"keys frame", 700, 500, qmres::LoadAccelerators(128));
  ASSERT_TRUE(f);
  // Give the frame the keyboard (no window manager runs on the test display).
  const std::string focus = "xdotool search --sync --name '^keys frame$' windowfocus --sync";
  ASSERT_EQ(std::system(focus.c_str()), 0);
  ASSERT_EQ(std::system("xdotool key ctrl+d ctrl+c F6 x"), 0);
  // The plain key comes last: once it is seen, the others have been handled.
  ASSERT_TRUE(qmtest::WaitFor([&] { return !f->seen.Of("key").empty(); }, 10000));
  EXPECT_EQ(f->seen.Of("frame"), std::vector<DWORD>{f->threadId.load()});
  EXPECT_EQ(f->seen.Of("view"), std::vector<DWORD>{f->threadId.load()});
  EXPECT_TRUE(CloseFrame(f));
  qmres::ClearAll();
}

// GBK bytes of the resource tables become the right characters and back.
// Counts its paints; a window of the test's own thread.
class PaintCounter : public CWnd {
 public:
  int paints = 0;
  afx_msg void OnPaint() override {
    ++paints;
    Validate();
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(PaintCounter, CWnd)
  ON_WM_PAINT()
END_MESSAGE_MAP()

// The toolkit posts WM_PAINT for an expose without marking the window
// invalid; UpdateWindow runs such a waiting paint at once all the same, so a
// handler can let a repaint that is due happen before it draws.
TEST_F(AfxWinTest, UpdateWindowRunsAPaintTheToolkitPosted) {
  int ranByUpdate = -1;
  int ranWithNothingWaiting = -1;
  std::thread thread([&] {
    qmafx::EnsureMessageQueue();
    PaintCounter window;
    if (!window.CreateEx(0, nullptr, L"paint counter", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr)) return;
    MSG msg;
    while (::PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessage(&msg);
    int before = window.paints;
    ::PostMessage(window.m_hWnd, WM_PAINT, 0, 0);  // as an expose posts it
    window.UpdateWindow();
    ranByUpdate = window.paints - before;
    before = window.paints;
    window.UpdateWindow();  // valid, nothing waiting: no paint
    ranWithNothingWaiting = window.paints - before;
    window.DestroyWindow();
  });
  thread.join();
  EXPECT_EQ(ranByUpdate, 1);
  EXPECT_EQ(ranWithNothingWaiting, 0);
}

TEST(AfxText, GbkConvertsBothWays) {
  const struct {
    std::string gbk;
    std::wstring wide;
  } cases[] = {
      {"\xB0\xE5\xBF\xA8", L"\u677F\u5361"},              // the card
      {"\xCB\xCE\xCC\xE5", L"\u5B8B\u4F53"},              // the song-style face
      {"Card 3 \xB0\xE5", L"Card 3 \u677F"},
      {"", L""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qmafx::FromGbk(c.gbk).str(), c.wide);
    EXPECT_EQ(qmafx::ToGbk(CString(c.wide)), c.gbk);
  }
  // A cut-off or bad byte becomes one replacement character, the rest is kept.
  EXPECT_EQ(qmafx::FromGbk("ab\xB0").str(), L"ab\uFFFD");
  EXPECT_EQ(qmafx::FromGbk("\xFF" "ab").str(), L"\uFFFDab");
}

TEST(AfxResources, TablesAreFoundByIdAndBadOnesRefused) {
  qmres::ClearAll();
  qmres::Menu menu;
  menu.items = {{0, "\xCE\xC4\xBC\xFE(&File)", {{57601, "Open", {}}, {}, {57665, "Exit", {}}}}};
  ASSERT_TRUE(qmres::RegisterMenu(128, menu));
  auto held = qmres::FindMenu(128);
  ASSERT_TRUE(held);
  ASSERT_EQ(held->items.size(), 1u);
  EXPECT_TRUE(held->items[0].IsPopup());
  EXPECT_TRUE(held->items[0].items[1].IsSeparator());
  // Registering again replaces the table; a reader keeps the one it has.
  ASSERT_TRUE(qmres::RegisterMenu(128, qmres::Menu{}));
  EXPECT_EQ(held->items[0].items[0].id, 57601u);
  EXPECT_TRUE(qmres::FindMenu(128)->items.empty());
  EXPECT_FALSE(qmres::FindMenu(129));

  // Refused tables leave nothing behind.
  qmres::DialogTemplate noSize;
  noSize.cx = 0;
  noSize.cy = 10;
  EXPECT_FALSE(qmres::RegisterDialog(130, noSize));
  qmres::DialogTemplate noClass;
  noClass.cx = 162;
  noClass.cy = 61;
  noClass.controls = {{"", "x", 1, 0, 0, 26, 40, 50, 14}};
  EXPECT_FALSE(qmres::RegisterDialog(130, noClass));
  EXPECT_FALSE(qmres::FindDialog(130));
  EXPECT_FALSE(qmres::RegisterMenu(1, qmres::Menu{{{0, "item without command", {}}}}));
  EXPECT_FALSE(qmres::RegisterAccelerators(1, qmres::AcceleratorTable{{{qmres::FVIRTKEY, 0, 100}}}));

  // Strings: GBK in, text out; "prompt\ntip" splits.
  ASSERT_TRUE(qmres::RegisterString(59392, "Show or hide the toolbar\nToggle ToolBar"));
  ASSERT_TRUE(qmres::RegisterString(32800, "\xB2\xCA\xCC\xF5"));
  EXPECT_EQ(qmres::LoadText(32800).str(), L"\u5F69\u6761");
  EXPECT_TRUE(qmres::LoadText(1).IsEmpty());
  const struct {
    const wchar_t* text;
    const wchar_t* prompt;
    const wchar_t* tip;
  } prompts[] = {{L"Show or hide the toolbar\nToggle ToolBar", L"Show or hide the toolbar", L"Toggle ToolBar"},
                 {L"Ready", L"Ready", L""},
                 {L"\nTip only", L"", L"Tip only"}};
  for (const auto& p : prompts) {
    CString prompt, tip;
    qmres::SplitPrompt(p.text, &prompt, &tip);
    EXPECT_EQ(prompt.str(), p.prompt);
    EXPECT_EQ(tip.str(), p.tip);
  }

  // Accelerator handles name their table; others name none.
  ASSERT_TRUE(qmres::RegisterAccelerators(128, qmres::AcceleratorTable{{{qmres::FVIRTKEY | qmres::FCONTROL, 'C', 57634}}}));
  HACCEL accel = qmres::LoadAccelerators(128);
  ASSERT_NE(accel, nullptr);
  ASSERT_TRUE(qmres::AcceleratorsOf(accel));
  EXPECT_EQ(qmres::AcceleratorsOf(accel)->entries.at(0).cmd, 57634);
  EXPECT_EQ(qmres::LoadAccelerators(129), nullptr);
  EXPECT_FALSE(qmres::AcceleratorsOf(reinterpret_cast<HACCEL>(uintptr_t{0x1234})));
  qmres::ClearAll();
}

}  // namespace
