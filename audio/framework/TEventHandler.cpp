#include "audio/framework/TEventHandler.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>

#include "audio/framework/TAuOutput.h"
#include "audio/framework/TAuThread.h"
#include "platform/trace/Trace.h"

TEventHandler* EventHandler = nullptr;
int32_t EventHandlerUsers = 0;

namespace {

// Guards EventHandler, EventHandlerUsers and the retired event threads while an output
// counts itself in or out. Not held while an event thread is ended and waited for.
std::mutex& UsersLock() {
  static std::mutex lock;
  return lock;
}

// Event threads whose last output went from inside one of their own handlers: asked to
// end, not yet waited for. Whatever is left at the end of the process is waited for and
// freed then (the class library's queue of synchronized calls lives to the very end).
struct RetiredHandlers {
  std::vector<TEventHandler*> list;  // --- protected by UsersLock()
  ~RetiredHandlers() {
    for (TEventHandler* retired : list) delete retired;  // waits for each to end
  }
};

RetiredHandlers& Retired() {
  static RetiredHandlers retired;
  return retired;
}

// Frees the retired event threads that have ended (none waits).
void FreeEndedRetired() {
  std::vector<TEventHandler*> ended;
  {
    std::lock_guard guard(UsersLock());
    auto& list = Retired().list;
    auto done = std::stable_partition(list.begin(), list.end(),
                                      [](TEventHandler* h) { return !h->Finished(); });
    ended.assign(done, list.end());
    list.erase(done, list.end());
  }
  for (TEventHandler* retired : ended) delete retired;
}

}  // namespace

void AcquireEventHandler() {
  FreeEndedRetired();
  std::lock_guard guard(UsersLock());
  if (EventHandlerUsers == 0) EventHandler = new TEventHandler();
  ++EventHandlerUsers;
}

void ReleaseEventHandler() {
  TEventHandler* ending = nullptr;
  {
    std::lock_guard guard(UsersLock());
    if (--EventHandlerUsers == 0) ending = EventHandler;
  }
  if (!ending) return;
  ending->Terminate();
  if (ending->InHandlerOnThisThread()) {
    // Freed from inside one of its handlers: the event thread waits for that handler,
    // which is on our own stack. It ends once the handler has returned; nothing else of
    // it is delivered.
    ending->DropQueued();
    ending->WakeEvent.SetEvent();
    std::lock_guard guard(UsersLock());
    if (EventHandler == ending) EventHandler = nullptr;
    Retired().list.push_back(ending);
    return;
  }
  ending->WakeEvent.SetEvent();
  ending->WaitFor();  // runs pending synchronized calls meanwhile on the main thread
  {
    std::lock_guard guard(UsersLock());
    // An output created meanwhile has its own event thread already.
    if (EventHandler == ending) EventHandler = nullptr;
  }
  delete ending;
}

void ForgetEventsOf(TComponent* Sender) {
  TEventHandler* events = nullptr;
  {
    std::lock_guard guard(UsersLock());
    events = EventHandler;
  }
  if (events == nullptr) return;
  events->BlockEventsOf(Sender);
  events->RemoveEventsOf(Sender);
  events->WaitForDispatchOf(Sender);
  events->UnblockEvents(Sender);
}

TEventHandler::TEventHandler() : TThread("orvane[events]") { Start(); }

TEventHandler::~TEventHandler() {
  // The body uses this object's own fields: it must have ended before they go.
  Terminate();
  WakeEvent.SetEvent();
  WaitFor();
}

void TEventHandler::QueueEvent(std::unique_ptr<TChainEvent> Record) {
  {
    std::lock_guard guard(EventLock);
    if (std::find(BlockedSenders.begin(), BlockedSenders.end(), Record->Sender) ==
        BlockedSenders.end()) {
      Events.push_back(std::move(Record));
    }
  }
  // A dropped record is freed here, outside the lock.
  Record.reset();
  WakeEvent.SetEvent();
}

bool TEventHandler::TakeFirstEvent() {
  std::lock_guard guard(EventLock);
  if (Events.empty()) return false;
  CurrentEvent = std::move(Events.front());
  Events.pop_front();
  DispatchingSender = CurrentEvent->Sender;
  return true;
}

void TEventHandler::FinishCurrentEvent() {
  std::unique_ptr<TChainEvent> done;
  {
    std::lock_guard guard(EventLock);
    done = std::move(CurrentEvent);
    DispatchingSender = nullptr;
  }
  DispatchEnded.notify_all();
}

void TEventHandler::CallCurrentEvent() {
  if (CurrentEvent->Handler) CurrentEvent->Handler(CurrentEvent->Sender);
}

void TEventHandler::RemoveEventsOf(TComponent* Sender) {
  std::deque<std::unique_ptr<TChainEvent>> removed;
  {
    std::lock_guard guard(EventLock);
    auto keep = std::stable_partition(Events.begin(), Events.end(),
                                      [Sender](const auto& e) { return e->Sender != Sender; });
    std::move(keep, Events.end(), std::back_inserter(removed));
    Events.erase(keep, Events.end());
  }
}

void TEventHandler::BlockEventsOf(TComponent* Sender) {
  std::lock_guard guard(EventLock);
  BlockedSenders.push_back(Sender);
}

void TEventHandler::UnblockEvents(TComponent* Sender) {
  std::lock_guard guard(EventLock);
  auto it = std::find(BlockedSenders.begin(), BlockedSenders.end(), Sender);
  if (it != BlockedSenders.end()) BlockedSenders.erase(it);
}

bool TEventHandler::EventsBlocked(TComponent* Sender) {
  std::lock_guard guard(EventLock);
  return std::find(BlockedSenders.begin(), BlockedSenders.end(), Sender) != BlockedSenders.end();
}

void TEventHandler::PostDone(TAuOutput* Output, TAuThread* Thread) {
  auto record = std::make_unique<TChainEvent>();
  record->Kind = ekDone;
  record->Sender = Output;
  record->Thread = Thread;
  record->Run = Thread->TakenRun;  // posted by the worker, so this is the run that ended
  QueueEvent(std::move(record));
}

void TEventHandler::PostProgress(TAuOutput* Output, const TOutputProgressEvent& Handler) {
  auto record = std::make_unique<TChainEvent>();
  record->Kind = ekProgress;
  record->Sender = Output;
  record->Handler = Handler;
  QueueEvent(std::move(record));
}

void TEventHandler::PostComponentEvent(TComponent* Component, const TComponentEvent& Handler) {
  auto record = std::make_unique<TChainEvent>();
  record->Kind = ekComponent;
  record->Sender = Component;
  record->Handler = Handler;
  QueueEvent(std::move(record));
}

bool TEventHandler::InHandlerOnThisThread() const { return HandlerRunning && IsMainThread(); }

void TEventHandler::DropQueued() {
  std::deque<std::unique_ptr<TChainEvent>> dropped;
  {
    std::lock_guard guard(EventLock);
    dropped.swap(Events);
  }
}

void TEventHandler::WaitForDispatchOf(TComponent* Sender) {
  if (EventThreadId.load() == std::this_thread::get_id()) return;
  const bool onMain = IsMainThread();
  std::unique_lock lock(EventLock);
  while (DispatchingSender == Sender) {
    if (onMain) {
      // Called from inside the handler of that very record: it is on our own stack, and
      // the event thread lets go of the record as soon as it returns.
      if (HandlerRunning) return;
      lock.unlock();
      CheckSynchronize(2);
      lock.lock();
    } else {
      DispatchEnded.wait_for(lock, std::chrono::milliseconds(100));
    }
  }
}

void TEventHandler::ReportHandlerFailure(const char* What) {
  std::fprintf(stderr, "orvane: an event handler raised an error: %s\n", What);
  TRACE_CALL("aufw", "event handler raised: %s", What);
}

void TEventHandler::CallOnMainThread(const std::function<void()>& Call) {
  TComponent* const sender = CurrentEvent->Sender;
  try {
    Synchronize([this, sender, &Call] {
      // A synchronous stop of the sender may have begun while this call waited for the
      // main thread: then nothing of the sender is delivered any more.
      if (EventsBlocked(sender)) return;
      struct Running {
        std::atomic<bool>& flag;
        explicit Running(std::atomic<bool>& f) : flag(f) { flag = true; }
        ~Running() { flag = false; }
      } running(HandlerRunning);
      Call();
    });
  } catch (const std::exception& e) {
    // A handler that raises does not end the event thread: later events still arrive.
    ReportHandlerFailure(e.what());
  } catch (...) {
    ReportHandlerFailure("unknown error");
  }
}

void TEventHandler::DispatchDone(TChainEvent& Record) {
  auto* output = static_cast<TAuOutput*>(Record.Sender);
  TAuThread* worker = Record.Thread;
  const uint32_t run = Record.Run;
  // The worker posts the end of its run just before it goes idle; the record is
  // delivered once it is there (or in a later run, or ended), so an OnDone handler finds
  // the output ready for its next start.
  while (!worker->WaitForState([worker, run] { return worker->PastRun(run); },
                               std::chrono::milliseconds(10))) {
  }
  output->ClearBusyOfRun(run);
  if (!worker->DeliverDone) return;
  CallOnMainThread([&Record, output] {
    Record.Handler = output->OnDone;  // read on the main thread, where it is assigned
    if (Record.Handler) Record.Handler(output);
  });
  // Neither the output nor its worker is looked at again: the handler may have freed them.
}

void TEventHandler::DispatchCurrentEvent() {
  switch (CurrentEvent->Kind) {
    case ekDone:
      DispatchDone(*CurrentEvent);
      break;
    case ekDirect:
      try {
        CallCurrentEvent();
      } catch (const std::exception& e) {
        ReportHandlerFailure(e.what());
      } catch (...) {
        ReportHandlerFailure("unknown error");
      }
      break;
    default:  // ekProgress, ekComponent
      CallOnMainThread([this] { CallCurrentEvent(); });
      break;
  }
}

void TEventHandler::Execute() {
  EventThreadId = std::this_thread::get_id();
  while (!Terminated()) {
    while (TakeFirstEvent()) {
      try {
        DispatchCurrentEvent();
      } catch (const std::exception& e) {
        ReportHandlerFailure(e.what());
      } catch (...) {
        ReportHandlerFailure("unknown error");
      }
      FinishCurrentEvent();
    }
    WakeEvent.WaitFor(100);
  }
}
