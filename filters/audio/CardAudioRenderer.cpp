// CCardAudioRenderer: identity, connection, configuration and state changes.
// The sample path is in CardAudioRendererSamples.cpp.
#include "filters/audio/CardAudioRenderer.h"

#include <cstdlib>
#include <cstring>
#include <new>

HRESULT ReadPcmFormat(const AM_MEDIA_TYPE* pmt, PcmFormat* pFormat) {
  if (!pmt) return E_POINTER;
  *pFormat = PcmFormat{};
  // The fields up to wBitsPerSample must be there (a PCMWAVEFORMAT has no cbSize).
  if (!pmt->pbFormat || pmt->cbFormat < offsetof(WAVEFORMATEX, cbSize)) return E_INVALIDARG;
  if (pmt->majortype != MEDIATYPE_Audio || pmt->formattype != FORMAT_WaveFormatEx) return E_INVALIDARG;
  WAVEFORMATEX wfx{};
  std::memcpy(&wfx, pmt->pbFormat, offsetof(WAVEFORMATEX, cbSize));
  if (wfx.wFormatTag != WAVE_FORMAT_PCM) return E_INVALIDARG;
  // What the resampler can read: a block alignment of 0 would divide by zero,
  // a rate of 0 would never advance the interpolation.
  if (wfx.wBitsPerSample != 8 && wfx.wBitsPerSample != 16) return E_INVALIDARG;
  if (wfx.nChannels != 1 && wfx.nChannels != 2) return E_INVALIDARG;
  if (wfx.nBlockAlign != wfx.nChannels * wfx.wBitsPerSample / 8) return E_INVALIDARG;
  if (wfx.nSamplesPerSec < 1 || wfx.nSamplesPerSec > static_cast<uint32_t>(CCardAudioRenderer::kMaxInputRate))
    return E_INVALIDARG;
  pFormat->nChannels = wfx.nChannels;
  pFormat->nSamplesPerSec = static_cast<int>(wfx.nSamplesPerSec);
  pFormat->wBitsPerSample = wfx.wBitsPerSample;
  pFormat->nBlockAlign = wfx.nBlockAlign;
  return S_OK;
}

// ---------------------------------------------------------------- construction
CUnknown* CCardAudioRenderer::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return new (std::nothrow) CCardAudioRenderer(pUnk, phr);
}

CCardAudioRenderer::CCardAudioRenderer(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseRenderer(CLSID_CardAudioRenderer, kCardAudioRendererName, pUnk, phr) {
  m_pConverted = static_cast<int16_t*>(std::malloc(kConvertedBytes));
  m_pStaging = static_cast<BYTE*>(std::aligned_alloc(16, kFrameBytes));
  if (m_pStaging) std::memset(m_pStaging, 0, kFrameBytes);
  m_Frame.ulLength = kFrameBytes;
  if (phr && SUCCEEDED(*phr) && (!m_pConverted || !m_pStaging)) *phr = E_OUTOFMEMORY;
}

CCardAudioRenderer::~CCardAudioRenderer() {
  std::free(m_pConverted);
  std::free(m_pStaging);
}

HRESULT CCardAudioRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_ICardAudioRendererConfig) return GetInterface(static_cast<ICardAudioRendererConfig*>(this), ppv);
  return CBaseRenderer::NonDelegatingQueryInterface(riid, ppv);
}

// ---------------------------------------------------------------- renderer protocol
HRESULT CCardAudioRenderer::OnStartStreaming() {
  m_bStreamStarting = 1;
  return S_OK;
}

HRESULT CCardAudioRenderer::OnStopStreaming() {
  m_bStreamStopping = 1;
  return S_OK;
}

// After the base renderer's flush no sample is being rendered and none is
// taken until the flush ends: what the streaming thread finds next comes from
// the new position.
HRESULT CCardAudioRenderer::BeginFlush() {
  HRESULT hr = CBaseRenderer::BeginFlush();
  m_bDiscardStaging = 1;
  return hr;
}

// After a stop the source starts again from a position of its own; the base
// has waited for the sample being rendered.
HRESULT CCardAudioRenderer::Stop() {
  HRESULT hr = CBaseRenderer::Stop();
  m_bDiscardStaging = 1;
  return hr;
}

HRESULT CCardAudioRenderer::ShouldDrawSampleNow(IMediaSample* pMediaSample, REFERENCE_TIME* ptrStart,
                                                REFERENCE_TIME* ptrEnd) {
  if (m_nSyncMode == kSyncOnClock) return CBaseRenderer::ShouldDrawSampleNow(pMediaSample, ptrStart, ptrEnd);
  return S_OK;
}

HRESULT CCardAudioRenderer::SendEndOfStream() {
  CAutoLock lock(&m_RendererLock);
  // At once, without waiting for the last sample's end time.
  if (m_bEOS && !m_bEOSDelivered && !m_EndOfStreamTimer) NotifyEndOfStream();
  return S_OK;
}

HRESULT CCardAudioRenderer::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  PcmFormat format;
  return ReadPcmFormat(pmt, &format);
}

HRESULT CCardAudioRenderer::SetMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  PcmFormat format;
  HRESULT hr = ReadPcmFormat(pmt, &format);
  if (FAILED(hr)) return hr;
  m_Format = format;
  m_nCarriedLeft = m_nCarriedRight = format.wBitsPerSample == 8 ? 128 : 0;  // silence
  m_dPosition = 0;
  m_dStep = format.nSamplesPerSec / m_dOutputRate;
  return S_OK;
}

HRESULT CCardAudioRenderer::DoRenderSample(IMediaSample* pMediaSample) {
  if (m_bRenderSuspended) return S_OK;
  m_bRendering = 1;
  HRESULT hr = TrackSampleTimes(pMediaSample);
  m_bRendering = 0;
  return hr;
}

// ---------------------------------------------------------------- configuration
HRESULT CCardAudioRenderer::SetRenderTarget(int nTarget) {
  m_nRenderTarget = nTarget;
  return S_OK;
}

HRESULT CCardAudioRenderer::SetCardIndex(int nCard) {
  m_nCardIndex = nCard;
  return S_OK;
}

HRESULT CCardAudioRenderer::SetOutputMode(int nMode) {
  m_nOutputMode = nMode;
  return S_OK;
}

HRESULT CCardAudioRenderer::SetLevel(unsigned nLevel) {
  m_nLevel = nLevel > 255 ? 255 : static_cast<int>(nLevel);
  return S_OK;
}

HRESULT CCardAudioRenderer::SetChannelMode(int nMode) {
  m_nChannelMode = nMode >= 0 && nMode <= 3 ? nMode : 0;
  return S_OK;
}

HRESULT CCardAudioRenderer::SetStartTime(REFERENCE_TIME rtStart) {
  m_rtStartReference = rtStart;
  return S_OK;
}

HRESULT CCardAudioRenderer::SetSyncMode(int nMode) {
  m_nSyncMode = nMode;
  return S_OK;
}

HRESULT CCardAudioRenderer::SetTimeWindow(REFERENCE_TIME rtStart, REFERENCE_TIME rtStop, REFERENCE_TIME rtMargin) {
  m_rtWindowStart = rtStart;
  m_rtWindowStop = rtStop;
  m_rtWindowMargin = rtMargin;
  return S_OK;
}

HRESULT CCardAudioRenderer::SetAutoComplete(int bAutoComplete) {
  m_bAutoComplete = bAutoComplete;
  return S_OK;
}

HRESULT CCardAudioRenderer::SetStopTime(REFERENCE_TIME rtStop) {
  m_rtStopTime = rtStop;
  return S_OK;
}

HRESULT CCardAudioRenderer::SetRenderSuspended(int bSuspended) {
  m_bRenderSuspended = bSuspended;
  return S_FALSE;
}

HRESULT CCardAudioRenderer::GetRendering(int* pbRendering) {
  if (!pbRendering) return E_POINTER;
  *pbRendering = m_bRendering;
  return S_FALSE;
}
