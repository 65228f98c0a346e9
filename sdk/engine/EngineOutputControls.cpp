// The output switches of the media stream, its sound controls, and the
// audio frame operations of the write-to-card and capture threads: channel
// mode, attenuation by volume, automatic gain and the level bars.
#include <cstdint>

#include "sdk/engine/Qm4400ruzplayMainFunc.h"
#include "sdk/imaging/ops/VideoImageOps.h"

namespace {

// The attenuation of a volume 0 to 255 (larger counts as 255): 0 dB at 255,
// -50 dB at 0.
float Attenuation(DWORD volume) {
  if (volume > 255) volume = 255;
  return static_cast<float>(255 - volume) * -50.0f / 255.0f;
}

// A level-bar value of a level in dB.
int LevelBar(float decibels) {
  float level = decibels + 35.0f;
  if (level < 0.0f) level = 0.0f;
  return static_cast<int>(level * 3.4f);
}

int16_t* Samples(BYTE* buffer) { return reinterpret_cast<int16_t*>(buffer); }

// The flags that the write-to-card threads read every pass are written under
// the render lock.
int SetUnderRenderLock(CPlayCardMainFunc& engine, int* flag, int value) {
  EnterCriticalSection(&engine.m_csRender);
  *flag = value;
  LeaveCriticalSection(&engine.m_csRender);
  return 1;
}

}  // namespace

// ---- switches ----

int CPlayCardMainFunc::EnableMediaFilePlayback() { return SetUnderRenderLock(*this, &m_bMediaPlayback, 1); }

int CPlayCardMainFunc::DisableMediaFilePlayback() {
  // The held media frame and the media stream's gain state belong to the
  // write-to-card threads: each does its part at its next pass, before it
  // uses them again.
  EnterCriticalSection(&m_csRender);
  m_bMediaPlayback = 0;
  InterlockedExchange(&m_lBlackenHeldMediaFrame, 1);
  LeaveCriticalSection(&m_csRender);
  InterlockedExchange(&m_lResetMediaLevelState, 1);
  return 1;
}

int CPlayCardMainFunc::MediaEnableAudioMute() { return SetUnderRenderLock(*this, &m_bMediaAudioMute, 1); }

int CPlayCardMainFunc::MediaDisableAudioMute() { return SetUnderRenderLock(*this, &m_bMediaAudioMute, 0); }

int CPlayCardMainFunc::MediaEnableAudioVolumnAutoAdjust() {
  return SetUnderRenderLock(*this, &m_bMediaAudioAutoAdjust, 1);
}

int CPlayCardMainFunc::MediaDisableAudioVolumnAutoAdjust() {
  return SetUnderRenderLock(*this, &m_bMediaAudioAutoAdjust, 0);
}

int CPlayCardMainFunc::MediaGetAudioPlaybackVolumn(DWORD* pdwLeft, DWORD* pdwRight) {
  EnterCriticalSection(&m_csOutputLevel);
  const int left = m_nMediaOutputLevel[0], right = m_nMediaOutputLevel[1];
  LeaveCriticalSection(&m_csOutputLevel);
  if (pdwLeft) *pdwLeft = static_cast<DWORD>(left);
  if (pdwRight) *pdwRight = static_cast<DWORD>(right);
  return 1;
}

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
  if (!pFrame || !pFrame->pBuffer || !pLevelState) return 0;
  EnterCriticalSection(&m_csRender);
  const float reference = m_fAudioLevelReference;
  const float maxGain = m_fMaxAutomaticGain;
  LeaveCriticalSection(&m_csRender);
  CVideoImageOps ops;
  int16_t* samples = Samples(pFrame->pBuffer);
  const float attenuation = Attenuation(dwVolume) + Attenuation(dwSavedVolume);
  ops.MixAudioChannels(samples, static_cast<int>(dwChannelMode), 0);
  float rms[2] = {0.0f, 0.0f};
  ops.MeasureAudioRms(samples, 0, &rms[0], &rms[1]);
  const float decibels[2] = {ops.LevelToDecibel(reference, rms[0]), ops.LevelToDecibel(reference, rms[1])};
  float gain[2] = {0.0f, 0.0f};
  if (dwAutomatic) {
    AudioLevelState& s = *pLevelState;
    if (s.dwCount > 249) s.dwCount = 249;
    const float count = static_cast<float>(s.dwCount);
    for (int side = 0; side < 2; ++side)
      s.fAverage[side] = (count * s.fAverage[side] + rms[side]) / (count + 1.0f);
    ++s.dwCount;
    for (int side = 0; side < 2; ++side) {
      // Until 250 frames are in the average, this frame's level fills the rest.
      const float target = s.dwCount < 250 ? (static_cast<float>(s.dwCount) * s.fAverage[side] +
                                              static_cast<float>(250 - s.dwCount) * rms[side]) /
                                                 250.0f
                                           : s.fAverage[side];
      float g = -ops.LevelToDecibel(reference, target);
      if (g > maxGain) g = maxGain;
      // Changes under 3 dB keep the gain steady.
      const float change = g - s.fLastAdjust[side];
      if (change < 3.0f && change > -3.0f) g = s.fLastAdjust[side];
      s.fLastAdjust[side] = g;
      gain[side] = g;
    }
  }
  const float total[2] = {gain[0] + attenuation, gain[1] + attenuation};
  ops.ApplyAudioGain(samples, total[0], total[1]);
  for (int side = 0; side < 2; ++side) pLevelState->nLevel[side] = LevelBar(decibels[side] + total[side]);
  return 1;
}
