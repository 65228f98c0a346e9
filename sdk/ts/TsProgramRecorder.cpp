#include "sdk/ts/TsProgramRecorder.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/win/Afx.h"
#include "sdk/api/LogFile.h"
#include "sdk/ts/CirBuffer.h"

namespace {
constexpr DWORD kReadBytes = 188 * 348;  // taken from the ring per round
constexpr DWORD kJoinRoundMs = 1000;
}  // namespace

CTsProgramRecorder::CTsProgramRecorder(int nPacketLength, CLogFile* pLog)
    : m_nPacketLength(nPacketLength), m_pLog(pLog) {
  InitializeCriticalSection(&m_csTasks);
  for (int i = 0; i < kSlots; ++i) {
    Task& t = m_tasks[i];
    t.pOwner = this;
    t.nSlot = i;
    t.hThread = nullptr;
    t.dwThreadId = 0;
    t.wServiceId = 0;
    t.bInUse = 0;
    t.request = RecordTaskRequest{};
    t.fileName[0] = 0;
    t.pRing = nullptr;
    t.bStop = 0;
    t.dwContinuityErrors = 0;
    t.dwSyncErrors = 0;
    t.qwRecordedMs = 0;
    t.qwBytes = 0;
  }
}

CTsProgramRecorder::~CTsProgramRecorder() {
  StopAllTasks();
  for (Task& t : m_tasks) JoinTask(t);
  DeleteCriticalSection(&m_csTasks);
}

int CTsProgramRecorder::StartTask(const RecordTaskRequest* pRequest, int nSlot, CCirBuffer* pRing,
                                  CTsProgramRecorder* /*pRecorder*/) {
  if (!pRequest || !pRing || nSlot < 0 || nSlot >= kSlots) {
    if (m_pLog) m_pLog->WriteFormat("CTsProgramRecorder::StartTask  request, ring or slot %d refused\n", nSlot);
    return -1;
  }
  qmwin::CriticalSectionLock lock(&m_csTasks);
  Task& t = m_tasks[nSlot];
  if (t.hThread) {
    if (m_pLog) m_pLog->WriteFormat("CTsProgramRecorder::StartTask  slot %d still held\n", nSlot);
    return -1;
  }
  t.request = *pRequest;
  t.request.pszFileName = nullptr;  // the caller's text is not kept
  t.fileName[0] = 0;
  if (pRequest->pszFileName) {
    // The name as the code page's text, at most 255 bytes.
    const std::string narrow = qmwin::ToUtf8(pRequest->pszFileName);
    size_t n = narrow.size() < sizeof t.fileName - 1 ? narrow.size() : sizeof t.fileName - 1;
    memcpy(t.fileName, narrow.data(), n);
    t.fileName[n] = 0;
  }
  t.pRing = pRing;
  t.bStop = 0;
  t.dwContinuityErrors = 0;
  t.dwSyncErrors = 0;
  t.qwRecordedMs = 0;
  t.qwBytes = 0;
  t.hThread = CreateThread(nullptr, 0, &CTsProgramRecorder::RecordThreadProc, &t, 0, &t.dwThreadId);
  if (!t.hThread) {
    t.pRing = nullptr;
    if (m_pLog) m_pLog->WriteFormat("CTsProgramRecorder::StartTask  no thread for slot %d\n", nSlot);
    return -1;
  }
  t.bInUse = 1;
  t.wServiceId = static_cast<uint16_t>(pRequest->dwServiceId);
  if (m_pLog) m_pLog->WriteFormat("开始录制任务 %d", static_cast<int>(t.wServiceId.load()));
  return 0;
}

int CTsProgramRecorder::StopTask(const RecordTaskRequest* pRequest) {
  if (!pRequest) return 0;
  const uint16_t id = static_cast<uint16_t>(pRequest->dwServiceId);
  if (m_pLog) m_pLog->WriteFormat("停止录制任务 %d", static_cast<int>(id));
  qmwin::CriticalSectionLock lock(&m_csTasks);
  for (Task& t : m_tasks) {
    // A task told to stop by StopAllTasks is left to ReleaseEndedTask.
    if (!t.bInUse || t.bStop || t.wServiceId != id) continue;
    t.bStop = 1;
    t.dwContinuityErrors = 0;
    t.dwSyncErrors = 0;
    t.wServiceId = 0;
    t.bInUse = 0;
    JoinTask(t);
    break;
  }
  return 0;
}

int CTsProgramRecorder::StopAllTasks() {
  for (Task& t : m_tasks) t.bStop = 1;
  return 0;
}

int CTsProgramRecorder::ReleaseEndedTask(int nSlot, DWORD dwWaitMs) {
  if (nSlot < 0 || nSlot >= kSlots) return 0;
  qmwin::CriticalSectionLock lock(&m_csTasks);
  Task& t = m_tasks[nSlot];
  if (!t.hThread) return 1;
  if (!t.bStop) return 0;
  if (WaitForSingleObject(t.hThread, dwWaitMs) != WAIT_OBJECT_0) return 0;
  CloseHandle(t.hThread);
  t.hThread = nullptr;
  t.pRing = nullptr;
  t.wServiceId = 0;
  t.bInUse = 0;
  return 1;
}

void CTsProgramRecorder::JoinTask(Task& t) {
  if (!t.hThread) return;
  while (WaitForSingleObject(t.hThread, kJoinRoundMs) != WAIT_OBJECT_0) {
    if (m_pLog) m_pLog->WriteFormat("CTsProgramRecorder  waiting for the task of slot %d\n", t.nSlot);
  }
  CloseHandle(t.hThread);
  t.hThread = nullptr;
  t.pRing = nullptr;
}

int CTsProgramRecorder::GetRecordTime(DWORD dwServiceId, MediaTimeCode* pTime) {
  if (!pTime) return 1;
  const uint16_t id = static_cast<uint16_t>(dwServiceId);
  for (const Task& t : m_tasks) {
    if (!t.bInUse || t.wServiceId != id) continue;
    const ULONGLONG ms = t.qwRecordedMs;
    pTime->nHours = static_cast<int32_t>((ms / 3600000) % 24);
    pTime->nMinutes = static_cast<int32_t>((ms / 60000) % 60);
    pTime->nSeconds = static_cast<int32_t>((ms / 1000) % 60);
    pTime->nFrames = static_cast<int32_t>((ms % 1000) / 40);
  }
  return 1;
}

int CTsProgramRecorder::GetRecordStatus(DWORD dwServiceId, DWORD* pdwContinuityErrors, DWORD* pdwSyncErrors) {
  const uint16_t id = static_cast<uint16_t>(dwServiceId);
  int found = 0;
  for (const Task& t : m_tasks) {
    if (!t.bInUse || t.wServiceId != id) continue;
    if (pdwContinuityErrors) *pdwContinuityErrors = t.dwContinuityErrors;
    if (pdwSyncErrors) *pdwSyncErrors = t.dwSyncErrors;
    found = 1;
  }
  return found;
}

ULONGLONG CTsProgramRecorder::GetByteCount(int nSlot) const {
  return nSlot >= 0 && nSlot < kSlots ? m_tasks[nSlot].qwBytes.load() : 0;
}

int CTsProgramRecorder::FindTask(DWORD dwServiceId) const {
  const uint16_t id = static_cast<uint16_t>(dwServiceId);
  for (const Task& t : m_tasks)
    if (t.bInUse && !t.bStop && t.wServiceId == id) return t.nSlot;
  return -1;
}

DWORD CTsProgramRecorder::RecordThreadProc(LPVOID pParameter) {
  Task* t = static_cast<Task*>(pParameter);
  return t->pOwner->RecordTask(*t);
}

DWORD CTsProgramRecorder::RecordTask(Task& t) {
  std::vector<BYTE> buffer(kReadBytes);
  for (;;) {
    const int n = t.pRing->ReadUpTo(buffer.data(), kReadBytes);
    if (n > 0) {
      t.qwBytes += static_cast<ULONGLONG>(n);
      continue;
    }
    // The stop flag is looked at only once the ring is empty.
    if (t.bStop) break;
    Sleep(1);
  }
  t.qwRecordedMs = 0;
  t.dwContinuityErrors = 0;
  t.dwSyncErrors = 0;
  if (m_pLog) m_pLog->WriteFormat("%d  convert end\n", static_cast<int>(t.request.dwServiceId & 0xFFFF));
  return 0;
}
