// The input/output-card layer of the engine: the card frame channels and
// their descriptors.
#pragma once

#include "sdk/api/ApiRecords.h"

#include "sdk/engine/CardMainFunc.h"

class CDmaManager;
class CIoCardBoardSupport;

// One card channel: card channel index, audio slot format, base word
// address, slot size in words, samples per frame (audio) or frame size in
// words (video).
struct CardChannelDescriptor {
  DWORD nChannelIndex;
  DWORD nAudioSlotFormat;
  DWORD nBaseWordAddress;
  DWORD nSlotWords;
  DWORD nLastField;
};

class CIoCardMainFunc : public CCardMainFunc {
 public:
  // Channel kinds, in the order of the descriptor arrays.
  enum { kAudioCapture = 0, kVideoCapture = 1, kAudioPlayback = 2, kVideoPlayback = 3, kChannelKinds = 4 };
  static constexpr int kChannelsPerKind = 8;

  CIoCardMainFunc(CIoCardBoardSupport* boardSupport, CDmaManager* dmaManager);
  ~CIoCardMainFunc() override;

  int Open(int creator, int firstInProcess) override;
  int Close(int lastInSystem, int lastInProcess) override;
  // The frame rings are cleared by DMA; nothing to clear in this layer yet.
  int ClearCardFrameBuffers() override;

  // Writes the descriptors of card channel 0 (the values of this card).
  void SetChannelZeroDescriptors();

  // BEGIN dispatch targets
  virtual int EnableAudioCaptureChannel(DWORD dwChannel);
  virtual int DisableAudioCaptureChannel(DWORD dwChannel);
  virtual int DisableVideoCaptureChannel(DWORD dwChannel);
  virtual int EnableVideoCaptureChannel(DWORD dwChannel);
  virtual int ResetAudioPlaybackChannel(DWORD dwChannel);
  virtual int ResetVideoPlaybackChannel(DWORD dwChannel);
  virtual int SetVideoCaptureConvertMode(DWORD dwChannel, DWORD dwMode);
  virtual int SetVideoPlaybackConvertMode(DWORD dwChannel, DWORD dwMode);
  virtual int GetAudioCaptureStatus(DWORD dwChannel, DWORD* pdwStatus);
  virtual int GetAudioPlaybackStatus(DWORD dwChannel, DWORD* pdwStatus);
  virtual int GetVideoCaptureStatus(DWORD dwChannel, DWORD* pdwStatus);
  virtual int GetVideoPlaybackStatus(DWORD dwChannel, DWORD* pdwStatus);
  virtual int VideoCaptureReadOneFrame(DWORD dwChannel, LONGLONG* prtTime, BYTE* pFrame);
  virtual int VideoCaptureReadOneFrameNoLock(DWORD dwChannel, DWORD* pdwInfo, BYTE* pFrame);
  virtual int VideoPlaybackWriteOneFrame(DWORD dwChannel, LONGLONG rtTime, BYTE* pFrame);
  virtual int VideoPlaybackWriteOneFrameNoTime(DWORD dwChannel, DWORD dwFrameNumber, BYTE* pFrame);
  virtual int AudioCaptureReadOneFrame(DWORD dwChannel, LONGLONG* prtTime, BYTE* pSamples);
  virtual int AudioCaptureReadOneFrameAlt(DWORD dwChannel, DWORD* pdwInfo, BYTE* pSamples);
  virtual int AudioPlaybackWriteOneFrame(DWORD dwChannel, LONGLONG rtTime, BYTE* pSamples);
  virtual int AudioPlaybackWriteOneFrameNoTime(DWORD dwChannel, DWORD dwFrameNumber, BYTE* pSamples);
  virtual int GetNextFieldTime(DWORD dwChannel, LONGLONG* prtTime);
  // END dispatch targets

  int m_bAudioResample;
  DWORD m_nAudioSlotFormat;
  DWORD m_nChannelCount[kChannelKinds];
  CardChannelDescriptor* m_pChannelDescriptor[kChannelKinds][kChannelsPerKind];
  CIoCardBoardSupport* m_pIoBoardSupport;
  CDmaManager* m_pDmaManager;
  void* m_pChannel[kChannelKinds][kChannelsPerKind];
};
