/*
 * The window for one card: it carries out the menu commands on that card's overlay and shows two
 * lines of text. Init must supply the card index and the picture buffer first; opening a picture
 * and the speed test both work through that buffer and return early without it. Texts are stored
 * under m_textLock and drawn at once, and OnPaint redraws the two status lines from the stored
 * copies. The other commands open dialogs that are given the card index, or call the card
 * directly.
 */
#include "demo/CardView.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "demo/AreaMoveDlg.h"
#include "demo/CardOverlay.h"
#include "demo/ColorBarDlg.h"
#include "demo/DemoResources.h"
#include "demo/DemoTexts.h"
#include "demo/OverlayFrame.h"
#include "demo/ViewReports.h"
#include "platform/gui/AfxGdi.h"
#include "sdk/engine/TgaReader.h"

namespace {

constexpr int kStatusLine1Y = 0;
constexpr int kStatusLine2Y = 30;

}  // namespace

BEGIN_MESSAGE_MAP(CCardView, CWnd)
ON_WM_PAINT()
ON_COMMAND(ID_FILE_OPEN, OnFileOpen)
ON_COMMAND(cgdemo::ID_COLOR_BAR, OnColorBar)
ON_COMMAND(cgdemo::ID_VIDEO_MOVE, OnVideoMove)
ON_COMMAND(cgdemo::ID_BOARD_CLEAR, OnBoardClear)
ON_COMMAND(cgdemo::ID_BOARD_SPEED_TEST, OnBoardSpeedTest)
ON_COMMAND(cgdemo::ID_CHARACTER_DISPLAY, OnCharacterDisplay)
ON_MESSAGE(cgdemo::kHandOverResultMessage, OnHandOverResult)
END_MESSAGE_MAP()

CCardView::CCardView() : m_nCardIndex(-1), m_pPictureBuffer(nullptr), m_dlgCharacterDisplay(this) {}

CCardView::~CCardView() {
  // The buffer comes from calloc in Init, so it goes back through free, which accepts null.
  std::free(m_pPictureBuffer);
  m_pPictureBuffer = nullptr;
}

// A repeated call takes the new card and event name but keeps the existing buffer and its
// contents.
void CCardView::Init(int32_t nCardIndex, CString strEventName) {
  m_nCardIndex = nCardIndex;
  m_strEventName = strEventName;
  // One frame and a spare row; calloc's blocks are aligned for any type.
  if (!m_pPictureBuffer)
    m_pPictureBuffer = static_cast<uint32_t*>(std::calloc(1, cgdemo::kFrameBytes + cgdemo::kFrameRowBytes));
  if (!m_pPictureBuffer) OutputDebugString("CCardView::Init  the picture buffer cannot be allocated");
}

BOOL CCardView::PreCreateWindow(CREATESTRUCT& cs) {
  if (!CWnd::PreCreateWindow(cs)) return FALSE;
  cs.dwExStyle |= WS_EX_CLIENTEDGE;
  cs.style &= ~static_cast<LONG>(WS_BORDER);
  // Windows takes a system colour index plus one in place of a brush handle; the cast passes
  // exactly that.
  cs.lpszClass = AfxRegisterWndClass(CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW, LoadCursor(nullptr, IDC_ARROW),
                                     reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_WINDOW + 1)), nullptr);
  return TRUE;
}

void CCardView::OnPaint() {
  CPaintDC dc(this);
  CString line1, line2;
  GetStatusTexts(&line1, &line2, nullptr);
  if (!line1.IsEmpty()) dc.TextOut(0, kStatusLine1Y, line1);
  if (!line2.IsEmpty()) dc.TextOut(0, kStatusLine2Y, line2);
}

void CCardView::OnFileOpen() {
  // One file: the overlay holds one frame, so further files would never show.
  CFileDialog dialog(TRUE, nullptr, cgdemo::kPictureDefaultName, OFN_HIDEREADONLY, cgdemo::kPictureFilter, this);
  if (dialog.DoModal() != IDOK) return;
  const CString path = dialog.GetPathName();
  if (path.IsEmpty()) return;
  CTgaReader reader;
  CBitmap bitmap;
  int result = reader.LoadFile(path, bitmap);
  BITMAP info{};
  std::vector<uint32_t> picture;
  if (result == 1) {
    const DWORD bytes = bitmap.GetBitmap(&info) && info.bmWidth > 0 && info.bmHeight > 0
                            ? static_cast<DWORD>(info.bmWidth) * static_cast<DWORD>(info.bmHeight) * 4
                            : 0;
    picture.resize(bytes / 4);
    // A failed pixel read is turned into result 0, so it shares the refusal path of a file the
    // reader rejects.
    if (bytes == 0 || bitmap.GetBitmapBits(bytes, picture.data()) != bytes) result = 0;
  }
  if (result != 1) {
    OutputDebugString("CCardView::OnFileOpen  the picture cannot be read: the overlay is left as it was");
    cgdemo::ReportRefusedPicture(result, path);
    return;
  }
  if (!m_pPictureBuffer) return;
  cgdemo::CenterPictureInFrame(picture.data(), static_cast<int>(info.bmWidth), static_cast<int>(info.bmHeight),
                               m_pPictureBuffer);
  // Not handed over: the picture shows with the next command that hands a
  // frame over.
  if (!cgdemo::CopyFrameToOverlay(static_cast<uint32_t>(m_nCardIndex), m_pPictureBuffer))
    OutputDebugString("CCardView::OnFileOpen  no overlay buffer: nothing written");
}

void CCardView::OnColorBar() {
  CColorBarDlg dialog(this);
  dialog.m_nCardIndex = m_nCardIndex;
  dialog.DoModal();
}

void CCardView::OnVideoMove() {
  CAreaMoveDlg dialog(m_nCardIndex, m_strEventName, this);
  dialog.DoModal();
}

void CCardView::OnBoardClear() { CardApi().CgClearScreen(static_cast<uint32_t>(m_nCardIndex)); }

void CCardView::OnBoardSpeedTest() {
  if (!m_pPictureBuffer) return;
  // The test copies an all-zero frame, so a picture opened earlier is gone from the buffer, even
  // if the dialog is then cancelled.
  std::memset(m_pPictureBuffer, 0, cgdemo::kFrameBytes);
  ShowStatusLine1(qmafx::FromGbk(cgdemo::SpeedTestRunningLine1()));
  ShowStatusLine2(qmafx::FromGbk(cgdemo::SpeedTestRunningLine2()));
  CSpeedTestDlg dialog(this);
  if (dialog.DoModal() == IDOK) {
    // Taken before the address is fetched, so that call is part of the measured time.
    const DWORD start = timeGetTime();
    void* pOverlay = nullptr;
    if (!CardApi().CgGetBufferAddress(&pOverlay, static_cast<uint32_t>(m_nCardIndex)) || !pOverlay) {
      OutputDebugString("CCardView::OnBoardSpeedTest  no overlay buffer: nothing written");
      return;
    }
    for (int i = 0; i < cgdemo::kSpeedTestFrames; ++i) {
      std::memcpy(pOverlay, m_pPictureBuffer, cgdemo::kFrameBytes);
      // Every copy counts: the compiler may not fold the repeated copies into one.
      asm volatile("" : : "r"(pOverlay) : "memory");
    }
    // Unsigned subtraction stays right when the millisecond counter wraps: from 0xFFFFFFF0 to 0x10
    // gives 0x20, or 32 ms.
    const DWORD elapsed = timeGetTime() - start;
    // The repaint that the closed dialog asked for runs first: it draws the
    // status lines, and would otherwise cover the report the moment it shows.
    UpdateWindow();
    ShowReportLine(qmafx::FromGbk(cgdemo::SpeedTestReport(elapsed)));
  } else {
    ShowStatusLine1(qmafx::FromGbk(cgdemo::SpeedTestCanceledLine1()));
    ShowStatusLine2(qmafx::FromGbk(cgdemo::SpeedTestCanceledLine2()));
  }
}

void CCardView::OnCharacterDisplay() {
  // The dialog is a member built while the index was still -1, so the current index is set before
  // each showing.
  m_dlgCharacterDisplay.m_nCardIndex = m_nCardIndex;
  m_dlgCharacterDisplay.DoModal();
}

LRESULT CCardView::OnHandOverResult(WPARAM wParam, LPARAM) {
  const CString failed = qmafx::FromGbk(cgdemo::HandOverFailedText());
  if (wParam == 0) {
    ShowStatusLine1(failed);
    return 0;
  }
  CString line1;
  GetStatusTexts(&line1, nullptr, nullptr);
  // Blanks of the same length cover the text (text cells are opaque).
  if (line1 == failed) ShowStatusLine1(CString(L' ', failed.GetLength()));
  return 0;
}

// Copies the wanted texts under one lock, so they belong together; a null pointer skips that text.
void CCardView::GetStatusTexts(CString* pLine1, CString* pLine2, CString* pReport) const {
  std::lock_guard<std::mutex> guard(m_textLock);
  if (pLine1) *pLine1 = m_strStatusLine1;
  if (pLine2) *pLine2 = m_strStatusLine2;
  if (pReport) *pReport = m_strReportLine;
}

void CCardView::DrawLine(int y, const CString& text) {
  // Before the window exists only the drawing is skipped; a status line is already stored and
  // OnPaint draws it later.
  if (!GetSafeHwnd()) return;
  CClientDC dc(this);
  dc.TextOut(0, y, text);
}

void CCardView::ShowStatusLine1(const CString& text) {
  {
    // The lock covers the assignment only and is released before any drawing.
    std::lock_guard<std::mutex> guard(m_textLock);
    m_strStatusLine1 = text;
  }
  DrawLine(kStatusLine1Y, text);
}

void CCardView::ShowStatusLine2(const CString& text) {
  {
    std::lock_guard<std::mutex> guard(m_textLock);
    m_strStatusLine2 = text;
  }
  DrawLine(kStatusLine2Y, text);
}

void CCardView::ShowReportLine(const CString& text) {
  {
    std::lock_guard<std::mutex> guard(m_textLock);
    m_strReportLine = text;
  }
  DrawLine(kStatusLine2Y, text);
}

CSpeedTestDlg::CSpeedTestDlg(CWnd* pParent) : CDialog(cgdemo::IDD_SPEED_TEST, pParent) {}
