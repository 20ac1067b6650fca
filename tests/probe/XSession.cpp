/*
 * Runs helper tools and a program under test as child processes, and drives a private X display
 * through them. Output forks, execs and collects standard output through a pipe. XDisplay keeps an
 * Xvfb server and its display name, and its window and input methods go through Tool, which puts
 * that name into the environment of a command given to Output, so Start has to succeed first.
 * Program keeps the pid and wait status of one child in its own process group. Running reaps that
 * child, and WaitForExit and Kill poll it.
 */
#include "tests/probe/XSession.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace probetest {
namespace {

// The pointers borrow the strings of argv, so argv must outlive the result. The closing null is
// what execvp needs to find the end.
std::vector<char*> Args(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  return args;
}

// In the child: dies with the test, reads nothing.
void ChildBasics(pid_t parent) {
  // The death signal covers only a parent that dies after this call. One that died earlier shows
  // as a changed getppid, which is why the caller takes its pid before the fork.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
  const int in = open("/dev/null", O_RDONLY);
  if (in >= 0) dup2(in, 0);
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

std::optional<std::string> Output(const std::vector<std::string>& argv,
                                  std::chrono::seconds limit) {
  int pipeFds[2];
  // Close-on-exec drops both pipe ends in the new program. The copy that dup2 makes on descriptor
  // 1 lacks the flag and survives.
  if (argv.empty() || pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
  std::vector<char*> args = Args(argv);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    ChildBasics(parent);
    dup2(pipeFds[1], 1);
    const int err = open("/dev/null", O_WRONLY);
    if (err >= 0) dup2(err, 2);
    execvp(args[0], args.data());
    _exit(127);
  }
  // With our own write end still open, read would never report the end of the output.
  close(pipeFds[1]);
  std::string out;
  const auto end = std::chrono::steady_clock::now() + limit;
  bool timedOut = false;
  for (;;) {
    // The deadline is fixed, so each pass waits only for what is left. An interrupted poll comes
    // back here, and a remainder under 1 ms truncates to 0 and counts as timed out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{pipeFds[0], POLLIN, 0};
    if (poll(&p, 1, int(left.count())) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(pipeFds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  close(pipeFds[0]);
  // Killed first, so that the waitpid below returns and leaves no zombie.
  if (timedOut) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  // A failed exec arrives here as exit code 127. Success without output is an empty string, not
  // nullopt.
  if (timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

// --- XDisplay --------------------------------------------------------------------

bool XDisplay::Start() {
  Stop();
  // A display number no other server holds; a race with another starter makes our
  // server end at once, and the next number is tried.
  for (int n = 90; n < 190; ++n) {
    if (Exists("/tmp/.X" + std::to_string(n) + "-lock") ||
        Exists("/tmp/.X11-unix/X" + std::to_string(n)))
      continue;
    name_ = ":" + std::to_string(n);
    if (!server_.Start({"Xvfb", name_, "-screen", "0", "1024x768x24", "-nolisten", "tcp"}))
      return false;
    // The wait ends when the server answers or when it has ended, so IsRunning is asked again
    // below. If :90 is lost to another starter, up is true but the server is gone, and :91 is
    // next.
    const bool up = streamkit::WaitUntil([&] {
      return !server_.IsRunning() ||
             Output({"xdpyinfo", "-display", name_}, std::chrono::seconds(10));
    });
    if (up && server_.IsRunning()) return true;
    server_.Kill();
  }
  name_.clear();
  return false;
}

void XDisplay::Stop() {
  server_.Kill();
  name_.clear();
}

std::optional<std::string> XDisplay::Tool(std::vector<std::string> argv) const {
  // Running through env sets DISPLAY for this one command and leaves the test's own environment
  // alone.
  argv.insert(argv.begin(), {"env", "DISPLAY=" + name_});
  return Output(argv);
}

std::optional<unsigned long> XDisplay::WaitForWindow(const std::string& title) const {
  std::optional<unsigned long> found;
  streamkit::WaitUntil(
      [&] {
        // xdotool takes the name as a pattern; the anchors keep "Radio" from matching "Radio 2".
        // No match is a failed exit, so the search is repeated.
        const auto out = Tool({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
        if (!out || out->empty()) return false;
        // Several matches come one to a line, and stoul stops after the first number.
        found = std::stoul(*out);
        return true;
      },
      std::chrono::seconds(60), std::chrono::milliseconds(100));
  return found;
}

std::optional<Geometry> XDisplay::WindowGeometry(unsigned long window) const {
  const auto out = Tool({"xdotool", "getwindowgeometry", "--shell", std::to_string(window)});
  if (!out) return std::nullopt;
  Geometry g;
  std::istringstream lines(*out);
  std::string line;
  // The output is lines such as "WIDTH=300", which gives key "WIDTH" and value 300. Other keys are
  // ignored, and a missing one leaves its field 0.
  while (std::getline(lines, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const int value = std::atoi(line.c_str() + eq + 1);
    if (key == "X") g.x = value;
    if (key == "Y") g.y = value;
    if (key == "WIDTH") g.width = value;
    if (key == "HEIGHT") g.height = value;
  }
  return g;
}

std::optional<std::string> XDisplay::WindowTitle(unsigned long window) const {
  auto out = Tool({"xdotool", "getwindowname", std::to_string(window)});
  if (out && !out->empty() && out->back() == '\n') out->pop_back();
  return out;
}

// No --sync: it waits for the pointer to move, forever when it is there already. The
// server takes the move before the click all the same: one connection, in order.
bool XDisplay::Click(int x, int y) const {
  return Tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"})
      .has_value();
}

bool XDisplay::Focus(unsigned long window) const {
  return Tool({"xdotool", "windowfocus", "--sync", std::to_string(window)}).has_value();
}

bool XDisplay::Keys(const std::vector<std::string>& keys) const {
  std::vector<std::string> argv = {"xdotool", "key", "--delay", "50"};
  argv.insert(argv.end(), keys.begin(), keys.end());
  return Tool(argv).has_value();
}

bool XDisplay::RequestClose(unsigned long window) const {
  return Tool({"python3", ORVANE_SOURCE_DIR "/tests/probe/close_window.py", std::to_string(window)})
      .has_value();
}

// --- Program ---------------------------------------------------------------------

bool Program::Start(const std::vector<std::string>& argv,
                    const std::map<std::string, std::string>& env, const std::string& logFile) {
  // One object holds one child, so the previous one is ended first, and its status is cleared so
  // that WaitForExit can't report it for the new one.
  Kill();
  status_.reset();
  std::vector<char*> args = Args(argv);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // Parent and child both set the group, so it exists whichever runs first and Kill can address
    // it by -pid_.
    setpgid(0, 0);
    ChildBasics(parent);
    const int out = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    for (const auto& [name, value] : env) {
      // An empty value removes the variable from the child's environment rather than setting it
      // empty.
      if (value.empty()) {
        unsetenv(name.c_str());
      } else {
        setenv(name.c_str(), value.c_str(), 1);
      }
    }
    execvp(args[0], args.data());
    // Start has already returned true by then; the failure shows later as wait status 32512, which
    // is exit code 127 times 256.
    _exit(127);
  }
  setpgid(pid, pid);
  pid_ = pid;
  return true;
}

bool Program::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // Reaping frees the pid for reuse, so it is forgotten at once and the status kept.
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    status_ = status;
    pid_ = -1;
    return false;
  }
  return true;
}

std::optional<int> Program::WaitForExit(std::chrono::seconds limit) {
  streamkit::WaitUntil([&] { return !Running(); }, limit);
  // Still nullopt if the limit passed first. Otherwise it is the raw wait status, to be read with
  // WIFEXITED and its kin.
  return status_;
}

bool Program::Signal(int signal) { return pid_ > 0 && kill(pid_, signal) == 0; }

void Program::Kill() {
  if (pid_ <= 0) return;
  // The negative pid signals the whole group, helpers of the program included. SIGTERM gets ten
  // seconds, during which Running reaps the child and records its status; after SIGKILL the status
  // is dropped.
  kill(-pid_, SIGTERM);
  if (!streamkit::WaitUntil([&] { return !Running(); }, std::chrono::seconds(10))) {
    kill(-pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
}

}  // namespace probetest
