// The output pins of the splitters.
#include "platform/dshow/ff/FfSplitter.h"

#include <algorithm>
#include <cstring>

#include "platform/win/Kernel.h"

namespace qmdshow::ff {

// ---------------------------------------------------------------- FfOutputPin
FfOutputPin::FfOutputPin(FfSplitterCore* filter, CCritSec* lock, HRESULT* phr, const std::wstring& name,
                         const std::wstring& id, const CMediaType& type)
    : CBaseOutputPin(L"Splitter output pin", filter, lock, phr, name.c_str()), m_core(filter), m_id(id), m_type(type) {}

// Seeking is offered on each output pin, master or not; other interfaces come from the base class.
HRESULT FfOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT FfOutputPin::QueryId(LPWSTR* Id) {
  if (!Id) return E_POINTER;
  // The extra character is the terminator, which c_str() supplies to the copy. The caller owns the
  // block and releases it with CoTaskMemFree.
  size_t bytes = (m_id.size() + 1) * sizeof(wchar_t);
  *Id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*Id) return E_OUTOFMEMORY;
  std::memcpy(*Id, m_id.c_str(), bytes);
  return S_OK;
}

HRESULT FfOutputPin::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  if (pmt->majortype != m_type.majortype || pmt->subtype != m_type.subtype) return VFW_E_TYPE_NOT_ACCEPTED;
  // A GUID_NULL format type passes, so a peer may propose a partial type. The format block itself
  // is not compared.
  if (pmt->formattype != GUID_NULL && pmt->formattype != m_type.formattype) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT FfOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  // One type is offered, at position 0; later positions end the enumeration.
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  return pMediaType->Set(m_type);
}

HRESULT FfOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* request) {
  ALLOCATOR_PROPERTIES want = *request;
  // Starting sizes for audio and other streams; video and subpictures replace them below.
  LONG count = 16, size = 256 * 1024;
  if (m_type.majortype == MEDIATYPE_Video && m_type.subtype != MEDIASUBTYPE_DVD_SUBPICTURE) {
    count = 8;
    size = 1 << 20;
    const BITMAPINFOHEADER* bih = nullptr;
    // Each cast first checks that the format block is long enough for the header it reads.
    // MPEG2VIDEOINFO begins with a VIDEOINFOHEADER2, so the MPEG-2 case reads it the same way.
    if (m_type.formattype == FORMAT_VideoInfo2 && m_type.cbFormat >= sizeof(VIDEOINFOHEADER2))
      bih = &reinterpret_cast<const VIDEOINFOHEADER2*>(m_type.pbFormat)->bmiHeader;
    else if (m_type.formattype == FORMAT_VideoInfo && m_type.cbFormat >= sizeof(VIDEOINFOHEADER))
      bih = &reinterpret_cast<const VIDEOINFOHEADER*>(m_type.pbFormat)->bmiHeader;
    else if (m_type.formattype == FORMAT_MPEG2Video && m_type.cbFormat >= sizeof(VIDEOINFOHEADER2))
      bih = &reinterpret_cast<const VIDEOINFOHEADER2*>(m_type.pbFormat)->bmiHeader;
    if (bih) {
      // Four bytes per pixel plus 64 KiB, with the signs dropped because a top-down bitmap has a
      // negative height. The cast keeps the product in 64 bits. 1920x1080 gives 8,294,400 + 65,536
      // = 8,359,936 bytes.
      int64_t raw = static_cast<int64_t>(bih->biWidth < 0 ? -bih->biWidth : bih->biWidth) *
                        (bih->biHeight < 0 ? -bih->biHeight : bih->biHeight) * 4 + 65536;
      // The picture size can only raise the 1 MiB default: 352x288 gives 471,040 and changes
      // nothing. A result of 64 MiB or more is ignored, so odd dimensions cannot demand huge
      // buffers.
      if (raw > size && raw < (64 << 20)) size = static_cast<LONG>(raw);
    }
  } else if (m_type.subtype == MEDIASUBTYPE_DVD_SUBPICTURE) {
    count = 8;
    size = 64 * 1024;
  }
  // The peer's request is raised where it is too small and never lowered: 4 buffers of 2 MiB for
  // video become 8 of 2 MiB.
  want.cBuffers = std::max(want.cBuffers, count);
  want.cbBuffer = std::max(want.cbBuffer, size);
  if (want.cbAlign <= 0) want.cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = pAlloc->SetProperties(&want, &actual);
  if (FAILED(hr)) return hr;
  // An allocator may succeed yet grant less than asked, so the granted size is checked against
  // this pin's own minimum, not the peer's larger wish.
  return actual.cbBuffer >= size ? S_OK : E_FAIL;
}

HRESULT FfOutputPin::GetCapabilities(DWORD* pCapabilities) { return m_core->SeekingCapabilities(pCapabilities); }

HRESULT FfOutputPin::CheckCapabilities(DWORD* pCapabilities) {
  if (!pCapabilities) return E_POINTER;
  DWORD mine = 0;
  m_core->SeekingCapabilities(&mine);
  DWORD asked = *pCapabilities;
  *pCapabilities &= mine;
  // The caller gets back the subset that is supported: S_OK when nothing was dropped, S_FALSE when
  // some bits remain, E_FAIL when none do. Asking for 0x7 with 0x3 supported returns 0x3 and
  // S_FALSE.
  if (*pCapabilities == asked) return S_OK;
  return *pCapabilities ? S_FALSE : E_FAIL;
}

HRESULT FfOutputPin::IsFormatSupported(const GUID* pFormat) { return m_core->IsFormatSupported(pFormat); }

HRESULT FfOutputPin::QueryPreferredFormat(GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  *pFormat = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

HRESULT FfOutputPin::GetTimeFormat(GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  *pFormat = m_core->TimeFormat();
  return S_OK;
}

HRESULT FfOutputPin::IsUsingTimeFormat(const GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  return *pFormat == m_core->TimeFormat() ? S_OK : S_FALSE;
}

HRESULT FfOutputPin::SetTimeFormat(const GUID* pFormat) { return m_core->SetTimeFormat(pFormat); }

HRESULT FfOutputPin::GetDuration(LONGLONG* pDuration) {
  if (!pDuration) return E_POINTER;
  LONGLONG d = 0;
  HRESULT hr = m_core->GetDurationTime(&d);
  if (FAILED(hr)) return hr;
  // The core reports media time; the answer must be in the format currently set, so other formats
  // go through ConvertTime.
  GUID f = m_core->TimeFormat();
  if (f == TIME_FORMAT_MEDIA_TIME) {
    *pDuration = d;
    return S_OK;
  }
  return m_core->ConvertTime(pDuration, &f, d, &TIME_FORMAT_MEDIA_TIME);
}

// A null pointer tells GetPositions to skip that half.
HRESULT FfOutputPin::GetStopPosition(LONGLONG* pStop) { return GetPositions(nullptr, pStop); }

HRESULT FfOutputPin::GetCurrentPosition(LONGLONG* pCurrent) { return GetPositions(pCurrent, nullptr); }

HRESULT FfOutputPin::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                       const GUID* pSourceFormat) {
  return m_core->ConvertTime(pTarget, pTargetFormat, Source, pSourceFormat);
}

HRESULT FfOutputPin::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) {
  return qmcom::Guarded([&] {
    // Only the master pin moves the splitter; the others have nothing to do.
    if (!m_core->IsMasterPin(this)) return S_OK;
    return m_core->SetPositionsFromMaster(pCurrent, dwCurrentFlags, pStop, dwStopFlags);
  });
}

HRESULT FfOutputPin::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  LONGLONG current = 0, stop = 0;
  HRESULT hr = m_core->GetPositionsTime(&current, &stop);
  if (FAILED(hr)) return hr;
  GUID f = m_core->TimeFormat();
  if (pCurrent) {
    if (f == TIME_FORMAT_MEDIA_TIME) *pCurrent = current;
    else m_core->ConvertTime(pCurrent, &f, current, &TIME_FORMAT_MEDIA_TIME);
  }
  if (pStop) {
    // MAX_TIME means that no stop is set. It is passed on unconverted in any format, since scaling
    // it would turn the marker into an ordinary position.
    if (f == TIME_FORMAT_MEDIA_TIME || stop == MAX_TIME) *pStop = stop;
    else m_core->ConvertTime(pStop, &f, stop, &TIME_FORMAT_MEDIA_TIME);
  }
  return S_OK;
}

HRESULT FfOutputPin::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  if (pEarliest) *pEarliest = 0;
  // The whole duration counts as available, in the current time format because GetDuration
  // converts it.
  if (pLatest) return GetDuration(pLatest);
  return S_OK;
}

HRESULT FfOutputPin::SetRate(double dRate) {
  return qmcom::Guarded([&] {
    // Written as a negation so that NaN is refused along with zero and negative rates. It comes
    // before the master test, so every pin refuses a bad rate.
    if (!(dRate > 0)) return E_INVALIDARG;
    // The other pins report success without acting, so a rate set on several streams takes effect
    // once, through the master.
    if (!m_core->IsMasterPin(this)) return S_OK;
    return m_core->SetRateFromMaster(dRate);
  });
}

HRESULT FfOutputPin::GetRate(double* pdRate) {
  if (!pdRate) return E_POINTER;
  *pdRate = m_core->Rate();
  return S_OK;
}

HRESULT FfOutputPin::GetPreroll(LONGLONG* pllPreroll) {
  if (!pllPreroll) return E_POINTER;
  *pllPreroll = 0;
  return S_OK;
}

}  // namespace qmdshow::ff
