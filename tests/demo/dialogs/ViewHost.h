// What the view and dialog tests share: a card view in a plain top-level
// window on a user-interface thread of its own (commands are posted to the
// view as the frame would route them), a wait until a window's thread has
// handled what was posted to it, and TGA picture files written for a test.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "demo/CardView.h"
#include "platform/gui/AfxWin.h"

namespace cgdemotest {

// The card view of a card window, without the program's frame: its window
// is a child of a plain top-level window captioned "Card view host".
class ViewHost {
 public:
  ViewHost(int32_t nCardIndex, const CString& strEventName);
  // Ends the thread's loop (a dialog still open ends with Cancel) and waits.
  ~ViewHost();
  ViewHost(const ViewHost&) = delete;
  ViewHost& operator=(const ViewHost&) = delete;

  bool Ready() const { return m_ready.load(); }
  // Posts a menu command to the view, as the frame routes it.
  bool Command(UINT id);
  HWND Frame() const { return m_frame.load(); }
  // The view's user-interface thread.
  DWORD ThreadId() const { return m_threadId.load(); }
  HWND View() const { return m_view.GetSafeHwnd(); }
  CCardView& view() { return m_view; }

  // True once the view's thread (which runs its dialogs too) has handled
  // every message posted to it before the call; false after timeoutMs.
  bool WaitIdle(int timeoutMs = 10000);

  // The view's status texts as UTF-8.
  std::string StatusLine1() const;
  std::string StatusLine2() const;
  std::string ReportLine() const;

 private:
  CCardView m_view;
  std::thread m_thread;
  std::atomic<HWND> m_frame{nullptr};
  std::atomic<DWORD> m_threadId{0};
  std::atomic<bool> m_ready{false};
  std::atomic<bool> m_ended{false};
  std::atomic<long> m_nMarksPosted{0};
  std::atomic<long> m_nMarksHandled{0};
};

// The running dialog object of a dialog window (the view's dialogs are made
// on its thread's stack); nullptr for another window.
template <class T>
T* DialogOf(HWND window) {
  return dynamic_cast<T*>(CWnd::FromHandle(window));
}

// A folder of this test run for picture files.
std::string FixtureDir();
// Writes an uncompressed 24-bit TGA picture with its top line first; pixel
// gives 0x00RRGGBB of column x, line y. imageType other than 2 makes a file
// the reader refuses. The file's full path.
std::string WriteTga(const std::string& name, int nWidth, int nHeight,
                     const std::function<uint32_t(int x, int y)>& pixel, uint8_t imageType = 2);
// The 32-bit pixels the reader gives for such a picture: opaque where the
// colour is not black, 0 where it is.
std::vector<uint32_t> TgaPicture(int nWidth, int nHeight, const std::function<uint32_t(int x, int y)>& pixel);

}  // namespace cgdemotest
