// The class library's synchronized calls reach the main thread through the message
// loop: the hidden application window's wake-up message runs them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/vcl/Classes.h"
#include "platform/win32/Observe.h"
#include "platform/win32/Windows.h"
#include "tests/win32/TestWindow.h"

// Checks that TThread::Synchronize runs a worker's call on the main thread and holds the worker
// until it is done. The main thread has to pump messages or wait in timeKillEvent meanwhile;
// joining a worker that still waits would lock both.
TEST(Synchronize, AThreadsCallRunsOnTheMainThreadFromAPlainMessageLoop) {
  ASSERT_NE(win32::observe::ApplicationWindow(), nullptr);  // the window system is up
  std::atomic<DWORD> ranOn{0};
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    TThread::Synchronize(nullptr, [&] {
      ranOn = GetCurrentThreadId();
      // Called on the main thread, this quits the main loop; from the worker it would reach the
      // worker's own queue.
      PostQuitMessage(3);
    });
    returned = true;
  });
  MSG msg;
  int loops = 0;
  while (GetMessageA(&msg, nullptr, 0, 0)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
    ++loops;
  }
  worker.join();
  EXPECT_EQ(msg.wParam, 3u);
  EXPECT_EQ(ranOn.load(), GetCurrentThreadId());
  EXPECT_TRUE(returned);
  EXPECT_GE(loops, 1);
}

TEST(Synchronize, ManyThreadsCallsAllRun) {
  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  std::atomic<int> ran{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) TThread::Synchronize(nullptr, [&] { ++ran; });
    });
  // All 4 * 50 = 200 calls must have run before the joins, as nothing pumps after this.
  EXPECT_TRUE(win32test::PumpUntil([&] { return ran == kThreads * kEach; }));
  for (auto& w : workers) w.join();
}

namespace {

// Lives on the test's stack and is shared with the timer callback, so the timer must be dead
// before the test returns.
struct Waiter {
  std::atomic<bool> entering{false};
  std::atomic<DWORD> ranOn{0};
};

void CALLBACK WaitsForTheMainThread(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  auto* w = reinterpret_cast<Waiter*>(user);
  // The timer is periodic: later ticks must not wait for the main thread again.
  if (w->ranOn) return;
  w->entering = true;
  TThread::Synchronize(nullptr, [w] { w->ranOn = GetCurrentThreadId(); });
}

}  // namespace

TEST(Synchronize, KillingATimerWhoseCallbackWaitsForTheMainThreadDoesNotLock) {
  Waiter waiter;
  const UINT id = timeSetEvent(5, 0, WaitsForTheMainThread, DWORD_PTR(&waiter), TIME_PERIODIC);
  ASSERT_NE(id, 0u);
  while (!waiter.entering) std::this_thread::yield();
  // The callback now waits for us; the kill waits for the callback.
  EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
  // No message loop ran in this test, so the call was carried out inside timeKillEvent.
  EXPECT_EQ(waiter.ranOn.load(), GetCurrentThreadId());
}
