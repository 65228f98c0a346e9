// Object counting, CUnknown and aggregation, events.
#include "platform/dshow/Streams.h"
#include "platform/dshow/Testing.h"

namespace {
// Live objects of this module's copy of the layers.
std::atomic<LONG> g_cActiveObjects{0};
}  // namespace

// The event starts unsignalled. phr is written only on failure, so an earlier error stored there
// survives.
CAMEvent::CAMEvent(BOOL fManualReset, HRESULT* phr) : m_hEvent(CreateEvent(nullptr, fManualReset, FALSE, nullptr)) {
  if (!m_hEvent && phr) *phr = E_OUTOFMEMORY;
}

CAMEvent::~CAMEvent() {
  if (m_hEvent) CloseHandle(m_hEvent);
}

CBaseObject::CBaseObject(const wchar_t* pName) : m_pName(pName) { g_cActiveObjects.fetch_add(1); }

CBaseObject::~CBaseObject() { g_cActiveObjects.fetch_sub(1); }

LONG CBaseObject::ObjectsActive() { return g_cActiveObjects.load(); }

// Without an outer object m_pUnknown points at this object's own m_NonDelegating; with one it
// points at the outer IUnknown, and no reference is taken here.
CUnknown::CUnknown(const wchar_t* pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseObject(pName), m_NonDelegating(this), m_pUnknown(pUnk ? pUnk : &m_NonDelegating) {
  (void)phr;
}

CUnknown::~CUnknown() = default;

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Hands out the non-delegating IUnknown, through which an outer object reaches this object's own
  // count.
  if (riid == IID_IUnknown) return GetInterface(&m_NonDelegating, ppv);
  return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef() { return static_cast<ULONG>(++m_cRef); }

// Deletes the object when the count reaches zero. A nested AddRef and Release during destruction
// then move the count from 1 to 2 and back, so the delete branch is not entered twice.
ULONG CUnknown::NonDelegatingRelease() {
  LONG count = --m_cRef;
  if (count == 0) {
    // A re-entrant AddRef/Release during destruction must not delete again.
    m_cRef = 1;
    delete this;
    return 0;
  }
  return static_cast<ULONG>(count < 1 ? 1 : count);
}

HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = pUnk;
  pUnk->AddRef();
  return S_OK;
}

namespace qmdshow {
namespace testing {
LONG ObjectCount() { return CBaseObject::ObjectsActive(); }
}  // namespace testing
}  // namespace qmdshow
