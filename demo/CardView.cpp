// Placeholder bodies until the view's commands are written.
#include "demo/CardView.h"

#include <cstdlib>

#include "demo/OverlayFrame.h"

BEGIN_MESSAGE_MAP(CCardView, CWnd)
END_MESSAGE_MAP()

CCardView::CCardView() : m_nCardIndex(-1), m_pPictureBuffer(nullptr) {}
CCardView::~CCardView() { std::free(m_pPictureBuffer); }
void CCardView::Init(int32_t nCardIndex, CString strEventName) {
  m_nCardIndex = nCardIndex;
  m_strEventName = strEventName;
  if (!m_pPictureBuffer) m_pPictureBuffer = static_cast<uint32_t*>(std::calloc(1, cgdemo::kFrameBytes + cgdemo::kFrameRowBytes));
}
BOOL CCardView::PreCreateWindow(CREATESTRUCT& cs) { return CWnd::PreCreateWindow(cs); }
void CCardView::OnPaint() { CWnd::OnPaint(); }
void CCardView::OnFileOpen() {}
void CCardView::OnColorBar() {}
void CCardView::OnVideoMove() {}
void CCardView::OnBoardClear() {}
void CCardView::OnBoardSpeedTest() {}
void CCardView::OnCharacterDisplay() {}
void CCardView::GetStatusTexts(CString* pLine1, CString* pLine2, CString* pReport) const {
  std::lock_guard<std::mutex> guard(m_textLock);
  if (pLine1) *pLine1 = m_strStatusLine1;
  if (pLine2) *pLine2 = m_strStatusLine2;
  if (pReport) *pReport = m_strReportLine;
}
void CCardView::ShowStatusLine1(const CString& text) { m_strStatusLine1 = text; }
void CCardView::ShowStatusLine2(const CString& text) { m_strStatusLine2 = text; }

CSpeedTestDlg::CSpeedTestDlg(CWnd* pParent) : CDialog(134, pParent) {}
