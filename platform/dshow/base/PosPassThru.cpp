// IMediaSeeking forwarded upstream, and the renderer's variant that keeps the
// times of the last rendered sample.
#include "platform/dshow/Streams.h"

// Answers seeking requests on a filter by passing them to the filter upstream, reached through the
// pin connected to m_pPin. The peer is looked up by GetPeerSeeking and not stored, so a
// reconnected pin needs no update here. The current position is the exception: GetCurrentPosition
// first asks GetMediaTime for a locally known time. CRendererPosPassThru supplies that time from
// the samples registered with it, guarding the range and its reset flag with m_TimeLock.
CPosPassThru::CPosPassThru(const wchar_t* pName, LPUNKNOWN pUnk, HRESULT* phr, IPin* pPin)
    : CUnknown(pName, pUnk, phr), m_pPin(pPin) {
  // A null pin is reported through phr, but the object still exists, which is why GetPeerSeeking
  // checks m_pPin again.
  if (!pPin && phr) *phr = E_POINTER;
}

HRESULT CPosPassThru::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// On success the caller owns a reference to the returned interface. A missing pin, an unconnected
// pin and a peer without IMediaSeeking all give E_NOTIMPL and a null pointer.
HRESULT CPosPassThru::GetPeerSeeking(IMediaSeeking** ppMS) {
  *ppMS = nullptr;
  if (!m_pPin) return E_NOTIMPL;
  IPin* peer = nullptr;
  if (FAILED(m_pPin->ConnectedTo(&peer)) || !peer) return E_NOTIMPL;
  HRESULT hr = peer->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(ppMS));
  // The seeking interface carries its own reference, so the pin can be released whether or not the
  // query succeeded.
  peer->Release();
  if (FAILED(hr) || !*ppMS) {
    *ppMS = nullptr;
    return E_NOTIMPL;
  }
  return S_OK;
}

HRESULT CPosPassThru::GetCapabilities(DWORD* p) {
  return Forward([&](IMediaSeeking* s) { return s->GetCapabilities(p); });
}
HRESULT CPosPassThru::CheckCapabilities(DWORD* p) {
  return Forward([&](IMediaSeeking* s) { return s->CheckCapabilities(p); });
}
HRESULT CPosPassThru::IsFormatSupported(const GUID* p) {
  return Forward([&](IMediaSeeking* s) { return s->IsFormatSupported(p); });
}
HRESULT CPosPassThru::QueryPreferredFormat(GUID* p) {
  return Forward([&](IMediaSeeking* s) { return s->QueryPreferredFormat(p); });
}
HRESULT CPosPassThru::GetTimeFormat(GUID* p) {
  return Forward([&](IMediaSeeking* s) { return s->GetTimeFormat(p); });
}
HRESULT CPosPassThru::IsUsingTimeFormat(const GUID* p) {
  return Forward([&](IMediaSeeking* s) { return s->IsUsingTimeFormat(p); });
}
HRESULT CPosPassThru::SetTimeFormat(const GUID* p) {
  return Forward([&](IMediaSeeking* s) { return s->SetTimeFormat(p); });
}
HRESULT CPosPassThru::GetDuration(LONGLONG* p) {
  return Forward([&](IMediaSeeking* s) { return s->GetDuration(p); });
}
HRESULT CPosPassThru::GetStopPosition(LONGLONG* p) {
  return Forward([&](IMediaSeeking* s) { return s->GetStopPosition(p); });
}
HRESULT CPosPassThru::GetCurrentPosition(LONGLONG* pCurrent) {
  if (!pCurrent) return E_POINTER;
  LONGLONG end = 0;
  // A locally known time wins over the upstream answer, since a source may already be ahead of
  // what has been rendered. If GetMediaTime fails, the request goes upstream.
  if (SUCCEEDED(GetMediaTime(pCurrent, &end))) return S_OK;
  return Forward([&](IMediaSeeking* s) { return s->GetCurrentPosition(pCurrent); });
}
HRESULT CPosPassThru::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                        const GUID* pSourceFormat) {
  return Forward([&](IMediaSeeking* s) { return s->ConvertTimeFormat(pTarget, pTargetFormat, Source, pSourceFormat); });
}
HRESULT CPosPassThru::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) {
  return Forward([&](IMediaSeeking* s) { return s->SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags); });
}
HRESULT CPosPassThru::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  return Forward([&](IMediaSeeking* s) { return s->GetPositions(pCurrent, pStop); });
}
HRESULT CPosPassThru::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  return Forward([&](IMediaSeeking* s) { return s->GetAvailable(pEarliest, pLatest); });
}
HRESULT CPosPassThru::SetRate(double dRate) {
  return Forward([&](IMediaSeeking* s) { return s->SetRate(dRate); });
}
HRESULT CPosPassThru::GetRate(double* pdRate) {
  return Forward([&](IMediaSeeking* s) { return s->GetRate(pdRate); });
}
HRESULT CPosPassThru::GetPreroll(LONGLONG* p) {
  return Forward([&](IMediaSeeking* s) { return s->GetPreroll(p); });
}

HRESULT CPosPassThru::GetMediaTime(LONGLONG* pStartTime, LONGLONG* pEndTime) {
  (void)pStartTime;
  (void)pEndTime;
  // The base class tracks no times, and this failure is what sends GetCurrentPosition upstream.
  return E_FAIL;
}

// ---------------------------------------------------------------- CRendererPosPassThru
CRendererPosPassThru::CRendererPosPassThru(const wchar_t* pName, LPUNKNOWN pUnk, HRESULT* phr, IPin* pPin)
    : CPosPassThru(pName, pUnk, phr, pPin) {}

HRESULT CRendererPosPassThru::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IQmRenderedTime) return GetInterface(static_cast<IQmRenderedTime*>(this), ppv);
  return CPosPassThru::NonDelegatingQueryInterface(riid, ppv);
}

// Tells a rendered time of 0 from having none: both write 0, but the first returns S_OK and the
// second S_FALSE.
HRESULT CRendererPosPassThru::GetRenderedTime(REFERENCE_TIME* pStart) {
  if (!pStart) return E_POINTER;
  if (SUCCEEDED(GetMediaTime(pStart, nullptr))) return S_OK;
  *pStart = 0;
  return S_FALSE;
}

HRESULT CRendererPosPassThru::RegisterMediaTime(IMediaSample* pMediaSample) {
  if (!pMediaSample) return E_POINTER;
  REFERENCE_TIME start = 0, end = 0;
  HRESULT hr = pMediaSample->GetTime(&start, &end);
  // A sample without a time leaves the previously registered range untouched.
  if (FAILED(hr)) return hr;
  return RegisterMediaTime(start, end);
}

// Start, end and the reset flag change together under the lock, so a reader never pairs the start
// of one sample with the end of another.
HRESULT CRendererPosPassThru::RegisterMediaTime(LONGLONG StartTime, LONGLONG EndTime) {
  std::lock_guard<std::mutex> lock(m_TimeLock);
  m_StartMedia = StartTime;
  m_EndMedia = EndTime;
  m_bReset = false;
  return S_OK;
}

// Until the next registration GetMediaTime fails, so position queries go upstream again instead of
// reporting a stale time.
HRESULT CRendererPosPassThru::ResetMediaTime() {
  std::lock_guard<std::mutex> lock(m_TimeLock);
  m_bReset = true;
  m_StartMedia = m_EndMedia = 0;
  return S_OK;
}

HRESULT CRendererPosPassThru::GetMediaTime(LONGLONG* pStartTime, LONGLONG* pEndTime) {
  if (!pStartTime) return E_POINTER;
  std::lock_guard<std::mutex> lock(m_TimeLock);
  if (m_bReset) return E_FAIL;
  *pStartTime = m_StartMedia;
  // The end time is optional; GetRenderedTime passes null because it needs only the start.
  if (pEndTime) *pEndTime = m_EndMedia;
  return S_OK;
}
