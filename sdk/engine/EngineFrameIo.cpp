// The engine's frame transfers: each goes to the channel object of its card
// channel (only channel 0 exists).
#include "sdk/engine/IoCardMainFunc.h"

// Each transfer first looks up its channel object and gives 0 when there is none. Otherwise the
// object's own result is returned unchanged, so the return value alone does not tell a missing
// channel from a transfer that itself gave 0.
int CIoCardMainFunc::VideoCaptureReadOneFrame(DWORD dwChannel, LONGLONG* prtTime, BYTE* pFrame) {
  CVideoCaptureBuffer* c = VideoCaptureChannel(dwChannel);
  return c ? c->ReadOneFrameFromBuffer(prtTime, pFrame) : 0;
}

// Fills a DWORD through pdwInfo where the timed read fills a LONGLONG, so the two out-pointers are
// not interchangeable.
int CIoCardMainFunc::VideoCaptureReadOneFrameNoLock(DWORD dwChannel, DWORD* pdwInfo, BYTE* pFrame) {
  CVideoCaptureBuffer* c = VideoCaptureChannel(dwChannel);
  return c ? c->ReadOneFrame(pdwInfo, pFrame) : 0;
}

int CIoCardMainFunc::VideoPlaybackWriteOneFrame(DWORD dwChannel, LONGLONG rtTime, BYTE* pFrame) {
  CVideoPlaybackBuffer* c = VideoPlaybackChannel(dwChannel);
  return c ? c->WriteOneFrameToBuffer(rtTime, pFrame) : 0;
}

// The frame number takes the place of a time and is passed on without a range check here.
int CIoCardMainFunc::VideoPlaybackWriteOneFrameNoTime(DWORD dwChannel, DWORD dwFrameNumber, BYTE* pFrame) {
  CVideoPlaybackBuffer* c = VideoPlaybackChannel(dwChannel);
  return c ? c->WriteOneFrame(dwFrameNumber, pFrame) : 0;
}

int CIoCardMainFunc::AudioCaptureReadOneFrame(DWORD dwChannel, LONGLONG* prtTime, BYTE* pSamples) {
  CAudioCaptureBuffer* c = AudioCaptureChannel(dwChannel);
  // The resample flag is read at each call, so a change reaches the buffer object with the next
  // frame.
  return c ? c->ReadOneFrameFromBuffer(prtTime, pSamples, m_bAudioResample) : 0;
}

int CIoCardMainFunc::AudioCaptureReadOneFrameAlt(DWORD dwChannel, DWORD* pdwInfo, BYTE* pSamples) {
  CAudioCaptureBuffer* c = AudioCaptureChannel(dwChannel);
  return c ? c->ReadOneFrame(pdwInfo, pSamples, m_bAudioResample) : 0;
}

int CIoCardMainFunc::AudioPlaybackWriteOneFrame(DWORD dwChannel, LONGLONG rtTime, BYTE* pSamples) {
  CAudioPlaybackBuffer* c = AudioPlaybackChannel(dwChannel);
  return c ? c->WriteOneFrameToBuffer(rtTime, pSamples, m_bAudioResample) : 0;
}

// Only a missing channel stops the call here; the number and the sample pointer go through as
// given.
int CIoCardMainFunc::AudioPlaybackWriteOneFrameNoTime(DWORD dwChannel, DWORD dwFrameNumber, BYTE* pSamples) {
  CAudioPlaybackBuffer* c = AudioPlaybackChannel(dwChannel);
  return c ? c->WriteOneFrame(dwFrameNumber, pSamples, m_bAudioResample) : 0;
}
