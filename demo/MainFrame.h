// A card window: the frame with menu, toolbar and status bar around the
// card view, which is offered every command first.
#pragma once

#include <cstdint>

#include "demo/CardView.h"
#include "platform/gui/AfxFrame.h"

class CMainFrame : public CFrameWnd {
  DECLARE_DYNCREATE(CMainFrame)
 public:
  CMainFrame();
  ~CMainFrame() override;

  int32_t m_nCardIndex;
  CString m_strEventName;
  CStatusBar m_wndStatusBar;
  CToolBar m_wndToolBar;
  CCardView m_wndView;

  BOOL PreCreateWindow(CREATESTRUCT& cs) override;
  int OnCreate(LPCREATESTRUCT lpCreateStruct) override;
  void OnSetFocus(CWnd* pOldWnd) override;
  BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) override;
  afx_msg void OnNewThreadWindow();

  // Set to true when the object is deleted (the thread that makes the frame
  // learns whether a failed LoadFrame has already deleted it).
  bool* m_pGoneFlag = nullptr;
  DECLARE_MESSAGE_MAP()
};
