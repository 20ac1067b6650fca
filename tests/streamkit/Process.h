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
  // Where standard error goes: "" sends it with the output, "-" leaves it this process's.
  std::string errorFile;
};

// A program run in a process group of its own, killed with its group at the end (also
// when the test fails) and when the test process dies. The one way the tests start a
// program.
class Process {
 public:
  Process() = default;
  ~Process() { Kill(); }
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // argv[0] is looked up on PATH. Standard output goes to outputFile, added to what it
  // holds: "" sends it to /dev/null, "-" leaves it this process's. False when the
  // program could not be started (StartError() says why).
  bool Start(const std::vector<std::string>& argv, const std::string& outputFile = "",
             const Launch& launch = {});
  const std::string& StartError() const { return startError_; }
  bool IsRunning();
  // Waits for the end: the exit status (128 + the signal's number when a signal ended
  // it), or nullopt when it still runs after `limit` or never started.
  std::optional<int> Wait(std::chrono::milliseconds limit = std::chrono::seconds(60));
  // SIGTERM to the group, then SIGKILL when it has not gone after a grace time.
  void Kill();
  // The process while it runs; -1 before the start and once it has ended.
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;  // once it has ended
  std::string startError_;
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
