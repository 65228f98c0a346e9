// What the demonstration program's GUI tests share: finding its windows on
// the screen by caption, driving their controls as a person's clicks would
// (the message each control posts to its dialog's thread), screenshots kept
// with the test output, the dialog script's message boxes, and running the
// application object's start-up on a thread of its own as the program's
// entry runs it on the main thread.
//
// Every wait is bounded; a helper that runs out of time gives nullptr/false.
// Windows are looked up on the toolkit's GUI thread, where widgets are made
// and destroyed, so a window closing meanwhile is simply not found.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/gui/AfxWin.h"

class CWinApp;

namespace cgdemotest {

// Starts the toolkit (once per process), installs the layer's message box and
// message poster, turns the dialog script on and registers the program's
// resources. False when there is no display or a table was refused.
bool StartDemoGui();
// Removes the message box and poster and stops the toolkit (which frees what
// it holds, so that a leak check at exit sees only the program's own); call
// it once at the end of the test program (a test environment's TearDown).
void StopDemoGui();

// The shown top-level windows of the window layer whose caption is `caption`
// (UTF-8, exact), in no particular order: frames and dialogs (owned ones
// included); controls and other child windows never, nor the layer's own
// message boxes.
std::vector<HWND> FindWindows(const std::string& caption);
// The first of them; nullptr when none.
HWND FindWindowByCaption(const std::string& caption);
// The captions of every shown top-level layer window (for failure messages).
std::vector<std::string> ShownCaptions();

// Waits (at most timeoutMs) for a shown window with that caption.
HWND WaitForWindow(const std::string& caption, int timeoutMs = 10000);
// Waits for `count` distinct shown windows with that caption; fewer on timeout.
std::vector<HWND> WaitForWindows(const std::string& caption, size_t count, int timeoutMs = 10000);
// Waits until the window is destroyed; true when it is gone.
bool WaitForWindowGone(HWND window, int timeoutMs = 10000);
// Waits until no shown window has that caption.
bool WaitForWindowGone(const std::string& caption, int timeoutMs = 10000);

// The control `id` of a dialog (or any window); nullptr when there is none.
HWND ControlOf(HWND dialog, int id);
// Presses button `id` of the dialog as a click would: a radio button is
// checked first, then BN_CLICKED is posted to the dialog's thread with the
// control's handle. False when the dialog has no such control.
bool PressButton(HWND dialog, int id);
// Selects entry `index` of drop-down list `id` and reports CBN_SELCHANGE as
// a person's choice would. False for an unknown control or a bad index.
bool SelectComboEntry(HWND dialog, int id, int index);
// The text of control `id` (an edit's contents, a list's selected entry, a
// label), UTF-8; empty for an unknown control.
std::string ControlText(HWND dialog, int id);
// Sets the text of control `id` (as typing into an edit leaves it).
bool SetControlText(HWND dialog, int id, const std::string& utf8);
// Caption of a window (UTF-8); empty for a stale handle.
std::string WindowCaption(HWND window);
// Whether control `id` of the dialog is enabled.
bool ControlEnabled(HWND dialog, int id);
// The window's screen rectangle (frame included where the toolkit knows it);
// false for a stale or hidden window.
bool WindowScreenRect(HWND window, RECT* rect);

// Lets the toolkit draw pending changes, then keeps a screenshot of the window
// as QM_TEST_OUTPUT_DIR/<name>.png. False when the window is not shown or the
// screenshot failed.
bool ShotWindow(HWND window, const std::string& name);

// Waits until the dialog script has recorded at least `count` message boxes
// and gives them all (fewer on timeout).
std::vector<qmgui::testing::MessageBoxCall> WaitForMessageBoxes(size_t count, int timeoutMs = 10000);

// Runs app.InitInstance() on a thread of its own, then Run() when it gives
// TRUE or ExitInstance() when it gives FALSE, as the program's entry does
// (message queue, message box and message poster in place; the toolkit must
// already run, see StartDemoGui). The destructor ends a run still going by
// closing the program's windows (Cancel to dialogs, close to frames) and
// waits for the thread.
class AppRunner {
 public:
  explicit AppRunner(CWinApp& app);
  ~AppRunner();
  AppRunner(const AppRunner&) = delete;
  AppRunner& operator=(const AppRunner&) = delete;

  // True once the run has ended (within timeoutMs).
  bool WaitEnded(int timeoutMs = 10000);
  bool Ended() const { return m_ended.load(); }
  // What InitInstance gave (-1 while it runs).
  int InitResult() const { return m_initResult.load(); }
  // The exit code of the run (valid once ended).
  int ExitCode() const { return m_exitCode.load(); }
  DWORD ThreadId() const { return m_threadId.load(); }
  // Milliseconds from the start to the end of InitInstance (valid once ended).
  long InitMilliseconds() const { return m_initMs.load(); }

 private:
  std::thread m_thread;
  std::atomic<bool> m_ended{false};
  std::atomic<int> m_initResult{-1};
  std::atomic<int> m_exitCode{0};
  std::atomic<DWORD> m_threadId{0};
  std::atomic<long> m_initMs{0};
};

// Closes every shown top-level window of the layer once: IDCANCEL to dialogs,
// WM_CLOSE to the others. For ending a test that failed half-way.
void CloseAllWindows();

}  // namespace cgdemotest
