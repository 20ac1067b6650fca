// com::ComPtr: a counted reference held by a record or a local, released when the
// holder is reset, reassigned or destroyed ("released when the owning record is closed
// or emptied" is a reset of each of its holders).
//
//   com::ComPtr<IWMReader> wm_reader;
//   HRESULT hr = WMCreateReader(nullptr, 0, wm_reader.put());   // out argument
//   com::ComPtr<IWMHeaderInfo> header_info;
//   hr = wm_reader.As(&header_info);                               // QueryInterface
//   wm_reader.reset();                                             // Release
//
// Copying adds a reference, moving hands it over. A holder is not itself shared
// between threads; the counts of the objects are.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

#include "platform/com/IUnknown.h"

namespace com {

template <class T>
class ComPtr {
 public:
  using element_type = T;

  ComPtr() noexcept = default;
  ComPtr(std::nullptr_t) noexcept {}

  // Holds another reference to p (adds one).
  explicit ComPtr(T* p) noexcept : p_(p) {
    if (p_ != nullptr) p_->AddRef();
  }

  ComPtr(const ComPtr& other) noexcept : ComPtr(other.p_) {}

  template <class U>
  requires std::is_convertible_v<U*, T*> ComPtr(const ComPtr<U>& other)
  noexcept : ComPtr(static_cast<T*>(other.get())) {}

  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}

  template <class U>
  requires std::is_convertible_v<U*, T*> ComPtr(ComPtr<U>&& other)
  noexcept : p_(other.detach()) {}

  ~ComPtr() { reset(); }

  ComPtr& operator=(const ComPtr& other) noexcept {
    ComPtr(other).swap(*this);
    return *this;
  }

  ComPtr& operator=(ComPtr&& other) noexcept {
    ComPtr(std::move(other)).swap(*this);
    return *this;
  }

  ComPtr& operator=(std::nullptr_t) noexcept {
    reset();
    return *this;
  }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  // Drops the reference held, if any. The holder is empty before Release runs, so an
  // object whose destruction reaches back to this holder finds it empty.
  void reset() noexcept {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }

  // Holds another reference to p instead (adds one to p, drops the old one).
  void reset(T* p) noexcept { ComPtr(p).swap(*this); }

  // Takes over a reference the caller already owns (no AddRef).
  void attach(T* p) noexcept {
    reset();
    p_ = p;
  }

  // Gives the reference up to the caller, who must Release it.
  [[nodiscard]] T* detach() noexcept { return std::exchange(p_, nullptr); }

  // Empties the holder and returns where an out argument stores a new reference.
  T** put() noexcept {
    reset();
    return &p_;
  }

  void** put_void() noexcept { return reinterpret_cast<void**>(put()); }

  // QueryInterface for U into *out (emptied first).
  template <class U>
  HRESULT As(ComPtr<U>* out) const noexcept {
    if (out == nullptr) return E_POINTER;
    if (p_ == nullptr) {
      out->reset();
      return E_POINTER;
    }
    return p_->QueryInterface(U::kIid, out->put_void());
  }

  void swap(ComPtr& other) noexcept { std::swap(p_, other.p_); }

  friend bool operator==(const ComPtr& a, const ComPtr& b) noexcept { return a.p_ == b.p_; }
  friend bool operator==(const ComPtr& a, std::nullptr_t) noexcept { return a.p_ == nullptr; }

 private:
  T* p_ = nullptr;
};

}  // namespace com
