// Memory device bitmaps and the beep.
#include "platform/win/Gdi.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "platform/win/Kernel.h"

namespace qmwin {
namespace {

struct MemoryBitmap {
  BITMAP info{};
  std::vector<BYTE> bits;
};

struct BitmapTable {
  std::mutex mutex;
  std::set<MemoryBitmap*> live;
};

BitmapTable& Bitmaps() {
  static BitmapTable* t = new BitmapTable;
  return *t;
}

std::atomic<size_t> g_beeps{0};

}  // namespace

size_t GdiObjectCount() {
  BitmapTable& t = Bitmaps();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.live.size();
}

size_t BeepCount() { return g_beeps.load(); }

}  // namespace qmwin

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
  if (width <= 0 || height <= 0 || planes != 1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  switch (bitsPerPixel) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
  }
  unsigned long long rowBytes = ((static_cast<unsigned long long>(width) * bitsPerPixel + 15) / 16) * 2;
  unsigned long long total = rowBytes * static_cast<unsigned long long>(height);
  if (rowBytes > 0x7FFFFFFFull || total > 0x7FFFFFFFull) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* b = new (std::nothrow) qmwin::MemoryBitmap;
  if (!b) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  try {
    b->bits.assign(static_cast<size_t>(total), 0);
  } catch (const std::bad_alloc&) {
    delete b;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (bits) std::memcpy(b->bits.data(), bits, static_cast<size_t>(total));
  b->info.bmType = 0;
  b->info.bmWidth = width;
  b->info.bmHeight = height;
  b->info.bmWidthBytes = static_cast<LONG>(rowBytes);
  b->info.bmPlanes = 1;
  b->info.bmBitsPixel = static_cast<WORD>(bitsPerPixel);
  b->info.bmBits = nullptr;
  qmwin::BitmapTable& t = qmwin::Bitmaps();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.live.insert(b);
  return reinterpret_cast<HBITMAP>(b);
}

LONG GetBitmapBits(HBITMAP bitmap, LONG bytes, LPVOID bits) {
  qmwin::BitmapTable& t = qmwin::Bitmaps();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto* b = reinterpret_cast<qmwin::MemoryBitmap*>(bitmap);
  if (!b || !t.live.count(b) || bytes <= 0 || !bits) return 0;
  size_t n = std::min(static_cast<size_t>(bytes), b->bits.size());
  std::memcpy(bits, b->bits.data(), n);
  return static_cast<LONG>(n);
}

int GetObject(HGDIOBJ object, int size, LPVOID out) {
  qmwin::BitmapTable& t = qmwin::Bitmaps();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto* b = static_cast<qmwin::MemoryBitmap*>(object);
  if (!b || !t.live.count(b)) return 0;
  if (!out) return static_cast<int>(sizeof(BITMAP));
  if (size < static_cast<int>(sizeof(BITMAP))) return 0;
  std::memcpy(out, &b->info, sizeof(BITMAP));
  return static_cast<int>(sizeof(BITMAP));
}

BOOL DeleteObject(HGDIOBJ object) {
  auto* b = static_cast<qmwin::MemoryBitmap*>(object);
  {
    qmwin::BitmapTable& t = qmwin::Bitmaps();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (!b || !t.live.erase(b)) return FALSE;
  }
  delete b;
  return TRUE;
}

BOOL MessageBeep(UINT type) {
  ++qmwin::g_beeps;
  OutputDebugString(("MessageBeep " + std::to_string(type) + "\n").c_str());
  return TRUE;
}

BOOL CGdiObject::DeleteObject() {
  if (!m_hObject) return FALSE;
  HGDIOBJ h = m_hObject;
  m_hObject = nullptr;
  return ::DeleteObject(h);
}

BOOL CBitmap::CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
  if (m_hObject) return FALSE;
  m_hObject = ::CreateBitmap(width, height, planes, bitsPerPixel, bits);
  return m_hObject != nullptr;
}

int CBitmap::GetBitmap(BITMAP* out) const { return ::GetObject(m_hObject, sizeof(BITMAP), out); }

DWORD CBitmap::GetBitmapBits(DWORD bytes, LPVOID bits) const {
  return static_cast<DWORD>(::GetBitmapBits(static_cast<HBITMAP>(m_hObject), static_cast<LONG>(bytes), bits));
}
