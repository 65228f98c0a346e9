// VirtualAlloc and VirtualFree: committed, zeroed, read-write, page-aligned
// regions of anonymous memory.
#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "platform/win/Kernel.h"

namespace {

struct VirtualTable {
  std::mutex mutex;
  std::map<uintptr_t, size_t> regions;
  long allowed = -1;  // tests: new regions still to be made before VirtualAlloc fails; -1 no limit
};

VirtualTable& Virtuals() {
  static VirtualTable* v = new VirtualTable;
  return *v;
}

size_t PageSize() {
  static size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

constexpr size_t kLargePageRegion = size_t{2} << 20;

// Frame pools are megabytes each and are filled as soon as they are made:
// large pages there save most of the page faults of that first fill. Memory
// is still taken only where it is touched.
void* MapRegion(size_t rounded) {
  void* p = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  if (rounded >= kLargePageRegion) madvise(p, rounded, MADV_HUGEPAGE);
  return p;
}

}  // namespace

LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD) {
  if (size == 0 || !(allocationType & (MEM_COMMIT | MEM_RESERVE))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  VirtualTable& v = Virtuals();
  std::lock_guard<std::mutex> lock(v.mutex);
  if (address) {
    // Committing inside a region reserved earlier: regions are always committed.
    auto a = reinterpret_cast<uintptr_t>(address);
    auto it = v.regions.upper_bound(a);
    if (it != v.regions.begin()) {
      --it;
      if (a >= it->first && a + size <= it->first + it->second) return address;
    }
  }
  if (v.allowed == 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  size_t page = PageSize();
  size_t rounded = (size + page - 1) / page * page;
  void* p = MapRegion(rounded);
  if (!p) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  v.regions[reinterpret_cast<uintptr_t>(p)] = rounded;
  if (v.allowed > 0) --v.allowed;
  return p;
}

BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType) {
  VirtualTable& v = Virtuals();
  std::lock_guard<std::mutex> lock(v.mutex);
  auto a = reinterpret_cast<uintptr_t>(address);
  if (freeType & MEM_RELEASE) {
    auto it = v.regions.find(a);
    if (it == v.regions.end() || size != 0) {
      SetLastError(it == v.regions.end() ? ERROR_INVALID_ADDRESS : ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    munmap(address, it->second);
    v.regions.erase(it);
    return TRUE;
  }
  if (freeType & MEM_DECOMMIT) {
    auto it = v.regions.upper_bound(a);
    if (it == v.regions.begin()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    --it;
    size_t length = size ? size : it->second - (a - it->first);
    if (a < it->first || a + length > it->first + it->second) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    size_t page = PageSize();
    uintptr_t from = a / page * page;
    uintptr_t to = (a + length + page - 1) / page * page;
    madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

namespace qmwin {

size_t VirtualRegionCount() {
  VirtualTable& v = Virtuals();
  std::lock_guard<std::mutex> lock(v.mutex);
  return v.regions.size();
}

void SetVirtualAllocLimitForTesting(long regions) {
  VirtualTable& v = Virtuals();
  std::lock_guard<std::mutex> lock(v.mutex);
  v.allowed = regions < 0 ? -1 : regions;
}

}  // namespace qmwin
