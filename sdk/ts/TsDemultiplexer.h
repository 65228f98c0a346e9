// The card's transport-stream input channel: ASI input packets read from the
// card by DMA (or received over UDP or RTP), checked, analysed and handed out.
//
// Threads: the capture thread reads card items into the capture ring and
// checks their continuity counters; the forward thread moves the packets on to
// the read ring while analysis is off (mode 0); the IP-input thread moves the
// packets the IP receiver holds into the IP ring. Each ring has one writer and
// one reader thread. The application's calls come under the card's dispatch
// lock; the flags the threads poll are atomic words.
#pragma once

#include <atomic>
#include <cstdio>

#include "platform/win/Afx.h"
#include "platform/win/Kernel.h"
#include "sdk/ts/TsOverIpCapture.h"
#include "sdk/ts/TsTypes.h"

class CAsiTsInput;
class CIoCardBoardSupport;
class CLockedRingBuffer;
class CLogFile;
class CTsProgramEngine;

class CTsDemultiplexer {
 public:
  CTsDemultiplexer(CIoCardBoardSupport* pBoardSupport, int bNoHardware, int nCardIndex, CLogFile* pLog);
  virtual ~CTsDemultiplexer();
  CTsDemultiplexer(const CTsDemultiplexer&) = delete;
  CTsDemultiplexer& operator=(const CTsDemultiplexer&) = delete;

  static constexpr int kRingItems = 25920;
  static constexpr int kCardItemBytes = 256;
  static constexpr int kCardHeaderBytes = 4;
  static constexpr DWORD kBufferBytes = 26542080;
  static constexpr int kMaxFillPackets = 3240;
  static constexpr DWORD kMinCardRead = 32;  // card items
  static constexpr DWORD kContinuityLogMs = 2000;
  static constexpr int kPidCount = 8192;
  static constexpr DWORD kNullPid = 0x1FFF;

  virtual DWORD CaptureThread();
  virtual int OpenDebugFile();
  virtual DWORD ForwardThread();
  virtual DWORD IpInputThread();
  virtual int Init(int nPacketLength, DWORD dwWindowStart, DWORD dwWindowEnd, int nReaderChannel);
  virtual int Uninit();
  virtual int Start();
  virtual int Stop();
  virtual int SetAnalyzeMode(int nMode);
  virtual int GetAnalyzeMode(int* pnMode);
  virtual int GetFillPacketCount(DWORD* pdwCount);
  virtual int ReadPackets(BYTE* pBuffer, DWORD dwCount);
  virtual int GetProgramInformation(ProgramInformation* pInformation, DWORD* pdwStatus);
  // The programs to remove from the stream the application reads: a count of
  // entries and the caller's program list (a 16-bit entry count, then 6-byte
  // entries). 0 unless analysing, or when the engine refuses the filter;
  // a count of 0 switches the filter off.
  virtual int SetFilteredProgram(DWORD dwCount, const void* pProgramList);
  // The recorded time of the service's task; all zero when none records it. 1.
  virtual int GetRecordTime(DWORD dwServiceId, MediaTimeCode* pTime);
  // The continuity-error count of the service's record task into
  // *pdwStatus (may be null); 1. 0, nothing written, without a program
  // engine or when no task records the service.
  virtual int GetRecordStatus(DWORD dwServiceId, DWORD* pdwStatus);
  virtual int EnableCardCapture();
  virtual int DisableCardCapture();
  virtual int SetDmaChannel(int nChannel);
  virtual int ResetQueues();
  virtual int GetTransportInformation(TransportInformation* pInformation);
  // The stamp of the packet of a card item (its packet from byte 4).
  virtual int ReadQueueItemPts(const BYTE* pItem, DWORD* pdwStamp);
  // The PTS (or the DTS when there is one) of a PES header, x 300, low 32 bits.
  virtual int ReadPesPts(const BYTE* pPesHeader, DWORD* pdwStamp);
  // The stamp of the PES header that starts in this packet.
  virtual int ReadPacketPts(const BYTE* pPacket, DWORD* pdwStamp);
  virtual int StopIpInput();
  virtual int StartIpInput();
  virtual int SetIpParameters(const wchar_t* pszAddress, DWORD dwPort, DWORD dwValue1, DWORD dwValue2,
                              DWORD dwFlag1, DWORD dwFlag2);
  virtual int SetInputSource(int nSource);

  // The record and file operations are virtual as well, so the engine's tests
  // can stand in for them.
  virtual int StartRecordTask(const RecordTaskRequest* pRequest);
  virtual int StopRecordTask(const RecordTaskRequest* pRequest);
  int StopAllRecordTasks();
  virtual int StartTsFileWrite(const wchar_t* pszFileName);
  virtual int StopTsFileWrite();
  // Opens the dump file (binary) when none is open and switches dumping on;
  // with bSinglePid only packets of dwPid are written.
  virtual int StartPidDump(const wchar_t* pszFileName, int bSinglePid, DWORD dwPid);
  virtual int StopPidDump();
  void CheckContinuity(const BYTE* pPacket);
  void WriteDumpPacket(const BYTE* pPacket, int bFilter);

  CTsProgramEngine* m_pProgramEngine;
  int m_nInputChannel;
  int m_bNoHardware;
  CLogFile* m_pLog;
  BYTE m_FirstPacket[kPidCount];
  BYTE m_LastCounter[kPidCount];
  std::atomic<DWORD> m_dwContinuityErrors;
  int m_nCardIndex;
  std::atomic<int> m_nAnalyzeMode;
  int m_nPacketLength;
  std::atomic<int> m_bStopped;
  std::atomic<int> m_bAnalyzing;
  DWORD m_dwWindowStart;
  DWORD m_dwWindowEnd;
  CIoCardBoardSupport* m_pBoardSupport;
  CAsiTsInput* m_pCardReader;
  CLockedRingBuffer* m_pCaptureRing;
  CLockedRingBuffer* m_pReadRing;
  CLockedRingBuffer* m_pIpRing;
  HANDLE m_hCaptureThread;
  HANDLE m_hForwardThread;
  HANDLE m_hIpInputThread;
  std::atomic<int> m_bIpInputRunning;
  std::atomic<int> m_bDumpOn;
  std::atomic<int> m_bDumpSinglePid;
  std::atomic<DWORD> m_dwDumpPid;
  FILE* m_pDumpFile;
  CTsOverIpCapture m_IpCapture;
  int m_nInputSource;

  // 1 after a successful Init, until Uninit.
  int m_bInitialized;
  // The DMA channel the card reader takes (kept for a reader made later).
  int m_nDmaChannel;
  // Card reads that failed (a failed read brings nothing into the ring).
  std::atomic<DWORD> m_dwFailedReads;

 protected:
  // Milliseconds of the system tick count; tests give the channel their own clock.
  virtual DWORD TickCount() const;

 private:
  static DWORD CaptureThreadProc(LPVOID pParameter);
  static DWORD ForwardThreadProc(LPVOID pParameter);
  static DWORD IpInputThreadProc(LPVOID pParameter);
  // Starts (stops) the engine's threads and sets the analysing flag.
  void StartAnalysis();
  void StopAnalysis();

  // Guards the dump file between the capture thread and the callers.
  CRITICAL_SECTION m_csDump;
  // Held by the capture and forward threads over each round's ring moves, so
  // ResetQueues empties the rings between rounds, never inside one.
  CRITICAL_SECTION m_csRings;
};
