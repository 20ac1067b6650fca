// The tip while the radio waits for its station to come back.
#include <gtest/gtest.h>

#include "platform/vcl/Text.h"
#include "shell/NowPlaying.h"
#include "shell/NowPlayingViews.h"
#include "shell/Reconnect.h"

namespace {

// Title stays filled in even when waiting is true, so a tip that shows the waiting line must have
// preferred it to a title that was there to show.
shell::NowPlayingState Playing(bool waiting) {
  shell::NowPlayingState s;
  s.Station = 0;
  s.StationName = "Jazz";
  s.Title = "Artist - Song";
  s.Status = shell::PlaybackStatus::Playing;
  s.Waiting = waiting;
  return s;
}

TEST(WaitingTip, TheTitlesLineSaysTheRadioWaitsAndComesBackOnceSoundFlows) {
  EXPECT_EQ(shell::NowPlayingTip("Radio 1", Playing(true)),
            u"Radio 1\nJazz\nНет связи со станцией, жду её…");
  EXPECT_EQ(shell::NowPlayingTip("Radio 1", Playing(false)), u"Radio 1\nJazz\nArtist - Song");
}

TEST(WaitingTip, AStationPausedMeanwhileShowsItsTitle) {
  // Waiting stays true and only the status changes, so the title returns because the station is
  // paused, not because the wait ended.
  shell::NowPlayingState s = Playing(true);
  s.Status = shell::PlaybackStatus::Paused;
  EXPECT_EQ(shell::NowPlayingTip("Radio 1", s), u"Radio 1\nJazz\nArtist - Song");
}

TEST(WaitingTip, NothingWaitsWhileNoStationIsSelected) {
  shell::ResetNowPlaying();
  int told = 0;
  // Added after the reset, so told counts only what is announced from here on.
  shell::ListenToNowPlaying([&told](const shell::NowPlayingState&) { ++told; });
  shell::StationWaiting(true);  // no station selected: nothing
  EXPECT_FALSE(shell::NowPlaying().Waiting);
  EXPECT_EQ(told, 0);
  shell::ResetNowPlaying();
}

}  // namespace
