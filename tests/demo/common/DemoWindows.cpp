/*
 * Lets a test thread drive the layer's windows. Widgets are looked up and read inside
 * qmafx::OnGui, and only handles, strings and flags come back out. A simulated click first sets
 * the widget's state where needed, then posts WM_COMMAND, so the helper returns before the program
 * has reacted and the test must wait for the effect. The Wait helpers repeat a check through
 * qmtest::WaitFor until it holds or time runs out. AppRunner runs an application object on its own
 * thread, reports progress through atomics, and relies on CloseAllWindows to end a run still
 * going.
 */
#include "tests/demo/common/DemoWindows.h"

#include <wx/wx.h>
#undef _T

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>

#include "demo/DemoResources.h"
#include "platform/gui/AfxResources.h"
#include "platform/gui/GuiToolkit.h"
#include "platform/win/Sinks.h"
#include "tests/common/WaitFor.h"
#include "tests/platform/gui/ScreenShots.h"

namespace cgdemotest {
namespace {

// WM_COMMAND carries the notification code in the high word and the control id in the low word: id
// 5 with code 1 gives 0x00010005. The mask keeps a negative id out of the code, so -1 becomes
// 0xFFFF.
WPARAM CommandParam(int id, UINT code) {
  return static_cast<WPARAM>((static_cast<uint32_t>(code) << 16) | (static_cast<uint32_t>(id) & 0xFFFFu));
}

// GUI thread only: calls visit for each shown top-level widget of the layer.
void ForEachShownTopLevel(const std::function<void(wxTopLevelWindow*, HWND)>& visit) {
  for (wxWindow* w : wxTopLevelWindows) {
    auto* top = dynamic_cast<wxTopLevelWindow*>(w);
    // wxWidgets may delete a closed top-level window later, so one on its way out can still be in
    // the list.
    if (!top || !top->IsShown() || top->IsBeingDeleted()) continue;
    const HWND hwnd = qmafx::HandleOfWidget(top);
    if (!hwnd) continue;  // not a window of the layer (a message box, a file dialog)
    qmgui::LayerWindow info;
    if (!qmgui::FindLayerWindow(hwnd, &info)) continue;
    visit(top, hwnd);
  }
}

// Depth first, the widget itself before its children, so controls nested in panels are found too.
wxWindow* FindWidgetBelow(wxWindow* w, HWND hwnd) {
  if (qmafx::HandleOfWidget(w) == hwnd) return w;
  for (wxWindow* child : w->GetChildren()) {
    if (wxWindow* found = FindWidgetBelow(child, hwnd)) return found;
  }
  return nullptr;
}

// GUI thread only: the widget of a live layer window, found from the
// toolkit's side (never through the CWnd object, which its own thread may be
// deleting at this moment).
wxWindow* WidgetOf(HWND hwnd) {
  if (!hwnd) return nullptr;
  qmgui::LayerWindow info;
  // A handle the layer no longer knows ends here, before any widget is compared with it.
  if (!qmgui::FindLayerWindow(hwnd, &info)) return nullptr;
  // Hidden top-level windows are searched as well, unlike in ForEachShownTopLevel.
  for (wxWindow* top : wxTopLevelWindows) {
    if (wxWindow* found = FindWidgetBelow(top, hwnd)) return found;
  }
  return nullptr;
}

// The combo box must be tried before the choice: in wxGTK wxComboBox derives from wxChoice, so the
// other order would catch it first. The widget must not be null.
wxString TextOfWidget(wxWindow* widget) {
  if (auto* edit = dynamic_cast<wxTextCtrl*>(widget)) return edit->GetValue();
  if (auto* combo = dynamic_cast<wxComboBox*>(widget)) return combo->GetValue();
  if (auto* choice = dynamic_cast<wxChoice*>(widget)) return choice->GetStringSelection();
  if (auto* top = dynamic_cast<wxTopLevelWindow*>(widget)) return top->GetTitle();
  return widget->GetLabel();
}

std::string Utf8(const wxString& s) { return std::string(s.ToUTF8().data()); }

}  // namespace

// The toolkit must run before anything is installed on it; if it fails to start, nothing else is
// touched. If only the last step fails, the toolkit and both handlers stay in place until
// StopDemoGui.
bool StartDemoGui() {
  if (!qmgui::StartToolkit()) return false;
  qmafx::InstallMessageBox();
  qmafx::InstallWindowMessagePoster();
  qmgui::testing::SetScripted(true);
  return cgdemo::RegisterDemoResources();
}

// The handlers are taken out first, so none is still installed once the toolkit has stopped.
void StopDemoGui() {
  qmwin::SetMessageBoxHandler(nullptr);
  qmwin::SetWindowMessagePoster(nullptr);
  qmgui::StopToolkit();
}

std::vector<HWND> FindWindows(const std::string& caption) {
  std::vector<HWND> found;
  qmafx::OnGui([&] {
    ForEachShownTopLevel([&](wxTopLevelWindow* top, HWND hwnd) {
      if (Utf8(top->GetTitle()) == caption) found.push_back(hwnd);
    });
  });
  return found;
}

HWND FindWindowByCaption(const std::string& caption) {
  const std::vector<HWND> found = FindWindows(caption);
  return found.empty() ? nullptr : found.front();
}

std::vector<std::string> ShownCaptions() {
  std::vector<std::string> captions;
  qmafx::OnGui([&] {
    ForEachShownTopLevel([&](wxTopLevelWindow* top, HWND) { captions.push_back(Utf8(top->GetTitle())); });
  });
  return captions;
}

HWND WaitForWindow(const std::string& caption, int timeoutMs) {
  HWND found = nullptr;
  // The predicate stores each lookup, so after a timeout found holds the last one, which is
  // nullptr.
  qmtest::WaitFor([&] { return (found = FindWindowByCaption(caption)) != nullptr; }, timeoutMs);
  return found;
}

std::vector<HWND> WaitForWindows(const std::string& caption, size_t count, int timeoutMs) {
  std::vector<HWND> found;
  qmtest::WaitFor(
      [&] {
        // Each poll replaces the whole list, so the result is one snapshot and may hold more than
        // count windows.
        found = FindWindows(caption);
        return found.size() >= count;
      },
      timeoutMs);
  return found;
}

bool WaitForWindowGone(HWND window, int timeoutMs) {
  // Only destruction counts here: a window that is merely hidden keeps this waiting, whereas the
  // caption overload is also satisfied by hiding or a new caption.
  return qmtest::WaitFor([&] { return !::IsWindow(window); }, timeoutMs);
}

bool WaitForWindowGone(const std::string& caption, int timeoutMs) {
  return qmtest::WaitFor([&] { return FindWindows(caption).empty(); }, timeoutMs);
}

HWND ControlOf(HWND dialog, int id) {
  for (HWND child : qmgui::LayerChildren(dialog)) {
    qmgui::LayerWindow info;
    // A child destroyed since the list was taken fails the lookup and is skipped. If several share
    // an id, the first listed wins.
    if (qmgui::FindLayerWindow(child, &info) && info.controlId == id) return child;
  }
  return nullptr;
}

bool PressButton(HWND dialog, int id) {
  const HWND control = ControlOf(dialog, id);
  if (!control) return false;
  // A click on a radio button turns it on before the toolkit reports it.
  qmafx::OnGui([&] {
    // The cast gives null for any other kind of control, which is then left alone; the click is
    // posted either way.
    if (auto* radio = dynamic_cast<wxRadioButton*>(WidgetOf(control))) radio->SetValue(true);
  });
  // True means the message was queued, not that the dialog has handled it.
  return ::PostMessage(dialog, WM_COMMAND, CommandParam(id, BN_CLICKED), reinterpret_cast<LPARAM>(control)) != FALSE;
}

bool SelectComboEntry(HWND dialog, int id, int index) {
  const HWND control = ControlOf(dialog, id);
  if (!control) return false;
  bool selected = false;
  qmafx::OnGui([&] {
    auto* choice = dynamic_cast<wxChoice*>(WidgetOf(control));
    // With three entries, 0 to 2 are accepted; 3 or -1 returns false and posts nothing.
    if (!choice || index < 0 || index >= static_cast<int>(choice->GetCount())) return;
    // SetSelection raises no wxWidgets event, hence the message posted below.
    choice->SetSelection(index);
    selected = true;
  });
  if (!selected) return false;
  return ::PostMessage(dialog, WM_COMMAND, CommandParam(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(control)) !=
         FALSE;
}

std::string ControlText(HWND dialog, int id) { return WindowCaption(ControlOf(dialog, id)); }

bool SetControlText(HWND dialog, int id, const std::string& utf8) {
  const HWND control = ControlOf(dialog, id);
  bool set = false;
  qmafx::OnGui([&] {
    wxWindow* widget = WidgetOf(control);
    if (!widget) return;
    const wxString text = wxString::FromUTF8(utf8.c_str());
    // ChangeValue, unlike SetValue, sends no text-changed event.
    if (auto* edit = dynamic_cast<wxTextCtrl*>(widget)) edit->ChangeValue(text);
    else if (auto* combo = dynamic_cast<wxComboBox*>(widget)) combo->SetValue(text);
    else widget->SetLabel(text);
    set = true;
  });
  return set;
}

// Serves controls as well as top-level windows; TextOfWidget picks the right kind of text.
std::string WindowCaption(HWND window) {
  std::string text;
  qmafx::OnGui([&] {
    if (wxWindow* widget = WidgetOf(window)) text = Utf8(TextOfWidget(widget));
  });
  return text;
}

bool ControlEnabled(HWND dialog, int id) {
  const HWND control = ControlOf(dialog, id);
  bool enabled = false;
  qmafx::OnGui([&] {
    // IsEnabled also gives false when a parent window is disabled.
    if (wxWindow* widget = WidgetOf(control)) enabled = widget->IsEnabled();
  });
  return enabled;
}

// Writes rect only on success. Right and bottom are exclusive: x 100 and width 50 give right 150.
bool WindowScreenRect(HWND window, RECT* rect) {
  bool ok = false;
  qmafx::OnGui([&] {
    wxWindow* widget = WidgetOf(window);
    if (!widget || !widget->IsShownOnScreen()) return;
    const wxRect r = widget->GetScreenRect();
    if (r.width <= 0 || r.height <= 0) return;
    *rect = RECT{r.x, r.y, r.x + r.width, r.y + r.height};
    ok = true;
  });
  return ok;
}

bool ShotWindow(HWND window, const std::string& name) {
  // Two rounds through the GUI thread with a pause between let the toolkit
  // paint what the window's thread changed just before.
  for (int i = 0; i < 2; ++i) {
    qmafx::OnGui([] {
      for (wxWindow* top : wxTopLevelWindows) top->Update();
      if (wxTheApp) wxTheApp->ProcessPendingEvents();
    });
    // The pause is taken on the calling thread, so the GUI thread stays free to paint.
    usleep(150 * 1000);
  }
  RECT r{};
  if (!WindowScreenRect(window, &r)) return false;
  return qmguitest::Shot(r, name);
}

std::vector<qmgui::testing::MessageBoxCall> WaitForMessageBoxes(size_t count, int timeoutMs) {
  std::vector<qmgui::testing::MessageBoxCall> calls;
  qmtest::WaitFor(
      [&] {
        // Boxes recorded before this call count too, as the whole record is fetched each time.
        calls = qmgui::testing::MessageBoxCalls();
        return calls.size() >= count;
      },
      timeoutMs);
  return calls;
}

void CloseAllWindows() {
  // Handles are gathered first and the messages posted after the walk, outside the GUI thread
  // call.
  std::vector<std::pair<HWND, bool>> windows;  // handle, is a dialog
  qmafx::OnGui([&] {
    ForEachShownTopLevel([&](wxTopLevelWindow* top, HWND hwnd) {
      windows.emplace_back(hwnd, dynamic_cast<wxDialog*>(top) != nullptr);
    });
  });
  for (const auto& [hwnd, dialog] : windows) {
    if (dialog) ::PostMessage(hwnd, WM_COMMAND, CommandParam(IDCANCEL, BN_CLICKED), 0);
    else ::PostMessage(hwnd, WM_CLOSE, 0, 0);
  }
}

// The thread keeps a reference to app, so app must outlive the runner. Starting it in the body
// rather than in the initializer list matters: m_thread is declared before the atomics, which must
// be initialised before the thread writes to them.
AppRunner::AppRunner(CWinApp& app) {
  m_thread = std::thread([this, &app] {
    // The queue is made before the id is published, so whoever reads the id can post to it.
    qmafx::EnsureMessageQueue();
    m_threadId = GetCurrentThreadId();
    if (app.m_pszAppName.IsEmpty()) app.m_pszAppName = qmres::LoadText(AFX_IDS_APP_TITLE);
    const auto start = std::chrono::steady_clock::now();
    const BOOL init = app.InitInstance();
    m_initMs = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    // Stored before Run starts, so a test can see 1 while the program is still running.
    m_initResult = init ? 1 : 0;
    m_exitCode = init ? app.Run() : app.ExitInstance();
    // Set last, so a reader that sees true also finds the exit code and timing stored.
    m_ended = true;
  });
}

AppRunner::~AppRunner() {
  if (!m_thread.joinable()) return;
  // A test that failed half-way still ends the program: its dialogs are
  // cancelled and its windows closed until the run is over.
  for (int round = 0; round < 60 && !m_ended; ++round) {
    CloseAllWindows();
    qmtest::WaitFor([this] { return m_ended.load(); }, 500);
  }
  if (!m_ended) {
    std::fprintf(stderr, "AppRunner: the program did not end within 30 s of closing its windows\n");
    // Joining could hang for good, and the thread still uses this object, so the process is ended
    // instead.
    std::abort();
  }
  m_thread.join();
}

// Does not join the thread; the destructor does that.
bool AppRunner::WaitEnded(int timeoutMs) { return qmtest::WaitFor([this] { return m_ended.load(); }, timeoutMs); }

}  // namespace cgdemotest
