// What plays, as the desktop shows it: the tip of the selected station's icon, and the
// commands of the media-player interface (posted to the program's window as the
// interface posts them), on the window system's model.
#include <string>

#include "shell/NowPlaying.h"
#include "shell/NowPlayingViews.h"
#include "shell/TrayShell.h"
#include "tests/shell/ShellFixture.h"

namespace shelltest {
namespace {

using shell::MediaCommand;
using shell::NowPlaying;
using shell::PlaybackStatus;

std::string Url(int position) { return "http://s" + std::to_string(position) + ".example/"; }

// --- the text of the tip

struct TipCase {
  const char* name;
  std::string stationName;  // UTF-8, as NowPlaying holds it
  std::string title;
  std::u16string tip;
};

TEST(NowPlayingTip, IconTipThenStationThenTitleCutToWhatATipHolds) {
  const std::u16string longTitle(200, u'x');
  // A title whose character beyond the BMP would be cut between its two halves.
  std::u16string pairs = std::u16string(115, u'y');
  for (int i = 0; i < 10; ++i) pairs += u"\U0001F3B5";
  const TipCase cases[] = {
      {"station alone", "Tone A", "", u"Radio 1\nTone A"},
      {"menu tag left out", "Tone B [7]", "", u"Radio 1\nTone B"},
      {"with a title", "Tone A", "Artist - Song", u"Radio 1\nTone A\nArtist - Song"},
      {"beyond code page 1251", "Тон", "Sigur Rós — 日本 ♫", u"Radio 1\nТон\nSigur Rós — 日本 ♫"},
      {"no station there", "", "", u"Radio 1"},
      {"title too long", "S", WideToUtf8(longTitle),
       u"Radio 1\nS\n" + longTitle.substr(0, 126 - 10) + u"…"},
      // 10 units of "Radio 1\nS\n", 115 of y: the cut at 126 falls inside the first pair.
      {"pair at the cut", "S", WideToUtf8(pairs),
       u"Radio 1\nS\n" + std::u16string(115, u'y') + u"…"},
  };
  for (const TipCase& c : cases) {
    SCOPED_TRACE(c.name);
    shell::NowPlayingState state;
    state.Station = 4;
    state.StationName = c.stationName;
    state.Title = c.title;
    const std::u16string tip = shell::NowPlayingTip("Radio 1", state);
    EXPECT_EQ(WideToUtf8(tip), WideToUtf8(c.tip));
    EXPECT_LE(tip.size(), 127u);
  }
}

// --- the tips of the icons, and the state of the player

class NowPlayingTest : public ShellTest {
 protected:
  void Setup(bool delayedStart) {
    ConfigureStations("Tone A=" + Url(0) + "\r\nTone B [7]=" + Url(1) + "\r\nS2=" + Url(2) +
                          "\r\nS3=" + Url(3) + "\r\nS4=" + Url(4) + "\r\nMenu only=" + Url(5),
                      delayedStart);
  }

  // The tips of icons 0..4.
  std::vector<std::string> Tips() const {
    std::vector<std::string> tips(5);
    for (const auto& icon : OwnIcons())
      if (icon.id < 5) tips[icon.id] = icon.tip;
    return tips;
  }
  // The tips while station `position` is selected: its icon says what plays.
  static std::vector<std::string> TipsWith(int position, const std::string& lines) {
    std::vector<std::string> tips;
    for (int icon = 0; icon < 5; ++icon) {
      std::string tip = "Radio " + std::to_string(5 - icon);
      if (icon == 4 - position) tip += lines;
      tips.push_back(tip);
    }
    return tips;
  }

  void Command(MediaCommand command) {
    PostMessageA(TrayWindow, shell::kMediaCommandMessage, WPARAM(command), 0);
    PumpPending();
  }
  std::vector<AnsiString> Played() const { return backEnd_.PlayedUrls(); }
};

TEST_F(NowPlayingTest, TipOfTheSelectedIconSaysWhatPlaysAndGoesBackWithTheSelection) {
  Setup(false);
  Start();
  EXPECT_EQ(Tips(), TipsWith(0, "\nTone A"));
  Click(3);  // position 1
  EXPECT_EQ(Tips(), TipsWith(1, "\nTone B"));
  // A title the station sends, with characters beyond code page 1251.
  shell::StreamTitleChanged("Ёлка — 日本");
  EXPECT_EQ(Tips(), TipsWith(1, "\nTone B\nЁлка — 日本"));
  shell::StreamTitleChanged("");
  EXPECT_EQ(Tips(), TipsWith(1, "\nTone B"));
  // A station of the menu alone: every icon has its own tip.
  ChooseFromMenu(5);
  EXPECT_EQ(Tips(), TipsWith(-1, ""));
  // The tray host comes back: the icons are added again, the tip with them.
  PressHotKey();  // the first station
  EXPECT_EQ(Tips(), TipsWith(0, "\nTone A"));
  win32::observe::RestartTrayHost();
  ASSERT_TRUE(PumpUntil([&] { return OwnIcons().size() == 5; }));
  PumpPending();
  EXPECT_EQ(Tips(), TipsWith(0, "\nTone A"));
}

TEST_F(NowPlayingTest, NextAndPreviousStepAsTheHotKeyAndWrap) {
  Setup(false);
  Start();
  struct Step {
    MediaCommand command;
    int position;
  };
  const Step steps[] = {{MediaCommand::Next, 1},
                        {MediaCommand::Previous, 0},
                        {MediaCommand::Previous, 5},  // before the first, the last
                        {MediaCommand::Next, 0},      // after the last, the first
                        {MediaCommand::Next, 1}};
  for (const Step& step : steps) {
    Command(step.command);
    EXPECT_EQ(CurrentStation.load(), step.position);
    EXPECT_EQ(Played().back(), Url(step.position));
    EXPECT_EQ(NowPlaying().Status, PlaybackStatus::Playing);
  }
  // The hot key goes on from where Next and Previous left the selection.
  PressHotKey();
  EXPECT_EQ(CurrentStation.load(), 2);
}

TEST_F(NowPlayingTest, PauseSilencesAndKeepsTheSelectionAndPlayStartsItAtOnce) {
  Setup(false);
  Start();
  const size_t stops = backEnd_.Count("StopPlayback");
  Command(MediaCommand::Pause);
  EXPECT_EQ(backEnd_.Count("StopPlayback"), stops + 1);
  EXPECT_EQ(NowPlaying().Status, PlaybackStatus::Paused);
  EXPECT_EQ(CurrentStation.load(), 0);
  EXPECT_EQ(Tips(), TipsWith(0, "\nTone A"));
  Command(MediaCommand::Stop);  // paused already: nothing more
  EXPECT_EQ(backEnd_.Count("StopPlayback"), stops + 1);
  const size_t plays = Played().size();
  Command(MediaCommand::Play);
  ASSERT_EQ(Played().size(), plays + 1);
  EXPECT_EQ(Played().back(), Url(0));
  EXPECT_EQ(NowPlaying().Status, PlaybackStatus::Playing);
  Command(MediaCommand::Play);  // plays already: nothing more
  EXPECT_EQ(Played().size(), plays + 1);
  Command(MediaCommand::PlayPause);
  EXPECT_EQ(NowPlaying().Status, PlaybackStatus::Paused);
  Command(MediaCommand::PlayPause);
  EXPECT_EQ(NowPlaying().Status, PlaybackStatus::Playing);
  EXPECT_EQ(Played().size(), plays + 2);
}

TEST_F(NowPlayingTest, PauseCancelsThePendingDelayedStart) {
  Setup(true);
  Start();
  ASSERT_TRUE(PumpUntil([&] { return StartTimer == 0 && backEnd_.Count("PlayUrl") == 1; }));
  Command(MediaCommand::Next);
  EXPECT_NE(StartTimer.load(), 0u) << "the start of station 1 is pending";
  Command(MediaCommand::Pause);
  // No start is pending, and no timer is left that could make one.
  EXPECT_EQ(StartTimer.load(), 0u);
  EXPECT_TRUE(PumpUntil([] { return win32::observe::ActiveTimerCount() == 0; }));
  EXPECT_EQ(backEnd_.Count("PlayUrl"), 1u);
  EXPECT_EQ(NowPlaying().Status, PlaybackStatus::Paused);
  EXPECT_EQ(CurrentStation.load(), 1);
  // Play: through the delayed start, a second later.
  Command(MediaCommand::Play);
  EXPECT_NE(StartTimer.load(), 0u);
  ASSERT_TRUE(PumpUntil([&] { return StartTimer == 0 && backEnd_.Count("PlayUrl") == 2; }));
  EXPECT_EQ(Played().back(), Url(1));
  EXPECT_EQ(backEnd_.Overlaps(), 0);
}

TEST_F(NowPlayingTest, PauseWhileAStartIsUnderWayStopsWhatItStarted) {
  Setup(true);
  Start();
  ASSERT_TRUE(PumpUntil([&] { return StartTimer == 0 && backEnd_.Count("PlayUrl") == 1; }));
  backEnd_.Hold();
  Command(MediaCommand::Next);
  ASSERT_TRUE(backEnd_.WaitUntilHeld());
  Command(MediaCommand::Pause);
  const size_t stops = backEnd_.Count("StopPlayback");
  backEnd_.Release();
  // The start that was under way stops what it started as it returns, and ends its timer.
  ASSERT_TRUE(PumpUntil([&] {
    return backEnd_.Count("StopPlayback") > stops && win32::observe::ActiveTimerCount() == 0;
  }));
  EXPECT_EQ(backEnd_.Calls().back().what, "StopPlayback");
  EXPECT_EQ(NowPlaying().Status, PlaybackStatus::Paused);
  EXPECT_EQ(backEnd_.Overlaps(), 0);
}

TEST_F(NowPlayingTest, QuitEndsTheProgramAsExitDoes) {
  Setup(false);
  Start();
  Command(MediaCommand::Quit);
  EXPECT_TRUE(Quit());
  EXPECT_TRUE(OwnIcons().empty());
  EXPECT_EQ(NowPlaying().Status, PlaybackStatus::Stopped);
}

}  // namespace
}  // namespace shelltest
