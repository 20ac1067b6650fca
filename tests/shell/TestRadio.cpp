// shelltestradio: the tray shell with a back-end that plays nothing and writes down
// what it was asked, for the desktop tests.
//
// It runs from a scratch folder it was copied into, like an installed tray program:
//   playback.log   (or the file $SHELLTEST_LOG names) one line per call: "<ms since start> <thread>
//   PlayUrl <url>",
//                  "... StopPlayback", "... Shutdown" (thread "main" or "timer")
//   failing-urls   URLs whose PlayUrl raises "Нет доступа к аудиопотоку!", one a line,
//                  read at every call
// Environment: SHELLTEST_TEXTS=orvane|orvanelite (default orvane) chooses the texts and
// the start: orvane's delayed, orvanelite's immediate.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "platform/vcl/SysUtils.h"
#include "shell/StationList.h"
#include "shell/TrayProgram.h"
#include "shell/orvane/OrvaneTexts.h"
#include "shell/orvanelite/OrvaneliteTexts.h"

namespace {

const auto kStarted = std::chrono::steady_clock::now();
const std::thread::id kMainThread = std::this_thread::get_id();
std::mutex LogLock;

void Log(const std::string& line) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - kStarted)
                      .count();
  std::lock_guard lock(LogLock);
  const char* path = std::getenv("SHELLTEST_LOG");
  std::ofstream log(path != nullptr ? std::string(path) : shell::ProgramFolder() + "playback.log",
                    std::ios::app | std::ios::binary);
  log << ms << (std::this_thread::get_id() == kMainThread ? " main " : " timer ") << line << "\n";
}

bool Failing(const AnsiString& url) {
  std::ifstream list(shell::ProgramFolder() + "failing-urls", std::ios::binary);
  for (std::string line; std::getline(list, line);)
    if (line == url) return true;
  return false;
}

}  // namespace

int main() {
  const char* which = std::getenv("SHELLTEST_TEXTS");
  const bool lite = which != nullptr && std::string(which) == "orvanelite";
  shell::TrayProgram program;
  program.Texts = lite ? OrvaneliteTexts() : OrvaneTexts();
  program.Texts.Name = "shelltestradio";
  program.Playback.DelayedStart = !lite;
  program.Playback.PlayUrl = [](const AnsiString& url) {
    Log("PlayUrl " + url);
    if (Failing(url)) throw Exception(Utf8ToAnsi("Нет доступа к аудиопотоку!"));
  };
  program.Playback.StopPlayback = [] { Log("StopPlayback"); };
  program.Playback.Shutdown = [] { Log("Shutdown"); };
  return shell::RunTrayProgram(program);
}
