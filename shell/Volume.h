// The program's volume: one per program, from 0 to 100 % of the volume slider, applied in
// the program's own output (PlaybackBackEnd::SetVolume) on the curve desktop mixers use,
// so that the sound server's stream of the program stays at its full volume.
//
// It is changed by the wheel over any of the five icons (5 % a step; the tip of the icon
// under the wheel shows the volume for a moment) and by the media-player interface, and
// kept across restarts in $XDG_STATE_HOME/<program>/volume (~/.local/state/<program>/
// volume without the variable): read at start (a missing or broken file is 100 %),
// written atomically when it changes (at most once a second while it keeps changing)
// and at the end of the program.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/win32/Windows.h"

namespace shell {

// One step of the wheel, in percent.
inline constexpr int kVolumeStepPercent = 5;
// A wheel notch as the desktop counts it.
inline constexpr int kWheelNotch = WHEEL_DELTA;
// How long the tip of the icon under the wheel shows the volume.
inline constexpr UINT kVolumeTipMs = 2000;
// Saves come at most this often while the volume changes.
inline constexpr UINT kVolumeSaveEveryMs = 1000;

// Message the volume's timers post to TrayWindow: wParam says which (kVolumeTipOver,
// kVolumeSaveDue), lParam is the timer's generation.
inline constexpr UINT kVolumeMessage = WM_APP + 9;
inline constexpr WPARAM kVolumeTipOver = 0;
inline constexpr WPARAM kVolumeSaveDue = 1;

// The volume as a fraction of the slider, 0.0 to 1.0 (what the media-player interface
// reads), and in percent.
double Volume();
inline double VolumePercent() { return Volume() * 100.0; }

// The linear factor the output scales the sound by at `percent` of the slider:
// (percent / 100)^3; 0 at 0 % and below, 1 at 100 % and above.
double VolumeFactor(double percent);

// Start-up, once the back-end exists: reads the kept volume (100 % when the file is
// missing or broken; a broken one is told on standard error) and gives it to the
// back-end. Forgets the listeners of an earlier run.
void StartVolume();

// Sets the volume (a fraction, clamped to 0.0 to 1.0; not a number changes nothing).
// A new value goes to the back-end and to the listeners, and is saved soon.
void SetVolume(double fraction);

// The wheel over icon `icon` (0 to 4): `delta` in units of WHEEL_DELTA, positive up.
// Whole notches step the volume by 5 % each (finer wheels add up to notches); the tip
// of that icon shows the volume for a moment.
void WheelOverIcon(int16_t icon, int16_t delta);

// A timer of the volume is due (kVolumeMessage).
void HandleVolumeMessage(WPARAM which, LPARAM generation);

// The end of the program: a change not yet saved is saved now; no timer is left.
void EndVolume();

// Told after every change, with the new fraction, in the order they were added.
void ListenToVolume(std::function<void(double)> listener);

// The file the volume is kept in for `program`; empty when neither XDG_STATE_HOME (an
// absolute path) nor HOME is set.
std::string VolumeFile(const std::string& program);

// The volume in a kept file, as a fraction: the file holds the percentage as a decimal
// number (and optionally a line break); nothing for a missing, unreadable or broken file
// or a value outside 0 to 100.
std::optional<double> ReadVolumeFile(const std::string& path);

// Writes the percentage of `fraction` to `path` atomically (a temporary file renamed
// over it), making the folders that are missing. False when it could not.
bool WriteVolumeFile(const std::string& path, double fraction);

}  // namespace shell
