#include "platform/vcl/SyncObjs.h"

#include <chrono>
#include <condition_variable>
#include <map>

struct TEvent::State {
  State(bool manual, bool signaled) : manualReset(manual), signaled(signaled) {}

  const bool manualReset;
  std::mutex lock;
  std::condition_variable changed;
  bool signaled;  // guarded by lock
};

namespace {

// The named events of the process. A name lives as long as one of its events does.
struct NamedEvents {
  std::mutex lock;
  std::map<AnsiString, std::weak_ptr<TEvent::State>> byName;  // guarded by lock
};

NamedEvents& Names() {
  static auto* names = new NamedEvents;  // lives to the end: events may be freed at exit
  return *names;
}

}  // namespace

TEvent::TEvent(bool manualReset, bool initialState, const AnsiString& name) : FName(name) {
  if (name.empty()) {
    FState = std::make_shared<State>(manualReset, initialState);
    return;
  }
  // Opening an existing name yields that event; its own reset mode and state hold.
  NamedEvents& names = Names();
  std::lock_guard guard(names.lock);
  auto& slot = names.byName[name];
  FState = slot.lock();
  if (!FState) {
    FState = std::make_shared<State>(manualReset, initialState);
    slot = FState;
  }
}

TEvent::~TEvent() {
  if (FName.empty()) return;
  NamedEvents& names = Names();
  std::lock_guard guard(names.lock);
  FState.reset();
  auto it = names.byName.find(FName);
  if (it != names.byName.end() && it->second.expired()) names.byName.erase(it);
}

void TEvent::SetEvent() {
  {
    std::lock_guard guard(FState->lock);
    FState->signaled = true;
  }
  if (FState->manualReset)
    FState->changed.notify_all();
  else
    FState->changed.notify_one();
}

void TEvent::ResetEvent() {
  std::lock_guard guard(FState->lock);
  FState->signaled = false;
}

TWaitResult TEvent::WaitFor(uint32_t timeoutMs) {
  State& s = *FState;
  std::unique_lock guard(s.lock);
  const auto isSet = [&s] { return s.signaled; };
  if (timeoutMs == INFINITE) {
    s.changed.wait(guard, isSet);
  } else if (!s.changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), isSet)) {
    return wrTimeout;
  }
  // An auto-reset event is used up by the one waiter it released.
  if (!s.manualReset) s.signaled = false;
  return wrSignaled;
}
