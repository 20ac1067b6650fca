// Runs bass_probe (BassProbe.cpp) and tells how it ended.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace basstest {

struct ProbeRun {
  int status = -1;  // exit status; 124 when it had to be ended after `limitSeconds`
  std::string output;
};

// `env` is a list of NAME=value words for the probe only.
inline ProbeRun RunProbe(const std::string& mode, const std::string& url, const std::string& env,
                         int limitSeconds = 90) {
  const std::string command = "env " + env + " timeout -s KILL " + std::to_string(limitSeconds) +
                              " " ORVANE_BIN_DIR "/bass_probe " + mode + " '" + url + "' 2>&1";
  ProbeRun run;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return run;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) run.output.append(buf, n);
  const int raw = pclose(p);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  if (run.status == 128 + 9) run.status = 124;
  return run;
}

}  // namespace basstest
