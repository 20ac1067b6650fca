// The command line's commands for the running radio; see CommandLine.h.
#include "shell/CommandLine.h"

#include <unistd.h>

#include "platform/win32/RadioRemote.h"
#include "shell/NowPlayingViews.h"
#include "shell/StationList.h"
#include "shell/TrayShell.h"

namespace shell {
namespace {

// Builds the whole line first and hands it to a single write call, so prefix, text and newline go
// out together, unbuffered.
void Say(const std::string& program, const std::string& text) {
  const std::string line = program + ": " + text + "\n";
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line.data(), line.size());
}

// The station number is copied for whichever command comes in, but only Request::Station gives it
// a meaning here. None shares the case of Next and so is sent as Next.
win32::remote::Command RemoteOf(const options::RadioCommand& command) {
  win32::remote::Command out;
  out.station = command.Station;
  switch (command.What) {
    case options::Command::None:
    case options::Command::Next:
      out.request = win32::remote::Request::Next;
      break;
    case options::Command::Previous:
      out.request = win32::remote::Request::Previous;
      break;
    case options::Command::Station:
      out.request = win32::remote::Request::Station;
      break;
    case options::Command::Pause:
      out.request = win32::remote::Request::Pause;
      break;
    case options::Command::Play:
      out.request = win32::remote::Request::Play;
      break;
    case options::Command::Quit:
      out.request = win32::remote::Request::Quit;
      break;
  }
  return out;
}

// Holds what Serve returned, so that StopCommandLineService withdraws only a service that was
// really offered.
bool Serving = false;  // main thread

}  // namespace

int SendToRunningRadio(const std::string& program, const options::RadioCommand& command) {
  const win32::remote::Outcome outcome = win32::remote::Send(program, RemoteOf(command));
  switch (outcome.reach) {
    case win32::remote::Reach::Done:
      return 0;
    case win32::remote::Reach::Refused:
      Say(program, outcome.message);
      return 2;
    // Both leave the switch for the shared ending: the message is printed and the status is 1,
    // which keeps 2 for a refusal by the running copy.
    case win32::remote::Reach::NotRunning:
    case win32::remote::Reach::Failed:
      break;
  }
  Say(program, outcome.message);
  return 1;
}

std::string TakeStationCommand(int32_t number) {
  // Three of the counted entries are not stations: with EntryCount 8, numbers 1 to 5 pass and 6 is
  // refused. The message carries a zero-based index, so station 5 is posted as 4.
  const int32_t stations = EntryCount - 3;
  if (number < 1 || number > stations)
    return "there is no station " + std::to_string(number) + ": the list holds " +
           (stations == 1 ? std::string("1 station") : std::to_string(stations) + " stations");
  // Through the window's queue, like the media keys: after the answer went out.
  PostMessageA(TrayWindow, kMediaCommandMessage, WPARAM(MediaCommand::Station), LPARAM(number - 1));
  return "";
}

void StartCommandLineService() { Serving = win32::remote::Serve(TakeStationCommand); }

void StopCommandLineService() {
  if (!Serving) return;
  // Cleared before the withdrawal, so a repeated stop returns at the check above.
  Serving = false;
  win32::remote::Withdraw();
}

}  // namespace shell
