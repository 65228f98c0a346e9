// The per-card DMA request scheduler. Clients register, submit one transfer
// request at a time into a bounded queue, and one worker thread carries the
// requests out in the order of submission through the card's PCI bridge,
// signalling each client's completion event.
//
// A client keeps the result of its transfers: WaitDone returns 0 when a
// transfer submitted since the client was last idle failed. Unregistering a
// client whose transfers are pending or running waits until the worker has
// finished them, so the worker never uses a client record that is gone.
#pragma once

#include <vector>

#include "platform/win/Kernel.h"
#include "sdk/engine/KvQueue.h"

class CPciBridge;

// One transfer request.
struct stDmaTransfer {
  DWORD nClient;        // client index from RegisterClient
  void* pHostBuffer;    // never null
  DWORD ulCardAddress;  // card memory byte address
  DWORD ulLength;       // byte count
};

class CDmaManager {
 public:
  explicit CDmaManager(CPciBridge* bridge);
  virtual ~CDmaManager();
  CDmaManager(const CDmaManager&) = delete;
  CDmaManager& operator=(const CDmaManager&) = delete;

  static constexpr DWORD kQueueWaitTime = 10000;

  // n client slots and n request records; starts the worker. 0 when already
  // running, for n not above zero, without a bridge or an event.
  virtual int Start(int n);
  // Ends the worker; requests that were still pending fail (their clients'
  // waits return 0); frees the slots, the client records and the records.
  virtual int Stop();
  // The lowest free slot; direction 0 host to card, other values card to host.
  virtual int RegisterClient(int* index, int direction);
  // Waits for the client's pending transfer to end, then frees the slot and
  // lets a waiting WaitDone return.
  virtual int UnregisterClient(int index);
  virtual int IsBusy(int index, int* busy);
  // Waits until the client's requests are finished; 1 when they all
  // succeeded (or there were none), 0 when one failed.
  virtual int WaitDone(int index);
  // Queues one request; 0 for a bad index, a free slot, a null buffer or no
  // free request record.
  virtual int Submit(int index, void* hostBuffer, DWORD cardAddress, DWORD length);

  // The worker's body; returns 1 when it ends.
  int WorkerHandler();

  struct ClientRecord {
    ClientRecord(int dir, HANDLE done, HANDLE idleEvent);
    ~ClientRecord();
    ClientRecord(const ClientRecord&) = delete;
    ClientRecord& operator=(const ClientRecord&) = delete;
    int direction;
    int busy;           // requests pending or running
    int pending;        // how many
    HANDLE completion;  // auto reset: set when the last request is finished
    HANDLE idle;        // manual reset: set while nothing is pending
    int result;         // 0 when a transfer since the client was idle failed
    int unregistered;   // the slot was freed; waiters return
    int references;     // the slot's and those of threads using it (under the lock)
  };

  CPciBridge* m_pBridge;
  HANDLE m_hThread;
  HANDLE m_hStopEvent;
  CRITICAL_SECTION m_csLock;
  int m_nSlots;
  int m_nRegistered;
  // A record lives while a thread that waits for it holds it, beyond its slot.
  std::vector<ClientRecord*> m_clients;
  CKvQueue<stDmaTransfer> m_pending;
  CKvQueue<stDmaTransfer> m_free;
  std::vector<stDmaTransfer> m_pool;

 private:
  static DWORD WorkerEntry(LPVOID self);
  // Under the lock: the slot's record with a reference taken, or null.
  ClientRecord* Client(int index) const;
  // Under the lock: drops a reference; the last one deletes the record.
  static void Drop(ClientRecord* client);
  // Under the lock: ends one of a client's requests with a result.
  static void Finish(ClientRecord& client, int result);
};
