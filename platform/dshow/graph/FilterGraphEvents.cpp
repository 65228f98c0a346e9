// The filter graph manager's event queue and end-of-stream aggregation.
#include <algorithm>
#include <chrono>

#include "platform/dshow/graph/FilterGraph.h"
#include "platform/win/Sinks.h"

namespace qmdshow::graph {

namespace {
bool Contains(const std::vector<IBaseFilter*>& set, IBaseFilter* filter) {
  return std::find(set.begin(), set.end(), filter) != set.end();
}
// The codes that end WaitForCompletion.
bool IsCompletionCode(LONG code) { return code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT; }
constexpr LONG kNoNotify = 1;  // AM_MEDIAEVENT_NONOTIFY
}  // namespace

// ---------------------------------------------------------------- renderer set and completion
void FilterGraph::ResetCompletion() {
  // Gathered before m_EventLock is taken, so the mutex that Notify also needs is held just for the
  // exchange.
  std::vector<IBaseFilter*> renderers = RendererSet();
  std::lock_guard<std::mutex> lock(m_EventLock);
  m_Renderers = std::move(renderers);
  // Forgetting both the ended renderers and the posted mark lets the next run to the end post
  // EC_COMPLETE again.
  m_Completed.clear();
  m_bCompletePosted = false;
}

// Unlike ResetCompletion, keeps the renderers that have ended and are still in the graph. With A
// and B in the set and A ended, removing B leaves A alone, the set is complete and EC_COMPLETE is
// posted from here.
void FilterGraph::UpdateRendererSet() {
  std::vector<IBaseFilter*> renderers = RendererSet();
  std::lock_guard<std::mutex> lock(m_EventLock);
  m_Renderers = std::move(renderers);
  m_Completed.erase(std::remove_if(m_Completed.begin(), m_Completed.end(),
                                   [&](IBaseFilter* f) { return !Contains(m_Renderers, f); }),
                    m_Completed.end());
  // A renderer that had not ended may just have left.
  if (!m_Completed.empty()) CheckCompletionLocked();
}

// The caller must hold m_EventLock. A graph without renderers does not complete, and
// m_bCompletePosted limits the event to one until ResetCompletion.
void FilterGraph::CheckCompletionLocked() {
  if (m_Renderers.empty() || m_bCompletePosted) return;
  for (IBaseFilter* r : m_Renderers)
    if (!Contains(m_Completed, r)) return;
  m_bCompletePosted = true;
  // The parameters are those of the whole graph: S_OK and no filter, not what the last renderer
  // sent.
  PostLocked(EC_COMPLETE, S_OK, 0);
}

// The caller must hold m_EventLock, which keeps the queue and the event handle in step.
void FilterGraph::PostLocked(LONG code, LONG_PTR p1, LONG_PTR p2) {
  m_Events.push_back(Event{code, p1, p2});
  // The handle serves clients that wait on it themselves, the condition variable those inside
  // GetEvent and WaitForCompletion. All are woken, since a single wake-up could go to a
  // WaitForCompletion that has no use for this code.
  SetEvent(m_hEvent);
  m_EventChanged.notify_all();
  // The notify window hears of every event queued (lParam: its instance data)
  // unless notification is switched off; it then reads the events itself.
  if (m_hNotifyWindow && !(m_lNotifyFlags & kNoNotify))
    qmwin::PostWindowMessage(reinterpret_cast<HWND>(m_hNotifyWindow), static_cast<UINT>(m_lNotifyMessage), 0,
                             m_lNotifyInstance);
}

// ---------------------------------------------------------------- IMediaEventSink
HRESULT FilterGraph::Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
  return qmcom::Guarded([&] {
    std::lock_guard<std::mutex> lock(m_EventLock);
    // With default handling a renderer's EC_COMPLETE is counted and not queued. After
    // CancelDefaultHandling it goes into the queue as it came, once for each renderer that sends
    // it.
    if (EventCode == EC_COMPLETE && m_bDefaultComplete) {
      // The pointer is compared, never called, so it must be the same IBaseFilter pointer that
      // RendererSet() returns.
      auto* filter = reinterpret_cast<IBaseFilter*>(EventParam2);
      // Only members of the renderer set count; repeats are ignored.
      if (!Contains(m_Renderers, filter)) return S_OK;
      if (!Contains(m_Completed, filter)) m_Completed.push_back(filter);
      CheckCompletionLocked();
      return S_OK;
    }
    PostLocked(EventCode, EventParam1, EventParam2);
    return S_OK;
  });
}

// ---------------------------------------------------------------- IMediaEvent(Ex)
HRESULT FilterGraph::GetEventHandle(OAEVENT* hEvent) {
  if (!hEvent) return E_POINTER;
  *hEvent = reinterpret_cast<OAEVENT>(m_hEvent);
  return S_OK;
}

// A negative timeout waits without limit, 0 just looks, and 250 waits up to 250 ms. If the queue
// is still empty then, the result is E_ABORT with the outputs at zero.
HRESULT FilterGraph::GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) {
  if (!lEventCode || !lParam1 || !lParam2) return E_POINTER;
  *lEventCode = 0;
  *lParam1 = *lParam2 = 0;
  return qmcom::Guarded([&] {
    std::unique_lock<std::mutex> lock(m_EventLock);
    auto ready = [&] { return !m_Events.empty(); };
    if (msTimeout < 0) m_EventChanged.wait(lock, ready);
    else if (msTimeout > 0) m_EventChanged.wait_for(lock, std::chrono::milliseconds(msTimeout), ready);
    if (m_Events.empty()) return E_ABORT;
    Event e = m_Events.front();
    m_Events.pop_front();
    // Reset only once the queue is empty, and under the lock PostLocked runs in, so a newly posted
    // event cannot have its signal wiped.
    if (m_Events.empty()) ResetEvent(m_hEvent);
    *lEventCode = e.code;
    *lParam1 = e.p1;
    *lParam2 = e.p2;
    return S_OK;
  });
}

// Takes the first completion code out of the queue and leaves the other events in their order for
// GetEvent.
HRESULT FilterGraph::WaitForCompletion(LONG msTimeout, LONG* pEvCode) {
  if (!pEvCode) return E_POINTER;
  *pEvCode = 0;
  return qmcom::Guarded([&] {
    std::unique_lock<std::mutex> lock(m_EventLock);
    auto found = [&] {
      return std::find_if(m_Events.begin(), m_Events.end(), [](const Event& e) { return IsCompletionCode(e.code); });
    };
    auto ready = [&] { return found() != m_Events.end(); };
    if (msTimeout < 0) m_EventChanged.wait(lock, ready);
    else if (msTimeout > 0) m_EventChanged.wait_for(lock, std::chrono::milliseconds(msTimeout), ready);
    // Searched anew after the wait, because the queue may have changed while the lock was
    // released.
    auto it = found();
    if (it == m_Events.end()) return E_ABORT;
    *pEvCode = it->code;
    m_Events.erase(it);
    // If EC_PAUSED was queued before EC_COMPLETE it is still there now, and the handle stays set
    // for it.
    if (m_Events.empty()) ResetEvent(m_hEvent);
    return S_OK;
  });
}

HRESULT FilterGraph::CancelDefaultHandling(LONG lEvCode) {
  if (lEvCode != EC_COMPLETE) return E_INVALIDARG;  // the only event with a default handling
  std::lock_guard<std::mutex> lock(m_EventLock);
  // Affects later Notify calls only; renderers already counted stay in m_Completed.
  m_bDefaultComplete = false;
  return S_OK;
}

// An EC_COMPLETE that went to the queue while the handling was off was not counted, and is not
// counted afterwards.
HRESULT FilterGraph::RestoreDefaultHandling(LONG lEvCode) {
  if (lEvCode != EC_COMPLETE) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(m_EventLock);
  m_bDefaultComplete = true;
  return S_OK;
}

HRESULT FilterGraph::FreeEventParams(LONG, LONG_PTR, LONG_PTR) {
  // Event parameters allocate nothing.
  return S_OK;
}

HRESULT FilterGraph::SetNotifyWindow(OAHWND hwnd, LONG lMsg, LONG_PTR lInstanceData) {
  // The window, message and instance data change together under the lock, so PostLocked cannot mix
  // old and new values. A null window ends the posting.
  std::lock_guard<std::mutex> lock(m_EventLock);
  m_hNotifyWindow = hwnd;
  m_lNotifyMessage = lMsg;
  m_lNotifyInstance = lInstanceData;
  return S_OK;
}

// Accepts 0 or kNoNotify. The flag silences just the window; events are still queued and the
// handle is still set.
HRESULT FilterGraph::SetNotifyFlags(LONG lNoNotifyFlags) {
  if (lNoNotifyFlags != 0 && lNoNotifyFlags != kNoNotify) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(m_EventLock);
  m_lNotifyFlags = lNoNotifyFlags;
  return S_OK;
}

HRESULT FilterGraph::GetNotifyFlags(LONG* lplNoNotifyFlags) {
  if (!lplNoNotifyFlags) return E_POINTER;
  std::lock_guard<std::mutex> lock(m_EventLock);
  *lplNoNotifyFlags = m_lNotifyFlags;
  return S_OK;
}

}  // namespace qmdshow::graph
