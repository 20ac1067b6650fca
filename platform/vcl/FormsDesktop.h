// Whether this process can reach a desktop, asked before Qt is started: Qt ends the
// process when it cannot connect. The one place where both the forms (stationprobe) and
// the window system of the tray programs decide it.
#pragma once

#include <string>

namespace forms {

enum class DesktopReach {
  Display,    // an X11 or Wayland display answers (QT_QPA_PLATFORM may have been set)
  Offscreen,  // QT_QPA_PLATFORM asks for the offscreen or minimal platform: no display
  None,       // no display can be reached; *why says so in one line
};

DesktopReach ReachDesktop(std::string* why);

}  // namespace forms
