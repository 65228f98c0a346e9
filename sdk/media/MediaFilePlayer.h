// The media-file player of a card: the current and the next playback graph,
// two record graphs, the capture-device graph, the transport-stream graph and
// a probe graph. Every operation takes the player's own lock.
//
// The graphs are not built yet: the player keeps its settings and answers as
// a player without a file (every file and graph operation fails, the status
// reads "no file").
#pragma once

#include "platform/win/Afx.h"
#include "platform/win/Kernel.h"
#include "sdk/api/ApiRecords.h"

class CLogFile;

class CMediaFilePlayer {
 public:
  CMediaFilePlayer();
  ~CMediaFilePlayer();
  CMediaFilePlayer(const CMediaFilePlayer&) = delete;
  CMediaFilePlayer& operator=(const CMediaFilePlayer&) = delete;

  static constexpr DWORD kStatusOpenFailed = 4104;
  static constexpr DWORD kStatusInconsistent = 4105;
  static constexpr DWORD kOutputToComputer = 4096;

  int Initialize(int cardIndex, int boardId);
  int CloseAll();
  int AnalyzeFile(CString strFileName, DWORD dwOption, MediaFileRecord* pRecord);
  int OpenNext(CString strFileName);
  int NextSetRateConversion(int bPal);
  int NextGetFileInformation(MediaFileRecord* pRecord);
  int GetFileInformation(MediaFileRecord* pRecord);
  int NextSeek(MediaTimeCode tcStart, MediaTimeCode tcStop);
  int Seek(MediaTimeCode tcStart, MediaTimeCode tcStop);
  int SeekForward(MediaTimeCode tcStep);
  int NextPeek(MediaTimeCode* ptcStart, MediaTimeCode* ptcStop);
  int Peek(MediaTimeCode* ptcStart, MediaTimeCode* ptcStop);
  int NextGetPositions(LONGLONG* pllStart, LONGLONG* pllStop);
  int GetPositions(LONGLONG* pllStart, LONGLONG* pllStop);
  int NextGetCurrentPosition(LONGLONG* pllPosition);
  int GetCurrentPosition(LONGLONG* pllPosition);
  int GetTimeCode(MediaTimeCode* ptcPosition);
  int SetStartReference(LONGLONG rtReference);
  int NextRun();
  int NextPause();
  int NextStop();
  int NextApplySettings();
  int Play();
  int Pause();
  int Stop();
  int SwitchToNext();
  int IsFileOpen();
  int NextIsFileOpen();
  int GetStatus(DWORD* pdwStatus);
  int NextGetStatus(DWORD* pdwStatus);
  int CheckEndOfStream(int* pbEnded);
  int SignalEndOfFileEvent();
  int ResetEndOfFileEvent();
  int SetDveDestWindow(DWORD dwX, DWORD dwY, DWORD dwWidth, DWORD dwHeight);
  int SetDveSourceWindow(DWORD dwX, DWORD dwY, DWORD dwWidth, DWORD dwHeight);
  int NextSetDveDestWindow(DWORD dwX, DWORD dwY, DWORD dwWidth, DWORD dwHeight);
  int NextSetDveSourceWindow(DWORD dwX, DWORD dwY, DWORD dwWidth, DWORD dwHeight);
  int NextSetMosaicRectangles(const DWORD* pEntries, DWORD dwCount);
  int SetAudioVolumn(DWORD dwVolume);
  int NextSetAudioVolumn(DWORD dwVolume);
  int SetAudioChannel(DWORD dwMode);
  int NextSetAudioChannel(DWORD dwMode);
  int SetContrast(DWORD dwValue);
  int SetBrightness(DWORD dwValue);
  int SetHue(DWORD dwValue);
  int SetSaturation(DWORD dwValue);
  int NextSetContrast(DWORD dwValue);
  int NextSetBrightness(DWORD dwValue);
  int NextSetHue(DWORD dwValue);
  int NextSetSaturation(DWORD dwValue);
  int SetRate(double dRate);
  int NextSetRate(double dRate);
  int SetDvdAudioIndex(DWORD dwIndex);
  int SetDvdSubPictureIndex(DWORD dwIndex);
  int NextSetDvdAudioIndex(DWORD dwIndex);
  int NextSetDvdSubPictureIndex(DWORD dwIndex);
  int NextSetDemultiplexerNumber(DWORD dwNumber);
  int SetDvdSubEnable(DWORD dwFlag);
  int StartDeviceGraph(CString strDeviceName, int nWidth, int nHeight);
  int StopDeviceGraph();
  int ShowDeviceProperties();
  int StartTsPlayback(DWORD dwVideoPid, DWORD dwAudioPid, DWORD dwAudioType, DWORD dwServiceId, int nPacketLength,
                      int nProgramCount, CLogFile* pLog);
  int StopTsPlayback();
  int OpenRecordGraph(CString strFileName, int nKind, int nWidth, int nHeight, int nChannel);
  int ConfigRecordGraph(DWORD dwBitRate, DWORD dwValue1, DWORD dwValue2, DWORD dwValue3, int nChannel);
  int StartRecordGraph(int nChannel);
  int StopRecordGraph(int nChannel);

  // What the engine sets and reads directly.
  DWORD m_dwOutputMode;           // 4096 sound to the computer, 0 to the card
  HANDLE m_hEndOfFileEvent;       // the application's end-of-file event (not owned)
  int m_nCurrentRenderTarget;     // 0 or 1

  // Settings kept for the graphs, current (index 0) and next (index 1).
  struct GraphSettings {
    DWORD dwVolume;
    DWORD dwChannelMode;
    DWORD dwContrast;
    DWORD dwBrightness;
    DWORD dwHue;
    DWORD dwSaturation;
    double dRate;
    DWORD dwDvdAudioIndex;
    DWORD dwDvdSubPictureIndex;
    DWORD dwDemultiplexer;
    DWORD dwDvdSubEnable;
    DWORD dveDest[4];
    DWORD dveSource[4];
    int bPal;
  };
  GraphSettings m_settings[2];
  int m_nCardIndex;
  int m_nBoardId;
  int m_bInitialized;
  LONGLONG m_rtStartReference;
  int m_bRecordGraphBuilt[2];

 private:
  int SetSetting(int graph, DWORD GraphSettings::*field, DWORD dwValue);
  CRITICAL_SECTION m_csLock;
};
