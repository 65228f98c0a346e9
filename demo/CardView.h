// The client view of a card window: the card's index and event name, a
// private picture buffer, the status texts, and the demonstration commands
// (open a TGA picture into the overlay, caption, colour bars, area move,
// clear, and the board write-speed test).
#pragma once

#include <cstdint>
#include <mutex>

#include "demo/CharacterDisplay.h"
#include "platform/gui/AfxDialog.h"

class CCardView : public CWnd {
 public:
  CCardView();
  ~CCardView() override;

  // Stores both and allocates the picture buffer (one frame and a spare
  // row, 8-byte aligned). Called once, right after the window is made.
  void Init(int32_t nCardIndex, CString strEventName);

  BOOL PreCreateWindow(CREATESTRUCT& cs) override;
  afx_msg void OnPaint() override;
  afx_msg void OnFileOpen();
  afx_msg void OnColorBar();
  afx_msg void OnVideoMove();
  afx_msg void OnBoardClear();
  afx_msg void OnBoardSpeedTest();
  afx_msg void OnCharacterDisplay();
  // A dialog's report of a hand-over (cgdemo::kHandOverResultMessage):
  // wParam 0 shows the failure text in status line 1, wParam 1 blanks it.
  afx_msg LRESULT OnHandOverResult(WPARAM wParam, LPARAM lParam);

  // The three texts, read under the view's text lock (any thread).
  void GetStatusTexts(CString* pLine1, CString* pLine2, CString* pReport) const;

  int32_t m_nCardIndex;
  CString m_strEventName;
  CString m_strStatusLine2;  // painted at y = 30
  CString m_strReportLine;   // the speed test's result
  CString m_strStatusLine1;  // painted at y = 0
  uint32_t* m_pPictureBuffer;
  CCharacterDisplay m_dlgCharacterDisplay;

  DECLARE_MESSAGE_MAP()

 private:
  // Sets a status text under the text lock and draws it at its line.
  void ShowStatusLine1(const CString& text);
  void ShowStatusLine2(const CString& text);
  void ShowReportLine(const CString& text);
  void DrawLine(int y, const CString& text);
  mutable std::mutex m_textLock;
};

// Asks for confirmation of the board write-speed test (template 134).
class CSpeedTestDlg : public CDialog {
 public:
  explicit CSpeedTestDlg(CWnd* pParent = nullptr);
};
