// The card select dialog (template 130): the card list "Card %d" and the
// event name, "Global Event %d" of the selected card unless edited.
#pragma once

#include <cstdint>

#include "platform/gui/AfxDialog.h"

class CCardSelectDlg : public CDialog {
 public:
  explicit CCardSelectDlg(CWnd* pParent = nullptr);

  int32_t m_nCardIndex;   // selected entry of list 1000; -1 at construction
  CString m_strEventName; // edit 1001; trimmed on OK

  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* pDX) override;
  void OnOK() override;
  // Fills list 1000 with one entry per card and selects the first.
  void FillCardList();
  afx_msg void OnSelchangeCard();
  DECLARE_MESSAGE_MAP()
};
