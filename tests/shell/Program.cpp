/*
 * Copies the test program into a folder of its own, runs it there as a child process and reads
 * back what it wrote. Start hands the command line to process_, on which Wait, Running and Kill
 * act; Stderr and Log read files found through folder_.
 */
#include "tests/shell/Program.h"

#include <filesystem>
#include <stdexcept>

#include "tests/shell/ShellFixture.h"

namespace shelltest {

RadioProcess::RadioProcess(std::string folder) : folder_(std::move(folder)) {
  std::filesystem::create_directories(folder_);
  std::filesystem::copy_file(std::string(ORVANE_BIN_DIR) + "/shelltestradio", Program(),
                             std::filesystem::copy_options::overwrite_existing);
}

RadioProcess::~RadioProcess() = default;  // the process is killed with its group

void RadioProcess::Start(const std::map<std::string, std::optional<std::string>>& environment,
                         const std::vector<std::string>& prefix) {
  std::vector<std::string> argv = prefix;
  argv.push_back(Program());
  // Beside the folder, not inside it, so a test can make the folder read-only before the start.
  const std::string errPath = folder_ + ".stderr";
  std::filesystem::remove(errPath);
  if (!process_.Start(argv, errPath, {environment, folder_, ""}))
    throw std::runtime_error("cannot start " + argv[0]);
}

std::optional<int> RadioProcess::Wait(std::chrono::seconds limit) { return process_.Wait(limit); }

bool RadioProcess::Running() { return process_.IsRunning(); }

void RadioProcess::Kill() { process_.Kill(); }

std::string RadioProcess::Stderr() const { return ReadFile(folder_ + ".stderr"); }

std::vector<std::string> RadioProcess::Log() const {
  std::vector<std::string> lines;
  for (const std::string& line : streamkit::Lines(ReadFile(folder_ + "/playback.log"))) {
    // "<ms> <thread> <call>"
    const size_t second = line.find(' ', line.find(' ') + 1);
    // "12 7 PlayUrl u" has its second space at index 4 and gives "PlayUrl u"; a line with fewer
    // than two spaces is kept whole.
    lines.push_back(second == std::string::npos ? line : line.substr(second + 1));
  }
  return lines;
}

}  // namespace shelltest
