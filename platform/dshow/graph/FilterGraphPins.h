// Reading topology from filters and pins for the graph manager: a releasing
// interface pointer and small queries over IBaseFilter and IPin.
#pragma once

#include <utility>
#include <vector>

#include "platform/dshow/Streams.h"

namespace qmdshow::graph {

// An interface pointer that releases what it holds.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes over a reference (addRef false) or adds one.
  explicit ComPtr(T* p, bool addRef = false) : p_(p) {
    if (p_ && addRef) p_->AddRef();
  }
  ComPtr(const ComPtr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~ComPtr() { Reset(); }
  void Reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T** out() {
    Reset();
    return &p_;
  }
  void** outVoid() { return reinterpret_cast<void**>(out()); }
  // Hands the reference to the caller.
  T* Detach() { return std::exchange(p_, nullptr); }

 private:
  T* p_ = nullptr;
};

// Queries an interface; an empty pointer when the object lacks it.
template <class T>
ComPtr<T> QueryAs(IUnknown* object, REFIID iid) {
  ComPtr<T> p;
  if (object && FAILED(object->QueryInterface(iid, p.outVoid()))) p.Reset();
  return p;
}

// The object's identity (its IUnknown), not AddRef'd; null for a null object.
IUnknown* IdentityOf(IUnknown* object);
// The filter's pins in enumeration order.
std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter);
// PINDIR_INPUT when the direction cannot be read.
PIN_DIRECTION DirectionOf(IPin* pin);
bool IsConnected(IPin* pin);
ComPtr<IPin> PeerOf(IPin* pin);
ComPtr<IBaseFilter> OwnerOf(IPin* pin);
// The unconnected pins of a direction, in enumeration order.
std::vector<ComPtr<IPin>> FreePins(IBaseFilter* filter, PIN_DIRECTION dir);
// The types the pin offers, in enumeration order.
std::vector<CMediaType> TypesOf(IPin* pin);
// Disconnects both sides of a pin's connection (the peer first).
void DisconnectBoth(IPin* pin);

}  // namespace qmdshow::graph
