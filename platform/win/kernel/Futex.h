// Waits on a 32-bit word that several processes share. The kernel keys a
// shared futex by the page it lies in, so every process that maps the word
// meets on it, and it keeps nothing of a waiter once the waiter is gone: a
// process killed while it sleeps here leaves no trace in the word.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qmwin::internal {

// Sentinel for "no time-out" in the nanosecond time-outs below.
constexpr uint64_t kForeverNs = ~0ull;

class Futex {
 public:
  // Sleeps while *word == expected, at most timeoutNs (kForeverNs: no
  // limit). Returns at once when the word differs already; may return early
  // (a signal, a wake meant for another waiter): callers re-check their
  // condition in a loop.
  static void Wait(uint32_t* word, uint32_t expected, uint64_t timeoutNs);
  // Wakes every sleeper on the word.
  static void WakeAll(uint32_t* word);

  // Whether the kernel can sleep on several words at once (futex_waitv,
  // Linux 5.16 and later); asked once per process.
  static bool CanWaitOnSeveral();
  // Sleeps while *words[i] == expected[i] for every i (n at most
  // kMaxWords), at most timeoutNs; returns at once when one differs
  // already. Like Wait, may return early. Only when CanWaitOnSeveral().
  static constexpr size_t kMaxWords = 128;
  static void WaitSeveral(uint32_t* const* words, const uint32_t* expected, size_t n, uint64_t timeoutNs);
};

// Atomic access to shared words (full barriers: the waits rely on the order
// of a counter increment and a read of a second word).
inline uint32_t LoadWord(const uint32_t* word) { return __atomic_load_n(word, __ATOMIC_SEQ_CST); }
inline void BumpWord(uint32_t* word) { __atomic_add_fetch(word, 1u, __ATOMIC_SEQ_CST); }
inline void DropWord(uint32_t* word) { __atomic_sub_fetch(word, 1u, __ATOMIC_SEQ_CST); }

}  // namespace qmwin::internal
