// A look at what the graph tells the real card video renderer: registered at
// run time under the renderer's CLSID, the spy's factory aggregates the
// plug-in's own renderer (created through the plug-in's factory from the
// registry store) and answers only the configuration interface itself,
// passing every call on to the renderer and keeping the source kinds given.
// Everything else (pins, filter, clock) is the plug-in's object unchanged.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "filters/video/CardVideoRendererConfig.h"
#include "platform/com/Com.h"

namespace qmfiles_test {

class RendererSpy {
 public:
  // The source kinds given to renderers created since the last Clear.
  static std::vector<int> SourceKinds() {
    std::lock_guard<std::mutex> lock(Lock());
    return Kinds();
  }
  static void Clear() {
    std::lock_guard<std::mutex> lock(Lock());
    Kinds().clear();
  }
  static int Alive() { return AliveCount().load(); }

  // Puts the spy's factory in front of the plug-in's; false when the plug-in
  // cannot be reached through the store.
  static bool Register() {
    if (FAILED(CoGetClassObject(CLSID_CardVideoRenderer, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                reinterpret_cast<void**>(&RealFactory()))))
      return false;
    static Factory factory;
    return SUCCEEDED(CoRegisterClassObject(CLSID_CardVideoRenderer, &factory, CLSCTX_INPROC_SERVER,
                                           REGCLS_MULTIPLEUSE, &Cookie()));
  }
  static void Revoke() {
    CoRevokeClassObject(Cookie());
    if (RealFactory()) RealFactory()->Release();
    RealFactory() = nullptr;
  }

 private:
  static std::mutex& Lock() {
    static std::mutex m;
    return m;
  }
  static std::vector<int>& Kinds() {
    static std::vector<int> k;
    return k;
  }
  static std::atomic<int>& AliveCount() {
    static std::atomic<int> n{0};
    return n;
  }
  static IClassFactory*& RealFactory() {
    static IClassFactory* f = nullptr;
    return f;
  }
  static DWORD& Cookie() {
    static DWORD c = 0;
    return c;
  }

  // The outer object: its own identity, the configuration interface, and the
  // plug-in's renderer aggregated for everything else.
  class Outer final : public IUnknown {
   public:
    Outer() : config_(this) { ++AliveCount(); }
    HRESULT Attach() {
      HRESULT hr = RealFactory()->CreateInstance(this, IID_IUnknown, reinterpret_cast<void**>(&inner_));
      if (FAILED(hr)) return hr;
      // A pointer the outer keeps to an interface of its inner object holds no
      // reference on the outer.
      hr = inner_->QueryInterface(IID_ICardVideoRendererConfig, reinterpret_cast<void**>(&innerConfig_));
      if (SUCCEEDED(hr)) Release();
      return hr;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
      if (!ppv) return E_POINTER;
      if (iid == IID_IUnknown) {
        *ppv = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
      }
      if (iid == IID_ICardVideoRendererConfig && innerConfig_) {
        *ppv = static_cast<ICardVideoRendererConfig*>(&config_);
        AddRef();
        return S_OK;
      }
      if (!inner_) return E_NOINTERFACE;
      return inner_->QueryInterface(iid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
      const ULONG left = --refs_;
      if (left == 0) {
        refs_ = 1;  // the releases below come back through this object
        if (innerConfig_) {
          AddRef();
          innerConfig_->Release();
        }
        if (inner_) inner_->Release();
        --AliveCount();
        delete this;
      }
      return left;
    }

   private:
    class Config : public ICardVideoRendererConfig {
     public:
      explicit Config(Outer* outer) : outer_(outer) {}
      HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
        return outer_->QueryInterface(iid, ppv);
      }
      ULONG STDMETHODCALLTYPE AddRef() override { return outer_->AddRef(); }
      ULONG STDMETHODCALLTYPE Release() override { return outer_->Release(); }
      ICardVideoRendererConfig* C() { return outer_->innerConfig_; }
      HRESULT STDMETHODCALLTYPE SetCardIndex(int n) override { return C()->SetCardIndex(n); }
      HRESULT STDMETHODCALLTYPE SetOutputMode(int n) override { return C()->SetOutputMode(n); }
      HRESULT STDMETHODCALLTYPE SetRenderTarget(int n) override { return C()->SetRenderTarget(n); }
      HRESULT STDMETHODCALLTYPE SetFieldOrder(int n) override { return C()->SetFieldOrder(n); }
      HRESULT STDMETHODCALLTYPE SetSourceRect(RECT r) override { return C()->SetSourceRect(r); }
      HRESULT STDMETHODCALLTYPE SetTargetRect(int l, int t, int r, int b) override {
        return C()->SetTargetRect(l, t, r, b);
      }
      HRESULT STDMETHODCALLTYPE SetStartTime(REFERENCE_TIME t) override { return C()->SetStartTime(t); }
      HRESULT STDMETHODCALLTYPE GetLastFrameTime(int* s, REFERENCE_TIME* t) override {
        return C()->GetLastFrameTime(s, t);
      }
      HRESULT STDMETHODCALLTYPE GetMediaType(CMediaType* pmt) override { return C()->GetMediaType(pmt); }
      HRESULT STDMETHODCALLTYPE SetSyncMode(int n) override { return C()->SetSyncMode(n); }
      HRESULT STDMETHODCALLTYPE SetReservedValue1(int n) override { return C()->SetReservedValue1(n); }
      HRESULT STDMETHODCALLTYPE SetReservedValue2(int n) override { return C()->SetReservedValue2(n); }
      HRESULT STDMETHODCALLTYPE SetTimeWindow(REFERENCE_TIME a, REFERENCE_TIME b, REFERENCE_TIME c) override {
        return C()->SetTimeWindow(a, b, c);
      }
      HRESULT STDMETHODCALLTYPE SetStopTime(REFERENCE_TIME t) override { return C()->SetStopTime(t); }
      HRESULT STDMETHODCALLTYPE SetReservedFlag(int n) override { return C()->SetReservedFlag(n); }
      HRESULT STDMETHODCALLTYPE SetAutoComplete(int n) override { return C()->SetAutoComplete(n); }
      HRESULT STDMETHODCALLTYPE SetRenderSuspended(int n) override { return C()->SetRenderSuspended(n); }
      HRESULT STDMETHODCALLTYPE GetRendering(int* p) override { return C()->GetRendering(p); }
      HRESULT STDMETHODCALLTYPE SetFrameRate(float f) override { return C()->SetFrameRate(f); }
      HRESULT STDMETHODCALLTYPE SetSourceKind(int n) override {
        {
          std::lock_guard<std::mutex> lock(Lock());
          Kinds().push_back(n);
        }
        return C()->SetSourceKind(n);
      }
      HRESULT STDMETHODCALLTYPE SetMosaicRectangles(const MosaicRectangle* p, unsigned n) override {
        return C()->SetMosaicRectangles(p, n);
      }
      HRESULT STDMETHODCALLTYPE SetTimestampMode(unsigned n) override { return C()->SetTimestampMode(n); }
      HRESULT STDMETHODCALLTYPE EnableRateConversion(int n) override { return C()->EnableRateConversion(n); }

     private:
      Outer* outer_;
    };

    ~Outer() = default;
    std::atomic<ULONG> refs_{1};
    IUnknown* inner_ = nullptr;
    ICardVideoRendererConfig* innerConfig_ = nullptr;
    Config config_;
  };

  class Factory : public IClassFactory {
   public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
      if (!ppv) return E_POINTER;
      if (iid == IID_IUnknown || iid == IID_IClassFactory) {
        *ppv = static_cast<IClassFactory*>(this);
        return S_OK;
      }
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
      if (!ppv) return E_POINTER;
      *ppv = nullptr;
      if (outer) return CLASS_E_NOAGGREGATION;
      Outer* spy = new Outer;
      HRESULT hr = spy->Attach();
      if (SUCCEEDED(hr)) hr = spy->QueryInterface(iid, ppv);
      spy->Release();
      return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
  };
};

}  // namespace qmfiles_test
