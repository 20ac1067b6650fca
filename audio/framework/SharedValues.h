// Values that one thread changes while others read them, with no lock of the caller's
// own around either side. Each reads like the plain value it stands for.
#pragma once

#include <atomic>
#include <mutex>
#include <ostream>

#include "platform/vcl/Text.h"

// A reference to a component, not owned; every read and every store is atomic, so a
// reader sees the old or the new reference, never a torn one. Reads as a pointer (->,
// comparisons, truth).
template <class T>
class TSharedRef {
 public:
  TSharedRef() = default;
  TSharedRef(T* Value) : Ref(Value) {}  // NOLINT: stands in for a plain pointer
  TSharedRef(const TSharedRef&) = delete;
  TSharedRef& operator=(const TSharedRef&) = delete;

  TSharedRef& operator=(T* Value) {
    Ref.store(Value);
    return *this;
  }
  operator T*() const { return Ref.load(); }  // NOLINT: stands in for a plain pointer
  T* operator->() const { return Ref.load(); }
  T* Get() const { return Ref.load(); }

 private:
  std::atomic<T*> Ref{nullptr};
};

// A text; every read takes a whole copy and every store replaces it whole, under a lock
// of its own, so a reader never sees it half written. Reads as an AnsiString.
class TSharedText {
 public:
  TSharedText() = default;
  TSharedText(const TSharedText&) = delete;
  TSharedText& operator=(const TSharedText&) = delete;

  TSharedText& operator=(const AnsiString& Value) {
    std::lock_guard guard(Lock);
    Text = Value;
    return *this;
  }
  AnsiString Get() const {
    std::lock_guard guard(Lock);
    return Text;
  }
  operator AnsiString() const { return Get(); }  // NOLINT: stands in for the text
  void clear() { *this = AnsiString(); }
  bool empty() const { return Get().empty(); }

  friend bool operator==(const TSharedText& a, const AnsiString& b) { return a.Get() == b; }
  friend bool operator==(const TSharedText& a, const char* b) { return a.Get() == b; }
  friend AnsiString operator+(const AnsiString& a, const TSharedText& b) { return a + b.Get(); }
  friend AnsiString operator+(const TSharedText& a, const AnsiString& b) { return a.Get() + b; }
  friend std::ostream& operator<<(std::ostream& out, const TSharedText& t) {
    return out << t.Get();
  }

 private:
  mutable std::mutex Lock;
  AnsiString Text;  // --- protected by Lock
};
