// The desktop view of the window-system model: Qt 6 widgets (tray icons, menus,
// balloons) and X11 key grabs. Only the view's own files include Qt; the model calls
// it through this header. Everything here runs on the main thread unless it says
// otherwise, and nothing here calls back into the model under the model's lock.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/Detail.h"

namespace win32::view {

// Connects to the desktop when there is one; false leaves the model alone. Once.
bool Start();
// Any thread: whether Start found a desktop.
bool Active();
// Any thread: whether the desktop is X11 (global keys can be grabbed).
bool IsX11();

// Any thread: makes the main thread's ProcessEvents return, and runs what waits in
// the main thread's queue when an event loop other than GetMessageA has the thread.
void Wake();
// Handles the desktop's events; with wait, blocks until at least one came (a Wake
// is one).
void ProcessEvents(bool wait);
// Any thread: runs the task on the main thread, in order with the other tasks.
void Post(std::function<void()> task);

// --- Tray icons

struct TrayIconState {
  HWND hwnd = nullptr;
  UINT id = 0;
  HICON icon = nullptr;
  std::string tip;  // UTF-8
  bool hidden = false;
};
// Adds the icon or brings it up to date.
void SetTrayIcon(const TrayIconState& state);
void RemoveTrayIcon(HWND hwnd, UINT id);
void RemoveAllTrayIcons();
// Shows a balloon at the icon (empty text: takes it down); texts in UTF-8.
void ShowBalloon(HWND hwnd, UINT id, const std::string& title, const std::string& text,
                 DWORD infoFlags, UINT timeoutMs, HICON userIcon);

// --- Menus

// The program changed a menu (entries, marks): a panel that keeps a copy of the menu
// (com.canonical.dbusmenu) hears that it changed, once for a run of changes.
void MenusChanged();
// Opens the menu at (x, y) and waits until it closes; returns the id chosen (0 is an id
// like any other), nothing when the menu closed without a choice.
std::optional<UINT_PTR> TrackMenu(const std::vector<detail::MenuNode>& items, int x, int y,
                                  UINT flags);
// Any thread: the menu on the screen now (item rectangles in screen pixels).
struct ShownMenuItem {
  UINT_PTR id = 0;
  RECT rect{};
};
bool ShownMenu(RECT* frame, std::vector<ShownMenuItem>* items);

// --- Global keys (any thread)

// Grabs the key combination on the X11 root window; false with the error
// (ERROR_HOTKEY_ALREADY_REGISTERED when another program holds it).
bool GrabKey(UINT modifiers, UINT vk, DWORD* error);
void UngrabKey(UINT modifiers, UINT vk);
// Where keys cannot be grabbed: asks the desktop portal for the key as a global shortcut
// and returns at once (HotKeyPortal.h); false when there is no session bus to ask on.
bool AskPortalForKey(UINT modifiers, UINT vk);
// Gives the shortcut back to the portal (ends its session), without waiting.
void ReleasePortalKey(UINT modifiers, UINT vk);

// --- Cursor

bool CursorPos(POINT* point);
bool SetCursorPos(int x, int y);

}  // namespace win32::view
