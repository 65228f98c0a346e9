/*
 * Keeps one process-wide table of windows and one of open device contexts, both behind a single
 * mutex, and answers calls by looking handles up in them. Pixels go from a window's picture into a
 * private canvas in GetDC, are changed there by SetDIBitsToDevice, and are swapped back by
 * ReleaseDC if the window still exists at the same size. Preview windows and layer windows share
 * the table and the handle counter, but only layer windows carry the extra owner, parent and
 * control data. Calls that notify the presenter copy its pointer under the lock and call it after
 * unlocking, so it can call back into these functions without deadlocking on the non-recursive
 * mutex.
 */
#include "platform/gui/Gui.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/win/Kernel.h"

namespace {

// Bounds the memory of one picture: 8192 x 8192 words of 4 bytes is 256 MB. Creating, registering
// and SetWindowGeometry refuse a larger side, while NoteClientSize cuts it down to this.
constexpr int kMaxClientSide = 8192;

// Record behind a window handle. It is shared so that an open device context can outlive the
// window's entry in the table. picture.pixels must hold exactly width * height words, since the
// drawing and resizing code indexes by those sizes.
struct WindowState {
  std::string title;
  int screenX = 0;
  int screenY = 0;
  qmgui::Picture picture;  // width/height are the client size
  uint64_t shownSerial = 0;
  bool layer = false;
  qmgui::LayerWindow info;
  // Counter value the handle was built from; filled in for layer windows only.
  uint64_t order = 0;
};

// One open device context. Its size is fixed when GetDC runs, so drawing is clipped against the
// canvas actually held even if the window is resized meanwhile.
struct DcState {
  HWND window = nullptr;
  std::shared_ptr<WindowState> state;  // keeps the record while the context is out
  int width = 0;
  int height = 0;
  std::vector<uint32_t> canvas;
};

// State shared by all threads; the lock covers each of the other fields and the window records
// reached through them.
struct Registry {
  std::mutex lock;
  std::map<HWND, std::shared_ptr<WindowState>> windows;
  std::map<HDC, std::unique_ptr<DcState>> dcs;
  uintptr_t nextWindow = 0;
  uintptr_t nextDc = 0;
  qmgui::Presenter* presenter = nullptr;
  uint64_t getDcCalls = 0;
};

Registry& Reg() {
  static Registry* registry = new Registry;  // outlives static destructors of users
  return *registry;
}

void Log(const char* text) { OutputDebugString(text); }

// The caller must already hold r.lock. Returns null for an unknown handle.
std::shared_ptr<WindowState> Find(Registry& r, HWND window) {
  auto it = r.windows.find(window);
  return it == r.windows.end() ? nullptr : it->second;
}

// Keeps the top-left part that fits both sizes and gives the rest the fill word. Going from 4x2 to
// 3x5 copies 2 rows of 3 pixels (12 bytes each) and leaves 3 filled rows below. The serial is left
// to the caller.
void Resize(qmgui::Picture& picture, int width, int height, uint32_t fill = 0) {
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height, fill);
  const int rows = std::min(height, picture.height);
  const int cols = std::min(width, picture.width);
  for (int y = 0; y < rows; ++y)
    std::memcpy(&pixels[static_cast<size_t>(y) * width], &picture.pixels[static_cast<size_t>(y) * picture.width],
                static_cast<size_t>(cols) * 4);
  picture.pixels.swap(pixels);
  picture.width = width;
  picture.height = height;
}

}  // namespace

BOOL IsWindow(HWND window) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> guard(r.lock);
  return Find(r, window) ? TRUE : FALSE;
}

BOOL GetClientRect(HWND window, LPRECT rect) {
  if (!rect) return FALSE;
  Registry& r = Reg();
  std::lock_guard<std::mutex> guard(r.lock);
  auto state = Find(r, window);
  if (!state) return FALSE;
  rect->left = 0;
  rect->top = 0;
  rect->right = state->picture.width;
  rect->bottom = state->picture.height;
  return TRUE;
}

BOOL ClientToScreen(HWND window, LPPOINT point) {
  if (!point) return FALSE;
  Registry& r = Reg();
  std::lock_guard<std::mutex> guard(r.lock);
  auto state = Find(r, window);
  if (!state) return FALSE;
  point->x += state->screenX;
  point->y += state->screenY;
  return TRUE;
}

BOOL OffsetRect(LPRECT rect, int dx, int dy) {
  if (!rect) return FALSE;
  rect->left += dx;
  rect->right += dx;
  rect->top += dy;
  rect->bottom += dy;
  return TRUE;
}

// Copies the whole picture, so drawing stays unseen until ReleaseDC. With two contexts open on one
// window, the one released last replaces the other's result, because whole canvases are swapped.
HDC GetDC(HWND window) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> guard(r.lock);
  ++r.getDcCalls;
  auto state = Find(r, window);
  if (!state) {
    Log("GetDC: unknown window\n");
    return nullptr;
  }
  auto dc = std::make_unique<DcState>();
  dc->window = window;
  dc->state = state;
  dc->width = state->picture.width;
  dc->height = state->picture.height;
  dc->canvas = state->picture.pixels;
  // The first context gets 0x18, the next 0x28; window handles end in 4 instead of 8. The two
  // kinds therefore never share a value, and counting up first keeps the number from being zero.
  HDC handle = reinterpret_cast<HDC>((++r.nextDc) << 4 | 0x8);
  r.dcs.emplace(handle, std::move(dc));
  return handle;
}

// Returns 1 whenever the context existed and belonged to the window, even if its drawing was
// dropped because the window is gone or has another size.
int ReleaseDC(HWND window, HDC dc) {
  qmgui::Presenter* presenter = nullptr;
  bool published = false;
  {
    Registry& r = Reg();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.dcs.find(dc);
    // A wrong window leaves the context open, so it can still be released with the right one.
    if (it == r.dcs.end() || it->second->window != window) return 0;
    std::unique_ptr<DcState> state = std::move(it->second);
    r.dcs.erase(it);
    auto live = Find(r, window);
    // A window resized or destroyed while the context was out keeps its own picture.
    if (live && live == state->state && live->picture.width == state->width && live->picture.height == state->height) {
      // Sizes were just compared, so swapping keeps the pixel count right and avoids a second copy
      // under the lock.
      live->picture.pixels.swap(state->canvas);
      ++live->picture.serial;
      presenter = r.presenter;
      published = true;
    }
  }
  if (published && presenter) presenter->PictureReady(window);
  return 1;
}

// Draws into the context's canvas only; the window's picture is untouched. A result of 0 can also
// mean that valid input was clipped away completely.
int SetDIBitsToDevice(HDC dc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc, UINT startScan,
                      UINT lines, const void* bits, const BITMAPINFO* info, UINT colorUse) {
  if (!bits || !info || colorUse != DIB_RGB_COLORS) return 0;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biPlanes != 1 || h.biBitCount != 32 || h.biCompression != BI_RGB ||
      h.biWidth <= 0 || h.biHeight == 0 || h.biWidth > 65536 || h.biHeight > 65536 || h.biHeight < -65536) {
    Log("SetDIBitsToDevice: only uncompressed 32-bit bitmaps are drawn\n");
    return 0;
  }
  const int64_t bmWidth = h.biWidth;
  // Widened before negating, so the arithmetic below is done in 64 bits.
  const int64_t bmHeight = h.biHeight < 0 ? -static_cast<int64_t>(h.biHeight) : h.biHeight;
  const bool topDown = h.biHeight < 0;
  // The lines given are startScan .. startScan + lines - 1 of the bitmap
  // (counted from its bottom line for a bottom-up bitmap, as Windows does).
  if (startScan != 0 || lines == 0) return 0;
  // Rows of the bitmap beyond the lines supplied are not in the caller's buffer and must not be
  // read.
  const int64_t givenLines = std::min<int64_t>(lines, bmHeight);

  Registry& r = Reg();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.dcs.find(dc);
  if (it == r.dcs.end()) return 0;
  DcState& d = *it->second;
  int drawn = 0;
  const auto* src = static_cast<const uint32_t*>(bits);
  // Only rows inside both the bitmap and the client area are visited.
  const int64_t firstRow = std::max<int64_t>({0, -static_cast<int64_t>(ySrc), -static_cast<int64_t>(yDest)});
  // With yDest -10, ySrc 0, height and bitmap height 100 and a canvas 50 high, rows 10 to 59 are
  // visited: row 10 lands on canvas row 0 and row 59 on row 49.
  const int64_t endRow = std::min<int64_t>({static_cast<int64_t>(height), bmHeight - ySrc, d.height - static_cast<int64_t>(yDest)});
  for (int64_t row = firstRow; row < endRow; ++row) {
    const int64_t sy = ySrc + row;           // source row from the top of the picture
    const int64_t dy = yDest + row;
    if (sy < 0 || sy >= bmHeight || dy < 0 || dy >= d.height) continue;
    const int64_t memRow = topDown ? sy : bmHeight - 1 - sy;  // row in memory order
    // For a bottom-up bitmap 100 high with 40 lines given, picture row 59 maps to memory row 40
    // and is skipped, while row 60 maps to 39 and is drawn.
    if (memRow >= givenLines) continue;
    // Same clipping across the row: x0 skips columns left of the canvas or the bitmap, x1 stops at
    // the nearest right edge.
    int64_t x0 = std::max<int64_t>({0, -static_cast<int64_t>(xDest), -static_cast<int64_t>(xSrc)});
    int64_t x1 = std::min<int64_t>({static_cast<int64_t>(width), d.width - static_cast<int64_t>(xDest),
                                    bmWidth - static_cast<int64_t>(xSrc)});
    if (x1 <= x0) continue;
    // At 32 bits per pixel a row has no padding, so memRow * bmWidth is the exact word offset. The
    // words are copied unchanged, fourth byte included.
    std::memcpy(&d.canvas[static_cast<size_t>(dy * d.width + xDest + x0)], &src[memRow * bmWidth + xSrc + x0],
                static_cast<size_t>(x1 - x0) * 4);
    ++drawn;
  }
  return drawn;
}

namespace qmgui {

// The new window starts with a zeroed picture at serial 0, which means nothing has been published
// yet.
HWND CreateWindowHandle(const char* title, int screenX, int screenY, int clientWidth, int clientHeight) {
  if (clientWidth <= 0 || clientHeight <= 0 || clientWidth > kMaxClientSide || clientHeight > kMaxClientSide) {
    Log("CreateWindowHandle: bad client size\n");
    return nullptr;
  }
  auto state = std::make_shared<WindowState>();
  state->title = title ? title : "";
  state->screenX = screenX;
  state->screenY = screenY;
  state->picture.width = clientWidth;
  state->picture.height = clientHeight;
  state->picture.pixels.assign(static_cast<size_t>(clientWidth) * clientHeight, 0);
  HWND handle;
  Presenter* presenter;
  {
    Registry& r = Reg();
    std::lock_guard<std::mutex> guard(r.lock);
    handle = reinterpret_cast<HWND>((++r.nextWindow) << 4 | 0x4);
    r.windows.emplace(handle, std::move(state));
    presenter = r.presenter;
  }
  if (presenter) presenter->WindowCreated(handle);
  return handle;
}

// Removes just this entry. A context still open on the window keeps the record alive and can be
// released, but publishes nothing.
BOOL DestroyWindowHandle(HWND window) {
  Presenter* presenter;
  {
    Registry& r = Reg();
    std::lock_guard<std::mutex> guard(r.lock);
    if (!r.windows.erase(window)) return FALSE;
    presenter = r.presenter;
  }
  if (presenter) presenter->WindowDestroyed(window);
  return TRUE;
}

BOOL SetWindowGeometry(HWND window, int screenX, int screenY, int clientWidth, int clientHeight) {
  if (clientWidth <= 0 || clientHeight <= 0 || clientWidth > kMaxClientSide || clientHeight > kMaxClientSide)
    return FALSE;
  Presenter* presenter;
  {
    Registry& r = Reg();
    std::lock_guard<std::mutex> guard(r.lock);
    auto state = Find(r, window);
    if (!state) return FALSE;
    state->screenX = screenX;
    state->screenY = screenY;
    // A pure move keeps pixels and serial. A size change counts as a new picture, so the serial
    // can rise without any drawing. New area is zeroed here, for layer windows too.
    if (clientWidth != state->picture.width || clientHeight != state->picture.height) {
      Resize(state->picture, clientWidth, clientHeight);
      ++state->picture.serial;
    }
    presenter = r.presenter;
  }
  if (presenter) presenter->WindowChanged(window);
  return TRUE;
}

// Hands out a full copy made under the lock; out is left as it was when the window is unknown.
bool LatestPicture(HWND window, Picture* out) {
  if (!out) return false;
  Registry& r = Reg();
  std::lock_guard<std::mutex> guard(r.lock);
  auto state = Find(r, window);
  if (!state) return false;
  *out = state->picture;
  return true;
}

size_t WindowCount() {
  Registry& r = Reg();
  std::lock_guard<std::mutex> guard(r.lock);
  return r.windows.size();
}

size_t OpenDcCount() {
  Registry& r = Reg();
  std::lock_guard<std::mutex> guard(r.lock);
  return r.dcs.size();
}

uint64_t GetDcCalls() {
  Registry& r = Reg();
  std::lock_guard<std::mutex> guard(r.lock);
  return r.getDcCalls;
}

Presenter* SetPresenter(Presenter* presenter) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> guard(r.lock);
  // After the swap the parameter holds the earlier presenter. The registry does not own either
  // one.
  std::swap(r.presenter, presenter);
  return presenter;
}

// Includes layer windows; FindLayerWindow tells them apart.
std::vector<HWND> Windows() {
  Registry& r = Reg();
  std::lock_guard<std::mutex> guard(r.lock);
  std::vector<HWND> out;
  for (auto& entry : r.windows) out.push_back(entry.first);
  return out;
}

// Stores the origin without notifying the presenter, unlike SetWindowGeometry.
void NoteScreenOrigin(HWND window, int screenX, int screenY) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> guard(r.lock);
  if (auto state = Find(r, window)) {
    state->screenX = screenX;
    state->screenY = screenY;
  }
}

void NotePictureShown(HWND window, uint64_t serial) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> guard(r.lock);
  // Taking the maximum keeps a late report from moving the value back: 5 followed by 4 stays 5.
  if (auto state = Find(r, window)) state->shownSerial = std::max(state->shownSerial, serial);
}

uint64_t ShownSerial(HWND window) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> guard(r.lock);
  auto state = Find(r, window);
  return state ? state->shownSerial : 0;
}

// Accepts a zero-sized client area, which CreateWindowHandle refuses, and does not notify the
// presenter.
HWND RegisterLayerWindow(const LayerWindow& info, int clientWidth, int clientHeight) {
  if (clientWidth < 0 || clientHeight < 0 || clientWidth > kMaxClientSide || clientHeight > kMaxClientSide) {
    Log("RegisterLayerWindow: bad client size\n");
    return nullptr;
  }
  auto state = std::make_shared<WindowState>();
  state->layer = true;
  state->info = info;
  state->picture.width = clientWidth;
  state->picture.height = clientHeight;
  state->picture.pixels.assign(static_cast<size_t>(clientWidth) * clientHeight, info.background);
  Registry& r = Reg();
  std::lock_guard<std::mutex> guard(r.lock);
  state->order = ++r.nextWindow;
  HWND handle = reinterpret_cast<HWND>(state->order << 4 | 0x4);
  r.windows.emplace(handle, std::move(state));
  return handle;
}

// info may be null when only the check is wanted.
bool FindLayerWindow(HWND window, LayerWindow* info) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> guard(r.lock);
  auto state = Find(r, window);
  if (!state || !state->layer) return false;
  if (info) *info = state->info;
  return true;
}

bool SetLayerControlId(HWND window, int controlId) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> guard(r.lock);
  auto state = Find(r, window);
  if (!state || !state->layer) return false;
  state->info.controlId = controlId;
  return true;
}

// A null parent yields the layer windows registered without one.
std::vector<HWND> LayerChildren(HWND parent) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> guard(r.lock);
  std::vector<HWND> out;
  // Handles grow with the order of making, and the map is ordered by handle.
  for (auto& entry : r.windows)
    if (entry.second->layer && entry.second->info.parent == parent) out.push_back(entry.first);
  return out;
}

std::vector<HWND> LayerWindowsOf(DWORD ownerThread) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> guard(r.lock);
  std::vector<HWND> out;
  for (auto& entry : r.windows)
    if (entry.second->layer && entry.second->info.ownerThread == ownerThread) out.push_back(entry.first);
  return out;
}

// Negative sizes are ignored and oversized ones cut to the limit, so the stored size can be
// smaller than the one reported.
void NoteClientSize(HWND window, int clientWidth, int clientHeight) {
  if (clientWidth < 0 || clientHeight < 0) return;
  clientWidth = std::min(clientWidth, kMaxClientSide);
  clientHeight = std::min(clientHeight, kMaxClientSide);
  Registry& r = Reg();
  std::lock_guard<std::mutex> guard(r.lock);
  auto state = Find(r, window);
  if (!state) return;
  if (clientWidth != state->picture.width || clientHeight != state->picture.height) {
    // Layer windows grow in their background colour, others in zero words. A context taken before
    // the change no longer matches the size, so its drawing is dropped on release.
    Resize(state->picture, clientWidth, clientHeight, state->layer ? state->info.background : 0);
    ++state->picture.serial;
  }
}

// Any output pointer may be null. The values are read under one lock, so they belong together.
bool WindowGeometry(HWND window, int* screenX, int* screenY, int* clientWidth, int* clientHeight) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> guard(r.lock);
  auto state = Find(r, window);
  if (!state) return false;
  if (screenX) *screenX = state->screenX;
  if (screenY) *screenY = state->screenY;
  if (clientWidth) *clientWidth = state->picture.width;
  if (clientHeight) *clientHeight = state->picture.height;
  return true;
}

}  // namespace qmgui
