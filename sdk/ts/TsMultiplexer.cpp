/*
 * Sends a transport stream out through the card at a set bit rate. Init makes the output queue and
 * the card ring, and Start empties both and runs two threads. The output thread takes packets from
 * the application's queue or straight from the encoder, puts a 4-byte pacing header in front of
 * each and counts sync and continuity errors. The write thread moves the finished items from the
 * card ring to the card. Beside this path, packets can be copied to an IP sender, and a separate
 * feed thread can pass encoder packets to a stream monitor. The atomic flags end the loops, and
 * the rings are deleted only after their threads have ended.
 */
#include "sdk/ts/TsMultiplexer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/win/ThreadName.h"
#include "sdk/api/LogFile.h"
#include "sdk/hardware/Qm4400ruzioboardsupport.h"
#include "sdk/ts/AsiTsChannels.h"
#include "sdk/ts/LockedRingBuffer.h"
#include "sdk/ts/ThreadEnd.h"
#include "sdk/ts/MpegEncoder.h"
#include "sdk/ts/TsContinuity.h"
#include "sdk/ts/TsStreamMonitor.h"

namespace {

constexpr DWORD kCardItemWords = 64;

}  // namespace

// ---- pacing ----

bool CTsMultiplexer::ComputePacing(DWORD dwRate, int nPacketLength, TsPacing* pPacing) {
  // A rate at or above the link rate is refused because it leaves no idle time between packets. A
  // refusal leaves *pPacing untouched.
  if (!pPacing || dwRate == 0 || dwRate >= kLinkBitsPerSecond || nPacketLength <= 0) return false;
  TsPacing p;
  const double product = static_cast<double>(kLinkBitsPerSecond - dwRate) * nPacketLength;
  // The idle link bytes owed after each packet so that the average comes down to dwRate. The whole
  // part goes into the header fields, and the fraction is spread over several packets by
  // CTsPacer::WriteHeader.
  p.dGap = product / static_cast<double>(dwRate);
  p.llGap = static_cast<int64_t>(p.dGap);
  p.dFraction = p.dGap - static_cast<double>(p.llGap);
  // With 188-byte packets and a gap of 1000.25 bytes, nA is 5, the remainder of 1000 by 188 is 60,
  // so nB is 60 + 5 - 2 = 63 and dFraction is 0.25.
  p.nA = static_cast<int32_t>(p.dGap / nPacketLength);
  p.nB = static_cast<int32_t>(p.llGap % nPacketLength) + p.nA - 2;
  // Both values must fit the header's 16-bit fields. nB goes negative for very small gaps: a gap
  // of 1 byte gives nA 0 and nB -1, so rates just below the link rate are refused too.
  if (p.nB < 0 || p.nA > 0xFFFF || p.nB > 0xFFFF) return false;
  p.wA = static_cast<uint16_t>(p.nA);
  p.wB = static_cast<uint16_t>(p.nB);
  *pPacing = p;
  return true;
}

// Writes both pacing values high byte first into the four bytes before the packet. It changes the
// carry, so it must run exactly once per packet and in stream order.
void CTsPacer::WriteHeader(BYTE* pHeader) {
  uint16_t end = m_pacing.wB;
  // With a fraction of 0.25 and a carry of 0, the carry before successive packets is 0, 0.25,
  // -0.5, -0.25, then 0 again. Only the second of these four packets gets the extra unit, which
  // averages out to the fraction.
  if (m_dCarry > 0.0) {
    ++end;
    m_dCarry -= 1.0;
  }
  m_dCarry += m_pacing.dFraction;
  pHeader[0] = static_cast<BYTE>(m_pacing.wA >> 8);
  pHeader[1] = static_cast<BYTE>(m_pacing.wA);
  pHeader[2] = static_cast<BYTE>(end >> 8);
  pHeader[3] = static_cast<BYTE>(end);
}

// ---- construction ----

CTsMultiplexer::CTsMultiplexer(CIoCardBoardSupport* pBoardSupport, CMpegEncoder* pEncoder, int nCardIndex,
                               CLogFile* pLog)
    : m_nOutputMode(kOutputModeQueue),
      m_nOutputChannel(0),
      m_nPause(0),
      m_bSkipRateWait(0),
      m_nPacketLength(188),
      m_bStopped(1),
      m_pBoardSupport(pBoardSupport),
      m_pEncoder(pEncoder),
      m_dwWindowStart(0),
      m_dwWindowEnd(0),
      m_dwContinuityErrors(0),
      m_pCardWriter(nullptr),
      m_pOutputQueue(nullptr),
      m_pCardRing(nullptr),
      m_pMonitorRing(nullptr),
      m_pStreamMonitor(nullptr),
      m_bEncoderFeed(0),
      m_hWriteCardThread(nullptr),
      m_hOutputThread(nullptr),
      m_hFeedThread(nullptr),
      m_dwBitrate(0),
      m_bIpOutputRunning(0),
      m_pLog(pLog),
      m_nCardIndex(nCardIndex),
      m_bCommandFlag(0),
      m_dwReservedValue(0),
      m_bInitialized(0),
      m_nDmaChannel(0),
      m_dwSyncErrors(0),
      m_dwIpDrops(0),
      m_ullCardItems(0),
      m_wPacingA(0),
      m_wPacingB(0) {
  std::memset(m_FirstPacket, 1, sizeof m_FirstPacket);
  std::memset(m_LastCounter, 0, sizeof m_LastCounter);
}

CTsMultiplexer::~CTsMultiplexer() {
  // The threads borrow the rings, the card writer and the encoder: they end first.
  CTsMultiplexer::Uninit();
}

DWORD CTsMultiplexer::TickCount() const { return GetTickCount(); }

// The output mode is read once, when the thread begins, and picks the loop for the whole run. A
// later change of mode takes effect only after a Stop and a Start.
DWORD CTsMultiplexer::OutputThreadProc(LPVOID pParameter) {
  qmwin::NameCurrentThread("qm ts mux out");
  auto* self = static_cast<CTsMultiplexer*>(pParameter);
  return self->m_nOutputMode == kOutputModeEncoderFeed ? self->OutputThreadMode10() : self->OutputThread();
}

DWORD CTsMultiplexer::WriteCardThreadProc(LPVOID pParameter) {
  qmwin::NameCurrentThread("qm ts mux write");
  return static_cast<CTsMultiplexer*>(pParameter)->WriteCardThread();
}

DWORD CTsMultiplexer::FeedThreadProc(LPVOID pParameter) {
  qmwin::NameCurrentThread("qm ts mux feed");
  return static_cast<CTsMultiplexer*>(pParameter)->EncoderFeedThread();
}

// ---- set-up and tear-down ----

int CTsMultiplexer::Init(int nPacketLength, DWORD dwWindowStart, DWORD dwWindowEnd, int nWriterChannel) {
  // The checks come before any member changes, so a refused Init leaves an earlier set-up as it
  // was.
  if (!IsTsPacketLength(nPacketLength)) {
    if (m_pLog) m_pLog->WriteFormat("CTsMultiplexer::Init  packet length %d refused\n", nPacketLength);
    return 0;
  }
  // The window must be non-empty and hold a whole number of 64-word items: a length of 256 words
  // is four items, while 100 is refused.
  if (dwWindowEnd <= dwWindowStart || (dwWindowEnd - dwWindowStart) % kCardItemWords != 0) {
    if (m_pLog)
      m_pLog->WriteFormat("CTsMultiplexer::Init  card window 0x%X to 0x%X refused\n", dwWindowStart, dwWindowEnd);
    return 0;
  }
  if (!m_bStopped.load()) {
    if (m_pLog) m_pLog->WriteFormat("CTsMultiplexer::Init  card %d: the channel runs\n", m_nCardIndex);
    return 0;
  }
  // An output queue that exists keeps its element size, so the packet length stays its own.
  if (!m_pOutputQueue) m_nPacketLength = nPacketLength;
  // Rings from an earlier Init are reused. If only one can be made, it stays in its member for the
  // next Init or for Uninit to delete.
  if (!m_pOutputQueue) m_pOutputQueue = CLockedRingBuffer::New(kRingItems, static_cast<DWORD>(m_nPacketLength));
  if (!m_pCardRing) m_pCardRing = CLockedRingBuffer::New(kRingItems, kCardItemBytes);
  if (!m_pOutputQueue || !m_pCardRing) {
    if (m_pLog) m_pLog->WriteFormat("CTsMultiplexer::Init  card %d: no memory for the rings\n", m_nCardIndex);
    return 0;
  }
  m_dwWindowStart = dwWindowStart;
  m_dwWindowEnd = dwWindowEnd;
  m_nOutputChannel = nWriterChannel;
  if (!m_pCardWriter) {
    // With a board of another type there is no card writer, yet Init still succeeds. The users of
    // m_pCardWriter therefore test it for null.
    auto* board = dynamic_cast<CQm4400ruzioBoardSupport*>(m_pBoardSupport);
    if (board) m_pCardWriter = new (std::nothrow) CAsiTsOutput(board);
  }
  if (m_pCardWriter) {
    m_pCardWriter->SetDmaChannel(m_nDmaChannel);
    m_pCardWriter->SetWindow(dwWindowStart, dwWindowEnd, nWriterChannel);
  }
  m_dwReservedValue = 0;
  m_bCommandFlag = 0;
  m_bInitialized = 1;
  return 1;
}

// Can be called again, or without a successful Init: the stops return early when nothing runs, and
// deleting a null pointer does nothing.
int CTsMultiplexer::Uninit() {
  // The monitor's threads read the encoder and the monitor ring: they end
  // before anything of the channel goes.
  StopFeed();
  CTsMultiplexer::Stop();
  delete m_pOutputQueue;
  m_pOutputQueue = nullptr;
  delete m_pCardRing;
  m_pCardRing = nullptr;
  delete m_pCardWriter;
  m_pCardWriter = nullptr;
  m_bInitialized = 0;
  return 1;
}

// Returns 1 without touching a channel that already runs. Otherwise packets left in the queue from
// before are dropped, so the application writes its stream after Start.
int CTsMultiplexer::Start() {
  if (!m_bStopped.load()) return 1;
  if (!m_bInitialized || !m_pOutputQueue || !m_pCardRing) {
    if (m_pLog) m_pLog->WriteFormat("CTsMultiplexer::Start  card %d: not initialised\n", m_nCardIndex);
    return 0;
  }
  if (m_nOutputMode == kOutputModeEncoderFeed && !m_pEncoder) {
    if (m_pLog) m_pLog->WriteFormat("CTsMultiplexer::Start  card %d: no encoder\n", m_nCardIndex);
    return 0;
  }
  // The rings may be reset here because neither thread exists yet.
  m_pOutputQueue->Reset();
  m_pCardRing->Reset();
  std::memset(m_FirstPacket, 1, sizeof m_FirstPacket);
  m_dwContinuityErrors = 0;
  m_dwSyncErrors = 0;
  // Must be cleared before the threads are created, since their loops test it and would end at
  // once. Stop also needs it cleared, or it would return early and not clean up after a failed
  // start.
  m_bStopped = 0;
  m_hWriteCardThread = CreateThread(nullptr, 0, WriteCardThreadProc, this, 0, nullptr);
  m_hOutputThread = CreateThread(nullptr, 0, OutputThreadProc, this, 0, nullptr);
  m_bCommandFlag = 0;
  if (!m_hWriteCardThread || !m_hOutputThread) {
    if (m_pLog) m_pLog->WriteFormat("CTsMultiplexer::Start  card %d: a thread did not start\n", m_nCardIndex);
    Stop();
    return 0;
  }
  return 1;
}

// Ends both threads before it waits for the card and stops the IP sender, so nothing adds to the
// card window or offers packets to the sender meanwhile. Items still in the card ring are not
// sent; the next Start empties it.
int CTsMultiplexer::Stop() {
  if (m_bStopped.load()) return 1;
  m_bStopped = 1;
  m_bCommandFlag = 0;
  WaitThreadEnd(&m_hOutputThread);
  WaitThreadEnd(&m_hWriteCardThread);
  // The card sends what it holds: wait until its window is empty, at most 2 s.
  if (m_pCardWriter) {
    const DWORD begin = TickCount();
    DWORD free = 0;
    // The unsigned difference of tick counts stays right when the counter wraps past zero. A
    // failed GetFreeCount ends the wait as well.
    while (m_pCardWriter->GetFreeCount(&free, m_nOutputChannel) && free < kEmptyCardBlocks &&
           TickCount() - begin < kDrainMs)
      Sleep(1);
  }
  if (m_bIpOutputRunning.load()) {
    m_IpSender.Stop();
    m_bIpOutputRunning = 0;
  }
  return 1;
}

// ---- settings ----

int CTsMultiplexer::SetBitrate(DWORD dwBitsPerSecond) {
  // The result is thrown away: this only tests the rate against the current packet length. The
  // output thread computes the pacing again when it sees the new m_dwBitrate, so a rate can change
  // while the channel runs.
  TsPacing pacing;
  if (!ComputePacing(dwBitsPerSecond, m_nPacketLength, &pacing)) {
    if (m_pLog)
      m_pLog->WriteFormat("CTsMultiplexer::SetBitrate  card %d: rate %u refused (packet length %d)\n",
                          m_nCardIndex, dwBitsPerSecond, m_nPacketLength);
    return 0;
  }
  m_dwBitrate = dwBitsPerSecond;
  return 1;
}

// Only OutputThread obeys this, by leaving packets in the output queue. The write thread goes on
// sending what the card ring already holds, and OutputThreadMode10 does not look at the value.
int CTsMultiplexer::SetPause(int nPause) {
  m_nPause = nPause;
  return 1;
}

int CTsMultiplexer::GetPause(int* pnPause) {
  if (!pnPause) return 0;
  *pnPause = m_nPause.load();
  return 1;
}

int CTsMultiplexer::SetDmaChannel(int nChannel) {
  // Kept so that Init can hand it to a card writer it makes later.
  m_nDmaChannel = nChannel;
  if (m_pCardWriter) m_pCardWriter->SetDmaChannel(nChannel);
  return 1;
}

// A nonzero value lets the threads leave WaitForRate while no bit rate is set.
int CTsMultiplexer::SetSkipRateWait(int nValue) {
  m_bSkipRateWait = nValue;
  return 1;
}

int CTsMultiplexer::SetCommandFlag(BYTE value) {
  m_bCommandFlag = value;
  return 1;
}

int CTsMultiplexer::SetReservedValue(DWORD dwValue) {
  m_dwReservedValue = dwValue;
  return 1;
}

// ---- the output queue ----

int CTsMultiplexer::GetFillPacketCount(DWORD* pdwCount) {
  if (!pdwCount) return 0;
  *pdwCount = 0;
  if (!m_pOutputQueue) return 0;
  DWORD free = 0, beforeWrap = 0;
  // The count reported is the free room in the output queue, capped at kMaxFillPackets, and so how
  // many packets the caller may write next. It is not the number of packets waiting.
  m_pOutputQueue->GetFreeCount(&free, &beforeWrap);
  *pdwCount = std::min(free, kMaxFillPackets);
  return 1;
}

// dwCount is in packets of m_nPacketLength bytes, and pBuffer must hold that many whole packets. A
// count of 0, or one that reaches the ring's size, is refused before the queue is touched.
int CTsMultiplexer::WritePackets(const BYTE* pBuffer, DWORD dwCount) {
  if (!pBuffer || !m_pOutputQueue || dwCount == 0 || dwCount >= static_cast<DWORD>(kRingItems)) return 0;
  return m_pOutputQueue->Write(pBuffer, dwCount * static_cast<DWORD>(m_nPacketLength));
}

int CTsMultiplexer::GetOutputCounter(ULONGLONG* pullCounter) {
  if (!pullCounter) return 0;
  *pullCounter = 0;
  LONGLONG counter = 0;
  if (!m_pCardWriter || !m_pCardWriter->GetCardCounter(&counter)) return 0;
  *pullCounter = static_cast<ULONGLONG>(counter) * 100;
  return 1;
}

// Looks for three sync bytes (0x47) one packet length apart, as a single 0x47 can also occur in
// the payload. When none are found the result is still 1 with offset 0, so a caller cannot tell
// this from a stream that is aligned at the start.
int CTsMultiplexer::FindSyncOffset(const BYTE* pBuffer, DWORD dwPackets, DWORD* pdwOffset) {
  if (!pBuffer || !pdwOffset) return 0;
  *pdwOffset = 0;
  const size_t length = static_cast<size_t>(m_nPacketLength);
  const size_t bytes = static_cast<size_t>(dwPackets) * length;
  if (bytes == 0) return 0;
  // The bound keeps the third byte inside the buffer. Three 188-byte packets make 564 bytes, so i
  // runs to 187 and the last byte read is 563; with two packets nothing is searched.
  for (size_t i = 0; i + 2 * length < bytes; ++i) {
    if (pBuffer[i] == 0x47 && pBuffer[i + length] == 0x47 && pBuffer[i + 2 * length] == 0x47) {
      *pdwOffset = static_cast<DWORD>(i);
      return 1;
    }
  }
  return 1;
}

// ---- the threads ----

void CTsMultiplexer::WaitForRate() const {
  while (m_dwBitrate.load() == 0 && !m_bStopped.load() && !m_bSkipRateWait.load()) Sleep(1);
}

// On failure the pacer keeps its old values and the caller leaves rateInUse alone, so the rate is
// tried again in the next round.
bool CTsMultiplexer::ApplyRate(DWORD dwRate, CTsPacer* pPacer) {
  TsPacing pacing;
  if (!ComputePacing(dwRate, m_nPacketLength, &pacing)) return false;
  pPacer->Set(pacing);
  m_wPacingA = pacing.wA;
  m_wPacingB = pacing.wB;
  if (m_pCardWriter) m_pCardWriter->SetPacketGap(static_cast<BYTE>(pacing.wA & 0xFF), 0, m_nOutputChannel);
  return true;
}

// Does not wait for room: when the sender cannot take the packet it is dropped and counted, so
// that the IP copy does not hold up the card's stream. pPacket must point at the packet itself,
// not at a card item's header.
void CTsMultiplexer::CopyToIp(const BYTE* pPacket) {
  if (!m_bIpOutputRunning.load()) return;
  DWORD free = 0;
  if (m_IpSender.GetFreePacketCount(&free) && free > 0 && m_IpSender.WritePackets(pPacket, 1)) return;
  const DWORD drops = ++m_dwIpDrops;
  if (drops % kIpDropReport == 0) {
    char text[64];
    std::snprintf(text, sizeof text, "\n TsOverIp: Drop %u TsPacket!", drops);
    OutputDebugString(text);
  }
}

// Writes a line only when a count has changed and more than kLogIntervalMs has passed since the
// last one. A change that comes too early is not lost: the last values stay as they were, so a
// later round reports it.
void CTsMultiplexer::LogErrors(DWORD* pdwLastSync, DWORD* pdwLastContinuity, DWORD* pdwLastLine) {
  const DWORD sync = m_dwSyncErrors.load();
  const DWORD continuity = m_dwContinuityErrors.load();
  if (sync == *pdwLastSync && continuity == *pdwLastContinuity) return;
  const DWORD now = TickCount();
  if (now - *pdwLastLine <= kLogIntervalMs) return;
  if (m_pLog)
    m_pLog->WriteFormat(" \n TP Card %dC %d S_Err %d CC %d", m_nCardIndex, m_nOutputChannel,
                        static_cast<int>(sync), static_cast<int>(continuity));
  *pdwLastSync = sync;
  *pdwLastContinuity = continuity;
  *pdwLastLine = now;
}

void CTsMultiplexer::CheckContinuity(const BYTE* pPacket) {
  // Null packets are stuffing whose continuity counter has no meaning, so checking them would
  // count false errors.
  if (TsPacketPid(pPacket) == kNullPid) return;
  if (!TsContinuityInOrder(m_FirstPacket, m_LastCounter, pPacket)) ++m_dwContinuityErrors;
}

DWORD CTsMultiplexer::OutputThread() {
  const DWORD length = static_cast<DWORD>(m_nPacketLength);
  DWORD beforeWrap = 0;
  // Start emptied the queue; what a caller wrote since is the stream's start.
  WaitForRate();
  CTsPacer pacer;
  DWORD rateInUse = 0;
  // Without a rate, which happens when the wait is skipped or the channel stops, rateInUse stays 0
  // and the first valid rate is picked up inside the loop.
  if (m_dwBitrate.load() && ApplyRate(m_dwBitrate.load(), &pacer)) rateInUse = m_dwBitrate.load();
  DWORD lastSync = 0, lastContinuity = 0, lastLine = TickCount();
  while (!m_bStopped.load()) {
    const DWORD rate = m_dwBitrate.load();
    if (rate != 0 && rate != rateInUse && ApplyRate(rate, &pacer)) rateInUse = rate;
    const int pause = m_nPause.load();
    if (pause != 0) {
      if (pause == 1) Sleep(1);
      continue;
    }
    DWORD queued = 0, free = 0;
    m_pOutputQueue->GetFillCount(&queued, &beforeWrap);
    m_pCardRing->GetFreeCount(&free, &beforeWrap);
    // Limited by both rings, so the inner loop can neither run out of packets nor overfill the
    // card ring. This thread alone reads the one and writes the other, so both counts can only
    // grow meanwhile.
    const DWORD n = std::min(queued, free);
    for (DWORD i = 0; i < n; ++i) {
      BYTE* source = nullptr;
      m_pOutputQueue->GetReadPointer(&source);
      // Comes before ReadElement, which takes the packet off the queue and frees its place for the
      // application to overwrite.
      CopyToIp(source);
      BYTE* item = nullptr;
      m_pCardRing->GetWritePointer(&item);
      m_pOutputQueue->ReadElement(item, length);
      // The packet was read to the start of the item and now moves up to make room for the header;
      // a 188-byte packet ends up in bytes 4 to 191. The two ranges overlap, so memcpy would not
      // do, and the header must be written after the move or it would destroy the first four
      // bytes.
      std::memmove(item + kCardHeaderBytes, item, length);
      pacer.WriteHeader(item);
      // A packet without its sync byte is counted but still sent. Its continuity is not checked,
      // because its PID field cannot be relied on.
      if (item[kCardHeaderBytes] != 0x47)
        ++m_dwSyncErrors;
      else
        CheckContinuity(item + kCardHeaderBytes);
      // Hands the item to the write thread, so it must come after the last change to it.
      m_pCardRing->AdvanceWrite(1);
    }
    if (n == 0) Sleep(1);
    LogErrors(&lastSync, &lastContinuity, &lastLine);
  }
  return 0;
}

// Like OutputThread, but the encoder writes straight into the card ring, one packet per item-sized
// step, so no queue lies between. It neither waits for a rate nor obeys the pause.
DWORD CTsMultiplexer::OutputThreadMode10() {
  const DWORD length = static_cast<DWORD>(m_nPacketLength);
  std::memset(m_FirstPacket, 1, sizeof m_FirstPacket);
  CTsPacer pacer;
  DWORD rateInUse = 0;
  if (m_dwBitrate.load() && ApplyRate(m_dwBitrate.load(), &pacer)) rateInUse = m_dwBitrate.load();
  DWORD lastSync = 0, lastContinuity = 0, lastLine = TickCount();
  while (!m_bStopped.load()) {
    const DWORD rate = m_dwBitrate.load();
    // A rate set after the start is taken as well: without one the items
    // would carry no idle time at all.
    if (rate != 0 && rate != rateInUse && ApplyRate(rate, &pacer)) rateInUse = rate;
    DWORD free = 0, beforeWrap = 0;
    m_pCardRing->GetFreeCount(&free, &beforeWrap);
    // The encoder fills one unbroken stretch of memory, so only the items up to the end of the
    // ring's storage are offered. The rest follow in the next round, after the write position has
    // wrapped.
    const DWORD room = beforeWrap ? beforeWrap : free;
    BYTE* at = nullptr;
    m_pCardRing->GetWritePointer(&at);
    int delivered = room ? m_pEncoder->ReadTsPackets(at, static_cast<int>(room), kCardItemBytes) : 0;
    if (delivered < 0) delivered = 0;
    // Guards the ring: a count above the room offered would make the loop below run past the
    // storage.
    delivered = std::min(delivered, static_cast<int>(room));
    for (int i = 0; i < delivered; ++i) {
      BYTE* item = at + static_cast<size_t>(i) * kCardItemBytes;
      // The IP copy and the continuity check read the packet at the start of the item, so both
      // must come before the move that makes room for the header.
      CopyToIp(item);
      if (TsPacketPid(item) != kNullPid) CheckContinuity(item);
      std::memmove(item + kCardHeaderBytes, item, length);
      pacer.WriteHeader(item);
      if (item[kCardHeaderBytes] != 0x47) ++m_dwSyncErrors;
    }
    if (delivered > 0)
      m_pCardRing->AdvanceWrite(static_cast<DWORD>(delivered));
    else
      Sleep(1);
    LogErrors(&lastSync, &lastContinuity, &lastLine);
  }
  return 0;
}

DWORD CTsMultiplexer::WriteCardThread() {
  WaitForRate();
  // Sending starts only once more than kPrefillItems items are waiting, so the card begins with a
  // reserve behind it. This holds for the start only; a ring that runs low later is not filled up
  // again first.
  DWORD filled = 0, beforeWrap = 0;
  while (!m_bStopped.load() && m_pCardRing->GetFillCount(&filled, &beforeWrap) && filled <= kPrefillItems) Sleep(1);
  while (!m_bStopped.load()) {
    DWORD free = 0;
    if (m_pCardWriter && m_pCardWriter->GetFreeCount(&free, m_nOutputChannel) && free >= kMinCardWrite) {
      m_pCardRing->GetFillCount(&filled, &beforeWrap);
      // For n = 100 with 30 items before the wrap, the parts are 30 and 70. For n = 20 they are 20
      // and 0, and the empty part is skipped.
      const DWORD n = std::min(free, filled);
      // beforeWrap: the items up to the end of the ring's storage when they wrap.
      const DWORD first = beforeWrap ? std::min(n, beforeWrap) : n;
      DWORD done = 0;
      for (DWORD part : {first, n - first}) {
        if (part == 0) continue;
        BYTE* at = nullptr;
        m_pCardRing->GetReadPointer(&at);
        // The read position moves only after the card has taken the part, so a failed write is
        // tried again in the next round. Leaving the loop also keeps the second part from going
        // out ahead of the first.
        if (!m_pCardWriter->WritePackets(at, part, m_nOutputChannel)) break;
        m_pCardRing->AdvanceRead(part);
        done += part;
      }
      m_ullCardItems += done;
    }
    Sleep(1);
  }
  return 0;
}

DWORD CTsMultiplexer::EncoderReadThread() {
  while (!m_bStopped.load()) {
    DWORD free = 0, beforeWrap = 0;
    m_pCardRing->GetFreeCount(&free, &beforeWrap);
    const DWORD room = beforeWrap ? beforeWrap : free;
    BYTE* at = nullptr;
    m_pCardRing->GetWritePointer(&at);
    const int delivered = room ? m_pEncoder->ReadTsPackets(at, static_cast<int>(room), kCardItemBytes) : 0;
    if (delivered > 0)
      m_pCardRing->AdvanceWrite(std::min(static_cast<DWORD>(delivered), room));
    else
      Sleep(1);
  }
  return 0;
}

// ---- the stream monitor ----

int CTsMultiplexer::CreateFeedQueue() {
  // A ring that exists is kept, but the monitor is made anew. If that fails the ring goes too, so
  // that a failed call leaves neither behind.
  if (!m_pMonitorRing) m_pMonitorRing = CLockedRingBuffer::New(kRingItems, kMonitorPacketBytes);
  if (!m_pMonitorRing) return 0;
  delete m_pStreamMonitor;
  m_pStreamMonitor = new (std::nothrow) CTsStreamMonitor(m_pMonitorRing);
  if (!m_pStreamMonitor) {
    delete m_pMonitorRing;
    m_pMonitorRing = nullptr;
    return 0;
  }
  return 1;
}

int CTsMultiplexer::DestroyFeedQueue() {
  // The monitor was given the ring, so it goes first. The feed thread must have ended by now, as
  // it writes to the ring without a lock.
  delete m_pStreamMonitor;
  m_pStreamMonitor = nullptr;
  delete m_pMonitorRing;
  m_pMonitorRing = nullptr;
  return 1;
}

DWORD CTsMultiplexer::EncoderFeedThread() {
  // Runs on its own flag rather than m_bStopped, so the monitor can be fed while the card output
  // is stopped.
  while (m_bEncoderFeed.load()) {
    DWORD free = 0, beforeWrap = 0;
    m_pMonitorRing->GetFreeCount(&free, &beforeWrap);
    const DWORD room = beforeWrap ? beforeWrap : free;
    BYTE* at = nullptr;
    m_pMonitorRing->GetWritePointer(&at);
    // The encoder writes, and the monitor reads, 188-byte packets whatever
    // the channel's packet length.
    const int written = room ? m_pEncoder->WriteTsPackets(at, static_cast<int>(room), kMonitorPacketBytes) : 0;
    if (written > 0) m_pMonitorRing->AdvanceWrite(std::min(static_cast<DWORD>(written), room));
    Sleep(1);
  }
  return 0;
}

// The monitor, which reads the ring, stops first, then the feed thread, which fills it; only then
// are both objects deleted. The flag is cleared before the wait, since the thread's loop would not
// end otherwise.
void CTsMultiplexer::StopFeed() {
  if (m_pStreamMonitor) m_pStreamMonitor->Stop();
  if (m_hFeedThread) {
    m_bEncoderFeed = 0;
    WaitThreadEnd(&m_hFeedThread);
  }
  // Needed when the thread could not be created: EnableEncoderFeed has already set the flag by
  // then, and leaving it set would make the next call report a running feed.
  m_bEncoderFeed = 0;
  DestroyFeedQueue();
}

int CTsMultiplexer::EnableEncoderFeed(int bEnable) {
  // Only the value 1 switches the feed on; any other value switches it off. Asking for the state
  // it is already in returns 1 and changes nothing.
  if (bEnable == 1) {
    if (m_bEncoderFeed.load()) return 1;
    if (!m_pEncoder) {
      if (m_pLog) m_pLog->WriteFormat("CTsMultiplexer::EnableEncoderFeed  card %d: no encoder\n", m_nCardIndex);
      return 0;
    }
    if (!CreateFeedQueue()) {
      if (m_pLog) m_pLog->WriteFormat("CTsMultiplexer::EnableEncoderFeed  card %d: no monitor ring\n", m_nCardIndex);
      return 0;
    }
    // Set before the thread is created, because the thread tests it first and would end at once.
    m_bEncoderFeed = 1;
    m_hFeedThread = CreateThread(nullptr, 0, FeedThreadProc, this, 0, nullptr);
    if (!m_hFeedThread || !m_pStreamMonitor->Start(m_pEncoder)) {
      if (m_pLog)
        m_pLog->WriteFormat("CTsMultiplexer::EnableEncoderFeed  card %d: the stream monitor did not start\n",
                            m_nCardIndex);
      StopFeed();
      return 0;
    }
    return 1;
  }
  if (!m_bEncoderFeed.load()) return 1;
  StopFeed();
  return 1;
}

// ---- the IP copy ----

int CTsMultiplexer::SetIpParameters(const wchar_t* pszAddress, DWORD dwPort, DWORD dwValue1, DWORD dwValue2,
                                    DWORD dwFlag1, DWORD dwFlag2) {
  return m_IpSender.SetParameter(pszAddress, dwPort, dwValue1, dwValue2, dwFlag1, dwFlag2);
}

int CTsMultiplexer::StartIpOutput() {
  // Unlike Start, a second call while running returns 0.
  if (m_bIpOutputRunning.load()) return 0;
  // The sender reads whole packets of its own length from what the output
  // queue hands it, one packet of the card's length at a time: other lengths
  // would put bytes that are not the stream into every datagram.
  if (m_IpSender.PacketLength() != static_cast<DWORD>(m_nPacketLength)) {
    if (m_pLog)
      m_pLog->WriteFormat("CTsMultiplexer::StartIpOutput  card %d: %u-byte packets for a card of %d\n", m_nCardIndex,
                          m_IpSender.PacketLength(), m_nPacketLength);
    return 0;
  }
  if (!m_IpSender.Start()) return 0;
  Sleep(10);
  // Set last, so that the output thread offers packets only to a sender that has started.
  m_bIpOutputRunning = 1;
  return 1;
}

int CTsMultiplexer::StopIpOutput() {
  if (!m_bIpOutputRunning.load()) return 0;
  // Cleared before the sender stops, so that the output thread offers it no further packets.
  // Packets skipped from here on are not counted as drops.
  m_bIpOutputRunning = 0;
  return m_IpSender.Stop();
}
