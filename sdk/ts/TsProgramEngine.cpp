/*
 * Moves a transport stream from an input ring to its consumers in chunks of 306,816 bytes and
 * answers queries about the stream. The distribution thread takes a chunk from the capture or IP
 * ring, then offers it to the running record slots, the whole-stream file, the reader and the
 * analysis queue; a consumer without room loses the whole chunk, so it does not hold up the others
 * for long. The analysis thread works from its own queue and leaves tables, flags and rates in
 * members that the query methods read. Record slots go from free through starting, running and
 * stopping back to free under m_csRecord, and a ring is deleted only once its task has ended. Stop
 * must finish before the rings and queues go away.
 */
#include "sdk/ts/TsProgramEngine.h"

#include <cstring>
#include <new>
#include <string>

#include "platform/win/Afx.h"
#include "platform/win/ThreadName.h"
#include "sdk/api/LogFile.h"
#include "sdk/ts/CirBuffer.h"
#include "sdk/ts/LockedRingBuffer.h"
#include "sdk/ts/TsProgramRecorder.h"

namespace {
constexpr DWORD kWaitRoundMs = 1000;
// Rounds StopAllRecordTasks gives the stopped tasks before it leaves the
// rest to be freed later.
constexpr int kTaskEndRounds = 10;

// Elements are 256 bytes, so either packet length fits. The 25,920 elements hold 15 whole chunks
// of 1632 packets at 188 bytes, or 17 chunks of 1504 packets at 204.
CLockedRingBuffer* NewQueue() {
  auto* queue = new CLockedRingBuffer();
  queue->SetSize(CTsProgramEngine::kQueueElements, CTsProgramEngine::kQueueElementBytes);
  queue->Allocate();  // a failed allocation leaves an empty queue that takes nothing
  return queue;
}
}  // namespace

CTsProgramEngine::CTsProgramEngine(CLockedRingBuffer* pCaptureRing, CLockedRingBuffer* pIpRing,
                                   CLockedRingBuffer* pReadRing, int nPacketLength, CLogFile* pLog)
    : m_pCaptureRing(pCaptureRing),
      m_pIpRing(pIpRing),
      m_pReadRing(pReadRing),
      m_pRemuxQueue(NewQueue()),
      m_pAnalysisQueue(NewQueue()),
      m_nPacketLength(nPacketLength),
      m_nInputSelect(1),
      m_bRunning(0),
      m_hAnalysisThread(nullptr),
      m_hDistributionThread(nullptr),
      m_hRemuxThread(nullptr),
      m_hAnalysisExit(nullptr),
      m_bRecordActive(0),
      m_pRecorder(nullptr),
      m_pTsFile(nullptr),
      m_bTsFileWriting(0),
      m_pLog(pLog),
      m_bProgramFilterOn(0),
      m_dwReadRingDrops(0),
      m_dwRemuxDrops(0),
      m_dwAnalysisDrops(0),
      m_pNit(new NitTable),
      m_bPatParsed(0),
      m_bSdtParsed(0),
      m_bNitParsed(0),
      m_bPmtsParsed(0),
      m_bSdtSeen(0),
      m_dwTablesIncomplete(1),
      m_dwCatParsed(0),
      m_pSectionFilter(nullptr),
      m_wNetworkId(0xFFFF),
      m_dNearPeakRate(0),
      m_dPeakRate(0),
      m_dCurrentRate(0),
      m_dNullBits(0),
      m_dwIncompleteSince(0),
      m_dwLastQuery(0),
      m_pAnalyzer(nullptr),
      m_pPsiState(nullptr),
      m_dwTableRestarts(0),
      m_dwSyncErrors(0),
      m_dwAnalysedPackets(0) {
  // The length must be settled before anything divides by it: 306,816 is a whole multiple of both
  // 188 and 204, and the chunk arithmetic relies on that.
  if (!IsTsPacketLength(m_nPacketLength)) {
    if (m_pLog) m_pLog->WriteFormat("CTsProgramEngine  packet length %d taken as 188\n", m_nPacketLength);
    m_nPacketLength = 188;
  }
  InitializeCriticalSection(&m_csRecord);
  InitializeCriticalSection(&m_csFile);
  for (RecordSlot& slot : m_slots) {
    slot.dwInUse = kSlotFree;
    slot.dwKey = 0;
    slot.pRing = nullptr;
    slot.dwDrops = 0;
  }
  ClearTableRecords();
  memset(&m_Cat, 0, sizeof m_Cat);
  // A section's version number has 5 bits (0 to 31), so 0xFF cannot equal a received version.
  m_Cat.nVersion = 0xFF;
  memset(m_SectionBuffer, 0, sizeof m_SectionBuffer);
  // The filler bytes are not entries: the count of 0 set next makes the table empty.
  memset(&m_PacketPat, 0xFF, sizeof m_PacketPat);
  m_PacketPat.nCount = 0;
  memset(m_StatusValues, 0, sizeof m_StatusValues);
}

// Threads end first, then the record tasks, then the memory they used. The calls are harmless on
// an engine that was never started, because each step checks for what it ends.
CTsProgramEngine::~CTsProgramEngine() {
  Stop();
  EndAnalysis();  // an analysis run on the caller's thread
  StopAllRecordTasks();
  m_bRecordActive = 0;
  m_bRunning = 0;
  // The recorder waits for every task, so no ring is read any more.
  delete m_pRecorder;
  m_pRecorder = nullptr;
  // Also covers slots still stopping after StopAllRecordTasks ran out of rounds; a free slot has a
  // null ring, which delete ignores.
  for (int i = 0; i < kRecordSlots; ++i) FreeSlot(i);
  StopTsFileWrite();
  m_pRemuxQueue->Free();
  m_pAnalysisQueue->Free();
  delete m_pRemuxQueue;
  delete m_pAnalysisQueue;
  m_pCaptureRing = m_pIpRing = m_pReadRing = nullptr;
  delete m_pNit;
  // The locks go last because FreeSlot and StopTsFileWrite above still enter them.
  DeleteCriticalSection(&m_csFile);
  DeleteCriticalSection(&m_csRecord);
}

DWORD CTsProgramEngine::TickCount() const { return GetTickCount(); }

bool CTsProgramEngine::IsRunning() const { return m_bRunning.load() != 0; }

// ---- Start and stop ----

int CTsProgramEngine::Start() {
  if (m_hAnalysisThread || m_hDistributionThread) return 1;  // already running
  // Set before the threads exist: the distribution loop tests it first and would end at once on 0.
  m_bRunning = 1;
  m_hAnalysisExit = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  m_hAnalysisThread = CreateThread(nullptr, 0, &CTsProgramEngine::PsiThreadProc, this, 0, nullptr);
  m_hDistributionThread = CreateThread(nullptr, 0, &CTsProgramEngine::DistributionThreadProc, this, 0, nullptr);
  if (!m_hAnalysisExit || !m_hAnalysisThread || !m_hDistributionThread) {
    if (m_pLog) m_pLog->WriteFormat("CTsProgramEngine::Start  the analysis or distribution thread did not start\n");
    // Stop copes with a partial start, as it skips null handles and ends whichever thread did come
    // up.
    Stop();
    return 0;
  }
  if (m_bProgramFilterOn) {
    std::lock_guard<std::mutex> lock(m_remuxLock);
    StartRemuxThreadLocked();  // a filter set while the engine stood
  }
  return 1;
}

// Clears the running flag and then waits without an upper limit for each thread, logging once a
// round. On return no engine thread is left and the handles are null, so Start can run again. It
// must not be called from one of those threads, which would wait for itself.
int CTsProgramEngine::Stop() {
  m_bRunning = 0;
  // The analysis thread sets the exit event as its last act. A thread that
  // is gone without setting it is not waited for.
  if (m_hAnalysisExit && m_hAnalysisThread) {
    while (WaitForSingleObject(m_hAnalysisExit, kWaitRoundMs) != WAIT_OBJECT_0) {
      if (WaitForSingleObject(m_hAnalysisThread, 0) == WAIT_OBJECT_0) break;
      if (m_pLog) m_pLog->WriteFormat("CTsProgramEngine::Stop  waiting for the analysis thread\n");
    }
  }
  // Slots leave the running state under m_csRecord, so this can go ahead while the distribution
  // thread is still finishing a chunk.
  if (m_bRecordActive) StopAllRecordTasks();
  // Both threads, one after the other, in rounds of 1000 ms.
  for (HANDLE thread : {m_hAnalysisThread, m_hDistributionThread}) {
    if (!thread) continue;
    while (WaitForSingleObject(thread, kWaitRoundMs) == WAIT_TIMEOUT) {
      if (m_pLog) m_pLog->WriteFormat("CTsProgramEngine::Stop  waiting for the engine threads\n");
    }
  }
  // The handle is taken over through TakeRemuxThread, so waiting for it and closing it are this
  // method's job.
  if (HANDLE remux = TakeRemuxThread()) {
    while (WaitForSingleObject(remux, kWaitRoundMs) == WAIT_TIMEOUT) {
      if (m_pLog) m_pLog->WriteFormat("CTsProgramEngine::Stop  waiting for the remultiplexer thread\n");
    }
    CloseHandle(remux);
  }
  // Closed only after the waits, since the analysis thread still needs the exit event for its last
  // act.
  for (HANDLE* h : {&m_hAnalysisExit, &m_hAnalysisThread, &m_hDistributionThread}) {
    if (*h) CloseHandle(*h);
    *h = nullptr;
  }
  return 1;
}

// ---- Distribution ----

DWORD CTsProgramEngine::DistributionThreadProc(LPVOID pParameter) {
  qmwin::NameCurrentThread("qm ts distrib");
  return static_cast<CTsProgramEngine*>(pParameter)->DistributionThread();
}

DWORD CTsProgramEngine::DistributionThread() {
  BYTE* chunk = new (std::nothrow) BYTE[kChunkBytes];
  if (!chunk) {
    if (m_pLog) m_pLog->WriteFormat("CTsProgramEngine  no memory for the distribution chunk\n");
    return 0;
  }
  while (m_bRunning) {
    // The loop needs no delay of its own: TakeChunk sleeps 1 ms when the input holds too little.
    // The running flag is tested between chunks, so a chunk once taken still reaches the consumers
    // before the thread ends.
    if (TakeChunk(chunk)) Distribute(chunk);
  }
  delete[] chunk;
  return 1;
}

// Reads one full chunk or nothing. The input is chosen anew at each call, so a SetInputSource
// takes effect at the next chunk; any value other than 1 selects the IP ring.
bool CTsProgramEngine::TakeChunk(BYTE* pChunk) {
  const bool card = m_nInputSelect.load() == 1;
  CLockedRingBuffer* ring = card ? m_pCaptureRing : m_pIpRing;
  const DWORD packets = kChunkBytes / static_cast<DWORD>(m_nPacketLength);
  DWORD filled = 0;
  // The ring must hold more than one chunk, not just one: at 188 bytes a chunk is 306816 / 188 =
  // 1632 packets, so reading starts at 1633.
  if (!ring || !ring->GetFillCount(&filled, nullptr) || filled <= packets) {
    Sleep(1);
    return false;
  }
  // Card items carry a 4-byte header ahead of the packet; IP packets none.
  const DWORD offset = card ? kCardHeaderBytes : 0;
  return ring->ReadPackets(pChunk, kChunkBytes, static_cast<DWORD>(m_nPacketLength), offset) == 0;
}

namespace {
// The whole chunk into a queue of one packet per element, or nothing when
// the queue has no room for it.
bool OfferChunk(CLockedRingBuffer* queue, const BYTE* chunk, DWORD packets, DWORD packetLength) {
  DWORD free = 0;
  // Checking the room for all packets first keeps a chunk whole: with 1000 free places and 1632
  // packets nothing is written, and the caller counts one drop.
  if (!queue->GetFreeCount(&free, nullptr) || free < packets) return false;
  return queue->WritePackets(chunk, CTsProgramEngine::kChunkBytes, packetLength) == 0;
}
}  // namespace

// Runs on the distribution thread, or on the caller's through DistributeChunk. The chunk stays the
// caller's, and each consumer gets its own copy.
void CTsProgramEngine::Distribute(const BYTE* pChunk) {
  const DWORD length = static_cast<DWORD>(m_nPacketLength);
  const DWORD packets = kChunkBytes / length;
  // The flag only spares the lock when nothing records; the slot states that decide are read under
  // the lock, which also keeps FreeSlot from taking a ring away during the write.
  if (m_bRecordActive) {
    qmwin::CriticalSectionLock lock(&m_csRecord);
    for (RecordSlot& slot : m_slots) {
      if (slot.dwInUse != kSlotRunning || !slot.pRing) continue;
      if (slot.pRing->Write(pChunk, kChunkBytes) != 0) {
        ++slot.dwDrops;  // that task loses the chunk
        Sleep(1);
      }
    }
  }
  // The whole-stream file before the reader: a chunk the application has read is in the file already when
  // it stops the file.
  if (m_bTsFileWriting) {
    qmwin::CriticalSectionLock lock(&m_csFile);
    // The flag is tested again under the lock, because StopTsFileWrite may have closed the file
    // since the first test.
    if (m_bTsFileWriting && m_pTsFile && fwrite(pChunk, 1, kChunkBytes, m_pTsFile) != kChunkBytes) {
      // A short write would leave a hole in the stream: writing ends here.
      m_bTsFileWriting = 0;
      if (m_pLog) m_pLog->WriteFormat("CTsProgramEngine  the whole-stream file could not be written; writing stopped\n");
    }
  }
  OfferToReader(pChunk);  // the read ring, or the remultiplexer while a filter is on
  if (!OfferChunk(m_pAnalysisQueue, pChunk, packets, length)) ++m_dwAnalysisDrops;
}

// FreeSlot leaves the count alone, so a finished task's drops can be read until the slot is used
// again. A slot number out of range gives 0.
DWORD CTsProgramEngine::GetRecordDrops(int nSlot) const {
  return nSlot >= 0 && nSlot < kRecordSlots ? m_slots[nSlot].dwDrops.load() : 0;
}

// ---- Queries ----

int CTsProgramEngine::GetPsiTables(PsiTables* pTables) {
  if (!pTables) {
    if (m_pLog) m_pLog->WriteFormat("CTsProgramEngine::GetPsiTables  no record to fill\n");
    return 0;
  }
  const DWORD now = TickCount();
  pTables->pSdt = nullptr;
  pTables->pPat = nullptr;
  pTables->pPmt = nullptr;
  pTables->pCat = nullptr;
  pTables->dwCount = 0;
  if (m_bPatParsed) {
    pTables->pPat = &m_Pat;
    if (m_bPmtsParsed) {
      pTables->pPmt = m_Pmt;
      m_dwLastQuery = now;
      if (m_bSdtParsed) {
        pTables->pSdt = &m_Sdt;
      } else if (now - m_dwIncompleteSince.load() <= kSdtGraceMs) {
        return 0;  // the SDT may still come
      }
      pTables->dwCount = kProgramEntries;
      pTables->pCat = &m_Cat;
      return 1;
    }
  }
  m_dwLastQuery = now;
  // Each query without PAT or PMTs moves the start of the SDT's grace period, so the period runs
  // from the last such query.
  m_dwIncompleteSince = now;
  return 0;
}

TransportStatus* CTsProgramEngine::GetTransportStatus(TransportStatus* pStatus) {
  if (!pStatus) return nullptr;
  pStatus->pValues = m_StatusValues;
  pStatus->dwReserved = 0;
  pStatus->dNearPeakRate = m_dNearPeakRate;
  pStatus->dPeakRate = m_dPeakRate;
  pStatus->dCurrentRate = m_dCurrentRate;
  pStatus->dCurrentRateWithoutNull = m_dCurrentRate.load() - m_dNullBits.load();
  pStatus->wNetworkId = m_wNetworkId;
  pStatus->wReserved = 0;
  // Both packet lengths, 188 and 204, fit in the 8-bit field.
  pStatus->nPacketLength = static_cast<uint8_t>(m_nPacketLength);
  return pStatus;
}

int CTsProgramEngine::GetTransportInformation(TransportInformation* pDestination) {
  if (!pDestination) {
    if (m_pLog) m_pLog->WriteFormat("CTsProgramEngine::GetTransportInformation  no destination\n");
    return 0;
  }
  if (!m_bNitParsed) return 0;
  // The length is that of the engine's whole NIT record, about 2 MB, so the destination must have
  // room for all of it.
  memcpy(pDestination, m_pNit, sizeof *m_pNit);
  return 1;
}

void CTsProgramEngine::SetInputSource(int nSelect) { m_nInputSelect = nSelect; }

// ---- Record tasks ----

void CTsProgramEngine::FreeSlot(int nSlot) {
  CCirBuffer* ring;
  {
    qmwin::CriticalSectionLock lock(&m_csRecord);
    RecordSlot& slot = m_slots[nSlot];
    ring = slot.pRing;
    slot.pRing = nullptr;
    slot.dwInUse = kSlotFree;
    slot.dwKey = 0;
  }
  delete ring;
}

// The lock covers just the look at the state, not the wait, so chunks go on flowing to the other
// slots while a task ends. Without a recorder no task can hold the ring, and the slot is freed at
// once.
void CTsProgramEngine::ReclaimEndedSlots(DWORD dwWaitMs) {
  for (int i = 0; i < kRecordSlots; ++i) {
    bool stopping;
    {
      qmwin::CriticalSectionLock lock(&m_csRecord);
      stopping = m_slots[i].dwInUse == kSlotStopping;
    }
    if (!stopping) continue;
    if (!m_pRecorder || m_pRecorder->ReleaseEndedTask(i, dwWaitMs)) FreeSlot(i);
  }
}

int CTsProgramEngine::GetRecordSlotsInUse() {
  qmwin::CriticalSectionLock lock(&m_csRecord);
  int n = 0;
  for (const RecordSlot& slot : m_slots) n += slot.dwInUse != kSlotFree;
  return n;
}

int CTsProgramEngine::StartRecordTask(const RecordTaskRequest* pRequest) {
  // Set before the checks, so even a refused start makes a later StopRecordTask search the slots
  // and return -1 instead of 1.
  m_bRecordActive = 1;
  if (!pRequest) {
    if (m_pLog) m_pLog->WriteFormat("CTsProgramEngine::StartRecordTask  no request\n");
    return -1;
  }
  // Done first so that slots whose tasks have ended meanwhile are available to this request.
  ReclaimEndedSlots(0);
  if (m_pRecorder && m_pRecorder->FindTask(pRequest->dwServiceId) >= 0) {
    // Stop and the queries find a task by its service id: one task each.
    if (m_pLog)
      m_pLog->WriteFormat("CTsProgramEngine::StartRecordTask  service %u is being recorded already\n",
                          pRequest->dwServiceId);
    return -1;
  }
  int index = -1;
  {
    qmwin::CriticalSectionLock lock(&m_csRecord);
    for (int i = 0; i < kRecordSlots && index < 0; ++i)
      if (m_slots[i].dwInUse == kSlotFree) index = i;
  }
  if (index < 0) {
    if (m_pLog) m_pLog->WriteFormat("CTsProgramEngine::StartRecordTask  all %d record slots in use\n", kRecordSlots);
    return -1;
  }
  if (!m_pRecorder) m_pRecorder = new CTsProgramRecorder(m_nPacketLength, m_pLog);
  // 80,000 packets are 15,040,000 bytes at 188 bytes each, room for 49 chunks.
  const DWORD bytes = static_cast<DWORD>(m_nPacketLength) * kRecordRingPackets;
  auto* ring = new CCirBuffer(bytes);
  // A ring without the requested capacity is how a failed allocation shows here.
  if (ring->Capacity() != bytes) {
    delete ring;
    if (m_pLog) m_pLog->WriteFormat("CTsProgramEngine::StartRecordTask  no memory for a record ring\n");
    return -1;
  }
  {
    qmwin::CriticalSectionLock lock(&m_csRecord);
    RecordSlot& slot = m_slots[index];
    slot.pRing = ring;
    slot.dwKey = pRequest->dwServiceId;
    slot.dwDrops = 0;
    slot.dwInUse = kSlotStarting;  // held, not fed until its task runs
  }
  const int result = m_pRecorder->StartTask(pRequest, index, ring, m_pRecorder);
  // No task took the ring over, so the slot and the ring can be freed at once.
  if (result != 0) {
    FreeSlot(index);
    return result;
  }
  qmwin::CriticalSectionLock lock(&m_csRecord);
  // From here on Distribute feeds the ring; a chunk handed out while the slot was starting is not
  // in the recording.
  m_slots[index].dwInUse = kSlotRunning;
  return result;
}

// First cuts the slot off from the stream, then tells the recorder to stop, so the task has a
// fixed remainder to work through. A 0 means the stop was accepted; the task may still be ending.
int CTsProgramEngine::StopRecordTask(const RecordTaskRequest* pRequest) {
  if (!m_bRecordActive) return 1;
  if (!pRequest) {
    if (m_pLog) m_pLog->WriteFormat("CTsProgramEngine::StopRecordTask  no request\n");
    return -1;
  }
  int index = -1;
  {
    qmwin::CriticalSectionLock lock(&m_csRecord);
    for (int i = 0; i < kRecordSlots && index < 0; ++i) {
      if (m_slots[i].dwInUse == kSlotRunning && m_slots[i].dwKey == pRequest->dwServiceId) index = i;
    }
    // No longer fed from here on.
    if (index >= 0) m_slots[index].dwInUse = kSlotStopping;
  }
  if (index < 0) {
    // The caller learns that nothing was stopped.
    if (m_pLog)
      m_pLog->WriteFormat("CTsProgramEngine::StopRecordTask  no record task of service %u\n", pRequest->dwServiceId);
    return -1;
  }
  if (m_pRecorder) m_pRecorder->StopTask(pRequest);
  // The ring goes only once its task has ended; otherwise a later pass frees it.
  if (!m_pRecorder || m_pRecorder->ReleaseEndedTask(index, 0)) FreeSlot(index);
  return 0;
}

int CTsProgramEngine::StopAllRecordTasks() {
  if (!m_bRecordActive) return 0;
  // Cleared first, so Distribute skips the slots from the next chunk on and a second call returns
  // at once.
  m_bRecordActive = 0;
  {
    qmwin::CriticalSectionLock lock(&m_csRecord);
    for (RecordSlot& slot : m_slots)
      if (slot.dwInUse == kSlotRunning) slot.dwInUse = kSlotStopping;
  }
  if (!m_pRecorder) {
    ReclaimEndedSlots(0);
    return 0;
  }
  m_pRecorder->StopAllTasks();
  // The tasks end once they have emptied their rings, which nothing feeds now.
  for (int round = 0; round < kTaskEndRounds; ++round) {
    // The wait applies to each stopping slot, so with all 12 still busy a round can take 12
    // seconds and the ten rounds two minutes.
    ReclaimEndedSlots(kWaitRoundMs);
    if (GetRecordSlotsInUse() == 0) break;
    if (m_pLog) m_pLog->WriteFormat("CTsProgramEngine::StopAllRecordTasks  waiting for the record tasks to end\n");
  }
  return 0;
}

// The result is 1 in every case, even without a recorder or a record to fill, so it does not tell
// whether a time was found.
int CTsProgramEngine::GetRecordTime(DWORD dwServiceId, MediaTimeCode* pTime) {
  if (!pTime || !m_pRecorder) return 1;
  m_pRecorder->GetRecordTime(dwServiceId, pTime);
  return 1;
}

int CTsProgramEngine::GetRecordStatus(DWORD dwServiceId, DWORD* pdwStatus) {
  if (!m_pRecorder) return 0;
  DWORD continuity = 0, sync = 0;
  // The recorder reports sync errors as well, but only the continuity count is passed on, and only
  // when the call succeeded.
  const int result = m_pRecorder->GetRecordStatus(dwServiceId, &continuity, &sync);
  // The caller has room for one value: the continuity-error count.
  if (result && pdwStatus) *pdwStatus = continuity;
  return result;
}

// ---- Whole-stream file ----

int CTsProgramEngine::StartTsFileWrite(const wchar_t* pszFileName) {
  if (!pszFileName || !*pszFileName) {
    if (m_pLog) m_pLog->WriteFormat("CTsProgramEngine::StartTsFileWrite  no file name\n");
    return 0;
  }
  qmwin::CriticalSectionLock lock(&m_csFile);
  // After a failed write the file is still open but writing is off, so this returns 0 until
  // StopTsFileWrite closes it; a new name is ignored as long as a file is open.
  if (m_pTsFile) return m_bTsFileWriting ? 1 : 0;  // the first file is kept
  const std::string path = qmwin::ToUtf8(pszFileName);
  // Mode "wb" empties an existing file of that name.
  m_pTsFile = fopen(path.c_str(), "wb");
  if (!m_pTsFile) {
    if (m_pLog) m_pLog->WriteFormat("CTsProgramEngine::StartTsFileWrite  cannot open %s\n", path.c_str());
    return 0;
  }
  m_bTsFileWriting = 1;
  return 1;
}

int CTsProgramEngine::StopTsFileWrite() {
  // Taking the lock waits for a chunk being written, so the file is not closed in the middle of a
  // write.
  qmwin::CriticalSectionLock lock(&m_csFile);
  if (m_pTsFile) {
    m_bTsFileWriting = 0;
    fclose(m_pTsFile);
    m_pTsFile = nullptr;
  }
  return 1;
}
