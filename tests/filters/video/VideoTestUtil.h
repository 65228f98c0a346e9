// The bench of the card video renderer tests (the shared renderer bench on the
// video filter); YUY2 types and numbered pictures; a look at the filter's fields.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "filters/video/CardVideoRenderer.h"
#include "tests/filters/common/RendererBench.h"

// The filter's fields, for the tests.
struct CardVideoRendererPeek {
  explicit CardVideoRendererPeek(CCardVideoRenderer* r) : r(r) {}
  // Not an owning pointer: the renderer has to outlive the peek. The accessors read its fields
  // without a lock, so a value is steady only while no other thread is changing it.
  CCardVideoRenderer* r;
  int Width() const { return r->m_nWidth; }
  int Height() const { return r->m_nHeight; }
  REFERENCE_TIME AvgTimePerFrame() const { return r->m_rtAvgTimePerFrame; }
  float FrameRate() const { return r->m_fFrameRate; }
  int ResetRequest() const { return r->m_bResetRequest; }
  // Clearing the request lets a test see whether a later call raises it anew.
  void ClearResetRequest() { r->m_bResetRequest = 0; }
  RECT SourceRect() const { return r->m_rcSource; }
  RECT TargetRect() const { return r->m_rcTarget; }
  int CardIndex() const { return r->m_nCardIndex; }
  // The clock answers for its own card index, so a test can compare it with the filter's and see
  // that a change reached both.
  int ClockCardIndex() const { return r->m_Clock.CardIndex(); }
  int OutputMode() const { return r->m_nOutputMode; }
  // Defined further down, because it needs the clock's peek, which is declared after this struct.
  int ClockOutputMode() const;
  int RenderTarget() const { return r->m_nRenderTarget; }
  int FieldOrder() const { return r->m_nFieldOrder; }
  REFERENCE_TIME StartReference() const { return r->m_rtStartReference; }
  int SyncMode() const { return r->m_nSyncMode; }
  int Reserved1() const { return r->m_nReservedValue1; }
  int Reserved2() const { return r->m_nReservedValue2; }
  REFERENCE_TIME WindowStart() const { return r->m_rtWindowStart; }
  REFERENCE_TIME WindowStop() const { return r->m_rtWindowStop; }
  REFERENCE_TIME WindowMargin() const { return r->m_rtWindowMargin; }
  REFERENCE_TIME StopTime() const { return r->m_rtStopTime; }
  int ReservedFlag() const { return r->m_bReservedFlag; }
  int AutoComplete() const { return r->m_bAutoComplete; }
  int RenderSuspended() const { return r->m_bRenderSuspended; }
  void SetRendering(int v) { r->m_bRendering = v; }
  int SourceKind() const { return r->m_nSourceKind; }
  unsigned MosaicCount() const { return r->m_nMosaicCount; }
  const MosaicRectangle* Mosaic() const { return r->m_pMosaicRects; }
  int TimestampMode() const { return r->m_nTimestampMode; }
  int RateConversion() const { return r->m_bRateConversion; }
  // Returns the live structure and not a copy, so its contents change with the next frame the
  // filter prepares.
  const MediaFrame& Frame() const { return r->m_Frame; }
  CCardReferenceClock& Clock() { return r->m_Clock; }
};

struct CardReferenceClockPeek {
  static int OutputMode(const CCardReferenceClock& c) { return c.m_nOutputMode; }
  static REFERENCE_TIME PrivateTime(CCardReferenceClock& c) {
    // The clock's lock is held for the read, so that the time is not taken in the middle of an
    // update made under the same lock.
    CAutoLock lock(&c.m_Lock);
    return c.m_rtPrivateTime;
  }
};

inline int CardVideoRendererPeek::ClockOutputMode() const { return CardReferenceClockPeek::OutputMode(r->m_Clock); }

namespace qmfilters_test {

// Frame times are in units of 100 ns, so 400,000 is 40 ms. 417,082 comes to 23.976 frames per
// second and not 24, and 333,667 to 29.97.
constexpr REFERENCE_TIME k25 = 400000;
constexpr REFERENCE_TIME k24 = 417082;
constexpr REFERENCE_TIME k2997 = 333667;

// A YUY2 type with a VIDEOINFOHEADER (or, with info2, a VIDEOINFOHEADER2).
inline CMediaType Yuy2Type(int width, int height, REFERENCE_TIME avgTimePerFrame, bool info2 = false) {
  CMediaType mt(&MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_YUY2);
  BITMAPINFOHEADER* bmi;
  if (info2) {
    mt.SetFormatType(&FORMAT_VideoInfo2);
    auto* vih2 = reinterpret_cast<VIDEOINFOHEADER2*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER2)));
    vih2->AvgTimePerFrame = avgTimePerFrame;
    // Both header kinds end in the same bitmap header, so the fields below are filled once through
    // this pointer into the type's format block.
    bmi = &vih2->bmiHeader;
  } else {
    mt.SetFormatType(&FORMAT_VideoInfo);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    vih->AvgTimePerFrame = avgTimePerFrame;
    bmi = &vih->bmiHeader;
  }
  bmi->biSize = sizeof(BITMAPINFOHEADER);
  bmi->biWidth = width;
  bmi->biHeight = height;
  bmi->biPlanes = 1;
  bmi->biBitCount = 16;
  bmi->biCompression = MEDIASUBTYPE_YUY2.Data1;
  // The height is widened before it is negated, so that even the smallest int has a positive
  // counterpart. A height of -576 keeps its sign in the header but gives the same 829,440 bytes as
  // 576 at a width of 720.
  int64_t absHeight = height < 0 ? -static_cast<int64_t>(height) : height;
  bmi->biSizeImage = static_cast<uint32_t>(static_cast<int64_t>(width) * 2 * absHeight);
  mt.SetSampleSize(bmi->biSizeImage);
  return mt;
}

// Picture n: every byte differs from its neighbours and from picture n - 1.
inline std::vector<uint8_t> Picture(int n, int width, int height) {
  std::vector<uint8_t> p(static_cast<size_t>(width) * 2 * static_cast<size_t>(height));
  // Neighbouring bytes differ by 13, or by 20 across a line end, and the same byte of the next
  // picture by 37, all modulo 256. Shifted lines and mixed-up samples therefore show. Picture 1
  // begins 37, 50, 63.
  for (size_t j = 0; j < p.size(); ++j) p[j] = static_cast<uint8_t>((n * 37 + j * 13 + (j / (2 * width)) * 7) & 0xFF);
  return p;
}

inline ScriptItem PictureAt(int n, REFERENCE_TIME start, REFERENCE_TIME duration, int width, int height) {
  ScriptItem item = ScriptItem::At(start, start + duration, 0, 0);
  // The payload is set after the item is built and decides the sample's bytes; the item itself
  // only brings the times.
  item.payload = Picture(n, width, height);
  return item;
}

// (a x w + b x (255 - w)) >> 8 byte by byte.
inline std::vector<uint8_t> Blended(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int w) {
  std::vector<uint8_t> r(a.size());
  // The weights add up to 255 but the shift divides by 256, so a blend comes out slightly darker:
  // two bytes of 200 give 51,000 >> 8 = 199 at any weight.
  for (size_t j = 0; j < a.size(); ++j) r[j] = static_cast<uint8_t>((a[j] * w + b[j] * (255 - w)) >> 8);
  return r;
}

inline CCardVideoRenderer* NewRenderer() { return NewRendererOf<CCardVideoRenderer>(); }

using VideoRendererTest = RendererTest;

class CardBench : public RendererBench<CCardVideoRenderer, ICardVideoRendererConfig, CardVideoRendererPeek> {
 public:
  // The default buffer holds one 720 x 576 picture of 829,440 bytes; a test with larger pictures
  // has to pass its own size.
  explicit CardBench(std::vector<CMediaType> types, LONG bufferBytes = 720 * 576 * 2)
      : RendererBench(std::move(types), bufferBytes, IID_ICardVideoRendererConfig, L"Card video renderer") {}
  // The clock is a member of the bench's filter and is returned without an added reference, so it
  // must not be used after the bench is gone.
  IReferenceClock* CardClock() { return static_cast<IReferenceClock*>(&peek.Clock()); }
};

}  // namespace qmfilters_test
