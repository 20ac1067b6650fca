/*
 * Starts a private X server and a tray host as child processes, then drives and inspects them by
 * running command-line tools. The constructor learns the display number from Xvfb and puts it in
 * this process's environment, which later children inherit, so it must be set before trayer or any
 * tool runs. Queries and input go through one shell helper whose text output is split into window
 * ids or read as raw pixels.
 */
#include "tests/shell/Desktop.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "tests/shell/Program.h"

extern char** environ;

namespace shelltest {
namespace {

// Takes the arguments by value because argv points into the strings, which must stay alive and
// writable until the spawn call returns. A negative stdoutFd sends the output to /dev/null.
pid_t Spawn(std::vector<std::string> args, int stdoutFd = -1) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (stdoutFd >= 0)
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int result = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) throw std::runtime_error("cannot start " + args[0]);
  return pid;
}

// The guard makes a second call harmless and keeps kill from getting -1, which would signal every
// process it may reach. waitpid reaps the child, so no zombie stays.
void Stop(pid_t& pid) {
  if (pid < 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  pid = -1;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

Desktop::Desktop() {
  // Xvfb picks a free display and writes its number to the pipe.
  int pipeFds[2];
  if (pipe(pipeFds) != 0) throw std::runtime_error("pipe");
  xvfb_ = Spawn({"Xvfb", "-displayfd", std::to_string(pipeFds[1]), "-screen", "0", "800x600x24",
                 "-nolisten", "tcp"},
                -1);
  // With the parent's write end closed, the read below meets end of file if Xvfb exits early,
  // instead of blocking forever.
  close(pipeFds[1]);
  std::string number;
  char c = 0;
  while (read(pipeFds[0], &c, 1) == 1 && c != '\n') number += c;
  close(pipeFds[0]);
  if (number.empty()) throw std::runtime_error("Xvfb did not start");
  display_ = ":" + number;
  setenv("DISPLAY", display_.c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("QT_QPA_PLATFORM");
  trayer_ = Spawn({"trayer", "--edge", "bottom", "--align", "left", "--widthtype", "request",
                   "--height", "24", "--SetDockType", "true", "--transparent", "false"});
  if (!WaitFor([this] { return !Run("xdotool search --class trayer").empty(); }))
    throw std::runtime_error("trayer did not start");
}

Desktop::~Desktop() {
  Stop(trayer_);
  Stop(xvfb_);
}

std::string Desktop::Run(const std::string& command) const {
  std::string output;
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  // Appends by count, not as a C string, since pixel data may hold zero bytes.
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  pclose(pipe);
  return output;
}

std::vector<std::string> Desktop::WindowsNamed(const std::string& name) const {
  // The anchors keep "Radio 1" from also matching "Radio 10".
  return Lines(Run("xdotool search --name '^" + name + "$'"));
}

std::vector<std::string> Desktop::VisibleWindowsOf(const std::string& windowClass) const {
  std::vector<std::string> windows;
  for (const std::string& window :
       Lines(Run("xdotool search --onlyvisible --class '^" + windowClass + "$'"))) {
    const std::string name = Run("xdotool getwindowname " + window);
    // Searching back from position 0 tests only the prefix, so a tip such as "Radio 5" is dropped.
    if (name.rfind("Radio ", 0) != 0) windows.push_back(window);
  }
  return windows;
}

void Desktop::ClickWindow(const std::string& window, int button) const {
  Run("xdotool mousemove --window " + window + " 11 11 click " + std::to_string(button));
}

void Desktop::Key(const std::string& keys) const { Run("xdotool key --delay 50 " + keys); }

std::string Desktop::IconImage(const std::string& window) const {
  const std::string pixels = Run("import -window " + window + " -depth 8 rgb:-");
  // Three bytes per pixel make 1452 in all; a failed capture or another window size gives "".
  if (pixels.size() != 22 * 22 * 3) return "";
  const auto white = [&](int x, int y) {
    return pixels.compare(size_t(y * 22 + x) * 3, 3, "\xff\xff\xff") == 0;
  };
  // The 16x16 image sits in the middle of the 22x22 icon window.
  if (white(11, 11)) return "pn";
  // The margin is 3 pixels, so (8, 8) here is (5, 5) in the image.
  return white(8, 8) ? "pm" : "pw";
}

}  // namespace shelltest
