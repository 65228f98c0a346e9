// This card's engine: the play-card engine with the transport-stream side.
#pragma once

#include "sdk/api/ApiRecords.h"

#include "sdk/engine/PlayCardMainFunc.h"

class CQm4400ruzplayBoardSupport;

class CQm4400ruzplayMainFunc : public CPlayCardMainFunc {
 public:
  CQm4400ruzplayMainFunc(int cardIndex, CQm4400ruzplayBoardSupport* boardSupport, CDmaManager* dmaManager);

  // BEGIN dispatch targets
  virtual int RenderAsiCaptureGetVideoFrameBuffer(MediaFrame* pFrame);
  virtual int RenderAsiCaptureRenderOneVideoFrame(MediaFrame frame);
  virtual int RenderAsiCaptureGetAudioFrameBuffer(MediaFrame* pFrame);
  virtual int RenderAsiCaptureRenderOneAudioFrame(MediaFrame frame);
  virtual int TsSelectProgram(DWORD dwServiceId);
  virtual int TsCaptureEnable(DWORD dwChannel);
  virtual int TsCaptureDisable(DWORD dwChannel);
  virtual int TsCaptureGetFillBufferNum(DWORD* pdwCount);
  virtual int TsCaptureReadPacketsFromBuffer(BYTE* pBuffer, DWORD dwCount);
  virtual int TsCaptureGetProgramInformation(void* pInformation, DWORD* pdwState);
  virtual int TsCaptureSetFilteredProgram(DWORD dwValue1, DWORD dwValue2);
  virtual int GetTransportInformation(void* pBlock, DWORD* pdwState);
  virtual int TsPlaybackEnable(DWORD dwChannel);
  virtual int TsPlaybackDisable(DWORD dwChannel);
  virtual int TsPlaybackEncoderConfig(const void* pSettings, DWORD dwChannel);
  virtual int TsPlaybackSwitchStreamMonitor(DWORD dwSwitch, DWORD dwChannel);
  virtual int TsSetBoardPacketLengh(DWORD dwOption);
  virtual int TsGetBoardPacketLengh(DWORD* pdwOption);
  virtual int RecorderGetTsTransformStatus(DWORD dwType, DWORD dwServiceId, const wchar_t* pszFileName,
                                           DWORD* pdwStatus);
  virtual int RecorderStartWriteTsFile(const wchar_t* pszFileName);
  virtual int RecorderStopWriteTsFile();
  virtual int UdpReceiveStop();
  virtual int UdpReceiveRun();
  virtual int SetReceiveParameter(IpParameters params);
  virtual int TsSetInputSource(DWORD dwSource);
  virtual int UdpSendStop();
  virtual int UdpSendRun();
  virtual int SetSendParameter(IpParameters params);
  // END dispatch targets

  CQm4400ruzplayBoardSupport* m_pCardBoardSupport;
};
