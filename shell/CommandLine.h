// The tray radio driven from its command line: `orvane --next` and the other commands
// go to the copy that runs already, over the session bus; the copy that runs takes
// them as it takes the desktop's media keys, through its window's queue.
#pragma once

#include <cstdint>
#include <string>

#include "shell/options/ProgramOptions.h"

namespace shell {

// Sends `command` to the running copy of `program` and returns the exit status: 0 once
// it took the command, 1 when none runs (said on standard error), 2 when it has no
// such station (said on standard error too).
int SendToRunningRadio(const std::string& program, const options::RadioCommand& command);

// The running copy's side of --station N: the station's number (from 1) is checked
// against the list, and a station of the list is selected from the window's queue.
// Empty when taken, else the refusal (UTF-8). Main thread.
std::string TakeStationCommand(int32_t number);

// Offers the commands of the command line on the session bus beside the media-player
// interface, and withdraws them. Main thread.
void StartCommandLineService();
void StopCommandLineService();

}  // namespace shell
