// TAuOutput: the end of every chain. It owns a worker (TAuThread) that runs the chain;
// StartOutput hands it a run, StopOutput asks the run to stop, and the run's progress,
// failure and end reach the application's handlers on the main thread through the
// process's event thread (TEventHandler), in this order: progress events as the run goes,
// OnThreadException if it failed, OnDone when it is delivered.
//
// A concrete output implements BeginOutput, OutputBlock and EndOutput, and stops in its
// own destructor with StopOutput(false): the worker calls those hooks, and by the time
// this class's destructor runs the derived part they work on is gone.
//
// How the hand-over is kept safe, by construction:
//
//   No lost start. Runs are numbered. StartOutput, under OutputLock, checks Busy and
//   Input, sets Busy, clears StopFlag, stores the run's number in the worker's
//   RequestedRun and only then signals StartEvent. Before every wait the worker's idle
//   wait compares RequestedRun with the run it took last. A start made at any moment
//   (before the worker first waits, while it finishes the previous run, while it waits)
//   is either seen by that comparison or wakes the wait that follows it.
//
//   No lost termination. Terminate sets the thread's atomic request and then signals
//   StartEvent; the idle wait looks at the request before every wait.
//
//   No lost stop. StopFlag is cleared only when a run is handed over and when a run
//   ends, never when the worker wakes, so a stop made after StartOutput returned always
//   reaches that run.
//
//   No stale writes. The worker publishes TakenRun, Idle, PostedRun and Ended as atomics
//   and notifies a condition after each; the waiting sides re-check under its mutex.
//   The waits compare run numbers, not bare flags, so a late write left over from an
//   earlier run can never end a wait for a later one:
//     - a synchronous stop takes the number of the run handed over last when it is
//       called, and waits until the end of that run is posted (PostedRun has reached
//       it) or the worker has ended; a run that another thread starts while the stop
//       waits is not waited for, so a stop never waits on a live stream it did not stop;
//     - the done dispatch waits until the worker is idle, has taken a later run or has
//       ended (so it also ends when the worker ends), then clears Busy under OutputLock
//       only while the output's current run is still the one its record reports.
//
//   Busy is cleared by the worker's FinishRun before it posts the end of the run, and is
//   set only by StartOutput under OutputLock. Input changes only while the output is not
//   Busy, under OutputLock, so a run always sees one input from BeginOutput to EndOutput.
//
//   Nothing freed under the event thread's feet. A synchronous stop (and so the
//   destruction of an output) blocks the output's records, removes those queued, waits
//   for the run to end, then waits until the event thread is not dispatching a record of
//   this output; it sets DeliverDone back before it lifts the block, so the done of a
//   run that starts and ends right after the stop is delivered. The event thread looks at an output
//   and its worker only while it dispatches their record and never after the handler returns; the
//   handler itself runs inside the synchronized call, which checks again that the output is not
//   blocked, so nothing of an output that is being stopped synchronously is delivered once the stop
//   has begun.
//
//   No lock held while a handler runs or any side waits. OutputLock and EventLock are
//   held only for a check and a store; handlers run inside the synchronized call with no
//   lock; every wait is on atomics with a condition variable, or runs the main thread's
//   pending synchronized calls.
//
//   No exception leaves a thread body. The worker turns an exception of the run into
//   LastErrorText, OnThreadException and the end of the run; an exception of EndOutput is
//   swallowed and Busy cleared; anything else reaching the worker's or the event thread's
//   boundary is written to standard error and the worker stays ready for the next run.
#pragma once

#include <atomic>
#include <cstdint>

#include "audio/framework/AuEvents.h"
#include "audio/framework/SharedValues.h"
#include "audio/framework/TAuInput.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/SyncObjs.h"
#include "platform/vcl/Text.h"

class TAuThread;
class TEventHandler;

class TAuOutput : public TComponent {
 public:
  // Creates OutputLock and the worker (running, idle), then counts itself in on the
  // process's event thread. Main thread, as a rule.
  explicit TAuOutput(TComponent* Owner);
  // StopOutput(false); ends and frees the worker; counts itself out of the event thread
  // (the last output ends it). A concrete output has already stopped (see above).
  ~TAuOutput() override;

  // Message of the last failure of a run; cleared by a StartOutput that is not refused as
  // busy; set by the worker before OnThreadException is posted. A handler may read it
  // while the next run, started by another thread meanwhile, clears or sets it: every
  // read takes a whole copy (the text of the one run or of the other).
  TSharedText LastErrorText;
  // Set by the worker once BeginOutput has succeeded, cleared by FinishRun; OutputBlock
  // returns false when it finds it clear. Atomic.
  std::atomic<bool> Active{false};
  // Last percentage reported through OnProgress; never reset between runs. Written by the
  // worker; atomic, since handlers read it on the main thread.
  std::atomic<int32_t> LastProgress{0};
  // The worker, owned.
  TAuThread* Thread = nullptr;
  // The last stage of the chain, not owned. Changed only by SetInput, under OutputLock,
  // while not Busy; read by the worker during a run.
  TAuInput* Input = nullptr;
  // Event properties. Assign them on the main thread while the output is idle (as a
  // rule once, after construction): the worker copies OnProgress and OnThreadException
  // when it posts, the main thread reads OnDone when a done record is delivered.
  TOutputDoneEvent OnDone;
  TOutputProgressEvent OnProgress;
  // A run is in progress: set by StartOutput, cleared when the run has ended. Atomic.
  std::atomic<bool> Busy{false};
  TThreadExceptionEvent OnThreadException;
  // Serialises StartOutput and the change of Input. Never held while anything waits.
  TCriticalSection OutputLock;
  // The number of the run StartOutput handed over last. Written under OutputLock.
  std::atomic<uint32_t> RunSerial{0};

  // --- virtual operations, in slot order ---

  // The setter of Input. Idle: stores Value. Busy: stops the run synchronously, stores
  // Value and starts again, so a running output restarts on its new input (a change to no
  // input then fails with "Input is not assigned" after the stop). Any thread but the
  // worker (there a busy output refuses with "Component is Busy"); on the main thread as
  // a rule.
  virtual void SetInput(TAuInput* Value);

 protected:
  // One step of the run. Called by the worker, again and again while it returns true,
  // with no framework lock held. It pulls from Input (as a rule through FillBuffer) and
  // hands the data to the device; it returns false when the run has ended (data
  // exhausted, device stopped, Active found clear). With Abort true it stops the device
  // and returns false. It paces the run: the worker does not sleep between steps.
  virtual bool OutputBlock(bool Abort) = 0;
  // Releases what BeginOutput set up and calls Input->EndRead(). Called by the worker
  // through FinishRun at the end of every run, also one whose BeginOutput failed part way
  // (release only what exists). No framework lock held. An exception is swallowed.
  virtual void EndOutput() = 0;
  // Called by the worker at the start of each run, no framework lock held: calls
  // Input->BeginRead(), reads the input's format and sets the device up. An exception
  // ends the run: its message goes to LastErrorText, OnThreadException is posted, then
  // the run ends as any other (EndOutput, OnDone).
  virtual void BeginOutput() = 0;

  // When Input is being destroyed the output lets go of it (SetInput with no input; the
  // refused restart has no caller to go to). Stop the output before freeing its input:
  // a running chain cannot lose its source under the worker's feet.
  void Notification(TComponent* AComponent, TOperation Operation) override;

 public:
  // Begins a run. Any thread but the worker. Raises EAuException "Component is Busy"
  // while a run is in progress (also one stopped asynchronously that has not yet ended),
  // "Input is not assigned" without an input (the output stays idle). Returns once the
  // run is handed to the worker, which takes it as soon as it reaches its idle point.
  void StartOutput();
  // Asks the run to stop. Async: returns at once; the worker ends the run after the block
  // in progress and reports it through OnDone. While a run is under way the input is
  // told to give up a wait for data at once (InterruptRead), so the block in progress
  // does not wait for a stalled network. Not async: returns when the run current
  // at the call has ended (at once when idle; a run that another thread starts meanwhile
  // is left to run), and neither OnDone nor any other event of this output still
  // queued or posted meanwhile is delivered; on the main thread it runs pending
  // synchronized calls while it waits. Any thread; on the worker itself it cannot wait
  // and acts as an asynchronous stop.
  void StopOutput(bool Async);
  // The end-of-run step, called by the worker: when Busy, clears Active, calls EndOutput
  // and clears Busy. An exception of EndOutput leaves Busy set and reaches the worker.
  void FinishRun();
  // Percentage of the input delivered: 0 without an input or for a Size of 0, -1 for an
  // unknown Size, else Position / Size * 100 rounded to the nearest (halves to even).
  // Reads Position and Size without a lock. Called by the worker before every block.
  int32_t GetProgress();

 private:
  friend class TAuThread;
  friend class TEventHandler;

  // Clears Busy if Run is still the output's current run. Done dispatch, event thread.
  void ClearBusyOfRun(uint32_t Run);
  // Waits until the end of run Run is posted, or the worker has ended (see StopOutput).
  void WaitForRunToEnd(uint32_t Run);
  void StoreInput(TAuInput* Value, bool InputDying);
};
