// Parts of the COM layer shared between its source files.
#pragma once

#include <atomic>

#include "platform/com/Com.h"

namespace qmcom::detail {

// The counter behind LiveObjectCount.
std::atomic<long>& ObjectCounter();

// A base for this layer's objects: counts itself while alive.
class Counted {
 public:
  Counted() { ObjectCounter().fetch_add(1, std::memory_order_relaxed); }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  virtual ~Counted() { ObjectCounter().fetch_sub(1, std::memory_order_relaxed); }
};

// A copy of text in task memory (nullptr when out of memory).
LPOLESTR TaskMemString(const std::wstring& text);

}  // namespace qmcom::detail
