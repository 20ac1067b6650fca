// Call trace of the stand-in layers, in the spirit of Wine's WINEDEBUG=+relay.
//
// Every stand-in logs the platform calls it receives, with their arguments and
// results, when the environment asks for it:
//
//   ORVANE_TRACE=all                    every channel
//   ORVANE_TRACE=win32,bass             only these channels
//   ORVANE_TRACE_FILE=/tmp/trace.%p     write there ("%p" becomes the process id);
//                                       standard error when unset
//
// Channels: vcl, win32, com, media, sound, bass, wmvcore, dsound, gain, aufw (the audio
// framework's own failures), shell (the tray shell's station list: reloads, recordings
// it skipped or made again).
// One line per call:  "<ms since start> <thread name> <channel>: <text>"
// Lines are written whole and flushed at once, so a test can read the file while
// the program runs and see the calls in the order they were made.
#pragma once

#include <string>
#include <string_view>

namespace trace {

// True when the channel is switched on. Cheap: the setting is read once, and while no
// channel is on the answer takes no lock (the audio threads ask all the time).
bool Enabled(std::string_view channel);

// Text from outside (a server's headers and titles) made safe for one trace line:
// control characters, quotes and backslashes become \xNN escapes, and the text is cut
// at `limit` bytes ("..." marks the cut).
std::string Escaped(std::string_view text, size_t limit = 512);

// Writes one line on the channel (no check of Enabled).
void Write(std::string_view channel, std::string_view text);

// printf-style Write.
void Printf(std::string_view channel, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Reads ORVANE_TRACE and ORVANE_TRACE_FILE again (tests change them in-process).
void Reload();

// Names the calling thread for the system (top, gdb) and for the trace lines.
// Names longer than 15 characters are cut by the system.
void SetThreadName(const char* name);

}  // namespace trace

// Logs a call when its channel is on; the arguments are only evaluated then.
#define TRACE_CALL(channel, ...)                                          \
  do {                                                                    \
    if (::trace::Enabled(channel)) ::trace::Printf(channel, __VA_ARGS__); \
  } while (0)
