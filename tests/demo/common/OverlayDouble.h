// A stand-in for the card library's seven overlay-client calls. While it
// lives it is the program's card table: it records every call with its
// arguments and result, keeps a 720 x 576 overlay buffer of its own, and takes
// a copy of that buffer at every hand-over. Calls may come from any thread;
// the double must outlive every caller. CgClearScreen clears the buffer and is
// recorded as a clear only (the library hands the cleared frame over as well).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "demo/CardOverlay.h"
#include "demo/OverlayFrame.h"

namespace cgdemo::testing {

enum class OverlayOp {
  GetTotalCardNumber,
  OpenCard,
  CloseCard,
  CgGetBufferAddress,
  CgSetRectangle,
  CgClearScreen,
  CgUpdateOneFrame,
};

struct OverlayCall {
  OverlayOp op;
  uint32_t dwCardIndex;    // the last argument of every call but the count
  uint32_t dwArgument;     // OpenCard: the open mode
  uint32_t dwX, dwY, dwWidth, dwHeight;  // CgSetRectangle
  int result;
};

struct HandOver {
  uint32_t dwCardIndex;
  int result;
  std::vector<uint32_t> frame;  // the overlay buffer as it stood at the call (empty if frames are not kept)
};

class OverlayDouble {
 public:
  OverlayDouble();   // installs itself as the card table
  ~OverlayDouble();  // lets any blocked hand-over go, waits for it to leave, puts the library's table back
  OverlayDouble(const OverlayDouble&) = delete;
  OverlayDouble& operator=(const OverlayDouble&) = delete;

  // --- How the card answers -------------------------------------------------
  void SetCardCount(int nCount);           // GetTotalCardNumber (default 1)
  void SetOpenResult(int result);          // OpenCard (default 1)
  void SetBufferAvailable(bool available); // CgGetBufferAddress fails when false (default true)
  // Lines from nLines on are refused by CgSetRectangle (576 default; 480 for
  // the 480-line mode).
  void SetFrameHeight(int nLines);
  // Results of the next hand-overs, in order; after them every hand-over
  // returns the default result (1 unless set).
  void QueueHandOverResults(const std::vector<int>& results);
  void SetDefaultHandOverResult(int result);
  // False: hand-overs are counted but their frames not copied (long runs).
  void SetKeepFrames(bool keep);

  // A blocking hand-over: once on, every CgUpdateOneFrame records itself and
  // its frame, then waits until the test releases it (ReleaseHandOvers gives
  // that many permits; SetHandOverBlocks(false) lets every waiter go).
  void SetHandOverBlocks(bool blocks);
  void ReleaseHandOvers(int n = 1);
  int BlockedHandOvers() const;  // calls waiting right now

  // --- What the program did -------------------------------------------------
  std::vector<OverlayCall> Calls() const;
  std::vector<OverlayCall> CallsOf(OverlayOp op) const;
  int CountOf(OverlayOp op) const;
  std::vector<HandOver> HandOvers() const;
  int HandOverCount() const;
  // Copy of the overlay buffer now.
  std::vector<uint32_t> Overlay() const;
  // The overlay buffer itself (what CgGetBufferAddress hands out).
  uint32_t* OverlayBuffer() { return m_overlay.data(); }
  void ClearRecords();

 private:
  static OverlayDouble* Instance();
  static int GetTotalCardNumber(int* pnCount);
  static int OpenCard(uint32_t dwOpenArgument, uint32_t dwCardIndex);
  static int CloseCard(uint32_t dwCardIndex);
  static int CgGetBufferAddress(void** ppBuffer, uint32_t dwCardIndex);
  static int CgSetRectangle(uint32_t dwX, uint32_t dwY, uint32_t dwWidth, uint32_t dwHeight, const uint32_t* pSrc,
                            uint32_t dwCardIndex);
  static int CgClearScreen(uint32_t dwCardIndex);
  static int CgUpdateOneFrame(uint32_t dwCardIndex);

  int Record(OverlayOp op, uint32_t dwCardIndex, int result, uint32_t dwArgument = 0, uint32_t dwX = 0,
             uint32_t dwY = 0, uint32_t dwWidth = 0, uint32_t dwHeight = 0);

  CardOverlayApi m_api;
  mutable std::mutex m_lock;
  std::condition_variable m_released;
  std::vector<uint32_t> m_overlay;
  std::vector<OverlayCall> m_calls;
  std::vector<HandOver> m_handOvers;
  std::deque<int> m_queuedResults;
  int m_nCardCount = 1;
  int m_nOpenResult = 1;
  bool m_bBufferAvailable = true;
  int m_nFrameHeight = kFrameHeight;
  int m_nDefaultHandOverResult = 1;
  bool m_bKeepFrames = true;
  bool m_bBlocks = false;
  int m_nPermits = 0;
  int m_nBlocked = 0;
};

}  // namespace cgdemo::testing
