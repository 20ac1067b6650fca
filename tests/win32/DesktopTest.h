// Shared by the desktop tests of the window system.
#pragma once

#include "tests/desktopkit/DesktopKit.h"

namespace win32test {

// The display and tray host of the whole run (DesktopMain.cpp).
extern desktopkit::Display* gDisplay;
extern desktopkit::TrayHost* gTray;

}  // namespace win32test
