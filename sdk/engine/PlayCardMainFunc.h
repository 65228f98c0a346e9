// The play-card layer of the engine: pools, queues, threads, overlay,
// playback and preview state.
#pragma once

#include "sdk/api/ApiRecords.h"

#include "sdk/engine/IoCardMainFunc.h"

class CQm4400ruzioBoardSupport;

class CPlayCardMainFunc : public CIoCardMainFunc {
 public:
  CPlayCardMainFunc(int cardIndex, CQm4400ruzioBoardSupport* boardSupport, CDmaManager* dmaManager);

  // BEGIN dispatch targets
  virtual int Lock();
  virtual int Unlock();
  virtual int EnableMediaFilePlayback();
  virtual int DisableMediaFilePlayback();
  virtual int GetAnalyzedMediaFileInformation(CString strFileName, DWORD dwOption, MediaFileRecord* pRecord);
  virtual int MediaNextOpen(CString strFileName);
  virtual int MediaNextSeek(MediaTimeCode tcStart, MediaTimeCode tcStop);
  virtual int MediaNextPeek(MediaTimeCode* ptcStart, MediaTimeCode* ptcStop);
  virtual int MediaNextSetRate(double dRate);
  virtual int MediaEnableAutoSwitch();
  virtual int MediaDisableAutoSwitch();
  virtual int MediaSwitch();
  virtual int MediaPlay();
  virtual int MediaPause();
  virtual int MediaStop();
  virtual int MediaEnableFirstFramePause();
  virtual int MediaDisableFirstFramePause();
  virtual int MediaGetStatus(DWORD* pdwStatus);
  virtual int MediaNextGetStatus(DWORD* pdwStatus);
  virtual int MediaSeek(MediaTimeCode tcStart, MediaTimeCode tcStop);
  virtual int MediaPeek(MediaTimeCode* ptcStart, MediaTimeCode* ptcStop);
  virtual int MediaSetRate(double dRate);
  virtual int MediaEnablePlaybackDve();
  virtual int MediaDisablePlaybackDve();
  virtual int MediaEnableWindowRatioAutoAdjust();
  virtual int MediaDisableWindowRatioAutoAdjust();
  virtual int MediaSetBackgroundPicture(const BYTE* pPicture);
  virtual int MediaSetDveDestWindow(DWORD dwX, DWORD dwY, DWORD dwWidth, DWORD dwHeight);
  virtual int MediaSetDveSourceWindow(DWORD dwX, DWORD dwY, DWORD dwWidth, DWORD dwHeight);
  virtual int MediaNextSetDveDestWindow(DWORD dwX, DWORD dwY, DWORD dwWidth, DWORD dwHeight);
  virtual int MediaNextSetDveSourceWindow(DWORD dwX, DWORD dwY, DWORD dwWidth, DWORD dwHeight);
  virtual int MediaSetAudioVolumn(DWORD dwVolume);
  virtual int MediaSetSavedAudioVolumn(DWORD dwVolume);
  virtual int MediaGetSavedAudioVolumn(DWORD* pdwVolume);
  virtual int MediaSetAudioChannel(DWORD dwMode);
  virtual int MediaNextSetAudioVolumn(DWORD dwVolume);
  virtual int MediaNextSetAudioChannel(DWORD dwMode);
  virtual int MediaEnableAudioMute();
  virtual int MediaDisableAudioMute();
  virtual int MediaEnableAudioVolumnAutoAdjust();
  virtual int MediaDisableAudioVolumnAutoAdjust();
  virtual int MediaSetContrast(DWORD dwValue);
  virtual int MediaSetBrightness(DWORD dwValue);
  virtual int MediaSetHue(DWORD dwValue);
  virtual int MediaSetSaturation(DWORD dwValue);
  virtual int MediaNextSetContrast(DWORD dwValue);
  virtual int MediaNextSetBrightness(DWORD dwValue);
  virtual int MediaNextSetHue(DWORD dwValue);
  virtual int MediaNextSetSaturation(DWORD dwValue);
  virtual int MediaSetDvdAudioIndex(DWORD dwIndex);
  virtual int MediaSetDvdSubPictureIndex(DWORD dwIndex);
  virtual int MediaNextSetDvdAudioIndex(DWORD dwIndex);
  virtual int MediaNextSetDvdSubPictureIndex(DWORD dwIndex);
  virtual int MediaGetTimeCode(MediaTimeCode* ptcPosition);
  virtual int MediaGetFileInformation(MediaFileRecord* pRecord);
  virtual int MediaNextGetFileInformation(MediaFileRecord* pRecord);
  virtual int MediaSetMosaicRectangles(const DWORD* pEntries, DWORD dwCount);
  virtual int MediaNextSetMosaicRectangles(const DWORD* pEntries, DWORD dwCount);
  virtual int MediaSetVolumnShowBarMode(DWORD dwChannel, DWORD dwMode, HWND hWnd);
  virtual int MediaNextSetDemultiplexerNumber(DWORD dwNumber);
  virtual int MediaSetDVDSubEnable(DWORD dwFlag);
  virtual int MediaGetAudioPlaybackVolumn(DWORD* pdwLeft, DWORD* pdwRight);
  virtual int Render0GetVideoFrameBuffer(MediaFrame* pFrame);
  virtual int Render1GetVideoFrameBuffer(MediaFrame* pFrame);
  virtual int Render0RenderOneVideoFrame(MediaFrame frame);
  virtual int Render1RenderOneVideoFrame(MediaFrame frame);
  virtual int Render0GetAudioFrameBuffer(MediaFrame* pFrame);
  virtual int Render1GetAudioFrameBuffer(MediaFrame* pFrame);
  virtual int Render0RenderOneAudioFrame(MediaFrame frame);
  virtual int Render1RenderOneAudioFrame(MediaFrame frame);
  virtual int AuxGetVideoFrameBuffer(MediaFrame* pFrame);
  virtual int AuxRenderOneVideoFrame(MediaFrame frame);
  virtual int AuxGetAudioFrameBuffer(MediaFrame* pFrame);
  virtual int AuxRenderOneAudioFrame(MediaFrame frame);
  virtual int RecorderOpen(DWORD dwType, DWORD dwChannel, DWORD dwValue, const wchar_t* pszFileName);
  virtual int RecorderConfig(DWORD dwType, DWORD dwChannel, const void* pSettings, DWORD dwValue1, DWORD dwValue2);
  virtual int RecorderStart(DWORD dwType, DWORD dwChannel, DWORD dwValue, const wchar_t* pszFileName);
  virtual int RecorderStop(DWORD dwType, DWORD dwChannel, DWORD dwValue, const wchar_t* pszFileName);
  virtual int ReservedH(DWORD dwA, DWORD dwB, DWORD dwC, DWORD dwD);
  virtual int ReservedI(DWORD dwA, DWORD dwB, DWORD dwC, DWORD dwD);
  virtual int RecorderGetCurrentFileLength(DWORD dwType, DWORD dwChannel, MediaTimeCode* ptcLength, DWORD dwValue,
                                           const wchar_t* pszFileName);
  virtual int RecorderGetOneAudioFrame(DWORD dwChannel, MediaFrame* pFrame, DWORD dwBytes);
  virtual int RecorderGetOneVideoFrame(DWORD dwChannel, MediaFrame* pFrame, DWORD dwValue);
  virtual int RecorderPlaybackFrameToFile(CString strFileName);
  virtual int RecorderCgEnable(DWORD dwFlag);
  virtual int EnableCgOverlay();
  virtual int DisableCgOverlay();
  virtual int CgSetOverlayMode(DWORD dwMode);
  virtual int CgGetOverlayMode(DWORD* pdwMode);
  virtual int CgClearScreen();
  virtual int CgUpdateOneFrame();
  virtual int CgUpdateOneField();
  virtual int EnableVideoPreviewWindow(DWORD dwIndex);
  virtual int DisableVideoPreviewWindow(DWORD dwIndex);
  virtual int VideoPreviewWindowSet(DWORD dwIndex, HWND hWnd, DWORD dwX, DWORD dwY, DWORD dwWidth, DWORD dwHeight);
  virtual int EnableShowSafeMargins();
  virtual int DisableShowSafeMargins();
  virtual int InitialEndOfFilePlaybackEvent(CString strName, HANDLE* phEvent);
  virtual int EnableCapturedStreamPlayback();
  virtual int DisableCapturedStreamPlayback();
  virtual int CapturedStreamEnableDelay();
  virtual int CapturedStreamDisableDelay();
  virtual int CapturedStreamSetDelayTime(DWORD dwSeconds, DWORD dwFrames);
  virtual int CapturedStreamEnablePlaybackDve();
  virtual int CapturedStreamDisablePlaybackDve();
  virtual int CapturedStreamSetDveDestWindow(DWORD dwX, DWORD dwY, DWORD dwWidth, DWORD dwHeight);
  virtual int CapturedStreamSetDveSourceWindow(DWORD dwX, DWORD dwY, DWORD dwWidth, DWORD dwHeight);
  virtual int CapturedStreamSetAudioVolumn(DWORD dwVolume);
  virtual int CapturedStreamSetSavedAudioVolumn(DWORD dwVolume);
  virtual int CapturedStreamGetSavedAudioVolumn(DWORD* pdwVolume);
  virtual int CapturedStreamSetAudioChannel(DWORD dwMode);
  virtual int CapturedStreamEnableAudioMute();
  virtual int CapturedStreamDisableAudioMute();
  virtual int CapturedStreamEnableAudioVolumnAutoAdjust();
  virtual int CapturedStreamDisableAudioVolumnAutoAdjust();
  virtual int CapturedStreamSetVolumnShowBarMode(DWORD dwChannel, DWORD dwMode, HWND hWnd);
  virtual int CapturedStreamSetVideoBufferNumber(DWORD dwNumber);
  virtual int CapturedStreamGetVideoBufferNumber(DWORD* pdwNumber);
  virtual int CapturedStreamSetAudioBufferNumber(DWORD dwNumber);
  virtual int CapturedStreamGetAudioBufferNumber(DWORD* pdwNumber);
  virtual int CapturedStreamSetVideoMattingParam(const void* pParams);
  virtual int CapturedStreamEnableVideoMatting();
  virtual int CapturedStreamDisableVideoMatting();
  virtual int SetVideoKeyingParam(const float* pParams);
  virtual int CaptureStreamGetAudioVolumn(DWORD* pdwLeft, DWORD* pdwRight);
  virtual int SetVideoOverlayMode(DWORD dwMode);
  virtual int SetAudioPlayBackMode(DWORD dwMode, DWORD dwSource);
  virtual int SwitchVideoSource(DWORD dwSource, CString strDeviceName);
  virtual int SetVideoSource(DWORD dwSource);
  virtual int SelectOutputSize(DWORD dwSize);
  virtual int VideoStreamSetTransformEffect(DWORD dwEffect);
  virtual int VideoStreamSetTransformMode(DWORD dwMode);
  virtual int VideoStreamSetTransformEffectDuration(DWORD dwDuration);
  virtual int VideoStreamTriggerTransform();
  virtual int ShowVideoSourceProperties();
  virtual int EnablePlaybackStatusCheck();
  virtual int DisablePlaybackStatusCheck();
  virtual int EnableCGUpdateField();
  virtual int DisableCGUpdateField();
  // END dispatch targets

  int m_nCardIndex;
  CQm4400ruzioBoardSupport* m_pPlayBoardSupport;
};
