// The write-to-card threads of this card's engine. Once per output frame
// each takes the frames that are due from the captured stream (the card's
// input or the ASI path) and from the media channel (the renderer filters),
// makes the outgoing picture or sound of them and writes it into the card's
// playback ring with the time at which the card is to show or play it. Both
// count their frames from one card-time base.
#include <climits>
#include <cstring>

#include "sdk/api/LogFile.h"
#include "sdk/engine/Qm4400ruzplayMainFunc.h"
#include "sdk/imaging/core/FastMemory.h"
#include "sdk/imaging/core/ImagingMemory.h"

namespace {

constexpr int kAsiSource = 36;
constexpr LONGLONG kNeverDue = LLONG_MAX;
constexpr DWORD kRingFull = 2;
constexpr DWORD kAudioFrameBytes = 7680;  // 1,920 stereo 16-bit samples

// The card time: the engine's performance-counter clock without a card, else
// the next field time of the video playback channel (0 when unreadable).
LONGLONG CardNow(CQm4400ruzplayMainFunc& engine) {
  if (engine.m_bNoHardware) return engine.GetEngineTime();
  LONGLONG now = 0;
  engine.GetNextFieldTime(0, &now);
  return now;
}

BYTE* NewZeroed(DWORD bytes) {
  BYTE* p = static_cast<BYTE*>(AlignedMalloc8(static_cast<int>(bytes)));
  if (p) memset(p, 0, bytes);
  return p;
}

// The due time of the second queued frame, or never when only one is queued.
template <typename Due>
LONGLONG SecondDue(CKvQueue<MediaFrame>& ready, Due due) {
  int position = 1;
  const MediaFrame* second = ready.GetNext(position);
  return second ? due(*second) : kNeverDue;
}

}  // namespace

void CQm4400ruzplayMainFunc::RecycleAsiCaptureFrames() {
  FlushTsEncoderQueue();
  for (auto* queues : {&m_qAsiVideoReady, &m_qAsiAudioReady}) {
    CKvQueue<MediaFrame>& freeQueue = queues == &m_qAsiVideoReady ? m_qAsiVideoFree : m_qAsiAudioFree;
    MediaFrame frame;
    while (queues->Get(&frame, 0)) freeQueue.Push(frame);
  }
}

// ---- audio ----

int CQm4400ruzplayMainFunc::AudioWriteCardHandler() {
  static const char kHandler[] = "CQm4400ruzplayMainFunc::AudioWriteCardHandler";
  BYTE* output = NewZeroed(kAudioBytes);
  BYTE* captured = NewZeroed(kAudioBytes);
  BYTE* media = NewZeroed(kAudioBytes);
  BYTE* silence = NewZeroed(kAudioBytes);
  if (!output || !captured || !media || !silence) {
    g_LogFile.WriteFormat("%s: no memory for the thread's frames", kHandler);
    for (BYTE* p : {output, captured, media, silence}) AlignedFree(p);
    return 0;
  }
  MediaFrame outputFrame;
  memset(&outputFrame, 0, sizeof outputFrame);
  outputFrame.pBuffer = output;
  outputFrame.ulLength = kAudioFrameBytes;
  outputFrame.nAudioLevel = 255;

  EnterCriticalSection(&m_csRender);
  m_dwCapturedSavedVolume = 255;
  m_dwMediaSavedVolume = 255;
  LeaveCriticalSection(&m_csRender);
  const LONGLONG period = m_rtFrameDuration;
  LONGLONG T = 0;
  int source = 0;
  int target = 0;  // the render target whose queues this thread reads
  int asiFullPasses = 0;
  unsigned asiFrames = 0;

  while (WaitForSingleObject(m_hThreadStopEvent, 0) == WAIT_TIMEOUT) {
    // 1. The settings of this pass.
    Sleep(1);
    const int previousSource = source;
    EnterCriticalSection(&m_csRender);
    source = m_nVideoSource;
    const int mediaOn = m_bMediaPlayback;
    const int delayOn = m_bDelayEnabled;
    const LONGLONG audioDelay = m_nAudioDelay;
    const LONGLONG capturedBuffers = m_nCapturedAudioBufferNumber;
    const LONGLONG mediaBuffers = m_nMediaBufferNumber;
    const DWORD capturedVolume = m_dwCapturedAudioVolume;
    const DWORD capturedSaved = m_dwCapturedSavedVolume;
    const DWORD capturedMode = m_dwCapturedChannelMode;
    const int capturedMute = m_bCapturedAudioMute;
    const int capturedAutomatic = m_bCapturedAudioAutoAdjust;
    const DWORD mediaSaved = m_dwMediaSavedVolume;
    const int mediaMute = m_bMediaAudioMute;
    const int mediaAutomatic = m_bMediaAudioAutoAdjust;
    const int playbackMode = m_nAudioPlaybackMode;
    const int playbackSource = m_nAudioPlaybackSource;
    const int recordInput = m_bRecordInputAudio;
    const int recordOutput = m_bRecordOutputAudio;
    const LONGLONG recordStart = m_rtRecordStartTime;
    const int encoderFeed = m_bTsEncoderFeed;
    const float reference = m_fAudioLevelReference;
    LeaveCriticalSection(&m_csRender);
    const bool asi = source == kAsiSource;

    // 2. Wait for the frame's time.
    LONGLONG now = CardNow(*this);
    while (T + period > now && !IsClosing()) {
      Sleep(1);
      now = CardNow(*this);
    }

    // 3. The ASI playout: started when the source becomes the ASI path,
    // restarted when its queues stay full while nothing else plays.
    if (asi) {
      if (previousSource != kAsiSource) InterlockedExchange(&m_lTsStartRequest, 1);
      if (!mediaOn && (m_qAsiVideoReady.GetCount() >= 49 || m_qAsiAudioReady.GetCount() >= 49) &&
          ++asiFullPasses >= 100 && __atomic_load_n(&m_lTsGraphActive, __ATOMIC_ACQUIRE)) {
        asiFullPasses = 0;
        RequestTsPlaybackRestart();
        OutputDebugString(L"\n ReSetWriteCardBuffer  !!!!!!!!!!!");
      }
    }

    // 4. The frame time T on the shared card-time base.
    if (InterlockedCompareExchange(&m_lTsStartRequest, 0, 1) == 1) {
      RecycleAsiCaptureFrames();
      EnterCriticalSection(&m_csRender);
      m_nVideoDelay = m_nAudioDelay = 12;
      LeaveCriticalSection(&m_csRender);
      SetAsiPlayoutOffset(0);
      InterlockedExchange(&m_lTsGraphActive, 1);
      EnterCriticalSection(&m_csWriteCardTime);
      m_rtWriteCardBase = now;
      T = now;
      m_bAudioRebased = 1;
      LeaveCriticalSection(&m_csWriteCardTime);
    } else if (T + 8 * period < now) {
      EnterCriticalSection(&m_csWriteCardTime);
      T = now;
      m_rtWriteCardBase = now;
      m_bAudioRebased = 1;
      LeaveCriticalSection(&m_csWriteCardTime);
      g_LogFile.WriteFormat("\n %s AudioWriteCardThread correct cardtimestamp!\n %d", kHandler,
                            static_cast<int>(static_cast<DWORD>(now)));
    } else {
      EnterCriticalSection(&m_csWriteCardTime);
      if (m_bVideoRebased) {
        m_bVideoRebased = 0;
        T = m_rtWriteCardBase;
      } else {
        T += period;
      }
      LeaveCriticalSection(&m_csWriteCardTime);
    }

    // 5.
    bool capturedUsed = false, mediaUsed = false;
    m_CapturedLevelState.nLevel[0] = m_CapturedLevelState.nLevel[1] = 0;
    m_MediaLevelState.nLevel[0] = m_MediaLevelState.nLevel[1] = 0;
    if (InterlockedExchange(&m_lResetMediaLevelState, 0)) {
      m_MediaLevelState.fAverage[0] = m_MediaLevelState.fAverage[1] = reference;
      m_MediaLevelState.dwCount = 0;
      m_MediaLevelState.fLastAdjust[0] = m_MediaLevelState.fLastAdjust[1] = 0.0f;
    }

    if (!IsClosing()) {
      // 7. The captured stage: every due frame is taken; the last due one is heard.
      CKvQueue<MediaFrame>& freeQueue = asi ? m_qAsiAudioFree : m_qCapturedAudioFree;
      CKvQueue<MediaFrame>& readyQueue = asi ? m_qAsiAudioReady : m_qCapturedAudioReady;
      const LONGLONG offset = asi ? AsiPlayoutOffset() : 0;
      const auto due = [&](const MediaFrame& f) {
        LONGLONG d = f.rtTimeStamp + capturedBuffers * period + offset;
        if (delayOn) d += audioDelay * period + offset;
        return d;
      };
      MediaFrame head;
      while (readyQueue.Front(&head, 0) && head.pBuffer) {
        const LONGLONG D2 = SecondDue(readyQueue, due);
        // A frame that is not yet due stays queued as it is.
        if (due(head) > T) break;
        if (__atomic_load_n(&m_lTsGraphActive, __ATOMIC_ACQUIRE) && asi && !m_bNoHardware) {
          const int v = m_qAsiVideoReady.GetCount(), a = m_qAsiAudioReady.GetCount();
          if (a < 4) {
            AddAsiPlayoutOffset(FramesToTime(1));
            g_LogFile.WriteFormat(" Add Buffer   *****    Video Size=%d  ASize=%d\n", v, a);
          } else if (a > 40) {
            AddAsiPlayoutOffset(-FramesToTime(1));
            g_LogFile.WriteFormat("Sub Buffer   *****    Video Size=%d  ASize=%d\n", v, a);
          }
          if (++asiFrames % 500 == 0) {
            CString text;
            text.Format(L" %s Video Size=%d  ASize=%d\n", CLogFile::AnsiToWide(kHandler).GetString(), v, a);
            OutputDebugString(text.GetString());
          }
        }
        if (D2 > T || m_bNoHardware) {
          if (!capturedMute) {
            capturedUsed = true;
            AdjustAudioFrameVolumn(&head, capturedMode, &m_CapturedLevelState, capturedVolume, capturedSaved,
                                   capturedAutomatic);
            if (asi) GetAudioFrameLevels(head.pBuffer, &m_dwAsiLevel[0], &m_dwAsiLevel[1]);
            CFastMemory().CopySse2(captured, head.pBuffer, kAudioBytes / 4);
          }
          if (recordInput) {
            m_rtAudioRecorderStamp = 8 * period + T - recordStart;
            RecorderWriteOneAudioFrame(0, &head, m_rtAudioRecorderStamp, kAudioFrameBytes);
          }
        } else {
          g_LogFile.WriteFormat("capture frame dropped! ");
        }
        readyQueue.Pop();
        freeQueue.Push(head);
        if (D2 > T) break;
      }

      // 8. The media stage.
      EnterCriticalSection(&m_csRender);
      if (m_bAudioSwitchPending && (target ? m_qRender1AudioReady : m_qRender0AudioReady).IsEmpty()) {
        target = m_nRenderTarget;
        m_bAudioSwitchPending = 0;
      }
      LeaveCriticalSection(&m_csRender);
      CKvQueue<MediaFrame>& mediaFree = target ? m_qRender1AudioFree : m_qRender0AudioFree;
      CKvQueue<MediaFrame>& mediaReady = target ? m_qRender1AudioReady : m_qRender0AudioReady;
      const auto mediaDue = [&](const MediaFrame& f) { return f.rtTimeStamp + mediaBuffers * period; };
      while (mediaReady.Front(&head, 0)) {
        const LONGLONG D2 = SecondDue(mediaReady, mediaDue);
        if (mediaDue(head) > T) break;
        if (mediaOn && D2 > T) {
          if (head.bStreamStart) {
            m_MediaLevelState.fAverage[0] = m_MediaLevelState.fAverage[1] = reference;
            m_MediaLevelState.dwCount = 0;
          }
          if (!mediaMute && head.pBuffer) {
            mediaUsed = true;
            AdjustAudioFrameVolumn(&head, static_cast<DWORD>(head.nChannelMode), &m_MediaLevelState,
                                   static_cast<DWORD>(head.nAudioLevel), mediaSaved, mediaAutomatic);
            CFastMemory().CopySse2(media, head.pBuffer, kAudioBytes / 4);
          }
        } else {
          g_LogFile.WriteFormat(" AudioWriteCardThread:MediaAudioFrame Dropped!");
        }
        mediaReady.Pop();
        mediaFree.Push(head);
        if (D2 > T) break;
      }
    }

    // 9. The levels of this frame for the volume bars and queries.
    EnterCriticalSection(&m_csOutputLevel);
    for (int side = 0; side < 2; ++side) {
      m_nCapturedOutputLevel[side] = m_CapturedLevelState.nLevel[side];
      m_nMediaOutputLevel[side] = m_MediaLevelState.nLevel[side];
    }
    LeaveCriticalSection(&m_csOutputLevel);
    if (asi) {
      EnterCriticalSection(&m_csCaptureLevel);
      m_nCaptureLevel[0] = static_cast<int>(m_dwAsiLevel[0]);
      m_nCaptureLevel[1] = static_cast<int>(m_dwAsiLevel[1]);
      LeaveCriticalSection(&m_csCaptureLevel);
    }

    // 10. The sound that goes out. Mode 0 and mode 2 without a selected
    // stream play silence rather than repeat an earlier frame.
    const BYTE* chosen = silence;
    if (playbackMode == 1) {
      if (mediaOn)
        chosen = mediaUsed ? media : silence;
      else
        chosen = capturedUsed ? captured : silence;
    } else if (playbackMode == 2 && playbackSource == 2) {
      chosen = mediaUsed ? media : silence;
    } else if (playbackMode == 2 && playbackSource == 1) {
      chosen = capturedUsed ? captured : silence;
    }
    CFastMemory().CopySse2(output, chosen, kAudioBytes / 4);

    // 11. The card takes the frame eight frame periods ahead.
    const LONGLONG deadline = T + 8 * period;
    if (!m_bNoHardware) {
      DWORD status = kRingFull;
      while (!IsClosing() && (!GetAudioPlaybackStatus(0, &status) || status == kRingFull)) Sleep(1);
      if (IsClosing()) continue;
      WritePlaybackAudioFrame(deadline, output);
    }
    // 12, 13.
    if (encoderFeed) TsEncoderWriteOneAudioFrame(0, &outputFrame, deadline);
    if (recordOutput) {
      m_rtAudioRecorderStamp = 8 * period + T - recordStart;
      RecorderWriteOneAudioFrame(0, &outputFrame, m_rtAudioRecorderStamp, kAudioFrameBytes);
    }
  }
  for (BYTE* p : {output, captured, media, silence}) AlignedFree(p);
  return 0;
}
