// A desktop for the shell's desktop tests: Xvfb on a display of its own with the
// trayer tray host, and the user's hands (xdotool) and eyes (import, xwininfo).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace shelltest {

class Desktop {
 public:
  // Starts Xvfb (800x600) and trayer at the bottom edge; sets DISPLAY for this process,
  // so the programs the tests start meet this desktop. Unsets the D-Bus session, so
  // the tray icons go to trayer (XEmbed).
  Desktop();
  ~Desktop();

  const std::string& Display() const { return display_; }

  // Runs a shell command on this desktop; its standard output.
  std::string Run(const std::string& command) const;

  // Ids of the windows whose name is exactly `name` (a tray icon's window is named by
  // its tip).
  std::vector<std::string> WindowsNamed(const std::string& name) const;
  // Ids of the visible top-level windows of a program (WM_CLASS), the tray icons
  // left out.
  std::vector<std::string> VisibleWindowsOf(const std::string& windowClass) const;

  // Clicks in the middle of a window: button 1 left, 2 middle, 3 right.
  void ClickWindow(const std::string& window, int button) const;
  void Key(const std::string& keys) const;  // "super+1", "Up Up Return"

  // The image of a tray icon window: "pn" (filled centre), "pm" (corner mark) or "pw"
  // (empty centre), read from its pixels; "" when it cannot be read.
  std::string IconImage(const std::string& window) const;

 private:
  pid_t xvfb_ = -1;
  pid_t trayer_ = -1;
  std::string display_;
};

}  // namespace shelltest
