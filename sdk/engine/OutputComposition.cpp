#include "sdk/engine/OutputComposition.h"

#include <cstdint>
#include <cstring>

#include "sdk/engine/EngineValues.h"
#include "sdk/imaging/core/FastMemory.h"
#include "sdk/imaging/ops/VideoImageOps.h"

namespace {

constexpr int kMediaOverCaptured = static_cast<int>(engine_values::kMediaOverCapturedOverlayMode);
constexpr int kCapturedOverMedia = static_cast<int>(engine_values::kCapturedOverMediaOverlayMode);

constexpr DWORD kBlack422 = 0x80108010;
constexpr int kInterpolation = 2;
constexpr int kFieldWise = 1;
constexpr int kWholeFrame = 2;
// Lines left out at the top and at the bottom of a fitted picture.
constexpr int kFittedCrop = 6;

bool Aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

// Whole-picture copies and fills in 16-byte blocks; a tail that is not a
// whole block, or a picture off the 16-byte grid, goes byte by byte.
void CopyBytes(BYTE* dst, const BYTE* src, DWORD bytes) {
  DWORD done = 0;
  if (Aligned16(dst) && Aligned16(src)) {
    done = bytes & ~15u;
    CFastMemory().CopySse2(dst, src, done / 4);
  }
  if (bytes > done) memcpy(dst + done, src + done, bytes - done);
}

void FillBlack(BYTE* dst, DWORD bytes) {
  DWORD done = 0;
  if (Aligned16(dst)) {
    done = bytes & ~15u;
    CFastMemory().FillSse2(dst, kBlack422, done / 4);
  }
  if (bytes > done) CFastMemory().FillPixels32(dst + done, kBlack422, (bytes - done) / 4);
}

int Width(const MediaFrameRect& r) { return r.right - r.left; }
int Height(const MediaFrameRect& r) { return r.bottom - r.top; }
bool IsZero(const MediaFrameRect& r) { return r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0; }
bool IsWhole(const MediaFrameRect& r, int w, int h) { return r.left == 0 && r.top == 0 && r.right == w && r.bottom == h; }
// A window of positive size inside a w x h picture.
bool Inside(const MediaFrameRect& r, int w, int h) {
  return r.left >= 0 && r.top >= 0 && r.right <= w && r.bottom <= h && r.left < r.right && r.top < r.bottom;
}

// The window of a picture resized to the whole of a w x h destination.
int Resize(const BYTE* src, int srcWidth, int srcHeight, const MediaFrameRect& window, BYTE* dst, int dstPitch,
           int dstWidth, int dstHeight, int mode) {
  FrameResizeArgs a{src,          srcWidth,    srcHeight,      srcWidth * 2, window.left,
                    window.top,   window.right, window.bottom, dst,          dstPitch,
                    dstWidth,     dstHeight,    mode,          kInterpolation};
  return CVideoImageOps().ResizeFrame422(a);
}

// A window of one picture copied to (x, y) of another (plain row copies).
int CopyWindow(const BYTE* src, int srcWidth, int srcHeight, int srcPitch, const MediaFrameRect& window, BYTE* dst,
               int dstWidth, int dstHeight, int x, int y) {
  RectCopyArgs a{src, srcWidth, srcHeight, srcPitch, window.left, window.top, window.right, window.bottom, nullptr,
                 dst, dstWidth * 2, dstWidth, dstHeight, x, y, nullptr, nullptr};
  return CVideoImageOps().CopyRect422(a);
}

class Composer {
 public:
  Composer(const OutputCompositionInput& in, const OutputCompositionWork& work)
      : in_(in), work_(work), W(in.nOutputWidth), H(in.nOutputHeight), frameBytes_(static_cast<DWORD>(W) * H * 2) {}

  bool Usable() const {
    const OutputCompositionWork& w = work_;
    if (!w.pOutput || !w.pScratch || !w.pMediaScratch || !w.pFittedScratch || !w.pCardScratch) return false;
    if (!in_.pCaptured || !in_.pMedia || !in_.pOverlay || !in_.pBackground) return false;
    if (W <= 0 || H <= 0 || in_.nPreviewWidth <= 0 || in_.nPreviewHeight <= 0 || in_.nInputWidth <= 0 ||
        in_.nInputHeight <= 0 || in_.nMediaWidth <= 0 || in_.nMediaHeight <= 0)
      return false;
    const long long limit = w.nFrameBytes;
    return 2LL * W * H <= limit && 2LL * in_.nPreviewWidth * in_.nPreviewHeight <= limit;
  }

  void Run(OutputCompositionResult* result) {
    BYTE* O = work_.pOutput;
    // 1. The five work frames are black: each is filled when a step first
    // uses it, and not at all when that use writes the whole frame (the
    // media or background picture copied into O) or when nothing uses it.
    // Every picture that leaves the composition is the same as with all five
    // filled first.
    // 2.
    if (in_.nVideoSource == QM_VIDEO_SOURCE_ASI) CopyCapturedPicture();
    // 3.
    BYTE* P = in_.bMediaPlayback ? MediaPicture() : nullptr;
    // 4. The background, unless a stream that is drawn covers it (in the
    // modes that draw no stream it always shows).
    const bool drawsStreams = in_.nOverlayMode == kMediaOverCaptured || in_.nOverlayMode == kCapturedOverMedia;
    const bool capturedCovers = in_.bCapturedStreamPlayback && !in_.bCapturedDve;
    const bool mediaCovers = in_.bMediaPlayback && IsWhole(in_.rcMediaDveDest, W, H);
    if (!drawsStreams || (!capturedCovers && !mediaCovers)) {
      // Where the media DVE window is the next picture drawn and covers its
      // destination whole, the background goes around it (and into it as
      // well should the window not be drawn).
      const bool windowNext = in_.nOverlayMode == kCapturedOverMedia
                                  ? !(in_.bCapturedStreamPlayback && IsWhole(in_.rcCapturedDveDest, W, H))
                                  : !in_.bCapturedStreamPlayback;
      if (drawsStreams && P && in_.bMediaDve && windowNext && MediaWindowCovers())
        CopyBackgroundAround(in_.rcMediaDveDest);
      else
        CopyWholeOutput(in_.pBackground);
    }
    // 5.
    if (in_.nOverlayMode == kCapturedOverMedia) {
      if (P && !(in_.bCapturedStreamPlayback && IsWhole(in_.rcCapturedDveDest, W, H))) DrawMedia(P);
      if (in_.bCapturedStreamPlayback) DrawCaptured();
    } else if (in_.nOverlayMode == kMediaOverCaptured) {
      if (in_.bCapturedStreamPlayback && !mediaCovers) DrawCaptured();
      if (P) DrawMedia(P);
    }
    // 6 to 8.
    Black(kOutput);
    if (!in_.bRecordAfterOverlay) Record();
    result->bOverlayBlended = 0;
    if (in_.bOverlayEnabled) {
      // Rows without alpha leave the output as it is: only the rows that
      // hold alpha are read, where the copy thread found them.
      int first = 0, end = H;
      if (in_.nOverlayRowsWidth == W && in_.nOverlayRowsHeight == H && in_.nOverlayFirstRow >= 0 &&
          in_.nOverlayFirstRow <= in_.nOverlayEndRow && in_.nOverlayEndRow <= H) {
        first = in_.nOverlayFirstRow;
        end = in_.nOverlayEndRow;
      }
      if (end > first) {
        BlendOverArgs a{in_.pOverlay, W, H, W * 4, 0, first, W, end, O, W * 2, W, H, 0, first};
        CVideoImageOps().BlendArgbOver422(a);
      }
      result->bOverlayBlended = 1;
    }
    if (in_.bRecordAfterOverlay) Record();
    // 9.
    const int pw = in_.nPreviewWidth, ph = in_.nPreviewHeight;
    if (W == pw && H == ph) {
      result->pCardPicture = O;
    } else {
      Resize(O, W, H, MediaFrameRect{0, 0, W, H}, Black(kCardScratch), pw * 2, pw, ph, kFieldWise);
      result->pCardPicture = work_.pCardScratch;
    }
    result->nCardWidth = pw;
    result->nCardHeight = ph;
    // 10.
    if (in_.nVideoSource == QM_VIDEO_SOURCE_ASI && in_.bAsiProgramLocked && !in_.bMediaPlayback)
      CopyBytes(O, in_.pBackground, frameBytes_);
  }

 private:
  enum WorkFrame { kOutput, kScratch, kCardScratch, kMediaScratch, kFittedScratch, kWorkFrames };

  // A work frame, black (frame bytes of 0x80108010) wherever no step has drawn.
  BYTE* Black(WorkFrame f) { return BlackPrefix(f, frameBytes_); }

  // The same, for a step that reads and writes only the first bytes of the
  // frame: those are filled (where no step has been) and no more. Every byte
  // a step uses is the one it would find with the whole frame filled first.
  BYTE* BlackPrefix(WorkFrame f, DWORD bytes) {
    BYTE* const frames[kWorkFrames] = {work_.pOutput, work_.pScratch, work_.pCardScratch, work_.pMediaScratch,
                                       work_.pFittedScratch};
    // The whole-frame fill writes whole pixel pairs: the frame's bytes
    // rounded down to 4. The prefix ends on a pair and never passes that.
    const DWORD whole = frameBytes_ & ~3u;
    DWORD to = bytes > whole ? whole : (bytes + 3) & ~3u;
    if (to > whole) to = whole;
    DWORD from = filled_[f];
    if (from < to) {
      BYTE* frame = frames[f];
      // Pairs up to the next 16-byte boundary, then the block fill.
      DWORD head = Aligned16(frame) ? ((16 - (from & 15)) & 15) : 0;
      if (head > to - from) head = to - from;
      if (head) CFastMemory().FillPixels32(frame + from, kBlack422, head / 4);
      from += head;
      if (to > from) FillBlack(frame + from, to - from);
      filled_[f] = to;
    }
    return frames[f];
  }

  // A picture of the output's size copied over the whole of O: O need not be filled first.
  void CopyWholeOutput(const BYTE* picture) {
    CopyBytes(work_.pOutput, picture, frameBytes_);
    filled_[kOutput] = frameBytes_;
  }

  // The media DVE source window as DrawMedia takes it.
  MediaFrameRect MediaDveSource() const {
    const MediaFrameRect S = in_.pMediaDveSource ? *in_.pMediaDveSource : MediaFrameRect{0, 0, 0, 0};
    return IsZero(S) ? MediaFrameRect{0, 0, W, H} : S;
  }

  // The media DVE window, once drawn, covers every pixel of its destination
  // D: D lies in O on whole pixel pairs and even lines (the window copy
  // moves nothing there), and the copy of an equal-sized source window
  // starts on a pair and an even line too.
  bool MediaWindowCovers() const {
    const MediaFrameRect& D = in_.rcMediaDveDest;
    const MediaFrameRect S = MediaDveSource();
    if (!Inside(D, W, H) || D.left % 2 != 0 || D.top % 2 != 0 || Width(D) % 2 != 0 || Width(D) < 2) return false;
    if (Width(S) == Width(D) && Height(S) == Height(D)) return Inside(S, W, H) && S.left % 2 == 0 && S.top % 2 == 0;
    return true;
  }

  // The background over O but for the window r (whole pixel pairs inside O).
  void CopyBackgroundAround(const MediaFrameRect& r) {
    BYTE* O = work_.pOutput;
    const size_t pitch = static_cast<size_t>(W) * 2;
    CopyBytes(O, in_.pBackground, static_cast<DWORD>(pitch * r.top));
    for (int y = r.top; y < r.bottom; ++y) {
      const size_t row = pitch * y;
      memcpy(O + row, in_.pBackground + row, 2 * static_cast<size_t>(r.left));
      memcpy(O + row + 2 * r.right, in_.pBackground + row + 2 * r.right, 2 * static_cast<size_t>(W - r.right));
    }
    const size_t below = pitch * r.bottom;
    CopyBytes(O + below, in_.pBackground + below, frameBytes_ - static_cast<DWORD>(below));
    filled_[kOutput] = frameBytes_;
    backgroundHole_ = r;
    hasBackgroundHole_ = true;
  }

  // The background into the window left out, when the window was not drawn.
  void FillBackgroundHole() {
    if (!hasBackgroundHole_) return;
    const MediaFrameRect& r = backgroundHole_;
    const size_t pitch = static_cast<size_t>(W) * 2;
    for (int y = r.top; y < r.bottom; ++y) {
      const size_t at = pitch * y + 2 * r.left;
      memcpy(work_.pOutput + at, in_.pBackground + at, 2 * static_cast<size_t>(Width(r)));
    }
    hasBackgroundHole_ = false;
  }

  void CopyCapturedPicture() {
    if (!work_.pCapturedCopy) return;
    if (in_.pCaptureCopyLock) EnterCriticalSection(in_.pCaptureCopyLock);
    const int iw = in_.nInputWidth, ih = in_.nInputHeight, pw = in_.nPreviewWidth, ph = in_.nPreviewHeight;
    if (iw == pw && ih == ph)
      CopyBytes(work_.pCapturedCopy, in_.pCaptured, static_cast<DWORD>(iw) * ih * 2);
    else
      Resize(in_.pCaptured, iw, ih, MediaFrameRect{0, 0, iw, ih}, work_.pCapturedCopy, pw * 2, pw, ph, kFieldWise);
    if (in_.pCaptureCopyLock) LeaveCriticalSection(in_.pCaptureCopyLock);
  }

  // The media picture P, W x H with a line step of 2 x W.
  BYTE* MediaPicture() {
    const int mw = in_.nMediaWidth, mh = in_.nMediaHeight;
    mediaMode_ = ((mw == 720 && (mh == 576 || mh == 480)) || mh >= 720) ? kFieldWise : kWholeFrame;
    const MediaFrameRect whole{0, 0, mw, mh};
    BYTE* P = nullptr;
    const MediaFrameRect& F = in_.rcFitted;
    if (in_.bWindowRatioAutoAdjust && !IsWhole(F, W, H)) {
      P = Black(kFittedScratch);
      if (Inside(F, W, H) && Height(F) > 2 * kFittedCrop &&
          Resize(in_.pMedia, mw, mh, whole, Black(kMediaScratch), W * 2, Width(F), Height(F), mediaMode_)) {
        CopyWindow(work_.pMediaScratch, W, H, W * 2, MediaFrameRect{0, kFittedCrop, Width(F), Height(F) - kFittedCrop},
                   P, W, H, F.left, F.top);
      }
    } else if (mw == W && mh == H) {
      P = in_.pMedia;
    } else if (!in_.bMediaDve) {
      // Drawn over the whole of O or not at all: made there (ResizedMediaIntoOutput).
      mediaDeferred_ = true;
      return work_.pMediaScratch;
    } else {
      P = Black(kMediaScratch);
      Resize(in_.pMedia, mw, mh, whole, P, W * 2, W, H, mediaMode_);
    }
    Pixelate(P);
    return P;
  }

  // Each area on its own: one that leaves nothing to pixelate (1 x 1, where
  // the pairs round its width to 0) does not stop the areas after it.
  void Pixelate(BYTE* picture) {
    for (DWORD i = 0; i < in_.nMosaicCount && in_.pMosaic; ++i)
      CVideoImageOps().DrawMosaicRects(picture, W * 2, in_.pMosaic + i, 1, W, H);
  }

  // The media picture resized over the whole of O, with the bytes P would
  // have (black, the resize, the mosaic) when it is made in the media
  // scratch frame and copied. A whole-frame resize of even sizes is one call
  // of the core, which either writes every pixel of O (the destination size
  // it derives is the one asked) or, failing, nothing: O is made black only
  // when it fails. The field-wise resize (two calls) and odd sizes go over a
  // black O, as they would over a black P.
  void ResizedMediaIntoOutput() {
    BYTE* O = work_.pOutput;
    const int mw = in_.nMediaWidth, mh = in_.nMediaHeight;
    const bool covers = mediaMode_ == kWholeFrame && W % 2 == 0 && H % 2 == 0 && mw % 2 == 0 && mh % 2 == 0;
    if (!covers) FillBlack(O, frameBytes_);
    filled_[kOutput] = frameBytes_;
    if (!Resize(in_.pMedia, mw, mh, MediaFrameRect{0, 0, mw, mh}, O, W * 2, W, H, mediaMode_) && covers)
      FillBlack(O, frameBytes_);
    Pixelate(O);
  }

  // A window of a picture resized to a destination window of O (through
  // scratch A) or copied when the sizes agree; whether the window copy was
  // made.
  bool PlaceWindow(const BYTE* src, int sw, int sh, const MediaFrameRect& from, const MediaFrameRect& to, int mode,
                   bool copyWhenEqual) {
    const int dw = Width(to), dh = Height(to);
    BYTE* O = Black(kOutput);
    if (copyWhenEqual && Width(from) == dw && Height(from) == dh)
      return CopyWindow(src, sw, sh, sw * 2, from, O, W, H, to.left, to.top) != 0;
    // Scratch A holds twice the frame bytes.
    if (dw <= 0 || dh <= 0 || 2LL * dw * dh > 2LL * work_.nFrameBytes) return false;
    // The resize and the copy use the first dw x dh pixels of scratch A.
    if (Resize(src, sw, sh, from, BlackPrefix(kScratch, static_cast<DWORD>(2 * dw * dh)), dw * 2, dw, dh, mode))
      return CopyWindow(work_.pScratch, dw, dh, dw * 2, MediaFrameRect{0, 0, dw, dh}, O, W, H, to.left, to.top) != 0;
    return false;
  }

  // The media DVE window resized straight into the hole the background was
  // copied around, instead of into scratch A and copied from there. The
  // resize of even sizes writes every pixel of its destination when it
  // succeeds (both fields, for the field-wise one), so the hole then holds
  // the bytes the copy would bring; when it fails, the hole gets the
  // background, as when the window copy is not made. Equal sizes are copied
  // as before, odd heights and a captured window drawn after this one (it
  // would find this window's bytes in scratch A) go through scratch A.
  bool ResizedIntoBackgroundHole(const BYTE* P, const MediaFrameRect& S) {
    const MediaFrameRect& D = in_.rcMediaDveDest;
    const MediaFrameRect& hole = backgroundHole_;
    if (!hasBackgroundHole_ || hole.left != D.left || hole.top != D.top || hole.right != D.right ||
        hole.bottom != D.bottom)
      return false;
    const int dw = Width(D), dh = Height(D);
    if (dw % 2 != 0 || dh % 2 != 0 || (Width(S) == dw && Height(S) == dh)) return false;
    if (in_.nOverlayMode == kCapturedOverMedia && in_.bCapturedStreamPlayback && in_.bCapturedDve) return false;
    BYTE* at = work_.pOutput + static_cast<size_t>(D.top) * W * 2 + 2 * static_cast<size_t>(D.left);
    if (Resize(P, W, H, S, at, W * 2, dw, dh, mediaMode_))
      hasBackgroundHole_ = false;
    else
      FillBackgroundHole();
    return true;
  }

  void DrawMedia(const BYTE* P) {
    if (!in_.bMediaDve) {
      if (mediaDeferred_)
        ResizedMediaIntoOutput();
      else
        CopyWholeOutput(P);
      return;
    }
    const MediaFrameRect S = MediaDveSource();
    if (in_.pMediaDveSource && IsZero(*in_.pMediaDveSource)) *in_.pMediaDveSource = S;
    if (ResizedIntoBackgroundHole(P, S)) return;
    if (PlaceWindow(P, W, H, S, in_.rcMediaDveDest, mediaMode_, true))
      hasBackgroundHole_ = false;
    else
      FillBackgroundHole();
  }

  void DrawCaptured() {
    const int iw = in_.nInputWidth, ih = in_.nInputHeight;
    MediaFrameRect Sc = in_.rcCapturedDveSource;
    if (IsZero(Sc)) Sc = MediaFrameRect{0, 0, iw, ih};
    const MediaFrameRect& Dc = in_.rcCapturedDveDest;
    if (in_.bCapturedDve && (!IsWhole(Sc, W, H) || !IsWhole(Dc, W, H))) {
      PlaceWindow(in_.pCaptured, iw, ih, Sc, Dc, kFieldWise, false);
      return;
    }
    // The whole captured picture, never more than the output frame holds.
    DWORD bytes = static_cast<DWORD>(iw) * ih * 2;
    if (bytes >= frameBytes_) {
      CopyWholeOutput(in_.pCaptured);
      return;
    }
    CopyBytes(Black(kOutput), in_.pCaptured, bytes);
  }

  void Record() {
    if (in_.pfnRecord) in_.pfnRecord(in_.pRecordContext, work_.pOutput);
  }

  const OutputCompositionInput& in_;
  const OutputCompositionWork& work_;
  const int W;
  const int H;
  const DWORD frameBytes_;
  int mediaMode_ = kWholeFrame;
  DWORD filled_[kWorkFrames] = {};  // bytes from each frame's start made black or drawn over
  // The media picture is resized straight into O when DrawMedia draws it
  // (no DVE window): O then holds the bytes it would copy from P.
  bool mediaDeferred_ = false;
  // The window the background was not copied into (CopyBackgroundAround).
  MediaFrameRect backgroundHole_{0, 0, 0, 0};
  bool hasBackgroundHole_ = false;
};

}  // namespace

int ComposeOutputPicture(const OutputCompositionInput& in, const OutputCompositionWork& work,
                         OutputCompositionResult* result) {
  if (!result) return 0;
  Composer composer(in, work);
  if (!composer.Usable()) return 0;
  composer.Run(result);
  return 1;
}
