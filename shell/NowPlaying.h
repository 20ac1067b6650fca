// What the radio is playing, as the desktop shows it: the selected station, its name in
// the station list, and what the station itself sends about its programme (its own name
// and the title of what plays now).
//
// Threads: main thread only. A back-end that learns a title on another thread hands it
// to the main thread first, and drops titles of a stream that is no longer the current
// one. Views of the desktop (the tray tooltip, the media-player interface on the session
// bus) listen here and are told after every change.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace shell {

// What the radio does with the selected station. A radio has no track to go back into:
// Paused is a selected station silenced by the user (Pause or Stop of the media-player
// interface), which plays again from what the station sends then; Stopped is no
// station selected, or a place of the list that holds none.
enum class PlaybackStatus { Stopped, Playing, Paused };

struct NowPlayingState {
  // The selected station-list position, -1 for none.
  int32_t Station = -1;
  // Its name in the station list (UTF-8); empty for none.
  std::string StationName;
  // The name the stream gives itself (icy-name, the ASF title of an MMS station);
  // UTF-8, cleaned of control characters; empty until one arrives.
  std::string StreamName;
  // The title of what plays now as the station sends it (UTF-8, cleaned); empty when
  // it sends none.
  std::string Title;
  // Playing from the selection of a station on (while it connects, too), Paused once
  // the user silenced it, Playing again when it is asked to play.
  PlaybackStatus Status = PlaybackStatus::Stopped;
  // The station stopped by itself and the radio waits for it to come back; false again
  // once its sound flows.
  bool Waiting = false;
};

// The state as it stands.
const NowPlayingState& NowPlaying();

// The selection moved to `position` (-1: none): the station name is taken from the
// list, what the old stream sent is forgotten. Called by the shell's SelectStation.
void StationSelected(int32_t position);

// The station list was loaded again: the selected station's name is taken from it
// anew (the tip and the media-player interface follow when it changed).
void StationListChanged();

// The stream that plays sent a new title, or its own name. Called by the back-ends on
// the main thread; a text equal to the one held changes nothing and tells nobody.
void StreamTitleChanged(const std::string& utf8Title);
void StreamNameChanged(const std::string& utf8Name);

// The user silenced the selected station (true) or asked it to play again (false);
// nothing changes while no station is selected.
void PlaybackPaused(bool paused);

// The radio waits for the selected station to come back (true), or its sound flows
// again (false); nothing changes while no station is selected.
void StationWaiting(bool waiting);

// A view to tell after every change, in the order they were added.
using NowPlayingListener = std::function<void(const NowPlayingState&)>;
void ListenToNowPlaying(NowPlayingListener listener);

// Forgets the state and the listeners (shutdown, and tests).
void ResetNowPlaying();

}  // namespace shell
