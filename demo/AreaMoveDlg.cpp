/*
 * Turns the dialog's controls into calls on m_move, which does the moving on its own thread.
 * OnInitDialog sets the controls to the same stop and lowest speed that Start gives the motion, so
 * both begin in step. The handlers then only pass on a direction, a speed or a picture path, and
 * PostNcDestroy ends the motion.
 */
#include "demo/AreaMoveDlg.h"

#include "demo/DemoResources.h"
#include "demo/ViewReports.h"

BEGIN_MESSAGE_MAP(CAreaMoveDlg, CDialog)
ON_BN_CLICKED(cgdemo::IDC_MOVE_STOP, OnStop)
ON_BN_CLICKED(cgdemo::IDC_MOVE_UP, OnUp)
ON_BN_CLICKED(cgdemo::IDC_MOVE_DOWN, OnDown)
ON_BN_CLICKED(cgdemo::IDC_MOVE_RIGHT, OnRight)
ON_BN_CLICKED(cgdemo::IDC_MOVE_LEFT, OnLeft)
ON_BN_CLICKED(cgdemo::IDC_MOVE_OPEN_FILE, OnOpenFile)
ON_WM_HSCROLL()
END_MESSAGE_MAP()

CAreaMoveDlg::CAreaMoveDlg(int32_t nCardIndex, CString strEventName, CWnd* pParent)
    : CDialog(cgdemo::IDD_AREA_MOVE, pParent) {
  // Parked in m_move until OnInitDialog passes them to Start; no thread runs before that.
  m_move.m_nCardIndex = nCardIndex;
  m_move.m_strEventName = strEventName.ToUtf8();
}

// m_move ends its worker itself if the dialog never reached its end.
CAreaMoveDlg::~CAreaMoveDlg() = default;

BOOL CAreaMoveDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // The first two ids bound the range of buttons that is cleared, the third is the one checked.
  CheckRadioButton(cgdemo::IDC_MOVE_LEFT, cgdemo::IDC_MOVE_STOP, cgdemo::IDC_MOVE_STOP);
  m_ctrlSpeed.SetScrollRange(cgdemo::kMinAreaMoveSpeed, cgdemo::kMaxAreaMoveSpeed);
  m_ctrlSpeed.SetScrollPos(cgdemo::kMinAreaMoveSpeed);
  SetDlgItemText(cgdemo::IDC_SPEED_LABEL, cgdemo::AreaMoveSpeedText(cgdemo::kMinAreaMoveSpeed).c_str());
  // Direction, offsets, speed, the frame buffer, the events and the worker.
  return m_move.Start(m_move.m_nCardIndex, m_move.m_strEventName) ? TRUE : FALSE;
}

void CAreaMoveDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, cgdemo::IDC_SPEED_SCROLL, m_ctrlSpeed);
}

void CAreaMoveDlg::OnHScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar) {
  // The dialog's one scroll bar is the speed.
  if (m_ctrlSpeed.GetSafeHwnd()) {
    // The step starts from the bar's stored position and nPos is not used, so dragging the thumb
    // leaves the speed unchanged. The clamped result goes to the motion, the bar and the label
    // alike, which keeps the three equal.
    const int32_t speed = cgdemo::NextAreaMoveSpeed(m_ctrlSpeed.GetScrollPos(), nSBCode);
    m_move.SetSpeed(speed);
    m_ctrlSpeed.SetScrollPos(speed, TRUE);
    SetDlgItemText(cgdemo::IDC_SPEED_LABEL, cgdemo::AreaMoveSpeedText(speed).c_str());
    UpdateData(TRUE);
  }
  CDialog::OnHScroll(nSBCode, nPos, pScrollBar);
}

void CAreaMoveDlg::PostNcDestroy() {
  // Stops and joins the worker, makes the final step and the one hand-over.
  m_move.End();
  CDialog::PostNcDestroy();
}

void CAreaMoveDlg::OnStop() { m_move.SetDirection(cgdemo::kMoveStop); }
void CAreaMoveDlg::OnUp() { m_move.SetDirection(cgdemo::kMoveUp); }
void CAreaMoveDlg::OnDown() { m_move.SetDirection(cgdemo::kMoveDown); }
void CAreaMoveDlg::OnRight() { m_move.SetDirection(cgdemo::kMoveRight); }
void CAreaMoveDlg::OnLeft() { m_move.SetDirection(cgdemo::kMoveLeft); }

void CAreaMoveDlg::OnOpenFile() {
  CFileDialog dialog(TRUE, nullptr, cgdemo::kPictureDefaultName, OFN_HIDEREADONLY, cgdemo::kPictureFilter, this);
  if (dialog.DoModal() != IDOK) return;
  const CString path = dialog.GetPathName();
  if (path.IsEmpty()) return;
  bool handedOver = false;
  // Runs on the dialog's own thread, so the dialog does not respond during the settling pause and
  // the hand-over retries. handedOver has a meaning only when the result is 1.
  const int result = m_move.OpenPicture(path, &handedOver);
  if (result != 1) {
    cgdemo::ReportRefusedPicture(result, path);
    return;
  }
  cgdemo::ReportHandOverResult(m_pParentWnd, handedOver);
}
