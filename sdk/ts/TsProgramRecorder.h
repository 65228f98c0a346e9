// The program recorder: one task per recorded program, each a thread that
// reads the byte ring the program engine feeds with the whole incoming
// stream. A task here takes the stream out of its ring and counts it; the
// program-stream files come later.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/win/Kernel.h"
#include "platform/win/WinTypes.h"
#include "sdk/ts/TsTypes.h"

class CCirBuffer;
class CLogFile;

class CTsProgramRecorder {
 public:
  static constexpr int kSlots = 12;

  CTsProgramRecorder(int nPacketLength, CLogFile* pLog);
  // Stops every task and waits until each has ended.
  virtual ~CTsProgramRecorder();
  CTsProgramRecorder(const CTsProgramRecorder&) = delete;
  CTsProgramRecorder& operator=(const CTsProgramRecorder&) = delete;

  // Starts the task of slot nSlot over pRing (the caller's, alive until the
  // task has ended). 0; -1 for a missing request or ring, a slot out of
  // range or still held, or a thread that cannot be started.
  int StartTask(const RecordTaskRequest* pRequest, int nSlot, CCirBuffer* pRing, CTsProgramRecorder* pRecorder);
  // Stops the first task of the request's service id and waits until its
  // thread has ended; 0 (also when no task matches).
  int StopTask(const RecordTaskRequest* pRequest);
  // Tells every task to stop; waits for none. 0.
  int StopAllTasks();
  // For a slot told to stop: 1 once its thread has ended (its entry is then
  // free and its ring no longer read), 0 while it runs on. Waits up to dwWaitMs.
  int ReleaseEndedTask(int nSlot, DWORD dwWaitMs);

  // The recorded time of the last task of the service id; untouched when none matches. 1.
  int GetRecordTime(DWORD dwServiceId, MediaTimeCode* pTime);
  // The continuity-error and sync-error counts of the last task of the
  // service id: 1; untouched and 0 when none matches.
  int GetRecordStatus(DWORD dwServiceId, DWORD* pdwContinuityErrors, DWORD* pdwSyncErrors);
  // Bytes the slot's task has taken from its ring.
  ULONGLONG GetByteCount(int nSlot) const;
  // Slot of a running task (not told to stop) of the service id, or -1.
  int FindTask(DWORD dwServiceId) const;

 private:
  struct Task {
    CTsProgramRecorder* pOwner;
    int nSlot;
    HANDLE hThread;
    DWORD dwThreadId;
    std::atomic<uint16_t> wServiceId;  // 0 when the entry is free
    std::atomic<int> bInUse;
    RecordTaskRequest request;
    char fileName[256];
    CCirBuffer* pRing;
    std::atomic<int> bStop;
    std::atomic<DWORD> dwContinuityErrors;
    std::atomic<DWORD> dwSyncErrors;
    std::atomic<ULONGLONG> qwRecordedMs;
    std::atomic<ULONGLONG> qwBytes;
  };

  static DWORD RecordThreadProc(LPVOID pParameter);
  DWORD RecordTask(Task& task);
  // Waits for the task's thread in rounds of 1000 ms, logging each long round.
  void JoinTask(Task& task);

  int m_nPacketLength;
  CLogFile* m_pLog;
  CRITICAL_SECTION m_csTasks;
  Task m_tasks[kSlots];
};
