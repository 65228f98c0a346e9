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

// Keeps bitmaps and fonts as heap objects whose addresses serve as GDI handles. Creation fills an
// object and then enters it in a table; later calls search the table under its lock before they
// follow the handle, so an unknown or deleted handle is only compared, never dereferenced. The
// table has one set per kind, and membership tells which kind a handle is. CGdiObject and CBitmap
// are thin owners that forward to the global functions.
struct MemoryBitmap {
  BITMAP info{};
  std::vector<BYTE> bits;
};

struct FontObject {
  LOGFONT description{};
};

// Bitmaps and fonts under one lock.
struct BitmapTable {
  std::mutex mutex;
  // The sets own what they point to: an object is deleted only after its pointer has been erased
  // from its set.
  std::set<MemoryBitmap*> live;
  std::set<FontObject*> fonts;
};

// Allocated once and never freed, so bitmaps can still be deleted while static objects are being
// destroyed at exit.
BitmapTable& Bitmaps() {
  static BitmapTable* t = new BitmapTable;
  return *t;
}

std::atomic<size_t> g_beeps{0};

}  // namespace

size_t GdiObjectCount() {
  BitmapTable& t = Bitmaps();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.live.size() + t.fonts.size();
}

// Copies the record out under the lock, so a DeleteObject on another thread cannot free it
// halfway.
bool FontDescription(HFONT font, LOGFONT* out) {
  BitmapTable& t = Bitmaps();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto* f = reinterpret_cast<FontObject*>(font);
  if (!f || !out || !t.fonts.count(f)) return false;
  *out = f->description;
  return true;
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
  // Rows are padded to whole 16-bit words. Three pixels of 24 bits are 72 bits: (72 + 15) / 16 = 5
  // words, so 10 bytes. One pixel of 1 bit takes 2 bytes.
  unsigned long long rowBytes = ((static_cast<unsigned long long>(width) * bitsPerPixel + 15) / 16) * 2;
  unsigned long long total = rowBytes * static_cast<unsigned long long>(height);
  // Sizes are handed out as LONG, so a bitmap above 0x7FFFFFFF bytes is refused. The products are
  // made in 64 bits, where the largest int width and height still fit.
  if (rowBytes > 0x7FFFFFFFull || total > 0x7FFFFFFFull) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* b = new (std::nothrow) qmwin::MemoryBitmap;
  if (!b) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // A failed allocation of the pixels has to come back as NULL with a last error, not as an
  // exception.
  try {
    b->bits.assign(static_cast<size_t>(total), 0);
  } catch (const std::bad_alloc&) {
    delete b;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The caller's buffer must hold rowBytes * height bytes, padding included.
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
  // Entered last, so no other thread can find a bitmap that is only partly filled in.
  t.live.insert(b);
  return reinterpret_cast<HBITMAP>(b);
}

LONG GetBitmapBits(HBITMAP bitmap, LONG bytes, LPVOID bits) {
  qmwin::BitmapTable& t = qmwin::Bitmaps();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto* b = reinterpret_cast<qmwin::MemoryBitmap*>(bitmap);
  if (!b || !t.live.count(b) || bytes <= 0 || !bits) return 0;
  // A request larger than the bitmap is cut to its size, and the return value tells how much was
  // copied.
  size_t n = std::min(static_cast<size_t>(bytes), b->bits.size());
  std::memcpy(bits, b->bits.data(), n);
  return static_cast<LONG>(n);
}

LONG SetBitmapBits(HBITMAP bitmap, DWORD bytes, const void* bits) {
  qmwin::BitmapTable& t = qmwin::Bitmaps();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto* b = reinterpret_cast<qmwin::MemoryBitmap*>(bitmap);
  if (!b || !t.live.count(b) || bytes == 0 || !bits) return 0;
  size_t n = std::min(static_cast<size_t>(bytes), b->bits.size());
  std::memcpy(b->bits.data(), bits, n);
  return static_cast<LONG>(n);
}

HFONT CreateFontIndirect(const LOGFONT* font) {
  if (!font) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* f = new (std::nothrow) qmwin::FontObject;
  if (!f) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  f->description = *font;
  f->description.lfFaceName[LF_FACESIZE - 1] = 0;  // a face name without its end stays inside the record
  qmwin::BitmapTable& t = qmwin::Bitmaps();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.fonts.insert(f);
  return reinterpret_cast<HFONT>(f);
}

int GetObject(HGDIOBJ object, int size, LPVOID out) {
  qmwin::BitmapTable& t = qmwin::Bitmaps();
  std::lock_guard<std::mutex> lock(t.mutex);
  // The cast only makes a pointer value to search for; the font set is asked first, then the
  // bitmap set.
  if (auto* f = static_cast<qmwin::FontObject*>(object); f && t.fonts.count(f)) {
    if (!out) return static_cast<int>(sizeof(LOGFONT));
    if (size < static_cast<int>(sizeof(LOGFONT))) return 0;
    std::memcpy(out, &f->description, sizeof(LOGFONT));
    return static_cast<int>(sizeof(LOGFONT));
  }
  auto* b = static_cast<qmwin::MemoryBitmap*>(object);
  if (!b || !t.live.count(b)) return 0;
  if (!out) return static_cast<int>(sizeof(BITMAP));
  if (size < static_cast<int>(sizeof(BITMAP))) return 0;
  std::memcpy(out, &b->info, sizeof(BITMAP));
  return static_cast<int>(sizeof(BITMAP));
}

BOOL DeleteObject(HGDIOBJ object) {
  if (!object) return FALSE;
  auto* b = static_cast<qmwin::MemoryBitmap*>(object);
  auto* f = static_cast<qmwin::FontObject*>(object);
  {
    qmwin::BitmapTable& t = qmwin::Bitmaps();
    std::lock_guard<std::mutex> lock(t.mutex);
    // Whichever set held the pointer decides its real type. The other pointer is cleared, so that
    // of the two deletes below one gets null and does nothing.
    if (t.live.erase(b)) {
      f = nullptr;
    } else if (t.fonts.erase(f)) {
      b = nullptr;
    } else {
      return FALSE;
    }
  }
  delete b;
  delete f;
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
  // Cleared before the delete, so a second call, such as the one from the destructor, finds
  // nothing to do.
  m_hObject = nullptr;
  return ::DeleteObject(h);
}

BOOL CBitmap::CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
  if (m_hObject) return FALSE;
  m_hObject = ::CreateBitmap(width, height, planes, bitsPerPixel, bits);
  return m_hObject != nullptr;
}

int CBitmap::GetBitmap(BITMAP* out) const { return ::GetObject(m_hObject, sizeof(BITMAP), out); }

// A count above 0x7FFFFFFF turns negative in the cast, and the global function then copies
// nothing.
DWORD CBitmap::GetBitmapBits(DWORD bytes, LPVOID bits) const {
  return static_cast<DWORD>(::GetBitmapBits(static_cast<HBITMAP>(m_hObject), static_cast<LONG>(bytes), bits));
}
