// Runs a copy of shelltestradio as a process of its own, for the tests of the whole
// program: copied into a scratch folder (the program keeps stations.ini beside
// itself), started with the environment the test gives, waited for with a deadline.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/streamkit/Process.h"

namespace shelltest {

class RadioProcess {
 public:
  // Copies shelltestradio into `folder` (created when missing).
  explicit RadioProcess(std::string folder);
  ~RadioProcess();  // kills the process when it still runs

  const std::string& Folder() const { return folder_; }
  std::string Program() const { return folder_ + "/shelltestradio"; }

  // Starts the program with the test's environment on top of PATH, TMPDIR and the
  // given variables (a value of nullopt removes the variable); `prefix` runs before
  // the program (setpriv ...). Standard error goes to Stderr().
  void Start(const std::map<std::string, std::optional<std::string>>& environment,
             const std::vector<std::string>& prefix = {});

  // Waits for the end of the process: its exit status (128 + the signal's number when
  // a signal ended it), or nullopt when it did not end within `limit`.
  std::optional<int> Wait(std::chrono::seconds limit = std::chrono::seconds(60));
  bool Running();
  void Kill();

  std::string Stderr() const;
  // The back-end's log (the lines after the time and thread: "PlayUrl <url>", ...).
  std::vector<std::string> Log() const;

 private:
  std::string folder_;
  streamkit::Process process_;
};

}  // namespace shelltest
