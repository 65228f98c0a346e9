// Placeholder bodies until the colour-bar dialog is written.
#include "demo/ColorBarDlg.h"

BEGIN_MESSAGE_MAP(CColorBarDlg, CDialog)
END_MESSAGE_MAP()

CColorBarDlg::CColorBarDlg(CWnd* pParent) : CDialog(132, pParent), m_nCardIndex(0) {}
BOOL CColorBarDlg::OnInitDialog() { return CDialog::OnInitDialog(); }
void CColorBarDlg::OnBars100_0_100_0() {}
void CColorBarDlg::OnBars100_0_100_25() {}
void CColorBarDlg::OnBars100_0_75_0() {}
void CColorBarDlg::Draw(cgdemo::ColorBarSet) {}
