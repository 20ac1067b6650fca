// Threads and the hand-over of synchronized calls to the main thread. The suite runs
// under ThreadSanitizer too: the calls below touch plain (non-atomic) data on the main
// thread and read it back on the calling thread, which is only race-free if the
// hand-over orders them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/vcl/Classes.h"
#include "platform/vcl/SyncObjs.h"

namespace {

using ::testing::ElementsAre;

constexpr uint32_t kPatience = 60000;  // ms; only ever reached when something is broken

// A thread whose body each test writes in place.
class TTestThread : public TThread {
 public:
  using Body = std::function<void(TTestThread&)>;
  TTestThread(const char* name, Body body) : TThread(name), FBody(std::move(body)) {}
  // FBody is ours: the thread must be over before it goes.
  ~TTestThread() override {
    Terminate();
    WaitFor();
  }
  using TThread::Synchronize;  // for the bodies

 protected:
  void Execute() override { FBody(*this); }

 private:
  Body FBody;
};

std::string CurrentSystemThreadName() {
  char name[32] = "";
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Leaves no wake-up hook behind, whatever a test does.
class ThreadTest : public ::testing::Test {
 protected:
  void TearDown() override { SetWakeMainThread({}); }
};

TEST_F(ThreadTest, ExecuteRunsOnANewNamedThread) {
  bool onMain = true;
  std::string systemName;
  TThread* current = nullptr;
  TTestThread t("vcl-test[exec]", [&](TTestThread& self) {
    onMain = IsMainThread();
    systemName = CurrentSystemThreadName();
    current = TThread::CurrentThread();
  });
  EXPECT_FALSE(t.Finished());
  t.Start();
  t.WaitFor();
  EXPECT_TRUE(t.Finished());
  EXPECT_FALSE(onMain);
  EXPECT_EQ(systemName, "vcl-test[exec]");
  EXPECT_EQ(current, &t);
  EXPECT_EQ(t.FatalExceptionMessage(), "");
  EXPECT_TRUE(IsMainThread());
  EXPECT_EQ(TThread::CurrentThread(), nullptr);
}

TEST_F(ThreadTest, TerminateIsSeenByTheRunningThread) {
  TEvent running(true, false);
  TTestThread t("vcl-test[term]", [&](TTestThread& self) {
    running.SetEvent();
    while (!self.Terminated()) std::this_thread::yield();
  });
  t.Start();
  ASSERT_EQ(running.WaitFor(kPatience), wrSignaled);
  EXPECT_FALSE(t.Finished()) << "runs until asked to end";
  EXPECT_FALSE(t.Terminated());
  t.Terminate();
  EXPECT_TRUE(t.Terminated());
  t.WaitFor();
  EXPECT_TRUE(t.Finished());
}

TEST_F(ThreadTest, AThreadThatWasNeverStartedNeedsNoWait) {
  bool ran = false;
  {
    TTestThread t("vcl-test[idle]", [&](TTestThread&) { ran = true; });
    t.WaitFor();  // returns at once
    EXPECT_FALSE(t.Finished());
  }
  EXPECT_FALSE(ran);
}

TEST_F(ThreadTest, StartingTwiceRaises) {
  TTestThread t("vcl-test[twice]", [](TTestThread&) {});
  t.Start();
  EXPECT_THROW(t.Start(), EThread);
  t.WaitFor();
  EXPECT_THROW(t.Start(), EThread);
}

TEST_F(ThreadTest, AnExceptionLeavingExecuteEndsOnlyThatThread) {
  TTestThread library("vcl-test[exc]", [](TTestThread&) { throw EConvertError("'x' is bad"); });
  TTestThread standard("vcl-test[std]", [](TTestThread&) { throw std::runtime_error("plain"); });
  TTestThread other("vcl-test[int]", [](TTestThread&) { throw 42; });
  library.Start();
  standard.Start();
  other.Start();
  library.WaitFor();
  standard.WaitFor();
  other.WaitFor();
  EXPECT_TRUE(library.Finished());
  EXPECT_EQ(library.FatalExceptionMessage(), "'x' is bad");
  EXPECT_EQ(standard.FatalExceptionMessage(), "plain");
  EXPECT_NE(other.FatalExceptionMessage(), "");
}

// A thread that only uses fields of TThread, so the library's destructor alone may end it.
class TSpinThread : public TThread {
 public:
  explicit TSpinThread(TEvent* running) : TThread("vcl-test[spin]"), FRunning(running) {}

 protected:
  void Execute() override {
    FRunning->SetEvent();
    while (!Terminated()) std::this_thread::yield();
  }

 private:
  TEvent* const FRunning;  // set before Start, never changed
};

TEST_F(ThreadTest, DeletingARunningThreadTerminatesItAndWaits) {
  TEvent running(true, false);
  auto* t = new TSpinThread(&running);
  t->Start();
  ASSERT_EQ(running.WaitFor(kPatience), wrSignaled);
  delete t;  // would spin forever if the destructor did not ask it to end
  SUCCEED();
}

TEST_F(ThreadTest, SynchronizeRunsTheCallOnTheMainThreadAndWaitsForIt) {
  bool ranOnMain = false;
  int value = 0;  // plain: written on the main thread, read back on the caller
  int seenByCaller = -1;
  TTestThread t("vcl-test[sync]", [&](TTestThread& self) {
    self.Synchronize([&] {
      ranOnMain = IsMainThread();
      value = 42;
    });
    seenByCaller = value;  // the call has run when Synchronize returns
  });
  t.Start();
  t.WaitFor();  // the main thread serves the call while it waits
  EXPECT_TRUE(ranOnMain);
  EXPECT_EQ(seenByCaller, 42);
}

TEST_F(ThreadTest, SynchronizeOnTheMainThreadRunsAtOnce) {
  bool ran = false;
  TThread::Synchronize(nullptr, [&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_FALSE(CheckSynchronize(0)) << "nothing was queued";
  EXPECT_THROW(TThread::Synchronize(nullptr, [] { throw EListError("here"); }), EListError);
}

TEST_F(ThreadTest, AnExceptionOfTheCallIsRaisedAgainInTheCaller) {
  std::string caught;
  bool mainThreadCarriedOn = false;
  TTestThread t("vcl-test[raise]", [&](TTestThread& self) {
    try {
      self.Synchronize([] { throw EConvertError("'abc' is not a valid integer value"); });
    } catch (const EConvertError& e) {  // the same kind, not a wrapper
      caught = e.Message();
    }
    self.Synchronize([&] { mainThreadCarriedOn = true; });
  });
  t.Start();
  t.WaitFor();
  EXPECT_EQ(caught, "'abc' is not a valid integer value");
  EXPECT_TRUE(mainThreadCarriedOn);
  EXPECT_EQ(t.FatalExceptionMessage(), "");
}

TEST_F(ThreadTest, CheckSynchronizeWithNothingPendingReportsFalse) {
  EXPECT_FALSE(CheckSynchronize());
  EXPECT_FALSE(CheckSynchronize(0));
  EXPECT_FALSE(CheckSynchronize(20));
}

TEST_F(ThreadTest, CheckSynchronizeWaitsForACallWithoutAHook) {
  TEvent go(true, false);
  bool ran = false;
  TTestThread t("vcl-test[chk]", [&](TTestThread& self) {
    go.WaitFor(kPatience);
    self.Synchronize([&] { ran = true; });
  });
  t.Start();
  go.SetEvent();
  EXPECT_TRUE(CheckSynchronize(int(kPatience)));  // returns once the call has run
  EXPECT_TRUE(ran);
  t.WaitFor();
}

TEST_F(ThreadTest, CheckSynchronizeOnAnotherThreadRaises) {
  bool raised = false;
  TTestThread t("vcl-test[wrong]", [&](TTestThread&) {
    try {
      CheckSynchronize(0);
    } catch (const EThread&) {
      raised = true;
    }
  });
  t.Start();
  t.WaitFor();
  EXPECT_TRUE(raised);
}

TEST_F(ThreadTest, TheHookWakesTheMainThreadAndCallsRunFirstInFirstOut) {
  // The desktop stand-in's way: the hook posts a wake-up, the main thread then runs
  // CheckSynchronize. Here the hook signals an event and the main thread does nothing
  // but wait for it, so each call is surely queued before the next thread starts.
  TEvent queued(false, false);
  std::atomic<int> hookCalls{0};
  std::vector<std::string> order;  // plain: only the main thread writes it
  SetWakeMainThread([&] {
    ++hookCalls;
    queued.SetEvent();
  });
  TTestThread first("vcl-test[1st]", [&](TTestThread& self) {
    self.Synchronize([&] { order.push_back("first"); });
  });
  TTestThread second("vcl-test[2nd]", [&](TTestThread& self) {
    self.Synchronize([&] { order.push_back("second"); });
  });
  first.Start();
  ASSERT_EQ(queued.WaitFor(kPatience), wrSignaled);
  second.Start();
  ASSERT_EQ(queued.WaitFor(kPatience), wrSignaled);
  EXPECT_TRUE(order.empty()) << "queued calls wait until the main thread runs them";
  EXPECT_EQ(hookCalls.load(), 2);

  EXPECT_TRUE(CheckSynchronize(0));  // the call is pending by the time the hook runs
  EXPECT_THAT(order, ElementsAre("first", "second"));
  EXPECT_FALSE(CheckSynchronize(0));
  first.WaitFor();
  second.WaitFor();
}

TEST_F(ThreadTest, TheHookRunsOnTheQueuingThreadWithNoQueueLockHeld) {
  TTestThread finished("vcl-test[done]", [](TTestThread&) {});
  finished.Start();
  finished.WaitFor();

  std::string hookThread;
  TEvent queued(false, false);
  SetWakeMainThread([&] {
    hookThread = CurrentSystemThreadName();
    // Waiting for a finished thread takes the queue lock: it would hang (or trip the
    // sanitizer) if the hook were called with that lock held.
    finished.WaitFor();
    queued.SetEvent();
  });
  TTestThread t("vcl-test[hook]", [](TTestThread& self) { self.Synchronize([] {}); });
  t.Start();
  ASSERT_EQ(queued.WaitFor(kPatience), wrSignaled);
  EXPECT_TRUE(CheckSynchronize(0));
  t.WaitFor();
  EXPECT_EQ(hookThread, "vcl-test[hook]");

  // Without a hook the hand-over goes on through CheckSynchronize's own wait.
  SetWakeMainThread({});
  bool ran = false;
  TTestThread later("vcl-test[nohk]",
                    [&](TTestThread& self) { self.Synchronize([&] { ran = true; }); });
  later.Start();
  later.WaitFor();
  EXPECT_TRUE(ran);
}

TEST_F(ThreadTest, ManyThreadsHandOverInOrderOneCallAtATime) {
  constexpr int kThreads = 4, kCalls = 300;
  std::vector<std::vector<int>> seen(kThreads);  // plain: written only by the calls
  bool inCall = false;                           // plain: a second call at once would show
  int overlaps = 0;
  std::vector<std::unique_ptr<TTestThread>> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.push_back(std::make_unique<TTestThread>("vcl-test[many]", [&, t](TTestThread& self) {
      for (int i = 0; i < kCalls; ++i) {
        int reply = -1;
        self.Synchronize([&] {
          if (inCall) ++overlaps;
          inCall = true;
          seen[t].push_back(i);
          reply = i;
          inCall = false;
        });
        if (reply != i) throw Exception("a call returned before it ran");
      }
    }));
  }
  for (auto& t : threads) t->Start();
  // Serve the calls from both places the main thread has: its own pump and WaitFor.
  while (!threads[kThreads - 1]->Finished()) CheckSynchronize(50);
  for (auto& t : threads) t->WaitFor();

  EXPECT_EQ(overlaps, 0);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(threads[t]->FatalExceptionMessage(), "");
    ASSERT_EQ(seen[t].size(), size_t(kCalls));
    for (int i = 0; i < kCalls; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
}

TEST_F(ThreadTest, ACallMayWaitForAnotherThreadThatSynchronizes) {
  // A handler on the main thread that stops another worker and waits for it, while
  // that worker still has a call for the main thread: WaitFor inside the call must
  // serve the inner call.
  std::vector<std::string> order;  // plain: only the main thread writes it
  std::unique_ptr<TTestThread> inner;
  TTestThread outer("vcl-test[outer]", [&](TTestThread& self) {
    self.Synchronize([&] {
      order.push_back("outer begins");
      inner = std::make_unique<TTestThread>("vcl-test[inner]", [&](TTestThread& in) {
        in.Synchronize([&] { order.push_back("inner call"); });
      });
      inner->Start();
      inner->WaitFor();
      order.push_back("outer ends");
    });
  });
  outer.Start();
  outer.WaitFor();
  EXPECT_THAT(order, ElementsAre("outer begins", "inner call", "outer ends"));
}

TEST_F(ThreadTest, AnotherThreadMayWaitForAThread) {
  TEvent release(true, false);
  bool workerDone = false;
  TTestThread worker("vcl-test[work]", [&](TTestThread&) {
    release.WaitFor(kPatience);
    workerDone = true;
  });
  bool waiterSawDone = false;
  TTestThread waiter("vcl-test[wait]", [&](TTestThread&) {
    worker.WaitFor();
    waiterSawDone = workerDone;  // ordered by the wait
  });
  worker.Start();
  waiter.Start();
  release.SetEvent();
  waiter.WaitFor();
  EXPECT_TRUE(waiterSawDone);
}

TEST_F(ThreadTest, AThreadCannotWaitForItself) {
  bool raised = false;
  TTestThread t("vcl-test[self]", [&](TTestThread& self) {
    try {
      self.WaitFor();
    } catch (const EThread&) {
      raised = true;
    }
  });
  t.Start();
  t.WaitFor();
  EXPECT_TRUE(raised);
}

}  // namespace
