// com::Object: the reference count and QueryInterface of a counted object, for the
// classes that implement runtime interfaces (reader and writer callbacks, the runtime's
// own reader, writer and sinks, the sound device and its buffers).
//
//   class TWMReaderCallback : public com::Object<IWMReaderCallback> { ... };
//   com::ComPtr<TWMReaderCallback> cb = com::Make<TWMReaderCallback>(&reader);
//
// An object starts with one reference, the creator's (com::Make hands it over to a
// ComPtr). The count is atomic: references are added and dropped on the runtime's
// threads as well as on the caller's. The last Release deletes the object.
//
// QueryInterface answers IUnknown, every listed interface and each interface's
// bases (followed through InterfaceBase); every answer for IUnknown is the same
// pointer, which is how two references are found to name one object.
#pragma once

#include <atomic>
#include <type_traits>
#include <utility>

#include "platform/com/ComPtr.h"
#include "platform/com/IUnknown.h"

namespace com {

namespace detail {

// The direct base an interface names, IUnknown when it names none.
template <class I>
struct InterfaceBaseOf {
  using type = IUnknown;
};
template <class I>
requires requires { typename I::InterfaceBase; }
struct InterfaceBaseOf<I> {
  using type = typename I::InterfaceBase;
};

// True when riid names I or one of its bases; *found is then `self` seen as that
// interface.
template <class I, class Self>
bool FindInterface(Self* self, REFIID riid, void** found) {
  static_assert(std::is_base_of_v<IUnknown, I>, "a COM interface derives from IUnknown");
  static_assert(!std::is_same_v<I, IUnknown>, "IUnknown is answered anyway; list the others");
  using Base = typename InterfaceBaseOf<I>::type;
  static_assert(std::is_base_of_v<Base, I>, "InterfaceBase must be a base of the interface");
  // An interface that forgot its own kIid would answer for its base's identifier.
  // Compared by value: address comparisons are not constant under the sanitizers.
  static_assert(!(I::kIid == Base::kIid), "the interface declares no kIid of its own");
  if (riid == I::kIid) {
    *found = static_cast<I*>(self);
    return true;
  }
  if constexpr (!std::is_same_v<Base, IUnknown>) {
    return FindInterface<Base>(static_cast<I*>(self), riid, found);
  }
  return false;
}

template <class First, class...>
struct FirstOf {
  using type = First;
};

}  // namespace detail

template <class... Interfaces>
class Object : public Interfaces... {
  static_assert(sizeof...(Interfaces) > 0, "an object implements at least one interface");
  using Primary = typename detail::FirstOf<Interfaces...>::type;

 public:
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  HRESULT QueryInterface(REFIID riid, void** ppvObject) override {
    if (ppvObject == nullptr) return E_POINTER;
    *ppvObject = nullptr;
    void* found = nullptr;
    if (riid == IID_IUnknown) {
      found = static_cast<IUnknown*>(static_cast<Primary*>(this));
    } else {
      (detail::FindInterface<Interfaces>(this, riid, &found) || ...);
    }
    if (found == nullptr) return E_NOINTERFACE;
    AddRef();
    *ppvObject = found;
    return S_OK;
  }

  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

  ULONG Release() override {
    // acq_rel: everything done through other references happens before the delete.
    const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

 protected:
  Object() = default;
  ~Object() override = default;

 private:
  std::atomic<ULONG> refs_{1};  // atomic: references come and go on several threads
};

// Creates an object and hands its first reference to the returned holder.
template <class T, class... Args>
ComPtr<T> Make(Args&&... args) {
  ComPtr<T> ref;
  ref.attach(new T(std::forward<Args>(args)...));
  return ref;
}

}  // namespace com
