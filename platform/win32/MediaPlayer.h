// The program as a media player of the desktop: the MPRIS interfaces on the session bus,
// org.mpris.MediaPlayer2 and org.mpris.MediaPlayer2.Player at /org/mpris/MediaPlayer2,
// under the name org.mpris.MediaPlayer2.<program>, or .<program>.instance<pid> when
// another copy holds that one.
//
//   win32::mpris::Player player{"orvane", "Orvane", "orvane"};
//   std::string why;
//   if (!win32::mpris::Publish(player, [](win32::mpris::Command c) { ... }, &why)) ...
//   win32::mpris::SetState({.status = "Playing", .trackId = "/orvane/station/0", ...});
//   win32::mpris::SetVolume(0.3);                // the program's own volume
//   win32::mpris::Withdraw();                    // at the end: the name leaves the bus
//
// Main thread only. The desktop's calls reach the program on the main thread, while its
// message loop runs (the loop that GetMessageA waits in); a call that changes nothing
// here is answered at once, the rest after `onCommand` returned. Every call and the
// changes it announces go to the "win32" trace channel.
#pragma once

#include <functional>
#include <string>

namespace win32::mpris {

struct Player {
  std::string program;       // "orvane": the last part of the bus name
  std::string identity;      // the program's title for the desktop (UTF-8)
  std::string desktopEntry;  // the installed desktop entry's name, without ".desktop"
  // A Set of Volume: the value asked for, clamped to 0.0 to 1.0, before the answer goes
  // out. The program tells the volume it takes with SetVolume. Without it, a Set
  // changes nothing.
  std::function<void(double)> onVolume;
};

enum class Command { Quit, Next, Previous, Pause, Stop, Play, PlayPause };

struct State {
  std::string status = "Stopped";  // "Playing", "Paused", "Stopped"
  std::string trackId;             // an object path; empty: no track (empty metadata)
  std::string title;               // xesam:title (UTF-8)
  std::string album;               // xesam:album (UTF-8)
  bool operator==(const State&) const = default;
};

// Takes the bus name and serves the interfaces; `onCommand` runs for Quit, Next,
// Previous, Pause, Stop, Play and PlayPause. False when there is no desktop (no display;
// `why` stays empty: the program has said so), and with the reason in `why` when there
// is no session bus or the bus refuses every name. The name taken goes to `busName`.
bool Publish(const Player& player, std::function<void(Command)> onCommand, std::string* why,
             std::string* busName = nullptr);

// The state as the desktop reads it; what differs from the state before is announced
// with PropertiesChanged. Harmless while nothing is published.
void SetState(const State& state);

// The program's volume as the desktop reads it (Volume, 0.0 to 1.0; 1.0 until set); a
// change is announced with PropertiesChanged. Harmless while nothing is published.
void SetVolume(double volume);

// Releases the bus name and the object. Harmless when repeated.
void Withdraw();

}  // namespace win32::mpris
