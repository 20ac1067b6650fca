// What the radio is playing; see NowPlaying.h.
#include "shell/NowPlaying.h"

#include <utility>
#include <vector>

#include "shell/StationList.h"

namespace shell {
namespace {

// Main thread only.
NowPlayingState State;
std::vector<NowPlayingListener> Listeners;

// Runs the listeners synchronously, in the order they were added, after State has its new value. A
// listener must not add another from inside its call: the push_back could invalidate this loop's
// iterators.
void Tell() {
  for (const auto& listener : Listeners) listener(State);
}

}  // namespace

// The reference is to the live state, not a snapshot: later changes show through it.
const NowPlayingState& NowPlaying() { return State; }

void StationSelected(int32_t position) {
  // Starting from a fresh state drops the old stream's name, title and waiting flag together.
  NowPlayingState next;
  next.Station = position;
  // A position without a station, say 7 in a shorter list, is kept as Station 7, Stopped and
  // nameless.
  if (HoldsStation(position)) {
    next.StationName = AnsiToUtf8(StationName(position));
    next.Status = PlaybackStatus::Playing;
  }
  State = std::move(next);
  Tell();
}

void StationListChanged() {
  const std::string name =
      HoldsStation(State.Station) ? AnsiToUtf8(StationName(State.Station)) : std::string();
  // Only the name is compared; a changed address alone tells nobody.
  if (State.StationName == name) return;
  State.StationName = name;
  Tell();
}

void StreamTitleChanged(const std::string& utf8Title) {
  if (State.Title == utf8Title) return;
  State.Title = utf8Title;
  Tell();
}

void StreamNameChanged(const std::string& utf8Name) {
  if (State.StreamName == utf8Name) return;
  State.StreamName = utf8Name;
  Tell();
}

void PlaybackPaused(bool paused) {
  if (State.Status == PlaybackStatus::Stopped) return;
  const PlaybackStatus status = paused ? PlaybackStatus::Paused : PlaybackStatus::Playing;
  if (State.Status == status) return;
  State.Status = status;
  State.Waiting = false;  // a pause ends the tries; a play starts anew
  Tell();
}

void StationWaiting(bool waiting) {
  if (State.Status == PlaybackStatus::Stopped || State.Waiting == waiting) return;
  State.Waiting = waiting;
  Tell();
}

void ListenToNowPlaying(NowPlayingListener listener) { Listeners.push_back(std::move(listener)); }

void ResetNowPlaying() {
  // Listeners are not told of this reset; views must register again afterwards.
  State = NowPlayingState{};
  Listeners.clear();
}

}  // namespace shell
