/*
 * Moves whole 256-byte items between host memory and the card's two ASI rings by DMA. ReadPackets
 * and WritePackets ask board support for the ring position, check it against the stored window,
 * take the DMA channel, move one or two blocks and release the channel. After each block they hand
 * the new position back to board support and commit it, so the card's position and the data moved
 * stay in step. The remaining methods mostly forward to board support and return 0 when there is
 * none.
 */
#include "sdk/ts/AsiTsChannels.h"

#include "sdk/api/LogFile.h"
#include "sdk/hardware/PciBridge.h"
#include "sdk/hardware/Qm4400ruzioboardsupport.h"

namespace {

// Direction values for the last argument of DmaTransfer, seen from the host: ReadPackets passes
// kCardToHost, WritePackets kHostToCard.
constexpr int kHostToCard = 0;
constexpr int kCardToHost = 1;

// A position the card reported is used only when it names an item of a
// window of whole items and the n items fit in the window: anything else
// would run the DMA past the window and the host buffer.
bool PositionFits(DWORD pos, DWORD start, DWORD end, DWORD n) {
  // The order test comes first because the values are unsigned: with start above end, the
  // subtraction would wrap to a huge window.
  if (start >= end || (end - start) % asits::kItemWords) return false;
  if (pos < start || pos >= end || (pos - start) % asits::kItemWords) return false;
  // Compares n with the size of the whole window only, not with what the ring holds or has free;
  // GetFillCount and GetFreeCount report that.
  return n <= (end - start) / asits::kItemWords;
}

// Items of the first block: those up to the window end when the n items
// pass it, else all n.
DWORD FirstBlock(DWORD pos, DWORD end, DWORD n) {
  // Positions count 32-bit words, 64 to an item. At 0x5FA340 in a window ending at 0x5FA400, 192
  // words or 3 items are left, so 10 items split into 3 and 7. The result is at least 1 for a
  // position that passed PositionFits and a nonzero n.
  const DWORD untilEnd = (end - pos) / asits::kItemWords;
  return n > untilEnd ? untilEnd : n;
}

// The position after `items` items, back to the window start at its end.
DWORD Advanced(DWORD pos, DWORD items, DWORD start, DWORD end) {
  // FirstBlock cuts at the window end, so a block can reach the end but not pass it: 3 items from
  // 0x5FA340 give exactly 0x5FA400, which becomes the window start. The second block relies on
  // this to begin there.
  const DWORD next = pos + asits::kItemWords * items;
  return next >= end ? start : next;
}

}  // namespace

// ---- input ----

CAsiTsInput::CAsiTsInput(CQm4400ruzioBoardSupport* pBoardSupport)
    : m_pBoardSupport(pBoardSupport),
      m_pBridge(pBoardSupport ? pBoardSupport->m_pBridge : nullptr),
      m_dwWindowStart(asits::kInputWindowStart),
      m_dwWindowEnd(asits::kInputWindowEnd),
      m_nDmaChannel(0),
      m_dwStartReadPosition(asits::kInputWindowStart) {}

int CAsiTsInput::EnableInput(int channel) {
  return m_pBoardSupport ? m_pBoardSupport->EnableAsiInput(channel) : 0;
}

int CAsiTsInput::DisableInput(int channel) {
  return m_pBoardSupport ? m_pBoardSupport->DisableAsiInput(channel) : 0;
}

// The stored bounds are the ones ReadPackets checks positions against, so they change together
// with the card's read position. They are stored even when there is no board support and the
// result is 0.
int CAsiTsInput::SetWindow(DWORD dwStart, DWORD dwEnd, int channel) {
  m_dwWindowStart = dwStart;
  m_dwWindowEnd = dwEnd;
  m_dwStartReadPosition = dwStart;
  return m_pBoardSupport ? m_pBoardSupport->SetAsiInputReadPosition(dwStart, channel) : 0;
}

int CAsiTsInput::GetFillCount(DWORD* pdwItems, int channel) {
  if (!m_pBoardSupport || !pdwItems) return 0;
  m_pBoardSupport->GetAsiInputFillLevel(pdwItems, channel);
  return 1;
}

int CAsiTsInput::IsNearlyFull(int channel) {
  return m_pBoardSupport ? m_pBoardSupport->IsAsiInputAlmostFull(channel) : 0;
}

int CAsiTsInput::IsEmpty(int channel) { return m_pBoardSupport ? m_pBoardSupport->IsAsiInputEmpty(channel) : 0; }

// The nearly-full flag outranks the fill level: 2 when it is set, otherwise 1 below 3240 items and
// 0 from 3240 on.
int CAsiTsInput::GetStatus(DWORD* pdwStatus, int channel) {
  if (!m_pBoardSupport || !pdwStatus) return 0;
  DWORD filled = 0;
  m_pBoardSupport->GetAsiInputFillLevel(&filled, channel);
  if (IsNearlyFull(channel))
    *pdwStatus = 2;
  else
    *pdwStatus = filled < 3240 ? 1 : 0;
  return 1;
}

int CAsiTsInput::ReadPackets(BYTE* pDestination, DWORD n, int channel, DWORD* pdwItemsRead) {
  if (pdwItemsRead) *pdwItemsRead = 0;
  // Zero items succeed before the pointers are looked at, so this holds even without board support
  // or a destination.
  if (n == 0) return 1;
  if (!m_pBoardSupport || !m_pBridge || !pDestination) return 0;
  DWORD pos = 0;
  if (!m_pBoardSupport->GetAsiInputReadPosition(&pos, channel)) return 0;
  if (!PositionFits(pos, m_dwWindowStart, m_dwWindowEnd, n)) {
    g_LogFile.WriteFormat("Asi input read position %x (%u items) outside the window %x..%x\n", pos, n,
                          m_dwWindowStart, m_dwWindowEnd);
    return 0;
  }
  const DWORD first = FirstBlock(pos, m_dwWindowEnd, n);
  // From here to the unlock there is no return; a failed block leaves the loop with break, so the
  // channel is released on every path.
  if (!m_pBridge->LockDmaChannel(m_nDmaChannel)) return 0;
  int result = 1;
  DWORD arrived = 0;
  // Two blocks are enough because n is at most the window size. The second is 0 items when the run
  // does not pass the window end, and the loop skips it.
  const DWORD blocks[2] = {first, n - first};
  BYTE* to = pDestination;
  for (DWORD items : blocks) {
    if (items == 0) continue;
    // The card address is in bytes, hence the word position times 4. The wait must succeed before
    // the position moves, since starting the transfer does not yet mean that the data arrived.
    if (!m_pBridge->DmaTransfer(m_nDmaChannel, to, pos * 4, items * asits::kItemBytes, kCardToHost) ||
        !m_pBridge->WaitDmaInterrupt(m_nDmaChannel)) {
      result = 0;
      break;
    }
    pos = Advanced(pos, items, m_dwWindowStart, m_dwWindowEnd);
    // Moved and committed block by block: if the second block fails, the first stays consumed and
    // the next read starts after it.
    m_pBoardSupport->SetAsiInputReadPosition(pos, channel);
    m_pBoardSupport->CommitAsiInput(channel);
    to += static_cast<size_t>(items) * asits::kItemBytes;
    arrived += items;
  }
  // The result is the transfer's: the items moved whatever the release says.
  if (!m_pBridge->UnlockDmaChannel(m_nDmaChannel))
    g_LogFile.WriteFormat("Asi input: the DMA channel %d was not released\n", m_nDmaChannel);
  // Reported on failure too: with blocks of 3 and 7 items where the second fails, the result is 0
  // and the count is 3.
  if (pdwItemsRead) *pdwItemsRead = arrived;
  return result;
}

// ---- output ----

CAsiTsOutput::CAsiTsOutput(CQm4400ruzioBoardSupport* pBoardSupport)
    : m_pBoardSupport(pBoardSupport),
      m_pBridge(pBoardSupport ? pBoardSupport->m_pBridge : nullptr),
      m_nDmaChannel(0),
      m_dwWindowStart(asits::kOutputWindowStart),
      m_dwWindowEnd(asits::kOutputWindowEnd) {}

// Counterpart of the input's SetWindow: WritePackets checks the card's write position against
// these bounds, so both must change together.
int CAsiTsOutput::SetWindow(DWORD dwStart, DWORD dwEnd, int channel) {
  m_dwWindowStart = dwStart;
  m_dwWindowEnd = dwEnd;
  return m_pBoardSupport ? m_pBoardSupport->SetAsiOutputWritePosition(dwStart, channel) : 0;
}

int CAsiTsOutput::GetFreeCount(DWORD* pdwItems, int channel) {
  return m_pBoardSupport ? m_pBoardSupport->GetAsiOutputFreeSpace(pdwItems, channel) : 0;
}

int CAsiTsOutput::SetPacketGap(BYTE low, BYTE high, int channel) {
  return m_pBoardSupport ? m_pBoardSupport->SetAsiOutputControlLow(low, high, channel) : 0;
}

int CAsiTsOutput::GetCardCounter(LONGLONG* pValue) {
  return m_pBoardSupport ? m_pBoardSupport->GetCardTime(pValue) : 0;
}

int CAsiTsOutput::IsEmpty(int channel) { return m_pBoardSupport ? m_pBoardSupport->IsAsiOutputEmpty(channel) : 0; }

int CAsiTsOutput::IsNearlyFull(int channel) {
  return m_pBoardSupport ? m_pBoardSupport->IsAsiOutputAlmostFull(channel) : 0;
}

// An empty ring gives 1 whatever the free count says. Otherwise more than 3241 free items give 0
// and 3241 or fewer give 2.
int CAsiTsOutput::GetStatus(DWORD* pdwStatus, int channel) {
  if (!m_pBoardSupport || !pdwStatus) return 0;
  DWORD free = 0;
  m_pBoardSupport->GetAsiOutputFreeSpace(&free, channel);
  if (IsEmpty(channel))
    *pdwStatus = 1;
  else
    *pdwStatus = free > 3241 ? 0 : 2;
  return 1;
}

int CAsiTsOutput::GetOption(DWORD* pdwOption, int channel) {
  return m_pBoardSupport ? m_pBoardSupport->GetAsiOutputOption(pdwOption, channel) : 0;
}

int CAsiTsOutput::SetControlHigh(DWORD dwValue, int channel) {
  return m_pBoardSupport ? m_pBoardSupport->SetAsiOutputControlHigh(dwValue, channel) : 0;
}

int CAsiTsOutput::Reserved177(DWORD dwValue) {
  return m_pBoardSupport ? m_pBoardSupport->AsiOutputReserved177(dwValue) : 0;
}

int CAsiTsOutput::GetStatusBit(DWORD* pdwValue, int channel) {
  return m_pBoardSupport ? m_pBoardSupport->GetAsiOutputStatusBit(pdwValue, channel) : 0;
}

int CAsiTsOutput::WritePackets(const BYTE* pSource, DWORD n, int channel) {
  if (n == 0) return 1;
  if (!m_pBoardSupport || !m_pBridge || !pSource) return 0;
  DWORD pos = 0;
  if (!m_pBoardSupport->GetAsiOutputWritePosition(&pos, channel)) return 0;
  if (!PositionFits(pos, m_dwWindowStart, m_dwWindowEnd, n)) {
    g_LogFile.WriteFormat("Asi output write position %x (%u items) outside the window %x..%x\n", pos, n,
                          m_dwWindowStart, m_dwWindowEnd);
    return 0;
  }
  const DWORD first = FirstBlock(pos, m_dwWindowEnd, n);
  // Without the channel nothing is moved and nothing is released.
  if (!m_pBridge->LockDmaChannel(m_nDmaChannel)) {
    g_LogFile.WriteFormat("Asi lock Dma fial!!!");
    return 0;
  }
  int result = 1;
  const DWORD blocks[2] = {first, n - first};
  const BYTE* from = pSource;
  for (int block = 0; block < 2; ++block) {
    const DWORD items = blocks[block];
    if (items == 0) continue;
    // DmaTransfer takes one non-const pointer for both directions; with kHostToCard the buffer is
    // the source, so the constness is cast away for the call.
    if (!m_pBridge->DmaTransfer(m_nDmaChannel, const_cast<BYTE*>(from), pos * 4, items * asits::kItemBytes,
                                kHostToCard)) {
      g_LogFile.WriteFormat("Asi Dma fial!!! %d", block + 1);
      result = 0;
      break;
    }
    if (!m_pBridge->WaitDmaInterrupt(m_nDmaChannel)) {
      g_LogFile.WriteFormat("Asi Dma WaitInterrupt fial!!! %d", block + 1);
      result = 0;
      break;
    }
    // The position is advanced only after both the transfer and the wait succeeded, so items of a
    // failed block are not committed for output.
    pos = Advanced(pos, items, m_dwWindowStart, m_dwWindowEnd);
    m_pBoardSupport->SetAsiOutputWritePosition(pos, channel);
    m_pBoardSupport->CommitAsiOutput(channel);
    from += static_cast<size_t>(items) * asits::kItemBytes;
  }
  // A failed release is only logged; the result still tells whether the blocks were moved.
  if (!m_pBridge->UnlockDmaChannel(m_nDmaChannel)) {
    g_LogFile.WriteFormat("Asi Dma unlock fial!!!");
  }
  return result;
}
