// Shared by the Qt files of the desktop view (Desktop.cpp, TrayView.cpp,
// StatusNotifierItem.cpp, NotificationView.cpp, MenuView.cpp, KeyGrab.cpp). Main thread
// unless said otherwise.
#pragma once

#include <QIcon>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/DesktopView.h"

struct xcb_connection_t;

namespace win32::view {

// Any thread: Qt's connection to the X server, null when the desktop is not X11.
xcb_connection_t* XConnection();
// Any thread: the root window of the screen the program runs on.
uint32_t XRoot();
// A key event from the X server: true when it was one of our hot keys.
bool HandleKeyEvent(const void* xcbEvent);
// The picture of an icon handle for Qt (null icon for an unknown handle).
QIcon IconFor(HICON icon);
// A system icon by its name ("IDI_ERROR"), from the desktop's icon theme.
QIcon SystemIcon(const std::string& name);

// Main thread: whether an XEmbed tray host holds the tray selection of our screen.
bool XEmbedTrayRuns();
// Main thread: a StatusNotifierWatcher has come on the session bus (TrayView.cpp).
void StatusNotifierWatcherCame();

// A menu that a panel asks for over com.canonical.dbusmenu: the program opens it as it
// opens its menu at a right click, and the next menu it opens within the time given
// goes to the taker rather than to the screen; the taker's answer is the choice
// (nothing: no choice). Each call stands for one right click posted for the panel: the
// menu that click opens never reaches the screen, even when it comes too late for the
// taker (a busy program), since nobody would be there to close it.
using MenuTaker = std::function<std::optional<UINT_PTR>(const std::vector<detail::MenuNode>&)>;
void TakeNextMenu(MenuTaker taker, int withinMs);
// Forgets a taker that no menu came to in time; its click's menu, if it still comes,
// is not shown.
void DropMenuTaker();

// Balloons as desktop notifications (org.freedesktop.Notifications, NotificationView.cpp)
// for icons that are StatusNotifierItems on the session bus: one notification per icon,
// which a new balloon at the icon replaces. infoFlags as Shell_NotifyIconA has them.
void ShowNotification(HWND hwnd, UINT id, const QString& title, const QString& text,
                      DWORD infoFlags, int timeoutMs, const QIcon& userIcon);
void CloseNotification(HWND hwnd, UINT id);

// A balloon at an icon docked in an XEmbed tray (BalloonView.cpp); the icon's earlier
// balloon goes.
void ShowDockedBalloon(QWidget* docked, const QString& title, const QString& text,
                       const QIcon& symbol, int timeoutMs);
void HideDockedBalloon(QWidget* docked);

}  // namespace win32::view
