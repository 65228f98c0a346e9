// Modal dialogs on an X display of their own (run under xvfb-run): every
// template shows its controls where its dialog units say (the widgets' real
// allocations are the reference), screenshots stay with the test output, and
// input through XTest (xdotool) reaches the dialog's handlers on its thread.
#include <gtest/gtest.h>
#include <wx/wx.h>
#undef _T

#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/gui/AfxDialog.h"
#include "platform/gui/GuiToolkit.h"
#include "tests/common/WaitFor.h"
#include "tests/platform/gui/DialogTemplates.h"
#include "tests/platform/gui/ScreenShots.h"

namespace {

struct Allocation {
  int x, y, width, height;
};
using GetAllocation = void (*)(void*, Allocation*);

// What GTK really gave the widget, relative to its dialog's client area.
bool RealRect(CWnd* control, Allocation* out) {
  static auto get = reinterpret_cast<GetAllocation>(dlsym(RTLD_DEFAULT, "gtk_widget_get_allocation"));
  if (!get || !control) return false;
  bool ok = false;
  qmafx::OnGui([&] {
    wxWindow* w = control->GetWidget();
    if (!w || !w->m_widget) return;
    get(w->m_widget, out);
    ok = true;
  });
  return ok;
}

wxRect ScreenRect(CWnd* window) {
  wxRect r;
  qmafx::OnGui([&] {
    if (wxWindow* w = window->GetWidget()) r = w->GetScreenRect();
  });
  return r;
}

using qmguitest::OutputDir;

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// Press and release in one xdotool run: on a loaded machine the start of a
// second run can take longer than the toolkit's delay before a held scroll
// arrow repeats, and a click would then step twice.
void Click(int x, int y) {
  Shell("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " mousedown 1 mouseup 1");
}
void ClickCentre(const wxRect& r) { Click(r.x + r.width / 2, r.y + r.height / 2); }
void Key(const std::string& keys) { Shell("xdotool key " + keys); }

// Types text into an edit field and waits until the field holds it. Typed
// keys can be lost or lose their shift on a loaded display, so the field is
// emptied and typed again, a few times at most.
bool TypeInto(CWnd* edit, const std::string& text) {
  if (!edit) return false;
  const CString want(text.c_str());
  for (int attempt = 0; attempt < 4; ++attempt) {
    ClickCentre(ScreenRect(edit));
    Key("ctrl+a BackSpace");
    Shell("xdotool type --delay 20 '" + text + "'");
    const bool typed = qmtest::WaitFor([&] {
      CString now;
      edit->GetWindowText(now);
      return now == want;
    }, 2000);
    if (typed) return true;
  }
  return false;
}

constexpr UINT WM_PROBE = WM_APP + 7;

// A dialog whose thread runs a probe once it is on the screen, and whose
// handlers record what reached them (and on which thread).
class ProbeDialog : public CDialog {
 public:
  explicit ProbeDialog(UINT id) : CDialog(id) {}
  void SetOwner(CWnd* owner) { m_pParentWnd = owner; }
  std::function<void(ProbeDialog&)> probe;
  std::atomic<int> thumbTracks{0};
  std::atomic<int> thumbPositions{0};
  std::atomic<int> postNcDestroys{0};
  std::atomic<int> radioClicks{0};
  std::atomic<int> selChanges{0};
  std::atomic<int> speed{1};
  std::atomic<int> lineLefts{0}, lineRights{0}, pageLefts{0}, pageRights{0};
  std::vector<UINT> scrollCodes;  // dialog thread until the dialog ended
  std::atomic<DWORD> handlerThread{0};
  int cardIndex = -1;
  CString eventName;
  CScrollBar speedBar;

  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    if (GetDlgItem(1043)) {
      speedBar.SetScrollRange(1, 20);
      speedBar.SetScrollPos(1);
    }
    PostMessage(WM_PROBE);
    return TRUE;
  }
  void DoDataExchange(CDataExchange* dx) override {
    if (GetDlgItem(1000)) DDX_CBIndex(dx, 1000, cardIndex);
    if (GetDlgItem(1001)) DDX_Text(dx, 1001, eventName);
    if (GetDlgItem(1043)) DDX_Control(dx, 1043, speedBar);
  }
  void PostNcDestroy() override {
    ++postNcDestroys;
    CDialog::PostNcDestroy();
  }
  LRESULT OnProbe(WPARAM, LPARAM) {
    if (probe) probe(*this);
    return 0;
  }
  void OnRadio() {
    handlerThread = GetCurrentThreadId();
    ++radioClicks;
  }
  void OnSelChange() {
    handlerThread = GetCurrentThreadId();
    ++selChanges;
  }
  void OnHScroll(UINT code, UINT, CScrollBar* bar) override {
    handlerThread = GetCurrentThreadId();
    scrollCodes.push_back(code);
    if (code == SB_THUMBTRACK) ++thumbTracks;
    if (code == SB_THUMBPOSITION) ++thumbPositions;
    if (!bar) return;
    int p = bar->GetScrollPos();
    if (code == SB_LINELEFT) p -= 1, ++lineLefts;
    if (code == SB_LINERIGHT) p += 1, ++lineRights;
    if (code == SB_PAGELEFT) p -= 4, ++pageLefts;
    if (code == SB_PAGERIGHT) p += 4, ++pageRights;
    p = std::clamp(p, 1, 20);
    bar->SetScrollPos(p);
    speed = p;
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(ProbeDialog, CDialog)
ON_MESSAGE(WM_PROBE, OnProbe)
ON_BN_CLICKED(1029, OnRadio)
ON_BN_CLICKED(1030, OnRadio)
ON_BN_CLICKED(1031, OnRadio)
ON_BN_CLICKED(1037, OnRadio)
ON_BN_CLICKED(1039, OnRadio)
ON_CBN_SELCHANGE(1000, OnSelChange)
ON_WM_HSCROLL()
END_MESSAGE_MAP()

// Runs the dialog modally on a user-interface thread of its own.
class DialogThread {
 public:
  // With withOwner, the thread first makes a top-level window that owns the dialog.
  explicit DialogThread(ProbeDialog& dialog, bool withOwner = false) : m_dialog(dialog) {
    m_thread = std::thread([this, &dialog, withOwner] {
      qmafx::EnsureMessageQueue();
      threadId = GetCurrentThreadId();
      CWnd owner;
      if (withOwner) {
        owner.CreateEx(0, nullptr, L"owner", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr);
        dialog.SetOwner(&owner);
        ownerWindow = &owner;
      }
      result = static_cast<int>(dialog.DoModal());
      if (withOwner) {
        ownerEnabledAfter = owner.IsWindowEnabled() != FALSE;
        owner.DestroyWindow();
      }
      ended = true;
    });
  }
  std::atomic<CWnd*> ownerWindow{nullptr};
  std::atomic<bool> ownerEnabledAfter{false};
  // A test that failed half-way still ends its dialog (Cancel) and thread.
  ~DialogThread() {
    if (!m_thread.joinable()) return;
    while (!ended) {
      if (m_dialog.GetSafeHwnd()) m_dialog.PostMessage(WM_COMMAND, IDCANCEL, 0);
      qmtest::WaitFor([this] { return ended.load(); }, 200);
    }
    m_thread.join();
  }
  bool WaitEnded() {
    const bool ok = qmtest::WaitFor([this] { return ended.load(); }, 10000);
    if (ok) m_thread.join();
    return ok;
  }
  std::atomic<bool> ended{false};
  std::atomic<int> result{-2};
  std::atomic<DWORD> threadId{0};

 private:
  ProbeDialog& m_dialog;
  std::thread m_thread;
};

// Waits until GTK has laid the dialog out (every control allocated).
bool WaitLaidOut(ProbeDialog& dialog, size_t count) {
  return qmtest::WaitFor([&] {
    for (size_t i = 0; i < count; ++i) {
      Allocation a{};
      if (!RealRect(dialog.TemplateControl(i), &a) || a.width <= 1) return false;
    }
    return true;
  }, 10000);
}

class DialogScreenTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    started = qmgui::StartToolkit();
    qmgui::testing::SetScripted(true);
    qmres::RegisterDialog(130, qmtest::CardSelectTemplate());
    qmres::RegisterDialog(132, qmtest::ColorBarTemplate());
    qmres::RegisterDialog(133, qmtest::AreaMoveTemplate());
    qmres::RegisterDialog(134, qmtest::SpeedTestTemplate());
    qmres::RegisterDialog(137, qmtest::AboutTemplate());
    qmres::RegisterDialog(145, qmtest::CharacterDisplayTemplate());
  }
  static void TearDownTestSuite() { qmgui::StopToolkit(); }
  void SetUp() override {
    if (!started) GTEST_SKIP() << "no X display (run under xvfb-run)";
  }
  static bool started;
};
bool DialogScreenTest::started = false;

TEST_F(DialogScreenTest, EveryTemplateShowsItsControlsAtTheirDialogUnits) {
  const UINT ids[] = {130, 132, 133, 134, 137, 145};
  for (UINT id : ids) {
    SCOPED_TRACE("dialog " + std::to_string(id));
    const auto tmpl = qmres::FindDialog(id);
    ASSERT_TRUE(tmpl);
    ProbeDialog dialog(id);
    std::atomic<bool> checked{false};
    dialog.probe = [&](ProbeDialog& d) {
      const qmgui::BaseUnits units = d.GetBaseUnits();
      EXPECT_GT(units.x, 3);
      EXPECT_GT(units.y, 7);
      EXPECT_TRUE(WaitLaidOut(d, tmpl->controls.size()));
      for (size_t i = 0; i < tmpl->controls.size(); ++i) {
        const qmres::DialogControl& c = tmpl->controls[i];
        SCOPED_TRACE("control " + std::to_string(i) + " (" + c.className + " " + std::to_string(c.id) + ")");
        Allocation real{};
        ASSERT_TRUE(RealRect(d.TemplateControl(i), &real));
        // The template's units by the font's base units, each value rounded.
        const int x = (c.x * units.x * 2 + 4) / 8, y = (c.y * units.y * 2 + 8) / 16;
        const int w = (c.cx * units.x * 2 + 4) / 8, h = (c.cy * units.y * 2 + 8) / 16;
        EXPECT_NEAR(real.x, x, 1);
        EXPECT_NEAR(real.y, y, 1);
        EXPECT_NEAR(real.width, w, 1);
        if (c.className == "COMBOBOX") {
          EXPECT_LE(real.height, h);  // the template gives the open list's height
        } else {
          EXPECT_NEAR(real.height, h, 1);
        }
      }
      // Radio buttons start with none checked, as in Windows.
      EXPECT_EQ(d.GetCheckedRadioButton(1029, 1031), 0);
      EXPECT_EQ(d.GetCheckedRadioButton(1037, 1041), 0);
      // The client area is the template's size.
      wxSize client;
      qmafx::OnGui([&] { client = d.GetWidget()->GetClientSize(); });
      EXPECT_NEAR(client.x, (tmpl->cx * units.x * 2 + 4) / 8, 1);
      EXPECT_NEAR(client.y, (tmpl->cy * units.y * 2 + 8) / 16, 1);
      // A screenshot for a person to look at.
      wxRect r;
      qmafx::OnGui([&] { r = d.GetWidget()->GetScreenRect(); });
      char crop[96];
      std::snprintf(crop, sizeof(crop), "%dx%d+%d+%d", r.width, r.height, r.x, r.y);
      EXPECT_TRUE(Shell("import -window root -crop " + std::string(crop) + " +repage " + OutputDir() + "/dialog-" +
                      std::to_string(id) + ".png"));
      checked = true;
      d.EndDialog(IDOK);
    };
    DialogThread thread(dialog);
    ASSERT_TRUE(thread.WaitEnded());
    EXPECT_TRUE(checked);
    EXPECT_EQ(thread.result, IDOK);
  }
}

TEST_F(DialogScreenTest, EscapeCancelsAlsoWithoutACancelButton) {
  // 133 and 137 have no Cancel button; 130 has one.
  for (UINT id : {133u, 137u, 130u}) {
    SCOPED_TRACE("dialog " + std::to_string(id));
    ProbeDialog dialog(id);
    std::atomic<bool> shown{false};
    dialog.probe = [&](ProbeDialog& d) {
      WaitLaidOut(d, 1);
      shown = true;
    };
    DialogThread thread(dialog);
    ASSERT_TRUE(qmtest::WaitFor([&] { return shown.load(); }, 10000));
    const wxRect r = ScreenRect(&dialog);
    ClickCentre(wxRect(r.x + 2, r.y + 2, 4, 4));  // focus the dialog, away from the controls
    Key("Escape");
    ASSERT_TRUE(thread.WaitEnded());
    EXPECT_EQ(thread.result, IDCANCEL);
  }
}

TEST_F(DialogScreenTest, OkCancelAndEnterEndTheDialogAndFreeTheOwner) {
  struct Case {
    int button;  // 0: press Enter
    int result;
  } cases[] = {{IDOK, IDOK}, {IDCANCEL, IDCANCEL}, {0, IDOK}};
  for (const Case& c : cases) {
    SCOPED_TRACE("button " + std::to_string(c.button));
    ProbeDialog dialog(134);
    std::atomic<bool> shown{false};
    std::atomic<bool> ownerDisabled{false};
    dialog.probe = [&](ProbeDialog& d) {
      WaitLaidOut(d, 3);
      CWnd* owner = d.GetParent();
      ownerDisabled = owner && !owner->IsWindowEnabled();
      shown = true;
    };
    DialogThread thread(dialog, true);
    ASSERT_TRUE(qmtest::WaitFor([&] { return shown.load(); }, 10000));
    if (c.button) {
      ClickCentre(ScreenRect(dialog.GetDlgItem(c.button)));
    } else {
      const wxRect r = ScreenRect(&dialog);
      ClickCentre(wxRect(r.x + 2, r.y + 2, 4, 4));
      Key("Return");
    }
    ASSERT_TRUE(thread.WaitEnded());
    EXPECT_EQ(thread.result, c.result);
    EXPECT_TRUE(ownerDisabled.load());  // while the dialog ran
    EXPECT_TRUE(thread.ownerEnabledAfter.load());
    EXPECT_EQ(dialog.postNcDestroys.load(), 1);
    EXPECT_EQ(dialog.GetSafeHwnd(), nullptr);
  }
}

// A window that deletes itself once destroyed, as a frame window does.
class SelfDeletingWindow : public CWnd {
 public:
  explicit SelfDeletingWindow(std::atomic<bool>& deleted) : m_deleted(deleted) {}
  ~SelfDeletingWindow() override { m_deleted = true; }
  void PostNcDestroy() override { delete this; }

 private:
  std::atomic<bool>& m_deleted;
};

TEST_F(DialogScreenTest, AnOwnerDestroyedWhileItsDialogRunsIsNotTouchedWhenTheDialogEnds) {
  // The owner goes (closed by a message the dialog's loop dispatched) while
  // the dialog runs; the end of the dialog re-enables only an owner that is
  // still there (the sanitizer builds see any use of the deleted object).
  ProbeDialog dialog(134);
  std::atomic<bool> ownerDeleted{false};
  std::atomic<bool> ended{false};
  std::atomic<int> result{-2};
  std::atomic<SelfDeletingWindow*> ownerWindow{nullptr};
  dialog.probe = [&](ProbeDialog& d) {
    ownerWindow.load()->DestroyWindow();
    d.EndDialog(IDOK);
  };
  std::thread thread([&] {
    qmafx::EnsureMessageQueue();
    auto* owner = new SelfDeletingWindow(ownerDeleted);
    owner->CreateEx(0, nullptr, L"owner", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr);
    ownerWindow = owner;
    dialog.SetOwner(owner);
    result = static_cast<int>(dialog.DoModal());
    ended = true;
  });
  const bool done = qmtest::WaitFor([&] { return ended.load(); }, 10000);
  if (!done && dialog.GetSafeHwnd()) dialog.PostMessage(WM_COMMAND, IDCANCEL, 0);
  thread.join();
  ASSERT_TRUE(done);
  EXPECT_TRUE(ownerDeleted.load());
  EXPECT_EQ(result.load(), IDOK);
}

TEST_F(DialogScreenTest, ADialogGivenAChildWindowIsOwnedByItsTopLevelWindow) {
  ProbeDialog dialog(134);
  std::atomic<CWnd*> frameWindow{nullptr};
  std::atomic<bool> frameDisabled{false};
  std::atomic<bool> frameEnabledAfter{false};
  std::atomic<bool> ended{false};
  dialog.probe = [&](ProbeDialog& d) {
    CWnd* frame = frameWindow.load();
    frameDisabled = frame && !frame->IsWindowEnabled();
    d.EndDialog(IDOK);
  };
  std::thread thread([&] {
    qmafx::EnsureMessageQueue();
    CWnd frame;
    frame.CreateEx(0, nullptr, L"frame", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr, nullptr);
    CWnd child;
    child.CreateEx(0, nullptr, L"", WS_CHILD | WS_VISIBLE, 0, 0, 100, 100, frame.GetSafeHwnd(), nullptr);
    frameWindow = &frame;
    dialog.SetOwner(&child);
    dialog.DoModal();
    frameEnabledAfter = frame.IsWindowEnabled() != FALSE;
    child.DestroyWindow();
    frame.DestroyWindow();
    ended = true;
  });
  const bool done = qmtest::WaitFor([&] { return ended.load(); }, 10000);
  if (!done && dialog.GetSafeHwnd()) dialog.PostMessage(WM_COMMAND, IDCANCEL, 0);
  thread.join();
  ASSERT_TRUE(done);
  EXPECT_TRUE(frameDisabled.load());  // the frame, not only the child, while the dialog ran
  EXPECT_TRUE(frameEnabledAfter.load());
}

TEST_F(DialogScreenTest, ADialogWhoseThreadIsBlockedDoesNotStallAnotherThreadsDialog) {
  HANDLE release = CreateEvent(nullptr, TRUE, FALSE, static_cast<LPCWSTR>(nullptr));
  ProbeDialog blocked(134);
  std::atomic<bool> blocking{false};
  blocked.probe = [&](ProbeDialog& d) {
    WaitLaidOut(d, 3);
    blocking = true;
    WaitForSingleObject(release, INFINITE);  // a handler that blocks its thread
    d.EndDialog(IDCANCEL);
  };
  DialogThread first(blocked);
  ASSERT_TRUE(qmtest::WaitFor([&] { return blocking.load(); }, 10000));

  ProbeDialog other(130);
  std::atomic<bool> shown{false};
  other.probe = [&](ProbeDialog& d) {
    WaitLaidOut(d, 6);
    shown = true;
  };
  DialogThread second(other);
  ASSERT_TRUE(qmtest::WaitFor([&] { return shown.load(); }, 10000));
  ASSERT_TRUE(TypeInto(other.GetDlgItem(1001), "typed while blocked"));
  ClickCentre(ScreenRect(other.GetDlgItem(IDOK)));
  ASSERT_TRUE(second.WaitEnded());
  EXPECT_EQ(second.result, IDOK);
  EXPECT_EQ(other.eventName, CString(L"typed while blocked"));
  EXPECT_FALSE(first.ended.load());

  SetEvent(release);
  ASSERT_TRUE(first.WaitEnded());
  EXPECT_EQ(first.result, IDCANCEL);
  CloseHandle(release);
}

TEST_F(DialogScreenTest, AMissingTemplateGivesMinusOne) {
  CDialog dialog(4242);
  EXPECT_EQ(dialog.DoModal(), -1);
  EXPECT_EQ(dialog.GetSafeHwnd(), nullptr);
}

TEST_F(DialogScreenTest, SelectionAndTextReachTheFieldsThroughDataExchange) {
  ProbeDialog dialog(130);
  std::atomic<bool> shown{false};
  dialog.probe = [&](ProbeDialog& d) {
    auto* list = static_cast<CComboBox*>(d.GetDlgItem(1000));
    for (int i = 0; i < 4; ++i) {
      CString entry;
      entry.Format(L"Card %d", i);
      list->AddString(entry);
    }
    list->SetCurSel(0);
    WaitLaidOut(d, 6);
    shown = true;
  };
  DialogThread thread(dialog);
  ASSERT_TRUE(qmtest::WaitFor([&] { return shown.load(); }, 10000));
  // Open the list and take the third entry with the keyboard. A key that
  // reaches a list still opening is lost, so the steps are taken from where
  // the selection really is, a few times at most.
  auto* list = static_cast<CComboBox*>(dialog.GetDlgItem(1000));
  for (int attempt = 0; attempt < 5 && list->GetCurSel() != 2; ++attempt) {
    const int before = dialog.selChanges.load();
    const int steps = 2 - list->GetCurSel();
    ClickCentre(ScreenRect(list));
    std::string keys;
    for (int i = 0; i < std::abs(steps); ++i) keys += steps > 0 ? "Down " : "Up ";
    Key(keys + "Return");
    qmtest::WaitFor([&] { return dialog.selChanges.load() > before; }, 2000);
  }
  ASSERT_EQ(list->GetCurSel(), 2);
  ASSERT_GE(dialog.selChanges.load(), 1);
  EXPECT_EQ(dialog.handlerThread.load(), thread.threadId.load());
  ASSERT_TRUE(TypeInto(dialog.GetDlgItem(1001), "Global Event 2"));
  ClickCentre(ScreenRect(dialog.GetDlgItem(IDOK)));
  ASSERT_TRUE(thread.WaitEnded());
  EXPECT_EQ(thread.result, IDOK);
  EXPECT_EQ(dialog.cardIndex, 2);
  EXPECT_EQ(dialog.eventName, CString(L"Global Event 2"));
}

TEST_F(DialogScreenTest, RadioButtonsAndScrollBarStepsReachTheHandlers) {
  ProbeDialog dialog(133);
  std::atomic<bool> shown{false};
  std::atomic<int> checkedRadio{0};
  std::atomic<int> checkedAtStart{-1};
  dialog.probe = [&](ProbeDialog& d) {
    checkedAtStart = d.GetCheckedRadioButton(1037, 1041);  // Windows starts with none on
    d.CheckRadioButton(1037, 1041, 1041);
    WaitLaidOut(d, 10);
    shown = true;
  };
  DialogThread thread(dialog);
  ASSERT_TRUE(qmtest::WaitFor([&] { return shown.load(); }, 10000));

  ClickCentre(ScreenRect(dialog.GetDlgItem(1039)));  // UP
  ASSERT_TRUE(qmtest::WaitFor([&] { return dialog.radioClicks.load() >= 1; }, 5000));
  EXPECT_EQ(dialog.handlerThread.load(), thread.threadId.load());

  const wxRect bar = ScreenRect(dialog.GetDlgItem(1043));
  const int mid = bar.y + bar.height / 2;
  // Dragging the thumb (where it was laid out at the start) reports its track and
  // final positions but changes nothing.
  static auto sliderRange =
      reinterpret_cast<void (*)(void*, int*, int*)>(dlsym(RTLD_DEFAULT, "gtk_range_get_slider_range"));
  ASSERT_TRUE(sliderRange);
  int start = 0, end = 0;
  CWnd* barWindow = dialog.GetDlgItem(1043);
  qmafx::OnGui([&] { sliderRange(barWindow->GetWidget()->m_widget, &start, &end); });
  const int thumb = bar.x + (start + end) / 2;
  Shell("xdotool mousemove " + std::to_string(thumb) + " " + std::to_string(mid) + " mousedown 1 mousemove " +
        std::to_string(thumb + 20) + " " + std::to_string(mid) + " mousemove " + std::to_string(thumb + 60) + " " +
        std::to_string(mid) + " mouseup 1");
  ASSERT_TRUE(qmtest::WaitFor([&] { return dialog.thumbPositions.load() >= 1; }, 5000));
  EXPECT_GE(dialog.thumbTracks.load(), 1);
  EXPECT_EQ(dialog.speed.load(), 1);
  EXPECT_EQ(dialog.speedBar.GetScrollPos(), 1);

  // A click that the toolkit's thread sees as held (starved between the press
  // and the release on a loaded machine) repeats its step, so every step is
  // counted by its kind: a line moves by 1, a page by 4, the clicks one after
  // the other, each kept within the bar's range.
  const auto counted = [&] {
    const int afterLines = std::min(20, 1 + dialog.lineRights.load());
    const int afterPages = std::min(20, afterLines + 4 * dialog.pageRights.load());
    return std::max(1, afterPages - dialog.lineLefts.load());
  };
  const auto steps = [&] {
    return "speed " + std::to_string(dialog.speed.load()) + ", line steps right " +
           std::to_string(dialog.lineRights.load()) + " left " + std::to_string(dialog.lineLefts.load()) +
           ", page steps right " + std::to_string(dialog.pageRights.load()) + " left " +
           std::to_string(dialog.pageLefts.load());
  };
  // A click can be lost on a loaded display, like a typed key: it is sent
  // again, a few times at most, until its kind of step arrives.
  const auto clickUntil = [&](int x, const std::atomic<int>& kind) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      const int before = kind.load();
      Click(x, mid);
      if (qmtest::WaitFor([&] { return kind.load() > before; }, 2000)) return true;
    }
    return false;
  };
  // The right arrow: a line step.
  ASSERT_TRUE(clickUntil(bar.x + bar.width - bar.height / 2, dialog.lineRights)) << steps();
  ASSERT_TRUE(qmtest::WaitFor([&] { return dialog.speed.load() == counted(); }, 5000)) << steps();
  // The trough right of the thumb: a page step.
  ASSERT_TRUE(clickUntil(bar.x + bar.width * 3 / 4, dialog.pageRights)) << steps();
  ASSERT_TRUE(qmtest::WaitFor([&] { return dialog.speed.load() == counted(); }, 5000)) << steps();
  // The left arrow: back a line.
  ASSERT_TRUE(clickUntil(bar.x + bar.height / 2, dialog.lineLefts)) << steps();
  ASSERT_TRUE(qmtest::WaitFor([&] { return dialog.speed.load() == counted(); }, 5000)) << steps();
  EXPECT_EQ(dialog.pageLefts.load(), 0);

  // Read the checked radio button on the dialog's thread, then leave.
  dialog.probe = [&](ProbeDialog& d) {
    checkedRadio = d.GetCheckedRadioButton(1037, 1041);
    d.EndDialog(IDOK);
  };
  dialog.PostMessage(WM_PROBE);
  ASSERT_TRUE(thread.WaitEnded());
  EXPECT_EQ(checkedAtStart.load(), 0);
  EXPECT_EQ(checkedRadio.load(), 1039);
  EXPECT_EQ(dialog.speedBar.GetSafeHwnd(), nullptr);  // let go with the window
}

TEST(FileDialog, ScriptedAnswersAndWhatWasAsked) {
  qmgui::testing::SetScripted(true);
  qmgui::testing::ResetScript();
  const wchar_t* filter = L"Picture Files (*.tga) | *.tga | All Files (*.*) | *.* ||";
  qmgui::testing::QueueFileDialogAnswer({IDOK, {"/tmp/a.tga", "/tmp/b.tga", "/tmp/c.tga"}});
  qmgui::testing::QueueFileDialogAnswer({IDOK, {"/tmp/a.tga", "/tmp/b.tga"}});
  qmgui::testing::QueueFileDialogAnswer({IDCANCEL, {}});

  CFileDialog multi(TRUE, nullptr, L"*.tga", OFN_ALLOWMULTISELECT | OFN_HIDEREADONLY, filter);
  ASSERT_EQ(multi.DoModal(), IDOK);
  std::vector<CString> paths;
  for (POSITION pos = multi.GetStartPosition(); pos;) paths.push_back(multi.GetNextPathName(pos));
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(paths[2], CString(L"/tmp/c.tga"));

  CFileDialog single(TRUE, nullptr, L"*.tga", OFN_HIDEREADONLY, filter);
  ASSERT_EQ(single.DoModal(), IDOK);
  EXPECT_EQ(single.GetPathName(), CString(L"/tmp/a.tga"));
  EXPECT_EQ(single.GetFileName(), CString(L"a.tga"));
  POSITION pos = single.GetStartPosition();
  single.GetNextPathName(pos);
  EXPECT_EQ(pos, nullptr);  // one file without multiple selection

  CFileDialog cancelled(TRUE, nullptr, L"*.tga", OFN_HIDEREADONLY, filter);
  EXPECT_EQ(cancelled.DoModal(), IDCANCEL);
  EXPECT_EQ(cancelled.GetStartPosition(), nullptr);

  const auto calls = qmgui::testing::FileDialogCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].defaultName, "*.tga");
  EXPECT_EQ(calls[0].filter, "Picture Files (*.tga) | *.tga | All Files (*.*) | *.* ||");
  EXPECT_EQ(calls[0].flags, OFN_ALLOWMULTISELECT | OFN_HIDEREADONLY);
  EXPECT_TRUE(calls[0].open);
  qmgui::testing::ResetScript();
}

TEST(FileDialog, FilterBecomesTheToolkitsWildcard) {
  struct Case {
    const char* mfc;
    const char* wildcard;
  } cases[] = {
      {"Picture Files (*.tga) | *.tga | All Files (*.*) | *.* ||",
       "Picture Files (*.tga)|*.tga|All Files (*.*)|*.*"},
      {"Text|*.txt||", "Text|*.txt"},
      {"Text|*.txt", "Text|*.txt"},
      {"Odd|", "*"},  // a name without a pattern is dropped
      {"", "*"},
  };
  for (const Case& c : cases) EXPECT_EQ(qmgui::FileFilterToWildcard(c.mfc), c.wildcard) << c.mfc;
}

}  // namespace
