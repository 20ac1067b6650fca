// Multimedia timers: periodic and one-shot callbacks on a thread of their own, and
// timeKillEvent from outside and from inside the callback.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/win32/Observe.h"
#include "platform/win32/Windows.h"

namespace {

using namespace std::chrono_literals;

// What one timer's callbacks saw; user data of the timer.
struct Ticks {
  std::mutex lock;
  std::condition_variable changed;
  int count = 0;                 // --- protected by lock
  DWORD thread = 0;              // --- protected by lock
  std::string threadName;        // --- protected by lock
  UINT timerId = 0;              // --- protected by lock
  int killAt = 0;                // kill the timer from inside at this tick (0: never)
  std::function<void()> during;  // runs inside each callback

  void Tick(UINT id) {
    char name[32] = "";
    pthread_getname_np(pthread_self(), name, sizeof name);
    if (during) during();
    // All under the lock, so that a waiter who sees the count may free us.
    std::lock_guard guard(lock);
    ++count;
    thread = GetCurrentThreadId();
    threadName = name;
    timerId = id;
    if (killAt && count == killAt) timeKillEvent(id);
    changed.notify_all();
  }

  int Count() {
    std::lock_guard guard(lock);
    return count;
  }

  bool WaitFor(int n, std::chrono::milliseconds timeout = 30s) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, timeout, [&] { return count >= n; });
  }
};

void CALLBACK OnTick(UINT id, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  reinterpret_cast<Ticks*>(user)->Tick(id);
}

}  // namespace

TEST(Timers, PeriodicTimerCallsBackRepeatedlyOnItsOwnNamedThread) {
  Ticks ticks;
  const UINT id = timeSetEvent(5, 0, OnTick, DWORD_PTR(&ticks), TIME_PERIODIC);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(ticks.WaitFor(3));
  EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
  std::lock_guard guard(ticks.lock);
  EXPECT_NE(ticks.thread, GetCurrentThreadId());
  EXPECT_EQ(ticks.threadName, "win32[timer]");
  EXPECT_EQ(ticks.timerId, id);
}

TEST(Timers, OneShotTimerFiresOnceAndIsThenGone) {
  Ticks once;
  Ticks witness;  // a periodic timer that shows time has gone by
  const size_t before = win32::observe::ActiveTimerCount();
  const UINT id = timeSetEvent(5, 0, OnTick, DWORD_PTR(&once), TIME_ONESHOT);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(once.WaitFor(1));
  const UINT w = timeSetEvent(5, 0, OnTick, DWORD_PTR(&witness), TIME_PERIODIC);
  ASSERT_TRUE(witness.WaitFor(10));
  timeKillEvent(w);
  EXPECT_EQ(once.Count(), 1);
  EXPECT_EQ(timeKillEvent(id), MMSYSERR_INVALPARAM);
  EXPECT_EQ(win32::observe::ActiveTimerCount(), before);
}

TEST(Timers, KillFromInsideTheCallbackStopsTheTimer) {
  Ticks killed;
  killed.killAt = 3;
  Ticks witness;
  const UINT id = timeSetEvent(5, 0, OnTick, DWORD_PTR(&killed), TIME_PERIODIC);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(killed.WaitFor(3));
  // Ten more periods of another timer: a timer still running would have ticked again.
  const UINT w = timeSetEvent(5, 0, OnTick, DWORD_PTR(&witness), TIME_PERIODIC);
  ASSERT_TRUE(witness.WaitFor(10));
  timeKillEvent(w);
  EXPECT_EQ(killed.Count(), 3);
  EXPECT_EQ(timeKillEvent(id), MMSYSERR_INVALPARAM);
}

TEST(Timers, NoCallbackRunsOrStartsAfterKillReturns) {
  Ticks ticks;
  std::mutex orderLock;
  std::vector<std::string> order;  // --- protected by orderLock
  std::atomic<bool> killing{false};
  std::atomic<bool> inside{false};
  ticks.during = [&] {
    inside = true;
    // Hold the callback until the kill is under way, then a little longer, so that
    // a kill which does not wait would return while we are still here.
    while (!killing) std::this_thread::yield();
    std::this_thread::sleep_for(50ms);
    std::lock_guard guard(orderLock);
    order.push_back("callback ended");
  };
  const UINT id = timeSetEvent(5, 0, OnTick, DWORD_PTR(&ticks), TIME_PERIODIC);
  ASSERT_NE(id, 0u);
  std::thread killer([&] {
    while (!inside) std::this_thread::yield();
    killing = true;
    EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
    std::lock_guard guard(orderLock);
    order.push_back("kill returned");
  });
  killer.join();
  const int countAtKill = ticks.Count();
  Ticks witness;
  const UINT w = timeSetEvent(5, 0, OnTick, DWORD_PTR(&witness), TIME_PERIODIC);
  ASSERT_TRUE(witness.WaitFor(10));
  timeKillEvent(w);
  std::lock_guard guard(orderLock);
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[0], "callback ended");
  EXPECT_EQ(order[1], "kill returned");
  EXPECT_EQ(ticks.Count(), countAtKill);
}

TEST(Timers, ArmingAgainReplacesTheTimerAsTheShellDoes) {
  // A burst of selections: each cancels the pending timer and arms a new one; only
  // the last one's callback runs.
  Ticks first;
  Ticks second;
  Ticks last;
  UINT pending = timeSetEvent(200, 0, OnTick, DWORD_PTR(&first), TIME_PERIODIC);
  timeKillEvent(pending);
  pending = timeSetEvent(200, 0, OnTick, DWORD_PTR(&second), TIME_PERIODIC);
  timeKillEvent(pending);
  pending = timeSetEvent(20, 0, OnTick, DWORD_PTR(&last), TIME_PERIODIC);
  ASSERT_TRUE(last.WaitFor(15));  // 300 ms: both others would have fired by now
  timeKillEvent(pending);
  EXPECT_EQ(first.Count(), 0);
  EXPECT_EQ(second.Count(), 0);
}

TEST(Timers, RefusesWhatItCannotRun) {
  Ticks ticks;
  EXPECT_EQ(timeSetEvent(0, 0, OnTick, DWORD_PTR(&ticks), TIME_PERIODIC), 0u);
  EXPECT_EQ(timeSetEvent(10, 0, nullptr, 0, TIME_PERIODIC), 0u);
  EXPECT_EQ(timeSetEvent(10, 0, OnTick, 0, TIME_PERIODIC | TIME_CALLBACK_EVENT_SET), 0u);
  EXPECT_EQ(timeKillEvent(0xFFFF0), MMSYSERR_INVALPARAM);
}

TEST(Timers, TimeGetTimeAndThePerformanceCounterGoForward) {
  LARGE_INTEGER frequency;
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  EXPECT_EQ(frequency.QuadPart, 1000000000LL);
  LARGE_INTEGER a, b;
  const DWORD t0 = timeGetTime();
  QueryPerformanceCounter(&a);
  Sleep(20);
  QueryPerformanceCounter(&b);
  const DWORD t1 = timeGetTime();
  EXPECT_GE(t1 - t0, 20u);
  EXPECT_GE(b.QuadPart - a.QuadPart, 20'000'000LL);
}
