// The write-to-card threads of this card's engine. Once per output frame
// each takes the frames that are due from the captured stream (the card's
// input or the ASI path) and from the media channel (the renderer filters),
// makes the outgoing picture or sound of them and writes it into the card's
// playback ring with the time at which the card is to show or play it. Both
// count their frames from one card-time base.
#include <climits>
#include <cstring>

#include "sdk/api/LogFile.h"
#include "sdk/engine/EngineValues.h"
#include "sdk/engine/OutputComposition.h"
#include "sdk/engine/Qm4400ruzplayMainFunc.h"
#include "sdk/imaging/core/FastMemory.h"
#include "sdk/imaging/core/ImagingMemory.h"
#include "sdk/imaging/ops/VideoImageOps.h"

namespace {

constexpr int kAutomaticPlayback = static_cast<int>(engine_values::kAutomaticAudioPlaybackMode);
constexpr int kSourcePlayback = static_cast<int>(engine_values::kSourceAudioPlaybackMode);
constexpr int kCapturedSource = static_cast<int>(engine_values::kCapturedAudioPlaybackSource);
constexpr int kMediaSource = static_cast<int>(engine_values::kMediaAudioPlaybackSource);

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

BYTE* NewBlack(DWORD bytes) {
  BYTE* p = static_cast<BYTE*>(AlignedMalloc8(static_cast<int>(bytes)));
  if (p) CFastMemory().FillSse2(p, CPlayCardMainFunc::kPoolPattern, bytes / 4);
  return p;
}

// A frame-rate line of a write-to-card thread (a frame dropped, a write the
// card refused): written at the first of a run, then at every 1,000th with
// the count, and once more when frames flow again after a run of more than
// one. Media frames are dropped at frame rate while media-file playback is
// off and a file plays; a line each would fill a log file every few hours.
// Each thread keeps its own, so no lock is needed.
class RunOfDrops {
 public:
  static constexpr DWORD kReportEvery = 1000;

  explicit RunOfDrops(const char* text) : m_text(text) {}

  void Drop() {
    ++m_count;
    if (m_count == 1)
      g_LogFile.WriteFormat("%s", m_text);
    else if (m_count % kReportEvery == 0)
      g_LogFile.WriteFormat("%s (%u in a row)", m_text, static_cast<unsigned>(m_count));
  }
  // A frame used (or written): the run, if any, is over.
  void Flow() {
    if (m_count > 1)
      g_LogFile.WriteFormat("%s (%u in a row, frames flow again)", m_text, static_cast<unsigned>(m_count));
    m_count = 0;
  }

 private:
  const char* m_text;
  DWORD m_count = 0;
};

bool SameRect(const MediaFrameRect& r, int left, int top, int right, int bottom) {
  return r.left == left && r.top == top && r.right == right && r.bottom == bottom;
}

// A frame that the video write-to-card thread holds and the free queue it
// goes back to (none for the thread's own starting frames).
struct HeldFrame {
  MediaFrame frame;
  CKvQueue<MediaFrame>* freeQueue;
  // Holds the new frame; the frame held before goes back to its queue.
  void Replace(const MediaFrame& next, CKvQueue<MediaFrame>* nextQueue) {
    if (freeQueue) freeQueue->Push(frame);
    frame = next;
    freeQueue = nextQueue;
  }
  void GiveBack() {
    if (freeQueue) freeQueue->Push(frame);
    freeQueue = nullptr;
  }
};

// The recorder's feed of the output picture and its frame-to-file request.
struct OutputRecording {
  CQm4400ruzplayMainFunc* engine;
  LONGLONG rtStamp;
  int nWidth;
  int nHeight;
  int bRecord;
};

void RecordOutputPicture(void* context, BYTE* output) {
  auto* r = static_cast<OutputRecording*>(context);
  MediaFrame frame;
  memset(&frame, 0, sizeof frame);
  frame.pBuffer = output;
  frame.ulLength = static_cast<uint32_t>(r->nWidth * r->nHeight * 2);
  frame.rcSource = frame.rcTarget = MediaFrameRect{0, 0, r->nWidth, r->nHeight};
  frame.nWidth = r->nWidth;
  frame.nHeight = r->nHeight;
  if (r->bRecord) r->engine->RecorderWriteOneVideoFrame(0, &frame, r->rtStamp, frame.ulLength);
  r->engine->SaveRequestedOutputPicture(output, r->nWidth, r->nHeight);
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
  MoveAllFrames(m_qAsiVideoReady, m_qAsiVideoFree);
  MoveAllFrames(m_qAsiAudioReady, m_qAsiAudioFree);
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
  RunOfDrops capturedDrops("capture frame dropped! ");
  RunOfDrops mediaDrops(" AudioWriteCardThread:MediaAudioFrame Dropped!");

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
        // The first frame on the video thread's new grid after the last one
        // written: a base this thread took itself at the same card time (both
        // late at once) must not give the last stamp again, or the card
        // channel drops the frame.
        const LONGLONG last = T;
        T = m_rtWriteCardBase;
        if (T <= last && period > 0) T += (last - T) / period * period;
        while (T <= last && period > 0) T += period;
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
          capturedDrops.Flow();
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
          capturedDrops.Drop();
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
        // Switched on while this pass waited for its frame time: the next
        // pass plays the frame (as in the video thread).
        if (!mediaOn && MediaPlaybackOn()) break;
        if (mediaOn && D2 > T) {
          mediaDrops.Flow();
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
          mediaDrops.Drop();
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
    if (playbackMode == kAutomaticPlayback) {
      if (mediaOn)
        chosen = mediaUsed ? media : silence;
      else
        chosen = capturedUsed ? captured : silence;
    } else if (playbackMode == kSourcePlayback && playbackSource == kMediaSource) {
      chosen = mediaUsed ? media : silence;
    } else if (playbackMode == kSourcePlayback && playbackSource == kCapturedSource) {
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

// ---- video ----

int CQm4400ruzplayMainFunc::VideoWriteCardHandler() {
  // The work frames and the thread's starting frames: a black captured and
  // media picture and a transparent overlay. The captured-picture copy is
  // the engine's (the preview's captured picture), which this thread keeps
  // while the ASI path is the source.
  OutputCompositionWork work{NewBlack(kVideoBytes), NewBlack(2 * kVideoBytes), NewBlack(kVideoBytes),
                             NewBlack(kVideoBytes), NewBlack(kVideoBytes),     CapturedPictureCopy(),
                             kVideoBytes};
  BYTE* ownCaptured = NewBlack(kVideoBytes);
  BYTE* ownMedia = NewBlack(kVideoBytes);
  BYTE* ownOverlay = NewZeroed(kOverlayBytes);
  BYTE* const allocated[] = {work.pOutput,      work.pScratch, work.pMediaScratch, work.pFittedScratch,
                             work.pCardScratch, ownCaptured,   ownMedia,           ownOverlay};
  for (BYTE* p : allocated) {
    if (!p) {
      g_LogFile.WriteFormat("CQm4400ruzplayMainFunc::VideoWriteCardHandler: no memory for the thread's frames");
      for (BYTE* q : allocated) AlignedFree(q);
      return 0;
    }
  }
  EnterCriticalSection(&m_csRender);
  const FrameSize startInput = m_InputSize, startOutput = m_OutputSize;
  LeaveCriticalSection(&m_csRender);
  HeldFrame captured{}, media{}, overlay{};
  captured.frame.pBuffer = ownCaptured;
  captured.frame.ulLength = kVideoBytes;
  captured.frame.rcSource = captured.frame.rcTarget = MediaFrameRect{0, 0, startInput.nWidth, startInput.nHeight};
  captured.frame.nWidth = startInput.nWidth;
  captured.frame.nHeight = startInput.nHeight;
  media.frame.pBuffer = ownMedia;
  media.frame.ulLength = kVideoBytes;
  media.frame.rcSource = media.frame.rcTarget = MediaFrameRect{0, 0, startOutput.nWidth, startOutput.nHeight};
  media.frame.nWidth = startOutput.nWidth;
  media.frame.nHeight = startOutput.nHeight;
  m_HeldMediaFrame = media.frame;
  overlay.frame.pBuffer = ownOverlay;
  overlay.frame.ulLength = kOverlayBytes;
  // Transparent: no row holds alpha (the copy thread's frames say where theirs do).
  overlay.frame.nWidth = startOutput.nWidth;
  overlay.frame.nHeight = startOutput.nHeight;
  overlay.frame.rcSource = MediaFrameRect{0, 0, startOutput.nWidth, 0};
  bool takeOverlay = true;

  InterlockedExchange(&m_lTsStartRequest, 0);
  DWORD n = 0;
  LONGLONG B = 0;
  int source = 0;
  int target = 0;
  // A switch noted and not yet taken over: the new target's first picture
  // may come passes after the thread moved to it.
  bool switched = false;
  int asiFullPasses = 0, asiEmptyPasses = 0;
  unsigned asiFrames = 0;
  bool asiRanAhead = false;
  RunOfDrops capturedDrops(" CaptureFrame Dropped!");
  RunOfDrops mediaDrops(" MeidaVideo Frame Dropped!!");
  RunOfDrops writeFailures(" Video write card FAILED!");

  while (WaitForSingleObject(m_hThreadStopEvent, 0) == WAIT_TIMEOUT) {
    // 1 to 3.
    Sleep(1);
    LONGLONG now = CardNow(*this);
    LONGLONG t = B + FramesToTime(n);
    const int previousSource = source;
    EnterCriticalSection(&m_csRender);
    source = m_nVideoSource;
    const FrameSize output = m_OutputSize, input = m_InputSize, preview = m_PreviewSize;
    const int mediaOn = m_bMediaPlayback;
    const int capturedOn = m_bCapturedStreamPlayback;
    const int delayOn = m_bDelayEnabled;
    const DWORD videoDelay = static_cast<DWORD>(m_nVideoDelay);
    const DWORD capturedBuffers = static_cast<DWORD>(m_nCapturedVideoBufferNumber);
    const DWORD mediaBuffers = static_cast<DWORD>(m_nMediaBufferNumber);
    const int recordInput = m_bRecordInputVideo;
    const int recordOutput = m_bRecordOutputVideo;
    const LONGLONG recordStart = m_rtRecordStartTime;
    const int encoderFeed = m_bTsEncoderFeed;
    LeaveCriticalSection(&m_csRender);
    const bool asi = source == kAsiSource;
    // A media frame that DisableMediaFilePlayback has blackened is not shown
    // again when playback comes back without a new frame.
    if (InterlockedExchange(&m_lBlackenHeldMediaFrame, 0) && media.frame.pBuffer)
      CFastMemory().FillSse2(media.frame.pBuffer, kPoolPattern, kVideoBytes / 4);

    // 4.
    while (t > now && !IsClosing()) {
      Sleep(1);
      now = CardNow(*this);
    }

    // 5. The ASI playout.
    if (asi) {
      if (previousSource != kAsiSource) InterlockedExchange(&m_lTsStartRequest, 1);
      if (!mediaOn && (m_qAsiVideoReady.GetCount() >= 49 || m_qAsiAudioReady.GetCount() >= 49) &&
          ++asiFullPasses >= 100 && __atomic_load_n(&m_lTsGraphActive, __ATOMIC_ACQUIRE)) {
        asiFullPasses = 0;
        RequestTsPlaybackRestart();
        g_LogFile.WriteFormat(" ReSetWriteCardBuffer  !!!!!!!!!!!");
      }
    }

    // 6. The frame time T.
    LONGLONG T;
    if (InterlockedCompareExchange(&m_lTsStartRequest, 0, 1) == 1) {
      RecycleAsiCaptureFrames();
      EnterCriticalSection(&m_csRender);
      m_nVideoDelay = m_nAudioDelay = 12;
      LeaveCriticalSection(&m_csRender);
      SetAsiPlayoutOffset(0);
      InterlockedExchange(&m_lTsGraphActive, 1);
      n = 0;
      EnterCriticalSection(&m_csWriteCardTime);
      m_rtWriteCardBase = now;
      B = now;
      m_bVideoRebased = 1;
      LeaveCriticalSection(&m_csWriteCardTime);
      T = now;
    } else if (t + FramesToTime(8) < now) {
      n = 0;
      EnterCriticalSection(&m_csWriteCardTime);
      B = now;
      m_rtWriteCardBase = now;
      m_bVideoRebased = 1;
      LeaveCriticalSection(&m_csWriteCardTime);
      g_LogFile.WriteFormat("VideoWriteCardThread correct cardtimestamp!!  %d", static_cast<int>(static_cast<DWORD>(now)));
      T = now;
    } else {
      EnterCriticalSection(&m_csWriteCardTime);
      if (m_bAudioRebased) {
        // The first frame on the audio thread's new grid after the last one
        // written (see the audio thread): never the last stamp again.
        const LONGLONG last = B + FramesToTime(n);
        n = 0;
        B = m_rtWriteCardBase;
        const LONGLONG frame = FramesToTime(1);
        if (B <= last && frame > 0) n = static_cast<DWORD>((last - B) / frame);
        while (B + FramesToTime(n) <= last && frame > 0) ++n;
        m_bAudioRebased = 0;
      } else {
        ++n;
      }
      LeaveCriticalSection(&m_csWriteCardTime);
      T = B + FramesToTime(n);
    }

    // 7. The next overlay frame, once the one held has been blended.
    MediaFrame next;
    if (takeOverlay && m_qOverlayReady.Front(&next, 0)) {
      overlay.Replace(next, &m_qOverlayFree);
      takeOverlay = false;
      m_qOverlayReady.Pop();
    }

    if (!IsClosing()) {
      // 9. The captured stage.
      CKvQueue<MediaFrame>& freeQueue = asi ? m_qAsiVideoFree : m_qCapturedVideoFree;
      CKvQueue<MediaFrame>& readyQueue = asi ? m_qAsiVideoReady : m_qCapturedVideoReady;
      const LONGLONG offset = asi ? AsiPlayoutOffset() : 0;
      const auto due = [&](const MediaFrame& f) {
        LONGLONG d = f.rtTimeStamp + FramesToTime(capturedBuffers) + offset;
        if (delayOn) d += FramesToTime(videoDelay) + offset;
        return d;
      };
      MediaFrame head;
      if (!readyQueue.Front(&head, 0)) {
        if (asiRanAhead && asi && !m_bNoHardware && ++asiEmptyPasses >= 10) {
          g_LogFile.WriteFormat(" No  Video data   %d    Asize=%d   vid = %d  aid = %d", 0, m_qAsiAudioReady.GetCount(),
                                static_cast<int>(m_dwSelectedVideoPid), static_cast<int>(m_dwSelectedAudioPid));
          asiEmptyPasses = 0;
          Sleep(1);
        }
      } else {
        do {
          LONGLONG D2 = kNeverDue;
          if (readyQueue.GetCount() > 1) {
            if (asi) asiRanAhead = true;
            D2 = SecondDue(readyQueue, due);
          }
          if (due(head) > T) break;
          readyQueue.Pop();
          ++asiFrames;
          if (__atomic_load_n(&m_lTsGraphActive, __ATOMIC_ACQUIRE) && asi && !m_bNoHardware) {
            const int v = m_qAsiVideoReady.GetCount(), a = m_qAsiAudioReady.GetCount();
            if (v < 4) {
              AddAsiPlayoutOffset(FramesToTime(1));
              g_LogFile.WriteFormat("Add Buffer   *****    Video Size=%d  ASize=%d\n", v, a);
            } else if (v > 40) {
              AddAsiPlayoutOffset(-FramesToTime(1));
              g_LogFile.WriteFormat(" Sub Buffer   *****    Video Size=%d  ASize=%d\n", v, a);
            }
            if (asiFrames % 5000 == 0) g_LogFile.WriteFormat(" Video Size=%d  ASize=%d\n", v, a);
          }
          if ((capturedOn && D2 > T) || m_bNoHardware) {
            if (asi) capturedDrops.Flow();
            captured.Replace(head, &freeQueue);
            MediaFrame& c = captured.frame;
            if (asi && (c.nWidth != input.nWidth || c.nHeight != input.nHeight) && c.nWidth > 0 && c.nHeight > 0) {
              FrameResizeArgs r{c.pBuffer, c.nWidth, c.nHeight, c.nWidth * 2, 0, 0, c.nWidth, c.nHeight,
                                work.pScratch, input.nWidth * 2, input.nWidth, input.nHeight, 1, 2};
              if (CVideoImageOps().ResizeFrame422(r))
                CFastMemory().CopySse2(c.pBuffer, work.pScratch,
                                       static_cast<DWORD>(input.nWidth * input.nHeight * 2) / 4);
              c.nWidth = input.nWidth;
              c.nHeight = input.nHeight;
            }
            if (recordInput) {
              m_rtVideoRecorderStamp = FramesToTime(8) + T - recordStart;
              MediaFrame rec = c;
              if (input.nWidth != output.nWidth || input.nHeight != output.nHeight) {
                FrameResizeArgs r{c.pBuffer, input.nWidth, input.nHeight, input.nWidth * 2, 0, 0, input.nWidth,
                                  input.nHeight, work.pMediaScratch, output.nWidth * 2, output.nWidth,
                                  output.nHeight, 1, 2};
                CVideoImageOps().ResizeFrame422(r);
                rec.pBuffer = work.pMediaScratch;
                rec.nWidth = output.nWidth;
                rec.nHeight = output.nHeight;
              }
              RecorderWriteOneVideoFrame(0, &rec, m_rtVideoRecorderStamp,
                                         static_cast<DWORD>(output.nWidth * output.nHeight * 2));
            }
          } else {
            freeQueue.Push(head);
            if (asi) capturedDrops.Drop();
          }
          if (D2 > T) break;
        } while (readyQueue.Front(&head, 0));
      }

      // 10. The media stage: at most one media frame a pass is shown.
      EnterCriticalSection(&m_csRender);
      if (m_bVideoSwitchPending && (target ? m_qRender1VideoReady : m_qRender0VideoReady).IsEmpty()) {
        target = m_nRenderTarget;
        m_bVideoSwitchPending = 0;
        switched = true;
      }
      LeaveCriticalSection(&m_csRender);
      CKvQueue<MediaFrame>& mediaFree = target ? m_qRender1VideoFree : m_qRender0VideoFree;
      CKvQueue<MediaFrame>& mediaReady = target ? m_qRender1VideoReady : m_qRender0VideoReady;
      const auto mediaDue = [&](const MediaFrame& f) { return f.rtTimeStamp + FramesToTime(mediaBuffers); };
      while (mediaReady.Front(&head, 0)) {
        const LONGLONG D2 = SecondDue(mediaReady, mediaDue);
        if (mediaDue(head) > T) break;
        // Media-file playback switched on after this pass read its settings
        // (while it waited for its frame time): the frame is the next pass's,
        // which sees playback on, not a frame to drop.
        if (!mediaOn && MediaPlaybackOn()) break;
        mediaReady.Pop();
        if (mediaOn && D2 > T) {
          mediaDrops.Flow();
          media.Replace(head, &mediaFree);
          m_HeldMediaFrame = media.frame;
          // The windows the switch bound to this target, taken over with
          // its first picture.
          if (switched) {
            EnterCriticalSection(&m_csRender);
            const MediaFrameRect* windows = m_rcSwitchedDve[target ? 1 : 0];
            m_rcDve[0] = windows[0];
            m_rcDve[1] = windows[1];
            m_rcDve[4] = windows[2];
            LeaveCriticalSection(&m_csRender);
            switched = false;
          }
          break;
        }
        mediaFree.Push(head);
        mediaDrops.Drop();
        if (D2 > T) break;
      }
    }

    // 11. The output picture, under the card lock up to the preview copy.
    EnterCriticalSection(&m_csCard);
    EnterCriticalSection(&m_csRender);
    MediaFrameRect dveSource = m_rcDve[0];
    const MediaFrameRect dveSourceBefore = dveSource;
    OutputCompositionInput in{};
    in.nOutputWidth = output.nWidth;
    in.nOutputHeight = output.nHeight;
    in.nInputWidth = input.nWidth;
    in.nInputHeight = input.nHeight;
    in.nPreviewWidth = preview.nWidth;
    in.nPreviewHeight = preview.nHeight;
    in.bMediaDve = m_bMediaDve;
    in.rcMediaDveDest = m_rcDve[1];
    in.bCapturedDve = m_bCapturedStreamDve;
    in.rcCapturedDveSource = m_rcCapturedDveSource;
    in.rcCapturedDveDest = m_rcCapturedDveDest;
    in.bWindowRatioAutoAdjust = m_bWindowRatioAutoAdjust;
    in.rcFitted = m_rcDve[4];
    const DWORD mosaicCount = m_nMosaicCount > 0 && m_nMosaicCount <= kMosaicEntries ? m_nMosaicCount : 0;
    in.nOverlayMode = m_nOverlayMode;
    in.bRecordAfterOverlay = m_bRecorderCgEnable;
    in.bAsiProgramLocked = m_bSelectedProgramAccess;
    LeaveCriticalSection(&m_csRender);
    in.pCaptured = captured.frame.pBuffer;
    in.pMedia = media.frame.pBuffer;
    in.nMediaWidth = media.frame.nWidth;
    in.nMediaHeight = media.frame.nHeight;
    in.pOverlay = overlay.frame.pBuffer;
    in.nOverlayRowsWidth = overlay.frame.nWidth;
    in.nOverlayRowsHeight = overlay.frame.nHeight;
    in.nOverlayFirstRow = overlay.frame.rcSource.top;
    in.nOverlayEndRow = overlay.frame.rcSource.bottom;
    in.pBackground = m_pBackgroundPicture;
    in.bMediaPlayback = mediaOn;
    in.bCapturedStreamPlayback = capturedOn;
    in.pMediaDveSource = &dveSource;
    in.pMosaic = reinterpret_cast<const MosaicRectangle*>(&m_nMosaic[0][0]);
    in.nMosaicCount = mosaicCount;
    in.bOverlayEnabled = __atomic_load_n(&m_bOverlayEnabled, __ATOMIC_ACQUIRE);
    OutputRecording recording{this, FramesToTime(8) + T - recordStart, output.nWidth, output.nHeight, recordOutput};
    if (recordOutput || FrameToFileRequested()) {
      in.pfnRecord = RecordOutputPicture;
      in.pRecordContext = &recording;
    }
    in.nVideoSource = source;
    in.pCaptureCopyLock = &m_csCaptureCopy;
    OutputCompositionResult composed{work.pOutput, output.nWidth, output.nHeight, 0};
    if (!ComposeOutputPicture(in, work, &composed)) {
      composed = OutputCompositionResult{work.pOutput, output.nWidth, output.nHeight, 0};
    }
    if (composed.bOverlayBlended) takeOverlay = true;
    if (!SameRect(dveSource, dveSourceBefore.left, dveSourceBefore.top, dveSourceBefore.right,
                  dveSourceBefore.bottom)) {
      EnterCriticalSection(&m_csRender);
      m_rcDve[0] = dveSource;
      LeaveCriticalSection(&m_csRender);
    }

    // 12. The card takes the picture eight frames ahead of its frame time.
    const LONGLONG deadline = T + FramesToTime(8);
    bool closing = IsClosing();
    if (!m_bNoHardware && !closing) {
      DWORD status = kRingFull;
      while (!(closing = IsClosing()) && (!GetVideoPlaybackStatus(0, &status) || status == kRingFull)) Sleep(1);
      if (!closing) {
        if (VideoPlaybackWriteOneFrame(0, deadline, composed.pCardPicture))
          writeFailures.Flow();
        else
          writeFailures.Drop();
      }
    }
    if (!closing) {
      // 13.
      if (encoderFeed) {
        MediaFrame out;
        memset(&out, 0, sizeof out);
        out.pBuffer = work.pOutput;
        out.ulLength = static_cast<uint32_t>(output.nWidth * output.nHeight * 2);
        out.rcSource = out.rcTarget = MediaFrameRect{0, 0, output.nWidth, output.nHeight};
        out.nWidth = output.nWidth;
        out.nHeight = output.nHeight;
        TsEncoderWriteOneVideoFrame(0, &out, deadline);
      }
      // 14. The preview's copy of the card picture.
      const DWORD cardBytes = static_cast<DWORD>(composed.nCardWidth * composed.nCardHeight * 2);
      EnterCriticalSection(&m_csPreviewCopy);
      if (m_pPreviewPicture[0] && cardBytes <= kVideoBytes)
        CFastMemory().CopySse2(m_pPreviewPicture[0], composed.pCardPicture, cardBytes / 4);
      LeaveCriticalSection(&m_csPreviewCopy);
      if (m_hPreviewEvent) SetEvent(m_hPreviewEvent);
    }
    // 15.
    LeaveCriticalSection(&m_csCard);
  }
  // The pool frames held at the end go back to their queues, where close
  // frees them with their pools.
  captured.GiveBack();
  media.GiveBack();
  overlay.GiveBack();
  m_HeldMediaFrame = MediaFrame{};
  for (BYTE* p : allocated) AlignedFree(p);
  g_LogFile.WriteFormat(" Write Card Exit\n");
  return 0;
}
