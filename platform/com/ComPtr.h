// An interface pointer that releases what it holds.
#pragma once

#include <utility>

#include "platform/com/Com.h"

namespace qmcom {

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
  // The same object through another interface; empty when it lacks it.
  template <class U>
  ComPtr<U> As(REFIID iid) const {
    ComPtr<U> q;
    if (p_ && FAILED(p_->QueryInterface(iid, q.outVoid()))) q.Reset();
    return q;
  }

 private:
  T* p_ = nullptr;
};

}  // namespace qmcom
