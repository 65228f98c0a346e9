/*
 * Draws a colour-bar set on the card when a radio button is clicked, and once when the dialog
 * opens. Every path ends in Draw, which keeps whether the owner took the frame and reports it to
 * the parent window, so m_nCardIndex must be set before the dialog runs.
 */
#include "demo/ColorBarDlg.h"

#include "demo/DemoResources.h"
#include "demo/ViewReports.h"

BEGIN_MESSAGE_MAP(CColorBarDlg, CDialog)
ON_BN_CLICKED(cgdemo::IDC_BARS_100_0_100_0, OnBars100_0_100_0)
ON_BN_CLICKED(cgdemo::IDC_BARS_100_0_100_25, OnBars100_0_100_25)
ON_BN_CLICKED(cgdemo::IDC_BARS_100_0_75_0, OnBars100_0_75_0)
END_MESSAGE_MAP()

CColorBarDlg::CColorBarDlg(CWnd* pParent) : CDialog(cgdemo::IDD_COLOR_BAR, pParent), m_nCardIndex(0) {}

BOOL CColorBarDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // Opening the dialog already shows the recommended bars.
  CheckRadioButton(cgdemo::IDC_BARS_100_0_100_0, cgdemo::IDC_BARS_100_0_75_0, cgdemo::IDC_BARS_100_0_75_0);
  // CheckRadioButton only moves the mark and sends no click, so the handler is called directly.
  OnBars100_0_75_0();
  return TRUE;
}

void CColorBarDlg::OnBars100_0_100_0() { Draw(cgdemo::ColorBarSet::Bars100_0_100_0); }
void CColorBarDlg::OnBars100_0_100_25() { Draw(cgdemo::ColorBarSet::Bars100_0_100_25); }
void CColorBarDlg::OnBars100_0_75_0() { Draw(cgdemo::ColorBarSet::Bars100_0_75_0); }

void CColorBarDlg::Draw(cgdemo::ColorBarSet set) {
  const cgdemo::DrawResult result = cgdemo::DrawColorBars(static_cast<uint32_t>(m_nCardIndex), set);
  m_lastHandedOver = result.handedOver;
  cgdemo::ReportHandOverResult(m_pParentWnd, result.handedOver);
}
