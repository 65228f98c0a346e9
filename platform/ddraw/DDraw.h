// DirectDraw 7 for preview output: surfaces kept in memory and shown in the
// GUI layer's windows.
//
// The primary surface stands for the screen: it has no pixels of its own. A
// blit into it with a clipper bound to a window is stretched, converted to
// 32-bit RGB, clipped to the window's client area and handed to the window
// (GetDC, SetDIBitsToDevice, ReleaseDC). Off-screen surfaces hold YUY2 or
// 32-bit RGB pixels (the screen format, X8R8G8B8) in rows whose pitch is a
// multiple of 16 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/Com.h"
#include "platform/win/WinTypes.h"

inline constexpr IID IID_IDirectDraw7 = MakeGuid("{15e65ec0-3b9c-11d2-b92f-00609797ea5b}");
inline constexpr IID IID_IDirectDrawSurface7 = MakeGuid("{06675a80-3b9b-11d2-b92f-00609797ea5b}");
inline constexpr IID IID_IDirectDrawClipper = MakeGuid("{6c14db85-a733-11ce-a521-0020af0be560}");

constexpr HRESULT MakeDdResult(unsigned code) { return static_cast<HRESULT>(0x88760000u | code); }
inline constexpr HRESULT DD_OK = 0;
inline constexpr HRESULT DDERR_GENERIC = E_FAIL;
inline constexpr HRESULT DDERR_INVALIDPARAMS = E_INVALIDARG;
inline constexpr HRESULT DDERR_OUTOFMEMORY = E_OUTOFMEMORY;
inline constexpr HRESULT DDERR_UNSUPPORTED = E_NOTIMPL;
inline constexpr HRESULT DDERR_INVALIDPIXELFORMAT = MakeDdResult(145);
inline constexpr HRESULT DDERR_INVALIDRECT = MakeDdResult(150);
inline constexpr HRESULT DDERR_NOCLIPLIST = MakeDdResult(205);
inline constexpr HRESULT DDERR_SURFACEBUSY = MakeDdResult(430);
inline constexpr HRESULT DDERR_SURFACELOST = MakeDdResult(450);
inline constexpr HRESULT DDERR_NOTLOCKED = MakeDdResult(584);
inline constexpr HRESULT DDERR_INVALIDOBJECT = MakeDdResult(130);
static_assert(DDERR_SURFACELOST == static_cast<HRESULT>(0x887601C2u));

inline constexpr DWORD DDSCL_NORMAL = 0x00000008;

inline constexpr DWORD DDSD_CAPS = 0x00000001;
inline constexpr DWORD DDSD_HEIGHT = 0x00000002;
inline constexpr DWORD DDSD_WIDTH = 0x00000004;
inline constexpr DWORD DDSD_PITCH = 0x00000008;
inline constexpr DWORD DDSD_PIXELFORMAT = 0x00001000;
inline constexpr DWORD DDSD_LPSURFACE = 0x00000800;

inline constexpr DWORD DDSCAPS_OFFSCREENPLAIN = 0x00000040;
inline constexpr DWORD DDSCAPS_PRIMARYSURFACE = 0x00000200;
inline constexpr DWORD DDSCAPS_SYSTEMMEMORY = 0x00000800;
inline constexpr DWORD DDSCAPS_VIDEOMEMORY = 0x00004000;

inline constexpr DWORD DDPF_FOURCC = 0x00000004;
inline constexpr DWORD DDPF_RGB = 0x00000040;

inline constexpr DWORD DDLOCK_WAIT = 0x00000001;
inline constexpr DWORD DDBLT_WAIT = 0x01000000;

inline constexpr DWORD kFourccYuy2 = 0x32595559u;  // 'Y' 'U' 'Y' '2'

struct DDCOLORKEY {
  DWORD dwColorSpaceLowValue;
  DWORD dwColorSpaceHighValue;
};

struct DDPIXELFORMAT {
  DWORD dwSize;  // 32
  DWORD dwFlags;
  DWORD dwFourCC;
  DWORD dwRGBBitCount;
  DWORD dwRBitMask;
  DWORD dwGBitMask;
  DWORD dwBBitMask;
  DWORD dwRGBAlphaBitMask;
};
static_assert(sizeof(DDPIXELFORMAT) == 32);

struct DDSCAPS2 {
  DWORD dwCaps;
  DWORD dwCaps2;
  DWORD dwCaps3;
  DWORD dwCaps4;
};

// The surface description; dwSize must be sizeof(DDSURFACEDESC2) (136 bytes
// on this 64-bit platform, the surface pointer being 8 bytes).
struct DDSURFACEDESC2 {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwHeight;
  DWORD dwWidth;
  LONG lPitch;
  DWORD dwBackBufferCount;
  DWORD dwMipMapCount;
  DWORD dwAlphaBitDepth;
  DWORD dwReserved;
  LPVOID lpSurface;
  DDCOLORKEY ddckCKDestOverlay;
  DDCOLORKEY ddckCKDestBlt;
  DDCOLORKEY ddckCKSrcOverlay;
  DDCOLORKEY ddckCKSrcBlt;
  DDPIXELFORMAT ddpfPixelFormat;
  DDSCAPS2 ddsCaps;
  DWORD dwTextureStage;
};
static_assert(sizeof(DDSURFACEDESC2) == 136);

struct DDBLTFX;  // no blit effects are offered; pass nullptr

struct IDirectDrawClipper : public IUnknown {
  STDMETHOD(SetHWnd)(DWORD flags, HWND window) PURE;
  STDMETHOD(GetHWnd)(HWND* window) PURE;
};

struct IDirectDrawSurface7 : public IUnknown {
  // rect nullptr: the whole surface. lpSurface points at the rectangle's first pixel.
  STDMETHOD(Lock)(LPRECT rect, DDSURFACEDESC2* desc, DWORD flags, HANDLE event) PURE;
  STDMETHOD(Unlock)(LPRECT rect) PURE;
  STDMETHOD(IsLost)() PURE;
  STDMETHOD(Restore)() PURE;
  // Stretches the source rectangle (nullptr: all of source) into the target
  // rectangle (nullptr: all of this surface, or for the primary surface the
  // clipper window's client area in screen coordinates).
  STDMETHOD(Blt)(LPRECT destRect, IDirectDrawSurface7* source, LPRECT sourceRect, DWORD flags, DDBLTFX* fx) PURE;
  STDMETHOD(SetClipper)(IDirectDrawClipper* clipper) PURE;
  STDMETHOD(GetClipper)(IDirectDrawClipper** clipper) PURE;
  STDMETHOD(GetSurfaceDesc)(DDSURFACEDESC2* desc) PURE;
  STDMETHOD(GetPixelFormat)(DDPIXELFORMAT* format) PURE;
};

struct IDirectDraw7 : public IUnknown {
  STDMETHOD(SetCooperativeLevel)(HWND window, DWORD flags) PURE;
  STDMETHOD(CreateSurface)(DDSURFACEDESC2* desc, IDirectDrawSurface7** surface, IUnknown* outer) PURE;
  STDMETHOD(CreateClipper)(DWORD flags, IDirectDrawClipper** clipper, IUnknown* outer) PURE;
  STDMETHOD(GetDisplayMode)(DDSURFACEDESC2* desc) PURE;
};

// driver nullptr: the default display driver; iid must be IID_IDirectDraw7.
HRESULT DirectDrawCreateEx(GUID* driver, LPVOID* out, REFIID iid, IUnknown* outer);

namespace qmddraw {
// The size of the screen the primary surface stands for.
inline constexpr int kScreenWidth = 3840;
inline constexpr int kScreenHeight = 2160;
// The largest off-screen surface side.
inline constexpr int kMaxSurfaceSide = 8192;

namespace testing {
// Faults for tests: each count makes that many of the next calls fail.
struct Faults {
  int failCreate = 0;         // DirectDrawCreateEx
  int failCreateSurface = 0;  // CreateSurface
  int failClipper = 0;        // CreateClipper
  int failLock = 0;
  int failUnlock = 0;
  int failBlt = 0;
  int failRestore = 0;
};
void SetFaults(const Faults& faults);
Faults CurrentFaults();
void ClearFaults();
// Marks every live surface of that kind lost (as a display mode change does).
void LoseOffscreenSurfaces();
void LosePrimarySurfaces();
// Live DirectDraw objects, surfaces and clippers of this process.
size_t LiveObjects();
// Blits that reached a window.
uint64_t WindowBlits();
}  // namespace testing
}  // namespace qmddraw
