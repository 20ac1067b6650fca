// A real StatusNotifierItem host without a screen: waybar's tray on sway's headless
// output, on a session bus of the test's own, photographed with grim.
//
//   sni::SessionBus bus;
//   sni::Waybar bar(bus);                 // sway (headless), then waybar with a tray
//   ... a program with bus.Variable() in its environment ...
//   bar.WaitForItems(5);                  // waybar's watcher holds five items
//   desktopkit::Image shot = bar.Screenshot("/where/tray.png");
//
// sway refuses to run as root: a root test runs it as "nobody" (waybar and grim stay
// the test's user and reach its socket all the same).
#pragma once

#include <string>
#include <vector>

#include "tests/desktopkit/DesktopKit.h"
#include "tests/sni/Panel.h"
#include "tests/streamkit/Process.h"

namespace sni {

class Waybar {
 public:
  static constexpr int kWidth = 800;
  static constexpr int kHeight = 600;
  static constexpr int kBarHeight = 30;
  static constexpr uint32_t kBarColour = 0x202020;

  // Why sway, waybar and grim cannot run here ("" when they can).
  static std::string Missing();

  // Returns once waybar's tray holds the watcher; with bar false, once sway runs (the bar
  // comes with StartBar).
  explicit Waybar(const SessionBus& bus, bool bar = true);
  ~Waybar();
  Waybar(const Waybar&) = delete;
  Waybar& operator=(const Waybar&) = delete;

  void StartBar();
  // What a program needs to show on sway alone, with Qt's Wayland platform and no X
  // display.
  std::vector<std::string> WaylandEnvironment() const;

  // Items registered with waybar's watcher (RegisteredStatusNotifierItems).
  size_t Items() const;
  bool WaitForItems(size_t count) const;
  // The output as grim takes it, written as PNG to `path` too; empty when grim failed.
  desktopkit::Image Screenshot(const std::string& path) const;
  // The compositor's and the bar's messages.
  std::string Log() const;
  // WAYLAND_DISPLAY for a program of the session: the compositor's socket, a full path.
  const std::string& WaylandDisplay() const { return socket_; }

 private:
  const SessionBus& bus_;
  streamkit::ScratchDir dir_{"sni-sway"};
  std::string runtime_;  // XDG_RUNTIME_DIR of sway, where its socket is
  std::string socket_;   // WAYLAND_DISPLAY, a full path
  desktopkit::Process sway_;
  desktopkit::Process waybar_;
};

}  // namespace sni
