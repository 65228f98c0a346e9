#include "sdk/api/CardTable.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>

#include "sdk/api/HeapThresholds.h"
#include "sdk/api/LogFile.h"
#include "sdk/api/Qm4400ruzplayCard.h"
#include "sdk/engine/Qm4400ruzplayMainFunc.h"
#include "sdk/hardware/PciBridge.h"

namespace qm::api {
namespace {

enum EntryState : uint32_t { kEmpty = 0, kOpening = 1, kOpen = 2, kOpenFailed = 3, kClosing = 4 };

// The entry word: the state in the top 8 bits, the calls inside below.
constexpr int kStateShift = 24;
constexpr uint32_t kCallMask = (1u << kStateShift) - 1;
constexpr EntryState StateOf(uint32_t word) { return static_cast<EntryState>(word >> kStateShift); }
constexpr uint32_t CallsOf(uint32_t word) { return word & kCallMask; }

struct Entry {
  // Every call adds itself here first, whatever the state, and takes itself
  // out again when the state is not open; only a call that found the entry
  // open touches the card object.
  std::atomic<uint32_t> word{0};
  // Written only by OpenCard and CloseCard, under openClose, in a state in
  // which no call reads it; published by the change of state to open.
  CQm4400ruzplayCard* card = nullptr;
  std::mutex openClose;
  // The last call to leave a closing entry wakes the close.
  std::mutex leaveLock;
  std::condition_variable left;
};

Entry g_entries[kMaxCards];

// The calls of this thread inside each card, so that an open or close from
// inside one of them is refused instead of waiting for itself.
thread_local uint16_t t_callsInside[kMaxCards];

// Changes the state of an entry whose state only the caller changes (it
// holds openClose); the count of calls is left as it is.
void SetState(Entry& entry, EntryState from, EntryState to) {
  entry.word.fetch_add((static_cast<uint32_t>(to) - static_cast<uint32_t>(from)) << kStateShift,
                       std::memory_order_acq_rel);
}

void LeaveEntry(Entry& entry) {
  uint32_t word = entry.word.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (StateOf(word) == kClosing && CallsOf(word) == 0) {
    std::lock_guard<std::mutex> lock(entry.leaveLock);
    entry.left.notify_all();
  }
}

void WaitForCallsToLeave(Entry& entry) {
  std::unique_lock<std::mutex> lock(entry.leaveLock);
  entry.left.wait(lock, [&] { return CallsOf(entry.word.load(std::memory_order_acquire)) == 0; });
}

void LogRefused(const wchar_t* operation, unsigned int cardIndex) {
  CString text;
  text.Format(L"%s: card index %u refused", operation, cardIndex);
  g_LogFile.Write(text.GetString());
}

void LogCallInside(const wchar_t* operation, unsigned int cardIndex) {
  CString text;
  text.Format(L"%s card %u: refused, called from inside a call on the same card", operation, cardIndex);
  g_LogFile.Write(text.GetString());
}

// An open or close may go ahead: the index is in the table and this thread
// is not inside a call on that card (it would wait for itself).
bool OpenOrCloseAllowed(const wchar_t* operation, unsigned int cardIndex) {
  if (cardIndex >= kMaxCards) {
    LogRefused(operation, cardIndex);
    return false;
  }
  if (t_callsInside[cardIndex]) {
    LogCallInside(operation, cardIndex);
    return false;
  }
  return true;
}

}  // namespace

int OpenCard(unsigned int openArgument, unsigned int cardIndex) {
  if (!OpenOrCloseAllowed(L"OpenCard", cardIndex)) return 0;
  // Before the first blocks of a card are allocated (see HeapThresholds.h).
  FixHeapThresholds();
  Entry& entry = g_entries[cardIndex];
  std::lock_guard<std::mutex> lock(entry.openClose);
  const EntryState state = StateOf(entry.word.load(std::memory_order_acquire));
  // A card open in this process already: its OpenCard refuses the second
  // open and touches nothing, and the entry stays open.
  if (state == kOpen) return entry.card->OpenCard(openArgument);
  if (state == kEmpty) {
    entry.card = new (std::nothrow) CQm4400ruzplayCard(static_cast<int>(cardIndex));
    if (!entry.card) return 0;
  }
  SetState(entry, state, kOpening);
  const int result = entry.card->OpenCard(openArgument);
  SetState(entry, kOpening, result ? kOpen : kOpenFailed);
  return result;
}

int CloseCard(unsigned int cardIndex) {
  if (!OpenOrCloseAllowed(L"CloseCard", cardIndex)) return 0;
  Entry& entry = g_entries[cardIndex];
  std::lock_guard<std::mutex> lock(entry.openClose);
  const EntryState state = StateOf(entry.word.load(std::memory_order_acquire));
  if (state == kEmpty) {
    LogRefused(L"CloseCard", cardIndex);
    return 0;
  }
  CQm4400ruzplayCard* card = entry.card;
  SetState(entry, state, kClosing);
  if (state == kOpen) {
    // New calls give 0 from here on. The calls inside may wait for the
    // engine (a render call for a free frame); the closing flag ends those
    // waits, as the engine's own close would.
    if (card->m_pMainFunc) card->m_pMainFunc->RaiseClosingFlag();
    WaitForCallsToLeave(entry);
  }
  // After a failed open this releases what the open left (its parts).
  const int result = card->CloseCard();
  entry.card = nullptr;
  delete card;
  SetState(entry, kClosing, kEmpty);
  return result;
}

int GetTotalCardNumber(int* count) {
  CQm4400ruzplayPciBridge bridge;
  return bridge.GetDeviceCount(count);
}

int GetSdkVersion(unsigned int* version) { return GetSdkVersionValue(version); }

CardCall::CardCall(unsigned int cardIndex, const wchar_t* function) : m_nCardIndex(cardIndex), m_pApi(nullptr) {
  if (cardIndex >= kMaxCards) return;
  Entry& entry = g_entries[cardIndex];
  const EntryState state = StateOf(entry.word.fetch_add(1, std::memory_order_acquire));
  if (state == kOpen) {
    m_pApi = entry.card->GetSdkApi();
    if (m_pApi) {
      ++t_callsInside[cardIndex];
      return;
    }
  }
  LeaveEntry(entry);
  if (state == kOpenFailed) {
    CString text;
    text.Format(L"%s card %u: refused, the card's last open failed (only OpenCard and CloseCard are taken)", function,
                cardIndex);
    g_LogFile.Write(text.GetString());
  }
}

CardCall::~CardCall() {
  if (!m_pApi) return;
  --t_callsInside[m_nCardIndex];
  LeaveEntry(g_entries[m_nCardIndex]);
}

CQm4400ruzplayCard* FindCard(unsigned int cardIndex) {
  return cardIndex < kMaxCards ? g_entries[cardIndex].card : nullptr;
}

CQm4400ruzplaySdkApi* FindCardApi(unsigned int cardIndex) {
  if (cardIndex >= kMaxCards) return nullptr;
  const Entry& entry = g_entries[cardIndex];
  return StateOf(entry.word.load(std::memory_order_acquire)) == kOpen ? entry.card->GetSdkApi() : nullptr;
}

}  // namespace qm::api
