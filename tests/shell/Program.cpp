#include "tests/shell/Program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/shell/ShellFixture.h"

extern char** environ;

namespace shelltest {

RadioProcess::RadioProcess(std::string folder) : folder_(std::move(folder)) {
  std::filesystem::create_directories(folder_);
  std::filesystem::copy_file(std::string(ORVANE_BIN_DIR) + "/shelltestradio", Program(),
                             std::filesystem::copy_options::overwrite_existing);
}

RadioProcess::~RadioProcess() { Kill(); }

void RadioProcess::Start(const std::map<std::string, std::optional<std::string>>& environment,
                         const std::vector<std::string>& prefix) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const size_t equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : environment) {
    if (value)
      variables[name] = *value;
    else
      variables.erase(name);
  }
  std::vector<std::string> envText;
  for (const auto& [name, value] : variables) envText.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& text : envText) envp.push_back(text.data());
  envp.push_back(nullptr);

  std::vector<std::string> argText = prefix;
  argText.push_back(Program());
  std::vector<char*> argv;
  for (std::string& text : argText) argv.push_back(text.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const std::string errPath = folder_ + ".stderr";
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  posix_spawn_file_actions_addchdir_np(&actions, folder_.c_str());
  const int result = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) throw std::runtime_error("cannot start " + argText[0]);
}

std::optional<int> RadioProcess::Wait(std::chrono::seconds limit) {
  if (pid_ < 0) return std::nullopt;
  int status = 0;
  const bool ended = WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
  if (!ended) return std::nullopt;
  pid_ = -1;
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

bool RadioProcess::Running() {
  if (pid_ < 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

void RadioProcess::Kill() {
  if (pid_ < 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::string RadioProcess::Stderr() const { return ReadFile(folder_ + ".stderr"); }

std::vector<std::string> RadioProcess::Log() const {
  std::vector<std::string> lines;
  std::istringstream log(ReadFile(folder_ + "/playback.log"));
  for (std::string line; std::getline(log, line);) {
    // "<ms> <thread> <call>"
    const size_t second = line.find(' ', line.find(' ') + 1);
    lines.push_back(second == std::string::npos ? line : line.substr(second + 1));
  }
  return lines;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace shelltest
