// CCardVideoRenderer: identity, pin, connection, configuration and state
// changes. The sample path is in CardVideoRendererFrames.cpp.
#include "filters/video/CardVideoRenderer.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Builds a DirectShow video renderer around its own input pin and an embedded card clock, and
// holds the settings its sample path works with. A connection passes the pin's checks and then
// reaches SetMediaType, whose picture size later bounds SetSourceRect. Samples enter through
// OnReceiveFirstSample or DoRenderSample, which both call RenderFrame unless rendering is
// suspended. Most setters just store a value; the rectangles, the mosaic list and the connected
// type change under m_FieldLock.
BYTE* NewWorkFrame() {
  // Memory from aligned_alloc goes back through std::free, as the destructor does. A null result
  // is left for the constructor to report.
  auto* frame = static_cast<BYTE*>(std::aligned_alloc(16, CCardVideoRenderer::kWorkFrameBytes));
  if (frame) std::memset(frame, 0, CCardVideoRenderer::kWorkFrameBytes);
  return frame;
}

}  // namespace

// Clears the output first, so a format type other than the two video headers returns S_FALSE with
// all fields zero. A missing or short format block gives E_UNEXPECTED.
HRESULT ReadVideoPictureFormat(const AM_MEDIA_TYPE& mt, VideoPictureFormat* pFormat) {
  *pFormat = VideoPictureFormat{};
  const BITMAPINFOHEADER* bmi = nullptr;
  if (mt.formattype == FORMAT_VideoInfo2) {
    // The size is tested before the cast, because the block's length comes from the peer's media
    // type.
    if (!mt.pbFormat || mt.cbFormat < sizeof(VIDEOINFOHEADER2)) return E_UNEXPECTED;
    const auto* vih2 = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat);
    pFormat->rtAvgTimePerFrame = vih2->AvgTimePerFrame;
    bmi = &vih2->bmiHeader;
  } else if (mt.formattype == FORMAT_VideoInfo) {
    if (!mt.pbFormat || mt.cbFormat < sizeof(VIDEOINFOHEADER)) return E_UNEXPECTED;
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
    pFormat->rtAvgTimePerFrame = vih->AvgTimePerFrame;
    bmi = &vih->bmiHeader;
  } else {
    return S_FALSE;
  }
  pFormat->nWidth = bmi->biWidth;
  // A negative biHeight marks a top-down picture, so its magnitude counts. The 64-bit copy is
  // needed because negating -2147483648 overflows an int; that height ends up as INT_MAX.
  int64_t height = bmi->biHeight;
  if (height < 0) height = -height;
  pFormat->nHeight = height > INT_MAX ? INT_MAX : static_cast<int>(height);
  return S_OK;
}

// Tests the byte total at two bytes per pixel, not each side: 1920 x 1088 gives exactly 4,177,920
// and fits, 1920 x 1089 gives 4,181,760 and does not, while 4000 x 500 fits with 4,000,000.
bool PictureFitsCardFrame(int nWidth, int nHeight) {
  return nWidth > 0 && nHeight > 0 &&
         static_cast<int64_t>(nWidth) * 2 * static_cast<int64_t>(nHeight) <= qmfilters::kCardVideoFrameBytes;
}

// ---------------------------------------------------------------- input pin
CCardVideoInputPin::CCardVideoInputPin(CCardVideoRenderer* pRenderer, HRESULT* phr)
    : CRendererInputPin(pRenderer, phr, L"In"), m_pCardRenderer(pRenderer) {
  // Without this the base pin refuses a Connect unless the filter is stopped.
  SetReconnectWhenActive(true);
}

// Runs the whole handshake under the filter lock: drop the old peer, check the new one, check type
// and picture size, then store the peer and complete. Each failure after the lock is taken leaves
// the pin unconnected.
HRESULT CCardVideoInputPin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
  if (!pConnector || !pmt) return E_POINTER;
  return qmcom::Guarded([&] {
    CAutoLock lock(m_pLock);
    // A new connection replaces the old one; the old peer is not told.
    if (m_Connected) {
      m_Connected->Release();
      m_Connected = nullptr;
    }
    HRESULT hr = CheckConnect(pConnector);
    if (FAILED(hr)) {
      // BreakConnect undoes whatever CheckConnect may have set up before it failed.
      BreakConnect();
      return hr;
    }
    CMediaType mt(*pmt);
    hr = CheckMediaType(&mt);
    if (hr != S_OK) {
      BreakConnect();
      // The renderer's CheckMediaType answers E_INVALIDARG for a foreign type; the connecting pin
      // gets the DirectShow code for a refused type instead. Other errors pass through unchanged.
      return SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG ? VFW_E_TYPE_NOT_ACCEPTED : hr;
    }
    // A picture larger than the engine's frame buffer cannot be handed over.
    VideoPictureFormat format;
    if (ReadVideoPictureFormat(mt, &format) != S_OK || !PictureFitsCardFrame(format.nWidth, format.nHeight)) {
      BreakConnect();
      return VFW_E_TYPE_NOT_ACCEPTED;
    }
    // The peer is stored before CompleteConnect, which may look at the connected pin. The
    // reference taken here is the one released on failure below or by the next connection.
    m_Connected = pConnector;
    m_Connected->AddRef();
    hr = SetMediaType(&mt);
    if (SUCCEEDED(hr)) hr = CompleteConnect(pConnector);
    if (SUCCEEDED(hr)) return S_OK;
    m_Connected->Release();
    m_Connected = nullptr;
    BreakConnect();
    return hr;
  });
}

// ---------------------------------------------------------------- construction
CUnknown* CCardVideoRenderer::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return new (std::nothrow) CCardVideoRenderer(pUnk, phr);
}

// Allocation failures are collected and reported once at the end through phr. The clock gets the
// filter's owner as its outer object, so references to the clock count on the filter.
CCardVideoRenderer::CCardVideoRenderer(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseRenderer(CLSID_CardVideoRenderer, kCardVideoRendererName, pUnk, phr),
      m_Clock(L"Card reference clock", GetOwner(), phr),
      m_pInputPin(nullptr) {
  m_pWorkFrame = NewWorkFrame();
  m_pPreviousFrame = NewWorkFrame();
  m_pTopFieldStore = NewWorkFrame();
  m_pBottomFieldStore = NewWorkFrame();
  m_pOutputFrame = NewWorkFrame();
  m_pMosaicRects = new (std::nothrow) MosaicRectangle[kMaxMosaicRectangles]();
  m_Frame.ulLength = 720 * 576 * 2;
  m_Frame.rcSource = {0, 0, 720, 576};
  m_Frame.rcTarget = {0, 0, 720, 576};
  {
    CAutoLock lock(&m_ObjectCreationLock);
    HRESULT hr = S_OK;
    auto* pin = new (std::nothrow) CCardVideoInputPin(this, &hr);
    // A pin that was allocated but reported an error is treated like one that could not be
    // allocated.
    if (pin && FAILED(hr)) {
      delete pin;
      pin = nullptr;
    }
    // The base class works with its own pin pointer, so both pointers must name the same object.
    // The base destructor deletes the pin, which is why this class does not.
    delete CBaseRenderer::m_pInputPin;
    CBaseRenderer::m_pInputPin = pin;
    m_pInputPin = pin;
  }
  // An error already in phr from a base or member constructor is kept.
  if (phr && SUCCEEDED(*phr) &&
      (!m_pWorkFrame || !m_pPreviousFrame || !m_pTopFieldStore || !m_pBottomFieldStore || !m_pOutputFrame ||
       !m_pMosaicRects || !m_pInputPin))
    *phr = E_OUTOFMEMORY;
}

CCardVideoRenderer::~CCardVideoRenderer() {
  std::free(m_pWorkFrame);
  std::free(m_pPreviousFrame);
  std::free(m_pTopFieldStore);
  std::free(m_pBottomFieldStore);
  std::free(m_pOutputFrame);
  delete[] m_pMosaicRects;
}

HRESULT CCardVideoRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // The casts choose the right base subobject; each interface has its own vtable pointer.
  if (riid == IID_ICardVideoRendererConfig) return GetInterface(static_cast<ICardVideoRendererConfig*>(this), ppv);
  if (riid == IID_IReferenceClock) return GetInterface(static_cast<IReferenceClock*>(&m_Clock), ppv);
  // Renderers of other modules schedule on the card clock through signals.
  if (riid == IID_IQmClockAdvise) return GetInterface(static_cast<IQmClockAdvise*>(&m_Clock), ppv);
  return CBaseRenderer::NonDelegatingQueryInterface(riid, ppv);
}

// ---------------------------------------------------------------- renderer protocol
int CCardVideoRenderer::GetPinCount() { return 1; }

CBasePin* CCardVideoRenderer::GetPin(int n) { return n == 0 ? m_pInputPin : nullptr; }

// The base class calls this for a sample that arrives while paused, so the first picture shows
// before the graph runs. RenderFrame's result is dropped, since there is no way to return it.
void CCardVideoRenderer::OnReceiveFirstSample(IMediaSample* pMediaSample) {
  m_bFirstSample = 1;
  if (m_bRenderSuspended) return;
  m_bRendering = 1;
  RenderFrame(pMediaSample);
  m_bRendering = 0;
}

HRESULT CCardVideoRenderer::OnStartStreaming() {
  m_Frame.bStreamStart = 1;
  m_bStreamStarting = 1;
  m_bStreaming = 1;
  return S_OK;
}

HRESULT CCardVideoRenderer::OnStopStreaming() {
  // The stop mark is just noted in the frame record; no frame is sent from here.
  m_Frame.bStreamStop = 1;
  m_bStreaming = 0;
  return S_OK;
}

HRESULT CCardVideoRenderer::ShouldDrawSampleNow(IMediaSample* pMediaSample, REFERENCE_TIME* ptrStart,
                                                REFERENCE_TIME* ptrEnd) {
  // Outside kSyncOnClock, S_OK tells the base class to draw at once instead of waiting for the
  // clock to reach the sample's start time.
  if (m_nSyncMode == kSyncOnClock) return CBaseRenderer::ShouldDrawSampleNow(pMediaSample, ptrStart, ptrEnd);
  return S_OK;
}

HRESULT CCardVideoRenderer::SendEndOfStream() {
  CAutoLock lock(&m_RendererLock);
  // At once, without waiting for the last sample's end time.
  if (m_bEOS && !m_bEOSDelivered && !m_EndOfStreamTimer) NotifyEndOfStream();
  return S_OK;
}

HRESULT CCardVideoRenderer::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  if (pmt->majortype == MEDIATYPE_Video && pmt->subtype == MEDIASUBTYPE_YUY2 &&
      (pmt->formattype == FORMAT_VideoInfo || pmt->formattype == FORMAT_VideoInfo2))
    return S_OK;
  return E_INVALIDARG;
}

HRESULT CCardVideoRenderer::SetMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  return qmcom::Guarded([&] {
    VideoPictureFormat format;
    if (FAILED(ReadVideoPictureFormat(*pmt, &format))) return E_UNEXPECTED;
    // An unknown duration of 0 asks for no reset, but it is stored below, so a following 400000
    // counts as a change.
    if (format.rtAvgTimePerFrame > 0 && format.rtAvgTimePerFrame != m_rtAvgTimePerFrame) m_bResetRequest = 1;
    m_nWidth = format.nWidth;
    m_nHeight = format.nHeight;
    m_rtAvgTimePerFrame = format.rtAvgTimePerFrame;
    // Durations are in 100 ns, so 400000 is 40 ms or 25 frames a second, and 333667 falls in the
    // last range. A duration outside these cases leaves the rate as it was.
    if (format.rtAvgTimePerFrame == 400000) m_fFrameRate = kRate25;
    else if (format.rtAvgTimePerFrame == 417082) m_fFrameRate = kRate24;
    else if (format.rtAvgTimePerFrame >= 330000 && format.rtAvgTimePerFrame <= 340000) m_fFrameRate = kRate2997;
    std::lock_guard<std::mutex> lock(m_FieldLock);
    m_mtConnected = *pmt;
    m_rcSource.right = format.nWidth;
    m_rcSource.bottom = format.nHeight;
    return S_OK;
  });
}

HRESULT CCardVideoRenderer::DoRenderSample(IMediaSample* pMediaSample) {
  // While suspended, samples are accepted and dropped, so upstream sees no error.
  if (m_bRenderSuspended) return S_OK;
  m_bRendering = 1;
  HRESULT hr = RenderFrame(pMediaSample);
  m_bRendering = 0;
  return hr;
}

HRESULT CCardVideoRenderer::SetSyncSource(IReferenceClock* pClock) {
  CAutoLock lock(&m_InterfaceLock);
  // The card clock takes over the time before the base class switches to the new clock.
  m_Clock.SetGraphClock(pClock);
  return CBaseFilter::SetSyncSource(pClock);
}

// ---------------------------------------------------------------- configuration
HRESULT CCardVideoRenderer::SetCardIndex(int nCard) {
  m_nCardIndex = nCard;
  // The clock must read the timer of the same card that this filter is set to.
  m_Clock.SetCardIndex(nCard);
  return S_OK;
}

HRESULT CCardVideoRenderer::SetOutputMode(int nMode) {
  m_nOutputMode = nMode;
  m_Clock.SetOutputMode(nMode);
  return S_OK;
}

HRESULT CCardVideoRenderer::SetRenderTarget(int nTarget) {
  m_nRenderTarget = nTarget;
  return S_OK;
}

HRESULT CCardVideoRenderer::SetFieldOrder(int nOrder) {
  m_nFieldOrder = nOrder;
  return S_OK;
}

// An all-zero rectangle selects the whole picture. A refused rectangle returns S_FALSE, which
// SUCCEEDED accepts, and the former one stays.
HRESULT CCardVideoRenderer::SetSourceRect(RECT rc) {
  const int width = m_nWidth, height = m_nHeight;
  if (rc.left == 0 && rc.top == 0 && rc.right == 0 && rc.bottom == 0) rc = {0, 0, width, height};
  // Widths are taken in 64 bits because right minus left can overflow an int. The edges are tested
  // too: in a 720-wide picture, 100 to 800 is 700 wide but ends outside.
  const int64_t w = static_cast<int64_t>(rc.right) - rc.left, h = static_cast<int64_t>(rc.bottom) - rc.top;
  if (w > width || h > height || rc.left > width || rc.top > height || rc.right > width || rc.bottom > height)
    return S_FALSE;
  std::lock_guard<std::mutex> lock(m_FieldLock);
  m_rcSource = rc;
  return S_OK;
}

HRESULT CCardVideoRenderer::SetTargetRect(int nLeft, int nTop, int nRight, int nBottom) {
  const int64_t w = static_cast<int64_t>(nRight) - nLeft, h = static_cast<int64_t>(nBottom) - nTop;
  // The target is bounded by the fixed 720 x 576 card picture, whatever the size of the source.
  if (w > 720 || h > 576 || nLeft > 720 || nTop > 576 || nRight > 720 || nBottom > 576) return S_FALSE;
  std::lock_guard<std::mutex> lock(m_FieldLock);
  m_rcTarget = {nLeft, nTop, nRight, nBottom};
  return S_OK;
}

HRESULT CCardVideoRenderer::SetStartTime(REFERENCE_TIME rtStart) {
  m_rtStartReference = rtStart;
  return S_OK;
}

HRESULT CCardVideoRenderer::GetLastFrameTime(int* pbStreaming, REFERENCE_TIME* prtStamp) {
  if (!pbStreaming || !prtStamp) return E_POINTER;
  *pbStreaming = m_bStreaming;
  *prtStamp = m_rtLastStamp;
  // S_FALSE is the success result here, so a caller must not compare with S_OK.
  return S_FALSE;
}

HRESULT CCardVideoRenderer::GetMediaType(CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  return qmcom::Guarded([&] {
    // The lock keeps SetMediaType from replacing the type during the copy.
    std::lock_guard<std::mutex> lock(m_FieldLock);
    *pmt = m_mtConnected;
    return S_OK;
  });
}

HRESULT CCardVideoRenderer::SetSyncMode(int nMode) {
  m_nSyncMode = nMode;
  return S_OK;
}

HRESULT CCardVideoRenderer::SetReservedValue1(int nValue) {
  // Zero is refused and the stored value stays.
  if (nValue == 0) return S_FALSE;
  m_nReservedValue1 = nValue;
  return S_OK;
}

HRESULT CCardVideoRenderer::SetReservedValue2(int nValue) {
  if (nValue == 0) return S_FALSE;
  m_nReservedValue2 = nValue;
  return S_OK;
}

HRESULT CCardVideoRenderer::SetTimeWindow(REFERENCE_TIME rtStart, REFERENCE_TIME rtStop, REFERENCE_TIME rtMargin) {
  m_rtWindowStart = rtStart;
  m_rtWindowStop = rtStop;
  m_rtWindowMargin = rtMargin;
  return S_OK;
}

HRESULT CCardVideoRenderer::SetStopTime(REFERENCE_TIME rtStop) {
  m_rtStopTime = rtStop;
  return S_OK;
}

HRESULT CCardVideoRenderer::SetReservedFlag(int bFlag) {
  m_bReservedFlag = bFlag;
  return S_OK;
}

HRESULT CCardVideoRenderer::SetAutoComplete(int bAutoComplete) {
  m_bAutoComplete = bAutoComplete;
  return S_OK;
}

// Returns at once, even while a frame is in RenderFrame; GetRendering tells whether one is in
// progress.
HRESULT CCardVideoRenderer::SetRenderSuspended(int bSuspended) {
  m_bRenderSuspended = bSuspended;
  return S_FALSE;
}

HRESULT CCardVideoRenderer::GetRendering(int* pbRendering) {
  if (!pbRendering) return E_POINTER;
  *pbRendering = m_bRendering;
  return S_FALSE;
}

HRESULT CCardVideoRenderer::SetFrameRate(float fRate) {
  // Only the three known rates are taken, by exact comparison. Another rate, or the current one
  // again, still returns S_OK but changes nothing and asks for no reset.
  if ((fRate == kRate25 || fRate == kRate24 || fRate == kRate2997) && fRate != m_fFrameRate.load()) {
    m_fFrameRate = fRate;
    m_bResetRequest = 1;
  }
  return S_OK;
}

HRESULT CCardVideoRenderer::SetSourceKind(int nKind) {
  m_nSourceKind = nKind;
  return S_OK;
}

HRESULT CCardVideoRenderer::SetMosaicRectangles(const MosaicRectangle* pRects, unsigned nCount) {
  // The list holds at most 100 records.
  if (nCount > kMaxMosaicRectangles || (!pRects && nCount > 0)) return E_INVALIDARG;
  // Count and records change under one lock, so a reader holding it sees a matching pair. A count
  // of 0 empties the list and permits a null pointer.
  std::lock_guard<std::mutex> lock(m_FieldLock);
  m_nMosaicCount = nCount;
  if (nCount > 0) std::memcpy(m_pMosaicRects, pRects, nCount * sizeof(MosaicRectangle));
  return S_OK;
}

HRESULT CCardVideoRenderer::SetTimestampMode(unsigned nMode) {
  // As the parameter is unsigned, a negative value passed in becomes large and is refused as well.
  if (nMode > 2) return S_FALSE;
  m_nTimestampMode = static_cast<int>(nMode);
  return S_OK;
}

HRESULT CCardVideoRenderer::EnableRateConversion(int bEnable) {
  m_bRateConversion = bEnable;
  return S_OK;
}
