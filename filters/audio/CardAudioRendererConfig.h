// The private configuration interface of the card audio renderer
// ("VOZA4400DAD AudioRenderer" in libJqQm1k1.so), through which the card
// library configures the filter it created by CLSID. Methods are COM slots
// 3 to 14 in this order (the render target comes before the card index).
#pragma once

#include "platform/dshow/Streams.h"

inline constexpr CLSID CLSID_CardAudioRenderer = MakeGuid("{2686972A-DC7E-4B35-8A8B-BE89CA0239DC}");
inline constexpr IID IID_ICardAudioRendererConfig = MakeGuid("{9364684C-FFDD-49D3-9AA3-B55976AD0DCC}");
inline constexpr wchar_t kCardAudioRendererName[] = L"VOZA4400DAD AudioRenderer";

struct ICardAudioRendererConfig : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetRenderTarget(int nTarget) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCardIndex(int nCard) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetOutputMode(int nMode) = 0;
  // Levels above 255 become 255.
  virtual HRESULT STDMETHODCALLTYPE SetLevel(unsigned nLevel) = 0;
  // 0 to 3; any other mode becomes 0.
  virtual HRESULT STDMETHODCALLTYPE SetChannelMode(int nMode) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetStartTime(REFERENCE_TIME rtStart) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSyncMode(int nMode) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetTimeWindow(REFERENCE_TIME rtStart, REFERENCE_TIME rtStop,
                                                  REFERENCE_TIME rtMargin) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetAutoComplete(int bAutoComplete) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetStopTime(REFERENCE_TIME rtStop) = 0;
  // S_FALSE on success.
  virtual HRESULT STDMETHODCALLTYPE SetRenderSuspended(int bSuspended) = 0;
  // S_FALSE on success.
  virtual HRESULT STDMETHODCALLTYPE GetRendering(int* pbRendering) = 0;

 protected:
  ~ICardAudioRendererConfig() = default;
};
