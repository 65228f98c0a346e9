// Placeholder bodies until the caption dialog is written.
#include "demo/CharacterDisplay.h"

IMPLEMENT_DYNAMIC(CCharacterDisplay, CDialog)
BEGIN_MESSAGE_MAP(CCharacterDisplay, CDialog)
END_MESSAGE_MAP()

CCharacterDisplay::CCharacterDisplay(CWnd* pParent) : CDialog(145, pParent), m_nCardIndex(0) {}
void CCharacterDisplay::OnShowCaption() {}

namespace cgdemo {
GdiCaptionRasterizer::GdiCaptionRasterizer(CWnd* pWindow) : m_pWindow(pWindow), m_pObjects(nullptr) {}
GdiCaptionRasterizer::~GdiCaptionRasterizer() = default;
bool GdiCaptionRasterizer::Prepare(const CaptionFont&) { return false; }
int GdiCaptionRasterizer::ExtraSpacing() { return 0; }
bool GdiCaptionRasterizer::Draw(const std::string&, int, int, int, int, std::vector<uint32_t>&) { return false; }
void GdiCaptionRasterizer::Release() {}
}  // namespace cgdemo
