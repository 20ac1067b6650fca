// Child processes, scratch folders, free ports and patient waits for the tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace streamkit {

// A folder under $TMPDIR (or /tmp) that is removed with everything in it at the end.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix = "orvane");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Variables set (a value) or removed (nullopt) on top of this process's environment.
using Environment = std::map<std::string, std::optional<std::string>>;

// How a program is started, besides its arguments.
struct Launch {
  Environment environment;
  std::string folder;  // the working folder; "" keeps this process's
};

// A program run in a process group of its own, killed with its group at the end (also
// when the test fails) and when the test process dies.
class Process {
 public:
  Process() = default;
  ~Process() { Kill(); }
  Process(Process&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
  Process& operator=(Process&& other) noexcept;

  // argv[0] is looked up on PATH. Output and errors go to logFile (or /dev/null),
  // added to what it holds.
  bool Start(const std::vector<std::string>& argv, const std::string& logFile = "",
             const Launch& launch = {});
  bool IsRunning();
  // Waits for the end: the exit status (128 + the signal's number when a signal ended
  // it), or nullopt when it still runs after `limit`.
  std::optional<int> Wait(std::chrono::milliseconds limit = std::chrono::seconds(60));
  // SIGTERM to the group, then SIGKILL when it has not gone after a grace time.
  void Kill();
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
};

// A program run to its end: its exit status (124 when it had to be ended after the
// limit) and what it wrote to standard output and standard error, together.
struct Finished {
  int status = -1;
  std::string output;
};
Finished RunToEnd(const std::vector<std::string>& argv, const Environment& environment = {},
                  std::chrono::seconds limit = std::chrono::seconds(90));

// A loopback TCP port nothing listens on at the moment of the call.
int FreePort();

// Polls cond until it holds or the limit passes (generous limits: machines are loaded).
bool WaitUntil(const std::function<bool()>& cond,
               std::chrono::milliseconds limit = std::chrono::seconds(60),
               std::chrono::milliseconds every = std::chrono::milliseconds(20));

// Threads of this process now.
size_t ThreadCount();

// The pieces of `text` between the separators, the one after the last included (so
// "a,b," gives "a", "b", "").
std::vector<std::string> Split(const std::string& text, const std::string& separator);
// The lines of a text whose every line ends with `end`: Split without the empty piece
// after the last end.
std::vector<std::string> Lines(const std::string& text, const std::string& end = "\n");

std::string ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::string& data);

// One plain HTTP/1.0 GET on loopback: the status code, or -1 when nothing answered.
// The body is read up to maxBody bytes.
struct HttpAnswer {
  int status = -1;
  std::string head;
  std::string body;
};
HttpAnswer HttpGet(int port, const std::string& pathAndQuery,
                   const std::vector<std::string>& headers = {}, size_t maxBody = 0,
                   std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace streamkit
