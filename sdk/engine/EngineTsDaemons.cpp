// The two transport-stream daemons of the engine and the program selection
// around them. The service daemon waits until the demultiplexer knows the
// programs of the ASI input, chooses the program (the one the application
// selected, the one stored in the EEPROM, or the stream's first one),
// remembers the choice in the EEPROM and (re)starts the player's
// transport-stream graph for the program's PIDs whenever a restart is
// requested. The playback daemon restarts encoder channel 0 after its frame
// feed overflowed.
#include <algorithm>
#include <mutex>

#include "sdk/api/LogFile.h"
#include "sdk/engine/Qm4400ruzplayMainFunc.h"
#include "sdk/hardware/Qm4400ruzioboardsupport.h"
#include "sdk/media/MediaFilePlayer.h"
#include "sdk/ts/TsDemultiplexer.h"

namespace {

constexpr int kAsiSource = 36;
constexpr int kAsiPendingSource = kAsiSource + 0xFFFF;  // 65,571: source 36 before the first start
constexpr DWORD kStandardDefinitionSize = 4;
constexpr DWORD kPassMs = 5;
constexpr DWORD kCaptureResetMs = 10;
constexpr DWORD kGraphSettleMs = 100;
constexpr int kStoredValueReads = 5;
constexpr DWORD kMaxPrograms = 60;
constexpr DWORD kMaxStreams = 32;
constexpr uint8_t kVideoStreamType = 2;  // MPEG-2 video

bool IsAsiSource(int source) { return source == kAsiSource || source == kAsiPendingSource; }

bool IsAudioStreamType(uint8_t type) { return type == 3 || type == 4 || type == 6 || type >= 128; }

DWORD ProgramCount(const ProgramInformation& table) { return std::min<DWORD>(table.dwProgramCount, kMaxPrograms); }

// The entry of the service id; null when the table does not list it.
const TsProgramEntry* FindProgram(const ProgramInformation& table, DWORD serviceId) {
  const DWORD count = ProgramCount(table);
  for (DWORD i = 0; i < count; ++i)
    if (table.programs[i].dwServiceId == serviceId) return &table.programs[i];
  return nullptr;
}

}  // namespace

// ---- the operations around the daemons ----

int CQm4400ruzplayMainFunc::TsSelectProgram(DWORD dwServiceId) {
  DWORD serviceId = dwServiceId;
  if (serviceId == 0) {
    DWORD stored = 0;
    if (m_pCardBoardSupport) m_pCardBoardSupport->GetAsiStoredValue(&stored);
    EnterCriticalSection(&m_csProgramSelection);
    m_dwLastTransportStreamId = stored >> 16;
    LeaveCriticalSection(&m_csProgramSelection);
    g_LogFile.WriteFormat("\n ServiceId %d error ! ", 0);
    serviceId = stored & 0xFFFF;
  }
  EnterCriticalSection(&m_csProgramSelection);
  if (serviceId == m_dwSelectedServiceId) {
    LeaveCriticalSection(&m_csProgramSelection);
    g_LogFile.WriteFormat("ID Reset ");
    return 1;
  }
  m_dwSelectedServiceId = serviceId;
  g_LogFile.WriteFormat("\n ServiceId %d  ! ", static_cast<int>(serviceId));
  m_dwSelectedVideoPid = 0;
  m_dwSelectedAudioPid = 0;
  m_dwSelectedAudioType = 3;
  SetTsPlaybackRestartFlag(1);
  LeaveCriticalSection(&m_csProgramSelection);
  return 1;
}

int CQm4400ruzplayMainFunc::RequestTsPlaybackRestart() {
  // Under the selection lock, so that a restart running in the service
  // daemon sees that the selection changed while it ran.
  EnterCriticalSection(&m_csProgramSelection);
  m_dwSelectedVideoPid = 0;
  m_dwSelectedAudioPid = 0;
  SetTsPlaybackRestartFlag(1);
  LeaveCriticalSection(&m_csProgramSelection);
  return 1;
}

int CQm4400ruzplayMainFunc::StartTsPlaybackGraph(DWORD dwVideoPid, DWORD dwAudioPid, DWORD dwAudioType,
                                                 DWORD dwServiceId, DWORD dwPacketLength, DWORD dwPrograms,
                                                 CLogFile* pLog) {
  InterlockedExchange(&m_lTsGraphActive, 0);
  if (!m_pMediaFilePlayer) return 0;
  return m_pMediaFilePlayer->StartTsPlayback(dwVideoPid, dwAudioPid, dwAudioType, dwServiceId,
                                             static_cast<int>(dwPacketLength), static_cast<int>(dwPrograms), pLog);
}

int CQm4400ruzplayMainFunc::StopTsPlaybackGraph() {
  InterlockedExchange(&m_lTsGraphActive, 0);
  if (!m_pMediaFilePlayer) return 0;
  return m_pMediaFilePlayer->StopTsPlayback();
}

void CQm4400ruzplayMainFunc::FlushAuxQueues() {
  MoveAllFrames(m_qAuxVideoReady, m_qAuxVideoFree);
  MoveAllFrames(m_qAuxAudioReady, m_qAuxAudioFree);
}

// ---- the service daemon ----

namespace {

// Sleeps ms milliseconds in passes of the daemon's length; false as soon as
// the engine closes.
bool SleepUnlessClosing(const CQm4400ruzplayMainFunc& engine, DWORD ms) {
  while (ms > 0 && !engine.IsClosing()) {
    const DWORD step = std::min(ms, kPassMs);
    Sleep(step);
    ms -= step;
  }
  return !engine.IsClosing();
}

}  // namespace

int CQm4400ruzplayMainFunc::AsiTsServiceDaemon() {
  DWORD previousStored = 0;  // the stored service value read last
  DWORD status = 0;          // the last status of the program information
  // The value stored for the restart under way: a restart that keeps being
  // retried (a program without a video or an audio PID) writes the EEPROM
  // once, not at every pass.
  bool haveWritten = false;
  DWORD written = 0;
  while (!IsClosing()) {
    // 1, 2.
    Sleep(kPassMs);
    if (!IsAsiSource(CurrentVideoSource())) {
      SetTsPlaybackRestartFlag(0);
      haveWritten = false;
      continue;
    }
    // 3. A requested restart: the program table and the program to play.
    if (TsPlaybackRestartFlag()) {
      TsCaptureGetProgramInformation(&m_WorkingPrograms, &status);
      if (status != 2) continue;
      {
        std::lock_guard<std::recursive_mutex> lock(m_mxTsPrograms);
        m_StoredPrograms = m_WorkingPrograms;
      }
      const DWORD streamTsid = m_WorkingPrograms.dwTransportStreamId;
      if (!m_bNoHardware) {
        bool mismatch = false;
        DWORD candidate = previousStored;
        for (int i = 0; i < kStoredValueReads; ++i) {
          DWORD value = 0;
          if (m_pCardBoardSupport) m_pCardBoardSupport->GetAsiStoredValue(&value);
          if (previousStored != 0 && previousStored != value) {
            g_LogFile.WriteFormat("GetAsiTsServiceId tsid  %d  serid %d ", static_cast<int>(previousStored >> 16),
                                  static_cast<int>(previousStored & 0xFFFF));
            g_LogFile.WriteFormat("GetAsiTsServiceId tsid  %d  serid %d ", static_cast<int>(value >> 16),
                                  static_cast<int>(value & 0xFFFF));
            mismatch = true;
            candidate = value;
          } else {
            candidate = previousStored;
          }
          previousStored = value;
        }
        const DWORD tsid = candidate >> 16, sid = candidate & 0xFFFF;
        if (tsid == streamTsid) {
          if (mismatch) {
            g_LogFile.WriteFormat("GetAsiTsServiceId four time not equal  tsid  %d  serid %d ", static_cast<int>(tsid),
                                  static_cast<int>(sid));
            continue;
          }
          EnterCriticalSection(&m_csProgramSelection);
          m_dwLastTransportStreamId = tsid;
          if (!FindProgram(m_WorkingPrograms, m_dwSelectedServiceId)) {
            if (m_dwSelectedServiceId != 0)
              g_LogFile.WriteFormat(" Ts SerId Error  %d!!!", static_cast<int>(m_dwSelectedServiceId));
            SelectDaemonProgram(sid);
          }
          LeaveCriticalSection(&m_csProgramSelection);
        } else if (ProgramCount(m_WorkingPrograms) > 0) {
          // Another stream: its first program, unless the application
          // selected one that the stream carries.
          EnterCriticalSection(&m_csProgramSelection);
          m_dwLastTransportStreamId = streamTsid;
          if (!FindProgram(m_WorkingPrograms, m_dwSelectedServiceId))
            SelectDaemonProgram(m_WorkingPrograms.programs[0].dwServiceId);
          LeaveCriticalSection(&m_csProgramSelection);
        }
      }
    }
    // 4. The access flag of the selected program.
    if (status == 2) {
      EnterCriticalSection(&m_csProgramSelection);
      const TsProgramEntry* entry = FindProgram(m_WorkingPrograms, m_dwSelectedServiceId);
      // The write-to-card threads read it under the render lock.
      StoreUnderRenderLock(&m_bSelectedProgramAccess, entry && entry->dwScrambled != 0 ? 1 : 0);
      LeaveCriticalSection(&m_csProgramSelection);
    }
    // 5.
    EnterCriticalSection(&m_csProgramSelection);
    const DWORD serviceId = m_dwSelectedServiceId;
    const int access = m_bSelectedProgramAccess;
    LeaveCriticalSection(&m_csProgramSelection);
    if (!TsPlaybackRestartFlag() || serviceId == 0 || status != 2 || access != 0) continue;
    // 6. Remember the choice.
    const DWORD streamTsid = m_WorkingPrograms.dwTransportStreamId;
    const DWORD value = (streamTsid << 16) | (serviceId & 0xFFFF);
    if (!haveWritten || written != value) {
      g_LogFile.WriteFormat("SetAsiTsServiceId tsid  %d  serid %d ", static_cast<int>(streamTsid),
                            static_cast<int>(serviceId));
      if (m_pCardBoardSupport && m_pCardBoardSupport->SetAsiStoredValue(value)) {
        g_LogFile.WriteFormat("SetAsiTsServiceId tsid  %d  serid %d ", static_cast<int>(streamTsid),
                              static_cast<int>(serviceId));
        haveWritten = true;
        written = value;
      } else {
        g_LogFile.WriteFormat("SetAsiTsServiceId error");
      }
      g_LogFile.WriteFormat("ServiceInfoNum %d", static_cast<int>(m_WorkingPrograms.dwProgramCount));
    }
    // 7. The program's PIDs from the stored table.
    bool lookedUp = false, found = false;
    DWORD programs = 0;
    EnterCriticalSection(&m_csProgramSelection);
    if (m_dwSelectedVideoPid == 0 || m_dwSelectedAudioPid == 0) {
      if (IsClosing()) {
        LeaveCriticalSection(&m_csProgramSelection);
        return 0;
      }
      lookedUp = true;
      std::lock_guard<std::recursive_mutex> lock(m_mxTsPrograms);
      programs = ProgramCount(m_StoredPrograms);
      if (const TsProgramEntry* entry = FindProgram(m_StoredPrograms, m_dwSelectedServiceId)) {
        found = true;
        const DWORD streams = std::min<DWORD>(entry->nStreamCount, kMaxStreams);
        for (DWORD i = 0; i < streams; ++i) {
          const TsProgramStream& s = entry->streams[i];
          if (s.nStreamType == kVideoStreamType) {
            m_dwSelectedVideoPid = s.wPid;
          } else if (IsAudioStreamType(s.nStreamType)) {
            m_dwSelectedAudioPid = s.wPid;
            m_dwSelectedAudioType = s.nStreamType;
          }
        }
      }
    }
    const DWORD videoPid = m_dwSelectedVideoPid, audioPid = m_dwSelectedAudioPid;
    const DWORD audioType = m_dwSelectedAudioType, startedId = m_dwSelectedServiceId;
    LeaveCriticalSection(&m_csProgramSelection);
    // 8.
    if (!lookedUp || !found) {
      SetTsPlaybackRestartFlag(0);
      haveWritten = false;
      continue;
    }
    // A program of one kind (video or sound alone) shows what it has.
    if (videoPid == 0 && audioPid == 0) continue;
    // 9.
    g_LogFile.WriteFormat("Audioid %d  Videoid %d", static_cast<int>(audioPid), static_cast<int>(videoPid));
    if (!IsAsiSource(CurrentVideoSource())) continue;
    // 10. The restart.
    StopTsPlaybackGraph();
    if (m_pTsDemultiplexer) {
      m_pTsDemultiplexer->DisableCardCapture();
      m_pTsDemultiplexer->ResetQueues();
    }
    FlushAuxQueues();
    if (!SleepUnlessClosing(*this, kCaptureResetMs)) break;
    if (m_pTsDemultiplexer) m_pTsDemultiplexer->EnableCardCapture();
    // 11. The card time the graph starts from.
    const auto cardTime = [this] {
      LONGLONG t = 0;
      if (m_bNoHardware)
        t = GetEngineTime();
      else
        GetNextFieldTime(0, &t);
      return t;
    };
    const LONGLONG start = cardTime();
    if (m_pMediaFilePlayer) m_pMediaFilePlayer->SetStartReference(start);
    EnterCriticalSection(&m_csRender);
    m_rtAsiPlayStart = start;
    m_rtAsiPositionBase = 0;
    LeaveCriticalSection(&m_csRender);
    // 12.
    const int started = StartTsPlaybackGraph(videoPid, audioPid, audioType, startedId,
                                             static_cast<DWORD>(m_nPacketLength),
                                             programs, &g_LogFile);
    // 13.
    haveWritten = false;
    if (started) {
      // The stream's time 0 is the graph's run, not the start of its build
      // (the analysis of the stream takes a good part of a second): the start
      // is taken again now, unless a frame of this graph already took the
      // first one (the play-out refuses the graph's frames until step 13's
      // start request, except after a change of source meanwhile).
      const LONGLONG running = cardTime();
      EnterCriticalSection(&m_csRender);
      if (m_rtAsiVideoPlayStart != start && m_rtAsiAudioPlayStart != start) m_rtAsiPlayStart = running;
      LeaveCriticalSection(&m_csRender);
      g_LogFile.WriteFormat("ts filter start!!  v%d  a%d", static_cast<int>(videoPid), static_cast<int>(audioPid));
      if (!SleepUnlessClosing(*this, kGraphSettleMs)) break;
      InterlockedExchange(&m_lTsStartRequest, 1);
      EnterCriticalSection(&m_csRender);
      // An application that chose another source meanwhile keeps it.
      if (IsAsiSource(m_nVideoSource)) {
        m_InputSize = FrameSize{720, 576};
        m_nVideoSource = kAsiSource;
        SelectOutputSize(kStandardDefinitionSize);
      }
      LeaveCriticalSection(&m_csRender);
      FinishDaemonRestart(startedId, videoPid, audioPid);
      if (!SleepUnlessClosing(*this, kCaptureResetMs)) break;
      SetAsiPathNotStarted(0);
    } else {
      g_LogFile.WriteFormat("@@@@@ Open ts play failed!!!");
      FinishDaemonRestart(startedId, videoPid, audioPid);
    }
  }
  return 1;
}

void CQm4400ruzplayMainFunc::SelectDaemonProgram(DWORD serviceId) {
  if (serviceId == m_dwSelectedServiceId) return;
  // A program other than the one whose PIDs are known: its own PIDs are
  // looked up before the graph restarts.
  m_dwSelectedServiceId = serviceId;
  m_dwSelectedVideoPid = 0;
  m_dwSelectedAudioPid = 0;
}

void CQm4400ruzplayMainFunc::FinishDaemonRestart(DWORD serviceId, DWORD videoPid, DWORD audioPid) {
  // A selection or a restart request that came in while the graph started
  // keeps its request.
  EnterCriticalSection(&m_csProgramSelection);
  if (m_dwSelectedServiceId == serviceId && m_dwSelectedVideoPid == videoPid && m_dwSelectedAudioPid == audioPid)
    SetTsPlaybackRestartFlag(0);
  LeaveCriticalSection(&m_csProgramSelection);
}

// ---- the playback daemon ----

int CQm4400ruzplayMainFunc::TsPlayBackDaemon() {
  while (WaitForSingleObject(m_hThreadStopEvent, 0) == WAIT_TIMEOUT) {
    Sleep(1);
    const DWORD wait = WaitForSingleObject(m_hOverflowEvent, INFINITE);
    if (IsClosing()) break;
    if (wait != WAIT_OBJECT_0) continue;
    EnterCriticalSection(&m_csOverflow);
    const bool overflow = (m_dwOverflow & 1) != 0;
    if (overflow) {
      g_LogFile.WriteFormat("TsPlayBackDaemon:Frame Buffer Overflow!");
      m_dwOverflow &= ~1u;
    }
    LeaveCriticalSection(&m_csOverflow);
    // A channel that the application disabled meanwhile stays disabled.
    if (overflow) {
      qmwin::CriticalSectionLock channel(&m_csEncoderChannel);
      if (IsEncoderChannelEnabled()) {
        TsPlaybackDisable(0);
        Sleep(1);
        TsPlaybackEnable(0);
      }
    }
  }
  return 0;
}
