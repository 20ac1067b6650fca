// TEventHandler: the one event thread of the process ("orvane[events]"). Components post
// records from whatever thread they run on; the event thread takes them oldest first and
// runs each handler on the main thread through the class library's synchronized call,
// waiting until it has run. So handlers run on the main thread, one at a time, in the
// order posted, with no framework lock held.
//
// The main thread runs the pending synchronized calls when its loop is woken (the class
// library's wake-up hook), while it waits in a synchronous StopOutput, and while it waits
// for a thread to end.
//
// A handler that raises does not end the event thread: the failure is written to standard
// error and to the trace (channel "aufw"), and the next record is dispatched.
//
// Lifetime: the event thread touches a record's sender (and, for a done record, its
// worker) only while it dispatches that record, and never after the handler has returned.
// WaitForDispatchOf lets a component that is about to go away wait until that is over;
// ForgetEventsOf, which every input's destructor calls, also drops its queued records.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "audio/framework/TChainEvent.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/SyncObjs.h"

class TAuOutput;

class TEventHandler final : public TThread {
 public:
  // Starts the thread at once.
  TEventHandler();
  // Ends the thread if it still runs; records still queued are freed without being
  // delivered.
  ~TEventHandler() override;

  // The queue, oldest first. EventLock.
  std::deque<std::unique_ptr<TChainEvent>> Events;
  // Guards Events, BlockedSenders and the record being dispatched. A leaf lock: only
  // queue operations run under it.
  TCriticalSection EventLock;
  // Signalled whenever a record is posted; the thread also looks every 100 ms.
  TEvent WakeEvent{false, false, "mainevent"};
  // The record being dispatched. Event thread only; its sender is mirrored under
  // EventLock for WaitForDispatchOf.
  std::unique_ptr<TChainEvent> CurrentEvent;
  // Senders whose new records are dropped, one entry per synchronous stop in progress
  // (stops of several outputs, or nested ones, may overlap). EventLock.
  std::vector<TComponent*> BlockedSenders;

  // Appends a record unless its sender is blocked (then the record is dropped), and wakes
  // the thread. Any thread; takes EventLock only.
  void QueueEvent(std::unique_ptr<TChainEvent> Record);
  // Moves the oldest record into CurrentEvent; false when the queue is empty.
  bool TakeFirstEvent();
  // Calls CurrentEvent's handler with its sender.
  void CallCurrentEvent();
  // Removes and frees every queued record of Sender; the others keep their order.
  void RemoveEventsOf(TComponent* Sender);
  // Drops new records of Sender until the matching UnblockEvents.
  void BlockEventsOf(TComponent* Sender);
  void UnblockEvents(TComponent* Sender);
  // True while Sender is blocked.
  bool EventsBlocked(TComponent* Sender);

  // Posting. The handler is copied into the record now, so a later change of the event
  // property does not change records already queued; only OnDone is read when its record
  // is dispatched (on the main thread). Any thread.
  void PostDone(TAuOutput* Output, TAuThread* Thread);
  void PostProgress(TAuOutput* Output, const TOutputProgressEvent& Handler);
  void PostComponentEvent(TComponent* Component, const TComponentEvent& Handler);

  // True on the main thread while it runs one of this event thread's handlers (the
  // event thread is then waiting for that handler to return).
  bool InHandlerOnThisThread() const;
  // Frees every queued record undelivered.
  void DropQueued();

  // Returns once the event thread is not dispatching a record of Sender. On the main
  // thread it runs pending synchronized calls meanwhile (so a handler waiting for the
  // main thread can finish), and returns at once when called from inside the handler of
  // that very record; on the event thread itself it returns at once. Holds no lock while
  // it waits.
  void WaitForDispatchOf(TComponent* Sender);

 protected:
  void Execute() override;

 private:
  void DispatchCurrentEvent();
  void DispatchDone(TChainEvent& Record);
  // Runs Call on the main thread unless the record's sender has been blocked meanwhile.
  void CallOnMainThread(const std::function<void()>& Call);
  void FinishCurrentEvent();
  void ReportHandlerFailure(const char* What);

  TComponent* DispatchingSender = nullptr;  // EventLock
  std::atomic<bool> HandlerRunning{false};  // a handler runs on the main thread now
  std::atomic<std::thread::id> EventThreadId{};
  std::condition_variable_any DispatchEnded;  // with EventLock
};

// The process's event thread: created by the first output, freed after the last one.
// Components post through it only while an output exists (the chain they belong to).
extern TEventHandler* EventHandler;
// Live outputs.
extern int32_t EventHandlerUsers;

// Counts an output in; the first one creates EventHandler. Main thread, as a rule.
void AcquireEventHandler();
// Counts an output out; the last one ends the event thread (running pending synchronized
// calls while it waits, when on the main thread) and frees it. When the last output goes
// from inside one of the event thread's own handlers, that thread is waiting for the
// handler and cannot be waited for: its queued records are dropped, it ends once the
// handler has returned, and the next AcquireEventHandler (or the end of the process)
// frees it.
void ReleaseEventHandler();

// What a component that may have posted records calls as it goes away: its records still
// queued are freed undelivered, and it returns once none is being dispatched, so no
// handler is called with a component that no longer exists. Called by every input's
// destructor; does nothing while no event thread exists. Not from a DataLock.
void ForgetEventsOf(TComponent* Sender);
