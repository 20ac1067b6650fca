// The tray shell shared by both tray programs: start-up, the window procedure, station
// switching and the end of the program.
//
// Threads. Everything runs on the main thread except DelayedStart, which runs on the
// timer thread of a delayed start. The two meet at:
//   CurrentStation  written by the main thread only (atomic)
//   StartTimer      the pending delayed start (atomic); the main thread sets and
//                   clears it, a start that succeeded clears its own
//   StartLock       held by DelayedStart for its whole run and by the main thread
//                   around the stop of a new selection, so a stop and a start never
//                   overlap. Neither side waits for it: a tick that finds it taken is
//                   skipped, and a selection that finds it taken leaves its stop to
//                   the start under way, which makes it as it lets the lock go. Only
//                   shutdown waits for it.
//   StationListLock (StationList.h), taken after StartLock; the main thread replaces
//                   the list under it when the file changes on disk
//   PlayingStation  the station of the last start that succeeded (atomic), written by
//                   DelayedStart; a playback that ends by itself restarts only that
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/vcl/Text.h"
#include "platform/win32/Windows.h"
#include "shell/TrayProgram.h"

// Program-wide values of the shell.
extern HWND TrayWindow;   // the hidden window: owns the icons, the menu and the hot key
extern int32_t HotKeyId;  // the atom "hotkey1", zero-extended

// Selection state.
extern std::atomic<int32_t> CurrentStation;  // the selected position, -1 for none
extern int32_t HotKeyCursor;                 // the position asked for last; main thread
extern std::atomic<UINT> StartTimer;         // the pending delayed start, 0 for none

// Window procedure of TrayWindow.
LRESULT CALLBACK RadioWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Acts on the mouse message of the icon that stands for station `position`.
void HandleIconMouse(UINT mouseMessage, int32_t position);

// Acts on a menu entry (= station-list position): Exit, About or a station.
void RunMenuCommand(int32_t entry);

// Selects station position `index` (-1: none) and starts it.
void SelectStation(int16_t index);

// The delayed start: the callback of the periodic one-second timer that SelectStation
// arms. Plays the selected station and records it; a failed start is tried again at
// the next tick.
void CALLBACK DelayedStart(UINT timerId, UINT message, DWORD_PTR user, DWORD_PTR reserved1,
                           DWORD_PTR reserved2);

// Ends the program: no selection, no menu, no icons, no hot key, and the quit message.
// Harmless when repeated.
void ExitRadio();

namespace shell {

// What plays ended without the radio asking for it: the stream ended or broke off, or
// the output failed. A back-end with the delayed start calls it on the main thread.
// While the station of the last start that succeeded is still selected and no start is
// pending, the user is told in a warning balloon (with `fault`, the reason, when there
// is one) and the station is started again through the delayed start: one second later,
// and each second after until a start succeeds; another selection or the exit ends
// that. `played` says whether sound came before the end: an end that follows a restart
// which never played is not told again. Anything else is left alone.
void PlaybackEnded(const AnsiString& fault, bool played);

}  // namespace shell

namespace shell {

// The program being run; set by StartRadio.
const TrayProgram& Program();

// Message the timer thread posts to TrayWindow to have a fault of a delayed start shown:
// wParam is the timer of that start, lParam 0 for a failed start, 1 for a station list
// that could not be written.
inline constexpr UINT kStartFailedMessage = WM_APP + 1;

// Message the timer thread posts to TrayWindow when the end of a playback was heard
// while its start was under way (see PlaybackEnded).
inline constexpr UINT kPlaybackEndedMessage = WM_APP + 3;

// Message the watch of the station list file posts to TrayWindow after the file
// changed on disk.
inline constexpr UINT kStationsChangedMessage = WM_APP + 10;

// The station list file changed on disk: the list, the menu, the tips and what plays
// follow it (see StationList.h). Main thread.
void StationsFileChanged();

// The messages from this one on (to kLastBackEndMessage) belong to the back-end
// (PlaybackBackEnd::WindowMessage).
inline constexpr UINT kFirstBackEndMessage = WM_APP + 16;
inline constexpr UINT kLastBackEndMessage = WM_APP + 31;

// Acts on an end of playback that waited for a start under way. Main thread.
void HandleDeferredEnd();

// Held around the back-end's PlayUrl and StopPlayback (see above).
extern std::mutex StartLock;

// Start-up, message loop and shutdown, the parts of RunTrayProgram.
// StartRadio raises what ends start-up; the tray icons may exist by then.
void StartRadio(const TrayProgram& program);
void RunMessageLoop();
// Cancels the pending delayed start without waiting for one under way.
void CancelDelayedStart();
// Waits for a delayed start under way and ends every timer of the delayed start.
void EndDelayedStarts();

// Frees what start-up made: waits for a start in progress, lets the back-end stop and
// free itself, frees the station list. Safe after a failed start-up.
void ShutdownRadio();

// A line on standard error: "<program>: <text>", the text in UTF-8.
void Complain(const std::string& utf8Text);

// A fault of the station list for standard error: the message, after the file's path
// unless the message names the file itself.
std::string ListFault(const AnsiString& message);

// Tells the user of a fault: an error balloon with `text` (code page 1251) and a line
// on standard error. Main thread.
void ShowFault(const AnsiString& text, const std::string& context);

}  // namespace shell
