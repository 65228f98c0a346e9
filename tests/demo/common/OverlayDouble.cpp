/*
 * Puts static functions into the program's card table; each finds the live object through
 * g_pInstance and works under its m_lock. Pixels written by CgSetRectangle or through the buffer
 * address gather in m_overlay, and CgUpdateOneFrame copies them into m_handOvers. Tests set the
 * answers beforehand and read copies of the records afterwards. A blocking hand-over sleeps on
 * m_released until a permit comes or blocking is turned off, and the destructor uses the same path
 * to empty the waiters.
 */
#include "tests/demo/common/OverlayDouble.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace cgdemo::testing {

namespace {
// The card functions take no object argument, so they find the double here. There is room for one
// at a time; with none, they return 0 and record nothing.
std::atomic<OverlayDouble*> g_pInstance{nullptr};
}  // namespace

OverlayDouble::OverlayDouble() : m_overlay(kFramePixels, 0) {
  // The order must match the fields of CardOverlayApi. CloseCard, CgClearScreen and
  // CgUpdateOneFrame share one signature, so swapping them would still compile.
  m_api = {GetTotalCardNumber, OpenCard, CloseCard, CgGetBufferAddress, CgSetRectangle, CgClearScreen,
           CgUpdateOneFrame};
  // Set before the table is installed, so that the first call through it finds the object.
  g_pInstance.store(this);
  SetCardApi(&m_api);
}

OverlayDouble::~OverlayDouble() {
  // Without this the wait below could last for ever, since waiters leave only on a permit or when
  // blocking ends.
  SetHandOverBlocks(false);
  {
    // Let released callers leave before the double goes.
    std::unique_lock<std::mutex> guard(m_lock);
    // Waiting gives up m_lock, which the leaving callers need to lower m_nBlocked.
    m_released.wait(guard, [this] { return m_nBlocked == 0; });
  }
  SetCardApi(nullptr);
  g_pInstance.store(nullptr);
}

OverlayDouble* OverlayDouble::Instance() { return g_pInstance.load(); }

void OverlayDouble::SetCardCount(int nCount) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_nCardCount = nCount;
}

void OverlayDouble::SetOpenResult(int result) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_nOpenResult = result;
}

void OverlayDouble::SetBufferAvailable(bool available) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_bBufferAvailable = available;
}

void OverlayDouble::SetFrameHeight(int nLines) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_nFrameHeight = nLines;
}

void OverlayDouble::QueueHandOverResults(const std::vector<int>& results) {
  std::lock_guard<std::mutex> guard(m_lock);
  // Appends to what is still queued: {0, 0} followed by {1} gives 0, 0, 1.
  m_queuedResults.insert(m_queuedResults.end(), results.begin(), results.end());
}

void OverlayDouble::SetDefaultHandOverResult(int result) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_nDefaultHandOverResult = result;
}

void OverlayDouble::SetKeepFrames(bool keep) {
  std::lock_guard<std::mutex> guard(m_lock);
  // A kept frame of 720 x 576 pixels takes about 1.6 MB per hand-over.
  m_bKeepFrames = keep;
}

// Turning blocking on or off leaves unspent permits as they are.
void OverlayDouble::SetHandOverBlocks(bool blocks) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bBlocks = blocks;
  }
  m_released.notify_all();
}

void OverlayDouble::ReleaseHandOvers(int n) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Permits add up and last: two given while nobody waits let the next two blocking hand-overs
    // pass at once.
    m_nPermits += n;
  }
  m_released.notify_all();
}

int OverlayDouble::BlockedHandOvers() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_nBlocked;
}

std::vector<OverlayCall> OverlayDouble::Calls() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_calls;
}

std::vector<OverlayCall> OverlayDouble::CallsOf(OverlayOp op) const {
  std::lock_guard<std::mutex> guard(m_lock);
  std::vector<OverlayCall> out;
  std::copy_if(m_calls.begin(), m_calls.end(), std::back_inserter(out),
               [op](const OverlayCall& call) { return call.op == op; });
  return out;
}

int OverlayDouble::CountOf(OverlayOp op) const {
  std::lock_guard<std::mutex> guard(m_lock);
  return static_cast<int>(
      std::count_if(m_calls.begin(), m_calls.end(), [op](const OverlayCall& call) { return call.op == op; }));
}

// Copies every kept frame as well, so HandOverCount is the cheaper one to poll.
std::vector<HandOver> OverlayDouble::HandOvers() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_handOvers;
}

int OverlayDouble::HandOverCount() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return static_cast<int>(m_handOvers.size());
}

std::vector<uint32_t> OverlayDouble::Overlay() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_overlay;
}

// Empties only the records; the overlay, queued results, permits and settings stay.
void OverlayDouble::ClearRecords() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_calls.clear();
  m_handOvers.clear();
}

// The caller must already hold m_lock; std::mutex is not recursive, so locking here again would
// not work. Returning result lets a call record and answer in one statement.
int OverlayDouble::Record(OverlayOp op, uint32_t dwCardIndex, int result, uint32_t dwArgument, uint32_t dwX,
                          uint32_t dwY, uint32_t dwWidth, uint32_t dwHeight) {
  m_calls.push_back({op, dwCardIndex, dwArgument, dwX, dwY, dwWidth, dwHeight, result});
  return result;
}

int OverlayDouble::GetTotalCardNumber(int* pnCount) {
  OverlayDouble* self = Instance();
  if (!self) return 0;
  std::lock_guard<std::mutex> guard(self->m_lock);
  // A null pointer is recorded as a failed call. This call has no card index, so 0 is stored.
  if (!pnCount) return self->Record(OverlayOp::GetTotalCardNumber, 0, 0);
  *pnCount = self->m_nCardCount;
  return self->Record(OverlayOp::GetTotalCardNumber, 0, 1);
}

int OverlayDouble::OpenCard(uint32_t dwOpenArgument, uint32_t dwCardIndex) {
  OverlayDouble* self = Instance();
  if (!self) return 0;
  std::lock_guard<std::mutex> guard(self->m_lock);
  return self->Record(OverlayOp::OpenCard, dwCardIndex, self->m_nOpenResult, dwOpenArgument);
}

int OverlayDouble::CloseCard(uint32_t dwCardIndex) {
  OverlayDouble* self = Instance();
  if (!self) return 0;
  std::lock_guard<std::mutex> guard(self->m_lock);
  return self->Record(OverlayOp::CloseCard, dwCardIndex, 1);
}

int OverlayDouble::CgGetBufferAddress(void** ppBuffer, uint32_t dwCardIndex) {
  OverlayDouble* self = Instance();
  if (!self) return 0;
  std::lock_guard<std::mutex> guard(self->m_lock);
  // The buffer keeps its size, so the address handed out stays valid while the double lives.
  // Writes through it are not recorded as calls but appear in the next kept frame.
  if (!ppBuffer || !self->m_bBufferAvailable) return self->Record(OverlayOp::CgGetBufferAddress, dwCardIndex, 0);
  *ppBuffer = self->m_overlay.data();
  return self->Record(OverlayOp::CgGetBufferAddress, dwCardIndex, 1);
}

int OverlayDouble::CgSetRectangle(uint32_t dwX, uint32_t dwY, uint32_t dwWidth, uint32_t dwHeight,
                                  const uint32_t* pSrc, uint32_t dwCardIndex) {
  OverlayDouble* self = Instance();
  if (!self) return 0;
  std::lock_guard<std::mutex> guard(self->m_lock);
  // Summed in 64 bits, as 0xFFFFFFFF plus 2 would wrap to 1 in 32 bits and seem to fit.
  const uint64_t right = static_cast<uint64_t>(dwX) + dwWidth;
  const uint64_t bottom = static_cast<uint64_t>(dwY) + dwHeight;
  const bool fits = pSrc && dwWidth > 0 && dwHeight > 0 && right <= static_cast<uint64_t>(kFrameWidth) &&
                    bottom <= static_cast<uint64_t>(std::max(self->m_nFrameHeight, 0));
  if (fits) {
    // Source rows are packed dwWidth apart, overlay rows kFrameWidth apart: dwX 10 and dwY 2 start
    // at index 1450.
    for (uint32_t row = 0; row < dwHeight; ++row)
      std::memcpy(&self->m_overlay[(static_cast<size_t>(dwY) + row) * kFrameWidth + dwX],
                  pSrc + static_cast<size_t>(row) * dwWidth, static_cast<size_t>(dwWidth) * sizeof(uint32_t));
  }
  // Refused rectangles are recorded too, with result 0.
  return self->Record(OverlayOp::CgSetRectangle, dwCardIndex, fits ? 1 : 0, 0, dwX, dwY, dwWidth, dwHeight);
}

int OverlayDouble::CgClearScreen(uint32_t dwCardIndex) {
  OverlayDouble* self = Instance();
  if (!self) return 0;
  std::lock_guard<std::mutex> guard(self->m_lock);
  // Clears the whole buffer, whatever frame height is set.
  std::fill(self->m_overlay.begin(), self->m_overlay.end(), 0u);
  return self->Record(OverlayOp::CgClearScreen, dwCardIndex, 1);
}

int OverlayDouble::CgUpdateOneFrame(uint32_t dwCardIndex) {
  OverlayDouble* self = Instance();
  if (!self) return 0;
  std::unique_lock<std::mutex> guard(self->m_lock);
  // The result is fixed before any blocking, so changing the default meanwhile does not alter this
  // call.
  int result = self->m_nDefaultHandOverResult;
  if (!self->m_queuedResults.empty()) {
    result = self->m_queuedResults.front();
    self->m_queuedResults.pop_front();
  }
  HandOver handOver{dwCardIndex, result, {}};
  if (self->m_bKeepFrames) handOver.frame = self->m_overlay;
  // Recorded before the wait, so a test can examine the frame while the caller is still held.
  self->m_handOvers.push_back(std::move(handOver));
  self->Record(OverlayOp::CgUpdateOneFrame, dwCardIndex, result);
  if (self->m_bBlocks) {
    ++self->m_nBlocked;
    self->m_released.wait(guard, [self] { return !self->m_bBlocks || self->m_nPermits > 0; });
    // A permit is spent only if blocking is still on; callers let go by turning it off use none.
    if (self->m_bBlocks) --self->m_nPermits;
    --self->m_nBlocked;
    guard.unlock();
    // Wakes the destructor, which may be waiting for m_nBlocked to reach 0.
    self->m_released.notify_all();
  }
  return result;
}

}  // namespace cgdemo::testing
