// Windows, message queues, menus, icons, hot keys and the cursor: the user-interface
// half of the Windows API as the tray programs call it.
//
// Every window belongs to the thread that created it, and every thread that touches
// a queue gets one: PostMessageA puts a message into the queue of the window's thread
// and wakes it, GetMessageA on that thread takes it out, DispatchMessageA hands it to
// the window procedure. On the main thread GetMessageA also keeps the desktop's
// events flowing (tray clicks, menus, the hot key), so a plain GetMessageA /
// TranslateMessage / DispatchMessageA loop is all a program needs.
//
// The first call of the window system on the main thread starts it: it connects to
// the desktop when there is one (DISPLAY or WAYLAND_DISPLAY set and QT_QPA_PLATFORM
// not "offscreen"), creates the hidden application window and hooks the class
// library's synchronized calls to it (a WM_NULL posted to that window runs them).
// Without a desktop every call still works on the in-process model: windows, queues,
// menus, tray icons and hot keys are kept and can be looked at through Observe.h.
//
// Text arguments are code page 1251 bytes (the A-functions); the stand-in converts
// them to UTF-8 where they reach the desktop. Every call is traced on channel "win32".
#pragma once

#include "platform/win32/WinTypes.h"

using LONG_PTR = intptr_t;
using WNDPROC = LRESULT(CALLBACK*)(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

struct POINT {
  LONG x;
  LONG y;
};
using LPPOINT = POINT*;

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;  // timeGetTime() when the message was posted
  POINT pt;    // cursor position when the message was posted
};
using LPMSG = MSG*;

struct WNDCLASSA {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
};

struct WNDCLASSEXA {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
  HICON hIconSm;
};

// lParam of WM_NCCREATE and WM_CREATE.
struct CREATESTRUCTA {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCSTR lpszName;
  LPCSTR lpszClass;
  DWORD dwExStyle;
};

// --- Resource names and words of a message parameter

#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPSTR>(static_cast<uintptr_t>(static_cast<WORD>(i))))
#define IS_INTRESOURCE(r) ((reinterpret_cast<uintptr_t>(r) >> 16) == 0)

inline constexpr LONG MAKELONG(WORD low, WORD high) {
  return LONG(DWORD(low) | (DWORD(high) << 16));
}
inline constexpr WPARAM MAKEWPARAM(WORD low, WORD high) {
  return WPARAM(DWORD(MAKELONG(low, high)));
}
inline constexpr LPARAM MAKELPARAM(WORD low, WORD high) { return LPARAM(MAKELONG(low, high)); }

// --- Messages

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_CONTEXTMENU = 0x007B;
inline constexpr UINT WM_NCCREATE = 0x0081;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
inline constexpr UINT WM_MBUTTONDOWN = 0x0207;
inline constexpr UINT WM_MBUTTONUP = 0x0208;
inline constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
// The wheel: to a window, HIWORD(wParam) is the distance turned (signed, positive away
// from the user); a tray icon's callback message carries MAKELPARAM(WM_MOUSEWHEEL,
// distance) in lParam.
inline constexpr UINT WM_MOUSEWHEEL = 0x020A;
// One notch of a mouse wheel in the distance of WM_MOUSEWHEEL.
inline constexpr int WHEEL_DELTA = 120;
inline constexpr UINT WM_HOTKEY = 0x0312;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

// --- Window styles and special handles

inline constexpr DWORD WS_OVERLAPPED = 0x00000000;
inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_MINIMIZE = 0x20000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_DISABLED = 0x08000000;
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000;
inline constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
inline constexpr DWORD WS_EX_WINDOWEDGE = 0x00000100;
inline constexpr DWORD WS_EX_APPWINDOW = 0x00040000;
inline constexpr int CW_USEDEFAULT = int(0x80000000);

#define HWND_BROADCAST (reinterpret_cast<HWND>(uintptr_t(0xFFFF)))
#define HWND_MESSAGE (reinterpret_cast<HWND>(intptr_t(-3)))

inline constexpr int GWLP_WNDPROC = -4;
inline constexpr int GWLP_HINSTANCE = -6;
inline constexpr int GWLP_ID = -12;
inline constexpr int GWLP_USERDATA = -21;

// --- Window classes and windows

// Registers a window class of this process. Class names are compared ignoring letter
// case (code page 1251 letters included). Returns the class atom, 0 when a class of
// that name exists already (ERROR_CLASS_ALREADY_EXISTS) or the record is unusable.
ATOM WINAPI RegisterClassA(const WNDCLASSA* wndClass);
ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* wndClass);
BOOL WINAPI UnregisterClassA(LPCSTR className, HINSTANCE instance);

// Creates a window of a registered class on the calling thread. Sends WM_NCCREATE
// (FALSE fails the call) and WM_CREATE (-1 fails it) with a CREATESTRUCTA. The window
// is never shown: the programs' windows are hidden message windows.
HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x,
                            int y, int width, int height, HWND parent, HMENU menu,
                            HINSTANCE instance, LPVOID param);
// Sends WM_DESTROY and WM_NCDESTROY, then forgets the window; its queued messages
// are dropped. Only the window's own thread may destroy it.
BOOL WINAPI DestroyWindow(HWND hwnd);
BOOL WINAPI IsWindow(HWND hwnd);
// First window whose class and title match (either may be null: any).
HWND WINAPI FindWindowA(LPCSTR className, LPCSTR windowName);
DWORD WINAPI GetWindowThreadProcessId(HWND hwnd, DWORD* processId);
LONG_PTR WINAPI GetWindowLongPtrA(HWND hwnd, int index);
LONG_PTR WINAPI SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value);

// The default handling: WM_NCCREATE gives TRUE, WM_CLOSE destroys the window, every
// other message gives 0.
LRESULT WINAPI DefWindowProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// --- Message queue

inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;
inline constexpr UINT PM_NOYIELD = 0x0002;

// Waits for the next message of the calling thread that passes the filters (window:
// null = every window and thread message, (HWND)-1 = thread messages only; range
// first..last, 0..0 = all). Messages come out in the order they were posted; the
// quit message of PostQuitMessage comes once no other posted message is waiting.
// Returns 0 for WM_QUIT, -1 for a filter window that does not exist, else nonzero.
BOOL WINAPI GetMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax);
// As GetMessageA without waiting: FALSE when nothing is there.
BOOL WINAPI PeekMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
// Blocks until a message arrives in the calling thread's queue.
BOOL WINAPI WaitMessage();
// No keyboard messages reach these windows: nothing to translate. Returns FALSE.
BOOL WINAPI TranslateMessage(const MSG* msg);
// Calls the window procedure of msg->hwnd on the calling thread; returns its result
// (0 for thread messages and windows that are gone).
LRESULT WINAPI DispatchMessageA(const MSG* msg);

// From any thread: queues the message for the window's thread and wakes it. A null
// window posts a thread message to the calling thread; HWND_BROADCAST posts to every
// top-level window. FALSE (ERROR_INVALID_WINDOW_HANDLE) when the window does not exist.
BOOL WINAPI PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
BOOL WINAPI PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// Calls the window procedure and returns its result. From another thread the call
// waits until the window's thread takes it in its next GetMessageA, PeekMessageA or
// WaitMessage, and runs it there.
LRESULT WINAPI SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Asks the calling thread's message loop to end: GetMessageA returns 0 with
// WM_QUIT and wParam = exitCode once the queue holds no other posted message.
// Asking twice changes nothing.
void WINAPI PostQuitMessage(int exitCode);

// Number of a window message for a name, the same for every caller in the process
// (0xC000..0xFFFF; names compared ignoring letter case). "TaskbarCreated" is posted
// to every top-level window when the tray host has come back: add the icons again.
UINT WINAPI RegisterWindowMessageA(LPCSTR name);

// --- Hot keys

inline constexpr UINT MOD_ALT = 0x0001;
inline constexpr UINT MOD_CONTROL = 0x0002;
inline constexpr UINT MOD_SHIFT = 0x0004;
inline constexpr UINT MOD_WIN = 0x0008;
inline constexpr UINT MOD_NOREPEAT = 0x4000;

// Global hot key: when the key is pressed anywhere on the desktop, WM_HOTKEY is posted
// to hwnd with wParam = id and lParam = MAKELPARAM(modifiers, vk). On X11 the key is
// grabbed on the root window (MOD_WIN is Super, MOD_ALT Alt, MOD_CONTROL Control,
// MOD_SHIFT Shift; with and without NumLock and CapsLock); vk is a digit '0'..'9', a
// letter 'A'..'Z' or VK_F1..VK_F12. Fails (FALSE, ERROR_HOTKEY_ALREADY_REGISTERED)
// when another program or another registration of this one holds the key. On a
// desktop that is not X11 there are no global keys: FALSE (ERROR_NOT_SUPPORTED).
// Without a desktop the key is kept in the model, where a test can press it. A held
// key repeats, and each repeat is a press (MOD_NOREPEAT is accepted and not acted on).
BOOL WINAPI RegisterHotKey(HWND hwnd, int id, UINT modifiers, UINT vk);
BOOL WINAPI UnregisterHotKey(HWND hwnd, int id);

inline constexpr UINT VK_F1 = 0x70;
inline constexpr UINT VK_F12 = 0x7B;

// --- Popup menus

inline constexpr UINT MF_INSERT = 0x00000000;
inline constexpr UINT MF_CHANGE = 0x00000080;
inline constexpr UINT MF_APPEND = 0x00000100;
inline constexpr UINT MF_DELETE = 0x00000200;
inline constexpr UINT MF_REMOVE = 0x00001000;
inline constexpr UINT MF_BYCOMMAND = 0x00000000;
inline constexpr UINT MF_BYPOSITION = 0x00000400;
inline constexpr UINT MF_SEPARATOR = 0x00000800;
inline constexpr UINT MF_ENABLED = 0x00000000;
inline constexpr UINT MF_GRAYED = 0x00000001;
inline constexpr UINT MF_DISABLED = 0x00000002;
inline constexpr UINT MF_UNCHECKED = 0x00000000;
inline constexpr UINT MF_CHECKED = 0x00000008;
inline constexpr UINT MF_STRING = 0x00000000;
inline constexpr UINT MF_POPUP = 0x00000010;
inline constexpr UINT MF_DEFAULT = 0x00001000;

inline constexpr UINT TPM_LEFTBUTTON = 0x0000;
inline constexpr UINT TPM_RIGHTBUTTON = 0x0002;
inline constexpr UINT TPM_LEFTALIGN = 0x0000;
inline constexpr UINT TPM_CENTERALIGN = 0x0004;
inline constexpr UINT TPM_RIGHTALIGN = 0x0008;
inline constexpr UINT TPM_TOPALIGN = 0x0000;
inline constexpr UINT TPM_VCENTERALIGN = 0x0010;
inline constexpr UINT TPM_BOTTOMALIGN = 0x0020;
inline constexpr UINT TPM_NONOTIFY = 0x0080;
inline constexpr UINT TPM_RETURNCMD = 0x0100;

HMENU WINAPI CreatePopupMenu();
// Destroys the menu and its submenus. FALSE (ERROR_INVALID_MENU_HANDLE) for a menu
// that is gone, so destroying twice is harmless.
BOOL WINAPI DestroyMenu(HMENU menu);
BOOL WINAPI IsMenu(HMENU menu);
// Appends an item: MF_STRING with text (code page 1251) and id, MF_SEPARATOR, or
// MF_POPUP with the submenu's handle as id; MF_GRAYED, MF_DISABLED, MF_CHECKED and
// MF_DEFAULT mark it.
BOOL WINAPI AppendMenuA(HMENU menu, UINT flags, UINT_PTR idNewItem, LPCSTR newItem);
BOOL WINAPI InsertMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR idNewItem, LPCSTR newItem);
// Removes an item (MF_BYCOMMAND / MF_BYPOSITION); DeleteMenu also destroys its submenu.
BOOL WINAPI DeleteMenu(HMENU menu, UINT position, UINT flags);
BOOL WINAPI RemoveMenu(HMENU menu, UINT position, UINT flags);
int WINAPI GetMenuItemCount(HMENU menu);
// Id of the item at a position; 0xFFFFFFFF for submenus and positions that do not exist.
UINT WINAPI GetMenuItemID(HMENU menu, int position);
int WINAPI GetMenuStringA(HMENU menu, UINT item, LPSTR buffer, int bufferSize, UINT flags);
UINT WINAPI GetMenuState(HMENU menu, UINT item, UINT flags);
BOOL WINAPI EnableMenuItem(HMENU menu, UINT item, UINT enable);
DWORD WINAPI CheckMenuItem(HMENU menu, UINT item, UINT check);

// Opens the menu at (x, y) and waits until it closes (modal: the desktop's events and
// the thread's posted messages go on meanwhile). When an item is chosen, WM_COMMAND
// with wParam = the item's id and lParam = 0 is posted to owner (not with
// TPM_NONOTIFY); with TPM_RETURNCMD the id is returned instead (0 for no choice).
// Otherwise returns TRUE; FALSE for a menu or owner that does not exist, or while
// another menu is open. The menu opens on the desktop from the main thread; without a
// desktop, or on another thread, no menu opens and nothing is chosen, unless a test's
// chooser (Observe.h) picks an item.
BOOL WINAPI TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner,
                           const RECT* excludeRect);

// --- Cursor and foreground

// Mouse position on the desktop in pixels; (0, 0) when there is no desktop.
BOOL WINAPI GetCursorPos(LPPOINT point);
BOOL WINAPI SetCursorPos(int x, int y);
// The program's windows are hidden, so there is nothing to raise: the window is only
// remembered as the foreground window (menus and balloons take the focus themselves).
BOOL WINAPI SetForegroundWindow(HWND hwnd);
HWND WINAPI GetForegroundWindow();
// The desktop's window: a handle of its own, never null, the same for every caller. It
// stands for the whole screen (a sound device's cooperative level names it when the
// program has no window of its own); no message ever reaches it.
HWND WINAPI GetDesktopWindow();

// --- Icons

#define IDI_APPLICATION MAKEINTRESOURCEA(32512)
#define IDI_HAND MAKEINTRESOURCEA(32513)
#define IDI_QUESTION MAKEINTRESOURCEA(32514)
#define IDI_EXCLAMATION MAKEINTRESOURCEA(32515)
#define IDI_ASTERISK MAKEINTRESOURCEA(32516)
#define IDI_WINLOGO MAKEINTRESOURCEA(32517)
#define IDI_WARNING IDI_EXCLAMATION
#define IDI_ERROR IDI_HAND
#define IDI_INFORMATION IDI_ASTERISK

// With the program's instance handle (GetModuleHandleA(nullptr)): the icon resource of
// that name built into the program ("pn", "pm", "pw"; names compared ignoring letter
// case). With a null instance: a system icon IDI_*, drawn from the desktop's icon
// theme. Null (ERROR_RESOURCE_NAME_NOT_FOUND) when there is no such icon. Icons are
// shared: the same name gives the same handle, and DestroyIcon leaves them alone.
HICON WINAPI LoadIconA(HINSTANCE instance, LPCSTR name);
BOOL WINAPI DestroyIcon(HICON icon);
