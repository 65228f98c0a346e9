// CCardVideoRenderer, the DirectShow video renderer of libJqQm1k2.so: it ends
// the video branch of the card library's graphs, takes YUY2 pictures, keeps an
// output time line on the card's 40-ms grid, converts 24 and 29.97 frames per
// second to 25 where told to, and hands every picture to the engine through
// the card library's render hand-over. It carries the card's reference clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "filters/common/RenderHandOver.h"
#include "filters/video/CardReferenceClock.h"
#include "filters/video/CardVideoRendererConfig.h"
#include "platform/dshow/Streams.h"

class CCardVideoRenderer;

class CCardVideoInputPin : public CRendererInputPin {
 public:
  CCardVideoInputPin(CCardVideoRenderer* pRenderer, HRESULT* phr);
  // Replaces a live connection (the old peer is not told); refuses a picture
  // that does not fit the engine's frame buffer.
  HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
  HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }

 private:
  CCardVideoRenderer* m_pCardRenderer;
};

// Width, height (|biHeight|) and frame duration of a YUY2 video type.
struct VideoPictureFormat {
  int nWidth = 0;
  int nHeight = 0;
  REFERENCE_TIME rtAvgTimePerFrame = 0;
};

// Reads the format block of a VideoInfo or VideoInfo2 type: S_OK; S_FALSE
// (zeros) for another format type; E_UNEXPECTED for a missing or short block.
HRESULT ReadVideoPictureFormat(const AM_MEDIA_TYPE& mt, VideoPictureFormat* pFormat);
// True when a picture of this size fits one frame buffer of the engine.
bool PictureFitsCardFrame(int nWidth, int nHeight);

class CCardVideoRenderer : public CBaseRenderer, public ICardVideoRendererConfig {
 public:
  static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  CCardVideoRenderer(LPUNKNOWN pUnk, HRESULT* phr);
  ~CCardVideoRenderer() override;

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // CBaseRenderer and CBaseFilter
  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  const AMOVIESETUP_FILTER* GetSetupData() override { return nullptr; }
  void OnReceiveFirstSample(IMediaSample* pMediaSample) override;
  HRESULT OnStartStreaming() override;
  HRESULT OnStopStreaming() override;
  HRESULT ShouldDrawSampleNow(IMediaSample* pMediaSample, REFERENCE_TIME* ptrStart, REFERENCE_TIME* ptrEnd) override;
  HRESULT SendEndOfStream() override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT DoRenderSample(IMediaSample* pMediaSample) override;
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* pClock) override;

  // ICardVideoRendererConfig
  HRESULT STDMETHODCALLTYPE SetCardIndex(int nCard) override;
  HRESULT STDMETHODCALLTYPE SetOutputMode(int nMode) override;
  HRESULT STDMETHODCALLTYPE SetRenderTarget(int nTarget) override;
  HRESULT STDMETHODCALLTYPE SetFieldOrder(int nOrder) override;
  HRESULT STDMETHODCALLTYPE SetSourceRect(RECT rcSource) override;
  HRESULT STDMETHODCALLTYPE SetTargetRect(int nLeft, int nTop, int nRight, int nBottom) override;
  HRESULT STDMETHODCALLTYPE SetStartTime(REFERENCE_TIME rtStart) override;
  HRESULT STDMETHODCALLTYPE GetLastFrameTime(int* pbStreaming, REFERENCE_TIME* prtStamp) override;
  HRESULT STDMETHODCALLTYPE GetMediaType(CMediaType* pmt) override;
  HRESULT STDMETHODCALLTYPE SetSyncMode(int nMode) override;
  HRESULT STDMETHODCALLTYPE SetReservedValue1(int nValue) override;
  HRESULT STDMETHODCALLTYPE SetReservedValue2(int nValue) override;
  HRESULT STDMETHODCALLTYPE SetTimeWindow(REFERENCE_TIME rtStart, REFERENCE_TIME rtStop,
                                          REFERENCE_TIME rtMargin) override;
  HRESULT STDMETHODCALLTYPE SetStopTime(REFERENCE_TIME rtStop) override;
  HRESULT STDMETHODCALLTYPE SetReservedFlag(int bFlag) override;
  HRESULT STDMETHODCALLTYPE SetAutoComplete(int bAutoComplete) override;
  HRESULT STDMETHODCALLTYPE SetRenderSuspended(int bSuspended) override;
  HRESULT STDMETHODCALLTYPE GetRendering(int* pbRendering) override;
  HRESULT STDMETHODCALLTYPE SetFrameRate(float fRate) override;
  HRESULT STDMETHODCALLTYPE SetSourceKind(int nKind) override;
  HRESULT STDMETHODCALLTYPE SetMosaicRectangles(const MosaicRectangle* pRects, unsigned nCount) override;
  HRESULT STDMETHODCALLTYPE SetTimestampMode(unsigned nMode) override;
  HRESULT STDMETHODCALLTYPE EnableRateConversion(int bEnable) override;

  // The sample path: E_POINTER for a null sample, else S_OK (a dropped or held
  // picture is no error).
  HRESULT RenderFrame(IMediaSample* pSample);

  // Frame-rate constants (100-ns units).
  static constexpr REFERENCE_TIME kOutputFrame = 400000;
  static constexpr REFERENCE_TIME kOutputField = 200000;
  static constexpr REFERENCE_TIME kFrame24 = 417082;
  static constexpr REFERENCE_TIME kFrame2997 = 333667;
  static constexpr REFERENCE_TIME kNtscFieldLow = 166833;
  static constexpr REFERENCE_TIME kNtscFieldHigh = 166834;
  static constexpr REFERENCE_TIME kRegularTolerance = 100;
  static constexpr REFERENCE_TIME kResync25 = 2000000;
  static constexpr REFERENCE_TIME kResync24 = 2085410;
  static constexpr int kFieldBlendWeight = 127;
  static constexpr float kRate25 = 25.0f;
  static constexpr float kRate24 = 24.0f;
  static constexpr float kRate2997 = 29.97f;
  static constexpr int64_t kWorkFrameBytes = 1658880;  // 720 x 576 x 4
  static constexpr int kSyncOnClock = 4096;

 private:
  friend class CCardVideoInputPin;
  friend struct CardVideoRendererPeek;

  enum class Conversion { HandOver, Hold };
  Conversion Convert24(const BYTE* pPicture, bool bRestart, const BYTE** ppOut, const BYTE** ppRepeat);
  Conversion Convert2997Frame(const BYTE* pPicture, bool bRestart, const BYTE** ppOut);
  Conversion Convert2997Field(const BYTE* pPicture, bool bRestart, const BYTE** ppOut);
  void FieldBlendCase(bool bCaseA, int nParity, const BYTE* pPicture, bool* pbWeave);
  void HandOver(const BYTE* pPicture, const BYTE* pRepeat);
  void NotifyComplete();

  // Members in the order of the filter's record.
  std::atomic<int> m_nWidth{0};
  std::atomic<int> m_nHeight{0};
  std::atomic<REFERENCE_TIME> m_rtAvgTimePerFrame{0};
  CCardReferenceClock m_Clock;
  std::atomic<int> m_nSyncMode{0};
  std::atomic<int> m_nCardIndex{0};
  std::atomic<int> m_nRenderTarget{0};
  std::atomic<int> m_bFirstSample{0};
  std::atomic<int> m_nFieldOrder{1};
  std::atomic<int> m_bStreaming{0};  // this filter's own flag, beside the base's
  CCardVideoInputPin* m_pInputPin;   // also the base's input pin, which deletes it
  std::atomic<int> m_bReservedFlag{0};
  std::atomic<int> m_bAutoComplete{0};
  std::atomic<int> m_bAutoCompleteSent{0};
  BYTE* m_pWorkFrame = nullptr;      // W
  BYTE* m_pPreviousFrame = nullptr;  // P
  BYTE* m_pTopFieldStore = nullptr;  // T
  BYTE* m_pBottomFieldStore = nullptr;  // B
  BYTE* m_pOutputFrame = nullptr;    // O
  CMediaType m_mtConnected;          // under m_FieldLock
  RECT m_rcSource{0, 0, 720, 576};   // under m_FieldLock
  RECT m_rcTarget{0, 0, 720, 576};   // under m_FieldLock
  MediaFrame m_Frame{};
  std::atomic<REFERENCE_TIME> m_rtStartReference{0};
  REFERENCE_TIME m_rtStreamStartReference = 0;
  REFERENCE_TIME m_rtFirstSampleStart = 0;
  std::atomic<int> m_nReservedValue1{0};
  std::atomic<int> m_nReservedValue2{0};
  std::atomic<REFERENCE_TIME> m_rtWindowStart{0};
  std::atomic<REFERENCE_TIME> m_rtWindowStop{0};
  std::atomic<REFERENCE_TIME> m_rtWindowMargin{0};
  std::atomic<REFERENCE_TIME> m_rtStopTime{MAX_TIME};  // no stop time until SetStopTime
  int m_nPastStopCount = 0;
  std::atomic<float> m_fFrameRate{kRate25};
  std::atomic<int> m_nSourceKind{1};
  std::atomic<int> m_bRendering{0};
  std::atomic<int> m_bRenderSuspended{0};
  // Timing state (the streaming thread's).
  REFERENCE_TIME m_rtSampleStart = 0;
  REFERENCE_TIME m_rtSampleEnd = 0;
  REFERENCE_TIME m_rtStartHistory[3] = {0, 0, 0};  // current, previous, the one before
  int m_bRegular = 0;
  REFERENCE_TIME m_rtAnchor = 0;
  REFERENCE_TIME m_rtOutputClock = 0;
  REFERENCE_TIME m_rtInputClock = 0;
  REFERENCE_TIME m_rtBlendIn = 0;
  REFERENCE_TIME m_rtBlendOut = 0;
  REFERENCE_TIME m_rtFieldIn = 0;
  REFERENCE_TIME m_rtFieldOut = 0;
  int m_nFieldParity = 1;
  std::atomic<int> m_nTimestampMode{1};
  std::atomic<int> m_bRateConversion{1};
  MosaicRectangle* m_pMosaicRects = nullptr;  // under m_FieldLock
  unsigned m_nMosaicCount = 0;                // under m_FieldLock
  std::atomic<int> m_bStreamStarting{0};
  std::atomic<int> m_bResetRequest{0};
  std::atomic<int> m_nOutputMode{4096};
  // The last stamp handed over, for GetLastFrameTime on the library's threads.
  std::atomic<REFERENCE_TIME> m_rtLastStamp{0};
  // Guards the records that are more than one store: rectangles, connected
  // type, mosaic list. A leaf lock, never held across a call.
  std::mutex m_FieldLock;
};
