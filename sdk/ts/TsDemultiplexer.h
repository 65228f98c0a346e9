// The card's transport-stream input channel: ASI input packets read from the
// card by DMA (or received over UDP or RTP), checked, analysed and handed out.
//
// Open and close need its set-up and tear-down: construction, Init, the DMA
// channel, Start, Stop, the analysis mode and Uninit keep their state; the
// rings, the card reader, the threads and the program engine come with the
// channel's own work, so no packet and no program is known yet.
#pragma once

#include <cstdio>

#include "platform/win/Afx.h"
#include "platform/win/Kernel.h"
#include "sdk/ts/TsTypes.h"

class CIoCardBoardSupport;
class CLogFile;

class CTsDemultiplexer {
 public:
  CTsDemultiplexer(CIoCardBoardSupport* pBoardSupport, int bNoHardware, int nCardIndex, CLogFile* pLog);
  virtual ~CTsDemultiplexer();
  CTsDemultiplexer(const CTsDemultiplexer&) = delete;
  CTsDemultiplexer& operator=(const CTsDemultiplexer&) = delete;

  static constexpr int kRingItems = 25920;
  static constexpr int kCardItemBytes = 256;
  static constexpr DWORD kBufferBytes = 26542080;
  static constexpr int kMaxFillPackets = 3240;

  virtual int Init(int nPacketLength, DWORD dwWindowStart, DWORD dwWindowEnd, int nReaderChannel);
  virtual int Uninit();
  virtual int Start();
  virtual int Stop();
  virtual int SetAnalyzeMode(int nMode);
  virtual int GetAnalyzeMode(int* pnMode);
  virtual int GetFillPacketCount(DWORD* pdwCount);
  virtual int ReadPackets(BYTE* pBuffer, DWORD dwCount);
  virtual int GetProgramInformation(ProgramInformation* pInformation, DWORD* pdwStatus);
  virtual int SetFilteredProgram(DWORD dwValue1, DWORD dwValue2);
  virtual int GetRecordTime(DWORD dwServiceId, DWORD* pdwTime);
  virtual int GetRecordStatus(DWORD dwServiceId, DWORD* pdwStatus);
  virtual int EnableCardCapture();
  virtual int DisableCardCapture();
  virtual int SetDmaChannel(int nChannel);
  virtual int ResetQueues();
  virtual int GetTransportInformation(TransportInformation* pInformation);
  virtual int StopIpInput();
  virtual int StartIpInput();
  virtual int SetIpParameters(const wchar_t* pszAddress, DWORD dwPort, DWORD dwValue1, DWORD dwValue2,
                              DWORD dwFlag1, DWORD dwFlag2);
  virtual int SetInputSource(int nSource);

  virtual int StartRecordTask(const RecordTaskRequest* pRequest);
  virtual int StopRecordTask(const RecordTaskRequest* pRequest);
  virtual int StartTsFileWrite(const wchar_t* pszFileName);
  virtual int StopTsFileWrite();
  // Opens the dump file (binary) when none is open and switches dumping on;
  // with bSinglePid only packets of dwPid are written.
  virtual int StartPidDump(const wchar_t* pszFileName, int bSinglePid, DWORD dwPid);
  virtual int StopPidDump();

  void* m_pProgramEngine;  // none yet
  int m_nInputChannel;
  int m_bNoHardware;
  CLogFile* m_pLog;
  int m_nCardIndex;
  int m_nAnalyzeMode;
  int m_nPacketLength;
  int m_bStopped;
  int m_bAnalyzing;
  DWORD m_dwWindowStart;
  DWORD m_dwWindowEnd;
  CIoCardBoardSupport* m_pBoardSupport;
  int m_bInitialized;
  int m_nDmaChannel;
  int m_bIpInputRunning;
  int m_bDumpOn;
  int m_bDumpSinglePid;
  DWORD m_dwDumpPid;
  FILE* m_pDumpFile;
  int m_nInputSource;
  // The IP input's parameters.
  CString m_strIpAddress;
  DWORD m_dwIpPort;
  DWORD m_dwIpValue1;
  DWORD m_dwIpValue2;
  DWORD m_dwIpFlag1;
  DWORD m_dwIpFlag2;
};
