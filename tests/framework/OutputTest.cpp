// The output's life: starts and their refusals, asynchronous and synchronous stops, the
// events of a run (progress, failure, end) delivered in order on the main thread, a
// change of input during a run, and destruction while playing. The chain is a memory
// source, a pass-through stage and a test output; the test's thread is the main thread
// and runs the synchronized calls while it waits, as the program's loop does.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/framework/EAuException.h"
#include "audio/framework/StallPoint.h"
#include "audio/framework/TAuThread.h"
#include "audio/framework/TEventHandler.h"
#include "tests/fixtures/EventPump.h"
#include "tests/fixtures/MemorySource.h"
#include "tests/fixtures/PassStage.h"
#include "tests/fixtures/TestOutput.h"
#include "tests/streamkit/Process.h"

using fixtures::CountingBytes;
using fixtures::FlushEvents;
using fixtures::PumpUntil;
using fixtures::TMemorySource;
using fixtures::TPassStage;
using fixtures::TTestOutput;

namespace {

// Waits for a condition that another thread makes true, without running synchronized
// calls (so the event thread stays held at the main thread meanwhile).
bool WaitUntil(const std::function<bool()>& condition) {
  return streamkit::WaitUntil(condition, fixtures::kDeadline, std::chrono::milliseconds(1));
}

// Ends the test program when the test is still running after the deadline: a deadlock
// on the main thread would otherwise hold it until CTest gives up, without a word.
class HangGuard {
 public:
  explicit HangGuard(const char* what)
      : watcher_([this, what] {
          std::unique_lock lock(lock_);
          if (!changed_.wait_for(lock, fixtures::kDeadline, [this] { return done_; })) {
            std::fprintf(stderr, "the test hangs: %s\n", what);
            std::_Exit(1);
          }
        }) {}
  ~HangGuard() {
    {
      std::lock_guard lock(lock_);
      done_ = true;
    }
    changed_.notify_all();
    watcher_.join();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool done_ = false;  // --- protected by lock_
  std::thread watcher_;
};

// Holds the thread that reaches a stall point of the framework until the test lets it
// go; other points pass. Removes the hook when it goes.
class StallGate {
 public:
  explicit StallGate(aufw::StallPoint where) {
    aufw::SetStallHook([this, where](aufw::StallPoint point) {
      if (point != where) return;
      std::unique_lock lock(lock_);
      if (released_) return;
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    });
  }
  ~StallGate() {
    Release();
    aufw::SetStallHook({});
  }
  bool Held() {
    std::lock_guard lock(lock_);
    return held_;
  }
  void Release() {
    {
      std::lock_guard lock(lock_);
      released_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool held_ = false;      // --- protected by lock_
  bool released_ = false;  // --- protected by lock_
};

// True when no record waits in the event thread's queue (the one it took last may still
// be under way).
bool QueueEmpty() {
  std::lock_guard lock(EventHandler->EventLock);
  return EventHandler->Events.empty();
}

AnsiString MessageOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const EAuException& e) {
    return e.Message();
  }
  return "(no exception)";
}

class OutputLife : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(EventHandlerUsers, 0) << "an earlier test left an output behind";
    data = CountingBytes(64 * 1024);
    source = std::make_unique<TMemorySource>();
    source->SetData(data);
    stage = std::make_unique<TPassStage>();
    stage->SetInput(source.get());
    out = std::make_unique<TTestOutput>();
    out->SetInput(stage.get());
    out->BlockBytes = 1024;
    out->Capture = true;
    Watch(out.get(), "");
  }

  void TearDown() override {
    out.reset();
    stage.reset();
    source.reset();
    EXPECT_EQ(EventHandlerUsers, 0);
    EXPECT_EQ(EventHandler, nullptr);
    EXPECT_EQ(offMain, 0) << "a handler ran off the main thread";
  }

  void Watch(TAuOutput* output, const std::string& name) {
    output->OnDone = [this, name](TComponent*) { Record(name + "done"); };
    output->OnProgress = [this, name](TComponent* sender) {
      Record(name + "progress " + std::to_string(static_cast<TAuOutput*>(sender)->LastProgress));
    };
    output->OnThreadException = [this, name](TComponent* sender) {
      Record(name + "exception " + static_cast<TAuOutput*>(sender)->LastErrorText);
    };
  }

  void Record(const std::string& entry) {
    if (!IsMainThread()) ++offMain;
    log.push_back(entry);
  }

  int Count(const std::string& entry) const {
    return int(std::count(log.begin(), log.end(), entry));
  }
  int CountStarting(const std::string& prefix) const {
    return int(std::count_if(log.begin(), log.end(),
                             [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
  }
  bool PumpUntilDone(int count = 1) {
    return PumpUntil([&] { return Count("done") >= count; });
  }

  std::vector<uint8_t> data;
  std::unique_ptr<TMemorySource> source;
  std::unique_ptr<TPassStage> stage;
  std::unique_ptr<TTestOutput> out;
  std::vector<std::string> log;  // main thread only
  std::atomic<int> offMain{0};
};

}  // namespace

TEST_F(OutputLife, RunThatEndsByItselfDeliversOnDoneOnce) {
  out->StartOutput();
  ASSERT_TRUE(PumpUntilDone());
  EXPECT_EQ(out->Captured, data);
  EXPECT_FALSE(out->Busy);
  EXPECT_FALSE(out->Active);
  EXPECT_EQ(out->Begins, 1);
  EXPECT_EQ(out->Ends, 1);
  EXPECT_EQ(source->Opens, 1);
  EXPECT_EQ(source->Closes, 1);
  EXPECT_FALSE(stage->Busy);
  ASSERT_TRUE(FlushEvents());
  EXPECT_EQ(Count("done"), 1);
  EXPECT_EQ(log.back(), "done");
}

TEST_F(OutputLife, OutputReadsTheInputsFormatAtTheStart) {
  source->Bits = 24;
  source->Channels = 6;
  source->Rate = 96000;
  out->StartOutput();
  ASSERT_TRUE(PumpUntilDone());
  EXPECT_EQ(out->Bits, 24u);
  EXPECT_EQ(out->Channels, 6u);
  EXPECT_EQ(out->Rate, 96000);
}

TEST_F(OutputLife, SecondStartDuringARunIsRefusedAndLeavesTheRunAlone) {
  out->Gated = true;
  out->StartOutput();
  ASSERT_TRUE(WaitUntil([&] { return out->InBlock.load(); }));
  EXPECT_EQ(MessageOf([&] { out->StartOutput(); }), "Component is Busy");
  out->AllowBlocks(1 << 20);
  ASSERT_TRUE(PumpUntilDone());
  EXPECT_EQ(out->Begins, 1);
  EXPECT_EQ(out->Captured, data);
}

TEST_F(OutputLife, StartWithoutInputIsRefusedAndTheOutputStaysIdle) {
  out->SetInput(nullptr);
  EXPECT_EQ(MessageOf([&] { out->StartOutput(); }), "Input is not assigned");
  EXPECT_FALSE(out->Busy);
  ASSERT_TRUE(FlushEvents());
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(out->Begins, 0);
}

TEST_F(OutputLife, StartRightAfterAnAsyncStopIsRefusedUntilTheRunHasEnded) {
  source->StallAt = 1024;  // the worker is held inside its second pull
  out->StartOutput();
  ASSERT_TRUE(WaitUntil([&] { return source->Stalled.load(); }));
  out->StopOutput(true);
  EXPECT_EQ(MessageOf([&] { out->StartOutput(); }), "Component is Busy");
  source->Unstall();
  ASSERT_TRUE(PumpUntilDone());
  EXPECT_NO_THROW(out->StartOutput());
  ASSERT_TRUE(PumpUntilDone(2));
}

TEST_F(OutputLife, AsyncStopLetsTheBlockInProgressFinishAndStartsNoOther) {
  source->StallAt = 2048;  // held inside the third block's pull
  bool idleAtDone = false;
  out->OnDone = [&](TComponent*) {
    idleAtDone = out->Thread->Idle && !out->Busy;
    Record("done");
  };
  out->StartOutput();
  ASSERT_TRUE(WaitUntil([&] { return source->Stalled.load(); }));
  out->StopOutput(true);  // returns at once
  EXPECT_TRUE(out->Busy);
  source->Unstall();
  ASSERT_TRUE(PumpUntilDone());
  EXPECT_TRUE(idleAtDone);
  EXPECT_EQ(out->Blocks, 3);
  EXPECT_EQ(out->BytesPulled, 3u * 1024);
  EXPECT_EQ(out->Ends, 1);
  EXPECT_EQ(source->Closes, 1);
}

TEST_F(OutputLife, SyncStopOnAnIdleOutputReturnsAndDeliversNothing) {
  out->StopOutput(false);
  EXPECT_FALSE(out->Busy);
  ASSERT_TRUE(FlushEvents());
  EXPECT_TRUE(log.empty());
}

TEST_F(OutputLife, SyncStopEndsTheRunBeforeItReturns) {
  out->Gated = true;
  out->StartOutput();
  ASSERT_TRUE(WaitUntil([&] { return out->InBlock.load(); }));
  out->StopOutput(false);
  EXPECT_FALSE(out->Busy);
  EXPECT_EQ(out->Ends, 1);
  EXPECT_FALSE(source->Busy);
  EXPECT_TRUE(out->Thread->DeliverDone);  // set back for later runs
  ASSERT_TRUE(FlushEvents());
  EXPECT_EQ(Count("done"), 0);
}

TEST_F(OutputLife, SyncStopDropsTheOutputsEventsButNotThoseOfOthers) {
  // The main thread runs no synchronized call while the run goes on: the event thread
  // waits at the main thread with the first progress record, and the rest queue up.
  out->BlockBytes = 64;
  out->Gated = true;
  out->AllowBlocks(40);
  out->StartOutput();
  ASSERT_TRUE(WaitUntil([&] { return out->Blocks == 40 && out->InBlock; }));
  int otherDelivered = 0;
  EventHandler->PostComponentEvent(stage.get(), [&](TComponent* sender) {
    EXPECT_EQ(sender, stage.get());
    ++otherDelivered;
  });
  out->StopOutput(false);
  ASSERT_TRUE(FlushEvents());
  EXPECT_EQ(otherDelivered, 1);
  EXPECT_EQ(CountStarting("progress"), 0);
  EXPECT_EQ(Count("done"), 0);
}

TEST_F(OutputLife, SyncStopFromAnotherThreadWhileTheMainThreadRunsItsLoop) {
  out->Gated = true;
  out->StartOutput();
  ASSERT_TRUE(WaitUntil([&] { return out->InBlock.load(); }));
  std::atomic<bool> returned{false};
  std::thread stopper([&] {
    out->StopOutput(false);
    returned = true;
  });
  ASSERT_TRUE(PumpUntil([&] { return returned.load(); }));
  stopper.join();
  EXPECT_FALSE(out->Busy);
  ASSERT_TRUE(FlushEvents());
  EXPECT_EQ(Count("done"), 0);
}

TEST_F(OutputLife, SyncStopWaitsForTheRunItStoppedNotForOneStartedMeanwhile) {
  HangGuard guard("a synchronous stop waits for a run started after it");
  source->StallAt = 1024;  // the run does not see the stop until the source lets it go
  out->StartOutput();
  ASSERT_TRUE(WaitUntil([&] { return source->Stalled.load(); }));
  // Delivered while the stop waits, since the main thread runs synchronized calls
  // meanwhile: the stopped run ends, and another start comes in at once, of a run that
  // never ends by itself (a live stream).
  bool restarted = false;
  EventHandler->PostComponentEvent(stage.get(), [&](TComponent*) {
    source->Unstall();
    if (!WaitUntil([&] { return out->Thread->PostedRun == 1u && !out->Busy; })) return;
    out->Gated = true;
    out->StartOutput();
    restarted = true;
  });
  out->StopOutput(false);
  ASSERT_TRUE(restarted);
  EXPECT_TRUE(out->Busy) << "the second run goes on";
  EXPECT_EQ(out->Ends, 1);
  out->AllowBlocks(1 << 20);
  ASSERT_TRUE(PumpUntilDone());
  EXPECT_EQ(out->Begins, 2);
  EXPECT_EQ(out->Ends, 2);
}

TEST_F(OutputLife, DoneOfARunThatEndsAsASyncStopReturnsIsDelivered) {
  out->Gated = true;
  out->StartOutput();
  ASSERT_TRUE(WaitUntil([&] { return out->InBlock.load(); }));
  // The stopping thread is held where its stop has lifted the block of the output's
  // events; right then another run starts and ends.
  StallGate gate(aufw::StallPoint::SyncStopUnblocked);
  std::thread stopper([&] { out->StopOutput(false); });
  ASSERT_TRUE(PumpUntil([&] { return gate.Held(); }));
  ASSERT_EQ(Count("done"), 0);
  out->Gated = false;
  out->StartOutput();
  ASSERT_TRUE(PumpUntil([&] { return out->Thread->PostedRun == 2u; }));
  ASSERT_TRUE(FlushEvents());  // the done record has been dispatched by now
  gate.Release();
  stopper.join();
  EXPECT_EQ(Count("done"), 1);
}

TEST_F(OutputLife, DoneDispatchKeepsTheOutputsRecordsQueuedBehindIt) {
  // The main thread runs no synchronized call until the flush: the first run's records
  // and its done wait in the queue, and the next run's progress queues behind them.
  out->StartOutput();
  ASSERT_TRUE(WaitUntil([&] { return out->Thread->PostedRun == 1u && !out->Busy; }));
  const int firstRunBlocks = out->Blocks;
  out->Gated = true;
  out->AllowBlocks(3);
  out->StartOutput();
  ASSERT_TRUE(WaitUntil([&] { return out->Blocks == firstRunBlocks + 3 && out->InBlock; }));
  ASSERT_TRUE(FlushEvents());
  const auto done = std::find(log.begin(), log.end(), "done");
  ASSERT_NE(done, log.end());
  // The second run's progress before each of its four blocks: 0, 2, 3 and 5 per cent.
  const std::vector<std::string> after(done + 1, log.end());
  EXPECT_EQ(after.size(), 4u);
  for (const std::string& entry : after) EXPECT_EQ(entry.rfind("progress ", 0), 0u) << entry;
}

TEST_F(OutputLife, FailureTextMayBeReadWhileTheNextRunWritesIt) {
  out->FailBegin = "first failure";
  std::thread starter;
  int oddTexts = 0;
  AnsiString lastText;
  out->OnThreadException = [&](TComponent*) {
    if (starter.joinable()) return;
    // The next run is started on another thread and fails too, while this handler
    // reads the text again and again.
    if (!WaitUntil([&] { return !out->Busy.load(); })) return;
    starter = std::thread([&] {
      out->FailBegin = "second failure";
      out->StartOutput();
    });
    for (;;) {
      const bool secondEnded = out->Thread->PostedRun == 2u;
      lastText = out->LastErrorText;
      if (lastText != "first failure" && lastText != "" && lastText != "second failure") ++oddTexts;
      if (secondEnded) break;
    }
  };
  out->StartOutput();
  ASSERT_TRUE(PumpUntilDone(2));
  starter.join();
  EXPECT_EQ(oddTexts, 0);
  EXPECT_EQ(lastText, "second failure");
}

TEST_F(OutputLife, RecordsOfAStageThatIsFreedAreNotDelivered) {
  for (const bool inDispatch : {false, true}) {
    SCOPED_TRACE(inDispatch ? "its record waits at the main thread" : "its record is queued");
    auto doomed = std::make_unique<TPassStage>();
    int delivered = 0;
    if (!inDispatch) {
      // Another record goes first and holds the event thread at the main thread.
      EventHandler->PostComponentEvent(stage.get(), [](TComponent*) {});
      ASSERT_TRUE(WaitUntil(QueueEmpty));
    }
    EventHandler->PostComponentEvent(doomed.get(), [&](TComponent*) { ++delivered; });
    if (inDispatch) {
      ASSERT_TRUE(WaitUntil(QueueEmpty));
    }
    doomed.reset();
    ASSERT_TRUE(FlushEvents());
    EXPECT_EQ(delivered, 0);
  }
}

TEST_F(OutputLife, StartFromAnotherThread) {
  std::thread starter([&] { out->StartOutput(); });
  starter.join();
  ASSERT_TRUE(PumpUntilDone());
  EXPECT_EQ(out->Captured, data);
}

TEST_F(OutputLife, FailedStartDeliversTheExceptionThenOnDone) {
  out->FailBegin = "Failed to create DirectSound device";
  out->StartOutput();
  ASSERT_TRUE(PumpUntilDone());
  ASSERT_TRUE(FlushEvents());
  EXPECT_EQ(log,
            (std::vector<std::string>{"exception Failed to create DirectSound device", "done"}));
  EXPECT_EQ(out->LastErrorText, "Failed to create DirectSound device");
  EXPECT_EQ(out->Ends, 1);  // the end of the run is run all the same
  EXPECT_FALSE(out->Busy);
}

TEST_F(OutputLife, WorkerIsReadyForTheNextRunAfterAFailure) {
  out->FailBegin = "no device";
  out->StartOutput();
  ASSERT_TRUE(PumpUntilDone());
  out->FailBegin = "";
  out->StartOutput();
  EXPECT_EQ(out->LastErrorText, "");  // cleared by the accepted start
  ASSERT_TRUE(PumpUntilDone(2));
  EXPECT_EQ(out->Captured, data);
  EXPECT_EQ(CountStarting("exception"), 1);
}

TEST_F(OutputLife, FailureInAPullEndsTheRunAfterItsProgressEvents) {
  out->FailAfterBlocks = 5;
  out->FailBlockText = "Gain analysis failed";
  out->StartOutput();
  ASSERT_TRUE(PumpUntilDone());
  ASSERT_TRUE(FlushEvents());
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[log.size() - 2], "exception Gain analysis failed");
  EXPECT_EQ(log.back(), "done");
  EXPECT_EQ(CountStarting("progress"), int(log.size()) - 2);
  EXPECT_EQ(source->Closes, 1);
}

TEST_F(OutputLife, FailureOfTheEndOfARunIsSwallowed) {
  out->FailEnd = true;
  out->StartOutput();
  ASSERT_TRUE(PumpUntilDone());
  EXPECT_FALSE(out->Busy);
  ASSERT_TRUE(FlushEvents());
  EXPECT_EQ(CountStarting("exception"), 0);
  EXPECT_NO_THROW(out->StartOutput());
  ASSERT_TRUE(PumpUntilDone(2));
}

TEST_F(OutputLife, ProgressRisesToOneHundredOnTheMainThread) {
  out->StartOutput();
  ASSERT_TRUE(PumpUntilDone());
  ASSERT_TRUE(FlushEvents());
  std::vector<int> values;
  for (const auto& e : log)
    if (e.rfind("progress ", 0) == 0) values.push_back(std::stoi(e.substr(9)));
  ASSERT_FALSE(values.empty());
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
  EXPECT_EQ(values.back(), 100);
  EXPECT_LE(values.size(), 100u);  // only changes are posted
  EXPECT_EQ(out->LastProgress, 100);
}

TEST_F(OutputLife, UnknownSizeReportsMinusOneOnceOnly) {
  source->KnownSize = false;
  out->StartOutput();
  ASSERT_TRUE(PumpUntilDone());
  out->StartOutput();
  ASSERT_TRUE(PumpUntilDone(2));
  ASSERT_TRUE(FlushEvents());
  EXPECT_EQ(log, (std::vector<std::string>{"progress -1", "done", "done"}));
}

TEST(OutputProgress, Percentages) {
  TTestOutput output;
  TMemorySource input;
  struct Case {
    const char* name;
    bool withInput;
    int64_t size, position;
    int32_t progress;
  } cases[] = {
      {"NoInput", false, 0, 0, 0},         {"EmptyInput", true, 0, 0, 0},
      {"UnknownSize", true, -1, 500, -1},  {"AtTheEnd", true, 4000, 4000, 100},
      {"HalfDownToEven", true, 200, 1, 0}, {"HalfUpToEven", true, 200, 3, 2},
      {"HalfStaysEven", true, 200, 5, 2},  {"Ordinary", true, 3000, 1000, 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    output.SetInput(c.withInput ? &input : nullptr);
    input.Size = c.size;
    input.Position = c.position;
    EXPECT_EQ(output.GetProgress(), c.progress);
  }
}

TEST_F(OutputLife, InputChangeDuringARunRestartsOnTheNewInput) {
  auto reversed = data;
  std::reverse(reversed.begin(), reversed.end());
  TMemorySource other;
  other.SetData(reversed);
  out->Gated = true;
  out->StartOutput();
  ASSERT_TRUE(WaitUntil([&] { return out->InBlock.load(); }));
  out->SetInput(&other);
  EXPECT_EQ(out->Input, &other);
  EXPECT_TRUE(out->Busy);  // running again, on the new input
  EXPECT_EQ(stage->Ends, 1);
  EXPECT_EQ(source->Closes, 1);
  out->AllowBlocks(1 << 20);
  ASSERT_TRUE(PumpUntilDone());
  ASSERT_TRUE(FlushEvents());
  EXPECT_EQ(out->Begins, 2);
  EXPECT_EQ(out->Captured, reversed);
  EXPECT_EQ(Count("done"), 1);  // the first run was stopped synchronously
  out->StopOutput(false);
  out->SetInput(nullptr);  // other goes away before the output
}

TEST_F(OutputLife, InputChangeToNoneDuringARunStopsAndIsRefused) {
  out->Gated = true;
  out->StartOutput();
  ASSERT_TRUE(WaitUntil([&] { return out->InBlock.load(); }));
  EXPECT_EQ(MessageOf([&] { out->SetInput(nullptr); }), "Input is not assigned");
  EXPECT_FALSE(out->Busy);
  EXPECT_EQ(out->Input, nullptr);
  EXPECT_EQ(source->Closes, 1);
  ASSERT_TRUE(FlushEvents());
  EXPECT_EQ(Count("done"), 0);
}

TEST_F(OutputLife, IdleOutputForgetsAnInputThatIsDestroyed) {
  auto doomed = std::make_unique<TMemorySource>();
  out->SetInput(doomed.get());
  doomed.reset();
  EXPECT_EQ(out->Input, nullptr);
}

TEST_F(OutputLife, DestroyingAPlayingOutputStopsItAndEndsItsWorker) {
  auto second = std::make_unique<TTestOutput>();  // keeps the event thread for the flush
  out->Gated = true;
  out->StartOutput();
  ASSERT_TRUE(WaitUntil([&] { return out->InBlock.load(); }));
  out.reset();
  EXPECT_FALSE(source->Busy);
  EXPECT_FALSE(stage->Busy);
  EXPECT_EQ(source->Closes, 1);
  ASSERT_TRUE(FlushEvents());
  EXPECT_EQ(Count("done"), 0);
}

TEST_F(OutputLife, OnDoneHandlerMayStartTheNextRun) {
  int runs = 0;
  out->OnDone = [&](TComponent*) {
    if (++runs < 3) out->StartOutput();
  };
  out->StartOutput();
  ASSERT_TRUE(PumpUntil([&] { return runs == 3; }));
  EXPECT_EQ(out->Begins, 3);
}

TEST_F(OutputLife, OnDoneHandlerMayDestroyItsOutput) {
  TMemorySource input;
  input.SetData(CountingBytes(4096));
  auto* doomed = new TTestOutput;
  doomed->SetInput(&input);
  bool destroyed = false;
  doomed->OnDone = [&](TComponent* sender) {
    delete static_cast<TTestOutput*>(sender);
    destroyed = true;
  };
  doomed->StartOutput();
  ASSERT_TRUE(PumpUntil([&] { return destroyed; }));
  ASSERT_TRUE(FlushEvents());  // the event thread goes on after the handler
  EXPECT_EQ(input.Closes, 1);
}

TEST_F(OutputLife, ProgressHandlerMayStopItsOutputSynchronously) {
  bool stopped = false;
  out->OnProgress = [&](TComponent*) {
    if (stopped) return;
    out->StopOutput(false);
    stopped = true;
    EXPECT_FALSE(out->Busy);
  };
  out->Gated = true;
  out->AllowBlocks(3);
  out->StartOutput();
  ASSERT_TRUE(PumpUntil([&] { return stopped; }));
  ASSERT_TRUE(FlushEvents());
  EXPECT_EQ(Count("done"), 0);
  EXPECT_FALSE(out->Busy);
}

TEST_F(OutputLife, StopFromInsideTheRunActsAsAnAsyncStop) {
  // The stage's hook runs on the worker, inside the output's pull.
  int pulls = 0;
  stage->AfterPull = [&](uint8_t*&, uint32_t&) {
    if (++pulls == 3) out->StopOutput(false);
  };
  out->StartOutput();
  ASSERT_TRUE(PumpUntilDone());
  EXPECT_EQ(out->Blocks, 3);
  out->StartOutput();  // later runs still report their end
  ASSERT_TRUE(PumpUntilDone(2));
}

TEST_F(OutputLife, InputChangeFromInsideTheRunIsRefused) {
  TMemorySource other;
  stage->AfterPull = [&](uint8_t*&, uint32_t&) { out->SetInput(&other); };
  out->StartOutput();
  ASSERT_TRUE(PumpUntilDone());
  ASSERT_TRUE(FlushEvents());
  EXPECT_EQ(log, (std::vector<std::string>{"exception Component is Busy", "done"}));
  EXPECT_EQ(out->Input, stage.get());
}

TEST_F(OutputLife, HandlerThatRaisesDoesNotStopLaterEvents) {
  out->OnProgress = [](TComponent*) { throw EAuException("handler bug"); };
  testing::internal::CaptureStderr();
  out->StartOutput();
  const bool done = PumpUntilDone();
  const std::string errors = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(done);
  EXPECT_NE(errors.find("handler bug"), std::string::npos);
}

TEST_F(OutputLife, EventsArriveInTheOrderPostedOnTheMainThread) {
  std::vector<int> seen;
  std::thread poster([&] {
    for (int i = 0; i < 200; ++i)
      EventHandler->PostComponentEvent(stage.get(), [&seen, i](TComponent*) { seen.push_back(i); });
  });
  poster.join();
  ASSERT_TRUE(FlushEvents());
  ASSERT_EQ(seen.size(), 200u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

TEST_F(OutputLife, HandlerIsCopiedWhenTheEventIsPosted) {
  std::vector<std::string> seen;
  TComponentEvent handler = [&](TComponent*) { seen.push_back("first"); };
  EventHandler->PostComponentEvent(stage.get(), handler);
  handler = [&](TComponent*) { seen.push_back("second"); };
  ASSERT_TRUE(FlushEvents());
  EXPECT_EQ(seen, (std::vector<std::string>{"first"}));
}

TEST(OutputEvents, TwoOutputsShareOneEventThreadThatEndsWithTheLast) {
  ASSERT_EQ(EventHandlerUsers, 0);
  auto first = std::make_unique<TTestOutput>();
  TEventHandler* events = EventHandler;
  ASSERT_NE(events, nullptr);
  auto second = std::make_unique<TTestOutput>();
  EXPECT_EQ(EventHandler, events);
  EXPECT_EQ(EventHandlerUsers, 2);
  first.reset();
  EXPECT_EQ(EventHandler, events);
  EXPECT_FALSE(events->Finished());
  EXPECT_TRUE(FlushEvents());  // still dispatching
  second.reset();
  EXPECT_EQ(EventHandler, nullptr);
  EXPECT_EQ(EventHandlerUsers, 0);
}

TEST(OutputEvents, LastOutputMayBeFreedInsideItsOwnHandler) {
  struct Case {
    const char* name;
    const char* failBegin;  // the run fails: the handler is OnThreadException's
  } cases[] = {{"OnDone", ""}, {"OnThreadException", "no device"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(EventHandlerUsers, 0);
    HangGuard guard("the last output freed inside its own handler");
    TMemorySource input;
    input.SetData(CountingBytes(4096));
    auto* only = new TTestOutput;
    only->SetInput(&input);
    only->FailBegin = c.failBegin;
    bool destroyed = false;
    TComponentEvent freeIt = [&](TComponent* sender) {
      delete static_cast<TTestOutput*>(sender);
      destroyed = true;
    };
    if (*c.failBegin)
      only->OnThreadException = freeIt;
    else
      only->OnDone = freeIt;
    only->StartOutput();
    ASSERT_TRUE(PumpUntil([&] { return destroyed; }));
    EXPECT_EQ(EventHandlerUsers, 0);
    EXPECT_EQ(EventHandler, nullptr);
    EXPECT_EQ(input.Closes, *c.failBegin ? 0 : 1);  // a failed start never opened it

    // The framework goes on: the next output has an event thread that delivers.
    TTestOutput next;
    next.SetInput(&input);
    bool done = false;
    next.OnDone = [&](TComponent*) { done = true; };
    next.StartOutput();
    ASSERT_TRUE(PumpUntil([&] { return done; }));
    next.SetInput(nullptr);
  }
}
