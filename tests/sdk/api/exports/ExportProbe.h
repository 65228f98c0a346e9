// Calls an exported function with a sample value of every parameter: every
// pointer points into a poisoned arena that the test checks afterwards.
#pragma once

#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <vector>

#include "sdk/api/Qm4400ruzplay.h"

namespace qm::test {

class PoisonArena {
 public:
  static constexpr std::size_t kSlot = 2200000;  // larger than the biggest out block
  static constexpr std::size_t kSlots = 7;
  static constexpr unsigned char kPoison = 0xA5;

  PoisonArena() : bytes_(kSlot * kSlots, kPoison) {}
  void* Slot(std::size_t i) { return bytes_.data() + (i % kSlots) * kSlot; }
  // Slot by slot against a poisoned block: the race detector's build checks
  // a whole block in one call, where a loop over the 15 MB took minutes for
  // the 760 calls of a test.
  bool Untouched() const {
    static const std::vector<unsigned char> poison(kSlot, kPoison);
    for (std::size_t i = 0; i < kSlots; ++i)
      if (std::memcmp(bytes_.data() + i * kSlot, poison.data(), kSlot) != 0) return false;
    return true;
  }
  void Repoison() { std::memset(bytes_.data(), kPoison, bytes_.size()); }

 private:
  std::vector<unsigned char> bytes_;
};

template <class T>
T ProbeValue(PoisonArena& arena, std::size_t position) {
  if constexpr (std::is_same_v<T, const wchar_t*>) {
    return L"probe.mpg";
  } else if constexpr (std::is_pointer_v<T>) {
    return static_cast<T>(arena.Slot(position));
  } else if constexpr (std::is_same_v<T, MediaFrame>) {
    return MediaFrame{};
  } else {
    return static_cast<T>(1);
  }
}

// Argument I of N: the card index last, sample values before it.
template <std::size_t I, std::size_t N, class T>
T ProbeArgument(PoisonArena& arena, uint32_t cardIndex) {
  if constexpr (I + 1 == N) {
    return static_cast<T>(cardIndex);
  } else {
    return ProbeValue<T>(arena, I);
  }
}

// Calls fn with sample arguments and the given card index (its last parameter).
template <class... A, std::size_t... I>
int CallWithCardIndex(int (*fn)(A...), PoisonArena& arena, uint32_t cardIndex, std::index_sequence<I...>) {
  using Args = std::tuple<A...>;
  return fn(ProbeArgument<I, sizeof...(A), std::tuple_element_t<I, Args>>(arena, cardIndex)...);
}

template <class... A>
int CallWithCardIndex(int (*fn)(A...), PoisonArena& arena, uint32_t cardIndex) {
  return CallWithCardIndex(fn, arena, cardIndex, std::index_sequence_for<A...>{});
}

}  // namespace qm::test
