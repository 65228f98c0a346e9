/*
 * Draws a fixed caption and puts it on a card's overlay. ShowCaption drives the whole path:
 * RenderCaption has the rasteriser draw white on black, then sets alpha and softens the bitmap;
 * ComposeCaptionFrame places that in a full frame; the frame is copied to the overlay and handed
 * over. Rendering and composing finish before the card is touched, so a rasteriser failure leaves
 * the overlay alone.
 */
#include "demo/Caption.h"

#include <cstring>

#include "demo/CardOverlay.h"
#include "platform/win/Kernel.h"

namespace cgdemo {

const std::string& CaptionText() {
  // 字幕卡字幕显示演示
  static const std::string text("\xD7\xD6\xC4\xBB\xBF\xA8\xD7\xD6\xC4\xBB\xCF\xD4\xCA\xBE\xD1\xDD\xCA\xBE");
  return text;
}

const CaptionFont& CaptionFontDescription() {
  // 方正宋三简体
  static const CaptionFont font{120, 30, 1000, std::string("\xB7\xBD\xD5\xFD\xCB\xCE\xC8\xFD\xBC\xF2\xCC\xE5")};
  return font;
}

// Counts bytes, not characters, with one cell to spare: 18 bytes, spacing 0 and width 30 give 19 x
// 30 = 570. A spacing of -30 or less gives no width, which RenderCaption refuses.
int CaptionBitmapWidth(int nTextBytes, int nExtraSpacing, const CaptionFont& font) {
  return (nTextBytes + 1) * (nExtraSpacing + font.nWidth);
}

int CaptionBitmapHeight(const CaptionFont& font) { return font.nHeight + 2; }

void MakeCaptionOpaque(std::vector<uint32_t>& pixels) {
  for (uint32_t& pixel : pixels)
    if (pixel != 0) pixel |= 0xFF000000u;
}

void SmoothCaptionVertically(std::vector<uint32_t>& pixels, int nWidth, int nHeight) {
  if (nWidth <= 0 || nHeight < 3 || pixels.size() < static_cast<size_t>(nWidth) * nHeight) return;
  // The filter reads from this copy, since the line above has already been overwritten in pixels.
  const std::vector<uint32_t> copy(pixels);
  const size_t step = static_cast<size_t>(nWidth);
  for (int y = 1; y < nHeight - 1; ++y) {
    for (int x = 0; x < nWidth; ++x) {
      const size_t at = static_cast<size_t>(y) * step + x;
      const uint32_t a = copy[at - step];
      const uint32_t c = copy[at];
      const uint32_t b = copy[at + step];
      uint32_t out = 0;
      // With 0 above, 255 here and 255 below, a channel gives (0 + 255) / 2 = 127, then (127 +
      // 255) / 2 = 191. Alpha, computed below, also gives (0 + 255 + 510) / 4 = 191.
      for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t ca = (a >> shift) & 0xFF, cc = (c >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
        out |= (((ca + cb) / 2 + cc) / 2) << shift;
      }
      const uint32_t aa = a >> 24, ac = c >> 24, ab = b >> 24;
      out |= ((aa + ab + 2 * ac) / 4) << 24;
      pixels[at] = out;
    }
  }
}

std::vector<uint32_t> ComposeCaptionFrame(const CaptionBitmap& bitmap) {
  std::vector<uint32_t> frame(kFramePixels, 0);
  if (bitmap.nWidth <= 0 || bitmap.nHeight <= 0 ||
      bitmap.pixels.size() < static_cast<size_t>(bitmap.nWidth) * bitmap.nHeight)
    return frame;
  // A 570-pixel caption starts at column (720 - 570) / 2 = 75.
  const int left = bitmap.nWidth < kFrameWidth ? (kFrameWidth - bitmap.nWidth) / 2 : 0;
  const int columns = bitmap.nWidth < kFrameWidth ? bitmap.nWidth : kFrameWidth;
  for (int y = 0; y < bitmap.nHeight && kCaptionTopLine + y < kFrameHeight; ++y) {
    std::memcpy(&frame[static_cast<size_t>(kCaptionTopLine + y) * kFrameWidth + left],
                &bitmap.pixels[static_cast<size_t>(y) * bitmap.nWidth], static_cast<size_t>(columns) * 4);
  }
  return frame;
}

bool RenderCaption(CaptionRasterizer& rasterizer, CaptionBitmap& bitmap) {
  const CaptionFont& font = CaptionFontDescription();
  const std::string& text = CaptionText();
  if (!rasterizer.Prepare(font)) {
    OutputDebugString("CgDemoQm4400ruz: the caption font cannot be made\n");
    return false;
  }
  const int width = CaptionBitmapWidth(static_cast<int>(text.size()), rasterizer.ExtraSpacing(), font);
  const int height = CaptionBitmapHeight(font);
  bool drawn = false;
  if (width > 0 && height > 0) {
    bitmap.nWidth = width;
    bitmap.nHeight = height;
    bitmap.pixels.assign(static_cast<size_t>(width) * height, 0);
    drawn = rasterizer.Draw(text, 0, 1, width, height, bitmap.pixels) &&
            bitmap.pixels.size() == static_cast<size_t>(width) * height;
  }
  // Needed after each successful Prepare, whether or not the drawing worked.
  rasterizer.Release();
  if (!drawn) {
    OutputDebugString("CgDemoQm4400ruz: the caption cannot be drawn\n");
    bitmap = CaptionBitmap{};
    return false;
  }
  // Alpha has to be set first: the filter then fades it along with the colours at the glyph edges.
  MakeCaptionOpaque(bitmap.pixels);
  SmoothCaptionVertically(bitmap.pixels, width, height);
  return true;
}

CaptionResult ShowCaption(uint32_t dwCardIndex, CaptionRasterizer& rasterizer, DemoTiming& timing) {
  CaptionBitmap bitmap;
  if (!RenderCaption(rasterizer, bitmap)) return CaptionResult::NotRendered;
  const std::vector<uint32_t> frame = ComposeCaptionFrame(bitmap);
  timing.SleepMs(kCaptionPauseMs);
  void* pOverlay = nullptr;
  if (!CardApi().CgGetBufferAddress(&pOverlay, dwCardIndex) || !pOverlay) return CaptionResult::NoBuffer;
  uint8_t* pLine = static_cast<uint8_t*>(pOverlay);
  // Assumes overlay rows follow each other without padding, kFrameRowBytes apart.
  for (int i = 0; i < kFrameHeight; ++i, pLine += kFrameRowBytes)
    std::memcpy(pLine, &frame[static_cast<size_t>(i) * kFrameWidth], kFrameRowBytes);
  return HandOverWithRetry(dwCardIndex, timing) ? CaptionResult::Shown : CaptionResult::NotHandedOver;
}

}  // namespace cgdemo
