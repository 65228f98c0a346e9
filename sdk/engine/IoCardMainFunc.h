// The input/output-card layer of the engine: the card frame channels, their
// descriptors, and the channel operations of the engine.
#pragma once

#include "sdk/api/ApiRecords.h"

#include "sdk/engine/CardFrameChannels.h"
#include "sdk/engine/CardMainFunc.h"

class CDmaManager;
class CIoCardBoardSupport;

class CIoCardMainFunc : public CCardMainFunc {
 public:
  // Channel kinds, in the order of the descriptor arrays.
  enum { kAudioCapture = 0, kVideoCapture = 1, kAudioPlayback = 2, kVideoPlayback = 3, kChannelKinds = 4 };
  static constexpr int kChannelsPerKind = 8;
  // One field in 100-ns units: 625-line and 525-line video.
  static constexpr LONGLONG kPalFieldTime = 200000;
  static constexpr LONGLONG kNtscFieldTime = 166833;
  // The video rings that ClearCardFrameBuffers fills with black.
  static constexpr DWORD kVideoSlotBytes = 829440;
  static constexpr DWORD kVideoPlaybackRingByte = 8294400;
  static constexpr DWORD kVideoCaptureRingByte = 1658880;
  static constexpr DWORD kBlack422 = 0x80108010;

  CIoCardMainFunc(CIoCardBoardSupport* boardSupport, CDmaManager* dmaManager);
  ~CIoCardMainFunc() override;

  int Open(int creator, int firstInProcess) override;
  int Close(int lastInSystem, int lastInProcess) override;
  int ClearCardFrameBuffers() override;
  int WaitForFieldToggle(DWORD* status) override;

  virtual int EnableAudioCaptureChannel(DWORD dwChannel);
  virtual int DisableAudioCaptureChannel(DWORD dwChannel);
  virtual int DisableVideoCaptureChannel(DWORD dwChannel);
  virtual int EnableVideoCaptureChannel(DWORD dwChannel);
  virtual int ResetAudioPlaybackChannel(DWORD dwChannel);
  virtual int ResetVideoPlaybackChannel(DWORD dwChannel);
  virtual int SetVideoCaptureConvertMode(DWORD dwChannel, DWORD dwMode);
  virtual int SetVideoPlaybackConvertMode(DWORD dwChannel, DWORD dwMode);
  virtual int GetAudioCaptureStatus(DWORD dwChannel, DWORD* pdwStatus);
  // Without hardware: 5 ms, then 0.
  virtual int GetAudioPlaybackStatus(DWORD dwChannel, DWORD* pdwStatus);
  virtual int GetVideoCaptureStatus(DWORD dwChannel, DWORD* pdwStatus);
  // Without hardware: 30 ms, then 0.
  virtual int GetVideoPlaybackStatus(DWORD dwChannel, DWORD* pdwStatus);
  // The frame transfers of the channel objects (CardFrameChannels.h); 0 for
  // a channel that does not exist.
  virtual int VideoCaptureReadOneFrame(DWORD dwChannel, LONGLONG* prtTime, BYTE* pFrame);
  virtual int VideoCaptureReadOneFrameNoLock(DWORD dwChannel, DWORD* pdwInfo, BYTE* pFrame);
  virtual int VideoPlaybackWriteOneFrame(DWORD dwChannel, LONGLONG rtTime, BYTE* pFrame);
  virtual int VideoPlaybackWriteOneFrameNoTime(DWORD dwChannel, DWORD dwFrameNumber, BYTE* pFrame);
  virtual int ReservedA();
  // The audio ones pass the engine's resample flag.
  virtual int AudioCaptureReadOneFrame(DWORD dwChannel, LONGLONG* prtTime, BYTE* pSamples);
  virtual int AudioCaptureReadOneFrameAlt(DWORD dwChannel, DWORD* pdwInfo, BYTE* pSamples);
  virtual int AudioPlaybackWriteOneFrame(DWORD dwChannel, LONGLONG rtTime, BYTE* pSamples);
  virtual int AudioPlaybackWriteOneFrameNoTime(DWORD dwChannel, DWORD dwFrameNumber, BYTE* pSamples);
  // The video playback channel's card time plus one field of the video
  // standard that board support keeps; 0 when the card time cannot be read.
  virtual int GetNextFieldTime(DWORD dwChannel, LONGLONG* prtTime);
  virtual int ReservedB();
  virtual int ReservedC();
  virtual int ReservedD();
  virtual int ReservedE();
  virtual int ReservedF();
  virtual int ReservedG();

  // Writes the descriptors of card channel 0 (the values of this card).
  void SetChannelZeroDescriptors();
  // The frame channel objects of card channel 0 (null while none exist).
  CAudioCaptureBuffer* AudioCaptureChannel(DWORD n) const {
    return n == 0 ? m_pAudioCapture[0] : nullptr;
  }
  CVideoCaptureBuffer* VideoCaptureChannel(DWORD n) const {
    return n == 0 ? m_pVideoCapture[0] : nullptr;
  }
  CAudioPlaybackBuffer* AudioPlaybackChannel(DWORD n) const {
    return n == 0 ? m_pAudioPlayback[0] : nullptr;
  }
  CVideoPlaybackBuffer* VideoPlaybackChannel(DWORD n) const {
    return n == 0 ? m_pVideoPlayback[0] : nullptr;
  }

  int m_bAudioResample;
  DWORD m_nAudioSlotFormat;
  DWORD m_nChannelCount[kChannelKinds];
  CardChannelDescriptor* m_pChannelDescriptor[kChannelKinds][kChannelsPerKind];
  CIoCardBoardSupport* m_pIoBoardSupport;
  CDmaManager* m_pDmaManager;
  // The channel objects, in the order of the descriptor arrays; only index 0
  // is used. Owned.
  CAudioCaptureBuffer* m_pAudioCapture[kChannelsPerKind];
  CVideoCaptureBuffer* m_pVideoCapture[kChannelsPerKind];
  CAudioPlaybackBuffer* m_pAudioPlayback[kChannelsPerKind];
  CVideoPlaybackBuffer* m_pVideoPlayback[kChannelsPerKind];

 protected:
  // Makes the four channel objects of card channel 0 from their descriptors
  // and enables both capture channels; 0 when an object cannot be made or a
  // capture channel cannot be enabled.
  int CreateChannels();
  // Disables both capture channels and deletes the four objects; 0 when a
  // capture channel could not be disabled (the objects are deleted all the same).
  int DeleteChannels();
  // The owner modes (0 and 1) run the frame threads on the channel objects.
  bool IsOwnerMode() const {
    return m_nOpenMode == 0 || m_nOpenMode == 1;
  }
};
