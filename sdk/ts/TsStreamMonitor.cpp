/*
 * Takes packets from a ring buffer, locates a program through the PAT and keeps publishing the
 * transport rate its analyser measures. Start first searches for the PAT on the caller's thread,
 * which consumes packets, and only then creates the thread that takes over reading, so the ring
 * never has two readers. Stop waits for that thread before the analyser may be replaced or
 * deleted.
 */
#include "sdk/ts/TsStreamMonitor.h"

#include <new>

#include "platform/win/ThreadName.h"
#include "sdk/ts/BufferAnalyzeFrame.h"
#include "sdk/ts/LockedRingBuffer.h"
#include "sdk/ts/MpegEncoder.h"

namespace {
constexpr int kMinSectionBytes = 8;
constexpr int kMaxSectionBytes = 1024;
constexpr int kCrcBytes = 4;
}  // namespace

CTsStreamMonitor::CTsStreamMonitor(CLockedRingBuffer* pRing)
    : m_pRing(pRing),
      m_wPmtPid(kNoPid),
      m_pEncoder(nullptr),
      m_pAnalyzer(nullptr),
      m_bRunning(0),
      m_hThread(nullptr),
      m_dTransportRate(0.0) {}

CTsStreamMonitor::~CTsStreamMonitor() {
  // A running thread uses the analyser: it ends first.
  Stop();
  delete m_pAnalyzer;
}

// Looks only at the part of the section within this one packet. The output is written only when
// the result is true.
bool CTsStreamMonitor::ParsePatPacket(const uint8_t* p, uint16_t* pwPmtPid) {
  const int pid = ((p[1] & 0x1F) << 8) | p[2];
  if (p[0] != 0x47 || pid != 0 || (p[1] & 0x80) || !(p[1] & 0x40)) return false;
  const int afc = (p[3] >> 4) & 3;
  int payload = 4;
  if (afc == 3) {
    // With an adaptation field, the payload starts behind its length byte and the bytes that
    // counts.
    payload = 5 + p[4];
  } else if (afc != 1) {
    return false;
  }
  if (payload >= kPacketBytes) return false;
  // The pointer field tells how many bytes to skip before the section begins.
  const int section = payload + 1 + p[payload];
  if (section + kMinSectionBytes > kPacketBytes) return false;
  const uint8_t* s = p + section;
  const int sectionBytes = (((s[1] & 0x0F) << 8) | s[2]) + 3;
  if (sectionBytes < kMinSectionBytes || sectionBytes > kMaxSectionBytes) return false;
  // The last test passes over a PAT that is announced but not yet in force.
  if (s[0] != 0 || !(s[1] & 0x80) || !(s[5] & 0x01)) return false;
  const int entriesEnd = section + sectionBytes - kCrcBytes;
  // A section may continue in the next packet, so both ends limit the loop. With a section of 16
  // bytes at byte 5, entries end at 17 and just the one at 13 is read.
  for (int at = section + 8; at + 4 <= entriesEnd && at + 4 <= kPacketBytes; at += 4) {
    const uint16_t program = static_cast<uint16_t>((p[at] << 8) | p[at + 1]);
    // Program 0 gives the network PID, not a PMT.
    if (program == 0) continue;
    *pwPmtPid = static_cast<uint16_t>(((p[at + 2] & 0x1F) << 8) | p[at + 3]);
    return true;
  }
  return false;
}

bool CTsStreamMonitor::ReadPacket(uint8_t* pPacket) {
  DWORD filled = 0, beforeWrap = 0;
  if (!m_pRing->GetFillCount(&filled, &beforeWrap) || filled == 0) return false;
  return m_pRing->ReadElement(pPacket, kPacketBytes) != 0;
}

bool CTsStreamMonitor::FindProgram() {
  if (!m_pRing) return false;
  uint8_t packet[kPacketBytes];
  for (int examined = 0; examined < kMaxPatPackets; ++examined) {
    // The wait starts afresh for every packet, so the limit applies to each gap and not to the
    // whole search.
    ULONGLONG waitStart = GetTickCount64();
    while (!ReadPacket(packet)) {
      if (GetTickCount64() - waitStart >= kEmptyWaitMs) return false;
      Sleep(1);
    }
    uint16_t pmtPid = kNoPid;
    if (!ParsePatPacket(packet, &pmtPid)) continue;
    // A repeated search replaces the analyser, so it must not run beside the monitor thread.
    delete m_pAnalyzer;
    m_pAnalyzer = new (std::nothrow) CBufferAnalyzeFrame(pmtPid, 0, m_pEncoder);
    if (!m_pAnalyzer) return false;
    m_wPmtPid = pmtPid;
    return true;
  }
  return false;
}

bool CTsStreamMonitor::Start(CMpegEncoder* pEncoder) {
  // A monitor already running also makes this fail.
  if (!pEncoder || m_hThread) return false;
  if (!FindProgram()) return false;
  m_pEncoder = pEncoder;
  // Set before the thread exists; otherwise its loop could see 0 and end at once.
  m_bRunning = 1;
  m_hThread = CreateThread(nullptr, 0, ThreadProc, this, 0, nullptr);
  if (!m_hThread) {
    m_bRunning = 0;
    return false;
  }
  return true;
}

bool CTsStreamMonitor::Stop() {
  m_bRunning = 0;
  if (m_pEncoder) m_pEncoder->Reserved3(0);
  if (m_hThread) {
    // Waits without limit, because the thread may still be using the analyser and the ring.
    while (WaitForSingleObject(m_hThread, 1000) != WAIT_OBJECT_0) {
    }
    CloseHandle(m_hThread);
    m_hThread = nullptr;
  }
  return true;
}

DWORD CTsStreamMonitor::ThreadProc(LPVOID pParameter) {
  qmwin::NameCurrentThread("qm ts monitor");
  return static_cast<CTsStreamMonitor*>(pParameter)->MonitorThread();
}

DWORD CTsStreamMonitor::MonitorThread() {
  uint8_t packet[kPacketBytes];
  while (m_bRunning.load()) {
    if (!ReadPacket(packet)) {
      Sleep(1);
    } else {
      m_pAnalyzer->AnalyzePacket(packet, kPacketBytes, 1);
      // Copied into an atomic so that TransportRate can be read from another thread without
      // touching the analyser.
      m_dTransportRate = m_pAnalyzer->m_dTransportRate;
    }
    m_pEncoder->Reserved3(m_bRunning.load());
  }
  return 0;
}
