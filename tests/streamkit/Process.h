// Child processes, scratch folders, free ports and patient waits for the tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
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

// A program run in a process group of its own, killed with its group at the end (also
// when the test fails) and when the test process dies.
class Process {
 public:
  Process() = default;
  ~Process() { Kill(); }
  Process(Process&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
  Process& operator=(Process&& other) noexcept;

  // argv[0] is looked up on PATH. Output and errors go to logFile (or /dev/null).
  bool Start(const std::vector<std::string>& argv, const std::string& logFile = "");
  bool IsRunning();
  // SIGTERM to the group, then SIGKILL when it has not gone after a grace time.
  void Kill();
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
};

// A loopback TCP port nothing listens on at the moment of the call.
int FreePort();

// Polls cond until it holds or the limit passes (generous limits: machines are loaded).
bool WaitUntil(const std::function<bool()>& cond,
               std::chrono::milliseconds limit = std::chrono::seconds(60),
               std::chrono::milliseconds every = std::chrono::milliseconds(20));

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
