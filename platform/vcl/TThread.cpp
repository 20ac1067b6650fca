// Threads and the hand-over of synchronized calls to the main thread.
//
// One queue for the whole process holds the calls that wait for the main thread:
//
//   any thread                          main thread
//   Synchronize(m):                     CheckSynchronize / WaitFor / the wake-up message
//     queue {m}        --- queued --->    take the oldest call, run it unlocked
//     wake hook (no lock held)            mark it done
//     wait until done  <--- done -----
//
// A call stays on the caller's stack; the main thread touches it only between taking
// it and marking it done, and the caller leaves only once it is marked done.
#include <cxxabi.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <shared_mutex>

#include "platform/trace/Trace.h"
#include "platform/vcl/Classes.h"

namespace {

struct SyncCall {
  std::function<void()> method;
  const char* caller = "";   // thread name for the trace
  uint64_t seq = 0;          // order of queuing
  std::exception_ptr error;  // what method raised, handed back to the caller
  bool done = false;         // guarded by SyncQueue::lock
};

struct SyncQueue {
  std::mutex lock;
  std::condition_variable mainWake;  // a call was queued or a thread has finished
  std::condition_variable callDone;  // a call has run
  std::deque<SyncCall*> pending;     // guarded by lock, oldest first
  uint64_t nextSeq = 1;              // guarded by lock

  std::shared_mutex hookLock;  // held shared while the hook runs
  std::function<void()> wake;  // guarded by hookLock
};

SyncQueue& Queue() {
  static auto* queue = new SyncQueue;  // lives to the end: threads may synchronize at exit
  return *queue;
}

thread_local TThread* tCurrentThread = nullptr;

const char* CallerName(TThread* thread) {
  if (thread) return thread->ThreadName().c_str();
  if (TThread* current = TThread::CurrentThread()) return current->ThreadName().c_str();
  return "(other thread)";
}

void CallWakeHook() {
  SyncQueue& q = Queue();
  std::shared_lock guard(q.hookLock);
  if (q.wake) q.wake();
}

// Runs the calls pending now, oldest first; calls queued meanwhile wait for the next
// round. A call may itself run CheckSynchronize (a handler that stops an output
// pumps the queue while it waits): the inner round takes the calls after it.
bool RunPending(std::unique_lock<std::mutex>& guard) {
  SyncQueue& q = Queue();
  if (q.pending.empty()) return false;
  const uint64_t last = q.pending.back()->seq;
  bool ran = false;
  while (!q.pending.empty() && q.pending.front()->seq <= last) {
    SyncCall* call = q.pending.front();
    q.pending.pop_front();
    guard.unlock();
    TRACE_CALL("vcl", "Synchronize: running call %llu of %s", (unsigned long long)call->seq,
               call->caller);
    try {
      call->method();
    } catch (...) {
      call->error = std::current_exception();
    }
    guard.lock();
    call->done = true;  // from here on the call belongs to its caller again
    ran = true;
    q.callDone.notify_all();
  }
  return ran;
}

}  // namespace

bool IsMainThread() {
  static thread_local const bool isMain = gettid() == getpid();
  return isMain;
}

bool CheckSynchronize(int timeoutMs) {
  if (!IsMainThread())
    throw EThread("CheckSynchronize called from thread " + AnsiString(CallerName(nullptr)) +
                  ", which is not the main thread");
  SyncQueue& q = Queue();
  std::unique_lock guard(q.lock);
  if (q.pending.empty() && timeoutMs > 0)
    q.mainWake.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                        [&q] { return !q.pending.empty(); });
  return RunPending(guard);
}

void SetWakeMainThread(std::function<void()> wake) {
  SyncQueue& q = Queue();
  std::unique_lock guard(q.hookLock);  // waits for calls of the old hook to return
  q.wake = std::move(wake);
}

// --- TThread ---------------------------------------------------------------------

TThread::TThread(AnsiString threadName) : FThreadName(std::move(threadName)) {}

TThread::~TThread() {
  if (!FStarted.load()) return;
  // A thread that frees its own object would wait for itself: WaitFor raises, and out
  // of a destructor that ends the process with the message, which beats a thread
  // running on in freed memory.
  Terminate();
  WaitFor();
}

void TThread::Start() {
  if (FStarted.exchange(true)) throw EThread("Cannot call Start on a running or terminated thread");
  TRACE_CALL("vcl", "TThread.Start(\"%s\")", FThreadName.c_str());
  std::lock_guard guard(FHandleLock);
  try {
    FHandle = std::thread([this] { Run(); });
  } catch (const std::system_error& e) {
    FStarted.store(false);
    throw EThread(AnsiString("Thread creation error: ") + e.what());
  }
}

void TThread::Run() {
  trace::SetThreadName(FThreadName.c_str());
  tCurrentThread = this;
  AnsiString fatal;
  try {
    Execute();
  } catch (abi::__forced_unwind&) {
    throw;  // thread cancellation must unwind on
  } catch (const std::exception& e) {
    fatal = e.what();
  } catch (...) {
    fatal = "Unknown exception";
  }
  if (!fatal.empty()) {
    TRACE_CALL("vcl", "TThread \"%s\": Execute raised \"%s\"", FThreadName.c_str(), fatal.c_str());
    std::lock_guard guard(FFatalLock);
    FFatalMessage = fatal;
  }
  SyncQueue& q = Queue();
  {
    // Under the queue lock, so a main thread deciding to sleep in WaitFor cannot miss it.
    std::lock_guard guard(q.lock);
    FFinished.store(true);
  }
  q.mainWake.notify_all();
  tCurrentThread = nullptr;
}

void TThread::WaitFor() {
  if (!FStarted.load()) return;
  if (tCurrentThread == this)
    throw EThread("Thread \"" + FThreadName + "\" cannot wait for itself");
  TRACE_CALL("vcl", "TThread.WaitFor(\"%s\")", FThreadName.c_str());
  SyncQueue& q = Queue();
  {
    std::unique_lock guard(q.lock);
    if (IsMainThread()) {
      // The thread may need the main thread before it can end: serve its calls.
      while (!FFinished.load()) {
        if (!RunPending(guard)) q.mainWake.wait(guard);
      }
    } else {
      q.mainWake.wait(guard, [this] { return FFinished.load(); });
    }
  }
  std::lock_guard guard(FHandleLock);
  if (FHandle.joinable()) FHandle.join();
}

AnsiString TThread::FatalExceptionMessage() const {
  std::lock_guard guard(FFatalLock);
  return FFatalMessage;
}

TThread* TThread::CurrentThread() { return tCurrentThread; }

void TThread::Synchronize(TThread* thread, std::function<void()> method) {
  if (IsMainThread()) {
    method();
    return;
  }
  SyncQueue& q = Queue();
  SyncCall call;
  call.method = std::move(method);
  call.caller = CallerName(thread);
  {
    std::lock_guard guard(q.lock);
    call.seq = q.nextSeq++;
    q.pending.push_back(&call);
  }
  TRACE_CALL("vcl", "Synchronize: %s queued call %llu", call.caller, (unsigned long long)call.seq);
  q.mainWake.notify_all();
  CallWakeHook();
  {
    std::unique_lock guard(q.lock);
    q.callDone.wait(guard, [&call] { return call.done; });
  }
  if (call.error) std::rethrow_exception(call.error);
}
