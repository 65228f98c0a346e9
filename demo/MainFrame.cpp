// The card window's frame.
#include "demo/MainFrame.h"

#include "demo/CgDemoApp.h"
#include "demo/DemoResources.h"

namespace {

// The status bar's panes: the message pane and the three key indicators.
const UINT kIndicators[] = {ID_SEPARATOR, ID_INDICATOR_CAPS, ID_INDICATOR_NUM, ID_INDICATOR_SCRL};

}  // namespace

IMPLEMENT_DYNCREATE(CMainFrame, CFrameWnd)

BEGIN_MESSAGE_MAP(CMainFrame, CFrameWnd)
ON_WM_CREATE()
ON_WM_SETFOCUS()
ON_COMMAND(cgdemo::ID_NEW_THREAD_WINDOW, OnNewThreadWindow)
END_MESSAGE_MAP()

CMainFrame::CMainFrame() : m_nCardIndex(-1) {}

// The flag lives outside the frame so that it can be read after the frame is gone; it must outlive
// the frame. Null means nobody is watching.
CMainFrame::~CMainFrame() {
  if (m_pGoneFlag) *m_pGoneFlag = true;
}

BOOL CMainFrame::PreCreateWindow(CREATESTRUCT& cs) {
  // The base class runs first so that its own settings cannot overwrite the two made below.
  if (!CFrameWnd::PreCreateWindow(cs)) return FALSE;
  cs.dwExStyle &= ~WS_EX_CLIENTEDGE;
  cs.lpszClass = AfxRegisterWndClass(0);
  return TRUE;
}

// Returning -1 makes the creation of the window fail. m_nCardIndex and m_strEventName must be set
// before the window is created, because the view receives them here; otherwise it gets the
// constructor's -1 and an empty name.
int CMainFrame::OnCreate(LPCREATESTRUCT lpCreateStruct) {
  if (CFrameWnd::OnCreate(lpCreateStruct) == -1) return -1;
  // The empty rectangle is enough: the frame's layout gives the pane with this id the area the
  // bars leave free.
  if (!m_wndView.Create(nullptr, nullptr, AFX_WS_DEFAULT_VIEW, RECT{0, 0, 0, 0}, this, AFX_IDW_PANE_FIRST, nullptr))
    return -1;
  m_wndView.Init(m_nCardIndex, m_strEventName);
  if (!m_wndToolBar.CreateEx(this, TBSTYLE_FLAT,
                             WS_CHILD | WS_VISIBLE | CBRS_TOP | CBRS_GRIPPER | CBRS_TOOLTIPS | CBRS_FLYBY |
                                 CBRS_SIZE_DYNAMIC) ||
      !m_wndToolBar.LoadToolBar(cgdemo::IDR_MAINFRAME))
    return -1;
  if (!m_wndStatusBar.Create(this) ||
      !m_wndStatusBar.SetIndicators(kIndicators, static_cast<int>(sizeof(kIndicators) / sizeof(kIndicators[0]))))
    return -1;
  // Both the bar and the frame must allow docking before the bar is docked.
  m_wndToolBar.EnableDocking(CBRS_ALIGN_ANY);
  EnableDocking(CBRS_ALIGN_ANY);
  DockControlBar(&m_wndToolBar);
  return 0;
}

void CMainFrame::OnSetFocus(CWnd* /*pOldWnd*/) { m_wndView.SetFocus(); }

// A command the view handles never reaches the frame's message map.
BOOL CMainFrame::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) {
  // The view first, then the frame's own route (frame, then application).
  if (m_wndView.OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
  return CFrameWnd::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}

void CMainFrame::OnNewThreadWindow() { StartCardWindowThread(); }
