/*
 * Settles whether a display is usable before any Qt application object is made. An offscreen or
 * minimal platform name ends the search at once; otherwise a trial X11 connection is made, and
 * Wayland is considered only when that gave no display.
 */
#include "platform/vcl/FormsDesktop.h"

#include <xcb/xcb.h>

#include <QFile>
#include <QLibraryInfo>
#include <QString>
#include <cstdlib>
#include <cstring>

namespace forms {
namespace {

bool StartsWith(const std::string& s, const char* prefix) {
  // A string shorter than the prefix compares unequal, so an empty platform name matches none of
  // them.
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

DesktopReach ReachDesktop(std::string* why) {
  const char* qpa = std::getenv("QT_QPA_PLATFORM");
  const std::string platform = qpa ? qpa : "";
  if (StartsWith(platform, "offscreen") || StartsWith(platform, "minimal"))
    return DesktopReach::Offscreen;
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const bool x11 = display && *display;
  const bool way = wayland && *wayland;
  if (x11 && !StartsWith(platform, "wayland")) {
    // A failed xcb_connect still returns an object carrying the error, so the error is asked for
    // separately and the object is released either way.
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const bool ok = c && !xcb_connection_has_error(c);
    if (c) xcb_disconnect(c);
    if (ok) return DesktopReach::Display;
  }
  // Wayland only where Qt can speak it; then Qt is told so, not to try X11 first.
  if (way) {
    const QString plugins = QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms/";
    const bool waylandPlugin = QFile::exists(plugins + "libqwayland-generic.so") ||
                               QFile::exists(plugins + "libqwayland-egl.so");
    if (waylandPlugin && !StartsWith(platform, "xcb")) {
      // A platform the user chose is left alone.
      if (platform.empty()) setenv("QT_QPA_PLATFORM", "wayland", 1);
      return DesktopReach::Display;
    }
  }
  if (why)
    *why = std::string("cannot reach the desktop (DISPLAY=") + (display ? display : "") +
           ", WAYLAND_DISPLAY=" + (wayland ? wayland : "") + ")";
  return DesktopReach::None;
}

}  // namespace forms
