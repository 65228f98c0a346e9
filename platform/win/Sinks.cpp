// Debugger output and message boxes.
#include "platform/win/Sinks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/win/Kernel.h"

namespace qmwin {
namespace {
// Guards the three functions below. Callers copy a function under the lock and run it after
// releasing it, so a callback may itself write debug output or install another function without
// deadlock.
std::mutex g_sinkMutex;
DebugOutputSink g_debugSink;
MessageBoxHandler g_messageBox;
WindowMessagePoster g_poster;

// Only the exact text "1" turns the output on. The environment is read again at each message that
// has no sink.
bool DebugToStderr() {
  const char* v = getenv("QM_DEBUG_OUTPUT");
  return v && strcmp(v, "1") == 0;
}

void EmitDebug(const std::string& text) {
  DebugOutputSink sink;
  {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    // The copy also keeps the sink alive if another thread replaces it meanwhile; the old sink may
    // therefore still run shortly after SetDebugOutputSink returns.
    sink = g_debugSink;
  }
  if (sink) {
    sink(text);
  } else if (DebugToStderr()) {
    fputs(text.c_str(), stderr);
    fflush(stderr);
  }
}

int ShowMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) {
  MessageBoxHandler handler;
  {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    handler = g_messageBox;
  }
  if (handler) return handler(owner, text, caption, type);
  // Without a handler nothing waits for a user. The lock is already released here, as EmitDebug
  // takes the same mutex.
  int answer = DefaultMessageBoxButton(type);
  EmitDebug("MessageBox [" + caption + "] " + text + " -> " + std::to_string(answer) + "\n");
  return answer;
}
}  // namespace

void SetDebugOutputSink(DebugOutputSink sink) {
  std::lock_guard<std::mutex> lock(g_sinkMutex);
  g_debugSink = std::move(sink);
}

void SetMessageBoxHandler(MessageBoxHandler handler) {
  std::lock_guard<std::mutex> lock(g_sinkMutex);
  g_messageBox = std::move(handler);
}

void SetWindowMessagePoster(WindowMessagePoster poster) {
  std::lock_guard<std::mutex> lock(g_sinkMutex);
  g_poster = std::move(poster);
}

BOOL PostWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WindowMessagePoster poster;
  {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    poster = g_poster;
  }
  return poster ? poster(window, message, wParam, lParam) : FALSE;
}

// The low four bits of type choose the row, bits 8 to 11 the column. MB_YESNO | MB_DEFBUTTON2 is
// 0x104: row 4, column 1, so the answer is IDNO.
int DefaultMessageBoxButton(UINT type) {
  // Rows with fewer than three buttons repeat their last one, so each column holds a button of
  // that type.
  static const int kButtons[7][3] = {
      {IDOK, IDOK, IDOK},                     // MB_OK
      {IDOK, IDCANCEL, IDCANCEL},             // MB_OKCANCEL
      {IDABORT, IDRETRY, IDIGNORE},           // MB_ABORTRETRYIGNORE
      {IDYES, IDNO, IDCANCEL},                // MB_YESNOCANCEL
      {IDYES, IDNO, IDNO},                    // MB_YESNO
      {IDRETRY, IDCANCEL, IDCANCEL},          // MB_RETRYCANCEL
      {IDCANCEL, IDTRYAGAIN, IDCONTINUE},     // MB_CANCELTRYCONTINUE
  };
  UINT kind = type & MB_TYPEMASK;
  if (kind > 6) return IDOK;
  UINT def = (type & MB_DEFMASK) >> 8;
  // A default beyond the third button falls back to the first.
  if (def > 2) def = 0;
  return kButtons[kind][def];
}

}  // namespace qmwin

void OutputDebugString(LPCSTR text) {
  if (text) qmwin::EmitDebug(text);
}

void OutputDebugString(LPCWSTR text) {
  if (text) qmwin::EmitDebug(qmwin::ToUtf8(text));
}

int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  return qmwin::ShowMessageBox(owner, text ? text : "", caption ? caption : "", type);
}

// ToUtf8 turns a null pointer into an empty string, matching the explicit tests in the narrow
// version.
int MessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  return qmwin::ShowMessageBox(owner, qmwin::ToUtf8(text), qmwin::ToUtf8(caption), type);
}
