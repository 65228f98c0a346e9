// The output switches of the media stream, its sound controls, the output
// controls beside the captured stream (video overlay mode with its optional
// libraries, video source switch, output size, audio playback mode,
// transform effect), and the audio frame operations of the write-to-card and
// capture threads: channel mode, attenuation by volume, automatic gain and
// the level bars.
#include <cstdint>
#include <cstring>

#include "platform/win/Library.h"
#include "sdk/api/LogFile.h"
#include "sdk/engine/EngineValues.h"
#include "sdk/engine/Qm4400ruzplayMainFunc.h"
#include "sdk/imaging/ops/EffectFadeInOut.h"
#include "sdk/imaging/ops/VideoImageOps.h"
#include "sdk/media/MediaFilePlayer.h"

namespace {

using engine_values::kKeyingOverlayMode;
using engine_values::kMattingOverlayMode;
using engine_values::kMaxAudioPlaybackMode;
using engine_values::kMaxAudioPlaybackSource;
using engine_values::kMaxOverlayMode;
using engine_values::kSourceAudioPlaybackMode;
// Largest duration accepted by VideoStreamSetTransformEffectDuration; 100 itself is allowed, and a
// larger value is refused with nothing changed.
constexpr DWORD kMaxTransformDuration = 100;
constexpr int kFadeEffect = 10;
constexpr int kTriggeredTransformMode = 2;
// A video source value has two parts: this top bit marks a capture device, and the low four bits
// carry a size code. 0x80000005 is therefore a device source with code 5.
constexpr DWORD kDeviceSourceBit = 0x80000000u;
constexpr DWORD kHd720Code = 5;
constexpr DWORD kHd1080Code = 6;
constexpr DWORD kModulePathChars = 4096;

// The folder of the host program's executable, ending in its separator.
CString HostFolder() {
  // The zeroed array leaves an empty string if the call writes nothing. With no '/' in the path,
  // ReverseFind gives -1, so Left(0) returns an empty folder.
  wchar_t path[kModulePathChars] = {};
  GetModuleFileName(nullptr, path, kModulePathChars);
  CString folder(path);
  folder.Trim();
  return folder.Left(folder.ReverseFind(L'/') + 1);
}

// Fills the pointer at most once: an entry that is already set is kept without a new lookup. A
// failed lookup leaves it null, so the next call tries again.
template <typename Proc>
bool LookUp(HMODULE library, const char* name, Proc* proc) {
  if (!*proc) *proc = reinterpret_cast<Proc>(GetProcAddress(library, name));
  return *proc != nullptr;
}

// The attenuation of a volume 0 to 255 (larger counts as 255): 0 dB at 255,
// -50 dB at 0.
float Attenuation(DWORD volume) {
  constexpr DWORD kMax = engine_values::kMaxCapturedVolume;
  // The cap comes before the subtraction because the values are unsigned: 255 - 256 would wrap to
  // a huge number. Volume 128 gives 127 * -50 / 255, about -24.9 dB.
  if (volume > kMax) volume = kMax;
  return static_cast<float>(kMax - volume) * -50.0f / static_cast<float>(kMax);
}

// A level-bar value of a level in dB.
int LevelBar(float decibels) {
  // Levels of -35 dB and below show 0, -20 dB shows 15 * 3.4 = 51, and 0 dB shows 119. There is no
  // upper limit, so levels above 0 dB go past 119. The result is never negative, which lets
  // callers cast it to DWORD.
  float level = decibels + 35.0f;
  if (level < 0.0f) level = 0.0f;
  return static_cast<int>(level * 3.4f);
}

int16_t* Samples(BYTE* buffer) { return reinterpret_cast<int16_t*>(buffer); }

}  // namespace

// The flags and values that the engine threads read every pass are written
// under the render lock.
int CPlayCardMainFunc::StoreUnderRenderLock(int* field, int value) {
  EnterCriticalSection(&m_csRender);
  *field = value;
  LeaveCriticalSection(&m_csRender);
  return 1;
}

int CPlayCardMainFunc::CurrentVideoSource() {
  // The lock covers only the read, so the result is a snapshot. Callers use it after the lock is
  // released, and another thread may have stored a new source by then.
  EnterCriticalSection(&m_csRender);
  const int source = m_nVideoSource;
  LeaveCriticalSection(&m_csRender);
  return source;
}

void CPlayCardMainFunc::MoveAllFrames(CKvQueue<MediaFrame>& from, CKvQueue<MediaFrame>& to) {
  MediaFrame frame;
  while (from.Get(&frame, 0)) to.Push(frame);
}

// ---- switches ----

int CPlayCardMainFunc::EnableMediaFilePlayback() { return StoreUnderRenderLock(&m_bMediaPlayback, 1); }

bool CPlayCardMainFunc::MediaPlaybackOn() {
  EnterCriticalSection(&m_csRender);
  const bool on = m_bMediaPlayback != 0;
  LeaveCriticalSection(&m_csRender);
  return on;
}

int CPlayCardMainFunc::DisableMediaFilePlayback() {
  // The held media frame and the media stream's gain state belong to the
  // write-to-card threads: each does its part at its next pass, before it
  // uses them again.
  EnterCriticalSection(&m_csRender);
  m_bMediaPlayback = 0;
  // Set in the same hold of the render lock as the playback switch, so a thread that reads the
  // switch as off under that lock also finds this request already posted.
  InterlockedExchange(&m_lBlackenHeldMediaFrame, 1);
  LeaveCriticalSection(&m_csRender);
  InterlockedExchange(&m_lResetMediaLevelState, 1);
  return 1;
}

int CPlayCardMainFunc::MediaEnableAudioMute() { return StoreUnderRenderLock(&m_bMediaAudioMute, 1); }

int CPlayCardMainFunc::MediaDisableAudioMute() { return StoreUnderRenderLock(&m_bMediaAudioMute, 0); }

int CPlayCardMainFunc::MediaEnableAudioVolumnAutoAdjust() {
  return StoreUnderRenderLock(&m_bMediaAudioAutoAdjust, 1);
}

int CPlayCardMainFunc::MediaDisableAudioVolumnAutoAdjust() {
  return StoreUnderRenderLock(&m_bMediaAudioAutoAdjust, 0);
}

int CPlayCardMainFunc::MediaGetAudioPlaybackVolumn(DWORD* pdwLeft, DWORD* pdwRight) {
  // Both sides are copied in one hold of the level lock and handed out after it. Either pointer
  // may be null when the caller wants only one side.
  EnterCriticalSection(&m_csOutputLevel);
  const int left = m_nMediaOutputLevel[0], right = m_nMediaOutputLevel[1];
  LeaveCriticalSection(&m_csOutputLevel);
  if (pdwLeft) *pdwLeft = static_cast<DWORD>(left);
  if (pdwRight) *pdwRight = static_cast<DWORD>(right);
  return 1;
}

// ---- the outside libraries' routines without a caller ----

int ChromaCutPassThrough(const uint8_t* /*captured*/, const uint8_t* /*capturedKey*/, const uint8_t* composed,
                         uint8_t* output, const VideoMattingParam* /*params*/, int32_t /*effect*/,
                         int32_t /*duration*/, int32_t /*trigger*/, const int32_t* /*sourceWindow*/,
                         const int32_t* /*destinationWindow*/, int32_t outputWidth, int32_t outputHeight,
                         int32_t /*capturedWidth*/, int32_t /*capturedHeight*/) {
  // A refused call returns 0 and leaves the output untouched.
  if (!composed || !output || outputWidth <= 0 || outputHeight <= 0) return 0;
  // memmove allows the composed picture and the output to overlap or be the same buffer. The sizes
  // are widened before multiplying by 4 bytes per pixel; 1920 x 1080 copies 8,294,400 bytes.
  memmove(output, composed, static_cast<size_t>(outputWidth) * static_cast<size_t>(outputHeight) * 4);
  return 1;
}

namespace {
uint32_t g_outsideTable[kOutsideTableWords];
}  // namespace

uint32_t OutsideTableWord(int n) { return n >= 0 && n < kOutsideTableWords ? g_outsideTable[n] : 0; }

// ---- output controls ----

int CPlayCardMainFunc::SetVideoOverlayMode(DWORD dwMode) {
  static const char kOperation[] = "CPlayCardMainFunc::SetVideoOverlayMode";
  if (dwMode > kMaxOverlayMode) return 0;
  // Each library is loaded once and kept, with the entry points found in it,
  // until close.
  if (dwMode == kMattingOverlayMode) {
    // A failed load leaves the handle null and the current overlay mode unchanged, so a later call
    // can try again.
    if (!m_hMattingLibrary) m_hMattingLibrary = LoadLibrary((HostFolder() + QM_CHROMA_CUT_LIBRARY).GetString());
    if (!m_hMattingLibrary) {
      g_LogFile.WriteFormat("%s  card %d: %s not loaded", kOperation, m_nCardIndex, "ChromaCut.dll");
      return 0;
    }
    // The entry point must be in place before the mode is stored at the end: a thread that reads
    // the new mode under the render lock can then rely on the pointer.
    if (!LookUp(m_hMattingLibrary, kChromaCutEntry, &m_pfnChromaCut)) {
      g_LogFile.WriteFormat("%s  card %d: %s not found", kOperation, m_nCardIndex, kChromaCutEntry);
      return 0;
    }
  } else if (dwMode == kKeyingOverlayMode) {
    if (!m_hKeyingLibrary) m_hKeyingLibrary = LoadLibrary((HostFolder() + QM_VIDEO_KEYER_LIBRARY).GetString());
    if (!m_hKeyingLibrary) {
      g_LogFile.WriteFormat("%s  card %d: %s not loaded", kOperation, m_nCardIndex, "avKeyer.dll");
      return 0;
    }
    // The chain stops at the first entry that cannot be found and keeps its name for the log.
    // Entries found before it stay set, so a retry looks up only the rest.
    const char* missing = !LookUp(m_hKeyingLibrary, kVideoKeyingInitEntry, &m_pfnVideoKeyingInit) ? kVideoKeyingInitEntry
                          : !LookUp(m_hKeyingLibrary, kVideoKeyingEntry, &m_pfnVideoKeying)       ? kVideoKeyingEntry
                          : !LookUp(m_hKeyingLibrary, kVideoKeyingReleaseEntry, &m_pfnVideoKeyingRelease)
                              ? kVideoKeyingReleaseEntry
                              : nullptr;
    if (missing) {
      g_LogFile.WriteFormat("%s  card %d: %s not found", kOperation, m_nCardIndex, missing);
      return 0;
    }
  }
  return StoreUnderRenderLock(&m_nOverlayMode, static_cast<int>(dwMode));
}

int CPlayCardMainFunc::SetAudioPlayBackMode(DWORD dwMode, DWORD dwSource) {
  if (dwMode > kMaxAudioPlaybackMode) return 0;
  // The source is checked only in the mode that uses it. In the other modes dwSource is ignored
  // and the stored source stays as it was.
  if (dwMode == kSourceAudioPlaybackMode && dwSource > kMaxAudioPlaybackSource) return 0;
  EnterCriticalSection(&m_csRender);
  // Source and mode change in one hold of the lock, so a reader under the same lock never pairs
  // the new mode with the old source.
  if (dwMode == kSourceAudioPlaybackMode) m_nAudioPlaybackSource = static_cast<int>(dwSource);
  m_nAudioPlaybackMode = static_cast<int>(dwMode);
  LeaveCriticalSection(&m_csRender);
  return 1;
}

int CPlayCardMainFunc::SwitchVideoSource(DWORD dwSource, CString strDeviceName) {
  static const char kOperation[] = "CPlayCardMainFunc::SwitchVideoSource";
  const DWORD current = static_cast<DWORD>(CurrentVideoSource());
  // Asking for the source already stored counts as success and does nothing, even when the device
  // name differs.
  if (dwSource == current) return 1;
  if (!(dwSource & kDeviceSourceBit)) {
    // Back from a capture device to the card's input; between two card
    // inputs nothing is stored here.
    if (current & kDeviceSourceBit) {
      if (m_pMediaFilePlayer) m_pMediaFilePlayer->StopDeviceGraph();
      // The device graph is stopped first, then the ready queue is emptied into the free queue,
      // and capture is enabled last. Frames queued before the switch are thus not left waiting
      // when capture starts again.
      MoveAllFrames(m_qCapturedVideoReady, m_qCapturedVideoFree);
      EnterCriticalSection(&m_csRender);
      m_nVideoSource = static_cast<int>(dwSource);
      // A device source may have set 1280 x 720 or 1920 x 1080, so the way back to the card
      // restores 720 x 576.
      m_InputSize = FrameSize{720, 576};
      LeaveCriticalSection(&m_csRender);
      EnableVideoCaptureChannel(0);
    }
    return 1;
  }
  // Both refusals come before the capture channel is disabled, so a refused switch leaves the
  // present source running.
  if (m_bNoHardware) {
    g_LogFile.WriteFormat("%s  card %d: no capture device without hardware", kOperation, m_nCardIndex);
    return 0;
  }
  if (!m_pMediaFilePlayer) {
    g_LogFile.WriteFormat("%s  card %d: no media-file player", kOperation, m_nCardIndex);
    return 0;
  }
  // The order matters from here: card capture goes off, the player gets its start reference, old
  // ready frames go back to the free queue, source and size are stored, and only then does the
  // device graph start.
  DisableVideoCaptureChannel(0);
  LONGLONG start = 0;
  GetNextFieldTime(0, &start);
  m_pMediaFilePlayer->SetStartReference(start);
  MoveAllFrames(m_qAuxVideoReady, m_qAuxVideoFree);
  EnterCriticalSection(&m_csRender);
  m_nVideoSource = static_cast<int>(dwSource);
  // Only the low four bits choose the size: 0x80000005 gives 1280 x 720 and 0x80000006 gives 1920
  // x 1080. Any other code keeps the input size already stored.
  if ((dwSource & 0xF) == kHd720Code) m_InputSize = FrameSize{1280, 720};
  if ((dwSource & 0xF) == kHd1080Code) m_InputSize = FrameSize{1920, 1080};
  // The size is copied under the lock so that the graph can be started after the lock is released.
  const FrameSize input = m_InputSize;
  LeaveCriticalSection(&m_csRender);
  return m_pMediaFilePlayer->StartDeviceGraph(strDeviceName, input.nWidth, input.nHeight);
}

int CPlayCardMainFunc::SelectOutputSize(DWORD dwSize) {
  EnterCriticalSection(&m_csRender);
  // The default follows the video mode: entry 0 for mode 1, entry 1 otherwise. Code 5 or 6 in the
  // low four bits replaces it with entry 3 or 2.
  FrameSize next = m_FrameSizes[m_nVideoMode == 1 ? 0 : 1];
  if ((dwSize & 0xF) == kHd720Code)
    next = m_FrameSizes[3];
  else if ((dwSize & 0xF) == kHd1080Code)
    next = m_FrameSizes[2];
  // The overlay reads the size without the render lock (OverlayPicture).
  __atomic_store_n(&m_OutputSize.nWidth, next.nWidth, __ATOMIC_RELAXED);
  // Width and height are two separate stores, so OverlayPicture can read a new width with an old
  // height. It checks whichever pair it reads against the overlay's byte limit.
  __atomic_store_n(&m_OutputSize.nHeight, next.nHeight, __ATOMIC_RELAXED);
  LeaveCriticalSection(&m_csRender);
  return 1;
}

int CPlayCardMainFunc::ShowVideoSourceProperties() {
  const DWORD code = static_cast<DWORD>(CurrentVideoSource()) & 0xF;
  if ((code == kHd720Code || code == kHd1080Code) && m_pMediaFilePlayer)
    return m_pMediaFilePlayer->ShowDeviceProperties();
  return 0;
}

int CPlayCardMainFunc::VideoStreamSetTransformEffect(DWORD dwEffect) {
  return StoreUnderRenderLock(&m_nTransformEffect, static_cast<int>(dwEffect));
}

int CPlayCardMainFunc::VideoStreamSetTransformMode(DWORD dwMode) {
  return StoreUnderRenderLock(&m_nTransformMode, static_cast<int>(dwMode));
}

int CPlayCardMainFunc::VideoStreamSetTransformEffectDuration(DWORD dwDuration) {
  if (dwDuration > kMaxTransformDuration) return 0;
  EnterCriticalSection(&m_csRender);
  // A selected fade effect takes the new duration at once. The number is stored in either case.
  if (m_nTransformEffect == kFadeEffect && m_pTransformEffect)
    m_pTransformEffect->SetDuration(static_cast<int>(dwDuration));
  m_nTransformDuration = static_cast<int>(dwDuration);
  LeaveCriticalSection(&m_csRender);
  return 1;
}

int CPlayCardMainFunc::VideoStreamTriggerTransform() {
  EnterCriticalSection(&m_csRender);
  // Outside the triggered mode, or with media playback off, the call changes nothing and still
  // returns 1.
  if (m_nTransformMode == kTriggeredTransformMode && m_bMediaPlayback) {
    if (m_nTransformEffect == kFadeEffect && m_pTransformEffect) m_pTransformEffect->Trigger();
    // Raised for every effect, while the fade object is triggered directly as well.
    m_bTransformTriggerPending = 1;
  }
  LeaveCriticalSection(&m_csRender);
  return 1;
}

int CPlayCardMainFunc::EnablePlaybackStatusCheck() { return StoreUnderRenderLock(&m_bPlaybackStatusCheck, 1); }

int CPlayCardMainFunc::DisablePlaybackStatusCheck() { return StoreUnderRenderLock(&m_bPlaybackStatusCheck, 0); }

int CPlayCardMainFunc::WritePlaybackAudioFrame(LONGLONG rtTime, BYTE* pSamples) {
  return AudioPlaybackWriteOneFrame(0, rtTime, pSamples);
}

// ---- audio frame operations ----

int CPlayCardMainFunc::SetAudioLevelReference(float fReference) {
  EnterCriticalSection(&m_csRender);
  m_fAudioLevelReference = fReference;
  LeaveCriticalSection(&m_csRender);
  return 1;
}

int CPlayCardMainFunc::GetAudioFrameLevels(const BYTE* pSamples, DWORD* pdwLeft, DWORD* pdwRight) {
  if (!pSamples) return 0;
  EnterCriticalSection(&m_csRender);
  // One copy of the reference serves both sides, and the measuring runs without holding the render
  // lock.
  const float reference = m_fAudioLevelReference;
  LeaveCriticalSection(&m_csRender);
  CVideoImageOps ops;
  float rms[2] = {0.0f, 0.0f};
  ops.MeasureAudioRms(reinterpret_cast<const int16_t*>(pSamples), 0, &rms[0], &rms[1]);
  if (pdwLeft) *pdwLeft = static_cast<DWORD>(LevelBar(ops.LevelToDecibel(reference, rms[0])));
  if (pdwRight) *pdwRight = static_cast<DWORD>(LevelBar(ops.LevelToDecibel(reference, rms[1])));
  return 1;
}

int CPlayCardMainFunc::AdjustAudioFrameVolumn(MediaFrame* pFrame, DWORD dwChannelMode, AudioLevelState* pLevelState,
                                              DWORD dwVolume, DWORD dwSavedVolume, DWORD dwAutomatic) {
  // Works in a fixed order: mix the channels, measure, work out the gain, apply it, and derive the
  // bars. Null input is refused before the samples or the level state are touched.
  if (!pFrame || !pFrame->pBuffer || !pLevelState) return 0;
  EnterCriticalSection(&m_csRender);
  const float reference = m_fAudioLevelReference;
  const float maxGain = m_fMaxAutomaticGain;
  LeaveCriticalSection(&m_csRender);
  CVideoImageOps ops;
  int16_t* samples = Samples(pFrame->pBuffer);
  // Decibels add, so the two volumes act one after the other: 255 and 255 give 0 dB, 0 and 0 give
  // -100 dB.
  const float attenuation = Attenuation(dwVolume) + Attenuation(dwSavedVolume);
  ops.MixAudioChannels(samples, static_cast<int>(dwChannelMode), 0);
  float rms[2] = {0.0f, 0.0f};
  ops.MeasureAudioRms(samples, 0, &rms[0], &rms[1]);
  const float decibels[2] = {ops.LevelToDecibel(reference, rms[0]), ops.LevelToDecibel(reference, rms[1])};
  // Without automatic gain this stays 0 and only the volumes act; the running average and last
  // gain in the level state are then left alone.
  float gain[2] = {0.0f, 0.0f};
  if (dwAutomatic) {
    AudioLevelState& s = *pLevelState;
    // Capping at 249 before the increment holds the count at 250 at most. From then on each frame
    // weighs 1/250 in the average, so old frames fade out and the count cannot overflow.
    if (s.dwCount > 249) s.dwCount = 249;
    const float count = static_cast<float>(s.dwCount);
    for (int side = 0; side < 2; ++side)
      s.fAverage[side] = (count * s.fAverage[side] + rms[side]) / (count + 1.0f);
    ++s.dwCount;
    // For example, with a count of 50, an average of 1000 and a frame level of 2000, the target is
    // (50 * 1000 + 200 * 2000) / 250 = 1800.
    for (int side = 0; side < 2; ++side) {
      // Until 250 frames are in the average, this frame's level fills the rest.
      const float target = s.dwCount < 250 ? (static_cast<float>(s.dwCount) * s.fAverage[side] +
                                              static_cast<float>(250 - s.dwCount) * rms[side]) /
                                                 250.0f
                                           : s.fAverage[side];
      // The gain is the opposite of the target's level: a target at -12 dB asks for +12 dB. Only
      // amplification is capped, which keeps near silence from being raised without limit.
      float g = -ops.LevelToDecibel(reference, target);
      if (g > maxGain) g = maxGain;
      // Changes under 3 dB keep the gain steady.
      const float change = g - s.fLastAdjust[side];
      // The comparison is with the gain last used, not the last one computed, so a slow drift
      // still takes effect once it adds up to 3 dB. With 6 dB in use, 8.5 dB stays at 6 and 9 dB
      // is taken.
      if (change < 3.0f && change > -3.0f) g = s.fLastAdjust[side];
      s.fLastAdjust[side] = g;
      gain[side] = g;
    }
  }
  // The automatic gain was worked out from samples measured before the attenuation, so it does not
  // work against a volume that the user turns down.
  const float total[2] = {gain[0] + attenuation, gain[1] + attenuation};
  ops.ApplyAudioGain(samples, total[0], total[1]);
  // The bars show the level after the gain, calculated rather than measured again: -20 dB measured
  // with +5 dB in total gives -15 dB, a bar of 68.
  for (int side = 0; side < 2; ++side) pLevelState->nLevel[side] = LevelBar(decibels[side] + total[side]);
  return 1;
}
