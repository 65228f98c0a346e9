// The caption dialog's pixel work: a fixed text rendered by a text rasteriser
// (the windows layer supplies one; tests supply a fixed glyph picture), made
// opaque where it is drawn, softened vertically and placed as a centred band
// of the overlay frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "demo/OverlayFrame.h"

namespace cgdemo {

// The caption text, GBK bytes (18 of them).
const std::string& CaptionText();

// The font the caption is drawn with: a description that is all zero but for
// these fields.
struct CaptionFont {
  int nHeight;
  int nWidth;   // average character width
  int nWeight;
  std::string face;  // GBK bytes
};
const CaptionFont& CaptionFontDescription();

class CaptionRasterizer {
 public:
  virtual ~CaptionRasterizer() = default;
  // Makes the font ready; false when it cannot be made. The rasteriser keeps
  // what it made until Release.
  virtual bool Prepare(const CaptionFont& font) = 0;
  // The extra character spacing of the prepared font (normally 0).
  virtual int ExtraSpacing() = 0;
  // Draws the GBK text at (x, y) in white (0xFFFFFF) on black into a
  // nWidth x nHeight picture of 32-bit pixels, top line first; false when it
  // cannot. pixels comes in sized nWidth x nHeight, all 0.
  virtual bool Draw(const std::string& text, int x, int y, int nWidth, int nHeight, std::vector<uint32_t>& pixels) = 0;
  // Gives back the font and whatever Draw used.
  virtual void Release() = 0;
};

struct CaptionBitmap {
  int nWidth = 0;
  int nHeight = 0;
  std::vector<uint32_t> pixels;  // nWidth x nHeight, top line first
};

// Bitmap size for the text of nTextBytes bytes: (n + 1) x (e + width) by
// height + 2. Width 0 or less when the spacing leaves no room.
int CaptionBitmapWidth(int nTextBytes, int nExtraSpacing, const CaptionFont& font);
int CaptionBitmapHeight(const CaptionFont& font);

// Alpha 0xFF on every pixel that is not 0; pixels of 0 stay transparent.
void MakeCaptionOpaque(std::vector<uint32_t>& pixels);

// The [1 2 1] / 4 vertical filter: lines 1 to H - 2 take, per colour channel,
// ((a + b) / 2 + c) / 2 and for alpha (a + b + 2c) / 4 (each division
// truncating), with a and b the original pixels above and below; the first and
// last lines stay as they are.
void SmoothCaptionVertically(std::vector<uint32_t>& pixels, int nWidth, int nHeight);

constexpr int kCaptionTopLine = 200;

// The 720 x 576 frame with the bitmap on lines 200 onwards, centred when
// narrower than 720 and cut at the right when wider; everything else 0.
// Lines that would fall below the frame are cut.
std::vector<uint32_t> ComposeCaptionFrame(const CaptionBitmap& bitmap);

// Renders, makes opaque and smooths the caption: false (nothing made) when
// the rasteriser fails or the bitmap would have no width.
bool RenderCaption(CaptionRasterizer& rasterizer, CaptionBitmap& bitmap);

enum class CaptionResult {
  Shown,          // frame written and taken by the owner
  NotRendered,    // the rasteriser failed; nothing written
  NoBuffer,       // no overlay buffer address; nothing written, no hand-over
  NotHandedOver,  // written, but the owner did not take it (see HandOverFailedText)
};

constexpr int kCaptionPauseMs = 100;

// The caption button: render and compose, pause 100 ms, copy the frame into
// the overlay buffer line by line, hand over with retry.
CaptionResult ShowCaption(uint32_t dwCardIndex, CaptionRasterizer& rasterizer, DemoTiming& timing = SystemTiming());

}  // namespace cgdemo
