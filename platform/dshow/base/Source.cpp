// The push-source skeleton: CSource and its streaming pins with one thread each.
#include <algorithm>
#include <cstring>

#include "platform/dshow/Streams.h"
#include "platform/win/ThreadName.h"

// Runs each connected output pin's data production on a worker thread of its own, steered by
// commands from the filter's side. CallWorker posts one command and blocks until the worker
// replies; ThreadProc takes commands between runs, and DoBufferProcessingLoop looks for them
// between samples. The first command the worker accepts is CMD_INIT, and a thread ends only
// through CMD_EXIT, which JoinThread sends. Pins enter and leave the filter's list in their own
// constructor and destructor, under the state lock they share with the filter.
CSource::CSource(const wchar_t* pName, LPUNKNOWN lpunk, CLSID clsid, HRESULT* phr)
    : CBaseFilter(pName, lpunk, &m_cStateLock, clsid, phr) {}

CSource::~CSource() {
  // Each pin removes itself.
  while (!m_paStreams.empty()) delete m_paStreams.back();
}

int CSource::GetPinCount() {
  CAutoLock lock(&m_cStateLock);
  return static_cast<int>(m_paStreams.size());
}

CBasePin* CSource::GetPin(int n) {
  CAutoLock lock(&m_cStateLock);
  if (n < 0 || n >= static_cast<int>(m_paStreams.size())) return nullptr;
  return m_paStreams[static_cast<size_t>(n)];
}

HRESULT CSource::AddPin(CSourceStream* pStream) {
  return qmcom::Guarded([&] {
    CAutoLock lock(&m_cStateLock);
    m_paStreams.push_back(pStream);
    IncrementPinVersion();
    return S_OK;
  });
}

HRESULT CSource::RemovePin(CSourceStream* pStream) {
  CAutoLock lock(&m_cStateLock);
  auto it = std::find(m_paStreams.begin(), m_paStreams.end(), pStream);
  if (it == m_paStreams.end()) return S_FALSE;
  m_paStreams.erase(it);
  // The version moves with each change to the list, so that code walking the pins can notice it.
  IncrementPinVersion();
  return S_OK;
}

// ---------------------------------------------------------------- CSourceStream
CSourceStream::CSourceStream(const wchar_t* pObjectName, HRESULT* phr, CSource* pms, LPCWSTR pName)
    : CBaseOutputPin(pObjectName, pms, pms->pStateLock(), phr, pName), m_pFilter(pms) {
  HRESULT hr = pms->AddPin(this);
  if (FAILED(hr) && phr) *phr = hr;
}

CSourceStream::~CSourceStream() {
  JoinThread();
  m_pFilter->RemovePin(this);
}

HRESULT CSourceStream::GetMediaType(CMediaType* pMediaType) {
  (void)pMediaType;
  return E_UNEXPECTED;
}

HRESULT CSourceStream::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  HRESULT hr = GetMediaType(pMediaType);
  // A failure to give the single type reads as the end of the list, so callers that enumerate
  // simply stop.
  return FAILED(hr) ? VFW_S_NO_MORE_ITEMS : S_OK;
}

HRESULT CSourceStream::CheckMediaType(const CMediaType* pMediaType) {
  // Accepts a type equal to one the pin offers. The loop ends at the first result other than S_OK,
  // so an override of the indexed GetMediaType must run out of types at some index.
  for (int i = 0;; ++i) {
    CMediaType mt;
    if (GetMediaType(i, &mt) != S_OK) return E_FAIL;
    if (mt == *pMediaType) return S_OK;
  }
}

HRESULT CSourceStream::Active() {
  CAutoLock lock(m_pFilter->pStateLock());
  if (m_pFilter->IsActive()) return S_FALSE;
  if (!IsConnected()) return S_OK;
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr)) return hr;
  if (ThreadExists()) return S_FALSE;
  // The thread has to exist before Init, because commands are answered on it. If Init fails,
  // JoinThread sends the exit that ThreadProc is then waiting for.
  hr = CreateThread();
  if (FAILED(hr)) return hr;
  hr = Init();
  if (FAILED(hr)) {
    JoinThread();
    return hr;
  }
  return Pause();
}

HRESULT CSourceStream::Inactive() {
  CAutoLock lock(m_pFilter->pStateLock());
  if (!IsConnected()) return S_OK;
  // Decommitting first ends a GetBuffer the thread may be waiting in.
  HRESULT hr = CBaseOutputPin::Inactive();
  if (FAILED(hr)) return hr;
  if (ThreadExists()) {
    hr = Stop();
    if (FAILED(hr)) return hr;
    JoinThread();
  }
  return S_OK;
}

BOOL CSourceStream::ThreadExists() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Thread.joinable();
}

HRESULT CSourceStream::CreateThread() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  if (m_Thread.joinable()) return S_FALSE;
  // Clears leftovers of an earlier thread before the new one starts, so it cannot take an old
  // request for its own.
  m_bRequest = false;
  m_bReplied = false;
  try {
    m_Thread = std::thread([this] {
      qmwin::NameCurrentThread("ds source");
      ThreadProc();
    });
  } catch (...) {
    return E_FAIL;
  }
  return S_OK;
}

void CSourceStream::JoinThread() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_Thread.joinable()) return;
  }
  // Ends the thread whatever it is doing between commands.
  CallWorker(CMD_EXIT);
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    thread = std::move(m_Thread);
  }
  // Joined outside m_Mutex, which the worker may still need while finishing its last Reply.
  if (thread.joinable()) thread.join();
}

// m_CallLock lets one caller at a time through the whole exchange, so replies cannot be mixed up.
// m_Mutex is free during the wait, which lets the worker answer.
HRESULT CSourceStream::CallWorker(Command com) {
  std::lock_guard<std::mutex> call(m_CallLock);
  std::unique_lock<std::mutex> lock(m_Mutex);
  if (!m_Thread.joinable()) return E_FAIL;
  m_Command = com;
  m_bRequest = true;
  m_bReplied = false;
  m_Changed.notify_all();
  m_Changed.wait(lock, [this] { return m_bReplied; });
  m_bReplied = false;
  return m_Reply;
}

CSourceStream::Command CSourceStream::GetRequest() {
  std::unique_lock<std::mutex> lock(m_Mutex);
  m_Changed.wait(lock, [this] { return m_bRequest; });
  return m_Command;
}

// Only peeks: the request stays pending until Reply. So a Stop seen in the processing loop is
// found again by GetRequest in ThreadProc and answered there.
BOOL CSourceStream::CheckRequest(Command* pCom) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  if (!m_bRequest) return FALSE;
  if (pCom) *pCom = m_Command;
  return TRUE;
}

void CSourceStream::Reply(HRESULT hr) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_bRequest = false;
  m_Reply = hr;
  m_bReplied = true;
  m_Changed.notify_all();
}

void CSourceStream::ThreadProc() {
  Command com;
  do {
    com = GetRequest();
    if (com == CMD_EXIT) {
      Reply(S_OK);
      return;
    }
    if (com != CMD_INIT) Reply(E_UNEXPECTED);
  } while (com != CMD_INIT);
  HRESULT hr = qmcom::Guarded([&] { return OnThreadCreate(); });
  if (FAILED(hr)) {
    // A failed start is cleaned up before the reply, so the caller hears of it only when the
    // worker is done.
    qmcom::Guarded([&] { return OnThreadDestroy(); });
    Reply(hr);
    // Wait for the exit that follows a failed start.
    while (GetRequest() != CMD_EXIT) Reply(E_UNEXPECTED);
    Reply(S_OK);
    return;
  }
  Reply(S_OK);
  for (;;) {
    com = GetRequest();
    switch (com) {
      case CMD_EXIT:
        qmcom::Guarded([&] { return OnThreadDestroy(); });
        Reply(S_OK);
        return;
      case CMD_RUN:
      case CMD_PAUSE:
        // Replies before the loop starts, since the loop may run for the whole stream and the
        // caller is blocked until then.
        Reply(S_OK);
        qmcom::Guarded([&] { return DoBufferProcessingLoop(); });
        break;
      case CMD_STOP:
        Reply(S_OK);
        break;
      default:
        Reply(E_UNEXPECTED);
        break;
    }
  }
}

HRESULT CSourceStream::DoBufferProcessingLoop() {
  OnThreadStartPlay();
  Command com;
  do {
    // Commands are noticed between samples only, so a slow FillBuffer or Deliver delays the reply
    // to Stop.
    while (!CheckRequest(&com)) {
      IMediaSample* sample = nullptr;
      HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
      if (FAILED(hr) || !sample) {
        // Decommitted: a Stop is on its way.
        Sleep(1);
        continue;
      }
      hr = FillBuffer(sample);
      if (hr == S_OK) {
        hr = Deliver(sample);
        sample->Release();
        // Downstream refused (flushing, stopping or an error): wait for the next command.
        if (hr != S_OK) return S_OK;
      } else if (hr == S_FALSE) {
        sample->Release();
        DeliverEndOfStream();
        return S_OK;
      } else {
        sample->Release();
        DeliverEndOfStream();
        m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
        return hr;
      }
    }
    // Run and Pause change nothing here; Stop and Exit end the loop.
    if (com == CMD_RUN || com == CMD_PAUSE) Reply(S_OK);
  } while (com != CMD_STOP && com != CMD_EXIT);
  return S_FALSE;
}
