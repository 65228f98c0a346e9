// The card select dialog.
#include "demo/CardSelectDlg.h"

#include "demo/CgDemoApp.h"
#include "demo/DemoResources.h"
#include "demo/DemoTexts.h"

BEGIN_MESSAGE_MAP(CCardSelectDlg, CDialog)
ON_CBN_SELCHANGE(cgdemo::IDC_CARD_LIST, OnSelchangeCard)
END_MESSAGE_MAP()

CCardSelectDlg::CCardSelectDlg(CWnd* pParent) : CDialog(cgdemo::IDD_CARD_SELECT, pParent), m_nCardIndex(-1) {}

void CCardSelectDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  // DDX_CBIndex exchanges through an int reference, so the int32_t member goes through a local.
  int nIndex = m_nCardIndex;
  DDX_CBIndex(pDX, cgdemo::IDC_CARD_LIST, nIndex);
  m_nCardIndex = nIndex;
  DDX_Text(pDX, cgdemo::IDC_EVENT_NAME, m_strEventName);
}

BOOL CCardSelectDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  FillCardList();
  return TRUE;
}

void CCardSelectDlg::FillCardList() {
  auto* pList = dynamic_cast<CComboBox*>(GetDlgItem(cgdemo::IDC_CARD_LIST));
  if (!pList) return;
  for (const std::string& entry : cgdemo::CardListEntries(g_nCardCount)) pList->AddString(qmafx::FromGbk(entry));
  // Without cards nothing is selected and the event name stays as it was.
  if (g_nCardCount == 0) return;
  pList->SetCurSel(0);
  // Reads the new selection back into m_nCardIndex, which the default name is built from; the
  // second UpdateData then shows that name.
  UpdateData(TRUE);
  m_strEventName = qmafx::FromGbk(cgdemo::DefaultEventName(m_nCardIndex));
  UpdateData(FALSE);
}

// Choosing another card replaces the event name, including one the user has edited.
void CCardSelectDlg::OnSelchangeCard() {
  UpdateData(TRUE);
  m_strEventName = qmafx::FromGbk(cgdemo::DefaultEventName(m_nCardIndex));
  UpdateData(FALSE);
}

void CCardSelectDlg::OnOK() {
  if (!UpdateData(TRUE)) return;
  const cgdemo::SelectCheck check = cgdemo::CheckCardSelection(m_nCardIndex, qmafx::ToGbk(m_strEventName));
  if (!check.accepted) {
    AfxMessageBox(qmafx::FromGbk(check.refusal).GetString(), MB_OK | MB_ICONINFORMATION);
    return;
  }
  // The trimmed name is the one kept; the controls are not read again.
  m_strEventName = qmafx::FromGbk(check.eventName);
  // EndDialog is called directly because CDialog::OnOK would read the controls again and replace
  // the trimmed name with the raw text.
  EndDialog(IDOK);
}
