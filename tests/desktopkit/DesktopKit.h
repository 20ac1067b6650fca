// Desktop test kit: a private X display (Xvfb) with a tray host (trayer), and a
// user's hands and eyes on it: xdotool for the mouse and the keyboard, ImageMagick's
// import for screenshots, the X server itself for finding windows.
//
//   desktopkit::Display display;             // Xvfb on a free display number
//   desktopkit::TrayHost tray(display);      // trayer, docked at the top right
//   display.UseHere();                       // Qt in this process goes to that display
//   auto icon = desktopkit::WaitForTrayIcon(display, "Radio 1", pump);
//   desktopkit::Click(display, icon->rect.Center(), desktopkit::Button::Right);
//   desktopkit::Image shot = desktopkit::Screenshot(display, icon->rect);
//
// A program under test runs either in this process (UseHere) or as a child started
// with display.Environment(). Waiting is always for a condition, with a generous
// deadline; a pump, when given, is called while waiting (to run the message loop of
// code under test that lives in this process). Failures to start a tool throw
// std::runtime_error; everything else reports through its result.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/streamkit/Process.h"

namespace desktopkit {

using namespace std::chrono_literals;

struct Point {
  int x = 0;
  int y = 0;
};

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  Point Center() const { return {x + width / 2, y + height / 2}; }
  bool Contains(Point p) const {
    return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height;
  }
};

// --- Processes

// A child process, stopped (SIGTERM, then SIGKILL) with its process group when the
// object goes: the test kit's one runner, with the desktop suites' way of starting it.
class Process {
 public:
  Process() = default;
  // argv[0] is looked for on PATH; env adds or replaces "NAME=value" entries of this
  // process's environment ("NAME=" with nothing after removes NAME). Standard output
  // and error go to the files given (written anew), or stay this process's. Throws
  // when the program cannot be started.
  static Process Start(const std::vector<std::string>& argv,
                       const std::vector<std::string>& env = {}, const std::string& outFile = "",
                       const std::string& errFile = "");

  pid_t Pid() const { return process_.Pid(); }
  bool Running() { return process_.IsRunning(); }
  // The exit status (128 + n for a process ended by signal n), or nothing when it
  // has not ended within the timeout.
  std::optional<int> Wait(std::chrono::milliseconds timeout) { return process_.Wait(timeout); }
  void Stop() { process_.Kill(); }

 private:
  streamkit::Process process_;
};

struct Output {
  int status = -1;  // exit status; -1 when it had to be killed at the deadline
  std::string out;
  std::string err;
};
// Runs a command to its end (killed at the deadline) and collects what it wrote.
Output Run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
           std::chrono::milliseconds timeout = 60s);

// --- Display and tray host

class Display {
 public:
  // Starts Xvfb on a display number the server finds free.
  explicit Display(int width = 1024, int height = 768);
  ~Display();
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  const std::string& Name() const { return name_; }  // ":5"
  int Width() const { return width_; }
  int Height() const { return height_; }
  // Environment entries for a program on this display: DISPLAY, Qt on xcb, no
  // Wayland, no session bus (so that Qt docks tray icons in the XEmbed tray).
  std::vector<std::string> Environment() const;
  // Gives this process that environment, for code under test that runs in it.
  void UseHere() const;

 private:
  Process server_;
  std::string log_;  // the server's messages, removed with the display
  std::string name_;
  int width_;
  int height_;
};

// The `trayer` tray host, docked at the top right of the screen.
class TrayHost {
 public:
  explicit TrayHost(const Display& display);  // returns once trayer holds the tray
  ~TrayHost();
  // Kills trayer and waits until the tray has no owner.
  void Stop();
  // Starts it again; returns once it holds the tray.
  void Start();
  bool Running() const { return running_; }

 private:
  const Display& display_;
  std::string log_;  // the tray host's messages, removed with it
  Process process_;
  bool running_ = false;
};

// --- Waiting

using Pump = std::function<void()>;
// Polls the condition (calling the pump between polls) until it holds or the
// deadline passes; returns whether it held.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 30s,
               const Pump& pump = {});

// --- Windows

using Window = uint32_t;

struct WindowInfo {
  Window id = 0;
  std::string name;  // _NET_WM_NAME (UTF-8), else WM_NAME
  Rect rect;         // in screen coordinates
};

// Viewable windows whose name is exactly `name`, in stacking order.
std::vector<WindowInfo> FindWindows(const Display& display, const std::string& name);
std::optional<WindowInfo> WaitForWindow(const Display& display, const std::string& name,
                                        const Pump& pump = {},
                                        std::chrono::milliseconds timeout = 30s);
// Every viewable window whose name contains `part`; for menus, tooltips and balloons.
std::vector<WindowInfo> FindWindowsContaining(const Display& display, const std::string& part);

// Tray icons: the viewable windows docked in the tray (XEmbed clients), left to
// right. Their names are what the program named them (Qt's icons: their tips).
std::vector<WindowInfo> TrayIcons(const Display& display);
std::optional<WindowInfo> WaitForTrayIcon(const Display& display, const std::string& name,
                                          const Pump& pump = {},
                                          std::chrono::milliseconds timeout = 30s);
// Whether a window lies inside the tray host's window.
bool InTray(const Display& display, Window window);

// --- Mouse and keyboard (xdotool)

// The wheel turns one notch with a click of its buttons.
enum class Button { Left = 1, Middle = 2, Right = 3, WheelUp = 4, WheelDown = 5 };
void MoveMouse(const Display& display, Point at);
void Click(const Display& display, Point at, Button button);
// Keys in xdotool's words: "super+1", "Num_Lock", "Escape".
void Key(const Display& display, const std::string& keys);
Point MousePosition(const Display& display);

// --- Screenshots (import)

class Image {
 public:
  int Width() const { return width_; }
  int Height() const { return height_; }
  bool Empty() const { return pixels_.empty(); }
  // 0xRRGGBB; 0 outside the image.
  uint32_t Pixel(int x, int y) const;
  // The smallest rectangle holding every pixel of that colour, if any.
  std::optional<Rect> BoundingBox(uint32_t rgb) const;
  // Writes the image as a PPM file, for a look after a failure.
  bool Save(const std::string& path) const;

  static Image FromPpm(const std::string& ppm);

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<uint32_t> pixels_;
};

// The screen, or a part of it. Empty when import failed.
Image Screenshot(const Display& display, std::optional<Rect> area = std::nullopt);

}  // namespace desktopkit
