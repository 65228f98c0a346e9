// Message boxes of the window layer and the script that answers them (and
// the file dialogs) in tests.

#include "platform/gui/AfxWin.h"

#include <wx/artprov.h>
#include <wx/statbmp.h>
#include <wx/wx.h>
// The Windows-style headers define _T their own way; nothing here uses wx's.
#undef _T

#include <condition_variable>
#include <mutex>

#include "platform/gui/AfxResources.h"
#include "platform/gui/AfxWinInternal.h"
#include "platform/gui/GuiToolkit.h"
#include "platform/win/Kernel.h"
#include "platform/win/Sinks.h"

using namespace qmafx::internal;

// ============================================================================
// Message boxes and the test script
// ============================================================================
namespace qmgui::testing {
namespace {
// Answers are taken from the front in the order they were queued, and calls are recorded at the
// back in the order they were made. The one lock guards every field, as tests fill and read the
// script while other threads ask. The switch matters only to the two Take functions; queueing
// answers and reading the records work without it.
struct Script {
  std::mutex lock;
  bool on = false;
  std::deque<int> boxAnswers;
  std::deque<FileDialogAnswer> fileAnswers;
  std::vector<MessageBoxCall> boxCalls;
  std::vector<FileDialogCall> fileCalls;
};
// Made on first use and kept to the end of the process, so a thread still running during shutdown
// can take the lock.
Script& TheScript() {
  static Script* s = new Script;
  return *s;
}
}  // namespace

void SetScripted(bool on) {
  std::lock_guard<std::mutex> guard(TheScript().lock);
  TheScript().on = on;
}
bool Scripted() {
  std::lock_guard<std::mutex> guard(TheScript().lock);
  return TheScript().on;
}
void QueueMessageBoxAnswer(int button) {
  std::lock_guard<std::mutex> guard(TheScript().lock);
  TheScript().boxAnswers.push_back(button);
}
void QueueFileDialogAnswer(FileDialogAnswer answer) {
  std::lock_guard<std::mutex> guard(TheScript().lock);
  TheScript().fileAnswers.push_back(std::move(answer));
}
// Returns a copy made under the lock, so the caller can walk it while other threads add calls.
std::vector<MessageBoxCall> MessageBoxCalls() {
  std::lock_guard<std::mutex> guard(TheScript().lock);
  return TheScript().boxCalls;
}
std::vector<FileDialogCall> FileDialogCalls() {
  std::lock_guard<std::mutex> guard(TheScript().lock);
  return TheScript().fileCalls;
}
// The switch stays as it is: a reset empties both queues and both records but does not end
// scripted mode.
void ResetScript() {
  std::lock_guard<std::mutex> guard(TheScript().lock);
  Script& s = TheScript();
  s.boxAnswers.clear();
  s.fileAnswers.clear();
  s.boxCalls.clear();
  s.fileCalls.clear();
}
// False means that no script is on, and then nothing is recorded. With the script on the result is
// true even when no answer is queued: the caller gets a default-made FileDialogAnswer.
bool TakeFileDialogAnswer(const FileDialogCall& call, FileDialogAnswer* answer) {
  std::lock_guard<std::mutex> guard(TheScript().lock);
  Script& s = TheScript();
  if (!s.on) return false;
  s.fileCalls.push_back(call);
  FileDialogAnswer a;
  if (!s.fileAnswers.empty()) {
    a = std::move(s.fileAnswers.front());
    s.fileAnswers.pop_front();
  }
  if (answer) *answer = std::move(a);
  return true;
}

// The scripted answer of a message box; false when not scripted.
bool TakeMessageBoxAnswer(const MessageBoxCall& call, int* button) {
  std::lock_guard<std::mutex> guard(TheScript().lock);
  Script& s = TheScript();
  if (!s.on) return false;
  s.boxCalls.push_back(call);
  if (!s.boxAnswers.empty()) {
    *button = s.boxAnswers.front();
    s.boxAnswers.pop_front();
  } else {
    *button = qmwin::DefaultMessageBoxButton(call.type);
  }
  return true;
}

}  // namespace qmgui::testing

namespace {

// Shared by the asking thread and the handlers of the dialog through a shared_ptr, so it outlives
// whichever side leaves first. The waiter is set before the box opens and not changed after that;
// button and done change together under the lock.
struct BoxState {
  std::mutex lock;
  std::condition_variable answered;
  int button = 0;
  bool done = false;
  DWORD waiter = 0;  // the asking thread, woken through its queue
};

// The first button stands leftmost. An unknown type gets a single OK, so a box always has a button
// to answer it.
std::vector<std::pair<int, wxString>> ButtonsOf(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
    case MB_ABORTRETRYIGNORE: return {{IDABORT, "Abort"}, {IDRETRY, "Retry"}, {IDIGNORE, "Ignore"}};
    case MB_YESNOCANCEL: return {{IDYES, "Yes"}, {IDNO, "No"}, {IDCANCEL, "Cancel"}};
    case MB_YESNO: return {{IDYES, "Yes"}, {IDNO, "No"}};
    case MB_RETRYCANCEL: return {{IDRETRY, "Retry"}, {IDCANCEL, "Cancel"}};
    default: return {{IDOK, "OK"}};
  }
}

// The mask keeps only the icon bits: MB_YESNO | MB_ICONQUESTION is 0x24, which leaves 0x20, the
// question mark. An empty id makes OpenBox leave the picture out.
wxArtID IconOf(UINT type) {
  switch (type & 0xF0) {
    case MB_ICONERROR: return wxART_ERROR;
    case MB_ICONQUESTION: return wxART_QUESTION;
    case MB_ICONWARNING: return wxART_WARNING;
    case MB_ICONINFORMATION: return wxART_INFORMATION;
    default: return wxArtID();
  }
}

// The layer's message box: a small dialog shown without a modal loop of the
// toolkit (the GUI thread never waits); its owner window is disabled while
// it is open. GUI thread.
void OpenBox(const std::shared_ptr<BoxState>& state, HWND owner, const wxString& text, const wxString& caption,
             UINT type) {
  // Stays null without an owner or when the owner has no widget; the dialog then has no parent and
  // no window is disabled.
  wxWindow* ownerWidget = nullptr;
  if (CWnd* w = CWnd::FromHandle(owner)) {
    // Only the pointer is read; the owner's thread is waiting for this box.
    ownerWidget = w->GetWidget() ? wxGetTopLevelParent(w->GetWidget()) : nullptr;
  }
  auto* dialog = new wxDialog(ownerWidget, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize,
                              wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
  auto* top = new wxBoxSizer(wxVERTICAL);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  const wxArtID icon = IconOf(type);
  if (!icon.empty())
    row->Add(new wxStaticBitmap(dialog, wxID_ANY, wxArtProvider::GetBitmap(icon, wxART_MESSAGE_BOX)), 0,
             wxALL | wxALIGN_TOP, 10);
  row->Add(new wxStaticText(dialog, wxID_ANY, text), 1, wxALL | wxALIGN_CENTER_VERTICAL, 10);
  top->Add(row, 1, wxEXPAND);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  const auto list = ButtonsOf(type);
  const int def = qmwin::DefaultMessageBoxButton(type);
  // Every handler holds its own copy of this closure and with it a share of the state, so a click
  // after the asking thread has gone on still writes to live memory. Destroy only marks a
  // top-level window for later deletion, so the handler can run to its end.
  auto finish = [state, dialog, ownerWidget](int button) {
    if (ownerWidget) ownerWidget->Enable(true);
    dialog->Destroy();
    DWORD waiter;
    {
      std::lock_guard<std::mutex> guard(state->lock);
      // The dialog can still deliver an event before it is really deleted; the first answer
      // stands.
      if (state->done) return;
      state->button = button;
      state->done = true;
      waiter = state->waiter;
      state->answered.notify_all();
    }
    // Posted after the state's lock is released, as posting takes queue locks of its own. WM_NULL
    // does no work: it makes GetMessage in ShowBox return so that its loop looks at done again.
    if (waiter) PostThreadMessage(waiter, WM_NULL, 0, 0);
  };
  for (const auto& b : list) {
    auto* button = new wxButton(dialog, wxID_ANY, b.second);
    const int id = b.first;
    button->Bind(wxEVT_BUTTON, [finish, id](wxCommandEvent&) { finish(id); });
    if (id == def) button->SetDefault();
    buttons->Add(button, 0, wxALL, 5);
  }
  top->Add(buttons, 0, wxALIGN_CENTER | wxBOTTOM, 5);
  // Closing the box answers Cancel where there is one, else the default button.
  bool hasCancel = false;
  for (const auto& b : list) hasCancel |= b.first == IDCANCEL;
  // MB_YESNO has no Cancel, so closing that box gives its default button, while MB_YESNOCANCEL
  // gives IDCANCEL.
  const int closeAnswer = hasCancel ? IDCANCEL : def;
  dialog->Bind(wxEVT_CLOSE_WINDOW, [finish, closeAnswer](wxCloseEvent&) { finish(closeAnswer); });
  dialog->SetSizerAndFit(top);
  dialog->CentreOnParent();
  // Disabled before the box shows, so no click reaches the owner in between; finish enables it
  // again.
  if (ownerWidget) ownerWidget->Enable(false);
  dialog->Show();
  dialog->Raise();
}

// Tries the script first, then falls back to a log line and the default button when no box can be
// waited for: without the toolkit, or on the GUI thread, which would wait for itself. Otherwise
// the box opens on the GUI thread and the caller waits here.
int ShowBox(HWND owner, const std::string& text, const std::string& caption, UINT type) {
  qmgui::testing::MessageBoxCall call{text, caption, type, GetCurrentThreadId()};
  int button = 0;
  if (qmgui::testing::TakeMessageBoxAnswer(call, &button)) return button;
  if (!qmgui::ToolkitRunning() || qmafx::IsGuiThread()) {
    Log("message box (" + caption + "): " + text);
    return qmwin::DefaultMessageBoxButton(type);
  }
  auto state = std::make_shared<BoxState>();
  // Having a message queue is what makes a thread count as a user-interface thread; others sleep
  // on the condition variable.
  const bool uiThread = QueueOf(GetCurrentThreadId()) != nullptr;
  state->waiter = uiThread ? GetCurrentThreadId() : 0;
  const wxString wText = wxString::FromUTF8(text.c_str()), wCaption = wxString::FromUTF8(caption.c_str());
  if (!qmafx::OnGui([&] { OpenBox(state, owner, wText, wCaption, type); }))
    return qmwin::DefaultMessageBoxButton(type);
  if (uiThread) {
    // The thread's messages keep flowing while the box is open; a quit
    // message ends the box and is kept for the thread's own loop.
    for (;;) {
      {
        // Held only for the check, as finish needs it to store the answer. An answer arriving just
        // after the check is not missed: its WM_NULL is already queued when GetMessage looks.
        std::lock_guard<std::mutex> guard(state->lock);
        if (state->done) break;
      }
      MSG msg;
      const BOOL got = ::GetMessage(&msg, nullptr, 0, 0);
      if (got <= 0) {
        // GetMessage has cleared the quit flag, so it is set again with the same code. The box has
        // no answer yet, and the caller gets the default button.
        PostQuitMessage(static_cast<int>(msg.wParam));
        break;
      }
      ::DispatchMessage(&msg);
    }
  }
  // A thread without a queue does its waiting here; the predicate covers an answer that came
  // before the wait.
  std::unique_lock<std::mutex> lock(state->lock);
  if (!uiThread) state->answered.wait(lock, [&] { return state->done; });
  return state->done ? state->button : qmwin::DefaultMessageBoxButton(type);
}

CString AppTitle() {
  CWinApp* app = AfxGetApp();
  if (app && !app->m_pszAppName.IsEmpty()) return app->m_pszAppName;
  CString title = qmres::LoadText(AFX_IDS_APP_TITLE);
  return title;
}

}  // namespace

namespace qmafx {

void InstallMessageBox() {
  qmwin::SetMessageBoxHandler([](HWND owner, const std::string& text, const std::string& caption, UINT type) {
    return ShowBox(owner, text, caption, type);
  });
}

void InstallWindowMessagePoster() {
  qmwin::SetWindowMessagePoster(
      [](HWND window, UINT message, WPARAM wParam, LPARAM lParam) { return ::PostMessage(window, message, wParam, lParam); });
}

}  // namespace qmafx

// The help id is ignored and a null text shows as empty. The owner is the main window of the
// calling thread's own thread object, so a thread without one asks with no owner.
int AfxMessageBox(LPCTSTR text, UINT type, UINT) {
  CWnd* owner = AfxGetMainWnd();
  const std::string caption = AppTitle().ToUtf8();
  return ShowBox(owner ? owner->m_hWnd : nullptr, qmwin::ToUtf8(text ? text : L""), caption, type);
}

int AfxMessageBox(const char* utf8, UINT type, UINT helpId) {
  // The temporary string lives until the whole call returns, so its pointer stays valid while the
  // box is open.
  return AfxMessageBox(CString(utf8).GetString(), type, helpId);
}

int AfxMessageBox(UINT stringId, UINT type, UINT helpId) {
  return AfxMessageBox(qmres::LoadText(stringId).GetString(), type, helpId);
}
