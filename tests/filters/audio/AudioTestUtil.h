// The bench of the card audio renderer tests (the shared renderer bench on the
// audio filter); PCM types, tones and scripts of samples with their times; a
// straightforward resampler to compare with; a look at the filter's fields.
#pragma once

#include <cmath>
#include <cstring>
#include <vector>

#include "filters/audio/CardAudioRenderer.h"
#include "tests/filters/common/RendererBench.h"

// The filter's fields and inner steps, for the tests.
struct CardAudioRendererPeek {
  explicit CardAudioRendererPeek(CCardAudioRenderer* r) : r(r) {}
  CCardAudioRenderer* r;
  int SyncMode() const { return r->m_nSyncMode; }
  int CardIndex() const { return r->m_nCardIndex; }
  int RenderTarget() const { return r->m_nRenderTarget; }
  int OutputMode() const { return r->m_nOutputMode; }
  int Level() const { return r->m_nLevel; }
  int ChannelMode() const { return r->m_nChannelMode; }
  REFERENCE_TIME StartReference() const { return r->m_rtStartReference; }
  REFERENCE_TIME WindowStart() const { return r->m_rtWindowStart; }
  REFERENCE_TIME WindowStop() const { return r->m_rtWindowStop; }
  REFERENCE_TIME WindowMargin() const { return r->m_rtWindowMargin; }
  REFERENCE_TIME StopTime() const { return r->m_rtStopTime; }
  int AutoComplete() const { return r->m_bAutoComplete; }
  int RenderSuspended() const { return r->m_bRenderSuspended; }
  void SetRendering(int v) { r->m_bRendering = v; }
  double Step() const { return r->m_dStep; }
  PcmFormat Format() const { return r->m_Format; }
  // Resamples one piece of input as a sample in the middle of a stream does
  // and gives the pairs it produced.
  std::vector<int16_t> Convert(const std::vector<uint8_t>& data, bool continuous = true) {
    CCardAudioRenderer::SampleRecord record;
    record.pData = data.data();
    record.nFrames = static_cast<int64_t>(data.size()) / r->m_Format.nBlockAlign;
    r->m_bContinuous = continuous ? 1 : 0;
    r->ConvertSamples(record);
    return std::vector<int16_t>(r->m_pConverted, r->m_pConverted + 2 * r->m_nConverted);
  }
};

namespace qmfilters_test {

// A PCM type; the block alignment and tag as given (0: channels x bits / 8).
inline CMediaType PcmType(uint32_t rate, uint16_t channels = 2, uint16_t bits = 16, int blockAlign = -1,
                          uint16_t tag = WAVE_FORMAT_PCM) {
  CMediaType mt(&MEDIATYPE_Audio);
  mt.SetSubtype(&MEDIASUBTYPE_PCM);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  auto* wfx = reinterpret_cast<WAVEFORMATEX*>(mt.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  std::memset(wfx, 0, sizeof(WAVEFORMATEX));
  wfx->wFormatTag = tag;
  wfx->nChannels = channels;
  wfx->nSamplesPerSec = rate;
  wfx->wBitsPerSample = bits;
  wfx->nBlockAlign = static_cast<uint16_t>(blockAlign >= 0 ? blockAlign : channels * bits / 8);
  wfx->nAvgBytesPerSec = rate * wfx->nBlockAlign;
  mt.SetSampleSize(wfx->nBlockAlign ? wfx->nBlockAlign : 1);
  return mt;
}

// 16-bit PCM frames (left, right interleaved for two channels).
inline std::vector<uint8_t> Pcm16(const std::vector<int16_t>& values) {
  std::vector<uint8_t> bytes(values.size() * 2);
  if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// A stereo 16-bit tone: left sin, right -sin, from input frame `first` on.
inline std::vector<int16_t> Tone(double rate, double hz, int64_t first, int64_t frames, double amplitude = 12000) {
  std::vector<int16_t> v(static_cast<size_t>(2 * frames));
  for (int64_t k = 0; k < frames; ++k) {
    double s = amplitude * std::sin(2 * M_PI * hz * static_cast<double>(first + k) / rate);
    v[2 * k] = static_cast<int16_t>(std::lround(s));
    v[2 * k + 1] = static_cast<int16_t>(std::lround(-s));
  }
  return v;
}

// Stereo pairs numbered from `first` on: left n, right -n (mod 30000).
inline std::vector<int16_t> Numbered(int64_t first, int64_t frames) {
  std::vector<int16_t> v(static_cast<size_t>(2 * frames));
  for (int64_t k = 0; k < frames; ++k) {
    v[2 * k] = static_cast<int16_t>((first + k) % 30000);
    v[2 * k + 1] = static_cast<int16_t>(-((first + k) % 30000));
  }
  return v;
}

inline ScriptItem PcmAt(REFERENCE_TIME start, REFERENCE_TIME end, const std::vector<int16_t>& values) {
  ScriptItem item = ScriptItem::At(start, end, 0, 0);
  item.payload = Pcm16(values);
  return item;
}

// Samples of the given input frame counts in turn, stamped by their place in
// the stream (start = frames before x 10^7 / rate), cut from `pcm`.
inline std::vector<ScriptItem> Cut(const std::vector<int16_t>& pcm, uint32_t rate, const std::vector<int64_t>& sizes,
                                   REFERENCE_TIME offset = 0) {
  std::vector<ScriptItem> script;
  const int64_t total = static_cast<int64_t>(pcm.size() / 2);
  int64_t at = 0;
  for (size_t j = 0; at < total; ++j) {
    int64_t n = std::min(sizes[j % sizes.size()], total - at);
    std::vector<int16_t> piece(pcm.begin() + 2 * at, pcm.begin() + 2 * (at + n));
    script.push_back(PcmAt(offset + at * 10000000 / rate, offset + (at + n) * 10000000 / rate, piece));
    at += n;
  }
  return script;
}

// Linear interpolation to 48 kHz of the whole stereo input in one piece, as
// the filter's resampler defines it: pair k at position d = k x rate / 48,000
// is frame i - 1 + f of the input (i = floor(d), f = d - i; frame -1 is 0).
inline std::vector<int16_t> ResampleWhole(const std::vector<int16_t>& pcm, uint32_t rate) {
  const int64_t frames = static_cast<int64_t>(pcm.size() / 2);
  const double step = rate / 48000.0;
  std::vector<int16_t> out;
  for (int64_t k = 0;; ++k) {
    const double d = static_cast<double>(k) * step;
    if (d >= static_cast<double>(frames)) break;
    const int64_t i = static_cast<int64_t>(d);
    const double f = d - static_cast<double>(i);
    for (int c = 0; c < 2; ++c) {
      const double x1 = pcm[2 * i + c];
      const double x0 = i > 0 ? pcm[2 * (i - 1) + c] : 0;
      out.push_back(static_cast<int16_t>(std::trunc(x1 * f + x0 * (1 - f) + 0.5)));
    }
  }
  return out;
}

// The pairs of the frames handed over, end to end.
inline std::vector<int16_t> Joined(const std::vector<standin::Handed>& frames) {
  std::vector<int16_t> pairs;
  for (const auto& h : frames) {
    size_t at = pairs.size();
    pairs.resize(at + h.picture.size() / 2);
    std::memcpy(pairs.data() + at, h.picture.data(), h.picture.size() / 2 * 2);
  }
  return pairs;
}

using AudioRendererTest = RendererTest;

class AudioBench : public RendererBench<CCardAudioRenderer, ICardAudioRendererConfig, CardAudioRendererPeek> {
 public:
  explicit AudioBench(std::vector<CMediaType> types, LONG bufferBytes = 65536)
      : RendererBench(std::move(types), bufferBytes, IID_ICardAudioRendererConfig, L"Card audio renderer") {}
};

}  // namespace qmfilters_test
