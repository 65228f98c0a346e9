/*
 * Keeps off-screen pictures in ordinary memory and scales them into another surface or a GUI
 * window. DirectDrawCreateEx makes the root object, which makes surfaces and clippers; a caller
 * fills a surface between Lock and Unlock, gives the primary surface a clipper with a window, and
 * calls Blt. Blt checks states and rectangles, then hands over to DrawIntoWindow or
 * DrawIntoSurface. Each surface guards its state with its own lock, while g_lock covers the fault
 * counters and the surface list. A lost surface refuses Lock and Blt until Restore, and the test
 * hooks can cause both losses and failures.
 */
#include "platform/ddraw/DDraw.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <vector>

#include "platform/gui/Gui.h"
#include "platform/win/Kernel.h"

namespace {

// The innermost lock: TakeFault takes it while a surface's m_stateLock is held, so code holding it
// must not take a surface lock.
std::mutex g_lock;  // faults and the live-surface list
qmddraw::testing::Faults g_faults;
std::atomic<size_t> g_live{0};
std::atomic<uint64_t> g_windowBlits{0};

// The member pointer lets one function serve every counter. A count of 2 fails the next two calls
// and lets the third through. Test and decrement share one lock, so two threads cannot spend the
// same fault.
bool TakeFault(int qmddraw::testing::Faults::*field) {
  std::lock_guard<std::mutex> guard(g_lock);
  int& n = g_faults.*field;
  if (n <= 0) return false;
  --n;
  return true;
}

void Log(const char* text) { OutputDebugString(text); }

uint8_t Clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// BT.601, video range, to 32-bit X8R8G8B8 (bytes B, G, R, X in memory).
uint32_t YuvToXrgb(int y, int cb, int cr) {
  // Fixed point scaled by 256; adding 128 rounds before the shift. With neutral chroma (128), y =
  // 235 gives (219 * 298 + 128) >> 8 = 255 and y = 16 gives 0. Values below video range go
  // negative (y = 0 gives -19), so the results need Clamp.
  const int c = (y - 16) * 298;
  const int d = cb - 128;
  const int e = cr - 128;
  const int r = (c + 409 * e + 128) >> 8;
  const int g = (c - 100 * d - 208 * e + 128) >> 8;
  const int b = (c + 516 * d + 128) >> 8;
  return 0xFF000000u | (static_cast<uint32_t>(Clamp(r)) << 16) | (static_cast<uint32_t>(Clamp(g)) << 8) | Clamp(b);
}

// An object starts with one reference, which belongs to whoever created it. The virtual destructor
// lets "delete this" run the derived class's clean-up.
template <class Base>
class RefCounted : public Base {
 public:
  RefCounted() { ++g_live; }
  virtual ~RefCounted() { --g_live; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
  ULONG STDMETHODCALLTYPE Release() override {
    // Kept in a local because the member is gone after the delete.
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> m_refs{1};
};

class Clipper final : public RefCounted<IDirectDrawClipper> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IDirectDrawClipper || iid == IID_IUnknown) {
      *out = static_cast<IDirectDrawClipper*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE SetHWnd(DWORD flags, HWND window) override {
    // Null detaches the window. The check holds only for this moment: the window may be destroyed
    // later, so DrawIntoWindow tests it again.
    if (flags != 0 || (window && !IsWindow(window))) {
      Log("DirectDraw clipper: not a window\n");
      return DDERR_INVALIDPARAMS;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_window = window;
    return DD_OK;
  }
  HRESULT STDMETHODCALLTYPE GetHWnd(HWND* window) override {
    if (!window) return DDERR_INVALIDPARAMS;
    std::lock_guard<std::mutex> guard(m_lock);
    *window = m_window;
    return m_window ? DD_OK : DDERR_NOCLIPLIST;
  }

 private:
  std::mutex m_lock;
  HWND m_window = nullptr;
};

class Surface;
// Holds no references: the constructor adds each surface and the destructor removes it.
std::set<Surface*> g_surfaces;  // under g_lock

class Surface final : public RefCounted<IDirectDrawSurface7> {
 public:
  Surface(IDirectDraw7* owner, bool primary, bool yuy2, int width, int height)
      : m_owner(owner), m_primary(primary), m_yuy2(yuy2), m_width(width), m_height(height) {
    // The reference keeps the creating object alive until its last surface is gone.
    m_owner->AddRef();
    const int bytes = yuy2 ? 2 : 4;
    // Rounds the row up to 16 bytes: 10 YUY2 pixels take 20 bytes and get a pitch of 32. The
    // primary surface has no rows, so its pitch is 0.
    m_pitch = primary ? 0 : ((width * bytes + 15) / 16) * 16;
    // Zeroed memory is black in RGB but not in YUY2, where Y, Cb and Cr of 0 convert to a green of
    // 135.
    if (!primary) m_bits.assign(static_cast<size_t>(m_pitch) * height + 16, 0);
    std::lock_guard<std::mutex> guard(g_lock);
    g_surfaces.insert(this);
  }
  ~Surface() override {
    {
      // Leaves the list before anything is released, so Lose cannot reach a half-destroyed
      // surface.
      std::lock_guard<std::mutex> guard(g_lock);
      g_surfaces.erase(this);
    }
    if (m_clipper) m_clipper->Release();
    m_owner->Release();
  }
  bool Primary() const { return m_primary; }
  // Called under g_lock, so it must not take m_stateLock: Lock takes the two in the opposite order
  // and could deadlock. That is why the flag is atomic.
  void MarkLost() { m_lost = true; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IDirectDrawSurface7 || iid == IID_IUnknown) {
      *out = static_cast<IDirectDrawSurface7*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }

  HRESULT STDMETHODCALLTYPE Lock(LPRECT rect, DDSURFACEDESC2* desc, DWORD /*flags*/, HANDLE /*event*/) override {
    if (!desc || desc->dwSize != sizeof(DDSURFACEDESC2)) return DDERR_INVALIDPARAMS;
    std::lock_guard<std::mutex> guard(m_stateLock);
    if (m_primary) return DDERR_UNSUPPORTED;  // the screen has no memory here
    if (m_lost) return DDERR_SURFACELOST;
    // One lock at a time for the whole surface, even when the rectangles do not overlap.
    if (m_locked) return DDERR_SURFACEBUSY;
    int left = 0, top = 0;
    if (rect) {
      if (rect->left < 0 || rect->top < 0 || rect->right > m_width || rect->bottom > m_height ||
          rect->left >= rect->right || rect->top >= rect->bottom)
        return DDERR_INVALIDRECT;
      left = rect->left;
      top = rect->top;
    }
    // Tested after the argument and state checks, so a call that would fail anyway does not use up
    // a fault.
    if (TakeFault(&qmddraw::testing::Faults::failLock)) return DDERR_GENERIC;
    // Clears the whole structure, so the extra flags and the pointer must be set after it.
    Describe(desc);
    desc->dwFlags |= DDSD_PITCH | DDSD_LPSURFACE;
    // For YUY2 with a pitch of 64, left 10 and top 3 give offset 3 * 64 + 10 * 2 = 212. An odd
    // left points into the middle of a two-pixel group.
    desc->lpSurface = m_bits.data() + static_cast<size_t>(top) * m_pitch + left * (m_yuy2 ? 2 : 4);
    m_locked = true;
    return DD_OK;
  }
  HRESULT STDMETHODCALLTYPE Unlock(LPRECT /*rect*/) override {
    std::lock_guard<std::mutex> guard(m_stateLock);
    if (!m_locked) return DDERR_NOTLOCKED;
    if (TakeFault(&qmddraw::testing::Faults::failUnlock)) return DDERR_GENERIC;  // stays locked
    m_locked = false;
    return DD_OK;
  }
  HRESULT STDMETHODCALLTYPE IsLost() override {
    std::lock_guard<std::mutex> guard(m_stateLock);
    return m_lost ? DDERR_SURFACELOST : DD_OK;
  }
  HRESULT STDMETHODCALLTYPE Restore() override {
    std::lock_guard<std::mutex> guard(m_stateLock);
    if (!m_lost) return DD_OK;
    if (TakeFault(&qmddraw::testing::Faults::failRestore)) return DDERR_GENERIC;
    m_lost = false;  // the pixels are kept; the next picture overwrites them
    // A lock held when the surface was lost ends here, so a later Unlock returns DDERR_NOTLOCKED.
    m_locked = false;
    return DD_OK;
  }
  HRESULT STDMETHODCALLTYPE SetClipper(IDirectDrawClipper* clipper) override {
    // The new clipper is referenced before the old one is released, so setting the same clipper
    // again cannot destroy it. Null just detaches.
    if (clipper) clipper->AddRef();
    std::lock_guard<std::mutex> guard(m_stateLock);
    if (m_clipper) m_clipper->Release();
    m_clipper = clipper;
    return DD_OK;
  }
  HRESULT STDMETHODCALLTYPE GetClipper(IDirectDrawClipper** clipper) override {
    if (!clipper) return DDERR_INVALIDPARAMS;
    std::lock_guard<std::mutex> guard(m_stateLock);
    *clipper = m_clipper;
    if (!m_clipper) return DDERR_NOCLIPLIST;
    m_clipper->AddRef();
    return DD_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSurfaceDesc(DDSURFACEDESC2* desc) override {
    if (!desc || desc->dwSize != sizeof(DDSURFACEDESC2)) return DDERR_INVALIDPARAMS;
    std::lock_guard<std::mutex> guard(m_stateLock);
    Describe(desc);
    return DD_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPixelFormat(DDPIXELFORMAT* format) override {
    if (!format) return DDERR_INVALIDPARAMS;
    DescribeFormat(m_yuy2, format);
    return DD_OK;
  }

  HRESULT STDMETHODCALLTYPE Blt(LPRECT destRect, IDirectDrawSurface7* sourceInterface, LPRECT sourceRect,
                                DWORD /*flags*/, DDBLTFX* fx) override;

  static void DescribeFormat(bool yuy2, DDPIXELFORMAT* f) {
    std::memset(f, 0, sizeof(*f));
    f->dwSize = sizeof(DDPIXELFORMAT);
    if (yuy2) {
      f->dwFlags = DDPF_FOURCC;
      f->dwFourCC = kFourccYuy2;
      f->dwRGBBitCount = 16;
    } else {
      f->dwFlags = DDPF_RGB;
      f->dwRGBBitCount = 32;
      f->dwRBitMask = 0x00FF0000u;
      f->dwGBitMask = 0x0000FF00u;
      f->dwBBitMask = 0x000000FFu;
    }
  }

 private:
  void Describe(DDSURFACEDESC2* desc) const {
    std::memset(desc, 0, sizeof(*desc));
    desc->dwSize = sizeof(DDSURFACEDESC2);
    desc->dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT | (m_primary ? 0 : DDSD_PITCH);
    desc->dwWidth = static_cast<DWORD>(m_width);
    desc->dwHeight = static_cast<DWORD>(m_height);
    desc->lPitch = m_pitch;
    // Off-screen surfaces report video memory, although their pixels are in m_bits.
    desc->ddsCaps.dwCaps = m_primary ? DDSCAPS_PRIMARYSURFACE : (DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY);
    DescribeFormat(m_yuy2, &desc->ddpfPixelFormat);
  }
  // One pixel of the surface as X8R8G8B8.
  uint32_t PixelXrgb(int x, int y) const {
    const uint8_t* row = m_bits.data() + static_cast<size_t>(y) * m_pitch;
    if (!m_yuy2) {
      uint32_t v;
      std::memcpy(&v, row + x * 4, 4);
      return v;
    }
    // Two pixels share four bytes: Y0, Cb, Y1, Cr. For x = 5 the group starts at byte 8, with Y at
    // byte 10, Cb at 9 and Cr at 11. CreateSurface insists on an even width, so the group is
    // complete.
    const uint8_t* pair = row + (x & ~1) * 2;
    return YuvToXrgb(pair[(x & 1) ? 2 : 0], pair[1], pair[3]);
  }
  HRESULT DrawIntoWindow(const RECT& target, Surface& source, const RECT& from);
  HRESULT DrawIntoSurface(const RECT& target, Surface& source, const RECT& from);

  IDirectDraw7* m_owner;
  const bool m_primary;
  const bool m_yuy2;
  const int m_width;
  const int m_height;
  int m_pitch = 0;
  std::vector<uint8_t> m_bits;
  std::vector<uint32_t> m_scratch;  // the primary surface's converted rows
  // The three buffers are members so that repeated blits can reuse their memory; Blt holds
  // m_stateLock while they are in use.
  std::vector<uint32_t> m_sourceRow;
  std::vector<int> m_columns;
  mutable std::mutex m_stateLock;
  std::atomic<bool> m_lost{false};  // also set by the test hook under g_lock
  bool m_locked = false;
  IDirectDrawClipper* m_clipper = nullptr;
};

// Maps target pixel t (0 .. targetSize - 1) to a source pixel (nearest sample).
inline int SourceIndex(int64_t t, int64_t targetSize, int64_t sourceStart, int64_t sourceSize) {
  // Samples at the centre of the target pixel. Shrinking 4 to 2 picks source pixels 1 and 3;
  // enlarging 2 to 4 picks 0, 0, 1, 1. For t below targetSize the result stays inside the source
  // range. The 64-bit products leave room for very large targets.
  return static_cast<int>(sourceStart + (2 * t + 1) * sourceSize / (2 * targetSize));
}

HRESULT Surface::DrawIntoWindow(const RECT& target, Surface& source, const RECT& from) {
  HWND window = nullptr;
  // Having no window is not an error, but such a blit is not counted in g_windowBlits.
  if (!m_clipper || FAILED(m_clipper->GetHWnd(&window)) || !window) return DD_OK;  // nowhere to show it
  RECT client;
  POINT origin{0, 0};
  if (!GetClientRect(window, &client) || !ClientToScreen(window, &origin)) {
    Log("DirectDraw blit: the clipper's window is gone\n");
    return DDERR_INVALIDOBJECT;
  }
  // Target in client coordinates, then clipped to the client area.
  const int64_t tx = static_cast<int64_t>(target.left) - origin.x;
  const int64_t ty = static_cast<int64_t>(target.top) - origin.y;
  const int64_t tw = static_cast<int64_t>(target.right) - target.left;
  const int64_t th = static_cast<int64_t>(target.bottom) - target.top;
  // With the target's left edge at 100 and the client area at 120, tx is -20 and x0 is 0. Sampling
  // then starts at target column x0 - tx = 20, so clipping does not shift or rescale the picture.
  const int64_t x0 = std::max<int64_t>(tx, 0), y0 = std::max<int64_t>(ty, 0);
  const int64_t x1 = std::min<int64_t>(tx + tw, client.right), y1 = std::min<int64_t>(ty + th, client.bottom);
  if (x1 <= x0 || y1 <= y0) return DD_OK;  // wholly clipped
  const int cw = static_cast<int>(x1 - x0), ch = static_cast<int>(y1 - y0);
  try {
    m_scratch.resize(static_cast<size_t>(cw) * ch);
    m_sourceRow.resize(static_cast<size_t>(from.right - from.left));
    m_columns.resize(static_cast<size_t>(cw));
  } catch (const std::bad_alloc&) {
    return DDERR_OUTOFMEMORY;
  }
  const int sw = from.right - from.left, sh = from.bottom - from.top;
  // Each source row is converted once; the target rows sample it.
  for (int x = 0; x < cw; ++x) m_columns[x] = SourceIndex(x0 - tx + x, tw, 0, sw);
  // Source rows come in non-decreasing order, so remembering the last one is enough: enlarging 2
  // rows to 4 converts only twice.
  int converted = -1;
  for (int y = 0; y < ch; ++y) {
    // Rows start at from.top, whereas the columns above start at 0, because m_sourceRow already
    // begins at from.left.
    const int sy = SourceIndex(y0 - ty + y, th, from.top, sh);
    if (sy != converted) {
      for (int x = 0; x < sw; ++x) m_sourceRow[x] = source.PixelXrgb(from.left + x, sy);
      converted = sy;
    }
    uint32_t* out = &m_scratch[static_cast<size_t>(y) * cw];
    for (int x = 0; x < cw; ++x) out[x] = m_sourceRow[m_columns[x]];
  }
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = cw;
  // A negative height means the first row in memory is the top one.
  info.bmiHeader.biHeight = -ch;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  HDC dc = GetDC(window);
  if (!dc) return DDERR_INVALIDOBJECT;
  const int lines = SetDIBitsToDevice(dc, static_cast<int>(x0), static_cast<int>(y0), static_cast<DWORD>(cw),
                                      static_cast<DWORD>(ch), 0, 0, 0, static_cast<UINT>(ch), m_scratch.data(),
                                      &info, DIB_RGB_COLORS);
  // Released before the result is tested, so a failed draw does not keep the device context.
  ReleaseDC(window, dc);
  if (lines <= 0) return DDERR_GENERIC;
  ++g_windowBlits;
  return DD_OK;
}

// Writes without clipping and ignores any clipper; it relies on Blt having checked that both
// rectangles fit.
HRESULT Surface::DrawIntoSurface(const RECT& target, Surface& source, const RECT& from) {
  if (m_yuy2) return DDERR_UNSUPPORTED;  // blits convert to RGB only
  const int tw = target.right - target.left, th = target.bottom - target.top;
  const int sw = from.right - from.left, sh = from.bottom - from.top;
  for (int y = 0; y < th; ++y) {
    const int sy = SourceIndex(y, th, from.top, sh);
    uint8_t* row = m_bits.data() + static_cast<size_t>(target.top + y) * m_pitch + target.left * 4;
    for (int x = 0; x < tw; ++x) {
      const uint32_t v = source.PixelXrgb(SourceIndex(x, tw, from.left, sw), sy);
      std::memcpy(row + x * 4, &v, 4);
    }
  }
  return DD_OK;
}

HRESULT STDMETHODCALLTYPE Surface::Blt(LPRECT destRect, IDirectDrawSurface7* sourceInterface, LPRECT sourceRect,
                                       DWORD /*flags*/, DDBLTFX* fx) {
  if (!sourceInterface || fx) return DDERR_UNSUPPORTED;  // colour fills and effects are not offered
  Surface* source = dynamic_cast<Surface*>(sourceInterface);
  // Must come before the locks: a surface blitted onto itself would lock one mutex twice. The cast
  // also turns away other implementations of the interface.
  if (!source || source == this || source->m_primary) return DDERR_INVALIDPARAMS;
  // Takes both locks without deadlock, even if another thread blits in the opposite direction.
  std::scoped_lock guard(m_stateLock, source->m_stateLock);
  if (m_lost || source->m_lost) return DDERR_SURFACELOST;
  if (m_locked || source->m_locked) return DDERR_SURFACEBUSY;
  RECT from = sourceRect ? *sourceRect : RECT{0, 0, source->m_width, source->m_height};
  if (from.left < 0 || from.top < 0 || from.right > source->m_width || from.bottom > source->m_height ||
      from.left >= from.right || from.top >= from.bottom)
    return DDERR_INVALIDRECT;
  RECT target{};
  if (destRect) {
    target = *destRect;
  } else if (m_primary) {
    HWND window = nullptr;
    RECT client{};
    POINT origin{0, 0};
    // The client rectangle starts at 0,0 and is moved to its place on the screen. An empty client
    // area therefore ends in DDERR_INVALIDRECT below. Without a usable window the whole screen is
    // the target, and DrawIntoWindow decides the result.
    if (m_clipper && SUCCEEDED(m_clipper->GetHWnd(&window)) && GetClientRect(window, &client) &&
        ClientToScreen(window, &origin)) {
      target = client;
      OffsetRect(&target, origin.x, origin.y);
    } else {
      target = RECT{0, 0, qmddraw::kScreenWidth, qmddraw::kScreenHeight};
    }
  } else {
    target = RECT{0, 0, m_width, m_height};
  }
  if (target.left >= target.right || target.top >= target.bottom) return DDERR_INVALIDRECT;
  // A primary target may reach beyond the screen, since it is clipped to the window later.
  if (!m_primary && (target.left < 0 || target.top < 0 || target.right > m_width || target.bottom > m_height))
    return DDERR_INVALIDRECT;
  if (TakeFault(&qmddraw::testing::Faults::failBlt)) return DDERR_GENERIC;
  return m_primary ? DrawIntoWindow(target, *source, from) : DrawIntoSurface(target, *source, from);
}

class DirectDraw final : public RefCounted<IDirectDraw7> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IDirectDraw7 || iid == IID_IUnknown) {
      *out = static_cast<IDirectDraw7*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND window, DWORD flags) override {
    if (flags != DDSCL_NORMAL || (window && !IsWindow(window))) return DDERR_INVALIDPARAMS;
    return DD_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateSurface(DDSURFACEDESC2* desc, IDirectDrawSurface7** out,
                                          IUnknown* outer) override {
    if (!out) return DDERR_INVALIDPARAMS;
    *out = nullptr;
    if (!desc || desc->dwSize != sizeof(DDSURFACEDESC2) || outer || !(desc->dwFlags & DDSD_CAPS))
      return DDERR_INVALIDPARAMS;
    const DWORD caps = desc->ddsCaps.dwCaps;
    const bool primary = (caps & DDSCAPS_PRIMARYSURFACE) != 0;
    bool yuy2 = false;
    int width = qmddraw::kScreenWidth, height = qmddraw::kScreenHeight;
    if (primary) {
      // The primary surface takes its size and format from the screen, so a caller may not specify
      // them.
      if (desc->dwFlags & (DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT)) return DDERR_INVALIDPARAMS;
    } else {
      if (!(caps & DDSCAPS_OFFSCREENPLAIN) || (desc->dwFlags & (DDSD_WIDTH | DDSD_HEIGHT)) != (DDSD_WIDTH | DDSD_HEIGHT))
        return DDERR_INVALIDPARAMS;
      // The sizes are unsigned, so a negative value arrives as a huge one and is refused before
      // the casts to int.
      if (desc->dwWidth == 0 || desc->dwHeight == 0 || desc->dwWidth > qmddraw::kMaxSurfaceSide ||
          desc->dwHeight > qmddraw::kMaxSurfaceSide) {
        Log("DirectDraw: bad surface size\n");
        return DDERR_INVALIDPARAMS;
      }
      width = static_cast<int>(desc->dwWidth);
      height = static_cast<int>(desc->dwHeight);
      // Without a pixel format the surface is 32-bit RGB.
      if (desc->dwFlags & DDSD_PIXELFORMAT) {
        const DDPIXELFORMAT& f = desc->ddpfPixelFormat;
        if ((f.dwFlags & DDPF_FOURCC) && f.dwFourCC == kFourccYuy2) {
          if (width % 2) return DDERR_INVALIDPARAMS;
          yuy2 = true;
        } else if (!((f.dwFlags & DDPF_RGB) && f.dwRGBBitCount == 32)) {
          Log("DirectDraw: only YUY2 and 32-bit RGB surfaces\n");
          return DDERR_INVALIDPIXELFORMAT;
        }
      }
    }
    if (TakeFault(&qmddraw::testing::Faults::failCreateSurface)) return DDERR_OUTOFMEMORY;
    try {
      *out = new Surface(this, primary, yuy2, width, height);
    } catch (const std::bad_alloc&) {
      return DDERR_OUTOFMEMORY;
    }
    return DD_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateClipper(DWORD flags, IDirectDrawClipper** out, IUnknown* outer) override {
    if (!out) return DDERR_INVALIDPARAMS;
    *out = nullptr;
    if (flags != 0 || outer) return DDERR_INVALIDPARAMS;
    if (TakeFault(&qmddraw::testing::Faults::failClipper)) return DDERR_OUTOFMEMORY;
    *out = new Clipper;
    return DD_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDisplayMode(DDSURFACEDESC2* desc) override {
    if (!desc || desc->dwSize != sizeof(DDSURFACEDESC2)) return DDERR_INVALIDPARAMS;
    std::memset(desc, 0, sizeof(*desc));
    desc->dwSize = sizeof(DDSURFACEDESC2);
    desc->dwFlags = DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    desc->dwWidth = qmddraw::kScreenWidth;
    desc->dwHeight = qmddraw::kScreenHeight;
    Surface::DescribeFormat(false, &desc->ddpfPixelFormat);
    return DD_OK;
  }
};

}  // namespace

HRESULT DirectDrawCreateEx(GUID* driver, LPVOID* out, REFIID iid, IUnknown* outer) {
  if (!out) return DDERR_INVALIDPARAMS;
  *out = nullptr;
  // Checked before the fault, so a refused call does not use one up.
  if (driver || outer || iid != IID_IDirectDraw7) return DDERR_INVALIDPARAMS;
  if (TakeFault(&qmddraw::testing::Faults::failCreate)) return DDERR_GENERIC;
  *out = static_cast<IDirectDraw7*>(new DirectDraw);
  return DD_OK;
}

namespace qmddraw::testing {
void SetFaults(const Faults& faults) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_faults = faults;
}
// Returns the counts still unspent, which shows whether the planned failures took place.
Faults CurrentFaults() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_faults;
}
void ClearFaults() { SetFaults(Faults{}); }
static void Lose(bool primary) {
  // Held for the whole walk, so no listed surface can finish its destructor meanwhile.
  std::lock_guard<std::mutex> guard(g_lock);
  for (Surface* s : g_surfaces)
    if (s->Primary() == primary) s->MarkLost();
}
void LoseOffscreenSurfaces() { Lose(false); }
void LosePrimarySurfaces() { Lose(true); }
size_t LiveObjects() { return g_live.load(); }
uint64_t WindowBlits() { return g_windowBlits.load(); }
}  // namespace qmddraw::testing
