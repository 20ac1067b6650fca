#include "audio/framework/TAuOutput.h"

#include <chrono>
#include <cmath>
#include <mutex>

#include "audio/framework/EAuException.h"
#include "audio/framework/StallPoint.h"
#include "audio/framework/TAuThread.h"
#include "audio/framework/TEventHandler.h"

TAuOutput::TAuOutput(TComponent* Owner) : TComponent(Owner) {
  Thread = new TAuThread(this);
  Thread->Start();
  AcquireEventHandler();
}

TAuOutput::~TAuOutput() {
  StopOutput(false);
  // Keep the event thread away from this output for the rest of its life.
  EventHandler->BlockEventsOf(this);
  EventHandler->RemoveEventsOf(this);
  EventHandler->WaitForDispatchOf(this);
  Thread->Terminate();
  Thread->Wake();
  Thread->WaitFor();
  delete Thread;
  Thread = nullptr;
  EventHandler->UnblockEvents(this);
  if (Input) Input->RemoveFreeNotification(this);
  ReleaseEventHandler();
}

void TAuOutput::StoreInput(TAuInput* Value, bool InputDying) {
  // A component that is being destroyed is not asked to forget us: it is running its
  // notifications down already.
  if (Input && Input != Value && !InputDying) Input->RemoveFreeNotification(this);
  Input = Value;
  if (Value) Value->FreeNotification(this);
}

void TAuOutput::SetInput(TAuInput* Value) {
  bool restart = false;
  for (;;) {
    {
      std::lock_guard guard(OutputLock);
      if (!Busy) {
        StoreInput(Value, false);
        if (restart) StartOutput();  // re-enters OutputLock
        return;
      }
      // The run in progress is the worker's own: it cannot stop it and wait for it.
      if (Thread->IsWorkerThread()) throw EAuException("Component is Busy");
    }
    // A run is in progress (perhaps one started by another thread since the last look):
    // stop it, then store the input while no run can start.
    restart = true;
    StopOutput(false);
  }
}

void TAuOutput::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove && AComponent != nullptr && AComponent == Input) {
    // SetInput with no input, except that the restart is not attempted: it would be
    // refused with "Input is not assigned", and inside the input's destruction that
    // failure has no one to go to. The output stays idle.
    for (;;) {
      {
        std::lock_guard guard(OutputLock);
        if (!Busy) {
          StoreInput(nullptr, true);
          break;
        }
      }
      StopOutput(false);
    }
  }
  TComponent::Notification(AComponent, Operation);
}

void TAuOutput::StartOutput() {
  std::lock_guard guard(OutputLock);
  if (Busy) throw EAuException("Component is Busy");
  // Cleared only once the output is known to be idle: the worker of a running run may be
  // writing it.
  LastErrorText.clear();
  if (!Input) throw EAuException("Input is not assigned");
  Busy = true;
  const uint32_t run = RunSerial.load() + 1;
  RunSerial = run;
  Thread->StopFlag = false;
  Thread->RequestedRun = run;
  Thread->Wake();
}

void TAuOutput::StopOutput(bool Async) {
  if (!Thread) return;
  // The worker cannot wait for its own run: from there a stop only asks, as an
  // asynchronous one does, and the run's end is still reported.
  if (Thread->IsWorkerThread()) Async = true;
  // The run this stop is about, taken before the stop is asked for: a run that starts
  // after the current one has ended is not what the caller stopped.
  const uint32_t run = Thread->RequestedRun;
  Thread->DeliverDone = Async;
  Thread->DonePosted = false;
  Thread->StopFlag = true;
  // A pull that waits for the network would see the flag only once data came or its
  // wait ran out: the source is told to give up at once. Only while a run is under way,
  // whose input cannot change under it.
  TAuInput* input = nullptr;
  {
    std::lock_guard guard(OutputLock);  // SetInput changes Input under it while idle
    if (Busy) input = Input;
  }
  if (input) input->InterruptRead();
  if (Async) return;

  TEventHandler* events = EventHandler;
  events->BlockEventsOf(this);
  struct Unblock {
    TEventHandler* events;
    TAuOutput* output;
    ~Unblock() {
      // Ends of later runs are reported again before their records can be queued.
      output->Thread->DeliverDone = true;
      events->UnblockEvents(output);
      aufw::Stall(aufw::StallPoint::SyncStopUnblocked);
    }
  } unblock{events, this};
  events->RemoveEventsOf(this);
  WaitForRunToEnd(run);
  events->WaitForDispatchOf(this);
}

void TAuOutput::WaitForRunToEnd(uint32_t Run) {
  TAuThread* worker = Thread;
  auto finished = [worker, Run] { return worker->RunEnded(Run); };
  if (IsMainThread()) {
    // Run the main thread's pending synchronized calls meanwhile, so that an event the
    // event thread has already taken, and which waits for the main thread, cannot lock
    // against this stop.
    while (!finished()) {
      if (!CheckSynchronize(0)) worker->WaitForState(finished, std::chrono::milliseconds(2));
    }
  } else {
    while (!worker->WaitForState(finished, std::chrono::milliseconds(100))) {
    }
  }
}

void TAuOutput::FinishRun() {
  if (!Busy) return;
  Active = false;
  EndOutput();
  Busy = false;
}

int32_t TAuOutput::GetProgress() {
  TAuInput* input = Input;
  if (!input) return 0;
  const int64_t size = input->Size;
  if (size < 0) return -1;
  if (size == 0) return 0;
  const int64_t position = input->Position;
  return int32_t(std::nearbyint(double(position) / double(size) * 100.0));
}

void TAuOutput::ClearBusyOfRun(uint32_t Run) {
  std::lock_guard guard(OutputLock);
  if (RunSerial == Run) Busy = false;
}
