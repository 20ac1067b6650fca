// Both radios on a desktop whose tray speaks StatusNotifierItem, as KDE Plasma, GNOME
// with the AppIndicator extension and the Wayland bars have it: a display with no XEmbed
// tray, and a session bus of the test's own with the tests' panel on it (watcher, host
// and notification server). A click is the host's call on the item (Activate,
// SecondaryActivate, ContextMenu), an icon is what the host reads of the item, a balloon
// is a notification.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/desktopkit/DesktopKit.h"
#include "tests/orvanelite/Radio.h"
#include "tests/sni/Panel.h"
#include "tests/sni/Waybar.h"
#include "tests/streamkit/FaultServer.h"
#include "tests/streamkit/Tones.h"

namespace {

using lite::Radio;
using sni::Field;
using sni::Panel;
using sni::Quoted;
using sni::SessionBus;
using streamkit::Reply;

const std::string kNoAccess = "Нет доступа к аудиопотоку!";
const std::string kStopped = "Станция перестала играть. Подключаюсь снова…";
const std::string kNoTrayLine = "the desktop has no system tray";

// The station list of every run: five stations, then "default", About and Exit. The
// icon with the tip "Radio N" stands for station N - 1.
enum Position { kToneA = 0, kToneB, kToneC, kOffTheAir, kDrops, kStationCount };
constexpr int kAbout = kStationCount + 1;  // the menu's entries are the list's positions

struct World {
  std::unique_ptr<desktopkit::Display> display;  // Xvfb, and no XEmbed tray on it
  streamkit::ScratchDir dir{"sni-world"};
  streamkit::FaultServer http;
  std::vector<std::string> stations;  // "name=URL", by position
};
World* world = nullptr;

class SniEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    world = new World;
    World& w = *world;
    try {
      w.display = std::make_unique<desktopkit::Display>(800, 600);
    } catch (const std::runtime_error& e) {
      FAIL() << e.what();
    }
    ASSERT_TRUE(streamkit::MakeToneFile(w.dir.File("tone.mp3"), streamkit::Codec::Mp3, 440, 5.0));
    const std::string tone = streamkit::ReadFile(w.dir.File("tone.mp3"));
    for (const char* path : {"/a.mp3", "/b.mp3", "/c.mp3"})
      w.http.Route(path, Reply::Live("audio/mpeg", tone));
    // About 3 s of the tone, then the server hangs up.
    w.http.Route("/drops.mp3", Reply::Drop("audio/mpeg", tone, 48000));
    w.stations = {
        "Tone A=" + w.http.Url("/a.mp3"),
        "Tone B=" + w.http.Url("/b.mp3"),
        "Tone C=" + w.http.Url("/c.mp3"),
        "Off the air=http://127.0.0.1:" + std::to_string(streamkit::RefusingPort()) + "/radio",
        "Drops mid-stream=" + w.http.Url("/drops.mp3"),
    };
  }
  void TearDown() override {
    delete world;
    world = nullptr;
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SniEnvironment);

std::vector<std::string> StationList(int defaultPosition) {
  std::vector<std::string> list = world->stations;
  list.push_back("default=" + std::to_string(defaultPosition));
  list.push_back("О программе=");
  list.push_back("Выход=");
  return list;
}

std::string Tip(int position) { return "Radio " + std::to_string(position + 1); }

// The first line of a tip as the panel quotes it: the icon's own tip. The icon of the
// selected station says what plays on the lines below (the MPRIS suite reads them).
std::string OwnTip(const std::string& quotedTip) {
  const size_t lineBreak = quotedTip.find("\\n");
  return lineBreak == std::string::npos ? quotedTip : quotedTip.substr(0, lineBreak) + "\"";
}

// The live item whose own tip is `tip`, once there is one.
std::optional<std::string> WaitForIcon(Panel& panel, const std::string& tip) {
  std::optional<std::string> found;
  streamkit::WaitUntil([&] {
    for (const std::string& item : panel.LiveItems()) {
      const auto props = panel.Props(item);
      if (props && OwnTip(props->tip) == Quoted(tip)) found = item;
    }
    return found.has_value();
  });
  return found;
}

// The quoted text of a field of a trace line (`szInfo="..."`), quotes and escapes kept,
// so that it compares with the panel's log as it stands.
std::string QuotedInTrace(const std::string& line, const std::string& name) {
  const size_t at = line.find(name + "=\"");
  if (at == std::string::npos) return "";
  const size_t first = at + name.size() + 1;
  for (size_t i = first + 1; i < line.size(); ++i) {
    if (line[i] == '\\') {
      ++i;
    } else if (line[i] == '"') {
      return line.substr(first, i + 1 - first);
    }
  }
  return "";
}

// The notifications with that icon, in order.
std::vector<std::string> NotificationsWithIcon(const Panel& panel, const std::string& icon) {
  std::vector<std::string> out;
  for (const std::string& line : panel.Lines("notify"))
    if (Field(line, "icon") == Quoted(icon)) out.push_back(line);
  return out;
}

// Each radio as a user runs it: its files, and the trace the checks read.
struct RadioCase {
  std::string name;
  lite::Program program;
  std::string title;  // the title of its balloons
};

std::vector<RadioCase> Radios() {
  lite::Program orvane;
  orvane.name = "orvane";
  orvane.libraries = {"libwmvcore.so", "libgain.so"};
  orvane.trace = "win32,wmvcore";
  orvane.environment = {};
  orvane.deviceReopens = true;  // it opens the device anew for each station
  return {{"orvane", orvane, "Онлайн-радиоприемник, Quelbrin Inc."},
          {"orvanelite", lite::Program{}, "Онлайн-радиоприемник BASS, Quelbrin Inc."}};
}

std::string CaseName(const ::testing::TestParamInfo<RadioCase>& info) { return info.param.name; }

// What every case needs: the world, and the radio and the panel on one bus.
class SniFixture {
 protected:
  static lite::Program ProgramOn(const SessionBus& bus, const RadioCase& which) {
    lite::Program program = which.program;
    program.environment.push_back(bus.Variable());
    return program;
  }

  // Starts the radio on the test list and waits until its five items are registered.
  static bool StartOn(Radio& radio, const Panel& panel, int defaultPosition) {
    radio.WriteStations(StationList(defaultPosition));
    return radio.Start([&] { return panel.LiveItems().size() >= 5; });
  }

  // The live items by their own tip; a tip that two items carry is kept once and shows in the
  // count.
  static std::map<std::string, std::string> ItemsByTip(Panel& panel, size_t* count = nullptr) {
    std::map<std::string, std::string> out;
    size_t n = 0;
    for (const std::string& item : panel.LiveItems()) {
      const auto props = panel.Props(item);
      if (!props) continue;
      out[OwnTip(props->tip)] = item;
      ++n;
    }
    if (count) *count = n;
    return out;
  }

  bool WaitUntilRecorded(const Radio& radio, int position) {
    return streamkit::WaitUntil([&] { return radio.Stations() == StationList(position); });
  }

  const desktopkit::Display& Screen() const { return *world->display; }
};

// Both radios, one case each.
class OnStatusNotifierTray : public ::testing::TestWithParam<RadioCase>, protected SniFixture {
 protected:
  void SetUp() override { ASSERT_NE(world, nullptr); }
};

// orvane alone: only orvane starts again a station that stopped, with a warning.
class OrvaneOnStatusNotifierTray : public ::testing::Test, protected SniFixture {
 protected:
  void SetUp() override { ASSERT_NE(world, nullptr); }
  static RadioCase Orvane() { return Radios()[0]; }
};

// --- the items

TEST_P(OnStatusNotifierTray, FiveItemsWithTheTipsThatAnswerTheHostAsClicksAnswerIcons) {
  SessionBus bus;
  Panel panel(bus);
  Radio radio(Screen(), ProgramOn(bus, GetParam()));
  ASSERT_TRUE(StartOn(radio, panel, kToneA)) << radio.Log() << panel.AllLogs();

  // Five items, "Radio 1" to "Radio 5", shown; the radio asked the watcher for a host
  // and did not tell the user that there is no tray.
  size_t answered = 0;
  std::map<std::string, std::string> items = ItemsByTip(panel, &answered);
  EXPECT_EQ(answered, 5u) << panel.AllLogs();
  for (int position = 0; position < 5; ++position) {
    ASSERT_EQ(items.count(Quoted(Tip(position))), 1u) << Tip(position) << "\n" << panel.AllLogs();
    EXPECT_EQ(panel.Props(items[Quoted(Tip(position))]).value_or(sni::ItemProps{}).status,
              "\"Active\"");
  }
  EXPECT_FALSE(panel.Lines("host-asked").empty()) << panel.AllLogs();
  EXPECT_NE(radio.Trace().find("tray: StatusNotifierItem"), std::string::npos) << radio.Trace();
  EXPECT_EQ(radio.Log().find(kNoTrayLine), std::string::npos) << radio.Log();

  // The icon of the selected station (station 0 at the start) has a picture of its own.
  auto pictureOf = [&](int position) {
    const auto props = panel.Props(items[Quoted(Tip(position))]);
    return props ? props->iconPixmap : std::string("(no answer)");
  };
  const std::string selected = pictureOf(kToneA);
  ASSERT_NE(selected, "-");
  for (int position = 1; position < 5; ++position) EXPECT_NE(pictureOf(position), selected);

  // Activate: a left click on the icon. The station plays (and is recorded once it
  // does), and the selected picture moves to its icon, which says so with NewIcon.
  const std::string third = items[Quoted(Tip(kToneC))];
  const size_t newIcons = panel.Signals(third, "NewIcon");
  ASSERT_TRUE(panel.Call(third, "Activate")) << panel.AllLogs();
  EXPECT_TRUE(WaitUntilRecorded(radio, kToneC)) << radio.Log();
  EXPECT_TRUE(streamkit::WaitUntil([&] { return pictureOf(kToneC) == selected; }))
      << pictureOf(kToneC) << " is not " << selected;
  EXPECT_NE(pictureOf(kToneA), selected);
  EXPECT_GT(panel.Signals(third, "NewIcon"), newIcons) << panel.AllLogs();
  EXPECT_EQ(OwnTip(panel.Props(third).value_or(sni::ItemProps{}).tip), Quoted(Tip(kToneC)));

  // ContextMenu: a right click, which opens the station menu.
  const std::string shown = "TrackPopupMenu: shown at";
  const size_t menus = radio.CountInTrace(shown);
  ASSERT_TRUE(panel.Call(items[Quoted(Tip(kToneB))], "ContextMenu")) << panel.AllLogs();
  EXPECT_TRUE(radio.WaitForTrace(shown, menus + 1)) << radio.Trace();
  desktopkit::Key(Screen(), "Escape");

  // SecondaryActivate: a middle click, which ends the radio; its items leave the bus.
  ASSERT_TRUE(panel.Call(items[Quoted(Tip(kDrops))], "SecondaryActivate")) << panel.AllLogs();
  EXPECT_EQ(radio.WaitForEnd(), 0) << radio.Log();
  EXPECT_TRUE(streamkit::WaitUntil([&] { return panel.LiveItems().empty(); })) << panel.AllLogs();
  EXPECT_EQ(panel.Lines("gone").size(), 5u) << panel.AllLogs();
}

TEST_P(OnStatusNotifierTray, WatcherWithNoHostIsNoTrayAndTheUserIsToldSo) {
  SessionBus bus;
  Panel panel(bus, {.host = false});
  Radio radio(Screen(), ProgramOn(bus, GetParam()));
  radio.WriteStations(StationList(kToneA));
  ASSERT_TRUE(radio.Start([&] { return radio.Log().find(kNoTrayLine) != std::string::npos; }))
      << radio.Log() << panel.AllLogs();
  // It asked the watcher, heard that no host is registered, and kept to XEmbed, where
  // there is no tray either: said once, and no item on the bus.
  EXPECT_FALSE(panel.Lines("host-asked").empty()) << panel.AllLogs();
  EXPECT_NE(radio.Trace().find("tray: XEmbed"), std::string::npos) << radio.Trace();
  EXPECT_TRUE(radio.WaitForTrace("Shell_NotifyIconA(NIM_ADD", 5)) << radio.Trace();
  // Once in the whole run: counted when the radio has ended (no tray to click its end on).
  kill(radio.Pid(), SIGTERM);
  ASSERT_TRUE(radio.WaitForEnd().has_value()) << radio.Log();
  EXPECT_EQ(streamkit::Split(radio.Log(), kNoTrayLine).size(), 2u) << radio.Log();
  EXPECT_TRUE(panel.Lines("registered").empty()) << panel.AllLogs();
}

// --- balloons

struct BalloonCase {
  RadioCase radio;
  bool markup;  // whether the notification server reads markup in bodies
};

class BalloonsAsNotifications : public OnStatusNotifierTray {};

TEST_P(BalloonsAsNotifications, CarryTheTextsTheKindAsIconAndUrgencyAndTheFiveSeconds) {
  // A server whose capabilities cannot be read is taken to read markup: the body goes
  // escaped, and the server is asked once.
  const struct {
    const char* name;
    bool markup;
    bool capabilities;
  } servers[] = {{"a server that reads markup", true, true},
                 {"a server of plain text", false, true},
                 {"a server that does not tell its capabilities", true, false}};
  for (const auto& server : servers) {
    SCOPED_TRACE(server.name);
    const bool markup = server.markup;
    SessionBus bus;
    Panel panel(bus, {.host = true, .markup = markup, .capabilities = server.capabilities});
    Radio radio(Screen(), ProgramOn(bus, GetParam()));
    ASSERT_TRUE(StartOn(radio, panel, kToneA)) << radio.Log() << panel.AllLogs();
    const auto first = WaitForIcon(panel, Tip(kToneA));
    ASSERT_TRUE(first) << panel.AllLogs();
    const std::string app = Quoted(GetParam().program.name);

    // About, from the menu: an information balloon.
    ASSERT_TRUE(radio.ChooseFromMenu(kAbout, [&] { return panel.Call(*first, "ContextMenu"); }))
        << radio.Trace();
    ASSERT_TRUE(panel.WaitForLines("notify", 1)) << panel.AllLogs();
    const std::string balloon = radio.TraceLines("szInfo=\"").back();
    std::string note = panel.Lines("notify").back();
    EXPECT_EQ(Field(note, "summary"), Quoted(GetParam().title)) << note;
    EXPECT_EQ(Field(note, "summary"), QuotedInTrace(balloon, "szInfoTitle")) << balloon;
    // The text as the balloon has it, "<Win>+<1>" and all, whether or not the server
    // reads markup.
    EXPECT_EQ(Field(note, "shown"), QuotedInTrace(balloon, "szInfo")) << note << "\n" << balloon;
    EXPECT_NE(Field(note, "shown").find("<Win>"), std::string::npos) << note;
    EXPECT_EQ(Field(note, "body").find("<Win>") == std::string::npos, markup) << note;
    EXPECT_EQ(Field(note, "icon"), "\"dialog-information\"") << note;
    EXPECT_NE(Field(note, "hints").find("urgency=byte:0"), std::string::npos) << note;
    EXPECT_EQ(Field(note, "expire"), "5000") << note;
    EXPECT_EQ(Field(note, "app"), app) << note;
    // About comes once for each entry of the menu: the later ones replace the first, as
    // a balloon replaces the one before it at its icon. Balloons that come while the
    // notification before them is on its way are sent as one once it is answered, so the
    // panel may get one or several; all of them are in once a later balloon is (below).
    ASSERT_TRUE(radio.WaitForTrace("szInfoTitle=\"", size_t(kAbout + 2))) << radio.Trace();
    const std::string aboutId = Field(note, "id");
    EXPECT_EQ(panel.Lines("capabilities-asked").size(), 1u) << panel.AllLogs();

    // A station that is off the air: an error balloon. The item's tip stays its own.
    const auto offAir = WaitForIcon(panel, Tip(kOffTheAir));
    ASSERT_TRUE(offAir) << panel.AllLogs();
    ASSERT_TRUE(panel.Call(*offAir, "Activate")) << panel.AllLogs();
    std::vector<std::string> errors;
    ASSERT_TRUE(streamkit::WaitUntil([&] {
      errors = NotificationsWithIcon(panel, "dialog-error");
      return !errors.empty();
    })) << panel.AllLogs()
        << radio.Log();
    // Notifications go out in order: every About is in by now, and each replaced the first.
    const std::vector<std::string> abouts = NotificationsWithIcon(panel, "dialog-information");
    EXPECT_GE(abouts.size(), 1u) << panel.AllLogs();
    for (const std::string& again : abouts)
      EXPECT_EQ(Field(again, "id"), aboutId) << panel.AllLogs();
    note = errors[0];
    EXPECT_EQ(errors.size(), 1u) << panel.AllLogs();
    EXPECT_EQ(Field(note, "summary"), Quoted(GetParam().title)) << note;
    EXPECT_EQ(Field(note, "shown"), Quoted(kNoAccess)) << note;
    EXPECT_EQ(Field(note, "icon"), "\"dialog-error\"") << note;
    EXPECT_NE(Field(note, "hints").find("urgency=byte:2"), std::string::npos) << note;
    EXPECT_EQ(Field(note, "expire"), "5000") << note;
    EXPECT_EQ(OwnTip(panel.Props(*offAir).value_or(sni::ItemProps{}).tip), Quoted(Tip(kOffTheAir)));
    EXPECT_EQ(panel.Props(*offAir).value_or(sni::ItemProps{}).tipText, "\"\"");
    if (HasFailure()) return;
  }
}

TEST_F(OrvaneOnStatusNotifierTray, StationThatStopsPlayingIsAWarningOfNormalUrgency) {
  SessionBus bus;
  Panel panel(bus);
  Radio radio(Screen(), ProgramOn(bus, Orvane()));
  ASSERT_TRUE(StartOn(radio, panel, kDrops)) << radio.Log() << panel.AllLogs();
  ASSERT_TRUE(panel.WaitForLines("notify", 1)) << panel.AllLogs() << radio.Log();
  const std::string note = panel.Lines("notify")[0];
  const std::string balloon = radio.TraceLines("szInfo=\"")[0];
  EXPECT_EQ(Field(note, "summary"), Quoted(Orvane().title)) << note;
  EXPECT_EQ(Field(note, "shown"), QuotedInTrace(balloon, "szInfo")) << note << "\n" << balloon;
  EXPECT_EQ(Field(note, "shown").rfind("\"" + kStopped, 0), 0u) << note;
  EXPECT_EQ(Field(note, "icon"), "\"dialog-warning\"") << note;
  EXPECT_NE(Field(note, "hints").find("urgency=byte:1"), std::string::npos) << note;
  EXPECT_EQ(Field(note, "expire"), "5000") << note;
}

// --- the panel restarts

TEST_P(OnStatusNotifierTray, PanelThatRestartsGetsTheFiveLiveItemsOnceEach) {
  SessionBus bus;
  Panel panel(bus);
  Radio radio(Screen(), ProgramOn(bus, GetParam()));
  ASSERT_TRUE(StartOn(radio, panel, kToneA)) << radio.Log() << panel.AllLogs();

  panel.Stop();
  panel.Start();
  ASSERT_TRUE(panel.WaitForLines("registered", 5)) << panel.AllLogs() << radio.Log();
  // A click through the new panel plays its station: whatever the restart set going in
  // the radio has run by the time the station is recorded.
  const auto second = WaitForIcon(panel, Tip(kToneB));
  ASSERT_TRUE(second) << panel.AllLogs();
  ASSERT_TRUE(panel.Call(*second, "Activate")) << panel.AllLogs();
  EXPECT_TRUE(WaitUntilRecorded(radio, kToneB)) << radio.Log();

  // Five registrations, of five items that are there, one for each tip.
  const std::vector<std::string> registered = panel.Lines("registered");
  std::set<std::string> distinct;
  for (const std::string& line : registered) {
    distinct.insert(streamkit::Split(line, "\t")[1]);
    EXPECT_NE(line.find("\tfirst"), std::string::npos) << line;
  }
  EXPECT_EQ(registered.size(), 5u) << panel.AllLogs();
  EXPECT_EQ(distinct.size(), 5u) << panel.AllLogs();
  EXPECT_TRUE(panel.Lines("gone").empty()) << panel.AllLogs();
  size_t answered = 0;
  const auto items = ItemsByTip(panel, &answered);
  EXPECT_EQ(answered, 5u) << panel.AllLogs();
  for (int position = 0; position < 5; ++position)
    EXPECT_EQ(items.count(Quoted(Tip(position))), 1u) << Tip(position) << "\n" << panel.AllLogs();
  EXPECT_EQ(radio.Log().find(kNoTrayLine), std::string::npos) << radio.Log();
}

// --- our own items

TEST_P(OnStatusNotifierTray, ItemsSayWhatTheyAreAndTheWheelReachesTheProgram) {
  SessionBus bus;
  Panel panel(bus);
  Radio radio(Screen(), ProgramOn(bus, GetParam()));
  ASSERT_TRUE(StartOn(radio, panel, kToneA)) << radio.Log() << panel.AllLogs();
  const auto item = WaitForIcon(panel, Tip(kToneB));
  ASSERT_TRUE(item) << panel.AllLogs();
  const auto props = panel.Props(*item);
  ASSERT_TRUE(props) << panel.AllLogs();
  EXPECT_EQ(props->category, "\"ApplicationStatus\"");
  EXPECT_EQ(props->title, Quoted(GetParam().name));
  EXPECT_EQ(props->itemIsMenu, "boolean:0");
  EXPECT_NE(props->menu, "\"\"");
  // The picture in the sizes a panel picks from.
  for (const char* size : {"16x16:", "22x22:", "32x32:", "48x48:"})
    EXPECT_NE(props->iconPixmap.find(size), std::string::npos) << props->iconPixmap;
  // Each item has an id of its own.
  std::set<std::string> ids;
  for (const std::string& live : panel.LiveItems())
    ids.insert(panel.Props(live).value_or(sni::ItemProps{}).id);
  EXPECT_EQ(ids.size(), 5u) << panel.AllLogs();

  // Scroll is the wheel over the icon, in notches of 120 away from the user: hosts that
  // send notches and hosts that count steps; a sideways turn is no wheel.
  const struct {
    int delta;
    const char* orientation;
    const char* traced;  // nullptr: nothing reaches the program
  } turns[] = {{120, "vertical", "by 120"},  {-240, "vertical", "by -240"},
               {1, "vertical", "by 120"},    {-1, "Vertical", "by -120"},
               {120, "horizontal", nullptr}, {360, "vertical", "by 360"}};
  for (const auto& turn : turns) {
    SCOPED_TRACE(std::to_string(turn.delta) + " " + turn.orientation);
    const size_t before = radio.CountInTrace("wheel over icon");
    ASSERT_TRUE(panel.Scroll(*item, turn.delta, turn.orientation)) << panel.AllLogs();
    if (!turn.traced) continue;  // the next turn shows that this one sent nothing
    ASSERT_TRUE(radio.WaitForTrace("wheel over icon", before + 1)) << radio.Trace();
    EXPECT_EQ(radio.CountInTrace("wheel over icon"), before + 1) << radio.Trace();
    const std::string line = radio.TraceLines("wheel over icon").back();
    EXPECT_NE(line.find(std::string(turn.traced)), std::string::npos) << line;
  }
  // The wheel does nothing yet: the station stays, the radio runs.
  EXPECT_EQ(radio.Stations(), StationList(kToneA));
  EXPECT_TRUE(radio.IsRunning());
}

// The menu as a panel draws it itself (com.canonical.dbusmenu), as the Wayland bars do:
// the entries of the menu a right click opens, and a click on one of them does what the
// menu's entry does.
TEST_P(OnStatusNotifierTray, MenuOverDbusmenuHasTheEntriesAndAClickOnOnePlaysItsStation) {
  SessionBus bus;
  Panel panel(bus);
  Radio radio(Screen(), ProgramOn(bus, GetParam()));
  ASSERT_TRUE(StartOn(radio, panel, kToneA)) << radio.Log() << panel.AllLogs();
  const auto item = WaitForIcon(panel, Tip(kToneB));
  ASSERT_TRUE(item) << panel.AllLogs();
  const std::string shown = "TrackPopupMenu: shown at";
  const auto layout = panel.MenuLayout(*item);
  ASSERT_TRUE(layout) << panel.AllLogs() << radio.Trace();
  // The selected station is marked ("*": its toggle-state is on).
  EXPECT_EQ(Field(*layout, "entries"),
            Quoted("*Tone A|Tone B|Tone C|Off the air|Drops mid-stream|-|О программе|Выход"))
      << *layout;
  const std::vector<std::string> ids = streamkit::Split(Field(*layout, "ids"), ",");
  ASSERT_EQ(ids.size(), 8u) << *layout;
  // Read again, it is the same; nothing showed on the screen.
  const auto again = panel.MenuLayout(*item);
  ASSERT_TRUE(again) << panel.AllLogs();
  EXPECT_EQ(Field(*again, "entries"), Field(*layout, "entries"));
  EXPECT_EQ(Field(*again, "ids"), Field(*layout, "ids"));
  EXPECT_EQ(radio.CountInTrace(shown), 0u) << radio.Trace();

  // "Tone C": its station plays and is recorded.
  ASSERT_TRUE(panel.ClickMenuEntry(*item, std::stoi(ids[kToneC]))) << panel.AllLogs();
  EXPECT_TRUE(WaitUntilRecorded(radio, kToneC)) << radio.Log() << radio.Trace();
  // The mark moved with the selection.
  const auto after = panel.MenuLayout(*item);
  ASSERT_TRUE(after) << panel.AllLogs();
  EXPECT_EQ(Field(*after, "entries"),
            Quoted("Tone A|Tone B|*Tone C|Off the air|Drops mid-stream|-|О программе|Выход"))
      << *after;
  // The list edited while the radio runs: the panel hears that the menu changed, and
  // reads the new entry, the mark where it was.
  const size_t changes = panel.Lines("menu-changed").size();
  std::vector<std::string> edited = StationList(kToneC);
  edited[kToneB] = "Tone Bee" + edited[kToneB].substr(edited[kToneB].find('='));
  radio.WriteStations(edited);
  ASSERT_TRUE(panel.WaitForLines("menu-changed", changes + 1)) << panel.AllLogs() << radio.Trace();
  const auto renamed = panel.MenuLayout(*item);
  ASSERT_TRUE(renamed) << panel.AllLogs();
  EXPECT_EQ(Field(*renamed, "entries"),
            Quoted("Tone A|Tone Bee|*Tone C|Off the air|Drops mid-stream|-|О программе|Выход"))
      << *renamed;
  // About: its balloon.
  const size_t balloons = panel.Lines("notify").size();
  ASSERT_TRUE(panel.ClickMenuEntry(*item, std::stoi(ids[kAbout]))) << panel.AllLogs();
  EXPECT_TRUE(panel.WaitForLines("notify", balloons + 1)) << panel.AllLogs();
  // An entry the menu does not have is refused.
  EXPECT_FALSE(panel.ClickMenuEntry(*item, 999)) << panel.AllLogs();
  EXPECT_EQ(radio.CountInTrace(shown), 0u) << radio.Trace();
  // Exit ends the radio.
  ASSERT_TRUE(panel.ClickMenuEntry(*item, std::stoi(ids.back()))) << panel.AllLogs();
  EXPECT_EQ(radio.WaitForEnd(), 0) << radio.Log();
}

// --- any order of start

TEST_P(OnStatusNotifierTray, WatcherThatComesAfterTheRadioGetsTheFiveItemsOnceEach) {
  SessionBus bus;
  Radio radio(Screen(), ProgramOn(bus, GetParam()));
  radio.WriteStations(StationList(kToneA));
  // No watcher and no XEmbed tray: the radio runs and says so once.
  ASSERT_TRUE(radio.Start([&] { return radio.Log().find(kNoTrayLine) != std::string::npos; }))
      << radio.Log();
  Panel panel(bus);
  ASSERT_TRUE(panel.WaitForLines("registered", 5)) << panel.AllLogs() << radio.Trace();
  size_t answered = 0;
  const auto items = ItemsByTip(panel, &answered);
  EXPECT_EQ(answered, 5u) << panel.AllLogs();
  for (int position = 0; position < 5; ++position)
    EXPECT_EQ(items.count(Quoted(Tip(position))), 1u) << Tip(position) << "\n" << panel.AllLogs();
  for (const std::string& line : panel.Lines("registered"))
    EXPECT_NE(line.find("\tfirst"), std::string::npos) << line;
  EXPECT_NE(radio.Trace().find("tray: StatusNotifierItem"), std::string::npos) << radio.Trace();
  EXPECT_EQ(streamkit::Split(radio.Log(), kNoTrayLine).size(), 2u) << radio.Log();
  // They answer the panel.
  const auto second = WaitForIcon(panel, Tip(kToneB));
  ASSERT_TRUE(second) << panel.AllLogs();
  ASSERT_TRUE(panel.Call(*second, "Activate")) << panel.AllLogs();
  EXPECT_TRUE(WaitUntilRecorded(radio, kToneB)) << radio.Log();
}

TEST_P(OnStatusNotifierTray, XEmbedIconsMoveToAWatcherThatComesLater) {
  desktopkit::TrayHost trayer(Screen());
  SessionBus bus;
  Radio radio(Screen(), ProgramOn(bus, GetParam()));
  radio.WriteStations(StationList(kToneA));
  ASSERT_TRUE(radio.Start()) << radio.Log();  // five icons docked in trayer
  EXPECT_NE(radio.Trace().find("tray: XEmbed"), std::string::npos) << radio.Trace();
  // The wheel over a docked icon: a notch up, then one down.
  const auto docked = desktopkit::WaitForTrayIcon(Screen(), Tip(kToneC));
  ASSERT_TRUE(docked);
  const desktopkit::Point middle{docked->rect.x + docked->rect.width / 2,
                                 docked->rect.y + docked->rect.height / 2};
  for (const auto& [button, traced] : {std::pair{4, "by 120"}, std::pair{5, "by -120"}}) {
    const size_t before = radio.CountInTrace("wheel over icon");
    desktopkit::Click(Screen(), middle, desktopkit::Button(button));
    ASSERT_TRUE(radio.WaitForTrace("wheel over icon", before + 1)) << radio.Trace();
    EXPECT_NE(radio.TraceLines("wheel over icon").back().find(traced), std::string::npos)
        << radio.TraceLines("wheel over icon").back();
  }

  Panel panel(bus);
  ASSERT_TRUE(panel.WaitForLines("registered", 5)) << panel.AllLogs() << radio.Trace();
  // The icons left the XEmbed tray: none shows twice.
  EXPECT_TRUE(streamkit::WaitUntil([&] { return desktopkit::TrayIcons(Screen()).empty(); }))
      << desktopkit::TrayIcons(Screen()).size() << " icons still docked";
  size_t answered = 0;
  const auto items = ItemsByTip(panel, &answered);
  EXPECT_EQ(answered, 5u) << panel.AllLogs();
  for (int position = 0; position < 5; ++position)
    EXPECT_EQ(items.count(Quoted(Tip(position))), 1u) << Tip(position) << "\n" << panel.AllLogs();
  EXPECT_NE(radio.Trace().find("tray: StatusNotifierItem"), std::string::npos) << radio.Trace();
  EXPECT_EQ(radio.Log().find(kNoTrayLine), std::string::npos) << radio.Log();
}

// --- a real host: waybar's tray on sway's headless output

// The icons in a screenshot of the bar: groups of columns of the bar's strip that show
// something other than the bar, apart by more than a few columns (the tray spaces its
// icons by 8 pixels; a picture may have a clear column of its own).
size_t IconsInBar(const desktopkit::Image& shot) {
  size_t icons = 0;
  int lastDrawn = -1000;
  for (int x = 0; x < shot.Width(); ++x) {
    bool drawn = false;
    for (int y = 0; y < sni::Waybar::kBarHeight && !drawn; ++y)
      drawn = shot.Pixel(x, y) != sni::Waybar::kBarColour;
    if (!drawn) continue;
    if (x - lastDrawn > 4) ++icons;
    lastDrawn = x;
  }
  return icons;
}

TEST_P(OnStatusNotifierTray, IconsShowInWaybarsTrayOnAHeadlessSway) {
  const std::string missing = sni::Waybar::Missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  SessionBus bus;
  std::unique_ptr<sni::Waybar> bar;
  try {
    bar = std::make_unique<sni::Waybar>(bus);
  } catch (const std::runtime_error& e) {
    FAIL() << e.what();
  }
  // The screenshots stay, for a look at the tray.
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path keep =
      std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / "sni-waybar" / GetParam().name;
  std::filesystem::create_directories(keep);
  const desktopkit::Image empty = bar->Screenshot((keep / "bar-before.png").string());
  ASSERT_FALSE(empty.Empty()) << bar->Log();
  EXPECT_EQ(IconsInBar(empty), 0u);

  Radio radio(Screen(), ProgramOn(bus, GetParam()));
  radio.WriteStations(StationList(kToneB));
  ASSERT_TRUE(radio.Start([&] { return bar->Items() >= 5; })) << radio.Log() << bar->Log();
  EXPECT_NE(radio.Trace().find("tray: StatusNotifierItem"), std::string::npos) << radio.Trace();
  EXPECT_TRUE(WaitUntilRecorded(radio, kToneB)) << radio.Log();
  desktopkit::Image shot;
  const std::string tray = (keep / "tray.png").string();
  EXPECT_TRUE(streamkit::WaitUntil([&] {
    shot = bar->Screenshot(tray);
    return IconsInBar(shot) == 5;
  })) << IconsInBar(shot)
      << " icons in " << tray << "\n"
      << bar->Log();
  std::printf("screenshots of waybar's tray: %s\n", keep.c_str());
}

// The radio alone on a Wayland session (sway, Qt's Wayland platform, no X server), started
// before the panel, as a session's autostart does: the bar that comes later shows its
// five icons.
TEST_P(OnStatusNotifierTray, OnAWaylandSessionABarThatComesLaterShowsTheFiveIcons) {
  const std::string missing = sni::Waybar::Missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  SessionBus bus;
  std::unique_ptr<sni::Waybar> bar;
  try {
    bar = std::make_unique<sni::Waybar>(bus, false);
  } catch (const std::runtime_error& e) {
    FAIL() << e.what();
  }
  lite::Program program = ProgramOn(bus, GetParam());
  for (const std::string& variable : bar->WaylandEnvironment())
    program.environment.push_back(variable);
  Radio radio(Screen(), program);
  radio.WriteStations(StationList(kToneB));
  ASSERT_TRUE(radio.Start([&] { return radio.Log().find(kNoTrayLine) != std::string::npos; }))
      << radio.Log() << bar->Log();
  EXPECT_NE(radio.Trace().find("on \"wayland\""), std::string::npos) << radio.Trace();
  try {
    bar->StartBar();
  } catch (const std::runtime_error& e) {
    FAIL() << e.what();
  }
  EXPECT_TRUE(bar->WaitForItems(5)) << radio.Trace() << bar->Log();
  EXPECT_TRUE(WaitUntilRecorded(radio, kToneB)) << radio.Log();
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path keep = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") /
                                     "sni-waybar" / (GetParam().name + "-wayland");
  std::filesystem::create_directories(keep);
  desktopkit::Image shot;
  const std::string tray = (keep / "tray.png").string();
  EXPECT_TRUE(streamkit::WaitUntil([&] {
    shot = bar->Screenshot(tray);
    return IconsInBar(shot) == 5;
  })) << IconsInBar(shot)
      << " icons in " << tray << "\n"
      << bar->Log();
}

INSTANTIATE_TEST_SUITE_P(Radios, OnStatusNotifierTray, ::testing::ValuesIn(Radios()), CaseName);
INSTANTIATE_TEST_SUITE_P(Radios, BalloonsAsNotifications, ::testing::ValuesIn(Radios()), CaseName);

}  // namespace
