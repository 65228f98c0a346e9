#include "sdk/api/DmaManager.h"

#include "platform/win/ThreadName.h"
#include "sdk/hardware/PciBridge.h"

CDmaManager::ClientRecord::ClientRecord(int dir, HANDLE done, HANDLE idleEvent)
    : direction(dir),
      busy(0),
      pending(0),
      completion(done),
      idle(idleEvent),
      result(1),
      unregistered(0),
      references(1) {}

CDmaManager::ClientRecord::~ClientRecord() {
  if (completion) CloseHandle(completion);
  if (idle) CloseHandle(idle);
}

CDmaManager::CDmaManager(CPciBridge* bridge)
    : m_pBridge(bridge),
      m_hThread(nullptr),
      m_hStopEvent(nullptr),
      m_nSlots(0),
      m_nRegistered(0),
      m_pending(kQueueWaitTime),
      m_free(kQueueWaitTime) {
  InitializeCriticalSection(&m_csLock);
}

CDmaManager::~CDmaManager() {
  if (m_hThread) Stop();
  DeleteCriticalSection(&m_csLock);
}

CDmaManager::ClientRecord* CDmaManager::Client(int index) const {
  if (index < 0 || index >= m_nSlots) return nullptr;
  ClientRecord* client = m_clients[static_cast<size_t>(index)];
  if (client) ++client->references;
  return client;
}

void CDmaManager::Drop(ClientRecord* client) {
  if (client && --client->references == 0) delete client;
}

void CDmaManager::Finish(ClientRecord& client, int result) {
  if (!result) client.result = 0;
  if (client.pending > 0) --client.pending;
  if (client.pending > 0) return;
  client.busy = 0;
  SetEvent(client.completion);
  SetEvent(client.idle);
}

int CDmaManager::Start(int n) {
  CKvLock lock(&m_csLock);
  if (m_hThread || n <= 0 || !m_pBridge) return 0;
  m_nSlots = n;
  m_nRegistered = 0;
  m_clients.assign(static_cast<size_t>(n), nullptr);
  m_pending.SetCapacity(n);
  m_free.SetCapacity(n);
  m_pool.assign(static_cast<size_t>(n), stDmaTransfer{0, nullptr, 0, 0});
  for (const stDmaTransfer& record : m_pool) m_free.Push(record);
  m_hStopEvent = CreateEvent(nullptr, TRUE, FALSE, static_cast<const wchar_t*>(nullptr));
  if (!m_hStopEvent) {
    m_nSlots = 0;
    return 0;
  }
  m_hThread = CreateThread(nullptr, 0, &CDmaManager::WorkerEntry, this, 0, nullptr);
  if (!m_hThread) {
    CloseHandle(m_hStopEvent);
    m_hStopEvent = nullptr;
    m_nSlots = 0;
    return 0;
  }
  return 1;
}

int CDmaManager::Stop() {
  HANDLE thread = nullptr;
  {
    CKvLock lock(&m_csLock);
    thread = m_hThread;
    if (m_hStopEvent) SetEvent(m_hStopEvent);
  }
  // The worker takes the lock, so it is waited for without it.
  if (thread) WaitForSingleObject(thread, INFINITE);

  CKvLock lock(&m_csLock);
  if (m_hThread) CloseHandle(m_hThread);
  if (m_hStopEvent) CloseHandle(m_hStopEvent);
  m_hThread = nullptr;
  m_hStopEvent = nullptr;
  // Requests that the worker never carried out fail; every client goes.
  for (ClientRecord*& client : m_clients) {
    if (!client) continue;
    if (client->busy) {
      client->pending = 1;
      Finish(*client, 0);
    }
    client->unregistered = 1;
    SetEvent(client->completion);
    Drop(client);
    client = nullptr;
  }
  stDmaTransfer record;
  while (m_pending.Get(&record, 0)) {
  }
  while (m_free.Get(&record, 0)) {
  }
  m_nSlots = 0;
  m_nRegistered = 0;
  std::vector<ClientRecord*>().swap(m_clients);
  std::vector<stDmaTransfer>().swap(m_pool);
  return 1;
}

int CDmaManager::RegisterClient(int* index, int direction) {
  CKvLock lock(&m_csLock);
  if (!index) return 0;
  for (int i = 0; i < m_nSlots; ++i) {
    if (m_clients[static_cast<size_t>(i)]) continue;
    HANDLE done = CreateEvent(nullptr, FALSE, FALSE, static_cast<const wchar_t*>(nullptr));
    HANDLE idle = CreateEvent(nullptr, TRUE, TRUE, static_cast<const wchar_t*>(nullptr));
    if (!done || !idle) {
      if (done) CloseHandle(done);
      if (idle) CloseHandle(idle);
      return 0;
    }
    m_clients[static_cast<size_t>(i)] = new ClientRecord(direction, done, idle);
    *index = i;
    ++m_nRegistered;
    return 1;
  }
  return 0;
}

int CDmaManager::UnregisterClient(int index) {
  CKvLock lock(&m_csLock);
  ClientRecord* client = Client(index);
  // Pending or running transfers end first: the worker still uses the record.
  while (client && client->busy) {
    LeaveCriticalSection(&m_csLock);
    WaitForSingleObject(client->idle, INFINITE);
    EnterCriticalSection(&m_csLock);
    if (index >= m_nSlots || m_clients[static_cast<size_t>(index)] != client) {  // unregistered meanwhile
      Drop(client);
      client = nullptr;
    }
  }
  if (!client) return 0;
  client->unregistered = 1;
  SetEvent(client->completion);  // a waiting WaitDone returns
  m_clients[static_cast<size_t>(index)] = nullptr;
  Drop(client);  // the slot's reference
  Drop(client);  // ours
  --m_nRegistered;
  return 1;
}

int CDmaManager::IsBusy(int index, int* busy) {
  CKvLock lock(&m_csLock);
  ClientRecord* client = Client(index);
  if (!client) return 0;
  if (busy) *busy = client->busy;
  Drop(client);
  return busy ? 1 : 0;
}

int CDmaManager::WaitDone(int index) {
  CKvLock lock(&m_csLock);
  ClientRecord* client = Client(index);
  if (!client) return 0;
  if (!client->busy) {
    // The completion event is left as it is: a waiter of the same transfer
    // that has left the lock but not yet reached its wait still needs it.
    // The client's next request resets it.
    int result = client->result;
    Drop(client);
    return result;
  }
  DWORD wait = WAIT_OBJECT_0;
  while (client->busy && !client->unregistered && wait == WAIT_OBJECT_0) {
    LeaveCriticalSection(&m_csLock);
    wait = WaitForSingleObject(client->completion, INFINITE);
    EnterCriticalSection(&m_csLock);
  }
  // Another waiter of the same client is woken in turn (the event is reset
  // by the client's next request).
  SetEvent(client->completion);
  int result = (wait != WAIT_OBJECT_0 || client->busy) ? 0 : client->result;
  Drop(client);
  return result;
}

int CDmaManager::Submit(int index, void* hostBuffer, DWORD cardAddress, DWORD length) {
  CKvLock lock(&m_csLock);
  ClientRecord* client = Client(index);
  if (!client) return 0;
  Drop(client);  // the slot keeps it while the lock is held
  if (!hostBuffer) return 0;
  stDmaTransfer spare;
  if (!m_free.Front(&spare, 0)) return 0;
  stDmaTransfer request{static_cast<DWORD>(index), hostBuffer, cardAddress, length};
  if (!client->busy) {
    // A new round: an event left set by the last one must not end this wait.
    client->result = 1;
    ResetEvent(client->completion);
    ResetEvent(client->idle);
  }
  client->busy = 1;
  ++client->pending;
  m_free.Pop();
  m_pending.Push(request);
  return 1;
}

DWORD CDmaManager::WorkerEntry(LPVOID self) {
  qmwin::NameCurrentThread("qm dma");
  return static_cast<DWORD>(static_cast<CDmaManager*>(self)->WorkerHandler());
}

int CDmaManager::WorkerHandler() {
  while (WaitForSingleObject(m_hStopEvent, 0) != WAIT_OBJECT_0) {
    stDmaTransfer request;
    if (!m_pending.Front(&request, 0)) {
      Sleep(1);
      continue;
    }
    ClientRecord* client = nullptr;
    {
      CKvLock lock(&m_csLock);
      client = Client(static_cast<int>(request.nClient));
    }
    int result = 0;
    if (client) {
      const int direction = client->direction;
      const int channel = direction == 0 ? 1 : 0;
      if (m_pBridge->LockDmaChannel(channel)) {
        result = m_pBridge->DmaTransfer(channel, request.pHostBuffer, request.ulCardAddress, request.ulLength,
                                        direction);
        if (result) result = m_pBridge->WaitDmaInterrupt(channel);
        m_pBridge->UnlockDmaChannel(channel);
      }
    }
    // The record is free again before the client hears of the end, so a
    // client that waited can submit at once.
    m_pending.Pop();
    m_free.Push(request);
    if (client) {
      CKvLock lock(&m_csLock);
      Finish(*client, result ? 1 : 0);
      Drop(client);
    }
  }
  return 1;
}
