// The application object and the card window threads.
#include "demo/CgDemoApp.h"

#include <cstdio>
#include <mutex>

#include "demo/AboutDlg.h"
#include "demo/CardOverlay.h"
#include "demo/CardSelectDlg.h"
#include "demo/DemoResources.h"
#include "demo/MainFrame.h"
#include "platform/win/Kernel.h"

CCgDemoApp theApp;

uint32_t g_nCardCount = 0;

namespace {

// The running card window threads and the event set when the last has left;
// every change and the test for an empty list are made under the lock.
std::mutex g_cardThreadsLock;
std::vector<CWndThread*> g_cardThreads;
HANDLE AllThreadsEnded() {
  static const HANDLE event = CreateEvent(nullptr, FALSE, FALSE, static_cast<LPCWSTR>(nullptr));
  return event;
}

// Card windows are opened as overlay clients.
constexpr uint32_t kOverlayClientMode = 2;

}  // namespace

bool StartCardWindowThread() {
  // Made suspended and entered before it runs, so that a thread that ends at
  // once still finds itself in the list.
  CWinThread* thread =
      AfxBeginThread(RUNTIME_CLASS(CWndThread), THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED, nullptr);
  if (!thread) {
    OutputDebugString("StartCardWindowThread  the card window thread cannot be started");
    return false;
  }
  {
    std::lock_guard<std::mutex> guard(g_cardThreadsLock);
    g_cardThreads.push_back(static_cast<CWndThread*>(thread));
  }
  thread->ResumeThread();
  return true;
}

void RemoveCardWindowThread(CWndThread* pThread) {
  std::lock_guard<std::mutex> guard(g_cardThreadsLock);
  for (auto it = g_cardThreads.begin(); it != g_cardThreads.end(); ++it) {
    if (*it == pThread) {
      g_cardThreads.erase(it);
      break;
    }
  }
  if (g_cardThreads.empty()) SetEvent(AllThreadsEnded());
}

// ---- CCgDemoApp ----
BEGIN_MESSAGE_MAP(CCgDemoApp, CWinApp)
ON_COMMAND(ID_APP_ABOUT, OnAppAbout)
END_MESSAGE_MAP()

CCgDemoApp::CCgDemoApp() = default;

BOOL CCgDemoApp::InitInstance() {
  AfxEnableControlContainer();
  int nCount = 0;
  if (CardApi().GetTotalCardNumber(&nCount) == 0 || nCount < 0) nCount = 0;
  g_nCardCount = static_cast<uint32_t>(nCount);
  if (g_nCardCount == 0) {
    AfxMessageBox("Not found any card", MB_OK | MB_ICONINFORMATION);
    return FALSE;
  }
  // A run starts with no card window thread, so nothing may have set the
  // event for it yet (an earlier run in the same process consumed its own).
  ResetEvent(AllThreadsEnded());
  // Without a first card window there is nothing to wait for.
  if (!StartCardWindowThread()) return FALSE;
  WaitForSingleObject(AllThreadsEnded(), INFINITE);
  Sleep(cgdemo::kEndDelayMs);
  return TRUE;
}

void CCgDemoApp::OnAppAbout() {
  CAboutDlg dlg;
  dlg.DoModal();
}

// ---- CWndThread ----
IMPLEMENT_DYNCREATE(CWndThread, CWinThread)

CWndThread::CWndThread() : m_nCardIndex(-1) {}

BOOL CWndThread::InitInstance() {
  CCardSelectDlg dlg;
  if (dlg.DoModal() != IDOK) return FALSE;
  if (CardApi().OpenCard(kOverlayClientMode, static_cast<uint32_t>(dlg.m_nCardIndex)) == 0) return FALSE;
  // Stored at once, so that the card is closed however this start ends.
  m_nCardIndex = dlg.m_nCardIndex;
  m_strEventName = dlg.m_strEventName;

  auto* pFrame = new CMainFrame;
  bool bFrameGone = false;
  pFrame->m_pGoneFlag = &bFrameGone;
  m_pMainWnd = pFrame;
  pFrame->m_nCardIndex = m_nCardIndex;
  pFrame->m_strEventName = m_strEventName;
  if (!pFrame->LoadFrame(cgdemo::IDR_MAINFRAME, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE)) {
    // A frame whose window was made and destroyed again has deleted itself.
    m_pMainWnd = nullptr;
    if (!bFrameGone) delete pFrame;
    return FALSE;
  }
  pFrame->m_pGoneFlag = nullptr;
  pFrame->ShowWindow(SW_SHOW);
  pFrame->UpdateWindow();
  char title[64];
  std::snprintf(title, sizeof(title), "CgDemoQm4400Ruz Card %d", m_nCardIndex);
  pFrame->SetWindowText(title);
  m_hCardWindow = pFrame->GetSafeHwnd();
  return TRUE;
}

int CWndThread::ExitInstance() {
  m_hCardWindow = nullptr;
  if (m_nCardIndex != -1) CardApi().CloseCard(static_cast<uint32_t>(m_nCardIndex));
  const int nCode = CWinThread::ExitInstance();
  RemoveCardWindowThread(this);
  return nCode;
}

namespace cgdemo::testing {

std::vector<HWND> CardWindows() {
  std::vector<HWND> windows;
  std::lock_guard<std::mutex> guard(g_cardThreadsLock);
  for (CWndThread* thread : g_cardThreads) {
    if (HWND hwnd = thread->m_hCardWindow.load()) windows.push_back(hwnd);
  }
  return windows;
}

size_t CardWindowThreadCount() {
  std::lock_guard<std::mutex> guard(g_cardThreadsLock);
  return g_cardThreads.size();
}

}  // namespace cgdemo::testing
