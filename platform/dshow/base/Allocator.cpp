// Media samples and the memory allocator.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/dshow/Streams.h"

namespace {
// Sample flag of this layer beside the AM_SAMPLE_* flags.
constexpr DWORD kMediaTimeValid = 0x1000;
}  // namespace

// ---------------------------------------------------------------- CMediaSample
CMediaSample::CMediaSample(const wchar_t* pName, CBaseAllocator* pAllocator, HRESULT* phr, LPBYTE pBuffer,
                           LONG length)
    : CBaseObject(pName), m_pBuffer(pBuffer), m_cbBuffer(length), m_lActual(length), m_pAllocator(pAllocator) {
  // A constructor cannot return a failure, so a missing allocator is reported through phr, which
  // is otherwise left untouched. The allocator is required because Release hands the sample back
  // to it when the count reaches zero.
  if (!pAllocator && phr) *phr = E_POINTER;
}

// Only the media type copy belongs to the sample. The buffer is part of a block that the allocator
// frees.
CMediaSample::~CMediaSample() { DeleteMediaType(m_pMediaType); }

HRESULT CMediaSample::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IMediaSample || riid == IID_IUnknown) return GetInterface(static_cast<IMediaSample*>(this), ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG CMediaSample::AddRef() { return static_cast<ULONG>(++m_cRef); }

// The last Release does not delete the sample but returns it to its allocator's pool. The count is
// kept in a local because after ReleaseBuffer the sample may already be deleted, or handed out
// again to another thread.
ULONG CMediaSample::Release() {
  LONG count = --m_cRef;
  if (count == 0) m_pAllocator->ReleaseBuffer(this);
  return static_cast<ULONG>(count);
}

// Points the sample at memory it does not own and marks the whole buffer as filled, so a shorter
// payload needs SetActualDataLength afterwards.
void CMediaSample::SetPointer(BYTE* pBuffer, LONG cBytes) {
  m_pBuffer = pBuffer;
  m_cbBuffer = cBytes;
  m_lActual = cBytes;
}

// Called as the sample goes back to the pool, so the next user does not inherit flags, times, a
// data length or a type change. The buffer pointer, size and contents stay as they are.
void CMediaSample::ResetProperties() {
  m_dwFlags = 0;
  m_Start = m_End = 0;
  m_MediaStart = m_MediaEnd = 0;
  m_lActual = m_cbBuffer;
  DeleteMediaType(m_pMediaType);
  m_pMediaType = nullptr;
}

HRESULT CMediaSample::GetPointer(BYTE** ppBuffer) {
  if (!ppBuffer) return E_POINTER;
  *ppBuffer = m_pBuffer;
  return S_OK;
}

LONG CMediaSample::GetSize() { return m_cbBuffer; }

HRESULT CMediaSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  if (!pTimeStart || !pTimeEnd) return E_POINTER;
  if (!(m_dwFlags & AM_SAMPLE_TIMEVALID)) return VFW_E_SAMPLE_TIME_NOT_SET;
  *pTimeStart = m_Start;
  // Without a stop time the end is reported as one unit after the start: a start of 500 gives 500
  // to 501 with VFW_S_NO_STOP_TIME, which is still a success code.
  if (m_dwFlags & AM_SAMPLE_STOPVALID) {
    *pTimeEnd = m_End;
    return S_OK;
  }
  *pTimeEnd = m_Start + 1;
  return VFW_S_NO_STOP_TIME;
}

HRESULT CMediaSample::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  // Both flags are cleared first, so a null start leaves the sample without times, and a null end
  // drops a stop time set earlier.
  m_dwFlags &= ~(AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID);
  if (!pTimeStart) return S_OK;
  m_Start = *pTimeStart;
  m_dwFlags |= AM_SAMPLE_TIMEVALID;
  if (pTimeEnd) {
    m_End = *pTimeEnd;
    m_dwFlags |= AM_SAMPLE_STOPVALID;
  }
  return S_OK;
}

HRESULT CMediaSample::IsSyncPoint() { return (m_dwFlags & AM_SAMPLE_SPLICEPOINT) ? S_OK : S_FALSE; }

HRESULT CMediaSample::SetSyncPoint(BOOL bIsSyncPoint) {
  if (bIsSyncPoint) m_dwFlags |= AM_SAMPLE_SPLICEPOINT;
  else m_dwFlags &= ~AM_SAMPLE_SPLICEPOINT;
  return S_OK;
}

HRESULT CMediaSample::IsPreroll() { return (m_dwFlags & AM_SAMPLE_PREROLL) ? S_OK : S_FALSE; }

HRESULT CMediaSample::SetPreroll(BOOL bIsPreroll) {
  if (bIsPreroll) m_dwFlags |= AM_SAMPLE_PREROLL;
  else m_dwFlags &= ~AM_SAMPLE_PREROLL;
  return S_OK;
}

LONG CMediaSample::GetActualDataLength() { return m_lActual; }

HRESULT CMediaSample::SetActualDataLength(LONG length) {
  // A length of 0 is allowed, and a refused length leaves the previous one in place.
  if (length < 0 || length > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
  m_lActual = length;
  return S_OK;
}

HRESULT CMediaSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType) {
  if (!ppMediaType) return E_POINTER;
  *ppMediaType = nullptr;
  // No type change is the normal case and gives S_FALSE with a null pointer. Otherwise the caller
  // receives a copy of its own, which it must free with DeleteMediaType.
  if (!(m_dwFlags & AM_SAMPLE_TYPECHANGED) || !m_pMediaType) return S_FALSE;
  *ppMediaType = CreateMediaType(m_pMediaType);
  return *ppMediaType ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMediaSample::SetMediaType(AM_MEDIA_TYPE* pMediaType) {
  // The old type goes before the new one is copied, so a failed copy leaves the sample with no
  // type change at all. The flag is set only once the copy exists.
  DeleteMediaType(m_pMediaType);
  m_pMediaType = nullptr;
  m_dwFlags &= ~AM_SAMPLE_TYPECHANGED;
  if (!pMediaType) return S_OK;
  m_pMediaType = CreateMediaType(pMediaType);
  if (!m_pMediaType) return E_OUTOFMEMORY;
  m_dwFlags |= AM_SAMPLE_TYPECHANGED;
  return S_OK;
}

HRESULT CMediaSample::IsDiscontinuity() { return (m_dwFlags & AM_SAMPLE_DATADISCONTINUITY) ? S_OK : S_FALSE; }

HRESULT CMediaSample::SetDiscontinuity(BOOL bDiscontinuity) {
  if (bDiscontinuity) m_dwFlags |= AM_SAMPLE_DATADISCONTINUITY;
  else m_dwFlags &= ~AM_SAMPLE_DATADISCONTINUITY;
  return S_OK;
}

HRESULT CMediaSample::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  if (!pTimeStart || !pTimeEnd) return E_POINTER;
  if (!(m_dwFlags & kMediaTimeValid)) return VFW_E_MEDIA_TIME_NOT_SET;
  *pTimeStart = m_MediaStart;
  *pTimeEnd = m_MediaEnd;
  return S_OK;
}

HRESULT CMediaSample::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  // A null start withdraws the media time. A start without an end is refused before anything
  // changes, unlike in SetTime, where the end is optional.
  if (!pTimeStart) {
    m_dwFlags &= ~kMediaTimeValid;
    return S_OK;
  }
  if (!pTimeEnd) return E_POINTER;
  m_MediaStart = *pTimeStart;
  m_MediaEnd = *pTimeEnd;
  m_dwFlags |= kMediaTimeValid;
  return S_OK;
}

// ---------------------------------------------------------------- CBaseAllocator
CBaseAllocator::CBaseAllocator(const wchar_t* pName, LPUNKNOWN pUnk, HRESULT* phr) : CUnknown(pName, pUnk, phr) {}

// Memory must be released by the derived destructor, as CMemAllocator does, because the derived
// Free can no longer be reached from here.
CBaseAllocator::~CBaseAllocator() = default;

HRESULT CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
  if (!pRequest || !pActual) return E_POINTER;
  std::lock_guard<std::mutex> lock(m_Mutex);
  if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
  // m_lAllocated counts the samples made and m_lFree holds those at home, so 4 made with 3 in the
  // pool means one is still out and the sizes may not change under it.
  if (m_lAllocated != static_cast<LONG>(m_lFree.size())) return VFW_E_BUFFERS_OUTSTANDING;
  m_lCount = pRequest->cBuffers;
  m_lSize = pRequest->cbBuffer;
  m_lAlignment = pRequest->cbAlign;
  m_lPrefix = pRequest->cbPrefix;
  // The memory is not touched here; the flag makes the next Commit rebuild the pool with the new
  // sizes.
  m_bChanged = TRUE;
  *pActual = {m_lCount, m_lSize, m_lAlignment, m_lPrefix};
  return S_OK;
}

HRESULT CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
  if (!pProps) return E_POINTER;
  std::lock_guard<std::mutex> lock(m_Mutex);
  *pProps = {m_lCount, m_lSize, m_lAlignment, m_lPrefix};
  return S_OK;
}

HRESULT CBaseAllocator::Commit() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  if (m_bCommitted) return S_OK;
  // A count or size of zero passes SetProperties, but it is refused here.
  if (m_lCount <= 0 || m_lSize <= 0) return VFW_E_SIZENOTSET;
  if (m_bDecommitInProgress) {
    // The samples still out come back into the pool.
    m_bDecommitInProgress = FALSE;
    // The pool can be reused as it is, because SetProperties refuses changes while samples are
    // out.
    m_bCommitted = TRUE;
    return S_OK;
  }
  // Existing samples are kept when Free has not dropped them and no properties were set since. If
  // Alloc fails, the allocator stays uncommitted and a later Commit tries again.
  if (m_lAllocated == 0 || m_bChanged) {
    if (m_lAllocated) Free();
    HRESULT hr = Alloc();
    if (FAILED(hr)) return hr;
    m_bChanged = FALSE;
  }
  m_bCommitted = TRUE;
  return S_OK;
}

HRESULT CBaseAllocator::Decommit() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  if (!m_bCommitted) return S_OK;
  m_bCommitted = FALSE;
  // Memory can go at once only if every sample is home. Otherwise the ReleaseBuffer that brings in
  // the last one frees it.
  if (m_lAllocated == static_cast<LONG>(m_lFree.size())) Free();
  else m_bDecommitInProgress = TRUE;
  // Wakes the GetBuffer calls that wait for a sample, so that they see the decommit and return
  // VFW_E_NOT_COMMITTED instead of blocking on.
  m_FreeChanged.notify_all();
  return S_OK;
}

HRESULT CBaseAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                                  DWORD dwFlags) {
  (void)pStartTime;
  (void)pEndTime;
  if (!ppBuffer) return E_POINTER;
  *ppBuffer = nullptr;
  CMediaSample* sample = nullptr;
  {
    std::unique_lock<std::mutex> lock(m_Mutex);
    // Everything is checked again after each wake: one returned sample wakes all waiters but
    // serves only one. The commit check comes first, so a Decommit ends the wait.
    for (;;) {
      if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
      if (!m_lFree.empty()) break;
      if (dwFlags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
      m_FreeChanged.wait(lock);
    }
    // Samples leave at the front and return at the back, so the one that has rested longest is
    // reused first.
    sample = m_lFree.front();
    m_lFree.erase(m_lFree.begin());
    // Pooled samples have a count of zero, so the caller's single reference is set directly.
    sample->m_cRef = 1;
  }
  // Every sample out keeps its allocator alive.
  AddRef();
  *ppBuffer = sample;
  return S_OK;
}

HRESULT CBaseAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
  if (!pBuffer) return E_POINTER;
  // The pointer must be a CMediaSample made by this allocator, as it is when the call comes from
  // CMediaSample::Release.
  auto* sample = static_cast<CMediaSample*>(pBuffer);
  // No lock is needed yet, since nobody else can get the sample until it is back in the list.
  sample->ResetProperties();
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_lFree.push_back(sample);
    // The last sample to come home finishes a pending Decommit. Free deletes this sample too, so
    // it must not be used below.
    if (m_bDecommitInProgress && m_lAllocated == static_cast<LONG>(m_lFree.size())) {
      Free();
      m_bDecommitInProgress = FALSE;
    }
    m_FreeChanged.notify_all();
  }
  // Balances the AddRef in GetBuffer. It stands outside the lock scope because it may destroy the
  // allocator together with its mutex.
  Release();
  return S_OK;
}

LONG CBaseAllocator::OutstandingCount() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_lAllocated - static_cast<LONG>(m_lFree.size());
}

// ---------------------------------------------------------------- CMemAllocator
CMemAllocator::CMemAllocator(const wchar_t* pName, LPUNKNOWN pUnk, HRESULT* phr) : CBaseAllocator(pName, pUnk, phr) {}

// Samples that are out hold a reference to the allocator, so normally only pooled ones are left to
// free here.
CMemAllocator::~CMemAllocator() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  Free();
}

CUnknown* CMemAllocator::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  auto* allocator = new (std::nothrow) CMemAllocator(L"Memory allocator", pUnk, phr);
  if (!allocator && phr) *phr = E_OUTOFMEMORY;
  return allocator;
}

HRESULT CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
  if (!pRequest || !pActual) return E_POINTER;
  // A power of two shares no bit with the number below it: 32 & 31 is 0 and passes, while 24 & 23
  // is 16 and is refused. An alignment of 1 is accepted.
  if (pRequest->cbAlign <= 0 || (pRequest->cbAlign & (pRequest->cbAlign - 1)) != 0) return VFW_E_BADALIGN;
  if (pRequest->cBuffers < 0 || pRequest->cbBuffer < 0 || pRequest->cbPrefix < 0) return E_INVALIDARG;
  return CBaseAllocator::SetProperties(pRequest, pActual);
}

HRESULT CMemAllocator::Alloc() {
  // Data at least 16-byte aligned, the prefix in front of it inside the block.
  size_t align = m_lAlignment > 16 ? static_cast<size_t>(m_lAlignment) : 16;
  // Rounds up to a multiple of align: with 16, a size of 100 becomes 112 and 0 stays 0.
  auto roundUp = [align](size_t n) { return (n + align - 1) / align * align; };
  // Rounding the prefix keeps the data behind it aligned. A prefix of 20 takes 32 bytes at align
  // 16, and the requested 20 lie directly in front of the data.
  size_t prefix = roundUp(static_cast<size_t>(m_lPrefix));
  // With both parts rounded, the total is a multiple of align, as aligned_alloc expects. The
  // sample itself still reports the requested m_lSize.
  size_t body = roundUp(static_cast<size_t>(m_lSize));
  for (LONG i = 0; i < m_lCount; ++i) {
    // Zeroed blocks: calloc's alignment suffices for 16 bytes, and large
    // blocks then come as fresh zero pages, touched only as they are written.
    void* block = align <= alignof(std::max_align_t) ? std::calloc(1, prefix + body)
                                                     : std::aligned_alloc(align, prefix + body);
    CMediaSample* sample = nullptr;
    if (block) {
      if (align > alignof(std::max_align_t)) std::memset(block, 0, prefix + body);
      HRESULT hr = S_OK;
      sample = new (std::nothrow) CMediaSample(L"Memory sample", this, &hr, static_cast<BYTE*>(block) + prefix, m_lSize);
    }
    // Either the block or the sample could not be made. Freeing a null block does nothing, and
    // Free drops the buffers of earlier rounds, so no partial pool remains.
    if (!sample) {
      std::free(block);
      Free();
      return E_OUTOFMEMORY;
    }
    try {
      m_Blocks.push_back(block);
      m_lFree.push_back(sample);
    } catch (const std::bad_alloc&) {
      // If the block did not get into m_Blocks it is freed here. If only the second push_back
      // threw, Free releases it through the list, and freeing it here as well would be a double
      // free.
      if (m_Blocks.empty() || m_Blocks.back() != block) std::free(block);
      delete sample;
      Free();
      return E_OUTOFMEMORY;
    }
    ++m_lAllocated;
  }
  return S_OK;
}

// Deletes only samples that are in the pool, so callers make sure none are out. Apart from the
// destructor's own lock, m_Mutex is already held by Commit, Decommit or ReleaseBuffer; taking it
// here would deadlock.
void CMemAllocator::Free() {
  for (CMediaSample* sample : m_lFree) delete sample;
  m_lFree.clear();
  for (void* block : m_Blocks) std::free(block);
  m_Blocks.clear();
  m_lAllocated = 0;
}
