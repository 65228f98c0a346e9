// The private configuration interface of the card video renderer
// ("VOZA4400DAD VideoRenderer" in libJqQm1k2.so), through which the card
// library configures the filter it created by CLSID. Methods are COM slots
// 3 to 25 in this order.
#pragma once

#include <cstdint>

#include "platform/dshow/Streams.h"
#include "sdk/imaging/ops/MosaicRectangle.h"

inline constexpr CLSID CLSID_CardVideoRenderer = MakeGuid("{175BADD4-7C86-43C7-98B1-6F1EA03BCD14}");
inline constexpr IID IID_ICardVideoRendererConfig = MakeGuid("{36FFA716-3FD1-4FAD-B665-50FB26993646}");
inline constexpr wchar_t kCardVideoRendererName[] = L"VOZA4400DAD VideoRenderer";

// One mosaic list holds at most this many rectangles.
inline constexpr unsigned kMaxMosaicRectangles = 100;

struct ICardVideoRendererConfig : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetCardIndex(int nCard) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetOutputMode(int nMode) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetRenderTarget(int nTarget) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetFieldOrder(int nOrder) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSourceRect(RECT rcSource) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetTargetRect(int nLeft, int nTop, int nRight, int nBottom) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetStartTime(REFERENCE_TIME rtStart) = 0;
  // S_FALSE on success.
  virtual HRESULT STDMETHODCALLTYPE GetLastFrameTime(int* pbStreaming, REFERENCE_TIME* prtStamp) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMediaType(CMediaType* pmt) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSyncMode(int nMode) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetReservedValue1(int nValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetReservedValue2(int nValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetTimeWindow(REFERENCE_TIME rtStart, REFERENCE_TIME rtStop,
                                                  REFERENCE_TIME rtMargin) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetStopTime(REFERENCE_TIME rtStop) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetReservedFlag(int bFlag) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetAutoComplete(int bAutoComplete) = 0;
  // S_FALSE on success.
  virtual HRESULT STDMETHODCALLTYPE SetRenderSuspended(int bSuspended) = 0;
  // S_FALSE on success.
  virtual HRESULT STDMETHODCALLTYPE GetRendering(int* pbRendering) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetFrameRate(float fRate) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSourceKind(int nKind) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMosaicRectangles(const MosaicRectangle* pRects, unsigned nCount) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetTimestampMode(unsigned nMode) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnableRateConversion(int bEnable) = 0;

 protected:
  ~ICardVideoRendererConfig() = default;
};
