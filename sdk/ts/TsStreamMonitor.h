// Watches the transport stream the card's encoder produces for the ASI
// output: finds the first program of the stream's PAT in the monitor ring and
// hands every packet of the ring to a per-program analyser, which measures
// the transport rate from the program's PCR.
//
// The output channel's feed thread is the ring's only writer, the monitor
// thread its only reader. Start and Stop run on the thread that switches the
// monitor.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/win/Kernel.h"
#include "platform/win/WinTypes.h"

class CBufferAnalyzeFrame;
class CLockedRingBuffer;
class CMpegEncoder;

class CTsStreamMonitor {
 public:
  static constexpr uint16_t kNoPid = 8192;
  static constexpr int kPacketBytes = 188;
  static constexpr int kMaxPatPackets = 500;
  // How long FindProgram waits while the ring stays empty.
  static constexpr DWORD kEmptyWaitMs = 2000;

  explicit CTsStreamMonitor(CLockedRingBuffer* pRing);
  ~CTsStreamMonitor();
  CTsStreamMonitor(const CTsStreamMonitor&) = delete;
  CTsStreamMonitor& operator=(const CTsStreamMonitor&) = delete;

  // True when a PAT among the next 500 packets of the ring names a program
  // and the analyser for its PMT PID was created.
  bool FindProgram();
  // False for a null encoder or when no program is found; else the monitor
  // thread runs.
  bool Start(CMpegEncoder* pEncoder);
  // Ends the monitor thread; true.
  bool Stop();

  // The analyser's transport rate (bit/s) after the last packet the monitor
  // thread handed it; 0 until it has measured one.
  double TransportRate() const { return m_dTransportRate.load(); }
  // The PMT PID of the PAT entry, given as the PAT holds it.
  static bool ParsePatPacket(const uint8_t* pPacket, uint16_t* pwPmtPid);

  CLockedRingBuffer* m_pRing;
  uint16_t m_wPmtPid;
  CMpegEncoder* m_pEncoder;
  CBufferAnalyzeFrame* m_pAnalyzer;
  std::atomic<int> m_bRunning;
  HANDLE m_hThread;

 private:
  static DWORD ThreadProc(LPVOID pParameter);
  DWORD MonitorThread();
  // One packet out of the ring; false when it is empty.
  bool ReadPacket(uint8_t* pPacket);

  std::atomic<double> m_dTransportRate;
};
