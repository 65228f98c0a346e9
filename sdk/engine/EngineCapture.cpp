// The capture threads of this card's engine: every millisecond each looks at
// input channel 0 of the card and brings a captured picture (or audio frame)
// into the engine by DMA, stamped with the card time of its capture, for the
// write-to-card threads. With the delay line on, frames go through it and
// leave it as many frames later as the delay says, each with its own capture
// time. The video thread keeps the captured-picture copy of the preview, the
// audio thread the capture levels of the volume bars.
#include "sdk/engine/CardFrameChannels.h"
#include "sdk/engine/Qm4400ruzplayMainFunc.h"
#include "sdk/imaging/core/FastMemory.h"

namespace {

constexpr int kAsiSource = 36;
constexpr DWORD kVideoCopyWords = CPlayCardMainFunc::kVideoBytes / 4;  // 720 x 576 4:2:2
constexpr DWORD kAudioCopyWords = 7680 / 4;                              // 1,920 stereo samples

// The ring of a capture channel holds a frame to read.
template <typename Status>
bool HasFrame(Status status) {
  DWORD state = QM_RING_EMPTY;
  return status(&state) && state != QM_RING_EMPTY;
}

}  // namespace

int CPlayCardMainFunc::ReadCapturedAudioFrame(LONGLONG* prtTime, BYTE* pSamples) {
  return AudioCaptureReadOneFrame(0, prtTime, pSamples);
}

// ---- video ----

void CQm4400ruzplayMainFunc::VideoDelayLinePass(int source, int d) {
  CFastMemory memory;
  // 1. Fill.
  if (m_qDelayVideoReady.GetCount() < d &&
      HasFrame([&](DWORD* state) { return GetVideoCaptureStatus(0, state); })) {
    MediaFrame frame;
    LONGLONG captured = 0;
    if (m_qDelayVideoFree.Front(&frame, 0) && frame.pBuffer &&
        VideoCaptureReadOneFrame(0, &captured, frame.pBuffer)) {
      if (m_bNoHardware) memory.FillSse2(frame.pBuffer, kPoolPattern, kVideoCopyWords);
      m_qDelayVideoFree.Pop();
      frame.rtTimeStamp = captured;
      m_qDelayVideoReady.Push(frame);
      if (source != kAsiSource) {
        EnterCriticalSection(&m_csCaptureCopy);
        memory.CopySse2(CapturedPictureCopy(), frame.pBuffer, kVideoCopyWords);
        LeaveCriticalSection(&m_csCaptureCopy);
      }
    }
  }
  // 2. Release the oldest once the delay is reached.
  if (m_qDelayVideoReady.GetCount() >= d) {
    MediaFrame out, delayed;
    if (!m_qCapturedVideoFree.Front(&out, 0) || !out.pBuffer || !m_qDelayVideoReady.Front(&delayed, 0)) return;
    memory.CopySse2(out.pBuffer, delayed.pBuffer, kVideoCopyWords);
    out.rtTimeStamp = delayed.rtTimeStamp;
    m_qDelayVideoReady.Pop();
    m_qDelayVideoFree.Push(delayed);
    m_qCapturedVideoFree.Pop();
    m_qCapturedVideoReady.Push(out);
  }
}

int CQm4400ruzplayMainFunc::VideoCaptureHandler() {
  CFastMemory memory;
  while (WaitForSingleObject(m_hThreadStopEvent, 0) == WAIT_TIMEOUT) {
    Sleep(1);
    const int source = CurrentVideoSource();
    int d = 0;
    if (HoldDelayLine(true, &d)) {
      VideoDelayLinePass(source, d);
      ReleaseDelayLine();
      continue;
    }
    if (m_bNoHardware || !HasFrame([&](DWORD* state) { return GetVideoCaptureStatus(0, state); })) continue;
    MediaFrame frame;
    LONGLONG captured = 0;
    if (!m_qCapturedVideoFree.Front(&frame, 0) || !frame.pBuffer) continue;
    if (!VideoCaptureReadOneFrame(0, &captured, frame.pBuffer)) continue;
    frame.rtTimeStamp = captured;
    m_qCapturedVideoFree.Pop();
    m_qCapturedVideoReady.Push(frame);
    // With the ASI path the video write-to-card thread keeps the copy.
    if (source != kAsiSource) {
      EnterCriticalSection(&m_csCaptureCopy);
      memory.CopySse2(CapturedPictureCopy(), frame.pBuffer, kVideoCopyWords);
      LeaveCriticalSection(&m_csCaptureCopy);
    }
  }
  return 0;
}

// ---- audio ----

void CQm4400ruzplayMainFunc::AudioDelayLinePass(int d, DWORD* left, DWORD* right) {
  // 1. Fill.
  if (m_qDelayAudioReady.GetCount() < d &&
      HasFrame([&](DWORD* state) { return GetAudioCaptureStatus(0, state); })) {
    MediaFrame frame;
    LONGLONG captured = 0;
    if (m_qDelayAudioFree.Front(&frame, 0) && frame.pBuffer && ReadCapturedAudioFrame(&captured, frame.pBuffer)) {
      m_qDelayAudioFree.Pop();
      frame.rtTimeStamp = captured;
      frame.nAudioLevel = 255;
      m_qDelayAudioReady.Push(frame);
      GetAudioFrameLevels(frame.pBuffer, left, right);
    }
  }
  // 2. Release.
  if (m_qDelayAudioReady.GetCount() >= d) {
    MediaFrame out, delayed;
    if (!m_qCapturedAudioFree.Front(&out, 0) || !out.pBuffer || !m_qDelayAudioReady.Front(&delayed, 0)) return;
    CFastMemory().CopySse2(out.pBuffer, delayed.pBuffer, kAudioCopyWords);
    out.rtTimeStamp = delayed.rtTimeStamp;
    m_qDelayAudioReady.Pop();
    m_qDelayAudioFree.Push(delayed);
    m_qCapturedAudioFree.Pop();
    m_qCapturedAudioReady.Push(out);
  }
}

int CQm4400ruzplayMainFunc::AudioCaptureHandler() {
  // The levels last measured, 0 before the first frame.
  DWORD left = 0, right = 0;
  while (WaitForSingleObject(m_hThreadStopEvent, 0) == WAIT_TIMEOUT) {
    Sleep(1);
    const int source = CurrentVideoSource();
    int d = 0;
    if (HoldDelayLine(false, &d)) {
      AudioDelayLinePass(d, &left, &right);
      ReleaseDelayLine();
    } else if (!m_bNoHardware && HasFrame([&](DWORD* state) { return GetAudioCaptureStatus(0, state); })) {
      MediaFrame frame;
      LONGLONG captured = 0;
      if (m_qCapturedAudioFree.Front(&frame, 0) && frame.pBuffer && ReadCapturedAudioFrame(&captured, frame.pBuffer)) {
        frame.rtTimeStamp = captured;
        frame.nAudioLevel = 255;
        // Measured before the frame is queued: once queued, the audio
        // write-to-card thread mixes its samples in place.
        GetAudioFrameLevels(frame.pBuffer, &left, &right);
        m_qCapturedAudioFree.Pop();
        m_qCapturedAudioReady.Push(frame);
      }
    }
    // With the ASI path the audio write-to-card thread sets them from the
    // ASI sound.
    if (source != kAsiSource) {
      EnterCriticalSection(&m_csCaptureLevel);
      m_nCaptureLevel[0] = static_cast<int>(left);
      m_nCaptureLevel[1] = static_cast<int>(right);
      LeaveCriticalSection(&m_csCaptureLevel);
    }
  }
  return 0;
}
