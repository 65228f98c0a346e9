// The area-move dialog (template 133): the radio buttons pick the direction,
// the scroll bar the speed, Open File loads a picture; the motion itself and
// its worker are cgdemo::CAreaMove's.
#pragma once

#include <cstdint>
#include <string>

#include "demo/AreaMove.h"
#include "platform/gui/AfxDialog.h"

class CAreaMoveDlg : public CDialog {
 public:
  // eventName: the card window's event name (a copy).
  CAreaMoveDlg(int32_t nCardIndex, CString strEventName, CWnd* pParent = nullptr);
  ~CAreaMoveDlg() override;

  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* pDX) override;
  void OnHScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar) override;
  void PostNcDestroy() override;
  afx_msg void OnStop();
  afx_msg void OnUp();
  afx_msg void OnDown();
  afx_msg void OnRight();
  afx_msg void OnLeft();
  afx_msg void OnOpenFile();

  cgdemo::CAreaMove m_move;  // the motion, its buffer and its worker
  CScrollBar m_ctrlSpeed;    // bound to 1043

  DECLARE_MESSAGE_MAP()
};
