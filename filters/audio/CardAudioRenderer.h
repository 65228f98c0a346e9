// CCardAudioRenderer, the DirectShow audio renderer of libJqQm1k1.so: it ends
// the audio branch of the card library's graphs, takes 8- or 16-bit PCM with
// one or two channels, resamples it by linear interpolation to 48 kHz 16-bit
// stereo, lays it on a grid of 40-ms card frames of 1,920 pairs in stream
// time and hands every full frame to the engine through the card library's
// audio render hand-over. It has no clock.
#pragma once

#include <atomic>
#include <cstdint>

#include "filters/audio/CardAudioRendererConfig.h"
#include "filters/common/RenderHandOver.h"
#include "platform/dshow/Streams.h"

// The part of a PCM type the resampler works with.
struct PcmFormat {
  int nChannels = 0;
  int nSamplesPerSec = 0;
  int wBitsPerSample = 0;
  int nBlockAlign = 0;
};

// Reads and checks the WAVEFORMATEX of an audio type: S_OK for PCM of 8 or 16
// bits with one or two channels, a block alignment of channels x bits / 8 and
// a rate of 1 to 192,000 Hz; E_POINTER for null; E_INVALIDARG otherwise (a
// missing or short format block included).
HRESULT ReadPcmFormat(const AM_MEDIA_TYPE* pmt, PcmFormat* pFormat);

class CCardAudioRenderer : public CBaseRenderer, public ICardAudioRendererConfig {
 public:
  static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  CCardAudioRenderer(LPUNKNOWN pUnk, HRESULT* phr);
  ~CCardAudioRenderer() override;

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // CBaseRenderer, in the order of its virtual table
  const AMOVIESETUP_FILTER* GetSetupData() override { return nullptr; }
  HRESULT OnStartStreaming() override;
  HRESULT OnStopStreaming() override;
  HRESULT ShouldDrawSampleNow(IMediaSample* pMediaSample, REFERENCE_TIME* ptrStart, REFERENCE_TIME* ptrEnd) override;
  HRESULT SendEndOfStream() override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT DoRenderSample(IMediaSample* pMediaSample) override;
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT BeginFlush() override;
  HRESULT STDMETHODCALLTYPE Stop() override;

  // ICardAudioRendererConfig
  HRESULT STDMETHODCALLTYPE SetRenderTarget(int nTarget) override;
  HRESULT STDMETHODCALLTYPE SetCardIndex(int nCard) override;
  HRESULT STDMETHODCALLTYPE SetOutputMode(int nMode) override;
  HRESULT STDMETHODCALLTYPE SetLevel(unsigned nLevel) override;
  HRESULT STDMETHODCALLTYPE SetChannelMode(int nMode) override;
  HRESULT STDMETHODCALLTYPE SetStartTime(REFERENCE_TIME rtStart) override;
  HRESULT STDMETHODCALLTYPE SetSyncMode(int nMode) override;
  HRESULT STDMETHODCALLTYPE SetTimeWindow(REFERENCE_TIME rtStart, REFERENCE_TIME rtStop,
                                          REFERENCE_TIME rtMargin) override;
  HRESULT STDMETHODCALLTYPE SetAutoComplete(int bAutoComplete) override;
  HRESULT STDMETHODCALLTYPE SetStopTime(REFERENCE_TIME rtStop) override;
  HRESULT STDMETHODCALLTYPE SetRenderSuspended(int bSuspended) override;
  HRESULT STDMETHODCALLTYPE GetRendering(int* pbRendering) override;

  // The sample path: E_POINTER for a null sample, else S_OK (a dropped sample
  // is no error).
  HRESULT TrackSampleTimes(IMediaSample* pSample);

  static constexpr int kFramePairs = 1920;
  static constexpr int kFrameBytes = 7680;
  static constexpr REFERENCE_TIME kFramePeriod = 400000;
  static constexpr double kOutputRate = 48000.0;
  static constexpr REFERENCE_TIME kTimeTolerance = 2000000;
  static constexpr REFERENCE_TIME kResyncDistance = 30000000;
  static constexpr int kConvertedPairs = 500000;
  static constexpr int kConvertedBytes = 2000000;
  static constexpr int kMaxInputRate = 192000;
  static constexpr int kSyncOnClock = 4096;

  // Time to pairs and pairs to time at 48 kHz, truncating.
  static int64_t Samples(REFERENCE_TIME t) {
    return static_cast<int64_t>(static_cast<__int128>(t) * kFramePairs / kFramePeriod);
  }
  static REFERENCE_TIME Time(int64_t n) {
    return static_cast<REFERENCE_TIME>(static_cast<__int128>(n) * kFramePeriod / kFramePairs);
  }

 private:
  friend struct CardAudioRendererPeek;

  // The piece of a sample's data the resampler works on.
  struct SampleRecord {
    const BYTE* pData = nullptr;
    int64_t nFrames = 0;  // whole input frames
    REFERENCE_TIME rtStart = 0;
    REFERENCE_TIME rtEnd = 0;
  };

  void ConvertSamples(const SampleRecord& record);
  void QueueSamples(bool bDriftCheck);
  void AdvanceGrid();
  void MoveWritePosition(REFERENCE_TIME rtPosition);
  void FlushStaging();
  void DiscardStaging(REFERENCE_TIME rtStart);
  void SendFrame(const BYTE* pFrame, REFERENCE_TIME rtFrameStart);
  void NotifyComplete();
  REFERENCE_TIME WritePosition() const { return m_rtFrameStart + Time(m_nFramePairs); }

  // Members in the order of the filter's record.
  std::atomic<int> m_nSyncMode{0};
  std::atomic<int> m_nCardIndex{0};
  std::atomic<int> m_nRenderTarget{0};
  std::atomic<int> m_bStreamStarting{0};
  std::atomic<int> m_bStreamStopping{0};
  // Set by a flush and by a stop: the samples that follow do not continue the
  // part frame in the staging frame, which is dropped at the next sample kept.
  std::atomic<int> m_bDiscardStaging{0};
  int m_nFrameSamples = kFramePairs;
  std::atomic<int> m_nLevel{255};
  float m_fGain = 1.0f;
  std::atomic<int> m_nChannelMode{0};
  std::atomic<int> m_bAutoComplete{0};
  int m_bAutoCompleteSent = 0;
  int16_t* m_pConverted = nullptr;  // kConvertedPairs left/right pairs
  PcmFormat m_Format;               // set at connection and by in-band types
  double m_dOutputRate = kOutputRate;
  // Resampler state.
  int m_nCarriedLeft = 0;  // 8-bit input keeps the raw byte 0 to 255
  int m_nCarriedRight = 0;
  double m_dPosition = 0;
  double m_dStep = 1.0;
  int64_t m_nConverted = 0;
  int m_bContinuous = 0;
  MediaFrame m_Frame{};
  std::atomic<REFERENCE_TIME> m_rtStartReference{0};
  // Frame grid: the current frame's start and end, and the write position as
  // the pairs already in the current frame (exact in pairs).
  REFERENCE_TIME m_rtFrameStart = 0;
  REFERENCE_TIME m_rtFrameEnd = kFramePeriod;
  int m_nFramePairs = 0;
  REFERENCE_TIME m_rtFramePeriod = kFramePeriod;
  int m_nFrameWords = kFramePairs;
  BYTE* m_pStaging = nullptr;  // kFrameBytes, 16-byte aligned
  bool m_bStagingMarked = false;
  REFERENCE_TIME m_rtFirstSampleStart = 0;
  std::atomic<int> m_bRendering{0};
  std::atomic<int> m_bRenderSuspended{0};
  std::atomic<int> m_nOutputMode{4096};
  std::atomic<REFERENCE_TIME> m_rtWindowStart{0};
  std::atomic<REFERENCE_TIME> m_rtWindowStop{0};
  std::atomic<REFERENCE_TIME> m_rtWindowMargin{0};
  std::atomic<REFERENCE_TIME> m_rtStopTime{0};
  int m_nPastStopCount = 0;
  // Time history: current, previous, the one before.
  REFERENCE_TIME m_rtStartHistory[3] = {0, 0, 0};
  REFERENCE_TIME m_rtEndHistory[3] = {0, 0, 0};
  int m_bRegular = 0;
  REFERENCE_TIME m_rtAnchor = 0;
  REFERENCE_TIME m_rtLastSyncAnchor = 0;
  int m_bDrifted = 0;
};
