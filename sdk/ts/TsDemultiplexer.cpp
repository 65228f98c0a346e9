/*
 * Carries transport-stream packets from a card or an IP receiver through rings to the application.
 * The capture thread fills the capture ring from the card. In mode 0 the forward thread strips
 * each item's card header and copies the packet to the read ring; in mode 1 the program engine
 * takes over that reading and writing, and also supplies the program table, filter and recordings.
 * The IP thread fills a ring of its own. Init builds rings, card reader and engine, Start needs
 * them, and Stop must end the threads before Uninit frees them. m_csRings guards the ring
 * hand-over, m_csDump the dump file.
 */
#include "sdk/ts/TsDemultiplexer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/win/ThreadName.h"
#include "sdk/api/LogFile.h"
#include "sdk/hardware/Qm4400ruzioboardsupport.h"
#include "sdk/ts/AsiTsChannels.h"
#include "sdk/ts/LockedRingBuffer.h"
#include "sdk/ts/ThreadEnd.h"
#include "sdk/ts/TsContinuity.h"
#include "sdk/ts/TsProgramEngine.h"

namespace {

// The card window must be a whole number of these units; Init refuses any other span.
constexpr DWORD kCardItemWords = 64;
// Sizes the local packet copies of the time-stamp readers, so a packet length that Init accepts
// must not exceed it.
constexpr int kMaxPacketBytes = 204;

// A placeholder name as 16-bit units, zero-padded to the 32-byte field.
void PutPlaceholder(uint8_t* field, const char* text) {
  std::memset(field, 0, 32);
  // Each character takes two bytes, low byte first, so at most 16 fit. "NO Service" has 10
  // characters: 20 bytes are written and the last 12 stay zero. A text of 16 or more would fill
  // the field with no terminating zero.
  for (int i = 0; text[i] && 2 * i + 1 < 32; ++i) {
    field[2 * i] = static_cast<uint8_t>(text[i]);
    field[2 * i + 1] = 0;
  }
}

}  // namespace

// Only members are set here. The channel counts as stopped, and rings, reader and engine stay null
// until Init, which is why other methods test these pointers before use. The board support and the
// log are borrowed: the destructor does not delete them.
CTsDemultiplexer::CTsDemultiplexer(CIoCardBoardSupport* pBoardSupport, int bNoHardware, int nCardIndex,
                                   CLogFile* pLog)
    : m_pProgramEngine(nullptr),
      m_nInputChannel(0),
      m_bNoHardware(bNoHardware ? 1 : 0),
      m_pLog(pLog),
      m_dwContinuityErrors(0),
      m_nCardIndex(nCardIndex),
      m_nAnalyzeMode(0),
      m_nPacketLength(188),
      m_bStopped(1),
      m_bAnalyzing(0),
      m_dwWindowStart(0),
      m_dwWindowEnd(0),
      m_pBoardSupport(pBoardSupport),
      m_pCardReader(nullptr),
      m_pCaptureRing(nullptr),
      m_pReadRing(nullptr),
      m_pIpRing(nullptr),
      m_hCaptureThread(nullptr),
      m_hForwardThread(nullptr),
      m_hIpInputThread(nullptr),
      m_bIpInputRunning(0),
      m_bDumpOn(0),
      m_bDumpSinglePid(0),
      m_dwDumpPid(0),
      m_pDumpFile(nullptr),
      m_nInputSource(0),
      m_bInitialized(0),
      m_nDmaChannel(0),
      m_dwFailedReads(0) {
  // A flag of 1 means that no packet of the PID has been seen, so its first counter is stored
  // without being compared with the zero in m_LastCounter.
  std::memset(m_FirstPacket, 1, sizeof m_FirstPacket);
  std::memset(m_LastCounter, 0, sizeof m_LastCounter);
  InitializeCriticalSection(&m_csDump);
  InitializeCriticalSection(&m_csRings);
}

// The order matters: Uninit joins the threads that use both critical sections and the dump file,
// so only after it can the file be closed and the sections deleted.
CTsDemultiplexer::~CTsDemultiplexer() {
  // Nothing may run on after the channel goes: threads first, then what they use.
  CTsDemultiplexer::Uninit();
  EnterCriticalSection(&m_csDump);
  if (m_pDumpFile) fclose(m_pDumpFile);
  m_pDumpFile = nullptr;
  LeaveCriticalSection(&m_csDump);
  DeleteCriticalSection(&m_csDump);
  DeleteCriticalSection(&m_csRings);
}

DWORD CTsDemultiplexer::TickCount() const { return GetTickCount(); }

// Start passes the object itself as the thread parameter. The object must therefore outlive the
// thread, which the destructor ensures by stopping the channel first.
DWORD CTsDemultiplexer::CaptureThreadProc(LPVOID pParameter) {
  qmwin::NameCurrentThread("qm ts capture");
  return static_cast<CTsDemultiplexer*>(pParameter)->CaptureThread();
}

DWORD CTsDemultiplexer::ForwardThreadProc(LPVOID pParameter) {
  qmwin::NameCurrentThread("qm ts forward");
  return static_cast<CTsDemultiplexer*>(pParameter)->ForwardThread();
}

DWORD CTsDemultiplexer::IpInputThreadProc(LPVOID pParameter) {
  qmwin::NameCurrentThread("qm ts ip input");
  return static_cast<CTsDemultiplexer*>(pParameter)->IpInputThread();
}

// ---- set-up and tear-down ----

int CTsDemultiplexer::Init(int nPacketLength, DWORD dwWindowStart, DWORD dwWindowEnd, int nReaderChannel) {
  // The length becomes the item size of two rings and the size of the copies in the time-stamp
  // readers, so it is checked before anything is built.
  if (!IsTsPacketLength(nPacketLength)) {
    if (m_pLog) m_pLog->WriteFormat("CTsDemultiplexer::Init  packet length %d refused\n", nPacketLength);
    return 0;
  }
  // A card window must be non-empty and divide into whole items. For example 0x1000 to 0x2000
  // spans 4096, which is 64 items of 64, while a span of 100 is refused. Without hardware the
  // window is not checked.
  if (!m_bNoHardware &&
      (dwWindowEnd <= dwWindowStart || (dwWindowEnd - dwWindowStart) % kCardItemWords != 0)) {
    if (m_pLog)
      m_pLog->WriteFormat("CTsDemultiplexer::Init  card window 0x%X to 0x%X refused\n", dwWindowStart, dwWindowEnd);
    return 0;
  }
  // The threads use the rings, the reader and the packet length without expecting them to change,
  // so a running channel has to be stopped first.
  if (!m_bStopped.load()) {
    if (m_pLog) m_pLog->WriteFormat("CTsDemultiplexer::Init  card %d: the channel runs\n", m_nCardIndex);
    return 0;
  }
  // Rings that exist keep their item size, so the packet length stays theirs.
  if (!m_pReadRing) m_nPacketLength = nPacketLength;
  // Each object is made only if it is still null. An Init that fails halfway keeps what it built:
  // a later Init reuses it and Uninit frees it.
  if (!m_bNoHardware && !m_pCaptureRing) m_pCaptureRing = CLockedRingBuffer::New(kRingItems, kCardItemBytes);
  if (!m_pReadRing) m_pReadRing = CLockedRingBuffer::New(kRingItems, static_cast<DWORD>(m_nPacketLength));
  if (!m_pIpRing) m_pIpRing = CLockedRingBuffer::New(kRingItems, static_cast<DWORD>(m_nPacketLength));
  if ((!m_bNoHardware && !m_pCaptureRing) || !m_pReadRing || !m_pIpRing) {
    if (m_pLog) m_pLog->WriteFormat("CTsDemultiplexer::Init  card %d: no memory for the rings\n", m_nCardIndex);
    return 0;
  }
  m_dwWindowStart = dwWindowStart;
  m_dwWindowEnd = dwWindowEnd;
  if (!m_bNoHardware) {
    if (!m_pCardReader) {
      // A board of another type gives null here. No reader is then made and Init ends below with
      // "no card reader".
      auto* board = dynamic_cast<CQm4400ruzioBoardSupport*>(m_pBoardSupport);
      if (board) m_pCardReader = new (std::nothrow) CAsiTsInput(board);
      if (m_pCardReader) m_pCardReader->SetDmaChannel(m_nDmaChannel);
    }
    // The window is set on each Init, also for a reader kept from an earlier one.
    if (!m_pCardReader || !m_pCardReader->SetWindow(dwWindowStart, dwWindowEnd, nReaderChannel)) {
      if (m_pLog) m_pLog->WriteFormat("CTsDemultiplexer::Init  card %d: no card reader\n", m_nCardIndex);
      return 0;
    }
  }
  // The engine keeps working on the ring pointers given here, so it has to be made after the rings
  // and deleted before them. Without hardware the capture ring passed is null.
  if (!m_pProgramEngine) {
    m_pProgramEngine = new (std::nothrow)
        CTsProgramEngine(m_pCaptureRing, m_pIpRing, m_pReadRing, m_nPacketLength, m_pLog);
    if (!m_pProgramEngine) {
      if (m_pLog) m_pLog->WriteFormat("CTsDemultiplexer::Init  card %d: no program engine\n", m_nCardIndex);
      return 0;
    }
  }
  m_bInitialized = 1;
  return 1;
}

// Safe to repeat: each pointer is set to null after its delete, and Stop returns early on a
// stopped channel. Init can build everything again afterwards, then also with another packet
// length.
int CTsDemultiplexer::Uninit() {
  // The engine and the threads borrow the rings: both end before they go.
  CTsDemultiplexer::Stop();
  StopAnalysis();
  delete m_pProgramEngine;
  m_pProgramEngine = nullptr;
  delete m_pCardReader;
  m_pCardReader = nullptr;
  delete m_pCaptureRing;
  m_pCaptureRing = nullptr;
  delete m_pReadRing;
  m_pReadRing = nullptr;
  delete m_pIpRing;
  m_pIpRing = nullptr;
  m_bInitialized = 0;
  return 1;
}

// m_bAnalyzing is set only once the engine runs. GetProgramInformation, SetFilteredProgram and
// StartRecordTask refuse to work without it. An engine that already runs is not started twice.
void CTsDemultiplexer::StartAnalysis() {
  if (!m_pProgramEngine) return;
  if (!m_pProgramEngine->IsRunning() && !m_pProgramEngine->Start()) {
    if (m_pLog) m_pLog->WriteFormat("CTsDemultiplexer  card %d: the program engine did not start\n", m_nCardIndex);
    return;
  }
  m_bAnalyzing = 1;
}

void CTsDemultiplexer::StopAnalysis() {
  if (m_pProgramEngine && m_pProgramEngine->IsRunning()) m_pProgramEngine->Stop();
  m_bAnalyzing = 0;
}

// Starting a running channel succeeds without doing anything. Otherwise Init must have built the
// rings and, with hardware, the card reader.
int CTsDemultiplexer::Start() {
  if (!m_bStopped.load()) return 1;
  if (!m_pReadRing || !m_pIpRing || (!m_bNoHardware && (!m_pCaptureRing || !m_pCardReader))) {
    if (m_pLog) m_pLog->WriteFormat("CTsDemultiplexer::Start  card %d: not initialised\n", m_nCardIndex);
    return 0;
  }
  // SetDmaChannel only stores a new channel while the capture runs; this is where the stored one
  // reaches the reader.
  if (m_pCardReader) m_pCardReader->SetDmaChannel(m_nDmaChannel);
  EnableCardCapture();
  // This must come before the threads are created: each of them tests the flag at the top of its
  // loop and would end at once if it were still 1.
  m_bStopped = 0;
  if (!m_bNoHardware) {
    m_hCaptureThread = CreateThread(nullptr, 0, CaptureThreadProc, this, 0, nullptr);
    m_hForwardThread = CreateThread(nullptr, 0, ForwardThreadProc, this, 0, nullptr);
  }
  m_hIpInputThread = CreateThread(nullptr, 0, IpInputThreadProc, this, 0, nullptr);
  // Without hardware only the IP thread is expected. As m_bStopped is already 0, Stop does not
  // return early and takes down whichever threads did start.
  if ((!m_bNoHardware && (!m_hCaptureThread || !m_hForwardThread)) || !m_hIpInputThread) {
    if (m_pLog) m_pLog->WriteFormat("CTsDemultiplexer::Start  card %d: a thread did not start\n", m_nCardIndex);
    Stop();
    return 0;
  }
  if (m_nAnalyzeMode.load() == 1) StartAnalysis();
  return 1;
}

// Analysis is ended first, even on a channel that is already stopped, and record tasks end before
// the engine that serves them. The analysis mode itself is kept, so in mode 1 the next Start
// brings the engine back.
int CTsDemultiplexer::Stop() {
  if (m_bAnalyzing.load()) {
    StopAllRecordTasks();
    StopAnalysis();
  }
  if (m_bStopped.load()) return 1;
  // This lets each thread leave its loop at its next test; the waits below rely on it.
  m_bStopped = 1;
  DisableCardCapture();
  if (m_bIpInputRunning.load()) StopIpInput();
  // The threads end before the rings are emptied: none writes into them after.
  WaitThreadEnd(&m_hCaptureThread);
  WaitThreadEnd(&m_hForwardThread);
  WaitThreadEnd(&m_hIpInputThread);
  if (m_pReadRing) m_pReadRing->Reset();
  if (m_pCaptureRing) m_pCaptureRing->Reset();
  return 1;
}

// The mode decides who moves packets from the capture ring to the read ring: the forward thread in
// mode 0, the engine in mode 1, while in mode 2 the forward thread stays idle. The order of steps
// differs by direction so that the two do not read the capture ring together.
int CTsDemultiplexer::SetAnalyzeMode(int nMode) {
  if (nMode < 0 || nMode > 2) {
    if (m_pLog) m_pLog->WriteFormat("CTsDemultiplexer::SetAnalyzeMode  mode %d refused\n", nMode);
    return 0;
  }
  if (nMode == m_nAnalyzeMode.load()) return 1;
  if (nMode == 0) {
    // The engine stops reading the capture ring before the forward thread starts.
    StopAnalysis();
    m_nAnalyzeMode = 0;
    return 1;
  }
  m_nAnalyzeMode = nMode;
  // The forward thread ends the round it is in before the engine reads the
  // capture ring: one reader at a time.
  EnterCriticalSection(&m_csRings);
  LeaveCriticalSection(&m_csRings);
  // The engine's threads run only while the channel does; Start brings them.
  if (nMode == 1 && !m_bStopped.load()) StartAnalysis();
  return 1;
}

int CTsDemultiplexer::GetAnalyzeMode(int* pnMode) {
  if (!pnMode) return 0;
  *pnMode = m_nAnalyzeMode.load();
  return 1;
}

// Tests whether a file can be created in the host program's folder. Nothing is written, but a
// debug file that exists is emptied by the "wb" mode.
int CTsDemultiplexer::OpenDebugFile() {
  const std::string path = qmwin::HostProgramFolder() + "/ts_debug.txt";
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) return 0;
  fclose(file);
  return 1;
}

// ---- the threads ----

DWORD CTsDemultiplexer::CaptureThread() {
  // Counters from before a stop say nothing about the new run, so each PID is seeded afresh;
  // otherwise the gap would count as an error for every PID.
  std::memset(m_FirstPacket, 1, sizeof m_FirstPacket);
  m_dwContinuityErrors = 0;
  DWORD lastLogged = 0;
  DWORD logTimer = TickCount();
  bool readFailing = false;
  while (!m_bStopped.load()) {
    EnterCriticalSection(&m_csRings);
    DWORD filled = 0, free = 0, freeBeforeWrap = 0;
    m_pCardReader->GetFillCount(&filled, m_nInputChannel);
    m_pCaptureRing->GetFreeCount(&free, &freeBeforeWrap);
    // A round waits until the card holds at least kMinCardRead items and the ring has room. Until
    // then the packets stay on the card.
    if (filled >= kMinCardRead && free > 0) {
      // The card read writes straight into ring memory, so it must not run past the ring's end.
      // With 50 items filled, 100 free and 30 free before the wrap, 30 are read now and the rest
      // in a later round. A value of 0 before the wrap means the whole free count can be used.
      const DWORD room = freeBeforeWrap ? freeBeforeWrap : free;
      const DWORD n = std::min(filled, room);
      BYTE* at = nullptr;
      m_pCaptureRing->GetWritePointer(&at);
      DWORD arrived = 0;
      const int ok = m_pCardReader->ReadPackets(at, n, m_nInputChannel, &arrived);
      // Every failed read is counted, but only the first of an unbroken series is logged, so a
      // dead card does not flood the log. One good read arms the message again.
      if (!ok) {
        ++m_dwFailedReads;
        if (!readFailing && m_pLog)
          m_pLog->WriteFormat("Card %d Channal %d: card read of %u items failed, %u arrived\n", m_nCardIndex,
                              m_nInputChannel, n, arrived);
      }
      readFailing = !ok;
      // Only the items that arrived hold packets of this round.
      for (DWORD i = 0; i < arrived; ++i) {
        // An item is a card header followed by the packet; the ring keeps both, and the header is
        // skipped here.
        const BYTE* packet = at + static_cast<size_t>(i) * kCardItemBytes + kCardHeaderBytes;
        if (TsPacketPid(packet) != kNullPid) CheckContinuity(packet);
        if (m_bDumpOn.load()) WriteDumpPacket(packet, m_bDumpSinglePid.load());
      }
      // The write position moves only after the packets were checked and dumped, and only by what
      // arrived, so readers do not get slots that a failed read left unfilled.
      if (arrived) m_pCaptureRing->AdvanceWrite(arrived);
    }
    LeaveCriticalSection(&m_csRings);
    const DWORD errors = m_dwContinuityErrors.load();
    const DWORD now = TickCount();
    // Logs only when the count has changed and the interval has passed. The unsigned difference
    // survives the wrap of the tick count: from 0xFFFFFF00 to 0x00000100 it is 0x200, or 512 ms.
    if (errors != lastLogged && now - logTimer > kContinuityLogMs) {
      if (m_pLog) m_pLog->WriteFormat(" \n Card %d  Channal %d   CC  %d", m_nCardIndex, m_nInputChannel, errors);
      lastLogged = errors;
      logTimer = now;
    }
    // The pause lies outside the lock, which gives the forward thread and ResetQueues their chance
    // to take it.
    Sleep(1);
  }
  return 0;
}

// Null packets are skipped because their counter is undefined in the standard. One gap counts as
// one error whatever its size: with payload, 15 then 0 is in order, 15 then 2 adds one error, and
// the next packet is expected to carry 3.
void CTsDemultiplexer::CheckContinuity(const BYTE* pPacket) {
  if (TsPacketPid(pPacket) == kNullPid) return;
  if (!TsContinuityInOrder(m_FirstPacket, m_LastCounter, pPacket)) ++m_dwContinuityErrors;
}

DWORD CTsDemultiplexer::ForwardThread() {
  // Read once, since Init refuses to change the length while the channel runs.
  const DWORD length = static_cast<DWORD>(m_nPacketLength);
  while (!m_bStopped.load()) {
    const int mode = m_nAnalyzeMode.load();
    if (mode == 1) {
      Sleep(1);
      continue;
    }
    if (mode == 2) {
      // Nothing to move; give the processor away rather than spin.
      SwitchToThread();
      continue;
    }
    EnterCriticalSection(&m_csRings);
    // The mode read above may be a round old: a switch to the analysis
    // stores the new mode, then waits for this lock before the engine starts
    // writing the read ring, so it is read again under the lock.
    if (m_nAnalyzeMode.load() != 0) {
      LeaveCriticalSection(&m_csRings);
      continue;
    }
    DWORD filled = 0, free = 0;
    m_pCaptureRing->GetFillCount(&filled, nullptr);
    m_pReadRing->GetFreeCount(&free, nullptr);
    // Bounded by both rings: when the application reads too slowly, the read ring fills and the
    // surplus waits in the capture ring rather than being overwritten.
    const DWORD n = std::min(filled, free);
    for (DWORD i = 0; i < n; ++i) {
      BYTE* item = nullptr;
      m_pCaptureRing->GetReadPointer(&item);
      // Only the packet goes on, without its card header. The slot is released after the copy,
      // because the capture thread may fill it again from then on.
      m_pReadRing->WriteElement(item + kCardHeaderBytes, length);
      m_pCaptureRing->AdvanceRead(1);
    }
    LeaveCriticalSection(&m_csRings);
    // Sleeps only when nothing moved, so a backlog is worked off without delay.
    if (n == 0) Sleep(1);
  }
  return 0;
}

// Feeds the IP ring from the receiver. It does without m_csRings, which guards the capture and
// read rings that this thread leaves alone.
DWORD CTsDemultiplexer::IpInputThread() {
  const DWORD length = static_cast<DWORD>(m_nPacketLength);
  while (!m_bStopped.load()) {
    DWORD held = 0, free = 0, freeBeforeWrap = 0;
    // A receiver with another packet length than the ring's is not read.
    if (m_bIpInputRunning.load() && m_IpCapture.PacketLength() == length) m_IpCapture.GetPacketCount(&held);
    m_pIpRing->GetFreeCount(&free, &freeBeforeWrap);
    if (held && free) {
      // As in the capture thread, one read stays within the stretch before the ring's wrap.
      const DWORD m = std::min(held, freeBeforeWrap ? freeBeforeWrap : free);
      BYTE* at = nullptr;
      m_pIpRing->GetWritePointer(&at);
      const int bytes = m_IpCapture.ReadPackets(at, m);
      if (bytes > 0) {
        // The receiver reports bytes, the ring counts packets: 1880 bytes at length 188 advance it
        // by 10. The loop then goes on without a pause for as long as packets keep coming.
        m_pIpRing->AdvanceWrite(static_cast<DWORD>(bytes) / length);
        continue;
      }
    }
    Sleep(1);
  }
  return 0;
}

// ---- the application's reads ----

int CTsDemultiplexer::GetFillPacketCount(DWORD* pdwCount) {
  if (!pdwCount) return 0;
  *pdwCount = 0;
  // Before Init there is no ring: the caller gets a count of 0 together with the result 0.
  if (!m_pReadRing) return 0;
  DWORD filled = 0;
  // The reported count is capped at kMaxFillPackets, so more packets may be waiting than it says.
  m_pReadRing->GetFillCount(&filled, nullptr);
  *pdwCount = std::min<DWORD>(filled, kMaxFillPackets);
  return 1;
}

// The buffer must hold dwCount times the packet length: 10 packets of 188 bytes need 1880. A count
// of zero, or of the ring's size and above, is refused.
int CTsDemultiplexer::ReadPackets(BYTE* pBuffer, DWORD dwCount) {
  if (!pBuffer || !m_pReadRing || dwCount == 0 || dwCount >= static_cast<DWORD>(kRingItems)) return 0;
  return m_pReadRing->Read(pBuffer, dwCount * static_cast<DWORD>(m_nPacketLength));
}

// The capture and forward threads hold this lock from taking a ring pointer until they advance it,
// so a reset cannot fall in between.
int CTsDemultiplexer::ResetQueues() {
  EnterCriticalSection(&m_csRings);
  if (m_pReadRing) m_pReadRing->Reset();
  if (m_pCaptureRing) m_pCaptureRing->Reset();
  LeaveCriticalSection(&m_csRings);
  return 1;
}

// ---- the card input ----

int CTsDemultiplexer::EnableCardCapture() {
  return m_pCardReader ? m_pCardReader->EnableInput(m_nInputChannel) : 0;
}

int CTsDemultiplexer::DisableCardCapture() {
  return m_pCardReader ? m_pCardReader->DisableInput(m_nInputChannel) : 0;
}

int CTsDemultiplexer::SetDmaChannel(int nChannel) {
  // Without hardware the call succeeds and the number is not stored.
  if (m_bNoHardware) return 1;
  m_nDmaChannel = nChannel;
  // The capture thread uses the reader's channel: a running channel takes it at its next Start.
  if (m_pCardReader && m_bStopped.load()) m_pCardReader->SetDmaChannel(nChannel);
  return 1;
}

// ---- program table and transport information ----

int CTsDemultiplexer::GetProgramInformation(ProgramInformation* pInformation, DWORD* pdwStatus) {
  // The status tells the cases apart: 0 when no analysis runs, 255 when the PAT count exceeds the
  // table, 1 for a PAT without entries and 2 for a filled result. The last two return 1.
  if (!pInformation || !pdwStatus) return 0;
  if (!m_bAnalyzing.load() || !m_pProgramEngine) {
    *pdwStatus = 0;
    return 0;
  }
  std::memset(pInformation, 0, sizeof *pInformation);
  PsiTables tables{};
  // Until there is a PAT the call returns 0 and leaves the status as the caller had it, so the
  // return value has to be tested first.
  if (!m_pProgramEngine->GetPsiTables(&tables) || !tables.pPat) return 0;
  TransportStatus status{};
  m_pProgramEngine->GetTransportStatus(&status);
  const PatTable& pat = *tables.pPat;
  if (pat.nCount > kPatMaxEntries) {
    *pdwStatus = 255;
    return 0;
  }
  if (pat.nCount == 0) {
    *pdwStatus = 1;
    return 1;
  }
  const SdtTable* sdt = tables.pSdt;
  ProgramInformation& out = *pInformation;
  out.dNearPeakRate = status.dNearPeakRate;
  out.dPeakRate = status.dPeakRate;
  out.dCurrentRate = status.dCurrentRate;
  out.dCurrentRateWithoutNull = status.dCurrentRateWithoutNull;
  out.dwTransportStreamId = pat.wTransportStreamId;
  out.dwOriginalNetworkId = sdt ? sdt->wOriginalNetworkId : 0xFFFF;
  if (tables.pCat) {
    const CatTable& cat = *tables.pCat;
    // Counts are clamped to the table sizes here and below, so an oversized count cannot carry the
    // copying past the arrays.
    out.nCaCount = static_cast<uint8_t>(std::min<int>(cat.nCount, kCatMaxEntries));
    for (int k = 0; k < out.nCaCount; ++k) {
      out.ca[k].wSystemId = cat.entries[k].wCaSystemId;
      out.ca[k].wPid = cat.entries[k].wCaPid;
    }
  }
  // A missing PMT or SDT gives a count of 0. The programs of the PAT are still listed then, with
  // placeholder names or without streams.
  const int pmtCount = tables.pPmt ? static_cast<int>(std::min<uint32_t>(tables.dwCount, kPatMaxEntries)) : 0;
  const int sdtCount = sdt ? std::min<int>(sdt->nCount, kSdtMaxServices) : 0;
  DWORD filled = 0;
  // The output has its own index because the entry for program 0 is left out: a PAT with 0, 101
  // and 102 fills programs[0] and programs[1] and gives a count of 2.
  for (int p = 0; p < pat.nCount; ++p) {
    const PatEntry& program = pat.entries[p];
    if (program.wProgramNumber == 0) continue;  // the network PID
    TsProgramEntry& entry = out.programs[filled];
    // Each program takes the service and the PMT of its own number, wherever
    // the SDT and the PMT records list them.
    const SdtService* service = nullptr;
    for (int s = 0; s < sdtCount && !service; ++s)
      if (sdt->services[s].wServiceId == program.wProgramNumber) service = &sdt->services[s];
    entry.dwServiceId = program.wProgramNumber;
    if (service) {
      std::memcpy(entry.serviceName, service->serviceName, sizeof entry.serviceName);
      std::memcpy(entry.providerName, service->providerName, sizeof entry.providerName);
    } else {
      PutPlaceholder(entry.serviceName, "NO Service");
      PutPlaceholder(entry.providerName, "NO Provider");
    }
    entry.wPmtPid = program.wPid;
    // The first PMT with the program's number is used. If there is none, the CA and stream fields
    // keep the zeros set at the start.
    for (int m = 0; m < pmtCount; ++m) {
      const PmtTable& pmt = tables.pPmt[m];
      if (pmt.wProgramNumber != program.wProgramNumber) continue;
      entry.dwScrambled = pmt.dwScrambled;
      entry.nCaCount = static_cast<uint8_t>(std::min<int>(pmt.nCaCount, kPmtMaxCaEntries));
      for (int k = 0; k < entry.nCaCount; ++k) {
        entry.ca[k].wSystemId = pmt.ca[k].wCaSystemId;
        entry.ca[k].wPid = pmt.ca[k].wCaPid;
      }
      entry.nStreamCount = static_cast<uint8_t>(std::min<int>(pmt.nStreamCount, kPmtMaxStreams));
      for (int n = 0; n < entry.nStreamCount; ++n) {
        entry.streams[n].nStreamType = pmt.streams[n].nStreamType;
        entry.streams[n].wPid = pmt.streams[n].wPid;
        entry.streams[n].nFlags = pmt.streams[n].nFlags;
      }
      break;
    }
    ++filled;
  }
  out.dwProgramCount = filled;
  *pdwStatus = 2;
  return 1;
}

// Unlike the program table, this needs only an engine, not a running analysis.
int CTsDemultiplexer::GetTransportInformation(TransportInformation* pInformation) {
  if (!m_pProgramEngine || !pInformation) return 0;
  return m_pProgramEngine->GetTransportInformation(pInformation);
}

int CTsDemultiplexer::SetFilteredProgram(DWORD dwCount, const void* pProgramList) {
  if (!m_bAnalyzing.load() || !m_pProgramEngine) return 0;
  // A count of 0 is passed on without a list, so pProgramList may be null in this case.
  if (dwCount == 0) return m_pProgramEngine->SetProgramFilter(0, nullptr);
  // The count and the list's own entry count must agree: the engine reads as
  // many entries as the list declares, so a list shorter than the caller says
  // (or a count of the wrong thing) is refused before anything is read past
  // its first two bytes, and a filter that is on stays as it is.
  if (!pProgramList) {
    if (m_pLog) m_pLog->WriteFormat("CTsDemultiplexer::SetFilteredProgram  %u programs and no list\n", dwCount);
    return 0;
  }
  const BYTE* list = static_cast<const BYTE*>(pProgramList);
  // The list starts with its entry count in 16 bits, low byte first: 03 00 means 3. A dwCount
  // above 65535 can therefore not match and is refused.
  const DWORD entries = static_cast<DWORD>(list[0] | (list[1] << 8));
  if (entries != dwCount) {
    if (m_pLog)
      m_pLog->WriteFormat("CTsDemultiplexer::SetFilteredProgram  count %u but the list holds %u entries\n", dwCount,
                          entries);
    return 0;
  }
  return m_pProgramEngine->SetProgramFilter(dwCount, pProgramList);
}

// ---- record tasks and the whole-stream file ----

int CTsDemultiplexer::GetRecordTime(DWORD dwServiceId, MediaTimeCode* pTime) {
  // The result is 1 in every case, even for a null pointer. A time of zero is what the caller sees
  // when there is no engine.
  if (!pTime) return 1;
  *pTime = MediaTimeCode{0, 0, 0, 0};
  if (m_pProgramEngine) m_pProgramEngine->GetRecordTime(dwServiceId, pTime);
  return 1;
}

int CTsDemultiplexer::GetRecordStatus(DWORD dwServiceId, DWORD* pdwStatus) {
  if (!m_pProgramEngine) return 0;
  // 0 when no record task holds the service (never started, or ended by
  // the input): the status is written only with 1.
  DWORD status = 0;
  const int found = m_pProgramEngine->GetRecordStatus(dwServiceId, &status);
  if (found && pdwStatus) *pdwStatus = status;
  return found ? 1 : 0;
}

int CTsDemultiplexer::StartRecordTask(const RecordTaskRequest* pRequest) {
  if (!pRequest || !m_bAnalyzing.load() || !m_pProgramEngine) return 0;
  // The engine reports success as 0, while this class returns 1 for it; StopRecordTask turns the
  // result round in the same way.
  return m_pProgramEngine->StartRecordTask(pRequest) == 0 ? 1 : 0;
}

int CTsDemultiplexer::StopRecordTask(const RecordTaskRequest* pRequest) {
  if (!pRequest || !m_pProgramEngine) return 0;
  return m_pProgramEngine->StopRecordTask(pRequest) == 0 ? 1 : 0;
}

int CTsDemultiplexer::StopAllRecordTasks() {
  if (m_pProgramEngine) m_pProgramEngine->StopAllRecordTasks();
  return 1;
}

int CTsDemultiplexer::StartTsFileWrite(const wchar_t* pszFileName) {
  if (!m_pProgramEngine) return 0;
  return m_pProgramEngine->StartTsFileWrite(pszFileName);
}

int CTsDemultiplexer::StopTsFileWrite() {
  if (!m_pProgramEngine) return 0;
  return m_pProgramEngine->StopTsFileWrite();
}

// ---- IP input ----

int CTsDemultiplexer::StartIpInput() {
  // Starting an input that already runs is refused with 0, unlike Start, which answers 1.
  if (m_bIpInputRunning.load()) return 0;
  // The receiver starts with the length set last (SetIpParameters while
  // the input ran stores it for this start).
  if (m_IpCapture.PendingPacketLength() != static_cast<DWORD>(m_nPacketLength)) {
    if (m_pLog)
      m_pLog->WriteFormat("CTsDemultiplexer::StartIpInput  card %d: %u-byte packets for a ring of %d\n", m_nCardIndex,
                          m_IpCapture.PendingPacketLength(), m_nPacketLength);
    return 0;
  }
  if (!m_IpCapture.Start()) return 0;
  Sleep(10);
  // Set only after the receiver has started, because the IP thread begins to query it as soon as
  // it sees the flag.
  m_bIpInputRunning = 1;
  return 1;
}

int CTsDemultiplexer::StopIpInput() {
  if (!m_bIpInputRunning.load()) return 0;
  // Cleared before the receiver stops, so that the IP thread begins no further round of reading
  // from it.
  m_bIpInputRunning = 0;
  return m_IpCapture.Stop();
}

int CTsDemultiplexer::SetIpParameters(const wchar_t* pszAddress, DWORD dwPort, DWORD dwValue1, DWORD dwValue2,
                                      DWORD dwFlag1, DWORD dwFlag2) {
  return m_IpCapture.SetParameter(pszAddress, dwPort, dwValue1, dwValue2, dwFlag1, dwFlag2);
}

// Asking for the source already in use also returns 0, but only a number out of range is logged. A
// source can be chosen only after Init has made the engine.
int CTsDemultiplexer::SetInputSource(int nSource) {
  if (nSource < 0 || nSource > 1 || nSource == m_nInputSource || !m_pProgramEngine) {
    if (m_pLog && (nSource < 0 || nSource > 1))
      m_pLog->WriteFormat("CTsDemultiplexer::SetInputSource  source %d refused\n", nSource);
    return 0;
  }
  // The engine numbers the two sources the other way round: 0 here is 1 there, and 1 is 0.
  m_pProgramEngine->SetInputSource(nSource == 0 ? 1 : 0);
  m_nInputSource = nSource;
  return 1;
}

// ---- packet dump ----

int CTsDemultiplexer::StartPidDump(const wchar_t* pszFileName, int bSinglePid, DWORD dwPid) {
  if (!pszFileName || !*pszFileName) {
    if (m_pLog) m_pLog->WriteFormat("CTsDemultiplexer::StartPidDump  no file name\n");
    return 0;
  }
  EnterCriticalSection(&m_csDump);
  // A dump file that is already open stays in use. A second call then changes only the PID
  // selection, and its file name has no effect until StopPidDump has closed the file.
  if (!m_pDumpFile) {
    m_pDumpFile = fopen(qmwin::ToUtf8(pszFileName).c_str(), "wb");
    if (!m_pDumpFile) {
      LeaveCriticalSection(&m_csDump);
      if (m_pLog) m_pLog->WriteFormat("CTsDemultiplexer::StartPidDump  cannot open the dump file\n");
      return 0;
    }
  }
  // The selection is stored before the dump is switched on, so the capture thread does not start a
  // new dump with an old PID.
  m_dwDumpPid = dwPid;
  m_bDumpSinglePid = bSinglePid ? 1 : 0;
  m_bDumpOn = 1;
  LeaveCriticalSection(&m_csDump);
  return 1;
}

// Flag and file change under one lock, so a packet being written is finished before the file
// closes. Stopping twice does no harm.
int CTsDemultiplexer::StopPidDump() {
  EnterCriticalSection(&m_csDump);
  m_bDumpOn = 0;
  if (m_pDumpFile) fclose(m_pDumpFile);
  m_pDumpFile = nullptr;
  m_bDumpSinglePid = 0;
  LeaveCriticalSection(&m_csDump);
  return 1;
}

// The first tests run without the lock to keep the capture thread quick while no dump is on or the
// PID differs. File and flag are tested again under the lock, since StopPidDump may have closed
// the file in the meantime.
void CTsDemultiplexer::WriteDumpPacket(const BYTE* pPacket, int bFilter) {
  if (!pPacket || !m_bDumpOn.load()) return;
  if (bFilter && TsPacketPid(pPacket) != m_dwDumpPid.load()) return;
  EnterCriticalSection(&m_csDump);
  if (m_pDumpFile && m_bDumpOn.load()) fwrite(pPacket, 1, static_cast<size_t>(m_nPacketLength), m_pDumpFile);
  LeaveCriticalSection(&m_csDump);
}

// ---- time stamps ----

int CTsDemultiplexer::ReadQueueItemPts(const BYTE* pItem, DWORD* pdwStamp) {
  // Takes a raw item of the capture ring, so the packet with its sync byte 0x47 starts after the
  // card header. ReadPacketPts expects the packet alone.
  if (!pItem || !pdwStamp || pItem[kCardHeaderBytes] != 0x47) return 0;
  BYTE packet[kMaxPacketBytes];
  std::memcpy(packet, pItem + kCardHeaderBytes, static_cast<size_t>(m_nPacketLength));
  return ReadPacketPts(packet, pdwStamp);
}

int CTsDemultiplexer::ReadPacketPts(const BYTE* pPacket, DWORD* pdwStamp) {
  if (!pPacket || !pdwStamp) return 0;
  // Only a packet with the payload-unit-start bit set can begin a PES header; all others are
  // turned away.
  if (!(pPacket[1] & 0x40)) return 0;
  const int control = (pPacket[3] >> 4) & 0x03;
  if (!(control & 0x01)) return 0;  // no payload
  const int length = m_nPacketLength;
  // An adaptation field comes before the payload: one length byte at index 4 and then that many
  // bytes. A length of 7 puts the payload at 12. If the field fills the packet, the next test ends
  // the search.
  const int offset = (control & 0x02) ? pPacket[4] + 5 : 4;
  if (offset >= length) return 0;
  const int remaining = length - offset;
  const BYTE* payload = pPacket + offset;
  // A PES header starts with 00 00 01, and more than 9 bytes must remain so that its length byte
  // at index 8 can be read.
  if (remaining <= 9 || payload[0] != 0 || payload[1] != 0 || payload[2] != 1) return 0;
  // Byte 8 counts the header bytes that follow the first nine: a value of 10 needs 19 bytes in
  // this packet. A header that runs on into the next packet is refused.
  if (remaining < payload[8] + 9) return 0;
  // A zero-padded copy: the header's fields are read only inside it.
  BYTE copy[kMaxPacketBytes] = {};
  std::memcpy(copy, payload, static_cast<size_t>(remaining));
  return ReadPesPts(copy, pdwStamp);
}

int CTsDemultiplexer::ReadPesPts(const BYTE* pPesHeader, DWORD* pdwStamp) {
  // No length is passed, so the caller must supply at least 19 readable bytes; ReadPacketPts
  // ensures this with its padded copy.
  if (!pPesHeader || !pdwStamp) return 0;
  const BYTE streamId = pPesHeader[3];
  const bool video = streamId >= 0xE0 && streamId <= 0xEF;
  const bool audio = streamId >= 0xC0 && streamId <= 0xCF;
  if (!video && !audio) return 0;
  const int flags = (pPesHeader[7] >> 6) & 0x03;
  const BYTE* field = flags == 3 ? pPesHeader + 14 : flags == 2 ? pPesHeader + 9 : nullptr;
  // A header without a time stamp still counts as success and gives 0, so the result 1 alone does
  // not prove that a stamp was there.
  if (!field) {
    *pdwStamp = 0;
    return 1;
  }
  // Joins the 33 bits from five bytes as 3, 8, 7, 8 and 7 bits, leaving out the marker bits. The
  // bytes 21 00 05 BF 21 give 65536 + 24448 + 16 = 90000, one second at 90 kHz. Times 300 that is
  // 27000000 in 27 MHz units. Only the low 32 bits are kept, so the stamp wraps about every 159
  // seconds.
  const uint64_t value = (static_cast<uint64_t>((field[0] >> 1) & 0x07) << 30) |
                         (static_cast<uint64_t>(field[1]) << 22) | (static_cast<uint64_t>(field[2] >> 1) << 15) |
                         (static_cast<uint64_t>(field[3]) << 7) | (static_cast<uint64_t>(field[4]) >> 1);
  *pdwStamp = static_cast<DWORD>(value * 300);
  return 1;
}
