// The message queue of each thread: GetMessageA, PeekMessageA, PostMessageA,
// SendMessageA, PostQuitMessage, DispatchMessageA.
//
// A thread gets its queue the first time it touches one. Posting from any thread
// appends to the queue of the window's thread and wakes it: a condition variable for
// an ordinary thread; for the main thread on a desktop, a Qt event, because there the
// wait is Qt's own event processing, so that tray clicks, menus and the hot key flow
// while GetMessageA waits.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <map>

#include "platform/trace/Trace.h"
#include "platform/win32/DesktopView.h"
#include "platform/win32/Detail.h"

namespace win32::detail {

struct SentCall {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  std::shared_ptr<Queue> caller;
  // --- protected by caller->lock
  LRESULT result = 0;
  bool done = false;
};

namespace {

struct Registry {
  std::mutex lock;
  std::map<DWORD, std::shared_ptr<Queue>> queues;  // --- protected by lock
};

Registry& Queues() {
  static Registry* r = new Registry;  // lives to the very end: threads end after main
  return *r;
}

DWORD ThisThreadId() { return DWORD(syscall(SYS_gettid)); }

// Ends the thread's queue when the thread ends.
struct QueueHolder {
  std::shared_ptr<Queue> queue;
  ~QueueHolder() {
    if (queue) EndCurrentQueue();
  }
};
thread_local QueueHolder tQueue;

// Main thread: how deep we are in GetMessageA's own wait for the desktop's events.
// Zero while another event loop (a menu's, a dialog's) has the thread.
int gDesktopWaitDepth = 0;

// Main thread: the desktop's events, with posted messages left for our caller.
void PumpDesktop(bool wait) {
  ++gDesktopWaitDepth;
  view::ProcessEvents(wait);
  --gDesktopWaitDepth;
}

void WakeQueue(Queue& q) {
  q.wake.notify_all();
  if (q.mainThread && view::Active()) view::Wake();
}

bool Matches(const MSG& m, HWND filter, UINT first, UINT last) {
  if (filter == reinterpret_cast<HWND>(intptr_t(-1))) {
    if (m.hwnd) return false;
  } else if (filter && m.hwnd != filter) {
    return false;
  }
  if (first == 0 && last == 0) return true;
  return m.message >= first && m.message <= last;
}

bool QuitMatches(UINT first, UINT last) {
  return (first == 0 && last == 0) || (WM_QUIT >= first && WM_QUIT <= last);
}

bool FilterWindowValid(HWND filter) {
  if (!filter || filter == reinterpret_cast<HWND>(intptr_t(-1))) return true;
  return WindowTarget(filter, nullptr, nullptr);
}

// Takes (or with remove false, copies) the first message that passes the filters;
// the quit message once no other passes. Call with q.lock held.
bool TakeLocked(Queue& q, MSG* msg, HWND filter, UINT first, UINT last, bool remove, bool* quit) {
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (!Matches(*it, filter, first, last)) continue;
    *msg = *it;
    if (remove) q.posted.erase(it);
    *quit = msg->message == WM_QUIT;
    return true;
  }
  if (q.quitPosted && QuitMatches(first, last)) {
    *msg = MSG{};
    msg->message = WM_QUIT;
    msg->wParam = WPARAM(q.quitCode);
    msg->time = Milliseconds();
    if (remove) q.quitPosted = false;
    *quit = true;
    return true;
  }
  return false;
}

void CompleteCall(const std::shared_ptr<SentCall>& call, LRESULT result) {
  Queue& caller = *call->caller;
  {
    std::lock_guard guard(caller.lock);
    call->result = result;
    call->done = true;
  }
  WakeQueue(caller);
}

bool DesktopWait(const Queue& q) { return q.mainThread && view::Active(); }

}  // namespace

Queue& CurrentQueue() {
  if (!tQueue.queue) {
    auto q = std::make_shared<Queue>();
    q->threadId = ThisThreadId();
    q->mainThread = OnMainThread();
    Registry& r = Queues();
    {
      std::lock_guard guard(r.lock);
      r.queues[q->threadId] = q;
    }
    tQueue.queue = q;
  }
  return *tQueue.queue;
}

std::shared_ptr<Queue> QueueOfThread(DWORD threadId) {
  Registry& r = Queues();
  std::lock_guard guard(r.lock);
  auto it = r.queues.find(threadId);
  return it == r.queues.end() ? nullptr : it->second;
}

bool PostToThread(DWORD threadId, const MSG& msg) {
  std::shared_ptr<Queue> q = QueueOfThread(threadId);
  if (!q) return false;
  {
    std::lock_guard guard(q->lock);
    if (!q->alive) return false;
    q->posted.push_back(msg);
  }
  WakeQueue(*q);
  return true;
}

bool RunSentCalls() {
  Queue& q = CurrentQueue();
  bool ran = false;
  for (;;) {
    std::shared_ptr<SentCall> call;
    {
      std::lock_guard guard(q.lock);
      if (q.sent.empty()) return ran;
      call = q.sent.front();
      q.sent.pop_front();
    }
    CompleteCall(call, CallWindow(call->hwnd, call->message, call->wParam, call->lParam));
    ran = true;
  }
}

void DispatchWhileModal() {
  if (!OnMainThread() || gDesktopWaitDepth > 0) return;
  RunSentCalls();
  // Like a modal loop of the desktop, hand the windows their posted messages; thread
  // messages and the quit message wait for the program's own loop.
  Queue& q = CurrentQueue();
  for (;;) {
    MSG msg{};
    {
      std::lock_guard guard(q.lock);
      auto it = q.posted.begin();
      while (it != q.posted.end() && (!it->hwnd || it->message == WM_QUIT)) ++it;
      if (it == q.posted.end()) return;
      msg = *it;
      q.posted.erase(it);
    }
    DispatchMessageA(&msg);
  }
}

void EndCurrentQueue() {
  std::shared_ptr<Queue> q = tQueue.queue;
  if (!q) return;
  {
    Registry& r = Queues();
    std::lock_guard guard(r.lock);
    r.queues.erase(q->threadId);
  }
  std::deque<std::shared_ptr<SentCall>> pending;
  {
    std::lock_guard guard(q->lock);
    q->alive = false;
    q->posted.clear();
    pending.swap(q->sent);
  }
  // A thread that ends answers the calls still waiting for it with 0.
  for (auto& call : pending) CompleteCall(call, 0);
  ForgetWindowsOfThread(q->threadId);
  tQueue.queue.reset();
}

namespace {

// GetMessageA and WaitMessage: waits for the calling thread's queue, keeping the
// desktop's events flowing on the main thread.
template <class Ready>
void WaitForQueue(Queue& q, Ready ready) {
  for (;;) {
    RunSentCalls();
    if (DesktopWait(q)) {
      {
        std::lock_guard guard(q.lock);
        if (ready() || !q.sent.empty()) return;
      }
      PumpDesktop(true);
      std::lock_guard guard(q.lock);
      if (ready()) return;
    } else {
      std::unique_lock guard(q.lock);
      if (ready()) return;
      if (q.sent.empty()) q.wake.wait(guard);
      if (ready()) return;
    }
  }
}

}  // namespace

}  // namespace win32::detail

using namespace win32::detail;
namespace view = win32::view;
namespace observe = win32::observe;

BOOL WINAPI GetMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  EnsureStarted();
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (!FilterWindowValid(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    TRACE_CALL("win32", "GetMessageA(%p, %p, %u, %u) = -1", static_cast<void*>(msg),
               static_cast<void*>(hwnd), filterMin, filterMax);
    return -1;
  }
  Queue& q = CurrentQueue();
  for (;;) {
    RunSentCalls();
    bool quit = false;
    bool got = false;
    {
      std::lock_guard guard(q.lock);
      got = TakeLocked(q, msg, hwnd, filterMin, filterMax, true, &quit);
    }
    if (got) {
      // Where the cursor was last seen: asking the display for every message would cost
      // a round trip each time a thread hands the main thread a call.
      if (!msg->pt.x && !msg->pt.y) ModelCursor(&msg->pt);
      TRACE_CALL("win32", "GetMessageA(hwnd=%p, %s, %#lx, %#lx) = %d",
                 static_cast<void*>(msg->hwnd), MessageName(msg->message).c_str(),
                 static_cast<unsigned long>(msg->wParam), static_cast<unsigned long>(msg->lParam),
                 quit ? 0 : 1);
      return quit ? FALSE : TRUE;
    }
    WaitForQueue(q, [&] {
      MSG probe;
      bool probeQuit;
      return TakeLocked(q, &probe, hwnd, filterMin, filterMax, false, &probeQuit) || !q.alive;
    });
  }
}

BOOL WINAPI PeekMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
  EnsureStarted();
  if (!msg || !FilterWindowValid(hwnd)) {
    SetLastError(msg ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Queue& q = CurrentQueue();
  // Give the desktop a turn, as the real call lets sent messages and input in.
  if (DesktopWait(q)) PumpDesktop(false);
  RunSentCalls();
  bool quit = false;
  bool got;
  {
    std::lock_guard guard(q.lock);
    got = TakeLocked(q, msg, hwnd, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0, &quit);
  }
  if (got && !msg->pt.x && !msg->pt.y) ModelCursor(&msg->pt);
  // Only what was found: a loop that polls would fill the trace with empty looks.
  if (got)
    TRACE_CALL("win32", "PeekMessageA(hwnd=%p, %s, %#lx, %#lx, %#x) = 1",
               static_cast<void*>(msg->hwnd), MessageName(msg->message).c_str(),
               static_cast<unsigned long>(msg->wParam), static_cast<unsigned long>(msg->lParam),
               removeFlags);
  return got ? TRUE : FALSE;
}

BOOL WINAPI WaitMessage() {
  EnsureStarted();
  Queue& q = CurrentQueue();
  WaitForQueue(q, [&] { return !q.posted.empty() || q.quitPosted || !q.alive; });
  TRACE_CALL("win32", "WaitMessage() = 1");
  return TRUE;
}

BOOL WINAPI TranslateMessage(const MSG* msg) {
  // The programs' windows take no keyboard input, so there are no key messages to
  // turn into characters.
  TRACE_CALL("win32", "TranslateMessage(%s) = 0", msg ? MessageName(msg->message).c_str() : "NULL");
  return FALSE;
}

LRESULT WINAPI DispatchMessageA(const MSG* msg) {
  if (!msg || !msg->hwnd) return 0;
  DWORD owner = 0;
  if (!WindowTarget(msg->hwnd, nullptr, &owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // A window's procedure runs on the window's own thread only.
  if (owner != DWORD(syscall(SYS_gettid))) {
    SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
    return 0;
  }
  TRACE_CALL("win32", "DispatchMessageA(hwnd=%p, %s, %#lx, %#lx)", static_cast<void*>(msg->hwnd),
             MessageName(msg->message).c_str(), static_cast<unsigned long>(msg->wParam),
             static_cast<unsigned long>(msg->lParam));
  return CallWindow(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

namespace {

MSG MakeMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  MSG msg{};
  msg.hwnd = hwnd;
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  msg.time = Milliseconds();
  return msg;
}

}  // namespace

BOOL WINAPI PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return win32::detail::Contained("PostMessageA", BOOL(FALSE), [&]() -> BOOL {
    BOOL ok = FALSE;
    if (!hwnd) {
      CurrentQueue();  // the calling thread always has a queue to post to
      ok = PostToThread(GetCurrentThreadId(), MakeMessage(nullptr, message, wParam, lParam));
    } else if (hwnd == HWND_BROADCAST) {
      for (HWND target : TopLevelWindows()) {
        DWORD thread = 0;
        if (WindowTarget(target, nullptr, &thread))
          PostToThread(thread, MakeMessage(target, message, wParam, lParam));
      }
      ok = TRUE;
    } else {
      DWORD thread = 0;
      if (WindowTarget(hwnd, nullptr, &thread))
        ok = PostToThread(thread, MakeMessage(hwnd, message, wParam, lParam));
      if (!ok) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    }
    TRACE_CALL("win32", "PostMessageA(%p, %s, %#lx, %#lx) = %d", static_cast<void*>(hwnd),
               MessageName(message).c_str(), static_cast<unsigned long>(wParam),
               static_cast<unsigned long>(lParam), ok);
    return ok;
  });
}

BOOL WINAPI PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  return win32::detail::Contained("PostThreadMessageA", BOOL(FALSE), [&]() -> BOOL {
    const BOOL ok = PostToThread(threadId, MakeMessage(nullptr, message, wParam, lParam));
    if (!ok) SetLastError(ERROR_INVALID_THREAD_ID);
    TRACE_CALL("win32", "PostThreadMessageA(%u, %s, %#lx, %#lx) = %d", threadId,
               MessageName(message).c_str(), static_cast<unsigned long>(wParam),
               static_cast<unsigned long>(lParam), ok);
    return ok;
  });
}

LRESULT WINAPI SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (hwnd == HWND_BROADCAST) {
    for (HWND target : TopLevelWindows()) SendMessageA(target, message, wParam, lParam);
    return 0;
  }
  DWORD owner = 0;
  if (!WindowTarget(hwnd, nullptr, &owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  TRACE_CALL("win32", "SendMessageA(%p, %s, %#lx, %#lx)", static_cast<void*>(hwnd),
             MessageName(message).c_str(), static_cast<unsigned long>(wParam),
             static_cast<unsigned long>(lParam));
  if (owner == GetCurrentThreadId()) return CallWindow(hwnd, message, wParam, lParam);

  std::shared_ptr<Queue> target = QueueOfThread(owner);
  if (!target) return 0;
  Queue& self = CurrentQueue();
  auto call = std::make_shared<SentCall>();
  call->hwnd = hwnd;
  call->message = message;
  call->wParam = wParam;
  call->lParam = lParam;
  call->caller = tQueue.queue;
  {
    std::lock_guard guard(target->lock);
    if (!target->alive) return 0;
    target->sent.push_back(call);
  }
  WakeQueue(*target);
  // While waiting, answer the calls sent to this thread, so that two threads sending
  // to each other do not lock.
  WaitForQueue(self, [&] { return call->done; });
  std::lock_guard guard(self.lock);
  return call->result;
}

void WINAPI PostQuitMessage(int exitCode) {
  Queue& q = CurrentQueue();
  {
    std::lock_guard guard(q.lock);
    if (!q.quitPosted) {
      q.quitPosted = true;
      q.quitCode = exitCode;
    }
  }
  WakeQueue(q);
  TRACE_CALL("win32", "PostQuitMessage(%d)", exitCode);
}
