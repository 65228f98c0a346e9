/*
 * Keeps a process-wide set of handles under one mutex, which the three functions take for each
 * lookup or change; null never enters the set.
 */
#include "sdk/api/HandedOutHandles.h"

#include <mutex>
#include <unordered_set>

namespace qm::api {
namespace {

struct HandedOut {
  std::mutex mutex;
  std::unordered_set<void*> handles;
};

// Never destroyed: an exported call may come while the process exits.
HandedOut& Table() {
  static HandedOut* table = new HandedOut;
  return *table;
}

}  // namespace

void NoteHandedOut(void* handle) {
  if (!handle) return;
  HandedOut& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.handles.insert(handle);
}

bool IsHandedOut(void* handle) {
  if (!handle) return false;
  HandedOut& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.handles.count(handle) != 0;
}

bool ForgetHandedOut(void* handle) {
  if (!handle) return false;
  HandedOut& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  // erase gives the number removed, so when two threads forget the same handle just one gets true.
  return t.handles.erase(handle) != 0;
}

}  // namespace qm::api
