// What a tray program gives the shared tray shell, and the shell's entry point.
//
// Both tray programs are the same shell: five tray icons, the station menu, the hot
// key, station switching and stations.ini. They differ in their texts, their default
// station list and how they play a station. A program fills a TrayProgram and hands it
// to RunTrayProgram from its main(), with the command line.
#pragma once

#include <functional>
#include <string>

#include "platform/vcl/Text.h"
#include "platform/win32/WinTypes.h"
#include "shell/options/ProgramOptions.h"

namespace shell {

// The texts of one tray program, all in code page 1251.
struct ProgramTexts {
  // File name of the program ("orvane"); an installed copy, or one whose folder is
  // not writable, keeps its stations.ini in $XDG_CONFIG_HOME/<Name>/.
  std::string Name;
  // Window class name of the hidden window and title of every balloon.
  AnsiString Title;
  // The content written to a missing stations.ini: the entries joined by CR LF,
  // without the line break that follows the last one.
  AnsiString DefaultStations;
  // The About balloon: its lines joined by a single LF.
  AnsiString AboutText;
  // One line for --help (UTF-8): what the program is.
  std::string Summary;
};

// How a tray program plays a station. Every member except PlayUrl may stay empty.
//
// Threads. Create, Shutdown and StopPlayback run on the main thread. PlayUrl runs on
// the main thread when DelayedStart is false; when it is true it runs on the timer
// thread of the delayed start, and then a start that a new selection overtook while
// PlayUrl ran calls StopPlayback on that timer thread right after PlayUrl returned.
// PlayUrl and StopPlayback never run at the same time (the shell's start lock).
struct PlaybackBackEnd {
  // false: a selection plays the station at once, on the main thread.
  // true: a selection calls StopPlayback at once and plays the station one second
  // later on a timer thread, retrying each second until a start succeeds.
  bool DelayedStart = false;
  // Start-up, after the hidden window exists and before the hot key is registered.
  // An exception ends start-up like an unreadable station list does.
  std::function<void()> Create;
  // Opens the stream URL and starts playing it. Raises (an Exception with a message
  // for the user, "Нет доступа к аудиопотоку!" when the stream cannot be opened) when
  // nothing was started; the shell may then call it again with the same or another URL.
  std::function<void(const AnsiString& url)> PlayUrl;
  // Asks what plays to stop, without waiting. A back-end with the delayed start tells
  // the shell, through shell::PlaybackEnded (TrayShell.h), of a playback that ended
  // without being asked to stop, so that the station starts again.
  std::function<void()> StopPlayback;
  // The end of the program, after the message loop: stop (waiting) and free.
  std::function<void()> Shutdown;
  // The end of the program, first of all, on the main thread and possibly while PlayUrl
  // runs on the timer thread: a start under way gives up at once (its connection is cut
  // short) and no start plays any more, so the shell's wait for it is short.
  std::function<void()> CutShort;
  // A message of the back-end's own posted to the shell's window (TrayWindow), numbered
  // from shell::kFirstBackEndMessage (TrayShell.h) on: the back-end's way from its
  // library's threads to the main thread. Main thread.
  std::function<void(UINT message, WPARAM wParam, LPARAM lParam)> WindowMessage;
  // The program's volume in percent of the slider (0 to 100; shell/Volume.h), to be
  // applied in the back-end's own output on the cubic curve and heard at once, without a
  // new start of what plays; later starts play at it too. Main thread: at start-up after
  // Create, then at each change.
  std::function<void(double percent)> SetVolume;
};

struct TrayProgram {
  ProgramTexts Texts;
  PlaybackBackEnd Playback;
  // Where stations.ini lives. Empty: beside the program file, or, for an installed
  // copy or when that folder is not writable, in the program's folder under
  // $XDG_CONFIG_HOME.
  std::string StationsFolder;
};

// The About text of a tray program (UTF-8 in, code page 1251 out): the three lines on
// how to use it, an empty line, a rule, then `credit` and `webAddress`.
AnsiString MakeAboutText(const std::string& credit, const std::string& webAddress);

// The closing entries of every default station list: "default=0", About and Exit,
// joined by CR LF (code page 1251).
AnsiString ClosingEntries();

// Runs a tray program from start-up to shutdown on the calling (main) thread and
// returns the process exit status: 0 after the user ended the program, 1 when
// start-up failed (the fault is on standard error and in a desktop notification).
int RunTrayProgram(const TrayProgram& program);

// The same for a program's main(): first answers the command line (--help, --version,
// status 2 for anything else; see shell/options/ProgramOptions.h) and runs the program
// only when there is no argument.
int RunTrayProgram(const TrayProgram& program, int argc, char** argv);

// What --help tells about a tray program.
options::ProgramHelp TrayProgramHelp(const ProgramTexts& texts);

}  // namespace shell
