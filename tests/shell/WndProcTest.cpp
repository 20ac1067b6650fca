// The window procedure: icon clicks, menu commands, the hot key, the icon images,
// About, Exit, and what the user is told when playing fails.
#include <sys/stat.h>
#include <unistd.h>

#include "platform/vcl/SysUtils.h"
#include "shell/StationList.h"
#include "shell/TrayShell.h"
#include "shell/orvane/OrvaneTexts.h"
#include "shell/to_tray.h"
#include "tests/shell/ShellFixture.h"

namespace shelltest {
namespace {

// The first line of a tip: the icon's own tip (NowPlayingTest holds the lines below).
std::string FirstLine(const std::string& tip) { return tip.substr(0, tip.find('\n')); }

// The window procedure, with the shell around it.
class WndProcTest : public ShellTest {};

using win32::observe::Click;
using Images = std::vector<std::string>;

// The address of position i in a list made by Stations(), so a played URL tells which position was
// chosen.
std::string Url(int position) { return "http://s" + std::to_string(position) + ".example/"; }

// `count` stations "S<i>=http://s<i>.example/".
std::string Stations(int count) {
  // Lines are parted by CR LF with none after the last. The tests count on the entries that follow
  // the stations: "default" at position count, About at count + 1, Exit at count + 2.
  std::string list;
  for (int i = 0; i < count; ++i)
    list += (i ? "\r\n" : "") + ("S" + std::to_string(i) + "=" + Url(i));
  return list;
}

TEST_F(WndProcTest, StartUpMakesTheHiddenWindowTheHotKeyAndFiveIcons) {
  Start();
  bool found = false;
  for (const auto& window : win32::observe::Windows()) {
    if (window.hwnd != TrayWindow) continue;
    found = true;
    EXPECT_EQ(window.className, program_.Texts.Title);
    EXPECT_EQ(window.title, "API");
    EXPECT_EQ(window.style, WS_MINIMIZE);
    EXPECT_EQ(window.exStyle, WS_EX_WINDOWEDGE);
  }
  EXPECT_TRUE(found);

  // The hot key's id is the global atom of the name "hotkey1", so the atom must still exist while
  // the program runs.
  EXPECT_EQ(HotKeyId, int32_t(GlobalFindAtomA("hotkey1")));
  const auto keys = win32::observe::HotKeys();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].hwnd, TrayWindow);
  EXPECT_EQ(keys[0].id, HotKeyId);
  EXPECT_EQ(keys[0].modifiers, MOD_WIN);
  // 0x31 is the virtual key of the digit 1, so the hot key is Win+1.
  EXPECT_EQ(keys[0].vk, 0x31u);

  const auto icons = OwnIcons();
  ASSERT_EQ(icons.size(), 5u);
  for (UINT i = 0; i < 5; ++i) {
    EXPECT_EQ(icons[i].id, i);
    // Each icon has its own message, 1246 to 1250, and the tips count the other way: icon 0 is
    // "Radio 5", icon 4 is "Radio 1".
    EXPECT_EQ(icons[i].callbackMessage, 1246 + i);
    // The first line of the tip is the icon's own; the selected icon's says more below.
    EXPECT_EQ(FirstLine(icons[i].tip), "Radio " + std::to_string(5 - i));
  }
  // Images are listed from icon 0 to icon 4, and position p belongs to icon 4 - p. Position 0 is
  // selected, so the last one is "pn".
  EXPECT_EQ(IconImages(), (Images{"pw", "pw", "pw", "pw", "pn"}));
}

TEST_F(WndProcTest, IconImagesFollowTheSelectedPosition) {
  ConfigureStations(Stations(9), false);
  Start();
  struct Step {
    const char* action;
    int position;
    Images images;
  };
  // The selected position's icon shows "pn" and the others "pw", except that icon 4 shows "pm"
  // while position 0 is not selected. Positions above 4 have no icon, so choosing 7 or 5 leaves
  // the images of the step before. Each step picks a position other than the current one, since
  // choosing the same again would play nothing.
  const Step steps[] = {
      {"icon", 1, {"pw", "pw", "pw", "pn", "pm"}}, {"icon", 2, {"pw", "pw", "pn", "pw", "pm"}},
      {"icon", 3, {"pw", "pn", "pw", "pw", "pm"}}, {"icon", 4, {"pn", "pw", "pw", "pw", "pm"}},
      {"menu", 7, {"pn", "pw", "pw", "pw", "pm"}}, {"icon", 0, {"pw", "pw", "pw", "pw", "pn"}},
      {"menu", 5, {"pw", "pw", "pw", "pw", "pn"}}, {"icon", 3, {"pw", "pn", "pw", "pw", "pm"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.action) + " " + std::to_string(step.position));
    if (std::string(step.action) == "icon")
      Click(4 - step.position);
    else
      ChooseFromMenu(UINT_PTR(step.position));
    EXPECT_EQ(CurrentStation, step.position);
    EXPECT_EQ(IconImages(), step.images);
    EXPECT_EQ(backEnd_.PlayedUrls().back(), Url(step.position));
  }
  // The icons' own tips never change.
  for (const auto& icon : OwnIcons())
    EXPECT_EQ(FirstLine(icon.tip), "Radio " + std::to_string(5 - icon.id));
}

TEST_F(WndProcTest, MenuMarksTheSelectedStationAndNothingElse) {
  ConfigureStations(Stations(9), false);
  Start();
  const auto marked = [] {
    // Collects every checked entry, not just the first, so a mark left on the old station would
    // show up.
    std::vector<int> checked;
    const auto items = win32::observe::MenuItems(StationMenu);
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i].flags & MF_CHECKED) checked.push_back(int(i));
    return checked;
  };
  EXPECT_EQ(marked(), std::vector<int>{CurrentStation.load()});
  Click(4 - 2);
  EXPECT_EQ(marked(), std::vector<int>{2});
  ChooseFromMenu(7);
  EXPECT_EQ(marked(), std::vector<int>{7});
  PressHotKey();
  // The hot key steps on from the menu's choice, 7 to 8, the last of the nine stations.
  EXPECT_EQ(marked(), std::vector<int>{8});
  // The separator, About and Exit are never marked: About leaves the mark where it is.
  ChooseFromMenu(10);
  EXPECT_EQ(marked(), std::vector<int>{8});
}

TEST_F(WndProcTest, SelectingTheSelectedStationAgainDoesNothing) {
  ConfigureStations(Stations(3), false);
  Start();
  Click(4);
  ChooseFromMenu(0);
  PressHotKey();  // 1
  Click(3);       // 1 again
  // Url(0) comes from the immediate start and Url(1) from the hot key; the three repeated choices
  // add nothing.
  EXPECT_EQ(backEnd_.PlayedUrls(), (std::vector<AnsiString>{Url(0), Url(1)}));
}

TEST_F(WndProcTest, HotKeyStepsThroughEveryStationAndWraps) {
  Configure(OrvaneTexts(), false);  // 14 stations
  Start();
  std::vector<int> seen;
  for (int press = 0; press < 16; ++press) {
    PressHotKey();
    seen.push_back(CurrentStation);
  }
  // Sixteen presses over 14 stations: after 13 comes 0, so the "default", About and Exit entries
  // are not stepped on.
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0, 1, 2}));
  // It steps on from the last position asked for, however that was asked.
  ChooseFromMenu(9);
  PressHotKey();
  EXPECT_EQ(CurrentStation, 10);
  Click(2);  // position 2
  PressHotKey();
  EXPECT_EQ(CurrentStation, 3);
}

TEST_F(WndProcTest, MenuCommandRunsOnceForEachEntryWithTheMatchingTag) {
  ConfigureStations("", false);
  // The number in brackets is the entry's tag. Entries are counted from 0 in file order, so B is
  // 1, About 4 and Exit 5.
  WriteStations(
      "A [7]=http://a.example/\r\nB=http://b.example/\r\nC [7]=http://c.example/\r\n"
      "default=0\r\nAbout [7]=\r\nExit=\r\n");
  Start();
  // Another program's command with lParam 7: entries 0, 2 and 4 carry tag 7.
  PostMessageA(TrayWindow, WM_COMMAND, 1, 7);
  PumpPending();
  // The first URL is the start's, from default=0. The command for entry 1 runs three times, but B
  // plays once, as the second and third runs find it already selected.
  EXPECT_EQ(backEnd_.PlayedUrls(),
            (std::vector<AnsiString>{"http://a.example/", "http://b.example/"}));
  PostMessageA(TrayWindow, WM_COMMAND, 4, 7);  // About, three times
  PumpPending();
  // About has no such check, so each of the three runs shows a balloon.
  EXPECT_EQ(Balloons().size(), 3u);
  PostMessageA(TrayWindow, WM_COMMAND, 2, 9);  // no entry has tag 9
  // Command 5 would be Exit, but with no entry tagged 9 it never runs.
  PostMessageA(TrayWindow, WM_COMMAND, 5, 9);
  PumpPending();
  EXPECT_EQ(backEnd_.PlayedUrls().size(), 2u);
  EXPECT_FALSE(Quit());
  // A menu choice (lParam 0) runs for the three untagged entries: Exit.
  ChooseFromMenu(5);
  EXPECT_TRUE(PumpUntil([this] { return Quit(); }));
}

TEST_F(WndProcTest, AboutShowsItsBalloonAtIconFour) {
  Configure(OrvaneTexts(), false);
  Start();
  // 14 stations take positions 0 to 13 and "default" takes 14, so About is 15.
  ChooseFromMenu(15);
  const auto balloons = Balloons();
  // The number of balloons is left open, because a menu choice runs once for each untagged entry;
  // each one shown must be right.
  ASSERT_FALSE(balloons.empty());
  for (const auto& balloon : balloons) {
    EXPECT_EQ(balloon.id, 4u);
    EXPECT_EQ(balloon.text, OrvaneTexts().AboutText) << "shown whole";
    EXPECT_EQ(balloon.title, OrvaneTexts().Title);
    EXPECT_EQ(balloon.infoFlags, NIIF_INFO);
    EXPECT_EQ(balloon.timeoutMs, 5000u);
  }
  EXPECT_FALSE(Quit());
  EXPECT_EQ(backEnd_.PlayedUrls().size(), 1u);
}

TEST_F(WndProcTest, ExitEntryTakesEverythingAway) {
  Start();
  // Kept so that the menu can still be asked about after the exit, whatever StationMenu holds by
  // then.
  const HMENU menu = StationMenu;
  ChooseFromMenu(4);
  ASSERT_TRUE(PumpUntil([this] { return Quit(); }));
  EXPECT_TRUE(OwnIcons().empty());
  EXPECT_TRUE(win32::observe::HotKeys().empty());
  EXPECT_FALSE(IsMenu(menu));
  EXPECT_EQ(CurrentStation, -1);
  // Repeated, it is harmless.
  ExitRadio();
  PumpPending();
  shell::ShutdownRadio();
  shutDown_ = true;
  // Shutdown must be the last thing the back-end hears, even after the second ExitRadio.
  EXPECT_EQ(backEnd_.Calls().back().what, "Shutdown");
  EXPECT_EQ(StationList, nullptr);
}

class MiddleClickTest : public ShellTest, public ::testing::WithParamInterface<int> {};

TEST_P(MiddleClickTest, EndsTheProgramFromAnyIcon) {
  Start();
  Click(GetParam(), Click::Middle);
  ASSERT_TRUE(PumpUntil([this] { return Quit(); }));
  EXPECT_TRUE(OwnIcons().empty());
}

// Range leaves out its end, so this runs for icons 0 to 4.
INSTANTIATE_TEST_SUITE_P(Icons, MiddleClickTest, ::testing::Range(0, 5));

TEST_F(WndProcTest, OtherMouseMessagesDoNothing) {
  ConfigureStations(Stations(5), false);
  Start();
  // The second WM_LBUTTONUP selects position 2 again, which does nothing.
  Click(2, Click::LeftDouble);  // a double click ends in WM_LBUTTONUP: one selection
  EXPECT_EQ(CurrentStation, 2);
  // WM_MBUTTONUP is in the list, so the middle click's exit does not come from the release;
  // likewise the menu does not open on WM_RBUTTONDOWN. They go to icon 0, position 4, which has a
  // station here, so a wrong selection would show.
  for (UINT message : {WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONUP, WM_LBUTTONDBLCLK,
                       WM_RBUTTONDBLCLK})
    PostMessageA(TrayWindow, 1246, 0, LPARAM(message));
  PumpPending();
  EXPECT_EQ(CurrentStation, 2);
  // The start's station and the one double-clicked.
  EXPECT_EQ(backEnd_.PlayedUrls().size(), 2u);
  EXPECT_TRUE(win32::observe::TrackedMenus().empty());
  EXPECT_FALSE(Quit());
}

TEST_F(WndProcTest, RightClickOpensTheMenuAtTheCursorForTheWindow) {
  Start();
  Click(1, Click::Right);
  const auto tracked = win32::observe::TrackedMenus();
  ASSERT_EQ(tracked.size(), 1u);
  EXPECT_EQ(tracked[0].menu, StationMenu);
  EXPECT_EQ(tracked[0].flags, TPM_RIGHTBUTTON);
  EXPECT_EQ(tracked[0].owner, TrayWindow);
  // Windows closes a popup menu on a click elsewhere only if its owner is the foreground window.
  EXPECT_EQ(GetForegroundWindow(), TrayWindow);
}

TEST_F(WndProcTest, PositionWithoutAStationSetsTheIconsAndStartsNothing) {
  ConfigureStations(Stations(2), true);
  Start();
  // Waits until the delayed start is over, its timer gone and the first station playing, so that
  // what is counted below comes from the clicks alone.
  ASSERT_TRUE(PumpUntil([&] { return StartTimer == 0 && backEnd_.Count("PlayUrl") == 1; }));
  const size_t stops = backEnd_.Count("StopPlayback");
  Click(2);  // position 2: the "default" entry
  EXPECT_EQ(CurrentStation, 2);
  EXPECT_EQ(IconImages(), (Images{"pw", "pw", "pn", "pw", "pm"}));
  // No timer may be left running for a position that has nothing to play.
  EXPECT_EQ(StartTimer, 0u);
  EXPECT_EQ(win32::observe::ActiveTimerCount(), 0u);
  EXPECT_EQ(backEnd_.Count("StopPlayback"), stops + 1) << "what played stops";
  Click(0);  // position 4: the Exit entry, selected as a place, not run
  EXPECT_EQ(CurrentStation, 4);
  EXPECT_FALSE(Quit());
  EXPECT_EQ(backEnd_.Count("PlayUrl"), 1u);
}

TEST_F(WndProcTest, IconsComeBackAsTheyWereWhenTheTrayHostRestarts) {
  ConfigureStations(Stations(5), false);
  Start();
  Click(2);  // position 2
  // A restarted tray host has lost its icons, so the program must add them again, with the images
  // for position 2 and not those of the start.
  win32::observe::RestartTrayHost();
  ASSERT_TRUE(PumpUntil([this] { return OwnIcons().size() == 5; }));
  EXPECT_EQ(IconImages(), (Images{"pw", "pw", "pn", "pw", "pm"}));
  for (const auto& icon : OwnIcons()) {
    EXPECT_EQ(FirstLine(icon.tip), "Radio " + std::to_string(5 - icon.id));
    EXPECT_EQ(icon.callbackMessage, 1246 + icon.id);
  }
  // After the exit, a restart of the tray host brings nothing back.
  ExitRadio();
  win32::observe::RestartTrayHost();
  // Waiting for the quit gives the restart's messages time to be handled before the icons are
  // looked for.
  ASSERT_TRUE(PumpUntil([this] { return Quit(); }));
  PumpPending();
  EXPECT_TRUE(OwnIcons().empty());
}

TEST_F(WndProcTest, AStreamThatCannotBeOpenedIsShownAndStillRecorded) {
  ConfigureStations(Stations(3), false);
  backEnd_.SetFailing(Url(2), true);
  Start();
  // Capturing begins after Start, so only what the click writes is looked at.
  testing::internal::CaptureStderr();
  Click(2);
  const std::string complaint = testing::internal::GetCapturedStderr();
  const auto balloons = Balloons();
  ASSERT_EQ(balloons.size(), 1u);
  EXPECT_EQ(balloons[0].text, A("Нет доступа к аудиопотоку!"));
  EXPECT_EQ(balloons[0].title, program_.Texts.Title);
  EXPECT_EQ(balloons[0].infoFlags, NIIF_ERROR);
  EXPECT_NE(complaint.find("shelltest: cannot play \"S2\" (" + Url(2) + "): Нет доступа"),
            std::string::npos)
      << complaint;
  // The choice is written to the list although its stream failed, so it stays the default station.
  EXPECT_NE(StationsFile().find("default=2\r\n"), std::string::npos);
}

class UnwritableListTest : public ShellTest, public ::testing::WithParamInterface<bool> {};

// Runs with both starts, since a delayed one plays from the timer and an immediate one within the
// click itself.
TEST_P(UnwritableListTest, IsShownAndThePlayingGoesOn) {
  const bool delayed = GetParam();
  ConfigureStations(Stations(3), delayed);
  Start();
  ASSERT_TRUE(PumpUntil([&] { return StartTimer == 0 && backEnd_.Count("PlayUrl") == 1; }));
  // The list's file can no longer be replaced: a folder stands in its place.
  const std::string path = scratch_.File("stations.ini");
  // The file has to go first, as mkdir fails on a name that is taken. A file cannot then be
  // written or renamed over the folder.
  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  testing::internal::CaptureStderr();
  Click(3);  // position 1
  // Both conditions are needed: with a delayed start the click returns before the station plays,
  // and the complaint may come before or after that.
  ASSERT_TRUE(PumpUntil([&] { return StartTimer == 0 && Balloons().size() == 1; }));
  const std::string complaint = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Balloons()[0].infoFlags, NIIF_ERROR);
  EXPECT_NE(complaint.find("shelltest: Cannot write file \"" + path + "\""), std::string::npos)
      << complaint;
  EXPECT_EQ(backEnd_.PlayedUrls(), (std::vector<AnsiString>{Url(0), Url(1)}))
      << "the station plays, and is not started again";
  EXPECT_EQ(win32::observe::ActiveTimerCount(), 0u);
  // The program goes on.
  Click(2);
  // Three plays: the start's, the click on position 1 and this click on position 2, whose choice
  // cannot be written either.
  ASSERT_TRUE(PumpUntil([&] { return StartTimer == 0 && backEnd_.Count("PlayUrl") == 3; }));
  EXPECT_FALSE(Quit());
}

INSTANTIATE_TEST_SUITE_P(BothStarts, UnwritableListTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Delayed" : "Immediate"; });

}  // namespace
}  // namespace shelltest
