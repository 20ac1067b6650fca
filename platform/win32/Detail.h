// Inside the window-system stand-in: the model's shared parts. Not for the programs.
//
// Locks, taken in this order and never held across a call out (window procedures,
// timer callbacks, the Qt view):
//   ModelLock()      windows, classes, menus, tray icons, hot keys, icons, logs
//   Queue::lock      one message queue
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/trace/Trace.h"
#include "platform/win32/Observe.h"
#include "platform/win32/Windows.h"

namespace win32::detail {

std::mutex& ModelLock();

// True on the process's initial thread, where the desktop view lives.
bool OnMainThread();

// Starts the window system once, from the main thread (does nothing elsewhere): the
// desktop view when there is a desktop, the hidden application window, the wake-up of
// the class library's synchronized calls.
void EnsureStarted();

// --- Text

// Upper-case fold of code page 1251 text, for names compared ignoring letter case.
std::string Fold1251(std::string_view text);
// Text of a fixed-size field: up to its zero, never past the field, at most maxChars.
std::string FieldText(const char* field, size_t fieldSize, size_t maxChars);
// Copies text into a caller's buffer of size bytes, cut and zero-terminated; returns
// the characters copied.
size_t CopyOut(std::string_view text, char* buffer, size_t size);
// A printable, quoted form of a text argument for the trace; "NULL" for none, "#n"
// for an integer resource name.
std::string TraceText(const char* text);
// The same for a text in UTF-8.
std::string TraceUtf8(std::string_view utf8);
// The UTF-16 text of a field: up to its zero or its end, at most maxChars units.
std::u16string WideFieldText(const char16_t* field, size_t fieldSize, size_t maxChars);
// "WM_COMMAND", or the number of a message without a name here.
std::string MessageName(UINT message);

// --- Message queues (MessageQueue.cpp)

// A SendMessageA from another thread, waiting for the target thread to run it.
struct SentCall;

struct Queue {
  DWORD threadId = 0;
  bool mainThread = false;
  std::mutex lock;
  std::condition_variable wake;
  // --- protected by lock
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentCall>> sent;
  bool quitPosted = false;
  int quitCode = 0;
  bool alive = true;
};

// The queue of the calling thread, made on first use.
Queue& CurrentQueue();
// The queue of a thread, or null when that thread has none.
std::shared_ptr<Queue> QueueOfThread(DWORD threadId);
// Appends a message and wakes the thread; false when the thread has ended.
bool PostToThread(DWORD threadId, const MSG& msg);
// Runs the sent calls waiting in the calling thread's queue; true when any ran.
bool RunSentCalls();
// Main thread with a desktop: runs what is waiting (sent calls, and posted messages of
// windows) while someone else's event loop has the thread, as a menu's does.
void DispatchWhileModal();
// Ends the calling thread's queue at thread exit.
void EndCurrentQueue();

// --- Windows (WindowManager.cpp)

// The hidden application window, null before the start.
HWND ApplicationWindowHandle();
std::vector<observe::Window> WindowList();
// The cursor of the model: where the last click was, or SetCursorPos put it.
void SetModelCursor(int x, int y);
// The cursor now: the desktop's on the main thread, else the model's.
void CursorNow(POINT* point);
// The model's cursor alone, without asking the desktop (a round trip to the display).
void ModelCursor(POINT* point);

// Procedure and thread of a live window; false when there is no such window.
bool WindowTarget(HWND hwnd, WNDPROC* proc, DWORD* threadId);
// Every live top-level window.
std::vector<HWND> TopLevelWindows();
// Forgets the windows of a thread that has ended (their hot keys go with them).
void ForgetWindowsOfThread(DWORD threadId);
// Calls a window procedure (no lock held).
LRESULT CallWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// --- Tray icons (TrayIcons.cpp)

// The tray host came back: the icons are gone, "TaskbarCreated" goes to every
// top-level window.
void TrayHostReturned();
// Posts the callback message of a mouse action on an icon (x, y: where, on the
// screen); false when there is no such icon.
bool PostTrayMouse(HWND hwnd, UINT id, UINT mouseMessage, int x, int y);
// Posts the callback message of the wheel turned over an icon by `delta` (in units of
// WHEEL_DELTA, positive away from the user): lParam MAKELPARAM(WM_MOUSEWHEEL, delta).
bool PostTrayWheel(HWND hwnd, UINT id, int16_t delta, int x, int y);
void ForgetTrayIconsOf(HWND hwnd);
// Forgets every icon (and, with log, the balloons shown).
void ForgetTrayIcons(bool log);
std::vector<observe::TrayIcon> TrayIconList();  // without icon names
std::vector<observe::Balloon> BalloonLog();

// --- Hot keys (HotKeys.cpp)

// Posts WM_HOTKEY for the registration that holds the key; false when none does.
bool PostHotKey(UINT modifiers, UINT vk);
void ForgetHotKeysOf(HWND hwnd);
void ForgetHotKeysOfEndedThreads();
std::vector<observe::HotKey> HotKeyList();

// --- Icons (Icons.cpp)

struct IconImage {
  std::string name;  // "pn", or "IDI_ERROR" for a system icon
  bool system = false;
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // 0xAARRGGBB, rows from the top; empty for system icons
};
// The icon of a handle; false for an unknown handle.
bool IconOf(HICON icon, IconImage* image);
// Decodes one image of an icon file (.ico) of 16 colours, 256 colours or 32 bits;
// the image closest to 16x16. False for a file it cannot read.
bool DecodeIcoFile(const uint8_t* data, size_t size, IconImage* image);

// --- Menus (Menus.cpp)

struct MenuNode {
  UINT flags = 0;
  UINT_PTR id = 0;
  std::string text;
  std::vector<MenuNode> submenu;  // MF_POPUP
};
// The items of a menu with their submenus; false for a menu that does not exist.
bool MenuTree(HMENU menu, std::vector<MenuNode>* items);
std::vector<observe::TrackedMenu> TrackedMenuLog();
void SetChooser(observe::MenuChooser chooser);
void ForgetMenuLog();

// --- Atoms (Atoms.cpp)

// The number of the registered message "TaskbarCreated".
UINT TaskbarCreatedMessage();

// --- Timers (Timers.cpp)

size_t LiveTimers();
std::vector<observe::Timer> LiveTimerList();
// Milliseconds of the monotonic clock, as timeGetTime gives them (not traced).
DWORD Milliseconds();

// Runs the body of a platform call so that nothing it throws (no memory, no thread to
// be had) leaves the call: the call fails with `failed` instead, and GetLastError says
// ERROR_NOT_ENOUGH_MEMORY. Calls that run the program's own window procedure or timer
// callback are not wrapped: what those raise is the program's.
template <typename T, typename F>
T Contained(const char* call, T failed, F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    try {
      TRACE_CALL("win32", "%s failed inside: out of memory or threads", call);
    } catch (...) {
    }
  }
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return failed;
}

}  // namespace win32::detail
