// The desktop's views of what plays (NowPlaying.h): the tooltip of the selected
// station's icon, and the media-player interface on the session bus (MPRIS). Main
// thread only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/vcl/Text.h"
#include "platform/win32/Windows.h"
#include "shell/NowPlaying.h"

namespace shell {

// The tip of the selected station's icon: the icon's own tip, then the station's name
// as its menu entry shows it and the title the station sends (when it sends one), one a
// line, cut to the 127 characters (UTF-16 units) a tip holds, the cut marked with "…".
WideString NowPlayingTip(const AnsiString& iconTip, const NowPlayingState& state);

// The station's name as the desktop shows it: its menu text without the spaces the
// menu tag leaves ("Radio X [3]" -> "Radio X"), UTF-8 in and out.
std::string ShownStationName(const std::string& utf8Name);

// Starts both views: listens to NowPlaying and offers the media-player interface on the
// session bus (without one, the radio says so once on standard error and runs on).
// Called by StartRadio once the hidden window exists.
void StartNowPlayingViews();
// Adds `note` as the last line of the tip of `icon` (0 to 4) until another note replaces
// it; an empty note takes the note away. One icon carries a note at a time.
void ShowTipNote(int16_t icon, const WideString& note);
// Puts the selected station's tip on its icon again (after the icons were added anew).
void ShowNowPlayingTip();
// The media-player interface leaves the bus. Harmless when repeated.
void StopNowPlayingViews();

// Message the media-player interface posts to TrayWindow for a command of the desktop;
// wParam is a MediaCommand; lParam the station position of Station (the command line's
// --station).
inline constexpr UINT kMediaCommandMessage = WM_APP + 4;
enum class MediaCommand : WPARAM { Quit, Next, Previous, Pause, Stop, Play, PlayPause, Station };

}  // namespace shell
