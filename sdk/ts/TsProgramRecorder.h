// The program recorder: records single programs of the incoming transport
// stream as MPEG-2 program-stream files. One task per recorded program, each
// a thread that reads the byte ring the program engine feeds with the whole
// incoming stream, keeps the video and audio PIDs of its program, reassembles
// their PES packets and writes them as 2048-byte packs.
//
// Every task of every recorder takes one process-wide recording lock around
// the creation of its file and around each PES it writes.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/win/Kernel.h"
#include "platform/win/WinTypes.h"
#include "sdk/ts/TsTypes.h"

class CCirBuffer;
class CLogFile;

// What a task records: the request's low 16 bits, the file name in the code
// page, its ring (the engine's) and its slot.
struct RecordTaskParameters {
  uint16_t wServiceId;
  uint16_t wVideoPid;         // 0: the program has no video
  uint16_t wAudioPid;         // 0: the program has no audio
  uint16_t wAudioStreamType;  // the PMT's stream type of the audio
  char szFileName[256];
  CCirBuffer* pRing;
  uint16_t wSlot;
  CLogFile* pLog;
};

class CTsProgramRecorder {
 public:
  static constexpr int kSlots = 12;
  static constexpr int kPids = 8192;
  static constexpr uint32_t kFileBufferBytes = 524288;
  static constexpr int kVideoBufferBytes = 2097152;
  static constexpr int kAudioBufferBytes = 262144;
  static constexpr int kMaxFileNameBytes = 255;
  static constexpr uint64_t kTicksPerSecond = 27000000;
  // One picture at 25 frames/s: the duration taken until the stream's
  // sequence header has told its own.
  static constexpr uint32_t kDefaultFrameTicks = 1080000;

  // One picture of the MPEG-2 frame_rate_code in 27 MHz ticks (exact for
  // every code of the table); 0 for a code that the table does not hold.
  static uint32_t FrameTicksOfCode(int nFrameRateCode);

  CTsProgramRecorder(int nPacketLength, CLogFile* pLog);
  // Tells every task to stop and waits until each has ended, so that no task
  // reads its slot, its ring or the recording lock afterwards.
  virtual ~CTsProgramRecorder();
  CTsProgramRecorder(const CTsProgramRecorder&) = delete;
  CTsProgramRecorder& operator=(const CTsProgramRecorder&) = delete;

  // Starts the task of slot nSlot over pRing (the caller's, alive until the
  // task has ended). 0; -1 (logged) for a missing request or ring, a missing
  // file name or one longer than 255 bytes in the code page, a slot out of
  // range or still held, or a thread that cannot be started.
  int StartTask(const RecordTaskRequest* pRequest, int nSlot, CCirBuffer* pRing, CTsProgramRecorder* pRecorder);
  // Stops the first task of the request's service id and waits until its
  // thread has ended: 0; -1 when no running task has that service id.
  int StopTask(const RecordTaskRequest* pRequest);
  // Tells every task to stop; waits for none. 0.
  int StopAllTasks();
  // For a slot told to stop: 1 once its thread has ended (its entry is then
  // free and its ring no longer read), 0 while it runs on. Waits up to dwWaitMs.
  int ReleaseEndedTask(int nSlot, DWORD dwWaitMs);

  // The recorded time of the last task of the service id, its frames counted
  // in the stream's own frames; untouched when none matches. 1.
  int GetRecordTime(DWORD dwServiceId, MediaTimeCode* pTime);
  // The continuity-error and sync-error counts of the last task of the
  // service id: 1; untouched and 0 when none matches.
  int GetRecordStatus(DWORD dwServiceId, DWORD* pdwContinuityErrors, DWORD* pdwSyncErrors);
  int ReservedQuery(void* pValue);
  // Bytes the slot's task has taken from its ring.
  ULONGLONG GetByteCount(int nSlot) const;
  // Slot of a running task (not told to stop) of the service id, or -1.
  int FindTask(DWORD dwServiceId) const;
  // The result of the slot's last task once it has ended (0 recorded, 1 no
  // buffers or no file), -1 while none has ended.
  int GetTaskResult(int nSlot) const;

  // The process-wide recording lock (created on first use).
  static CRITICAL_SECTION& RecordingLock();

 private:
  struct Continuity {
    uint8_t bFirst;    // no packet of the PID seen yet
    uint8_t nCounter;  // the last continuity counter
  };
  struct Task {
    CTsProgramRecorder* pOwner;
    HANDLE hThread;
    DWORD dwThreadId;
    // The task-table entry: slot index and service id (0 when free).
    uint16_t wSlot;
    std::atomic<uint16_t> wServiceId;
    std::atomic<int> bInUse;
    RecordTaskParameters params;
    std::atomic<int> bStop;
    std::atomic<DWORD> dwContinuityErrors;
    std::atomic<DWORD> dwSyncErrors;
    // The recorded time in 27 MHz ticks (the pictures written, each of its
    // stream's own frame duration) and the duration of one picture now.
    std::atomic<ULONGLONG> qwRecordedTicks;
    std::atomic<uint32_t> dwFrameTicks;
    std::atomic<ULONGLONG> qwBytes;
    std::atomic<int> nResult;
    Continuity continuity[kPids];
  };
  class TaskRun;

  static DWORD RecordThreadProc(LPVOID pParameter);
  // Waits for the task's thread in rounds of 1000 ms, logging each long round.
  void JoinTask(Task& task);
  void Log(const char* format, ...) const __attribute__((format(printf, 2, 3)));

  int m_nPacketLength;
  CLogFile* m_pLog;
  CRITICAL_SECTION m_csTasks;
  Task* m_tasks;  // kSlots
};
