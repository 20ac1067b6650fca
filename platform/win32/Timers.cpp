// Multimedia timers: one thread per timer, which calls the callback at each tick.
#include <time.h>

#include <chrono>
#include <map>
#include <thread>

#include "platform/trace/Trace.h"
#include "platform/vcl/Classes.h"
#include "platform/win32/Detail.h"

namespace win32::detail {
namespace {

using Clock = std::chrono::steady_clock;

struct Timer {
  UINT id = 0;
  UINT delay = 0;
  bool periodic = false;
  LPTIMECALLBACK callback = nullptr;
  DWORD_PTR user = 0;
  std::mutex lock;
  std::condition_variable changed;
  // --- protected by lock
  bool killed = false;
  bool inCallback = false;
  std::thread::id thread;
};

struct Timers {
  std::mutex lock;
  std::map<UINT, std::shared_ptr<Timer>> live;  // --- protected by lock
  UINT nextId = 1;                              // --- protected by lock
};

Timers& State() {
  static Timers* t = new Timers;  // lives to the very end: timer threads may outlive main
  return *t;
}

void Forget(UINT id) {
  Timers& s = State();
  std::lock_guard guard(s.lock);
  s.live.erase(id);
}

void Run(std::shared_ptr<Timer> t) {
  trace::SetThreadName("win32[timer]");
  std::unique_lock guard(t->lock);
  t->thread = std::this_thread::get_id();
  const auto period = std::chrono::milliseconds(t->delay);
  auto next = Clock::now() + period;
  for (;;) {
    if (t->changed.wait_until(guard, next, [&] { return t->killed; })) break;
    t->inCallback = true;
    guard.unlock();
    t->callback(t->id, 0, t->user, 0, 0);
    guard.lock();
    t->inCallback = false;
    t->changed.notify_all();
    if (t->killed) break;
    if (!t->periodic) {
      t->killed = true;
      guard.unlock();
      Forget(t->id);  // a one-shot timer is gone once it has fired
      return;
    }
    // Ticks missed by a late callback are not made up: the timer steps on from now.
    next += period;
    const auto now = Clock::now();
    if (next <= now) next = now + period;
  }
}

}  // namespace

DWORD Milliseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return DWORD(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

size_t LiveTimers() {
  Timers& s = State();
  std::lock_guard guard(s.lock);
  return s.live.size();
}

std::vector<observe::Timer> LiveTimerList() {
  Timers& s = State();
  std::lock_guard guard(s.lock);
  std::vector<observe::Timer> out;
  for (const auto& [id, t] : s.live) out.push_back({id, t->delay, t->periodic});
  return out;
}

}  // namespace win32::detail

using namespace win32::detail;

MMRESULT WINAPI timeSetEvent(UINT delay, UINT resolution, LPTIMECALLBACK callback, DWORD_PTR user,
                             UINT flags) {
  return win32::detail::Contained("timeSetEvent", MMRESULT(0), [&]() -> MMRESULT {
    const UINT kind = flags & (TIME_CALLBACK_EVENT_SET | TIME_CALLBACK_EVENT_PULSE);
    UINT id = 0;
    if (delay > 0 && callback && kind == TIME_CALLBACK_FUNCTION) {
      auto t = std::make_shared<Timer>();
      t->delay = delay;
      t->periodic = (flags & TIME_PERIODIC) != 0;
      t->callback = callback;
      t->user = user;
      Timers& s = State();
      {
        std::lock_guard guard(s.lock);
        do {
          id = s.nextId++;
        } while (id == 0 || s.live.count(id));
        t->id = id;
        s.live[id] = t;
      }
      std::thread(Run, t).detach();
    }
    TRACE_CALL("win32", "timeSetEvent(%u, %u, %p, %#lx, %#x) = %u", delay, resolution,
               reinterpret_cast<void*>(callback), static_cast<unsigned long>(user), flags, id);
    return id;
  });
}

MMRESULT WINAPI timeKillEvent(UINT timerId) {
  std::shared_ptr<Timer> t;
  {
    Timers& s = State();
    std::lock_guard guard(s.lock);
    auto it = s.live.find(timerId);
    if (it != s.live.end()) {
      t = it->second;
      s.live.erase(it);
    }
  }
  if (!t) {
    TRACE_CALL("win32", "timeKillEvent(%u) = MMSYSERR_INVALPARAM", timerId);
    return MMSYSERR_INVALPARAM;
  }
  std::unique_lock guard(t->lock);
  t->killed = true;
  t->changed.notify_all();
  // Once we return the callback is not running, unless we are the callback. The main
  // thread keeps running the synchronized calls while it waits, so a callback that
  // waits for the main thread cannot lock against us.
  if (t->thread != std::this_thread::get_id()) {
    const bool main = OnMainThread();
    while (t->inCallback) {
      if (!main) {
        t->changed.wait(guard);
        continue;
      }
      guard.unlock();
      CheckSynchronize(10);
      RunSentCalls();
      guard.lock();
    }
  }
  TRACE_CALL("win32", "timeKillEvent(%u) = TIMERR_NOERROR", timerId);
  return TIMERR_NOERROR;
}

DWORD WINAPI timeGetTime() {
  const DWORD now = Milliseconds();
  TRACE_CALL("win32", "timeGetTime() = %u", now);
  return now;
}

MMRESULT WINAPI timeBeginPeriod(UINT period) { return period ? TIMERR_NOERROR : TIMERR_NOCANDO; }

MMRESULT WINAPI timeEndPeriod(UINT period) { return period ? TIMERR_NOERROR : TIMERR_NOCANDO; }
