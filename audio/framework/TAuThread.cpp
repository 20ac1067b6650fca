#include "audio/framework/TAuThread.h"

#include <cstdio>
#include <exception>

#include "audio/framework/TAuOutput.h"
#include "audio/framework/TEventHandler.h"
#include "platform/trace/Trace.h"

namespace {

// The last resort at the worker's boundary: a failure outside the run itself (posting an
// event ran out of memory, say) is reported and the worker goes on.
void ReportWorkerFailure(const char* what) {
  std::fprintf(stderr, "orvane: the output worker caught an error: %s\n", what);
  TRACE_CALL("aufw", "worker: caught an error: %s", what);
}

}  // namespace

TAuThread::TAuThread(TAuOutput* AOwner) : TThread("orvane[output]"), Owner(AOwner) {}

TAuThread::~TAuThread() {
  // The body uses this object's own fields: it must have ended before they go. (The
  // output has already waited for it; this only covers a worker freed another way.)
  Terminate();
  Wake();
  WaitFor();
}

void TAuThread::NotifyState() {
  { std::lock_guard lock(StateMutex); }
  StateChanged.notify_all();
}

void TAuThread::Wake() { StartEvent.SetEvent(); }

bool TAuThread::RunEnded(uint32_t Run) const {
  // Run numbers grow by one per start and may wrap: compare by distance.
  return Ended || int32_t(PostedRun - Run) >= 0;
}

bool TAuThread::PastRun(uint32_t Run) const { return Ended || Idle || TakenRun != Run; }

bool TAuThread::IsWorkerThread() const { return WorkerId.load() == std::this_thread::get_id(); }

void TAuThread::WaitForStart() {
  Idle = true;
  NotifyState();
  while (!Terminated()) {
    // The hand-over is looked at before every wait, and StartOutput signals only after it
    // has stored the run: a start made at any moment is seen here or wakes the wait.
    const uint32_t requested = RequestedRun;
    if (requested != TakenRun) {
      TakenRun = requested;
      break;
    }
    StartEvent.WaitFor(INFINITE);
  }
  Idle = false;
  NotifyState();
}

void TAuThread::ReportRunFailure(const char* Message) {
  TAuOutput* const output = Owner;
  try {
    output->LastErrorText = Message;
    if (output->OnThreadException)
      EventHandler->PostComponentEvent(output, output->OnThreadException);
  } catch (const std::exception& e) {
    ReportWorkerFailure(e.what());
  }
}

void TAuThread::RunOnce() {
  TAuOutput* const output = Owner;
  const uint32_t run = TakenRun;
  // Whatever happens below, the end of this run is published, so a synchronous stop that
  // waits for it always returns.
  struct PublishEnd {
    TAuThread* thread;
    uint32_t run;
    ~PublishEnd() {
      thread->DonePosted = true;
      thread->PostedRun = run;
      thread->NotifyState();
    }
  } publishEnd{this, run};

  try {
    output->BeginOutput();
    output->Active = true;
    bool more = true;
    while (!StopFlag && more) {
      const int32_t progress = output->GetProgress();
      if (progress != output->LastProgress) {
        output->LastProgress = progress;
        if (output->OnProgress) EventHandler->PostProgress(output, output->OnProgress);
      }
      more = output->OutputBlock(StopFlag);
    }
  } catch (const std::exception& e) {
    ReportRunFailure(e.what());
    StopFlag = true;
  } catch (...) {
    ReportRunFailure("Unknown error in the output's run");
    StopFlag = true;
  }
  StopFlag = false;
  try {
    output->FinishRun();
  } catch (...) {
    // Releasing what the run set up failed; the run has ended all the same, and nothing
    // is reported for it.
    output->Busy = false;
  }
  try {
    EventHandler->PostDone(output, this);
  } catch (const std::exception& e) {
    ReportWorkerFailure(e.what());
  }
}

void TAuThread::Execute() {
  WorkerId = std::this_thread::get_id();
  struct MarkEnded {
    TAuThread* thread;
    ~MarkEnded() {
      thread->Idle = false;
      thread->Ended = true;
      thread->NotifyState();
    }
  } markEnded{this};
  try {
    WaitForStart();
    while (!Terminated()) {
      try {
        RunOnce();
      } catch (const std::exception& e) {
        ReportWorkerFailure(e.what());
      } catch (...) {
        ReportWorkerFailure("unknown error");
      }
      if (!Terminated()) WaitForStart();
    }
  } catch (const std::exception& e) {
    ReportWorkerFailure(e.what());
  } catch (...) {
    ReportWorkerFailure("unknown error");
  }
}
