// The sample path of CCardVideoRenderer: the output time line on the card's
// 40-ms grid, the end of the time window, frame-rate conversion to 25 frames
// per second and the hand-over of each picture to the engine.
#include <cstring>

#include "filters/common/SampleTimes.h"
#include "filters/video/CardVideoRenderer.h"
#include "filters/video/PictureOps.h"

using qmfilters::FartherThan;
using qmfilters::SatAdd;
using qmfilters::SatSub;
using qmfilters::Within;

// Runs on the streaming thread out of RenderFrame, before conversion, so a picture that is later
// held still counts towards the end of the stream. The event's second parameter has to be the
// filter's IBaseFilter pointer; the class has several bases, so the static_cast picks that base's
// address before the value becomes an integer.
void CCardVideoRenderer::NotifyComplete() {
  NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
}

// Takes one sample through fixed stages: picture format, end-of-stream tests, clocks, conversion,
// then HandOver. The clocks move before conversion because HandOver stamps from m_rtOutputClock; a
// held picture gives its step back. The restart flags read here are cleared in HandOver after a
// successful render, or in Convert2997Field, so a restart repeats with the next sample until one
// of them is reached.
HRESULT CCardVideoRenderer::RenderFrame(IMediaSample* pSample) {
  if (!pSample) return E_POINTER;
  BYTE* picture = nullptr;
  pSample->GetPointer(&picture);
  AM_MEDIA_TYPE* pmt = nullptr;
  if (pSample->GetMediaType(&pmt) == S_OK && pmt) {
    VideoPictureFormat format;
    HRESULT hr = ReadVideoPictureFormat(*pmt, &format);
    // Freed before the result is tested, so the early return does not leak the type.
    DeleteMediaType(pmt);
    if (FAILED(hr)) return S_OK;  // a type without its format block says nothing of the picture
    m_nWidth = format.nWidth;
    m_nHeight = format.nHeight;
    m_rtAvgTimePerFrame = format.rtAvgTimePerFrame;
  }
  const LONG actual = pSample->GetActualDataLength();
  if (actual == 0 || !picture) return S_OK;
  const int width = m_nWidth, height = m_nHeight;
  // A picture that does not fit the engine's frame buffer, or a sample shorter
  // than its picture, is dropped.
  if (!PictureFitsCardFrame(width, height) || actual < 0 ||
      static_cast<int64_t>(actual) < static_cast<int64_t>(width) * 2 * height)
    return S_OK;

  // The settings are atomics that other threads may change, so they are read once and one sample
  // is timed and converted by the same values.
  const float rate = m_fFrameRate;
  const int kind = m_nSourceKind;
  const int rateConversion = m_bRateConversion;
  const bool convert = (kind == 1 || kind == 11) && rateConversion == 1 && (rate == kRate2997 || rate == kRate24) &&
                       height <= 576 && width <= 720;

  REFERENCE_TIME start = 0, end = 0;
  pSample->GetTime(&start, &end);
  m_rtSampleStart = start;
  m_rtSampleEnd = end;

  // The end of the file: the seventh consecutive sample past the stop time and
  // every later one complete the stream.
  const REFERENCE_TIME windowStart = m_rtWindowStart;
  // Sample times are relative to the window start, the stop time is not, hence the addition. One
  // sample at or before the stop time sets the count back to 0.
  if (SatAdd(start, windowStart) > m_rtStopTime.load() && m_nRenderTarget != 2) {
    if (m_nPastStopCount <= 5) ++m_nPastStopCount;
    else NotifyComplete();
  } else {
    m_nPastStopCount = 0;
  }
  // Sent once per m_bAutoCompleteSent. With a window of 0 to 10000000 and a margin of 400000, the
  // first sample that ends at 9600000 or later completes the stream.
  if (m_bAutoComplete && !m_bAutoCompleteSent &&
      end >= SatSub(SatSub(m_rtWindowStop.load(), m_rtWindowMargin.load()), windowStart)) {
    m_bAutoCompleteSent = 1;
    NotifyComplete();
  }

  // Latched for the whole stream: a later change of m_rtStartReference has no effect on time
  // stamps until the next stream start.
  if (m_bStreamStarting) {
    m_rtStreamStartReference = m_rtStartReference;
    m_rtFirstSampleStart = start;
  }
  const bool restart = m_bStreamStarting || m_bResetRequest;
  if (restart) {
    // With three equal starts the history holds no interval from before the restart, so old times
    // cannot take part in the regularity test.
    m_rtStartHistory[0] = m_rtStartHistory[1] = m_rtStartHistory[2] = start;
    // Both clocks begin at the sample's start, and the fixed-step branches below add a step at
    // once: a restart at 0 with 400000-unit frames leaves the output clock at 400000 for this
    // picture.
    m_rtOutputClock = m_rtInputClock = start;
  } else {
    m_rtStartHistory[2] = m_rtStartHistory[1];
    m_rtStartHistory[1] = m_rtStartHistory[0];
    m_rtStartHistory[0] = start;
  }
  const REFERENCE_TIME frame = m_rtAvgTimePerFrame;
  // Both of the last two intervals must match the frame duration. Only then does the anchor move,
  // so a single odd time stamp cannot pull the clocks away.
  m_bRegular = Within(start, m_rtStartHistory[1], frame, kRegularTolerance) &&
               Within(m_rtStartHistory[1], m_rtStartHistory[2], frame, kRegularTolerance);
  if (m_bRegular) m_rtAnchor = start;

  if (rateConversion != 1) {
    m_rtOutputClock = SatAdd(m_rtOutputClock, frame);
    // The product is taken in 128 bits because the frame duration comes from the media type and
    // could overflow 64 bits when multiplied by 5.
    if (m_bRegular && FartherThan(m_rtOutputClock, m_rtAnchor, static_cast<__int128>(frame) * 5))
      m_rtOutputClock = m_rtAnchor;
  } else if (frame == kOutputFrame) {
    m_rtOutputClock = SatAdd(m_rtOutputClock, kOutputFrame);
    if (m_bRegular && FartherThan(m_rtOutputClock, m_rtAnchor, kResync25)) m_rtOutputClock = m_rtAnchor;
  } else if (convert && rate == kRate2997) {
    m_rtOutputClock = SatAdd(m_rtOutputClock, kOutputFrame);
    m_rtInputClock = SatAdd(m_rtInputClock, kFrame2997);
    // Drift is measured on the input clock, which steps at the source rate; the output clock steps
    // 400000 per picture and is corrected by holds. Both jump together to keep their relation.
    if (m_bRegular && FartherThan(m_rtInputClock, m_rtAnchor, static_cast<__int128>(frame) * 5))
      m_rtOutputClock = m_rtInputClock = m_rtAnchor;
  } else if (convert && rate == kRate24) {
    m_rtOutputClock = SatAdd(m_rtOutputClock, kOutputFrame);
    m_rtInputClock = SatAdd(m_rtInputClock, kFrame24);
    if (m_bRegular && FartherThan(m_rtInputClock, m_rtAnchor, kResync24)) m_rtOutputClock = m_rtInputClock = m_rtAnchor;
  } else {
    m_rtOutputClock = start;
  }

  const BYTE* out = picture;
  const BYTE* repeat = nullptr;
  // Until m_bStreaming is set, the picture goes out unconverted and the converters' phase is not
  // touched.
  if (convert && m_bStreaming) {
    Conversion result;
    if (rate == kRate24) result = Convert24(picture, restart, &out, &repeat);
    else if (width == 352 && height == 240) result = Convert2997Frame(picture, restart, &out);
    else result = Convert2997Field(picture, restart, &out);
    if (result == Conversion::Hold) {
      // Takes back the step added above, since nothing was output. A clock moved from 800000 to
      // 1200000 returns to 800000, and the next picture gets 1200000.
      m_rtOutputClock -= kOutputFrame;
      return S_OK;
    }
  }
  HandOver(out, repeat);
  return S_OK;
}

// Blends neighbouring pictures at 400000-unit output instants. m_rtBlendIn is the time of the
// current picture, m_rtBlendOut that of the next output, both counted from the restart picture.
// The lead grows by 17082 per picture, so the 24th picture after a restart has a lead of 409968
// and yields two outputs, which makes 25 from 24.
CCardVideoRenderer::Conversion CCardVideoRenderer::Convert24(const BYTE* pPicture, bool bRestart, const BYTE** ppOut,
                                                             const BYTE** ppRepeat) {
  const int width = m_nWidth, height = m_nHeight, stride = 2 * width;
  const size_t bytes = static_cast<size_t>(stride) * height;
  if (bRestart) {
    std::memcpy(m_pPreviousFrame, pPicture, bytes);
    m_rtBlendIn = kFrame24;
    m_rtBlendOut = kOutputFrame;
    *ppOut = pPicture;
    return Conversion::HandOver;
  }
  bool produced = false, repeated = false;
  if (m_rtBlendOut <= m_rtBlendIn) {
    // The weight belongs to the previous picture and grows with the distance back from the current
    // one. For the first picture after a restart: (417082 - 400000) * 255 / 417082 = 10, so the
    // current picture gets 245.
    int weight = static_cast<int>(((m_rtBlendIn - m_rtBlendOut) * 255) / kFrame24);
    qmfilters::Blend(m_pOutputFrame, m_pPreviousFrame, pPicture, weight, stride, stride, width, height);
    m_rtBlendOut += kOutputFrame;
    produced = true;
    if (m_rtBlendOut <= m_rtBlendIn) {
      weight = static_cast<int>(((m_rtBlendIn - m_rtBlendOut) * 255) / kFrame24);
      // The second output needs its own buffer, because HandOver copies the two one after the
      // other once this method has returned.
      qmfilters::Blend(m_pWorkFrame, m_pPreviousFrame, pPicture, weight, stride, stride, width, height);
      m_rtBlendOut += kOutputFrame;
      repeated = true;
    }
  }
  // Must follow the blends, which still need the older picture.
  std::memcpy(m_pPreviousFrame, pPicture, bytes);
  m_rtBlendIn += kFrame24;
  if (!produced) return Conversion::Hold;
  *ppOut = m_pOutputFrame;
  *ppRepeat = repeated ? m_pWorkFrame : nullptr;
  return Conversion::HandOver;
}

// An input picture is shorter than an output frame, so it yields one output or none. After a
// restart the first picture is held (400000 > 333667); the second has a lead of 267334, giving the
// previous picture a weight of 204. Pictures 2 to 6 each yield an output and the 7th is held
// again: five from six.
CCardVideoRenderer::Conversion CCardVideoRenderer::Convert2997Frame(const BYTE* pPicture, bool bRestart,
                                                                    const BYTE** ppOut) {
  const int width = m_nWidth, height = m_nHeight, stride = 2 * width;
  const size_t bytes = static_cast<size_t>(stride) * height;
  if (bRestart) {
    std::memcpy(m_pPreviousFrame, pPicture, bytes);
    m_rtBlendIn = kFrame2997;
    m_rtBlendOut = kOutputFrame;
    *ppOut = pPicture;
    return Conversion::HandOver;
  }
  bool produced = false;
  if (m_rtBlendOut <= m_rtBlendIn) {
    int weight = static_cast<int>(((m_rtBlendIn - m_rtBlendOut) * 255) / kFrame2997);
    qmfilters::Blend(m_pOutputFrame, m_pPreviousFrame, pPicture, weight, stride, stride, width, height);
    m_rtBlendOut += kOutputFrame;
    produced = true;
  }
  std::memcpy(m_pPreviousFrame, pPicture, bytes);
  m_rtBlendIn += kFrame2997;
  if (!produced) return Conversion::Hold;
  *ppOut = m_pOutputFrame;
  return Conversion::HandOver;
}

// Builds one output field. FieldInterpolate estimates the missing lines from the kept field, and
// FieldBlend mixes just those lines with real ones from a neighbouring picture. Parity 2 completes
// a frame by weaving both stores; parity 1 only fills its store for a later weave. Field order 0
// swaps the roles of even and odd lines.
void CCardVideoRenderer::FieldBlendCase(bool bCaseA, int nParity, const BYTE* pPicture, bool* pbWeave) {
  const int width = m_nWidth, height = m_nHeight, stride = 2 * width;
  const bool order1 = m_nFieldOrder != 0;
  // The field kept by the interpolation (1 even lines, 2 odd lines), its
  // source, and which store takes the blend of which pair.
  const BYTE* interpolated;
  int keep;
  if (nParity == 2) {
    interpolated = pPicture;
    keep = order1 ? 1 : 2;
  } else {
    interpolated = bCaseA ? m_pPreviousFrame : pPicture;
    keep = order1 ? 2 : 1;
  }
  qmfilters::FieldInterpolate(m_pWorkFrame, interpolated, stride, stride, keep, stride, height);
  // Z 2 fills the store of the field the interpolation did not keep with
  // (first, W); Z 1 with (W, S).
  BYTE* store = (nParity == 2) == order1 ? m_pBottomFieldStore : m_pTopFieldStore;
  const int field = store == m_pBottomFieldStore ? 2 : 1;
  const BYTE* a;
  const BYTE* b;
  if (nParity == 2) {
    a = bCaseA ? m_pPreviousFrame : pPicture;
    b = m_pWorkFrame;
  } else {
    a = m_pWorkFrame;
    b = pPicture;
  }
  qmfilters::FieldBlend(store, a, b, field, kFieldBlendWeight, stride, stride, stride, height);
  if (nParity == 2) {
    qmfilters::Weave(m_pOutputFrame, m_pTopFieldStore, m_pBottomFieldStore, stride, stride, stride, height);
    *pbWeave = true;
  }
}

// Works in 200000-unit output fields. From a restart, pictures 1 to 3 reach parity 2 in the first
// step and weave; pictures 4 and 5 reach it in the second step; picture 6 only fills a store and
// is held. That gives five frames from six pictures.
CCardVideoRenderer::Conversion CCardVideoRenderer::Convert2997Field(const BYTE* pPicture, bool bRestart,
                                                                    const BYTE** ppOut) {
  const int width = m_nWidth, height = m_nHeight;
  const size_t bytes = static_cast<size_t>(2 * width) * height;
  if (bRestart) {
    std::memcpy(m_nFieldOrder != 0 ? m_pTopFieldStore : m_pBottomFieldStore, pPicture, bytes);
    std::memcpy(m_pPreviousFrame, pPicture, bytes);
    m_rtFieldIn = kFrame2997;
    m_rtFieldOut = kOutputField;
    m_nFieldParity = 1;
    // HandOver normally clears these flags, but a held picture does not get there. Left set, they
    // would make every following sample a restart.
    m_bStreamStarting = 0;
    m_bResetRequest = 0;
    m_Frame.bStreamStop = 0;
    return Conversion::Hold;  // bStreamStart stays set for the first frame handed over
  }
  bool weave = false;
  m_nFieldParity = m_nFieldParity == 1 ? 2 : 1;
  // The output field falls within the half frame before the input time, so the previous picture
  // takes part; the branch below covers the half frame after it and uses the current picture
  // alone.
  if (m_rtFieldIn - kNtscFieldHigh < m_rtFieldOut && m_rtFieldOut < m_rtFieldIn)
    FieldBlendCase(true, m_nFieldParity, pPicture, &weave);
  else if (m_rtFieldIn < m_rtFieldOut && m_rtFieldOut < m_rtFieldIn + kNtscFieldLow)
    FieldBlendCase(false, m_nFieldParity, pPicture, &weave);
  m_rtFieldOut += kOutputField;
  // A second output field may fall to the same picture. After a restart, 400000 lies between
  // 333667 and 500500, so picture 1 serves both 200000 and 400000.
  if (m_rtFieldIn < m_rtFieldOut && m_rtFieldOut < m_rtFieldIn + kNtscFieldLow) {
    m_nFieldParity = m_nFieldParity == 1 ? 2 : 1;
    FieldBlendCase(false, m_nFieldParity, pPicture, &weave);
    m_rtFieldOut += kOutputField;
  }
  m_rtFieldIn += kFrame2997;
  std::memcpy(m_pPreviousFrame, pPicture, bytes);
  if (!weave) return Conversion::Hold;
  *ppOut = m_pOutputFrame;
  return Conversion::HandOver;
}

// Copies the picture into a frame obtained from the engine, stamps it and renders it; a repeat
// picture goes through a second round with a new frame.
void CCardVideoRenderer::HandOver(const BYTE* pPicture, const BYTE* pRepeat) {
  const qmfilters::RenderCalls* calls = qmfilters::VideoRenderCalls(m_nRenderTarget);
  if (!calls) return;  // no hand-over for other targets
  const uint32_t card = static_cast<uint32_t>(m_nCardIndex.load());
  const int width = m_nWidth, height = m_nHeight, stride = 2 * width;
  for (;;) {
    MediaFrame local{};
    if (!calls->pGet(&local, card) || !local.pBuffer) {
      // No frame (closing, or none came free within the hand-over bound): the
      // picture is lost. The zero stamp belonged to the pre-roll picture, so
      // the next one handed over keeps its own time.
      m_bFirstSample = 0;
      return;
    }
    // Order 0 goes through CopyFrame, which moves the picture down one line and so exchanges the
    // parity of its lines; the other orders are copied straight.
    if (m_nFieldOrder != 0) {
      RECT whole{0, 0, width, height};
      qmfilters::CopyRect(pPicture, width, height, stride, whole, nullptr, local.pBuffer, stride, width, height, 0, 0,
                          nullptr, nullptr);
    } else {
      qmfilters::CopyFrame(pPicture, local.pBuffer, width, height, stride);
    }
    m_Frame.pBuffer = local.pBuffer;
    m_Frame.rtSampleStart = m_rtFirstSampleStart;
    if (m_bFirstSample) {
      m_bFirstSample = 0;
      m_Frame.rtTimeStamp = 0;
    } else {
      // Other modes leave rtTimeStamp as it was, since m_Frame lives on between pictures.
      switch (m_nTimestampMode) {
        case 1:
          m_Frame.rtTimeStamp = m_rtOutputClock;
          break;
        case 2:
          // Moves the clock from the first sample's time to the start reference: reference
          // 10000000, first sample 2000000 and clock 2400000 give 10400000.
          m_Frame.rtTimeStamp = SatAdd(SatSub(m_rtStreamStartReference, m_rtFirstSampleStart), m_rtOutputClock);
          break;
        default:
          break;
      }
    }
    {
      std::lock_guard<std::mutex> lock(m_FieldLock);
      m_Frame.rcSource = {m_rcSource.left, m_rcSource.top, m_rcSource.right, m_rcSource.bottom};
      m_Frame.rcTarget = {m_rcTarget.left, m_rcTarget.top, m_rcTarget.right, m_rcTarget.bottom};
    }
    m_Frame.nWidth = width;
    m_Frame.nHeight = height;
    // Stored before the render call, so the stamp of a refused picture is recorded too.
    m_rtLastStamp = m_Frame.rtTimeStamp;
    if (!calls->pRenderOne(m_Frame, card)) return;  // the stream flags stay set for the next sample
    m_Frame.bStreamStart = 0;
    m_Frame.bStreamStop = 0;
    m_bStreamStarting = 0;
    m_bResetRequest = 0;
    if (!pRepeat) return;
    // RenderFrame added one step for the sample; the repeat is a further output frame and needs
    // its own.
    m_rtOutputClock += kOutputFrame;
    pPicture = pRepeat;
    pRepeat = nullptr;
  }
}
