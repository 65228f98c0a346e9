#include "sdk/ts/TsProgramRecorder.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win/Afx.h"
#include "sdk/api/LogFile.h"
#include "sdk/ts/BufferedFile.h"
#include "sdk/ts/CirBuffer.h"
#include "sdk/ts/PsWriter.h"
#include "sdk/tstools/ProgramEntry.h"
#include "sdk/tstools/VideoHeaderParser.h"

namespace {

constexpr DWORD kJoinRoundMs = 1000;
constexpr int kTsBytes = 188;            // the part of each packet a task reads
constexpr int kReadPackets = 348;        // packets taken from the ring per round
constexpr int kIdleRoundsBeforeLog = 50000;
constexpr int kHeaderTestBytes = 512;    // collected video bytes before the header test
constexpr uint64_t kTimeBaseUnset = 0x8000000000000000ull;
constexpr uint64_t kClockRate = 27000000;
constexpr uint64_t kBytesPerSecond = 2401587;  // the byte rate the clock references follow
constexpr int kPackHeaderBytes = 14;
constexpr int kMaxStuffing = 16;
constexpr int kPrivateHeaderBytes = 4;
constexpr uint8_t kPrivateHeader[kPrivateHeaderBytes] = {0x80, 0x01, 0x00, 0x02};
constexpr uint8_t kEndCode[4] = {0x00, 0x00, 0x01, 0xB9};
constexpr int kVideoStreamId = 0xE0;

bool IsSyncByte(uint8_t b) { return b == 0x47 || b == 0x72 || b == 0x29; }

// The stream kind of the audio from the PMT's stream type, and its stream id
// in the program stream.
int AudioKind(int streamType) {
  if (streamType == 3) return kEntryMpeg1Audio;
  if (streamType == 4) return kEntryMpeg2Audio;
  return kEntryAc3Audio;
}
int StreamIdOfKind(int kind) {
  if (kind == kEntryMpegVideo) return kVideoStreamId;
  return kind == kEntryAc3Audio ? 0xBD : 0xC0;
}

// The PES start of a packet: -2 no sync byte, -1 no unit start, -4 the PES
// header would not fit the packet, 0 a clear PES start, 1 a payload that is
// no PES (scrambled).
int CheckPesStart(const uint8_t* p) {
  if (p[0] != 0x47) return -2;
  if (!(p[1] & 0x40)) return -1;
  const int afc = (p[3] >> 4) & 3;
  const int offset = afc == 1 ? 0 : p[4] + 1;
  const int at = 4 + offset;
  // The header data length sits 8 bytes into the PES.
  if (at + 8 >= kTsBytes || offset + p[at + 8] + 13 > 187) return -4;
  return p[at] == 0 && p[at + 1] == 0 && p[at + 2] == 1 ? 0 : 1;
}

// The 33-bit time stamp of five PES header bytes, marker bits skipped.
uint64_t PesTimeStamp(const uint8_t* b) {
  return (static_cast<uint64_t>((b[0] >> 1) & 0x07) << 30) | (static_cast<uint64_t>(b[1]) << 22) |
         (static_cast<uint64_t>(b[2] >> 1) << 15) | (static_cast<uint64_t>(b[3]) << 7) | (b[4] >> 1);
}

}  // namespace

CRITICAL_SECTION& CTsProgramRecorder::RecordingLock() {
  static CRITICAL_SECTION* lock = [] {
    auto* cs = new CRITICAL_SECTION;  // lives as long as the process
    InitializeCriticalSection(cs);
    return cs;
  }();
  return *lock;
}

void CTsProgramRecorder::Log(const char* format, ...) const {
  if (!m_pLog) return;
  char text[CLogFile::kTextBufferSize - 100];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  m_pLog->WriteFormat("%s", text);
}

CTsProgramRecorder::CTsProgramRecorder(int nPacketLength, CLogFile* pLog)
    : m_nPacketLength(IsTsPacketLength(nPacketLength) ? nPacketLength : 188), m_pLog(pLog), m_tasks(new Task[kSlots]) {
  if (m_nPacketLength != nPacketLength) Log("CTsProgramRecorder  packet length %d taken as 188\n", nPacketLength);
  InitializeCriticalSection(&m_csTasks);
  for (int i = 0; i < kSlots; ++i) {
    Task& t = m_tasks[i];
    t.pOwner = this;
    t.hThread = nullptr;
    t.dwThreadId = 0;
    t.wSlot = static_cast<uint16_t>(i);
    t.wServiceId = 0;
    t.bInUse = 0;
    memset(&t.params, 0, sizeof t.params);
    t.bStop = 0;
    t.dwContinuityErrors = 0;
    t.dwSyncErrors = 0;
    t.qwRecordedTicks = 0;
    t.dwFrameTicks = kDefaultFrameTicks;
    t.qwBytes = 0;
    t.nResult = -1;
    for (Continuity& c : t.continuity) c = Continuity{1, 0};
  }
}

CTsProgramRecorder::~CTsProgramRecorder() {
  StopAllTasks();
  for (int i = 0; i < kSlots; ++i) JoinTask(m_tasks[i]);
  DeleteCriticalSection(&m_csTasks);
  delete[] m_tasks;
}

int CTsProgramRecorder::StartTask(const RecordTaskRequest* pRequest, int nSlot, CCirBuffer* pRing,
                                  CTsProgramRecorder* /*pRecorder*/) {
  if (!pRequest || !pRing || nSlot < 0 || nSlot >= kSlots) {
    Log("CTsProgramRecorder::StartTask  request, ring or slot %d refused\n", nSlot);
    return -1;
  }
  const uint16_t serviceId = static_cast<uint16_t>(pRequest->dwServiceId);
  if (!pRequest->pszFileName || !*pRequest->pszFileName) {
    Log("CTsProgramRecorder::StartTask  service %d: no file name\n", static_cast<int>(serviceId));
    return -1;
  }
  // The name as the code page's text; a longer one would be cut to another file's name.
  const std::string narrow = qmwin::ToUtf8(pRequest->pszFileName);
  if (narrow.size() > static_cast<size_t>(kMaxFileNameBytes)) {
    Log("CTsProgramRecorder::StartTask  service %d: the file name has %zu bytes, more than %d\n",
        static_cast<int>(serviceId), narrow.size(), kMaxFileNameBytes);
    return -1;
  }
  qmwin::CriticalSectionLock lock(&m_csTasks);
  Task& t = m_tasks[nSlot];
  if (t.hThread) {
    Log("CTsProgramRecorder::StartTask  slot %d still held\n", nSlot);
    return -1;
  }
  RecordTaskParameters& p = t.params;
  memset(&p, 0, sizeof p);
  p.wServiceId = serviceId;
  p.wVideoPid = static_cast<uint16_t>(pRequest->dwVideoPid);
  p.wAudioPid = static_cast<uint16_t>(pRequest->dwAudioPid);
  p.wAudioStreamType = static_cast<uint16_t>(pRequest->dwAudioStreamType);
  memcpy(p.szFileName, narrow.data(), narrow.size());
  p.pRing = pRing;
  p.wSlot = static_cast<uint16_t>(nSlot);
  p.pLog = m_pLog;
  t.bStop = 0;
  for (Continuity& c : t.continuity) c = Continuity{1, 0};
  t.dwContinuityErrors = 0;
  t.dwSyncErrors = 0;
  t.qwRecordedTicks = 0;
  t.dwFrameTicks = kDefaultFrameTicks;
  t.qwBytes = 0;
  t.nResult = -1;
  t.hThread = CreateThread(nullptr, 0, &CTsProgramRecorder::RecordThreadProc, &t, 0, &t.dwThreadId);
  if (!t.hThread) {
    p.pRing = nullptr;
    Log("CTsProgramRecorder::StartTask  no thread for slot %d\n", nSlot);
    return -1;
  }
  t.bInUse = 1;
  t.wServiceId = serviceId;
  Log("开始录制任务 %d", static_cast<int>(serviceId));
  return 0;
}

int CTsProgramRecorder::StopTask(const RecordTaskRequest* pRequest) {
  if (!pRequest) {
    Log("CTsProgramRecorder::StopTask  no request\n");
    return -1;
  }
  const uint16_t id = static_cast<uint16_t>(pRequest->dwServiceId);
  Log("停止录制任务 %d", static_cast<int>(id));
  qmwin::CriticalSectionLock lock(&m_csTasks);
  for (int i = 0; i < kSlots; ++i) {
    Task& t = m_tasks[i];
    // A task told to stop by StopAllTasks is left to ReleaseEndedTask.
    if (!t.bInUse || t.bStop || t.wServiceId != id) continue;
    t.bStop = 1;
    t.dwContinuityErrors = 0;
    t.dwSyncErrors = 0;
    t.wServiceId = 0;
    t.bInUse = 0;
    JoinTask(t);
    return 0;
  }
  return -1;
}

int CTsProgramRecorder::StopAllTasks() {
  for (int i = 0; i < kSlots; ++i) m_tasks[i].bStop = 1;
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
  t.params.pRing = nullptr;
  t.wServiceId = 0;
  t.bInUse = 0;
  return 1;
}

void CTsProgramRecorder::JoinTask(Task& t) {
  if (!t.hThread) return;
  while (WaitForSingleObject(t.hThread, kJoinRoundMs) != WAIT_OBJECT_0)
    Log("CTsProgramRecorder  waiting for the task of slot %d\n", static_cast<int>(t.wSlot));
  CloseHandle(t.hThread);
  t.hThread = nullptr;
  t.params.pRing = nullptr;
}

int CTsProgramRecorder::GetRecordTime(DWORD dwServiceId, MediaTimeCode* pTime) {
  if (!pTime) return 1;
  const uint16_t id = static_cast<uint16_t>(dwServiceId);
  for (int i = 0; i < kSlots; ++i) {
    const Task& t = m_tasks[i];
    if (!t.bInUse || t.wServiceId != id) continue;
    const ULONGLONG ticks = t.qwRecordedTicks;
    const uint32_t frameTicks = t.dwFrameTicks;
    const ULONGLONG seconds = ticks / kTicksPerSecond;
    pTime->nHours = static_cast<int32_t>((seconds / 3600) % 24);
    pTime->nMinutes = static_cast<int32_t>((seconds / 60) % 60);
    pTime->nSeconds = static_cast<int32_t>(seconds % 60);
    pTime->nFrames = static_cast<int32_t>((ticks % kTicksPerSecond) / (frameTicks ? frameTicks : kDefaultFrameTicks));
  }
  return 1;
}

uint32_t CTsProgramRecorder::FrameTicksOfCode(int nFrameRateCode) {
  // 27,000,000 / frame rate: 24000/1001, 24, 25, 30000/1001, 30, 50, 60000/1001, 60.
  static const uint32_t kTicks[9] = {0, 1126125, 1125000, 1080000, 900900, 900000, 540000, 450450, 450000};
  return nFrameRateCode >= 1 && nFrameRateCode <= 8 ? kTicks[nFrameRateCode] : 0;
}

int CTsProgramRecorder::GetRecordStatus(DWORD dwServiceId, DWORD* pdwContinuityErrors, DWORD* pdwSyncErrors) {
  const uint16_t id = static_cast<uint16_t>(dwServiceId);
  int found = 0;
  for (int i = 0; i < kSlots; ++i) {
    const Task& t = m_tasks[i];
    if (!t.bInUse || t.wServiceId != id) continue;
    if (pdwContinuityErrors) *pdwContinuityErrors = t.dwContinuityErrors;
    if (pdwSyncErrors) *pdwSyncErrors = t.dwSyncErrors;
    found = 1;
  }
  return found;
}

int CTsProgramRecorder::ReservedQuery(void* /*pValue*/) { return 1; }

ULONGLONG CTsProgramRecorder::GetByteCount(int nSlot) const {
  return nSlot >= 0 && nSlot < kSlots ? m_tasks[nSlot].qwBytes.load() : 0;
}

int CTsProgramRecorder::FindTask(DWORD dwServiceId) const {
  const uint16_t id = static_cast<uint16_t>(dwServiceId);
  for (int i = 0; i < kSlots; ++i) {
    const Task& t = m_tasks[i];
    if (t.bInUse && !t.bStop && t.wServiceId == id) return i;
  }
  return -1;
}

int CTsProgramRecorder::GetTaskResult(int nSlot) const {
  return nSlot >= 0 && nSlot < kSlots ? m_tasks[nSlot].nResult.load() : -1;
}

// ---- the record task ----

// One run of a record task: its two streams, its file and its clock.
class CTsProgramRecorder::TaskRun {
 public:
  TaskRun(CTsProgramRecorder& recorder, Task& task)
      : m_recorder(recorder), m_task(task), m_params(task.params), m_packetLength(recorder.m_nPacketLength) {}
  ~TaskRun() {
    if (m_pFile) BufferedFileClose(m_pFile);
    FreeBuffers();
    delete m_pStreams;
  }
  TaskRun(const TaskRun&) = delete;
  TaskRun& operator=(const TaskRun&) = delete;

  DWORD Run();

 private:
  bool Setup();
  void FreeBuffers();
  // One packet (its first 188 bytes); false when the task must end.
  bool Packet(const uint8_t* p);
  void CheckContinuity(const uint8_t* p, uint16_t pid);
  void TakeTimeBase(const uint8_t* p);
  // Creates the file with its first pack; false when the task must end.
  bool BeginFile();
  bool OpenForAppend();
  // The collected PES as packs; false after a failed write.
  bool WriteCollected(ProgramEntry& stream);
  bool Write(const void* data, int n);
  void Append(ProgramEntry& stream, const uint8_t* payload, int n);
  void HeaderTest(ProgramEntry& stream);
  // Picture start codes in n elementary bytes.
  static int CountPictures(const uint8_t* es, int n);
  // A frame_rate_code that a sequence header gave: the duration of the next pictures.
  void TakeFrameRate(int nFrameRateCode);
  // Written pictures add their duration to the recorded time.
  void AddPictures(int pictures);
  void ClearCollecting() {
    for (int i = 0; i < m_pStreams->nCount; ++i) m_pStreams->entries[i].bGathering = 0;
  }
  int StreamId(const ProgramEntry& stream) const {
    return stream.nType == kEntryMpegVideo ? kVideoStreamId : m_audioStreamId;
  }
  void Log(const char* format, ...) const __attribute__((format(printf, 2, 3)));

  CTsProgramRecorder& m_recorder;
  Task& m_task;
  const RecordTaskParameters& m_params;
  const int m_packetLength;
  ProgramEntryTable* m_pStreams = nullptr;
  ProgramEntry* m_pVideo = nullptr;
  ProgramEntry* m_pAudio = nullptr;
  int m_audioKind = 0;
  int m_audioStreamId = 0;
  BufferedFile* m_pFile = nullptr;
  bool m_bScrambled = true;
  int m_nLastScrambleResult = -1;
  bool m_bStarted = false;
  bool m_bError = false;
  bool m_bNoFile = false;
  bool m_bSequenceSeen = false;
  bool m_bHeaderValid = false;
  uint64_t m_qwTimeBase = kTimeBaseUnset;
  int m_nFrameRateCode = 0;
  // Pictures written before any sequence header told the stream's frame
  // rate: counted at the default duration until it is known.
  uint64_t m_qwPicturesAtDefault = 0;
  bool m_bFrameRateKnown = false;
  uint64_t m_qwByteCounter = 0;
  int m_nIdle = 0;
  VideoSequenceInfo m_sequence{};
};

void CTsProgramRecorder::TaskRun::Log(const char* format, ...) const {
  if (!m_params.pLog) return;
  char text[CLogFile::kTextBufferSize - 100];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  m_params.pLog->WriteFormat("%s", text);
}

bool CTsProgramRecorder::TaskRun::Setup() {
  m_pStreams = new ProgramEntryTable;
  memset(m_pStreams, 0, sizeof *m_pStreams);
  m_audioKind = AudioKind(m_params.wAudioStreamType);
  m_audioStreamId = StreamIdOfKind(m_audioKind);
  // PID 0 is the PAT, never a stream of the program: it stands for a missing one.
  auto add = [&](uint16_t pid, int kind, int capacity) -> ProgramEntry* {
    ProgramEntry& e = m_pStreams->entries[m_pStreams->nCount++];
    e.dwPid = pid;
    e.nKind = 2;
    e.nType = kind;
    e.nCapacity = capacity;
    e.pGather = static_cast<uint8_t*>(malloc(static_cast<size_t>(capacity)));
    return &e;
  };
  if (m_params.wVideoPid != 0) m_pVideo = add(m_params.wVideoPid, kEntryMpegVideo, kVideoBufferBytes);
  if (m_params.wAudioPid != 0 && m_params.wAudioPid != m_params.wVideoPid)
    m_pAudio = add(m_params.wAudioPid, m_audioKind, kAudioBufferBytes);
  for (int i = 0; i < m_pStreams->nCount; ++i)
    if (!m_pStreams->entries[i].pGather) {
      Log("录制任务 %d 没有内存 (no collection buffer)\n", static_cast<int>(m_params.wServiceId));
      return false;
    }
  m_task.qwRecordedTicks = 0;
  m_task.dwFrameTicks = kDefaultFrameTicks;
  m_task.dwContinuityErrors = 0;
  m_task.dwSyncErrors = 0;
  return true;
}

void CTsProgramRecorder::TaskRun::FreeBuffers() {
  if (!m_pStreams) return;
  for (int i = 0; i < m_pStreams->nCount; ++i) {
    free(m_pStreams->entries[i].pGather);
    m_pStreams->entries[i].pGather = nullptr;
  }
}

DWORD CTsProgramRecorder::TaskRun::Run() {
  const int serviceId = m_params.wServiceId;
  if (!Setup()) return 1;
  const size_t length = static_cast<size_t>(m_packetLength);
  uint8_t* chunk = static_cast<uint8_t*>(malloc(length * kReadPackets));
  if (!chunk) {
    Log("录制任务 %d 没有内存 (no read buffer)\n", serviceId);
    return 1;
  }
  CCirBuffer* ring = m_params.pRing;
  bool leave = false;
  while (!leave) {
    // Whole packets only: the ring has one writer, so what it holds now stays.
    DWORD packets = ring->GetStoredBytes() / static_cast<DWORD>(length);
    if (packets > static_cast<DWORD>(kReadPackets)) packets = kReadPackets;
    if (packets == 0 || ring->Read(chunk, packets * static_cast<DWORD>(length)) == 0) {
      if (m_task.bStop) break;
      if (++m_nIdle > kIdleRoundsBeforeLog) {
        Log("录制任务 %d 无数据输入", serviceId);
        m_nIdle = 0;
      }
      Sleep(1);
      continue;
    }
    for (DWORD i = 0; i < packets && !leave; ++i) leave = !Packet(chunk + i * length);
    // Counted once they are recorded, so that a reader of the count sees their effects.
    m_task.qwBytes += packets * length;
  }
  free(chunk);
  if (m_bNoFile) return 1;  // the file could not be created: no end code, result 1
  if (!m_bError) {
    qmwin::CriticalSectionLock lock(&RecordingLock());
    // A task that never began its file makes it now, without what a file of that name held before.
    if (!m_pFile && !m_bStarted) {
      m_pFile = BufferedFileOpen(m_params.szFileName, "wb", kFileBufferBytes, false, false, nullptr);
      if (!m_pFile) Log(" \n @@@@@@@@@@@@@@Creat file erorr!!!!@@@@@@@@@@@@@");
    }
    if (OpenForAppend() && Write(kEndCode, sizeof kEndCode)) m_qwByteCounter += sizeof kEndCode;
  }
  if (m_pFile) {
    BufferedFileClose(m_pFile);
    m_pFile = nullptr;
  }
  m_task.qwRecordedTicks = 0;
  m_task.dwContinuityErrors = 0;
  m_task.dwSyncErrors = 0;
  FreeBuffers();
  Log("%d  convert end\n", serviceId);
  return 0;
}

bool CTsProgramRecorder::TaskRun::Packet(const uint8_t* p) {
  const int serviceId = m_params.wServiceId;
  if (!IsSyncByte(p[0])) {
    ClearCollecting();
    ++m_task.dwSyncErrors;
    Log("录制任务 %d 同步字节错误", serviceId);
    return true;
  }
  const uint16_t pid = static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]);
  ProgramEntry* stream = FindProgramEntry(m_pStreams, pid);
  if (!stream) return true;
  CheckContinuity(p, pid);
  ++stream->nPacketCount;
  const bool unitStart = (p[1] & 0x40) != 0;
  if (unitStart) {
    const int scrambled = CheckPesStart(p);
    if (scrambled == 0) {
      m_bScrambled = false;
    } else if (scrambled == 1) {
      // Logged once per run of scrambled unit starts, not for every PES.
      if (m_nLastScrambleResult != 1) Log("%d ts流加扰！！ ", serviceId);
      m_bScrambled = true;
    }
    if (scrambled == 0 || scrambled == 1) m_nLastScrambleResult = scrambled;
  }
  if (p[1] & 0x80) {
    stream->bGathering = 0;
    Log("Error bit set in packet\n");
    return true;
  }
  const int afc = (p[3] >> 4) & 3;
  int offset = 0;
  bool bad = false;
  if (afc == 0) {
    Log("Bad adaption code (code was 0)!\n");
    bad = true;
  } else if (afc == 2) {
    offset = 184;
  } else if (afc == 3) {
    offset = p[4] + 1;
    if (offset > 184) {
      Log("Invalid adapt len (was > 183)!\n");
      bad = true;
    }
  }
  if (bad) {
    ClearCollecting();
    Log(" discard any packets in progress\n");
    return true;
  }
  // The time base comes from the video; a program without video takes it from its audio.
  if (stream == m_pVideo || (!m_pVideo && stream == m_pAudio)) TakeTimeBase(p);
  if (!m_bScrambled && !m_bStarted && m_qwTimeBase != kTimeBaseUnset) {
    if (!BeginFile()) return false;
  }
  if (!m_bStarted) return true;
  if (unitStart) {
    bool wrote = false;
    {
      qmwin::CriticalSectionLock lock(&RecordingLock());
      // A video PES too short for the test while it was collected is tested
      // now: none is written before the first sequence or group header.
      if (stream == m_pVideo && stream->bGathering && !stream->bHeaderFound && stream->nFill > 0) HeaderTest(*stream);
      if (stream->bGathering && stream->nFill > 0) {
        if (!WriteCollected(*stream)) {
          m_bError = true;
          return false;
        }
        wrote = true;
      }
      stream->bGathering = 1;
      stream->nFill = 0;
      stream->bHeaderFound = 0;
    }
    // Leaves the lock to the other tasks for a moment after each PES.
    if (wrote) Sleep(1);
  }
  if (!stream->bGathering || m_bScrambled) return true;
  Append(*stream, p + 4 + offset, 184 - offset);
  if (stream == m_pVideo && stream->bGathering && !stream->bHeaderFound && stream->nFill > kHeaderTestBytes)
    HeaderTest(*stream);
  return true;
}

void CTsProgramRecorder::TaskRun::CheckContinuity(const uint8_t* p, uint16_t pid) {
  Continuity& c = m_task.continuity[pid];
  const uint8_t counter = p[3] & 0x0F;
  const bool payload = (p[3] & 0x10) != 0;
  if (c.bFirst) {
    c.bFirst = 0;
  } else {
    const bool inOrder = payload ? counter == ((c.nCounter + 1) & 0x0F) : counter == c.nCounter;
    if (!inOrder) {
      ++m_task.dwContinuityErrors;
      m_qwTimeBase = kTimeBaseUnset;
    }
  }
  c.nCounter = counter;
}

void CTsProgramRecorder::TaskRun::TakeTimeBase(const uint8_t* p) {
  if (!(p[1] & 0x40) || !(p[3] & 0x10)) return;
  int at = 4;
  if (p[3] & 0x20) {
    if (p[4] > 182) return;
    at += p[4] + 1;
  }
  const uint8_t* pes = p + at;
  const int payload = kTsBytes - at;
  if (payload <= 9 || pes[0] != 0 || pes[1] != 0 || pes[2] != 1) return;
  if (pes[8] + 9 > payload) return;
  const int id = pes[3];
  // Video, MPEG audio, and private stream 1 for AC-3 when the audio is the clock.
  const bool accepted = (id >= 0xE0 && id <= 0xEF) || (id >= 0xC0 && id <= 0xCF) || (id == 0xBD && !m_pVideo);
  if (!accepted) return;
  const int flags = pes[7] >> 6;
  uint64_t stamp;
  if (flags == 3 && pes[8] >= 10) {
    stamp = PesTimeStamp(pes + 14);
  } else if ((flags == 2 || flags == 3) && pes[8] >= 5) {
    stamp = PesTimeStamp(pes + 9);
  } else {
    return;
  }
  if (m_qwTimeBase == kTimeBaseUnset) m_qwTimeBase = stamp * 300;
}

bool CTsProgramRecorder::TaskRun::BeginFile() {
  qmwin::CriticalSectionLock lock(&RecordingLock());
  m_pFile = BufferedFileOpen(m_params.szFileName, "wb", kFileBufferBytes, false, false, nullptr);
  if (!m_pFile) {
    Log(" \n @@@@@@@@@@@@@@Creat file erorr!!!!@@@@@@@@@@@@@");
    m_bNoFile = true;
    m_bError = true;
    return false;
  }
  const int videoId = m_pVideo ? kVideoStreamId : 0;
  const int audioPid = m_pAudio ? m_params.wAudioPid : -1;
  const bool ok = WritePackStart(m_pFile, videoId, m_audioStreamId, m_params.wVideoPid, audioPid, m_qwTimeBase);
  BufferedFileClose(m_pFile);  // reopened for appending at the first PES
  m_pFile = nullptr;
  if (!ok) {
    Log("录制任务 %d 写文件失败 (the first pack was not written)\n", static_cast<int>(m_params.wServiceId));
    m_bError = true;
    return false;
  }
  m_qwByteCounter = kPsPackBytes;
  m_bStarted = true;
  return true;
}

bool CTsProgramRecorder::TaskRun::OpenForAppend() {
  if (m_pFile) return true;
  m_pFile = BufferedFileOpen(m_params.szFileName, "wb", kFileBufferBytes, true, true, nullptr);
  if (!m_pFile) Log(" \n @@@@@@@@@@@@@@Creat file erorr!!!!@@@@@@@@@@@@@");
  return m_pFile != nullptr;
}

bool CTsProgramRecorder::TaskRun::Write(const void* data, int n) {
  if (n <= 0) return true;
  if (BufferedFileWrite(data, n, 1, m_pFile) == 1) return true;
  Log("录制任务 %d 写文件失败\n", static_cast<int>(m_params.wServiceId));
  return false;
}

bool CTsProgramRecorder::TaskRun::WriteCollected(ProgramEntry& stream) {
  uint8_t* buffer = stream.pGather;
  const int fill = stream.nFill;
  if (&stream == m_pVideo && m_bHeaderValid) {
    ParseVideoHeaders(buffer, fill, 0, &m_sequence, nullptr);
    if (m_sequence.nFrameRateCode != 0) TakeFrameRate(m_sequence.nFrameRateCode);
  }
  const int extra = stream.nType == kEntryAc3Audio ? kPrivateHeaderBytes : 0;
  // A collection that is no whole PES header is dropped before anything is written.
  if (fill < 9 || buffer[0] != 0 || buffer[1] != 0 || buffer[2] != 1 || buffer[8] + 9 > fill) {
    Log(" alen error ");
    return true;
  }
  if (!OpenForAppend()) return false;
  // The pictures of this PES, counted before the packs write continuation headers over its bytes.
  const int pictures = &stream == m_pVideo ? CountPictures(buffer + 9 + buffer[8], fill - 9 - buffer[8]) : 0;
  const int streamId = StreamId(stream);
  int c = 0;
  int64_t w = 0;
  while (c < fill) {
    int L = fill - c + extra + kPackHeaderBytes;
    if (L > kPsPackBytes) L = kPsPackBytes;
    int s = 0;
    if (L < kPsPackBytes && kPsPackBytes - L <= kMaxStuffing) {
      s = kPsPackBytes - L;
      L = kPsPackBytes;
    }
    uint8_t* pes = buffer + c;
    const int headerData = pes[8];
    if (headerData + s > 255) {
      Log(" alen error ");
      break;  // no room for the stuffing in this header
    }
    uint64_t clock = m_qwByteCounter * kClockRate / kBytesPerSecond;
    if (m_qwTimeBase != kTimeBaseUnset) clock += m_qwTimeBase;
    if (!WritePackHeader(m_pFile, clock)) return false;
    pes[3] = static_cast<uint8_t>(streamId);
    pes[4] = static_cast<uint8_t>((L - 20) >> 8);
    pes[5] = static_cast<uint8_t>(L - 20);
    const int h = headerData + 9;
    pes[8] = static_cast<uint8_t>(headerData + s);
    const int p = L - h - kPackHeaderBytes - s - extra;
    if (p < 0 || c + h + p > fill) {
      Log(" alen error ");
      break;
    }
    if (!Write(pes, h)) return false;
    m_qwByteCounter += static_cast<uint64_t>(h);
    static const uint8_t kStuffing[kMaxStuffing] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    if (!Write(kStuffing, s)) return false;
    m_qwByteCounter += static_cast<uint64_t>(s);
    if (extra) {
      if (!Write(kPrivateHeader, extra)) return false;
      m_qwByteCounter += static_cast<uint64_t>(extra);
    }
    if (!Write(pes + h, p)) return false;
    w += L;
    m_qwByteCounter += static_cast<uint64_t>(L);
    c += h + p;
    if (c >= fill) break;
    // The next pack's PES header goes over bytes already written.
    c -= 9;
    WritePesHeader(buffer + c, streamId, 0, kPsNoTimestamp, kPsNoTimestamp);
  }
  const int rest = static_cast<int>(w % kPsPackBytes);
  if (rest != 0) {
    if (!WritePadding(m_pFile, kPsPackBytes - rest)) return false;
    m_qwByteCounter += static_cast<uint64_t>(kPsPackBytes - rest);
  }
  AddPictures(pictures);
  return true;
}

int CTsProgramRecorder::TaskRun::CountPictures(const uint8_t* es, int n) {
  int pictures = 0;
  for (int i = 0; i + 3 < n; ++i)
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0) {
      ++pictures;
      i += 3;
    }
  return pictures;
}

void CTsProgramRecorder::TaskRun::TakeFrameRate(int nFrameRateCode) {
  const uint32_t ticks = FrameTicksOfCode(nFrameRateCode);
  if (ticks == 0) return;  // a code the table does not hold: the duration stays
  m_nFrameRateCode = nFrameRateCode;
  if (!m_bFrameRateKnown) {
    // The pictures counted at the default duration get the stream's own.
    m_bFrameRateKnown = true;
    const uint64_t recorded = m_task.qwRecordedTicks;
    m_task.qwRecordedTicks = recorded - m_qwPicturesAtDefault * kDefaultFrameTicks + m_qwPicturesAtDefault * ticks;
    m_qwPicturesAtDefault = 0;
  }
  m_task.dwFrameTicks = ticks;
}

void CTsProgramRecorder::TaskRun::AddPictures(int pictures) {
  if (pictures <= 0) return;
  if (!m_bFrameRateKnown) m_qwPicturesAtDefault += static_cast<uint64_t>(pictures);
  m_task.qwRecordedTicks += static_cast<uint64_t>(pictures) * m_task.dwFrameTicks;
}

void CTsProgramRecorder::TaskRun::Append(ProgramEntry& stream, const uint8_t* payload, int n) {
  if (n <= 0) return;
  if (stream.nFill + n > stream.nCapacity) {
    // A PES larger than its buffer is dropped.
    stream.bGathering = 0;
    return;
  }
  const int from = stream.nFill;
  memcpy(stream.pGather + from, payload, static_cast<size_t>(n));
  stream.nFill += n;
}

void CTsProgramRecorder::TaskRun::HeaderTest(ProgramEntry& stream) {
  m_bHeaderValid = false;
  const uint8_t* b = stream.pGather;
  const int fill = stream.nFill;
  for (int i = 0; i + 3 < fill; ++i) {
    if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1) continue;
    const uint8_t code = b[i + 3];
    if (code == 0xB3 || code == 0xB8) {
      m_bHeaderValid = true;
      break;
    }
    // picture_coding_type: bits 5..3 of the second byte behind the picture start code.
    if (code == 0x00 && i + 5 < fill && ((b[i + 5] >> 3) & 7) == 1) break;
  }
  if (m_bHeaderValid) m_bSequenceSeen = true;
  if (m_bSequenceSeen || m_bHeaderValid) {
    stream.bHeaderFound = 1;
  } else {
    stream.bGathering = 0;  // no video before the first sequence or group header
  }
}

DWORD CTsProgramRecorder::RecordThreadProc(LPVOID pParameter) {
  Task* t = static_cast<Task*>(pParameter);
  DWORD result;
  {
    TaskRun run(*t->pOwner, *t);
    result = run.Run();
  }
  t->nResult = static_cast<int>(result);
  return result;
}
