// The sample path of CCardAudioRenderer: the sample's times against the stop
// time and the time window, resampling to 48 kHz 16-bit stereo by linear
// interpolation, the grid of 40-ms card frames in stream time with drift
// resynchronisation, and the hand-over of each full frame to the engine.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "filters/audio/CardAudioRenderer.h"
#include "filters/common/SampleTimes.h"

using qmfilters::FartherThan;
using qmfilters::SatAdd;
using qmfilters::SatSub;

namespace {

constexpr int kPairBytes = 4;

// One input channel value: the raw byte for 8 bits, the signed value for 16.
inline int ReadValue(const BYTE* p, int bits) {
  if (bits == 8) return *p;
  int16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline int16_t ToOutput(double v, int bits, float gain) {
  double out = bits == 8 ? (v - 128.0) * gain * 256.0 + 0.5 : v * gain + 0.5;
  out = std::trunc(out);
  if (out > 32767.0) out = 32767.0;
  if (out < -32768.0) out = -32768.0;
  return static_cast<int16_t>(out);
}

}  // namespace

void CCardAudioRenderer::NotifyComplete() {
  NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
}

HRESULT CCardAudioRenderer::TrackSampleTimes(IMediaSample* pSample) {
  if (!pSample) return E_POINTER;
  BYTE* data = nullptr;
  pSample->GetPointer(&data);
  const LONG actual = pSample->GetActualDataLength();
  if (actual <= 0 || !data) return S_OK;
  const PcmFormat format = m_Format;
  if (format.nBlockAlign <= 0 || format.nSamplesPerSec <= 0) return S_OK;  // not connected to PCM
  const int64_t frames = actual / format.nBlockAlign;

  REFERENCE_TIME start = 0, end = 0;
  if (FAILED(pSample->GetTime(&start, &end))) {
    // Without times the sample follows the previous one.
    start = m_rtEndHistory[0];
    end = SatAdd(start, static_cast<REFERENCE_TIME>(frames * 10000000 / format.nSamplesPerSec));
  }

  // Time history and regularity.
  if (m_bStreamStarting) {
    m_rtStartHistory[1] = m_rtStartHistory[2] = start;
    m_rtEndHistory[1] = m_rtEndHistory[2] = end;
  } else {
    m_rtStartHistory[2] = m_rtStartHistory[1];
    m_rtStartHistory[1] = m_rtStartHistory[0];
    m_rtEndHistory[2] = m_rtEndHistory[1];
    m_rtEndHistory[1] = m_rtEndHistory[0];
  }
  m_rtStartHistory[0] = start;
  m_rtEndHistory[0] = end;
  auto near = [](REFERENCE_TIME x, REFERENCE_TIME around) {
    return qmfilters::InHalfOpen(x, static_cast<__int128>(around) - kTimeTolerance,
                                 static_cast<__int128>(around) + kTimeTolerance);
  };
  m_bRegular = near(start, m_rtEndHistory[1]) && near(m_rtStartHistory[1], m_rtEndHistory[2]);
  if (m_bRegular) m_rtAnchor = start;

  // Times before the stream or beyond a given stop time.
  if (start < 0 || end < 0) return S_OK;
  const REFERENCE_TIME stop = m_rtStopTime;
  if (stop > 0 && (start > stop || end > stop)) return S_OK;

  // The end of the file: with a stop time given, the seventh consecutive
  // sample past it and every later one complete the stream.
  const REFERENCE_TIME windowStart = m_rtWindowStart;
  if (stop > 0 && SatAdd(start, windowStart) > stop && m_nRenderTarget != 2) {
    if (m_nPastStopCount < 6) ++m_nPastStopCount;
    else NotifyComplete();
  } else {
    m_nPastStopCount = 0;
  }
  if (m_bAutoComplete && !m_bAutoCompleteSent &&
      end >= SatSub(SatSub(m_rtWindowStop.load(), m_rtWindowMargin.load()), windowStart)) {
    m_bAutoCompleteSent = 1;
    NotifyComplete();
  }

  m_bContinuous = 1;
  m_bStreamStopping = 0;
  // After a flush or a stop the part frame holds sound from before the new
  // position: it is dropped, and the grid starts again at this sample.
  if (m_bDiscardStaging.exchange(0)) DiscardStaging(start);
  if (m_bStreamStarting) {
    m_bStreamStarting = 0;
    // A pause and run goes on with the same stream: what the previous run left
    // in the staging frame goes out first.
    if (m_bStagingMarked) FlushStaging();
    m_bDrifted = 0;
    m_Frame.bStreamStart = 1;
    m_rtFirstSampleStart = start;
    m_bContinuous = 0;
    m_rtFrameStart = start;
    m_rtFrameEnd = SatAdd(start, kFramePeriod);
    m_nFramePairs = 0;
  }

  // A sample that would give more pairs than the converted buffer holds goes
  // through the resampler in pieces, the interpolation running on across them.
  const int64_t piece = std::max<int64_t>(1, static_cast<int64_t>((kConvertedPairs - 2) * m_dStep));
  for (int64_t first = 0; first < frames; first += piece) {
    SampleRecord record{data + first * format.nBlockAlign, std::min(piece, frames - first), start, end};
    ConvertSamples(record);
    QueueSamples(first == 0);
    m_bContinuous = 1;
  }
  return S_OK;
}

void CCardAudioRenderer::ConvertSamples(const SampleRecord& record) {
  const PcmFormat format = m_Format;
  const int bits = format.wBitsPerSample;
  const int bytes = bits / 8;
  const bool stereo = format.nChannels == 2;
  const int64_t n = record.nFrames;
  if (!m_bContinuous) {
    // The interpolation restarts from silence.
    m_nCarriedLeft = m_nCarriedRight = bits == 8 ? 128 : 0;
    m_dPosition = 0;
  }
  // The position runs on from the previous piece; it lies below one step past
  // the end of that piece.
  double d = m_dPosition;
  if (!(d >= 0 && d < std::max(1.0, m_dStep))) d = 0;
  int64_t count = 0;
  int16_t* out = m_pConverted;
  const float gain = m_fGain;
  while (d < static_cast<double>(n) && count < kConvertedPairs) {
    const int64_t i = static_cast<int64_t>(d);
    const double f = d - static_cast<double>(i);
    const BYTE* x1 = record.pData + i * format.nBlockAlign;
    int l1 = ReadValue(x1, bits);
    int r1 = stereo ? ReadValue(x1 + bytes, bits) : l1;
    int l0, r0;
    if (i == 0) {
      l0 = m_nCarriedLeft;
      r0 = m_nCarriedRight;
    } else {
      const BYTE* x0 = x1 - format.nBlockAlign;
      l0 = ReadValue(x0, bits);
      r0 = stereo ? ReadValue(x0 + bytes, bits) : l0;
    }
    out[2 * count] = ToOutput(l1 * f + l0 * (1.0 - f), bits, gain);
    out[2 * count + 1] = ToOutput(r1 * f + r0 * (1.0 - f), bits, gain);
    ++count;
    d += m_dStep;
  }
  m_dPosition = d - static_cast<double>(n);
  if (n > 0) {
    const BYTE* last = record.pData + (n - 1) * format.nBlockAlign;
    m_nCarriedLeft = ReadValue(last, bits);
    m_nCarriedRight = stereo ? ReadValue(last + bytes, bits) : m_nCarriedLeft;
  }
  m_nConverted = count;
}

void CCardAudioRenderer::QueueSamples(bool bDriftCheck) {
  if (bDriftCheck && m_bRegular) {
    const REFERENCE_TIME position = WritePosition();
    if (qmfilters::InHalfOpen(position, static_cast<__int128>(m_rtAnchor) - kTimeTolerance,
                              static_cast<__int128>(m_rtAnchor) + kTimeTolerance)) {
      m_bDrifted = 0;
      m_rtLastSyncAnchor = m_rtAnchor;
    } else if (FartherThan(m_rtAnchor, m_rtLastSyncAnchor, kResyncDistance)) {
      if (!m_bDrifted) MoveWritePosition(m_rtAnchor);
      m_bDrifted = 1;
    }
  }
  // Every converted pair lands once, in order, at the write position.
  const int16_t* pairs = m_pConverted;
  int64_t left = m_nConverted;
  while (left > 0) {
    const int64_t room = kFramePairs - m_nFramePairs;
    const int64_t n = std::min(left, room);
    if (m_nFramePairs == 0 && n == kFramePairs && !m_bStagingMarked) {
      SendFrame(reinterpret_cast<const BYTE*>(pairs), m_rtFrameStart);
      AdvanceGrid();
    } else {
      std::memcpy(m_pStaging + m_nFramePairs * kPairBytes, pairs, static_cast<size_t>(n) * kPairBytes);
      m_bStagingMarked = true;
      m_nFramePairs += static_cast<int>(n);
      if (m_nFramePairs == kFramePairs) {
        FlushStaging();
        AdvanceGrid();
      }
    }
    pairs += 2 * n;
    left -= n;
  }
}

void CCardAudioRenderer::AdvanceGrid() {
  // The grid lies on multiples of one frame from the first full frame on; the
  // pairs that follow keep their own time within the new frame.
  const REFERENCE_TIME end = m_rtFrameEnd;
  m_rtFrameStart = (end / kFramePeriod) * kFramePeriod;
  m_rtFrameEnd = SatAdd(m_rtFrameStart, kFramePeriod);
  m_nFramePairs = static_cast<int>(Samples(end - m_rtFrameStart));
}

void CCardAudioRenderer::MoveWritePosition(REFERENCE_TIME rtPosition) {
  if (m_bStagingMarked) FlushStaging();
  if (rtPosition < 0) rtPosition = 0;
  m_rtFrameStart = (rtPosition / kFramePeriod) * kFramePeriod;
  m_rtFrameEnd = SatAdd(m_rtFrameStart, kFramePeriod);
  m_nFramePairs = static_cast<int>(Samples(rtPosition - m_rtFrameStart));
}

void CCardAudioRenderer::FlushStaging() {
  SendFrame(m_pStaging, m_rtFrameStart);
  std::memset(m_pStaging, 0, kFrameBytes);
  m_bStagingMarked = false;
}

void CCardAudioRenderer::DiscardStaging(REFERENCE_TIME rtStart) {
  std::memset(m_pStaging, 0, kFrameBytes);
  m_bStagingMarked = false;
  m_bDrifted = 0;
  m_bContinuous = 0;  // the interpolation restarts from silence, not from the last sample
  m_rtFrameStart = rtStart;
  m_rtFrameEnd = SatAdd(rtStart, kFramePeriod);
  m_nFramePairs = 0;
}

void CCardAudioRenderer::SendFrame(const BYTE* pFrame, REFERENCE_TIME rtFrameStart) {
  m_Frame.rtTimeStamp = rtFrameStart;
  m_Frame.rtSampleStart = m_rtFirstSampleStart;
  m_Frame.ulLength = kFrameBytes;
  m_Frame.nAudioLevel = m_nLevel;
  m_Frame.nChannelMode = m_nChannelMode;
  const qmfilters::RenderCalls* calls = qmfilters::AudioRenderCalls(m_nRenderTarget);
  if (!calls) return;  // no hand-over for other targets
  const uint32_t card = static_cast<uint32_t>(m_nCardIndex.load());
  MediaFrame local{};
  if (!calls->pGet(&local, card) || !local.pBuffer) return;  // the frame is lost; the grid goes on
  std::memcpy(local.pBuffer, pFrame, kFrameBytes);
  m_Frame.pBuffer = local.pBuffer;
  calls->pRenderOne(m_Frame, card);
  m_Frame.bStreamStart = 0;
  m_Frame.bStreamStop = 0;
}
