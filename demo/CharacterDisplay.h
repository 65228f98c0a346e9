// The caption dialog (template 145): its button 1100 renders the caption
// with the window layer's text drawing and hands it to the card's owner.
#pragma once

#include <cstdint>

#include "demo/Caption.h"
#include "platform/gui/AfxDialog.h"

class CCharacterDisplay : public CDialog {
  DECLARE_DYNAMIC(CCharacterDisplay)
 public:
  explicit CCharacterDisplay(CWnd* pParent = nullptr);

  int32_t m_nCardIndex;  // set by the view before each run

  afx_msg void OnShowCaption();
  // What the last press of button 1100 gave (any thread may read it).
  cgdemo::CaptionResult LastResult() const { return m_lastResult.load(); }

  DECLARE_MESSAGE_MAP()

 private:
  std::atomic<cgdemo::CaptionResult> m_lastResult{cgdemo::CaptionResult::NotRendered};
};

namespace cgdemo {

// The caption rasteriser over the window layer: a font from the caption's
// description, a memory DC compatible with the window's client area, a black
// 32-bit bitmap, white text, the pixels read back top line first.
class GdiCaptionRasterizer : public CaptionRasterizer {
 public:
  explicit GdiCaptionRasterizer(CWnd* pWindow);
  ~GdiCaptionRasterizer() override;
  bool Prepare(const CaptionFont& font) override;
  int ExtraSpacing() override;
  bool Draw(const std::string& text, int x, int y, int nWidth, int nHeight, std::vector<uint32_t>& pixels) override;
  void Release() override;

 private:
  struct Objects;
  CWnd* m_pWindow;
  Objects* m_pObjects;
};

}  // namespace cgdemo
