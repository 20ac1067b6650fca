// Critical sections and events.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/vcl/SyncObjs.h"

namespace {

constexpr uint32_t kPatience = 60000;  // ms; only ever reached when something is broken

TEST(TCriticalSectionTest, TheHolderMayEnterAgainOthersMayNot) {
  TCriticalSection cs;
  cs.Enter();
  cs.Enter();  // re-entrant: does not lock against itself
  ASSERT_TRUE(cs.TryEnter());
  cs.Leave();
  cs.Leave();

  bool otherGotIn = true;
  std::thread([&] { otherGotIn = cs.TryEnter(); }).join();
  EXPECT_FALSE(otherGotIn) << "entered once more than left: still held";

  cs.Leave();
  std::thread([&] {
    otherGotIn = cs.TryEnter();
    if (otherGotIn) cs.Leave();
  }).join();
  EXPECT_TRUE(otherGotIn) << "left as often as entered: free";
}

TEST(TCriticalSectionTest, GuardsWorkAndExcludeEachOther) {
  TCriticalSection cs;
  long counter = 0;  // plain: only the section keeps the threads apart
  auto work = [&] {
    for (int i = 0; i < 20000; ++i) {
      std::lock_guard outer(cs);
      std::unique_lock inner(cs);  // nested guard on the same section
      ++counter;
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 40000);
}

struct InitialCase {
  bool manualReset;
  bool initialState;
  TWaitResult first, second;
};

TEST(TEventTest, InitialStateAndResetMode) {
  const InitialCase cases[] = {
      {false, false, wrTimeout, wrTimeout},
      {false, true, wrSignaled, wrTimeout},  // auto-reset: used up by the first wait
      {true, false, wrTimeout, wrTimeout},
      {true, true, wrSignaled, wrSignaled},  // manual: stays until reset
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "manual " << c.manualReset << " initial " << c.initialState);
    TEvent e(c.manualReset, c.initialState);
    EXPECT_EQ(e.WaitFor(0), c.first);
    EXPECT_EQ(e.WaitFor(1), c.second);
  }
}

TEST(TEventTest, ResetEventClearsASignal) {
  TEvent manual(true, true);
  manual.ResetEvent();
  EXPECT_EQ(manual.WaitFor(0), wrTimeout);
  TEvent autoReset(false, false);
  autoReset.SetEvent();
  autoReset.ResetEvent();
  EXPECT_EQ(autoReset.WaitFor(0), wrTimeout);
}

TEST(TEventTest, AWaitWithATimeLimitReportsTheTimeout) {
  TEvent e(false, false);
  EXPECT_EQ(e.WaitFor(30), wrTimeout);
}

// Waiters that count themselves out as their wait ends.
class Waiters {
 public:
  Waiters(TEvent& e, int n) {
    for (int i = 0; i < n; ++i)
      threads_.emplace_back([this, &e] {
        const TWaitResult r = e.WaitFor(kPatience);
        std::lock_guard guard(lock_);
        ++(r == wrSignaled ? released_ : timedOut_);
        changed_.notify_all();
      });
  }
  ~Waiters() {
    for (auto& t : threads_) t.join();
  }
  // Waits until at least n have been released; returns the number released.
  int WaitReleased(int n) {
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, std::chrono::milliseconds(kPatience), [&] { return released_ >= n; });
    return released_;
  }
  int TimedOut() {
    std::lock_guard guard(lock_);
    return timedOut_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int released_ = 0, timedOut_ = 0;
  std::vector<std::thread> threads_;
};

TEST(TEventTest, AnAutoResetEventReleasesOneWaiterPerSignal) {
  TEvent e(false, false);
  {
    Waiters waiters(e, 3);
    for (int n = 1; n <= 3; ++n) {
      e.SetEvent();
      EXPECT_EQ(waiters.WaitReleased(n), n) << "signal " << n << " released more than one";
    }
    EXPECT_EQ(waiters.TimedOut(), 0);
  }
  EXPECT_EQ(e.WaitFor(0), wrTimeout) << "every signal was used up";
}

TEST(TEventTest, AManualResetEventReleasesEveryWaiterAndStaysSet) {
  TEvent e(true, false);
  {
    Waiters waiters(e, 3);
    e.SetEvent();
    EXPECT_EQ(waiters.WaitReleased(3), 3);
  }
  EXPECT_EQ(e.WaitFor(0), wrSignaled);
}

TEST(TEventTest, EventsOfOneNameAreOneEvent) {
  {
    TEvent first(false, false, "vcl-test-event");
    TEvent second(true, true, "vcl-test-event");  // joins: mode and state of the first hold
    TEvent other(false, false, "vcl-test-other");
    TEvent unnamed(false, false);
    EXPECT_EQ(second.WaitFor(0), wrTimeout);

    first.SetEvent();
    EXPECT_EQ(other.WaitFor(0), wrTimeout);
    EXPECT_EQ(unnamed.WaitFor(0), wrTimeout);
    EXPECT_EQ(second.WaitFor(0), wrSignaled);
    EXPECT_EQ(first.WaitFor(0), wrTimeout) << "auto-reset: the second handle used it up";
    EXPECT_EQ(second.Name(), "vcl-test-event");
  }
  // Once every handle is gone the name is free: a new event starts afresh.
  TEvent fresh(true, true, "vcl-test-event");
  EXPECT_EQ(fresh.WaitFor(0), wrSignaled);
  EXPECT_EQ(fresh.WaitFor(0), wrSignaled);
}

TEST(TEventTest, UnnamedEventsAreSeparate) {
  TEvent a(true, false), b(true, false);
  a.SetEvent();
  EXPECT_EQ(b.WaitFor(0), wrTimeout);
}

}  // namespace
