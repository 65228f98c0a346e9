// The card's transport-stream output channel: packets from the encoder (mode
// 10) or from the output queue a caller fills (any other mode) get a 4-byte
// pacing header and go by DMA into the card's ASI output window as 256-byte
// card items. Every packet can be copied to the IP sender, and a stream
// monitor can analyse the encoder's output.
//
// Threads: the output thread fills the card ring, the write-card thread moves
// it to the card; the feed thread pulls encoder packets into the monitor ring.
// Each ring has one writer and one reader thread. The rate, the pause and the
// flags are words the threads read every round.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/win/Afx.h"
#include "platform/win/Kernel.h"
#include "sdk/ts/TsOverIpMulticast.h"
#include "sdk/ts/TsTypes.h"

class CAsiTsOutput;
class CIoCardBoardSupport;
class CLockedRingBuffer;
class CLogFile;
class CMpegEncoder;
class CTsStreamMonitor;

// The pacing values of one rate and packet length: the card puts
// (P - 1) x A + B + 2 bytes of idle time after each packet of P bytes, P + G
// link bytes per packet on average (B + 1 in a fraction of the packets).
struct TsPacing {
  double dGap = 0.0;    // idle link bytes per packet
  int64_t llGap = 0;    // G: dGap truncated
  double dFraction = 0.0;
  int32_t nA = 0;       // before the 16-bit truncation
  int32_t nB = 0;
  uint16_t wA = 0;      // as the header words carry them
  uint16_t wB = 0;
};

// The per-packet end counts of one rate: B, or B + 1 while the carried
// fraction is above 0.
class CTsPacer {
 public:
  void Set(const TsPacing& pacing) { m_pacing = pacing; }
  const TsPacing& Pacing() const { return m_pacing; }
  // The header words of the next packet, big-endian A then the end count.
  void WriteHeader(BYTE* pHeader);

 private:
  TsPacing m_pacing;
  double m_dCarry = 0.0;
};

class CTsMultiplexer {
 public:
  CTsMultiplexer(CIoCardBoardSupport* pBoardSupport, CMpegEncoder* pEncoder, int nCardIndex, CLogFile* pLog);
  virtual ~CTsMultiplexer();
  CTsMultiplexer(const CTsMultiplexer&) = delete;
  CTsMultiplexer& operator=(const CTsMultiplexer&) = delete;

  static constexpr int kRingItems = 25920;
  static constexpr int kCardItemBytes = 256;
  static constexpr int kCardHeaderBytes = 4;
  static constexpr int kMonitorPacketBytes = 188;
  static constexpr int kOutputModeEncoderFeed = 10;
  static constexpr int kOutputModeQueue = 11;
  static constexpr DWORD kLinkBitsPerSecond = 216000000;
  static constexpr DWORD kMaxFillPackets = 3240;
  static constexpr DWORD kPrefillItems = 12960;
  static constexpr DWORD kMinCardWrite = 32;
  static constexpr DWORD kEmptyCardBlocks = 25919;
  static constexpr DWORD kDrainMs = 2000;
  static constexpr DWORD kLogIntervalMs = 2000;
  static constexpr DWORD kIpDropReport = 2000;
  static constexpr int kPidCount = 8192;
  static constexpr DWORD kNullPid = 0x1FFF;

  // The pacing values of rate R (non-zero) and packet length P; false when
  // the link has no room for them (the gap not positive or B below 0).
  static bool ComputePacing(DWORD dwRate, int nPacketLength, TsPacing* pPacing);

  virtual DWORD OutputThread();
  virtual DWORD EncoderReadThread();
  virtual DWORD WriteCardThread();
  virtual DWORD OutputThreadMode10();
  virtual DWORD EncoderFeedThread();
  virtual int Init(int nPacketLength, DWORD dwWindowStart, DWORD dwWindowEnd, int nWriterChannel);
  virtual int Uninit();
  virtual int Start();
  virtual int Stop();
  virtual int SetBitrate(DWORD dwBitsPerSecond);
  virtual int SetPause(int nPause);
  virtual int GetPause(int* pnPause);
  virtual int GetFillPacketCount(DWORD* pdwCount);
  virtual int GetOutputCounter(ULONGLONG* pullCounter);
  virtual int WritePackets(const BYTE* pBuffer, DWORD dwCount);
  virtual int EnableEncoderFeed(int bEnable);
  virtual int SetDmaChannel(int nChannel);
  virtual int CreateFeedQueue();
  virtual int DestroyFeedQueue();
  virtual int SetIpParameters(const wchar_t* pszAddress, DWORD dwPort, DWORD dwValue1, DWORD dwValue2,
                              DWORD dwFlag1, DWORD dwFlag2);
  virtual int StartIpOutput();
  virtual int StopIpOutput();
  virtual int SetSkipRateWait(int nValue);
  // Virtual after the others, so the engine's tests can stand in for it.
  virtual int SetCommandFlag(BYTE value);
  void CheckContinuity(const BYTE* pPacket);
  // The first offset of three sync bytes a packet length apart.
  int FindSyncOffset(const BYTE* pBuffer, DWORD dwPackets, DWORD* pdwOffset);
  int SetReservedValue(DWORD dwValue);

  // The engine sets it to 10 (paced output fed by the encoder) before Start.
  int m_nOutputMode;
  int m_nOutputChannel;
  std::atomic<int> m_nPause;
  std::atomic<int> m_bSkipRateWait;
  int m_nPacketLength;
  std::atomic<int> m_bStopped;
  CIoCardBoardSupport* m_pBoardSupport;
  CMpegEncoder* m_pEncoder;
  DWORD m_dwWindowStart;
  DWORD m_dwWindowEnd;
  BYTE m_FirstPacket[kPidCount];
  BYTE m_LastCounter[kPidCount];
  std::atomic<DWORD> m_dwContinuityErrors;
  CAsiTsOutput* m_pCardWriter;
  CLockedRingBuffer* m_pOutputQueue;
  CLockedRingBuffer* m_pCardRing;
  CLockedRingBuffer* m_pMonitorRing;
  CTsStreamMonitor* m_pStreamMonitor;
  std::atomic<int> m_bEncoderFeed;
  HANDLE m_hWriteCardThread;
  HANDLE m_hOutputThread;
  HANDLE m_hFeedThread;
  std::atomic<DWORD> m_dwBitrate;
  std::atomic<int> m_bIpOutputRunning;
  CTsOverIpMulticast m_IpSender;
  CLogFile* m_pLog;
  int m_nCardIndex;
  BYTE m_bCommandFlag;
  DWORD m_dwReservedValue;

  // 1 after a successful Init, until Uninit.
  int m_bInitialized;
  // The DMA channel the card writer takes (kept for a writer made later).
  int m_nDmaChannel;
  // Packets with a bad sync byte, packets the IP sender had no room for.
  std::atomic<DWORD> m_dwSyncErrors;
  std::atomic<DWORD> m_dwIpDrops;
  // Items the write-card thread handed to the card.
  std::atomic<unsigned long long> m_ullCardItems;
  // The pacing the output thread uses now.
  std::atomic<uint16_t> m_wPacingA;
  std::atomic<uint16_t> m_wPacingB;

 protected:
  // Milliseconds of the system tick count; tests give the channel their own clock.
  virtual DWORD TickCount() const;

 private:
  static DWORD OutputThreadProc(LPVOID pParameter);
  static DWORD WriteCardThreadProc(LPVOID pParameter);
  static DWORD FeedThreadProc(LPVOID pParameter);
  // The pacing of the stored rate into the pacer and the card's packet gap;
  // false (nothing changed) when the rate has none.
  bool ApplyRate(DWORD dwRate, CTsPacer* pPacer);
  // Waits until a rate is set, the channel stops or skip rate wait is set.
  void WaitForRate() const;
  // The packet at the start of an element to the IP sender, when it runs.
  void CopyToIp(const BYTE* pPacket);
  void LogErrors(DWORD* pdwLastSync, DWORD* pdwLastContinuity, DWORD* pdwLastLine);
  void StopFeed();
};
