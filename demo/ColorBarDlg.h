// The colour-bar dialog (template 132): each radio button writes its set of
// eight bars to the card and hands it over; opening the dialog checks 1031
// and draws the 100-0-75-0 set at once.
#pragma once

#include <cstdint>

#include "demo/ColorBars.h"
#include "platform/gui/AfxDialog.h"

class CColorBarDlg : public CDialog {
 public:
  explicit CColorBarDlg(CWnd* pParent = nullptr);

  int32_t m_nCardIndex;  // set by the view before it runs

  BOOL OnInitDialog() override;
  afx_msg void OnBars100_0_100_0();
  afx_msg void OnBars100_0_100_25();
  afx_msg void OnBars100_0_75_0();
  // Whether the last drawing was taken by the owner (any thread).
  bool LastHandedOver() const { return m_lastHandedOver.load(); }

  DECLARE_MESSAGE_MAP()

 private:
  void Draw(cgdemo::ColorBarSet set);
  std::atomic<bool> m_lastHandedOver{false};
};
