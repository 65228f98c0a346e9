/*
 * Draws the caption text with GDI and tells the dialog's parent window how the hand-over went. The
 * button handler builds a rasteriser on the stack and lends it to ShowCaption for one run. Prepare
 * has to succeed before Draw can work, because it makes the font and memory DC that Draw puts its
 * bitmap into. Release frees the whole set and also runs at the start of Prepare and in the
 * destructor, so one object can be prepared again.
 */
#include "demo/CharacterDisplay.h"

#include <algorithm>
#include <cstring>

#include "demo/DemoResources.h"
#include "demo/ViewReports.h"
#include "platform/gui/AfxGdi.h"

IMPLEMENT_DYNAMIC(CCharacterDisplay, CDialog)
BEGIN_MESSAGE_MAP(CCharacterDisplay, CDialog)
ON_BN_CLICKED(cgdemo::IDC_SHOW_CAPTION, OnShowCaption)
END_MESSAGE_MAP()

CCharacterDisplay::CCharacterDisplay(CWnd* pParent)
    : CDialog(cgdemo::IDD_CHARACTER_DISPLAY, pParent), m_nCardIndex(0) {}

void CCharacterDisplay::OnShowCaption() {
  cgdemo::GdiCaptionRasterizer rasterizer(this);
  const cgdemo::CaptionResult result = cgdemo::ShowCaption(static_cast<uint32_t>(m_nCardIndex), rasterizer);
  // Stored for every outcome, including those that are not reported to the parent below.
  m_lastResult = result;
  // Only a frame that was handed over has a result the view shows.
  if (result == cgdemo::CaptionResult::Shown || result == cgdemo::CaptionResult::NotHandedOver)
    cgdemo::ReportHandOverResult(m_pParentWnd, result == cgdemo::CaptionResult::Shown);
}

namespace cgdemo {

// GDI state held between Prepare and Release. The old pointers stay null until the matching
// SelectObject has succeeded, which tells Release what it must put back.
struct GdiCaptionRasterizer::Objects {
  CFont font;
  CDC dc;
  CBitmap bitmap;
  CFont* pOldFont = nullptr;
  CBitmap* pOldBitmap = nullptr;
  bool bDcMade = false;
};

GdiCaptionRasterizer::GdiCaptionRasterizer(CWnd* pWindow) : m_pWindow(pWindow), m_pObjects(nullptr) {}

GdiCaptionRasterizer::~GdiCaptionRasterizer() { Release(); }

// A false return can leave a partial set behind, such as a font without a DC; the next Release,
// Prepare or the destructor frees it.
bool GdiCaptionRasterizer::Prepare(const CaptionFont& font) {
  Release();
  m_pObjects = new Objects;
  LOGFONT description;
  std::memset(&description, 0, sizeof description);
  description.lfHeight = font.nHeight;
  description.lfWidth = font.nWidth;
  description.lfWeight = font.nWeight;
  // Leaves room for the terminating zero that the memset supplied: with LF_FACESIZE at 32, a
  // 40-byte name is cut to 31 bytes.
  const size_t faceBytes = std::min(font.face.size(), static_cast<size_t>(LF_FACESIZE - 1));
  std::memcpy(description.lfFaceName, font.face.data(), faceBytes);
  if (!m_pObjects->font.CreateFontIndirect(&description)) return false;
  // A memory DC in the formats of the window's client area.
  BOOL made = FALSE;
  if (m_pWindow && m_pWindow->GetSafeHwnd()) {
    CClientDC client(m_pWindow);
    made = m_pObjects->dc.CreateCompatibleDC(&client);
  } else {
    made = m_pObjects->dc.CreateCompatibleDC(nullptr);
  }
  if (!made) return false;
  m_pObjects->bDcMade = true;
  m_pObjects->pOldFont = m_pObjects->dc.SelectObject(&m_pObjects->font);
  return m_pObjects->pOldFont != nullptr;
}

int GdiCaptionRasterizer::ExtraSpacing() {
  return m_pObjects && m_pObjects->bDcMade ? m_pObjects->dc.GetTextCharacterExtra() : 0;
}

bool GdiCaptionRasterizer::Draw(const std::string& text, int x, int y, int nWidth, int nHeight,
                                std::vector<uint32_t>& pixels) {
  if (!m_pObjects || !m_pObjects->bDcMade || nWidth <= 0 || nHeight <= 0) return false;
  // Every device here is 32 bits a pixel, so the compatible bitmap is a
  // black 32-bit one.
  if (!m_pObjects->bitmap.CreateCompatibleBitmap(&m_pObjects->dc, nWidth, nHeight)) return false;
  m_pObjects->pOldBitmap = m_pObjects->dc.SelectObject(&m_pObjects->bitmap);
  if (!m_pObjects->pOldBitmap) return false;
  m_pObjects->dc.SetTextColor(RGB(255, 255, 255));
  m_pObjects->dc.SetBkColor(RGB(0, 0, 0));
  if (!m_pObjects->dc.TextOut(x, y, text.c_str(), static_cast<int>(text.size()))) return false;
  // Four bytes a pixel, so 100 x 30 asks for 12000 bytes; a shorter read counts as failure.
  const DWORD bytes = static_cast<DWORD>(nWidth) * static_cast<DWORD>(nHeight) * 4;
  pixels.resize(static_cast<size_t>(nWidth) * nHeight);
  return m_pObjects->bitmap.GetBitmapBits(bytes, pixels.data()) == bytes;
}

void GdiCaptionRasterizer::Release() {
  if (!m_pObjects) return;
  if (m_pObjects->bDcMade) {
    // GDI does not delete an object properly while a DC has it selected, so the original bitmap
    // and font go back before anything is deleted.
    if (m_pObjects->pOldBitmap) m_pObjects->dc.SelectObject(m_pObjects->pOldBitmap);
    if (m_pObjects->pOldFont) m_pObjects->dc.SelectObject(m_pObjects->pOldFont);
    m_pObjects->dc.DeleteDC();
  }
  m_pObjects->bitmap.DeleteObject();
  m_pObjects->font.DeleteObject();
  delete m_pObjects;
  m_pObjects = nullptr;
}

}  // namespace cgdemo
