/*
 * Runs child programs in process groups of their own and ends them again, with helpers for scratch
 * folders, ports, files, text and HTTP requests on loopback. In Process, pid_ is positive while a
 * child is held and -1 once it has been reaped. IsRunning does the normal reaping and records the
 * exit status, and Wait and Kill poll it through WaitUntil. RunToEnd puts these together for a
 * program that finishes by itself.
 */
#include "tests/streamkit/Process.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace streamkit {

ScratchDir::ScratchDir(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
  // mkdtemp writes the final name into its argument, so it needs a writable copy with a
  // terminator. On failure path_ stays empty, which callers can test.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data())) path_ = buf.data();
}

ScratchDir::~ScratchDir() {
  if (path_.empty()) return;
  // With an error code remove_all reports failure without throwing, which a destructor must not
  // do.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

Process::Process(Process&& other) noexcept
    : pid_(other.pid_), status_(other.status_), startError_(std::move(other.startError_)) {
  // Only one object may hold a child; otherwise both would signal and reap the same pid.
  other.pid_ = -1;
}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    // The child held so far is ended before its pid is overwritten, or nobody could end it later.
    Kill();
    pid_ = other.pid_;
    status_ = other.status_;
    startError_ = std::move(other.startError_);
    other.pid_ = -1;
  }
  return *this;
}

bool Process::Start(const std::vector<std::string>& argv, const std::string& outputFile,
                    const Launch& launch) {
  Kill();
  status_.reset();
  startError_.clear();
  if (argv.empty()) {
    startError_ = "no command";
    return false;
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::string out = outputFile.empty() ? "/dev/null" : outputFile;
  // The child's environment is made here: between fork and exec nothing is allocated.
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const size_t equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  // An entry with a value sets or replaces the variable; one without a value removes it from the
  // child's environment.
  for (const auto& [name, value] : launch.environment) {
    if (value)
      variables[name] = *value;
    else
      variables.erase(name);
  }
  std::vector<std::string> envText;
  for (const auto& [name, value] : variables) envText.push_back(name + "=" + value);
  std::vector<char*> envp;
  // Pointers are taken only once envText is complete, because a growing vector moves its strings.
  for (std::string& text : envText) envp.push_back(text.data());
  envp.push_back(nullptr);

  // A pipe that the exec closes tells whether the program could be started.
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) {
    startError_ = std::strerror(errno);
    return false;
  }
  // Taken before the fork: if the parent dies before the child's prctl call, no death signal
  // comes, and the changed getppid shows it.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    startError_ = std::strerror(errno);
    close(ready[0]);
    close(ready[1]);
    return false;
  }
  if (pid == 0) {
    // Parent and child both set the group, so it exists whichever of them runs first; Kill relies
    // on it.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // a crashed test leaves no server behind
    if (getppid() != parent) _exit(127);
    const int in = open("/dev/null", O_RDONLY);
    if (in >= 0) dup2(in, 0);
    // "-" leaves the output where the test's own goes. Errors follow the output unless errorFile
    // names a file, or is "-" to keep the test's own error stream.
    if (out != "-") {
      const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        if (launch.errorFile.empty()) dup2(fd, 2);
      }
    }
    if (!launch.errorFile.empty() && launch.errorFile != "-") {
      const int fd = open(launch.errorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd >= 0) dup2(fd, 2);
    }
    int error = 0;
    // The folder changes after the logs are opened, so relative log paths are still resolved in
    // the test's folder. A failure here is reported through the pipe like a failed exec.
    if (!launch.folder.empty() && chdir(launch.folder.c_str()) != 0) error = errno;
    if (error == 0) {
      execvpe(args[0], args.data(), envp.data());
      error = errno;
    }
    (void)!write(ready[1], &error, sizeof error);
    // _exit skips the exit handlers and buffered output copied from the test.
    _exit(127);
  }
  setpgid(pid, pid);
  // The parent's copy of the write end must go, or the read below would never see the end of the
  // pipe.
  close(ready[1]);
  int error = 0;
  ssize_t n;
  do n = read(ready[0], &error, sizeof error);
  while (n < 0 && errno == EINTR);
  close(ready[0]);
  // A full int is the child's errno, and that child is reaped here. A successful exec closes the
  // pipe, so read returns 0 instead.
  if (n == sizeof error) {
    waitpid(pid, nullptr, 0);
    startError_ = "cannot start " + argv[0] + ": " + std::strerror(error);
    return false;
  }
  pid_ = pid;
  return true;
}

bool Process::IsRunning() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    // A death by signal is reported as shells do: SIGKILL, 9, becomes 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
    return false;
  }
  return true;
}

// Returns nothing when the limit passes, and the child then goes on running. Without a child it
// returns the last recorded status, if there is one.
std::optional<int> Process::Wait(std::chrono::milliseconds limit) {
  if (pid_ > 0 && !WaitUntil([this] { return !IsRunning(); }, limit, std::chrono::milliseconds(10)))
    return std::nullopt;
  return status_;
}

void Process::Kill() {
  if (pid_ <= 0) return;
  // Copied because IsRunning resets pid_ when it reaps the child, while the group still has to be
  // signalled at the end.
  const pid_t pid = pid_;
  kill(-pid, SIGTERM);
  kill(pid, SIGTERM);
  // The program gets five seconds to end by itself; after SIGKILL the blocking waitpid collects
  // it.
  if (!WaitUntil([this] { return !IsRunning(); }, std::chrono::seconds(5),
                 std::chrono::milliseconds(10))) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    status_ = 128 + SIGKILL;
    pid_ = -1;
  }
  kill(-pid, SIGKILL);  // whatever the program started in its group
}

// Binding to port 0 lets the kernel choose. The socket is closed again so that the program under
// test can bind the number; -1 means failure.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

Finished RunToEnd(const std::vector<std::string>& argv, const Environment& environment,
                  std::chrono::seconds limit) {
  ScratchDir dir("orvane-run");
  const std::string log = dir.File("output");
  Finished run;
  Process p;
  if (!p.Start(argv, log, {environment, "", ""})) {
    run.output = p.StartError();
    return run;
  }
  if (std::optional<int> status = p.Wait(limit)) {
    run.status = *status;
  } else {
    p.Kill();
    // The same status the timeout command gives when time runs out. The output written until then
    // is still returned.
    run.status = 124;
  }
  run.output = ReadFile(log);
  return run;
}

bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit,
               std::chrono::milliseconds every) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (cond()) return true;
    // One last look, so a condition that came true right at the deadline still counts. A slow
    // condition is not interrupted and can overrun the limit.
    if (std::chrono::steady_clock::now() >= end) return cond();
    std::this_thread::sleep_for(every);
  }
}

// The result has at least one part, even for empty text, and "a,b," gives "a", "b" and "". The
// separator must not be empty, or start would not advance.
std::vector<std::string> Split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at; (at = text.find(separator, start)) != std::string::npos;
       start = at + separator.size())
    parts.push_back(text.substr(start, at - start));
  parts.push_back(text.substr(start));
  return parts;
}

std::vector<std::string> Lines(const std::string& text, const std::string& end) {
  std::vector<std::string> lines = Split(text, end);
  // Drops just the empty part after a final line end: "a\n\n" still gives "a" and "".
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

// Linux keeps one entry per thread in this folder; names with a leading dot are not threads.
size_t ThreadCount() {
  size_t n = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') ++n;
    closedir(dir);
  }
  return n;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), std::streamsize(data.size()));
  return bool(out);
}

HttpAnswer HttpGet(int port, const std::string& pathAndQuery,
                   const std::vector<std::string>& headers, size_t maxBody,
                   std::chrono::milliseconds limit) {
  HttpAnswer answer;
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return answer;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(uint16_t(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return answer;
  }
  std::string request = "GET " + pathAndQuery + " HTTP/1.0\r\nHost: 127.0.0.1\r\n";
  for (const auto& h : headers) request += h + "\r\n";
  request += "\r\n";
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string got;
  const auto end = std::chrono::steady_clock::now() + limit;
  size_t headEnd = std::string::npos;
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    // Short polls let the loop check the deadline even when the server sends nothing.
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[8192];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, size_t(n));
    if (headEnd == std::string::npos) headEnd = got.find("\r\n\r\n");
    // Stops once maxBody bytes have come, which is how a request to an endless stream returns.
    if (headEnd != std::string::npos && got.size() >= headEnd + 4 + maxBody) break;
  }
  close(fd);
  // Without a blank line, everything received counts as the head and the body stays empty.
  if (headEnd == std::string::npos) headEnd = got.size();
  answer.head = got.substr(0, headEnd);
  if (got.size() > headEnd + 4) answer.body = got.substr(headEnd + 4, maxBody);
  // Stream servers may answer "ICY 200 OK" instead of an HTTP line; the number after the first
  // space is the status in both.
  if (answer.head.rfind("HTTP/", 0) == 0 || answer.head.rfind("ICY", 0) == 0) {
    const size_t sp = answer.head.find(' ');
    if (sp != std::string::npos) answer.status = std::atoi(answer.head.c_str() + sp + 1);
  }
  return answer;
}

}  // namespace streamkit
