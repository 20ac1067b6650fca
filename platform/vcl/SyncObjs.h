// Locks and events of the class library.
//
// TCriticalSection is re-entrant: the thread that holds it may enter it again and must
// leave it as often. It offers lock/unlock/try_lock too, so std::lock_guard and
// std::unique_lock work on it (the house rule: RAII guards only).
//
// TEvent is the system's event object: manual- or auto-reset, with an initial state and
// an optional name. Events of the same non-empty name within the process are one event,
// as named events are on the original platform: the first creation decides the reset
// mode and the initial state, later ones join it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/vcl/Classes.h"
#include "platform/vcl/Text.h"
#include "platform/win32/WinTypes.h"

class TCriticalSection : public TObject {
 public:
  TCriticalSection() = default;
  TCriticalSection(const TCriticalSection&) = delete;
  TCriticalSection& operator=(const TCriticalSection&) = delete;

  void Enter() { FLock.lock(); }
  void Leave() { FLock.unlock(); }
  void Acquire() { Enter(); }
  void Release() { Leave(); }
  // Enters when no other thread holds the section; never waits.
  bool TryEnter() { return FLock.try_lock(); }

  // For std::lock_guard / std::unique_lock.
  void lock() { Enter(); }
  void unlock() { Leave(); }
  bool try_lock() { return TryEnter(); }

 private:
  std::recursive_mutex FLock;
};

enum TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError };

class TEvent : public TObject {
 public:
  // manualReset: a signal stays until ResetEvent and releases every waiter; otherwise
  // each signal releases one waiter and is used up by it.
  TEvent(bool manualReset, bool initialState, const AnsiString& name = "");
  ~TEvent() override;
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  void SetEvent();
  void ResetEvent();
  // Waits until the event is signalled (wrSignaled) or timeoutMs have passed
  // (wrTimeout). INFINITE waits without limit; 0 only looks.
  TWaitResult WaitFor(uint32_t timeoutMs = INFINITE);

  const AnsiString& Name() const { return FName; }

  struct State;  // shared by the events of one name

 private:
  AnsiString FName;
  std::shared_ptr<State> FState;
};
