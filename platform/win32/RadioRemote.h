// The radio driven from its own command line: `orvane --next` finds the copy that runs
// on the session bus and asks it. What a desktop's media keys ask goes through MPRIS
// (MediaPlayer.h) under org.mpris.MediaPlayer2.<program>; the choice of a station by
// its number has an interface of the radio's own beside it, on the same connection:
// org.orvane.Radio at /org/orvane/Radio, method SelectStation(i number), the number as
// the menu counts the stations (from 1).
//
// The running radio:
//   win32::remote::Serve([](int32_t number) -> std::string { ...; return refusal; });
//   win32::remote::Withdraw();
// The command line (a process of its own that does nothing else):
//   const auto outcome = win32::remote::Send("orvane", {win32::remote::Request::Next});
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace win32::remote {

// Serves org.orvane.Radio on the session bus connection of the media-player interface
// (after mpris::Publish succeeded). `onStation` runs on the main thread for each
// SelectStation: empty, the call is answered as done; otherwise the text is the
// refusal the caller gets (error org.orvane.Radio.Error.NoSuchStation). It must not
// wait: the program acts on the choice later, from its message queue. False without a
// bus. Main thread.
bool Serve(std::function<std::string(int32_t number)> onStation);
// Leaves the bus. Harmless when repeated.
void Withdraw();

enum class Request { Next, Previous, Station, Pause, Play, Quit };

struct Command {
  Request request = Request::Next;
  int32_t station = 0;  // Request::Station: the number, from 1
};

enum class Reach {
  Done,        // the running copy took the command
  NotRunning,  // no copy of the program is on the session bus (or there is no bus)
  Refused,     // it refused the command (no such station): `message` says why
  Failed,      // it did not answer: `message` says what happened
};

struct Outcome {
  Reach reach = Reach::Failed;
  std::string message;  // UTF-8, one line
};

// Sends one command to the copy of `program` that holds org.mpris.MediaPlayer2.<program>
// and waits for its answer (this waits: it is for the command line, not the radio).
Outcome Send(const std::string& program, const Command& command);

}  // namespace win32::remote
