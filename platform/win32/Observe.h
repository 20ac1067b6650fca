// For tests: a look into the window system's model, and the user's actions on it.
//
// Every action is delivered the way the desktop delivers it: posted to the queue of
// the window's thread, to be taken by that thread's GetMessageA and dispatched to its
// window procedure — never by calling a window procedure directly. So a test drives
// the code under test through its own message loop.
//
// Texts are code page 1251 bytes, as the program gave them. All functions may be
// called from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/Windows.h"

namespace win32::observe {

// True when the window system runs on a desktop (a Qt view draws the model); false
// when it runs on the model alone (no display, or QT_QPA_PLATFORM=offscreen). Starts
// the window system when it has not started yet (call on the main thread then).
bool DesktopActive();

// The hidden application window; a WM_NULL posted to it runs the class library's
// pending synchronized calls. Null until the window system has started.
HWND ApplicationWindow();

// --- Windows

struct Window {
  HWND hwnd = nullptr;
  std::string className;
  std::string title;
  DWORD style = 0;
  DWORD exStyle = 0;
  DWORD threadId = 0;
};
std::vector<Window> Windows();  // in the order they were created

// --- Tray icons

struct Balloon {
  HWND hwnd = nullptr;  // the icon it was shown at
  UINT id = 0;
  std::string text;     // at most 255 characters; code page 1251, as the A call has it
  std::string title;    // at most 63 characters
  DWORD infoFlags = 0;  // NIIF_*
  UINT timeoutMs = 0;
};

struct TrayIcon {
  HWND hwnd = nullptr;
  UINT id = 0;
  UINT callbackMessage = 0;
  HICON icon = nullptr;
  std::string iconName;  // "pn", "pm", "pw", "IDI_ERROR", ...; "" for no icon
  std::string tip;  // UTF-8 (the W call's texts may lie beyond code page 1251)
  bool hidden = false;             // NIS_HIDDEN
  UINT version = 0;                // NIM_SETVERSION
  std::optional<Balloon> balloon;  // the balloon showing at this icon, if any
};

std::vector<TrayIcon> TrayIcons();  // in the order they were added
std::optional<TrayIcon> FindTrayIcon(HWND hwnd, UINT id);
// Every balloon shown since the start (or Reset), oldest first.
std::vector<Balloon> BalloonsShown();

// Name of an icon handle: the resource name or "IDI_..."; "" for an unknown handle.
std::string IconName(HICON icon);

// 16x16 pixels of one of the program's icons, row by row from the top, as 0xAARRGGBB.
// Empty for an unknown handle or a system icon.
std::vector<uint32_t> IconPixels(HICON icon);

enum class Click { Left, Right, Middle, LeftDouble };
// A click on a tray icon: posts the callback messages the desktop posts for it (see
// ShellApi.h). False when there is no such icon.
bool ClickTrayIcon(HWND hwnd, UINT id, Click click);

// The tray host went away and came back: every icon is gone and "TaskbarCreated" is
// posted to every top-level window, as when the desktop's tray restarts.
void RestartTrayHost();

// --- Menus

struct MenuItem {
  UINT flags = 0;   // MF_SEPARATOR, MF_POPUP, MF_GRAYED, MF_CHECKED, ...
  UINT_PTR id = 0;  // the submenu's handle for MF_POPUP
  std::string text;
};
std::vector<MenuItem> MenuItems(HMENU menu);  // empty for a menu that does not exist

struct TrackedMenu {
  HMENU menu = nullptr;
  UINT flags = 0;
  int x = 0;
  int y = 0;
  HWND owner = nullptr;
  UINT_PTR chosen = 0;  // the id chosen, 0 for none
};
// Every TrackPopupMenu call since the start (or Reset), oldest first.
std::vector<TrackedMenu> TrackedMenus();

// The menu open on the desktop now, with each item's rectangle in screen pixels
// (items in menu order, separators included with id 0). Only on a desktop.
struct ShownMenu {
  RECT frame{};
  struct Item {
    UINT_PTR id = 0;
    RECT rect{};
  };
  std::vector<Item> items;
};
std::optional<ShownMenu> OpenMenu();

// Chooses in place of the user: while a chooser is set, TrackPopupMenu opens no menu
// and takes the chooser's answer (an item id; 0 for no choice), delivered as the
// user's choice would be. An empty function removes the chooser. The chooser runs on
// the thread that called TrackPopupMenu.
using MenuChooser = std::function<UINT_PTR(HMENU menu, const std::vector<MenuItem>& items)>;
void SetMenuChooser(MenuChooser chooser);
// Sets a chooser that chooses `id` in the next menu only.
void ChooseInNextMenu(UINT_PTR id);

// --- Hot keys

struct HotKey {
  HWND hwnd = nullptr;
  int id = 0;
  UINT modifiers = 0;  // MOD_* without MOD_NOREPEAT
  UINT vk = 0;
};
std::vector<HotKey> HotKeys();
// The user pressed the key combination: posts WM_HOTKEY to the window that holds it.
// False when no registration holds it.
bool PressHotKey(UINT modifiers, UINT vk);

// --- Timers

// Timers that exist (started and not killed; a one-shot timer until it has fired).
size_t ActiveTimerCount();
struct Timer {
  UINT id = 0;
  UINT delay = 0;  // milliseconds, as armed
  bool periodic = false;
};
std::vector<Timer> ActiveTimers();

// --- Isolation between tests

// Forgets every tray icon, the balloon and menu logs and the chooser, and the hot keys
// of windows that are gone. Windows, menus and timers that exist stay.
void Reset();

}  // namespace win32::observe
