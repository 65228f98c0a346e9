// Media types: deep copies of format blocks (CoTaskMem) and referenced pUnk.
#include <cstring>

#include "platform/dshow/Streams.h"

// Manages AM_MEDIA_TYPE structures, whose format block lives on the COM task heap and whose pUnk
// is a counted reference. The free functions work on raw structures, and CMediaType builds its
// constructors, assignment and destructor on them. Copies go through CopyMediaType, which
// duplicates the block and takes a reference of its own; FreeMediaType gives both back. The format
// buffer methods allocate the new block before freeing the old one, so a failed allocation leaves
// the type as it was.
void FreeMediaType(AM_MEDIA_TYPE& mt) {
  if (mt.cbFormat != 0 || mt.pbFormat) {
    CoTaskMemFree(mt.pbFormat);
    mt.cbFormat = 0;
    mt.pbFormat = nullptr;
  }
  if (mt.pUnk) {
    mt.pUnk->Release();
    mt.pUnk = nullptr;
  }
}

void DeleteMediaType(AM_MEDIA_TYPE* pmt) {
  if (!pmt) return;
  FreeMediaType(*pmt);
  CoTaskMemFree(pmt);
}

// Overwrites the target without freeing what it held, so a caller that reuses a structure must
// empty it first, as Set does.
HRESULT CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource) {
  if (!pmtTarget || !pmtSource) return E_POINTER;
  *pmtTarget = *pmtSource;
  if (pmtSource->cbFormat != 0 && pmtSource->pbFormat) {
    pmtTarget->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(pmtSource->cbFormat));
    if (!pmtTarget->pbFormat) {
      pmtTarget->cbFormat = 0;
      // The structure assignment copied the source's pUnk without taking a reference. Clearing it
      // keeps a later FreeMediaType on the target from releasing a reference it never had.
      pmtTarget->pUnk = nullptr;
      return E_OUTOFMEMORY;
    }
    std::memcpy(pmtTarget->pbFormat, pmtSource->pbFormat, pmtSource->cbFormat);
  } else {
    pmtTarget->cbFormat = 0;
    pmtTarget->pbFormat = nullptr;
  }
  if (pmtTarget->pUnk) pmtTarget->pUnk->AddRef();
  return S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* pSrc) {
  if (!pSrc) return nullptr;
  auto* pmt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!pmt) return nullptr;
  if (FAILED(CopyMediaType(pmt, pSrc))) {
    CoTaskMemFree(pmt);
    return nullptr;
  }
  return pmt;
}

CMediaType::CMediaType() : AM_MEDIA_TYPE{} { InitMediaType(); }

CMediaType::CMediaType(const GUID* type) : AM_MEDIA_TYPE{} {
  InitMediaType();
  majortype = *type;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& rt) : AM_MEDIA_TYPE{} {
  if (FAILED(CopyMediaType(this, &rt))) throw std::bad_alloc();
}

CMediaType::CMediaType(const CMediaType& rt) : CMediaType(static_cast<const AM_MEDIA_TYPE&>(rt)) {}

CMediaType::~CMediaType() { FreeMediaType(*this); }

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& rt) {
  // Self-assignment has to stop here, because the next step frees the very block that would be
  // copied.
  if (&rt == this) return S_OK;
  FreeMediaType(*this);
  HRESULT hr = CopyMediaType(this, &rt);
  if (FAILED(hr)) InitMediaType();
  return hr;
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& rt) {
  if (FAILED(Set(rt))) throw std::bad_alloc();
  return *this;
}

// The cast selects the AM_MEDIA_TYPE overload; without it this operator would call itself
// endlessly.
CMediaType& CMediaType::operator=(const CMediaType& rt) { return *this = static_cast<const AM_MEDIA_TYPE&>(rt); }

bool CMediaType::operator==(const CMediaType& rt) const {
  return majortype == rt.majortype && subtype == rt.subtype && formattype == rt.formattype &&
         cbFormat == rt.cbFormat && (cbFormat == 0 || std::memcmp(pbFormat, rt.pbFormat, cbFormat) == 0);
}

BOOL CMediaType::SetFormat(const BYTE* pFormat, ULONG length) {
  if (length == 0) {
    ResetFormatBuffer();
    return TRUE;
  }
  BYTE* p = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (!p) return FALSE;
  std::memcpy(p, pFormat, length);
  CoTaskMemFree(pbFormat);
  pbFormat = p;
  cbFormat = length;
  return TRUE;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
  if (length == 0) return nullptr;
  BYTE* p = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (!p) return nullptr;
  std::memset(p, 0, length);
  CoTaskMemFree(pbFormat);
  pbFormat = p;
  cbFormat = length;
  return p;
}

// Keeps as many old bytes as fit and zeroes the rest: growing from 40 to 64 keeps 40 and clears
// 24, shrinking to 32 keeps the first 32. A null result leaves the old block in place.
BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
  if (length == 0) return nullptr;
  BYTE* p = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (!p) return nullptr;
  std::memset(p, 0, length);
  if (pbFormat) std::memcpy(p, pbFormat, cbFormat < length ? cbFormat : length);
  CoTaskMemFree(pbFormat);
  pbFormat = p;
  cbFormat = length;
  return p;
}

void CMediaType::ResetFormatBuffer() {
  CoTaskMemFree(pbFormat);
  pbFormat = nullptr;
  cbFormat = 0;
}

void CMediaType::InitMediaType() {
  // Frees before resetting, so the pointers must already be valid or null. That is why the
  // constructors zero the base with AM_MEDIA_TYPE{} first.
  FreeMediaType(*this);
  majortype = GUID_NULL;
  subtype = GUID_NULL;
  formattype = GUID_NULL;
  bFixedSizeSamples = TRUE;
  bTemporalCompression = FALSE;
  lSampleSize = 1;
}

void CMediaType::SetSampleSize(ULONG sz) {
  if (sz == 0) {
    SetVariableSize();
  } else {
    bFixedSizeSamples = TRUE;
    lSampleSize = sz;
  }
}

// GUID_NULL in the partial type acts as a wildcard. Format blocks are compared only if the partial
// type names a formattype and carries a block.
BOOL CMediaType::MatchesPartial(const CMediaType* ppartial) const {
  if (!(ppartial->majortype == GUID_NULL) && !(majortype == ppartial->majortype)) return FALSE;
  if (!(ppartial->subtype == GUID_NULL) && !(subtype == ppartial->subtype)) return FALSE;
  if (!(ppartial->formattype == GUID_NULL)) {
    if (!(formattype == ppartial->formattype)) return FALSE;
    if (ppartial->cbFormat != 0) {
      if (cbFormat != ppartial->cbFormat) return FALSE;
      if (std::memcmp(pbFormat, ppartial->pbFormat, cbFormat) != 0) return FALSE;
    }
  }
  return TRUE;
}

BOOL CMediaType::IsPartiallySpecified() const {
  return majortype == GUID_NULL || subtype == GUID_NULL || formattype == GUID_NULL;
}
