// The card's ASI input and output windows, each a ring of 25,920 items of
// 256 bytes in on-card memory, moved to and from host memory by DMA. The
// window positions (32-bit word addresses) are board support's; a transfer
// runs in at most two DMA blocks, split at the window end.
//
// Output item: pacing words A and B (big-endian 16-bit) at bytes 0 and 2, the
// packet from byte 4. Input item: the received packet from byte 4.
#pragma once

#include "platform/win/WinTypes.h"

class CQm4400ruzioBoardSupport;
class CPciBridge;

namespace asits {
inline constexpr DWORD kItemBytes = 256;
inline constexpr DWORD kItemWords = 64;
inline constexpr DWORD kWindowItems = 25920;
inline constexpr DWORD kInputWindowStart = 0x465400;
inline constexpr DWORD kInputWindowEnd = 0x5FA400;
inline constexpr DWORD kOutputWindowStart = 0x5FA400;
inline constexpr DWORD kOutputWindowEnd = 0x78F400;
}  // namespace asits

class CAsiTsInput {
 public:
  explicit CAsiTsInput(CQm4400ruzioBoardSupport* pBoardSupport);

  int EnableInput(int channel);
  int DisableInput(int channel);
  // Stores the window and makes its start the read position.
  int SetWindow(DWORD dwStart, DWORD dwEnd, int channel);
  int GetFillCount(DWORD* pdwItems, int channel);
  int IsNearlyFull(int channel);
  // n items from the card's read position into the destination, the read
  // position moved on and committed after each block. 1 when every block
  // arrived; 0 when a block fails (the position stays where the last good
  // block left it) or when the read position is not an item of the window (no
  // transfer then). The items that arrived, at the destination's start, go to
  // *pdwItemsRead: only those hold data from the card.
  int ReadPackets(BYTE* pDestination, DWORD n, int channel, DWORD* pdwItemsRead = nullptr);
  int IsEmpty(int channel);
  int GetStatus(DWORD* pdwStatus, int channel);
  void SetDmaChannel(int channel) { m_nDmaChannel = channel; }

  CQm4400ruzioBoardSupport* m_pBoardSupport;
  CPciBridge* m_pBridge;
  DWORD m_dwWindowStart;
  DWORD m_dwWindowEnd;
  int m_nDmaChannel;
  DWORD m_dwStartReadPosition;
};

class CAsiTsOutput {
 public:
  explicit CAsiTsOutput(CQm4400ruzioBoardSupport* pBoardSupport);

  // Stores the window and makes its start the write position.
  int SetWindow(DWORD dwStart, DWORD dwEnd, int channel);
  int GetFreeCount(DWORD* pdwItems, int channel);
  // The ASI output control register receives (high << 8) | low, each a byte.
  int SetPacketGap(BYTE low, BYTE high, int channel);
  // The card clock (10-us ticks).
  int GetCardCounter(LONGLONG* pValue);
  int IsEmpty(int channel);
  // n items from the source to the card's write position, the position moved
  // on and committed after each block. 1 when every block arrived; 0 after a
  // failed lock (nothing moved), a failed block (the position covers only the
  // items transferred), or a write position that is not an item of the window.
  int WritePackets(const BYTE* pSource, DWORD n, int channel);
  int IsNearlyFull(int channel);
  int GetStatus(DWORD* pdwStatus, int channel);
  int GetOption(DWORD* pdwOption, int channel);
  int SetControlHigh(DWORD dwValue, int channel);
  int Reserved177(DWORD dwValue);
  int GetStatusBit(DWORD* pdwValue, int channel);
  void SetDmaChannel(int channel) { m_nDmaChannel = channel; }

  CQm4400ruzioBoardSupport* m_pBoardSupport;
  CPciBridge* m_pBridge;
  int m_nDmaChannel;
  DWORD m_dwWindowStart;
  DWORD m_dwWindowEnd;
};
