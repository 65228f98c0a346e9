// The caption demonstration program's application object and its card
// window threads. The program runs one user-interface thread per card
// window: each asks for a card, opens it as an overlay client and shows a
// CMainFrame; the program ends 500 ms after the last such thread has left
// the list of running card window threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/gui/AfxWin.h"

class CWndThread;

// Number of cards the card library reported at start.
extern uint32_t g_nCardCount;

// Starts a new card window thread at normal priority and enters it in the
// list before it runs (made suspended, added, resumed). False when the
// thread could not be made.
bool StartCardWindowThread();
// Removes the thread from the list; sets the all-ended event when the list
// is then empty.
void RemoveCardWindowThread(CWndThread* pThread);

class CCgDemoApp : public CWinApp {
 public:
  CCgDemoApp();
  // Start-up: count the cards ("Not found any card" when none), start the
  // first card window thread, wait until every card window thread has
  // ended, sleep 500 ms. TRUE unless no card was found.
  BOOL InitInstance() override;
  afx_msg void OnAppAbout();
  DECLARE_MESSAGE_MAP()
};

// The program's one application object.
extern CCgDemoApp theApp;

class CWndThread : public CWinThread {
  DECLARE_DYNCREATE(CWndThread)
 public:
  CWndThread();
  // Select dialog, OpenCard in mode 2, the frame; FALSE ends the thread.
  BOOL InitInstance() override;
  // Closes the card this thread opened, then leaves the list.
  int ExitInstance() override;

  int32_t m_nCardIndex;  // -1 until this thread has opened a card
  CString m_strEventName;
  // The card window once it is shown, null before and after (read by any
  // thread while the thread is in the list).
  std::atomic<HWND> m_hCardWindow{nullptr};
};

namespace cgdemo {

inline constexpr int kEndDelayMs = 500;

}  // namespace cgdemo

namespace cgdemo::testing {

// The frame windows of the running card window threads, in list order
// (threads still in their select dialog have none yet).
std::vector<HWND> CardWindows();
// Number of card window threads in the list.
size_t CardWindowThreadCount();

}  // namespace cgdemo::testing
