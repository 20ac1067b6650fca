// TAuThread: an output's worker ("orvane[output]"). It waits idle until StartOutput hands
// it a run, runs the chain (BeginOutput, the block loop, EndOutput through FinishRun),
// posts the end of the run and waits again. The hand-over with the other threads is
// described at the top of TAuOutput.h.
//
// Every flag here is shared between threads without a lock: atomics. Each store the
// waiting sides care about is followed by NotifyState, and every wait re-checks its
// condition under StateMutex, so no wake-up is lost.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/vcl/Classes.h"
#include "platform/vcl/SyncObjs.h"

class TAuOutput;

class TAuThread final : public TThread {
 public:
  // Created, not running; the output sets everything up and calls Start. Not freed on
  // its own: the output frees it after it has ended.
  explicit TAuThread(TAuOutput* AOwner);
  ~TAuThread() override;

  // The idle worker waits on it; auto-reset, initially clear.
  TEvent StartEvent{false, false};
  // The end of the current run is reported through OnDone. Atomic.
  std::atomic<bool> DeliverDone{true};
  // The worker has posted the end of its latest run (cleared by StopOutput). Atomic. The
  // waits use PostedRun, which a late write from an earlier run cannot confuse.
  std::atomic<bool> DonePosted{false};
  // The output whose runs this worker executes; set before it first runs.
  TAuOutput* const Owner;
  // The current run is to stop; passed to OutputBlock as Abort. Set by StopOutput,
  // cleared by StartOutput when it hands a run over and by the worker at a run's end,
  // never at the worker's wake-up, so a stop that follows a start always reaches its run.
  std::atomic<bool> StopFlag{false};
  // The worker is in its idle wait.
  std::atomic<bool> Idle{false};

  // Runs are numbered by StartOutput. Atomics.
  std::atomic<uint32_t> RequestedRun{0};  // the last run handed over
  std::atomic<uint32_t> TakenRun{0};      // the last run the worker took
  std::atomic<uint32_t> PostedRun{0};     // the last run whose end the worker posted
  std::atomic<bool> Ended{false};         // the thread body has returned

  // The idle wait: returns when a run has been handed over that the worker has not taken
  // yet (it takes it), or when the thread has been asked to terminate. Worker only.
  void WaitForStart();
  // Signals StartEvent: the idle wait looks again at the hand-over and the termination.
  void Wake();

  // The end of run Run (or of a later one) is posted, or the thread has ended.
  bool RunEnded(uint32_t Run) const;
  // The worker is past Run: idle, in a later run, or ended.
  bool PastRun(uint32_t Run) const;
  // True on the worker thread itself.
  bool IsWorkerThread() const;

  // Waits up to Timeout until Condition holds; true when it does. Holds no lock of the
  // framework while it waits.
  template <class Condition>
  bool WaitForState(Condition condition, std::chrono::milliseconds timeout) {
    std::unique_lock lock(StateMutex);
    return StateChanged.wait_for(lock, timeout, condition);
  }

 protected:
  void Execute() override;

 private:
  void RunOnce();
  // Stores the failure's message in LastErrorText and posts OnThreadException; never
  // raises.
  void ReportRunFailure(const char* Message);
  void NotifyState();

  std::mutex StateMutex;  // only for StateChanged; guards no data
  std::condition_variable StateChanged;
  std::atomic<std::thread::id> WorkerId{};
};
