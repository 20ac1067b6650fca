// Window classes and windows, the default window procedure, the foreground window,
// the cursor, and the start of the window system with its hidden application window.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <map>

#include "platform/trace/Trace.h"
#include "platform/vcl/Classes.h"
#include "platform/win32/DesktopView.h"
#include "platform/win32/Detail.h"

namespace win32::detail {
namespace {

// One registered window class. A window copies the name and procedure when it is created, so a
// record here serves later creations and does not steer windows that already exist.
struct ClassRec {
  std::string name;
  // The name passed through Fold1251 once at registration. Lookups fold the name they are given
  // and compare it with this, so the two foldings must stay the same.
  std::string folded;
  ATOM atom = 0;
  UINT style = 0;
  WNDPROC proc = nullptr;
  HINSTANCE instance = nullptr;
};

// One live window. The record must outlast its last message, because CallWindow looks the
// procedure up here for each message it sends. Position and size are not kept: CreateWindowExA
// only passes them on in the CREATESTRUCTA.
struct WindowRec {
  HWND hwnd = nullptr;
  std::string className;
  std::string title;
  // Starts as the class's procedure and can be replaced for this window alone through
  // GWLP_WNDPROC. The next CallWindow then uses the new one.
  WNDPROC proc = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  // The thread that created the window. DestroyWindow refuses a call from another thread, and
  // ForgetWindowsOfThread selects by this value.
  DWORD threadId = 0;
  HWND parent = nullptr;  // HWND_MESSAGE for a message-only window
  HINSTANCE instance = nullptr;
  LONG_PTR userData = 0;
  LONG_PTR id = 0;
  // Set once DestroyWindow has begun. The record stays findable for the closing messages, but a
  // second DestroyWindow fails and the top-level searches skip the window.
  bool destroying = false;
};

// --- protected by ModelLock()
struct Windows {
  std::vector<ClassRec> classes;
  // The first class gets 0xC000, the next 0xC001. Atoms of unregistered classes are not handed out
  // again by this counter.
  ATOM nextClassAtom = 0xC000;
  std::map<uintptr_t, WindowRec> windows;  // by handle, so in the order of creation
  // Handles step by 4: 0x00010010, then 0x00010014, then 0x00010018. Since they only grow, the
  // map's key order is also the order of creation.
  uintptr_t nextHandle = 0x00010010;
  HWND foreground = nullptr;
  POINT cursor{0, 0};  // the cursor of the model (no desktop, or another thread)
};

Windows& State() {
  static Windows* w = new Windows;  // lives to the very end: threads end after main
  return *w;
}

// Finds a class by name or by atom. The result points into the vector, so it holds only while
// ModelLock is held and no class is added or erased.
ClassRec* FindClassLocked(Windows& w, LPCSTR name) {
  if (!name) return nullptr;
  // An atom can travel in the pointer argument: a "name" of value 0xC000 means the first class
  // registered. It must be caught before folding, which would read that small number as an
  // address.
  if (IS_INTRESOURCE(name)) {
    const ATOM atom = ATOM(reinterpret_cast<uintptr_t>(name));
    for (auto& c : w.classes)
      if (c.atom == atom) return &c;
    return nullptr;
  }
  const std::string folded = Fold1251(name);
  for (auto& c : w.classes)
    if (c.folded == folded) return &c;
  return nullptr;
}

// The caller holds ModelLock. The pointer goes bad when the record is erased, so it must not be
// carried over a call to a window procedure, which may destroy the window.
WindowRec* FindWindowLocked(Windows& w, HWND hwnd) {
  auto it = w.windows.find(reinterpret_cast<uintptr_t>(hwnd));
  return it == w.windows.end() ? nullptr : &it->second;
}

// The kernel's thread number. On Linux the main thread's number equals the process id, so
// GetWindowThreadProcessId can give the same value for both.
DWORD ThisThreadId() { return DWORD(syscall(SYS_gettid)); }

std::atomic<HWND> gApplicationWindow{nullptr};
std::atomic<bool> gStarted{false};

// The hidden application window: the wake-up of the class library's synchronized
// calls arrives here as WM_NULL, and they run on the main thread.
LRESULT CALLBACK ApplicationWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NULL) {
    CheckSynchronize(0);
    return 0;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

std::string ProgramName() {
  char path[4096];
  // readlink writes no terminating zero, so the string is built from the returned length. A
  // failure gives -1, which becomes an empty name.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  std::string name(path, n > 0 ? size_t(n) : 0);
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace

// Starts the window system once, on the main thread; a call from another thread returns without
// starting or waiting for anything. RegisterClassCommon and CreateWindowExA call this first, so
// whichever comes first on the main thread triggers the start.
void EnsureStarted() {
  if (!OnMainThread()) return;
  static int state = 0;  // main thread only: 0 not started, 1 starting, 2 started
  if (state != 0) return;
  // Must be set before the calls below: RegisterClassA and CreateWindowExA come back into
  // EnsureStarted, and with state still 0 they would recurse without end.
  state = 1;
  const bool desktop = view::Start();
  CurrentQueue();

  static const char kClass[] = "TApplication";
  WNDCLASSA wc{};
  wc.lpfnWndProc = ApplicationWndProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = kClass;
  RegisterClassA(&wc);
  const std::string title = ProgramName();
  // HWND_MESSAGE as parent keeps this window out of TopLevelWindows and FindWindowA. Its
  // WM_NCCREATE falls through to DefWindowProcA, whose TRUE lets the creation succeed.
  HWND app = CreateWindowExA(0, kClass, title.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             wc.hInstance, nullptr);
  gApplicationWindow = app;
  // The handle is captured by value, so the wake-up needs neither ModelLock nor this stack frame.
  // It only posts; the work happens when the message reaches ApplicationWndProc.
  SetWakeMainThread([app] { PostMessageA(app, WM_NULL, 0, 0); });
  state = 2;
  gStarted = true;
  TRACE_CALL("win32", "window system started: %s, application window %p",
             desktop ? "desktop" : "no desktop (model only)", static_cast<void*>(app));
}

// Null until EnsureStarted has created the window. The atomic lets other threads read it without
// ModelLock.
HWND ApplicationWindowHandle() { return gApplicationWindow.load(); }

// Looks up a window's procedure and thread in one locked step. Either output may be null when not
// wanted, and on false both are left untouched. A window being destroyed still counts as present.
bool WindowTarget(HWND hwnd, WNDPROC* proc, DWORD* threadId) {
  if (!hwnd) return false;
  std::lock_guard guard(ModelLock());
  WindowRec* w = FindWindowLocked(State(), hwnd);
  if (!w) return false;
  if (proc) *proc = w->proc;
  if (threadId) *threadId = w->threadId;
  return true;
}

std::vector<HWND> TopLevelWindows() {
  std::vector<HWND> out;
  std::lock_guard guard(ModelLock());
  // A message-only window has HWND_MESSAGE as its parent, which is not null, so this test leaves
  // it out along with the child windows.
  for (auto& [handle, w] : State().windows)
    if (!w.parent && !w.destroying) out.push_back(w.hwnd);
  return out;
}

// Drops a thread's windows without sending them WM_DESTROY or WM_NCDESTROY. Handles are gathered
// under the lock, and hot keys and tray icons are released after it is let go.
void ForgetWindowsOfThread(DWORD threadId) {
  std::vector<HWND> gone;
  {
    std::lock_guard guard(ModelLock());
    Windows& s = State();
    for (auto it = s.windows.begin(); it != s.windows.end();) {
      if (it->second.threadId == threadId) {
        gone.push_back(it->second.hwnd);
        if (s.foreground == it->second.hwnd) s.foreground = nullptr;
        // erase returns the following element; advancing the erased iterator instead would be
        // undefined.
        it = s.windows.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (HWND hwnd : gone) {
    ForgetHotKeysOf(hwnd);
    ForgetTrayIconsOf(hwnd);
  }
}

// Sends a message straight to the window's procedure on the calling thread. The procedure is
// copied under ModelLock and run after its release, since handlers call back into functions here
// that take the lock. A vanished window or a null procedure gives 0, which CreateWindowExA reads
// as a refusal of WM_NCCREATE.
LRESULT CallWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc = nullptr;
  if (!WindowTarget(hwnd, &proc, nullptr) || !proc) return 0;
  return proc(hwnd, message, wParam, lParam);
}

// Unlike TopLevelWindows this lists every record, including children, message-only windows and
// those being destroyed.
std::vector<observe::Window> WindowList() {
  std::vector<observe::Window> out;
  std::lock_guard guard(ModelLock());
  for (auto& [handle, w] : State().windows)
    out.push_back({w.hwnd, w.className, w.title, w.style, w.exStyle, w.threadId});
  return out;
}

// Asks the desktop view only on the main thread while the view is active, and falls back to the
// model's cursor if that fails. A position read from the desktop is stored in the model, so other
// threads see the last one known.
void CursorNow(POINT* point) {
  if (OnMainThread() && view::Active() && view::CursorPos(point)) {
    SetModelCursor(point->x, point->y);
  } else {
    std::lock_guard guard(ModelLock());
    *point = State().cursor;
  }
}

void ModelCursor(POINT* point) {
  std::lock_guard guard(ModelLock());
  *point = State().cursor;
}

void SetModelCursor(int x, int y) {
  std::lock_guard guard(ModelLock());
  State().cursor = POINT{x, y};
}

}  // namespace win32::detail

using namespace win32::detail;
namespace view = win32::view;
namespace observe = win32::observe;

namespace {

ATOM RegisterClassCommon(UINT style, WNDPROC proc, HINSTANCE instance, LPCSTR name) {
  EnsureStarted();
  // The order of the tests matters: *name may be read only after null and atom values are ruled
  // out.
  if (!proc || !name || IS_INTRESOURCE(name) || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The duplicate check and the insertion share one lock, so two threads cannot both register the
  // same name.
  std::lock_guard guard(ModelLock());
  Windows& s = State();
  if (FindClassLocked(s, name)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  ClassRec c;
  c.name = name;
  c.folded = Fold1251(name);
  c.atom = s.nextClassAtom++;
  c.style = style;
  c.proc = proc;
  c.instance = instance;
  s.classes.push_back(c);
  return c.atom;
}

}  // namespace

ATOM WINAPI RegisterClassA(const WNDCLASSA* wc) {
  return win32::detail::Contained("RegisterClassA", ATOM(0), [&]() -> ATOM {
    const ATOM atom =
        wc ? RegisterClassCommon(wc->style, wc->lpfnWndProc, wc->hInstance, wc->lpszClassName) : 0;
    TRACE_CALL("win32", "RegisterClassA(class=%s, proc=%p, instance=%p) = %#x",
               wc ? TraceText(wc->lpszClassName).c_str() : "NULL",
               wc ? reinterpret_cast<void*>(wc->lpfnWndProc) : nullptr,
               wc ? static_cast<void*>(wc->hInstance) : nullptr, atom);
    return atom;
  });
}

ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* wc) {
  return win32::detail::Contained("RegisterClassExA", ATOM(0), [&]() -> ATOM {
    const ATOM atom =
        wc && wc->cbSize == sizeof(WNDCLASSEXA)
            ? RegisterClassCommon(wc->style, wc->lpfnWndProc, wc->hInstance, wc->lpszClassName)
            : 0;
    TRACE_CALL("win32", "RegisterClassExA(class=%s) = %#x",
               wc ? TraceText(wc->lpszClassName).c_str() : "NULL", atom);
    return atom;
  });
}

BOOL WINAPI UnregisterClassA(LPCSTR className, HINSTANCE instance) {
  BOOL ok = FALSE;
  {
    std::lock_guard guard(ModelLock());
    Windows& s = State();
    ClassRec* c = FindClassLocked(s, className);
    if (!c) {
      SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    } else {
      bool used = false;
      // Both sides are folded, as the window keeps the name in its registered spelling. A window
      // still being destroyed counts as a user until its record is erased.
      for (auto& [handle, w] : s.windows) used = used || Fold1251(w.className) == c->folded;
      if (used) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
      } else {
        // The pointer's distance from data() is the index: a class found at data() + 2 erases the
        // third element.
        s.classes.erase(s.classes.begin() + (c - s.classes.data()));
        ok = TRUE;
      }
    }
  }
  TRACE_CALL("win32", "UnregisterClassA(%s) = %d", TraceText(className).c_str(), ok);
  return ok;
}

// Works in two stages: the record is made under ModelLock, then the procedure is asked with the
// lock released. WM_NCCREATE must answer nonzero and WM_CREATE anything but -1, otherwise the
// window is removed again and null is returned.
HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x,
                            int y, int width, int height, HWND parent, HMENU menu,
                            HINSTANCE instance, LPVOID param) {
  EnsureStarted();
  CurrentQueue();
  HWND hwnd = nullptr;
  std::string classText;
  {
    std::lock_guard guard(ModelLock());
    Windows& s = State();
    ClassRec* c = FindClassLocked(s, className);
    if (!c) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    } else if (parent && parent != HWND_MESSAGE && !FindWindowLocked(s, parent)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    } else {
      WindowRec w;
      w.hwnd = reinterpret_cast<HWND>(s.nextHandle);
      s.nextHandle += 4;
      w.className = c->name;
      w.title = windowName ? windowName : "";
      w.proc = c->proc;
      w.style = style;
      w.exStyle = exStyle;
      w.threadId = ThisThreadId();
      w.parent = parent;
      w.instance = instance;
      w.id = reinterpret_cast<LONG_PTR>(menu);
      // Stored before WM_NCCREATE is sent: CallWindow must find it, and a handler may already set
      // its user data through SetWindowLongPtrA.
      s.windows[reinterpret_cast<uintptr_t>(w.hwnd)] = w;
      hwnd = w.hwnd;
      // Copied because c points into the class list and may not be used after the unlock;
      // cs.lpszClass refers to this copy during the creation messages.
      classText = c->name;
    }
  }
  if (hwnd) {
    CREATESTRUCTA cs{};
    cs.lpCreateParams = param;
    cs.hInstance = instance;
    cs.hMenu = menu;
    cs.hwndParent = parent;
    cs.cy = height;
    cs.cx = width;
    cs.y = y;
    cs.x = x;
    cs.style = LONG(style);
    cs.lpszName = windowName;
    cs.lpszClass = classText.c_str();
    cs.dwExStyle = exStyle;
    // WM_NCCREATE answered FALSE, or WM_CREATE answered -1: the window is not made.
    if (!CallWindow(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
      // A refusal this early gets WM_NCDESTROY alone. After a failed WM_CREATE, DestroyWindow
      // sends WM_DESTROY as well.
      CallWindow(hwnd, WM_NCDESTROY, 0, 0);
      std::lock_guard guard(ModelLock());
      State().windows.erase(reinterpret_cast<uintptr_t>(hwnd));
      hwnd = nullptr;
    } else if (CallWindow(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
      DestroyWindow(hwnd);
      hwnd = nullptr;
    }
  }
  TRACE_CALL("win32",
             "CreateWindowExA(exStyle=%#x, class=%s, title=%s, style=%#x, %d, %d, %d, %d, "
             "parent=%p, menu=%p, instance=%p, param=%p) = %p",
             exStyle, TraceText(className).c_str(), TraceText(windowName).c_str(), style, x, y,
             width, height, static_cast<void*>(parent), static_cast<void*>(menu),
             static_cast<void*>(instance), param, static_cast<void*>(hwnd));
  return hwnd;
}

// Takes a window down in a fixed order: mark it, send WM_DESTROY, destroy the children, send
// WM_NCDESTROY, erase the record, then drop its queued messages, hot keys and tray icons. Only the
// creating thread may do this.
BOOL WINAPI DestroyWindow(HWND hwnd) {
  std::vector<HWND> children;
  {
    std::lock_guard guard(ModelLock());
    Windows& s = State();
    WindowRec* w = FindWindowLocked(s, hwnd);
    if (!w || w->destroying) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      TRACE_CALL("win32", "DestroyWindow(%p) = 0", static_cast<void*>(hwnd));
      return FALSE;
    }
    if (w->threadId != ThisThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      TRACE_CALL("win32", "DestroyWindow(%p) = 0 (window of another thread)",
                 static_cast<void*>(hwnd));
      return FALSE;
    }
    // Set before any message goes out, so a handler of WM_DESTROY that calls DestroyWindow on the
    // same handle gets FALSE instead of recursing.
    w->destroying = true;
    if (s.foreground == hwnd) s.foreground = nullptr;
    // The children's handles are collected first because destroying them erases from this map, and
    // their handlers must run without the lock.
    for (auto& [handle, c] : s.windows)
      if (c.parent == hwnd) children.push_back(c.hwnd);
  }
  CallWindow(hwnd, WM_DESTROY, 0, 0);
  for (HWND child : children) DestroyWindow(child);
  // The record has to exist up to here; erased earlier, CallWindow would find no procedure and
  // this message would be lost.
  CallWindow(hwnd, WM_NCDESTROY, 0, 0);
  DWORD thread = 0;
  {
    std::lock_guard guard(ModelLock());
    auto it = State().windows.find(reinterpret_cast<uintptr_t>(hwnd));
    if (it != State().windows.end()) {
      thread = it->second.threadId;
      State().windows.erase(it);
    }
  }
  // Messages still queued for the window go with it.
  if (auto q = QueueOfThread(thread)) {
    // The queue has its own lock, taken after ModelLock is released, so the two are not nested
    // here.
    std::lock_guard guard(q->lock);
    std::erase_if(q->posted, [hwnd](const MSG& m) { return m.hwnd == hwnd; });
  }
  ForgetHotKeysOf(hwnd);
  ForgetTrayIconsOf(hwnd);
  TRACE_CALL("win32", "DestroyWindow(%p) = 1", static_cast<void*>(hwnd));
  return TRUE;
}

BOOL WINAPI IsWindow(HWND hwnd) { return WindowTarget(hwnd, nullptr, nullptr) ? TRUE : FALSE; }

HWND WINAPI FindWindowA(LPCSTR className, LPCSTR windowName) {
  return win32::detail::Contained("FindWindowA", HWND(nullptr), [&]() -> HWND {
    HWND found = nullptr;
    {
      std::lock_guard guard(ModelLock());
      Windows& s = State();
      const std::string folded = className && !IS_INTRESOURCE(className) ? Fold1251(className) : "";
      // Walks in order of creation, so the oldest match wins. A null class or title matches
      // anything; classes compare folded, titles exactly.
      for (auto& [handle, w] : s.windows) {
        if (w.parent == HWND_MESSAGE || w.destroying)
          continue;  // message-only windows are not found
        if (className && Fold1251(w.className) != folded) continue;
        if (windowName && w.title != windowName) continue;
        found = w.hwnd;
        break;
      }
    }
    TRACE_CALL("win32", "FindWindowA(%s, %s) = %p", TraceText(className).c_str(),
               TraceText(windowName).c_str(), static_cast<void*>(found));
    return found;
  });
}

// All windows belong to this process, so the process id is simply getpid(). For an unknown window
// processId is not written.
DWORD WINAPI GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
  DWORD thread = 0;
  if (!WindowTarget(hwnd, nullptr, &thread)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (processId) *processId = DWORD(getpid());
  return thread;
}

LONG_PTR WINAPI GetWindowLongPtrA(HWND hwnd, int index) {
  std::lock_guard guard(ModelLock());
  WindowRec* w = FindWindowLocked(State(), hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  switch (index) {
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE:
      return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_ID:
      return w->id;
    case GWLP_USERDATA:
      return w->userData;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
  }
}

// Returns the previous value. Zero is ambiguous: it may be the old value, as with user data never
// set, or a failure that has set the last error.
LONG_PTR WINAPI SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
  std::lock_guard guard(ModelLock());
  WindowRec* w = FindWindowLocked(State(), hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LONG_PTR old = 0;
  switch (index) {
    case GWLP_WNDPROC:
      old = reinterpret_cast<LONG_PTR>(w->proc);
      // Replaces the procedure for this window only. A call already running is unaffected, because
      // CallWindow took its own copy.
      w->proc = reinterpret_cast<WNDPROC>(value);
      break;
    case GWLP_HINSTANCE:
      old = reinterpret_cast<LONG_PTR>(w->instance);
      w->instance = reinterpret_cast<HINSTANCE>(value);
      break;
    case GWLP_ID:
      old = w->id;
      w->id = value;
      break;
    case GWLP_USERDATA:
      old = w->userData;
      w->userData = value;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
  }
  return old;
}

// The fallback for procedures that do not handle a message. TRUE for WM_NCCREATE is what lets
// CreateWindowExA go on, and the 0 given for WM_CREATE passes its test against -1. WM_CLOSE
// destroys the window, so a procedure that wants to stay open must not forward it.
LRESULT WINAPI DefWindowProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (message == WM_NCCREATE)
    result = TRUE;
  else if (message == WM_CLOSE)
    DestroyWindow(hwnd);
  TRACE_CALL("win32", "DefWindowProcA(%p, %s, %#lx, %#lx) = %ld", static_cast<void*>(hwnd),
             MessageName(message).c_str(), static_cast<unsigned long>(wParam),
             static_cast<unsigned long>(lParam), static_cast<long>(result));
  return result;
}

// An unknown or null handle gives FALSE and leaves the current foreground window in place.
BOOL WINAPI SetForegroundWindow(HWND hwnd) {
  BOOL ok = FALSE;
  {
    std::lock_guard guard(ModelLock());
    if (FindWindowLocked(State(), hwnd)) {
      State().foreground = hwnd;
      ok = TRUE;
    }
  }
  TRACE_CALL("win32", "SetForegroundWindow(%p) = %d", static_cast<void*>(hwnd), ok);
  return ok;
}

// Null when no window was ever set, or when the one that was has since been destroyed or its
// thread's windows forgotten.
HWND WINAPI GetForegroundWindow() {
  std::lock_guard guard(ModelLock());
  return State().foreground;
}

BOOL WINAPI GetCursorPos(LPPOINT point) {
  if (!point) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  CursorNow(point);
  TRACE_CALL("win32", "GetCursorPos() = 1 (%d, %d)", point->x, point->y);
  return TRUE;
}

BOOL WINAPI SetCursorPos(int x, int y) {
  // The model is updated on any thread; the desktop's pointer moves only for a main-thread call
  // with an active view. From elsewhere just the model's position changes.
  SetModelCursor(x, y);
  if (OnMainThread() && view::Active()) view::SetCursorPos(x, y);
  TRACE_CALL("win32", "SetCursorPos(%d, %d) = 1", x, y);
  return TRUE;
}
