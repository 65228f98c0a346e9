// Placeholder bodies until the area-move dialog is written.
#include "demo/AreaMoveDlg.h"

BEGIN_MESSAGE_MAP(CAreaMoveDlg, CDialog)
END_MESSAGE_MAP()

CAreaMoveDlg::CAreaMoveDlg(int32_t, CString, CWnd* pParent) : CDialog(133, pParent) {}
CAreaMoveDlg::~CAreaMoveDlg() = default;
BOOL CAreaMoveDlg::OnInitDialog() { return CDialog::OnInitDialog(); }
void CAreaMoveDlg::DoDataExchange(CDataExchange* pDX) { CDialog::DoDataExchange(pDX); }
void CAreaMoveDlg::OnHScroll(UINT, UINT, CScrollBar*) {}
void CAreaMoveDlg::PostNcDestroy() { CDialog::PostNcDestroy(); }
void CAreaMoveDlg::OnStop() {}
void CAreaMoveDlg::OnUp() {}
void CAreaMoveDlg::OnDown() {}
void CAreaMoveDlg::OnRight() {}
void CAreaMoveDlg::OnLeft() {}
void CAreaMoveDlg::OnOpenFile() {}
