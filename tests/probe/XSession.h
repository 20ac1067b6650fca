// What the stationprobe desktop tests need of an X session: a private Xvfb display, the
// program run on it with an environment of its own, and the user's hands (xdotool clicks
// and keys, a window manager's close request).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/streamkit/Process.h"

namespace probetest {

// Runs argv[0] (looked up on PATH) and returns what it wrote on standard output; nullopt
// when it could not run, failed, or did not end within limit.
std::optional<std::string> Output(const std::vector<std::string>& argv,
                                  std::chrono::seconds limit = std::chrono::seconds(60));

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

class XDisplay {
 public:
  XDisplay() = default;
  ~XDisplay() { Stop(); }
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  // Starts Xvfb on a free display number and waits until it answers.
  bool Start();
  void Stop();
  const std::string& Name() const { return name_; }  // ":93"
  bool Running() { return server_.IsRunning(); }

  // The window whose title is exactly title, waiting (generously) for it to be mapped.
  std::optional<unsigned long> WaitForWindow(const std::string& title) const;
  std::optional<Geometry> WindowGeometry(unsigned long window) const;
  std::optional<std::string> WindowTitle(unsigned long window) const;
  // A left click at a point of the screen.
  bool Click(int x, int y) const;
  // Gives the window the keyboard, as a window manager does when it is activated.
  bool Focus(unsigned long window) const;
  // Key presses, one after the other ("Tab", "space").
  bool Keys(const std::vector<std::string>& keys) const;
  // What a window manager's close button sends: WM_DELETE_WINDOW.
  bool RequestClose(unsigned long window) const;

 private:
  std::optional<std::string> Tool(std::vector<std::string> argv) const;

  streamkit::Process server_;
  std::string name_;
};

// A program under test, started with extra environment; its exit status is kept.
class Program {
 public:
  Program() = default;
  ~Program() { Kill(); }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool Start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const std::string& logFile);
  bool Running();
  // Waits (generously) for the program to end on its own; its wait status then.
  std::optional<int> WaitForExit(std::chrono::seconds limit = std::chrono::seconds(60));
  // Sends signal to the program itself (not its group).
  bool Signal(int signal);
  void Kill();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace probetest
