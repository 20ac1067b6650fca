// Both radios as media players of the desktop: the MPRIS interfaces on a session bus of
// the test's own, read and driven by the tests' client (mpris_client.py) as a desktop's
// media controls do, what they do heard on the monitor of a PulseAudio server of the
// suite's own, and what plays shown in the tip of the selected station's icon, read by
// the tests' StatusNotifierItem panel.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/vcl/Text.h"
#include "tests/desktopkit/DesktopKit.h"
#include "tests/orvanelite/Radio.h"
#include "tests/sni/Panel.h"
#include "tests/streamkit/FaultServer.h"
#include "tests/streamkit/Icecast.h"
#include "tests/streamkit/MmsServer.h"
#include "tests/streamkit/SoundServer.h"
#include "tests/streamkit/StaticServer.h"
#include "tests/streamkit/Tones.h"
#include "tests/streamkit/TransportStream.h"

namespace {

using lite::Ear;
using lite::Radio;
using sni::Field;
using sni::Panel;
using sni::Quoted;
using sni::SessionBus;
using streamkit::Codec;

const char* const kPython = "/usr/bin/python3";
const std::string kClient = std::string(ORVANE_SOURCE_DIR) + "/tests/mpris/mpris_client.py";
const std::string kNoPlayerLine = "no media-player interface (MPRIS)";

constexpr int kSilence = 0;
constexpr int kToneA = 440;
constexpr int kToneB = 1000;
constexpr int kToneC = 2500;
const std::vector<int> kTones = {kToneA, kToneB, kToneC};

// The station list: three stations, then "default", About and Exit.
enum Position { kA = 0, kB, kC, kStationCount };
const char* const kNames[kStationCount] = {"Tone A", "Tone B [7]", "Тон Ц"};
// The names as the desktop shows them (the menu tag left out).
const char* const kShown[kStationCount] = {"Tone A", "Tone B", "Тон Ц"};
const int kToneOf[kStationCount] = {kToneA, kToneB, kToneC};
const char* const kMounts[kStationCount] = {"/a.mp3", "/b.mp3", "/c.mp3"};

struct World {
  std::unique_ptr<desktopkit::Display> display;  // Xvfb, and no XEmbed tray on it
  streamkit::IcecastServer ice;
  // The radios play through a sound server of the suite's own and are heard on its
  // monitor, which records silence as silence also while a radio has its device closed.
  streamkit::SoundServer pulse;
  std::vector<std::string> stations;  // "name=URL", by position
};
World* world = nullptr;

class MprisEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    world = new World;
    World& w = *world;
    try {
      w.display = std::make_unique<desktopkit::Display>(800, 600);
    } catch (const std::runtime_error& e) {
      FAIL() << e.what();
    }
    ASSERT_TRUE(w.pulse.Start()) << w.pulse.Error();
    std::vector<streamkit::Mount> mounts;
    for (int p = 0; p < kStationCount; ++p)
      mounts.push_back({kMounts[p], Codec::Mp3, kToneOf[p], 44100, 2, "", ""});
    ASSERT_TRUE(w.ice.Start(mounts)) << w.ice.Error();
    for (int p = 0; p < kStationCount; ++p)
      w.stations.push_back(std::string(kNames[p]) + "=" + w.ice.Url(kMounts[p]));
  }
  void TearDown() override {
    delete world;
    world = nullptr;
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new MprisEnvironment);

std::vector<std::string> StationList(int defaultPosition) {
  std::vector<std::string> list = world->stations;
  list.push_back("default=" + std::to_string(defaultPosition));
  list.push_back("О программе=");
  list.push_back("Выход=");
  return list;
}

// A text as the client writes it.
std::string Py(const std::string& text) { return Quoted(text); }

// The tip of the icon of station `position`, alone and with the station's name.
std::string Tip(int position) { return "Radio " + std::to_string(position + 1); }
std::string TipPlaying(int position) { return Tip(position) + "\n" + kShown[position]; }

// The tests' MPRIS client on the bus: one run of mpris_client.py per question, and one
// that writes down every PropertiesChanged while the test runs.
class Client {
 public:
  explicit Client(const SessionBus& bus) : bus_(bus) {
    watcher_ = desktopkit::Process::Start({kPython, kClient, "watch", dir_.File("changes.log")},
                                          {bus.Variable()}, dir_.File("watch.out"),
                                          dir_.File("watch.out"));
    if (!desktopkit::WaitUntil([&] { return !Lines("ready").empty() || !watcher_.Running(); }) ||
        Lines("ready").empty())
      throw std::runtime_error("the MPRIS watcher did not start: " +
                               streamkit::ReadFile(dir_.File("watch.out")));
  }
  ~Client() { watcher_.Stop(); }

  desktopkit::Output Run(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {kPython, kClient};
    argv.insert(argv.end(), args.begin(), args.end());
    return desktopkit::Run(argv, {bus_.Variable()});
  }

  std::vector<std::string> Names() const { return streamkit::Lines(Run({"names"}).out); }
  // The unique name (":1.5") of the connection that owns `name`; empty when none does.
  std::string Owner(const std::string& name) const {
    const auto lines = streamkit::Lines(Run({"owner", name}).out);
    return lines.empty() ? "" : lines[0];
  }
  bool HasName(const std::string& name) const {
    const auto names = Names();
    return std::find(names.begin(), names.end(), name) != names.end();
  }

  // Every property of both interfaces by name ("PlaybackStatus", "Metadata.xesam:title"),
  // as the client writes the values; empty when the player did not answer.
  std::map<std::string, std::string> Props(const std::string& name) const {
    std::map<std::string, std::string> out;
    for (const std::string& line : streamkit::Lines(Run({"get", name}).out)) {
      const auto fields = streamkit::Split(line, "\t");
      for (size_t i = 1; i < fields.size(); ++i) {
        const size_t eq = fields[i].find('=');
        if (eq != std::string::npos)
          out[(fields[0] == "Get" ? "Get." : "") + fields[i].substr(0, eq)] =
              fields[i].substr(eq + 1);
      }
    }
    return out;
  }
  std::string Prop(const std::string& name, const std::string& prop) const {
    const auto props = Props(name);
    const auto it = props.find(prop);
    return it == props.end() ? "(none)" : it->second;
  }

  // Calls a method ("Player.Next", "Quit"); true once the player answered.
  bool Call(const std::string& name, const std::string& method) const {
    return Run({"call", name, method}).out == "answered\n";
  }

  // Calls a method with arguments of a signature ("try" of mpris_client.py):
  // "answered" or "error <name>".
  std::string Try(const std::string& name, const std::string& method, const std::string& signature,
                  const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"try", name, method, signature};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string out = Run(argv).out;
    return out.empty() ? out : out.substr(0, out.size() - 1);
  }

  // The longest time, in ms, that a Get of the player took in `span` of asking one after
  // the other (a Get that failed counts as a minute).
  long SlowestAnswer(const std::string& name, std::chrono::milliseconds span) const {
    long slowest = 0;
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      const desktopkit::Output out = Run({"time", name});
      slowest = std::max(slowest, out.status == 0 ? std::stol("0" + out.out) : 60000L);
    }
    return slowest;
  }

  // The lines of the watcher's log of a kind ("changed", "owner").
  std::vector<std::string> Lines(const std::string& kind) const {
    std::vector<std::string> out;
    for (const std::string& line : streamkit::Lines(streamkit::ReadFile(dir_.File("changes.log"))))
      if (line.rfind(kind, 0) == 0 && (line.size() == kind.size() || line[kind.size()] == '\t'))
        out.push_back(line);
    return out;
  }
  std::string Log() const { return streamkit::ReadFile(dir_.File("changes.log")); }

  // Waits for a PropertiesChanged, among those from `from` on, whose field `field` is `value`.
  bool WaitForChange(size_t from, const std::string& field, const std::string& value) const {
    return streamkit::WaitUntil([&] {
      const auto changes = Lines("changed");
      for (size_t i = from; i < changes.size(); ++i)
        if (Field(changes[i], field) == value) return true;
      return false;
    });
  }

 private:
  const SessionBus& bus_;
  streamkit::ScratchDir dir_{"mpris-client"};
  desktopkit::Process watcher_;
};

// Each radio as a user runs it.
struct RadioCase {
  std::string name;
  lite::Program program;
  std::string identity;  // its title
  bool delayedStart;     // a selection starts the station a second later
};

std::vector<RadioCase> Radios() {
  lite::Program orvane;
  orvane.name = "orvane";
  orvane.libraries = {"libwmvcore.so", "libgain.so"};
  orvane.trace = "win32,wmvcore";
  orvane.environment = {};
  orvane.deviceReopens = true;  // it opens the device anew for each station
  return {{"orvane", orvane, "Онлайн-радиоприемник, Quelbrin Inc.", true},
          {"orvanelite", lite::Program{}, "Онлайн-радиоприемник BASS, Quelbrin Inc.", false}};
}

std::string CaseName(const ::testing::TestParamInfo<RadioCase>& info) { return info.param.name; }

class MediaPlayer : public ::testing::TestWithParam<RadioCase> {
 protected:
  void SetUp() override { ASSERT_NE(world, nullptr); }

  lite::Program ProgramOn(const std::string& busVariable) const {
    lite::Program program = GetParam().program;
    program.environment.push_back(busVariable);
    program.soundServer = &world->pulse;
    return program;
  }
  std::string BusName() const { return "org.mpris.MediaPlayer2." + GetParam().name; }

  // Starts the radio on the test list, waits until its items are on the panel, its
  // player on the bus, and the station's tone plays.
  void StartPlaying(Radio& radio, Ear& ear, const Panel& panel, const Client& client,
                    int position) {
    radio.WriteStations(StationList(position));
    ASSERT_TRUE(radio.Start([&] { return panel.LiveItems().size() >= 5; }))
        << radio.Log() << panel.AllLogs();
    ASSERT_TRUE(streamkit::WaitUntil([&] { return client.HasName(BusName()); }))
        << radio.Log() << radio.Trace();
    ASSERT_TRUE(ear.WaitFor(kToneOf[position], 0)) << ear.Describe(0, ear.Now()) << "\n"
                                                   << radio.Log();
  }

  // The tips of the five items by item; waits until the icon of `position` (-1: none)
  // carries what plays and the other four their own tips.
  static bool TipsShow(Panel& panel, int position, std::string* seen) {
    return streamkit::WaitUntil([&] {
      seen->clear();
      std::vector<std::string> tips;
      for (const std::string& item : panel.LiveItems()) {
        const auto props = panel.Props(item);
        if (props) tips.push_back(props->tip);
      }
      for (const auto& tip : tips) *seen += tip + " ";
      if (tips.size() != 5) return false;
      for (int p = 0; p < 5; ++p) {
        const std::string wanted = Quoted(p == position ? TipPlaying(p) : Tip(p));
        if (std::count(tips.begin(), tips.end(), wanted) != 1) return false;
      }
      return true;
    });
  }
};

TEST_P(MediaPlayer, TellsWhatPlaysAndTheTipOfTheSelectedIconSaysItToo) {
  SessionBus bus;
  Panel panel(bus);
  Client client(bus);
  Radio radio(*world->display, ProgramOn(bus.Variable()));
  Ear ear(radio.Played(), kTones);
  StartPlaying(radio, ear, panel, client, kA);
  if (HasFailure()) return;

  auto props = client.Props(BusName());
  const std::map<std::string, std::string> expected = {
      {"Identity", Py(GetParam().identity)},
      {"DesktopEntry", Py(GetParam().name)},
      {"CanQuit", "true"},
      {"CanRaise", "false"},
      {"HasTrackList", "false"},
      {"SupportedUriSchemes", "[]"},
      {"SupportedMimeTypes", "[]"},
      {"PlaybackStatus", "\"Playing\""},
      {"Get.PlaybackStatus", "\"Playing\""},
      {"Metadata.xesam:album", Py(kShown[kA])},
      {"Metadata.xesam:title", Py(kShown[kA])},  // the station sends no title
      {"Metadata.mpris:trackid", Py("/" + GetParam().name + "/station/0")},
      {"CanGoNext", "true"},
      {"CanGoPrevious", "true"},
      {"CanPlay", "true"},
      {"CanPause", "true"},
      {"CanControl", "true"},
      {"CanSeek", "false"},
      {"Volume", "1.0"},
      {"Rate", "1.0"},
      {"MinimumRate", "1.0"},
      {"MaximumRate", "1.0"},
      {"Position", "0:Int64"},
  };
  for (const auto& [prop, value] : expected) EXPECT_EQ(props[prop], value) << prop;

  // The interfaces as they describe themselves.
  const std::string xml = client.Run({"introspect", BusName()}).out;
  for (const char* part : {"<interface name=\"org.mpris.MediaPlayer2\">",
                           "<interface name=\"org.mpris.MediaPlayer2.Player\">",
                           "<property name=\"Metadata\" type=\"a{sv}\" access=\"read\"/>",
                           "<method name=\"PlayPause\"/>", "<signal name=\"PropertiesChanged\">"})
    EXPECT_NE(xml.find(part), std::string::npos) << part << "\n" << xml;

  // A Set of the rate changes nothing (a radio has none); a read-only property refuses
  // it. The volume has a suite of its own (tests/volume).
  EXPECT_EQ(client.Run({"set", BusName(), "Rate", "0.5"}).out, "answered\n");
  EXPECT_EQ(client.Prop(BusName(), "Rate"), "1.0");
  EXPECT_NE(client.Run({"set", BusName(), "Position", "5"}).status, 0);

  // The tip of the selected station's icon carries its name; the others their own.
  std::string tips;
  EXPECT_TRUE(TipsShow(panel, kA, &tips)) << tips << "\n" << panel.AllLogs();
  // A panel that restarts reads the same tips.
  panel.Stop();
  panel.Start();
  ASSERT_TRUE(panel.WaitForLines("registered", 5)) << panel.AllLogs();
  EXPECT_TRUE(TipsShow(panel, kA, &tips)) << tips << "\n" << panel.AllLogs();

  // Another station: its icon carries what plays, the first icon its own tip again.
  const size_t changes = client.Lines("changed").size();
  ASSERT_TRUE(client.Call(BusName(), "Player.Next"));
  EXPECT_TRUE(client.WaitForChange(changes, "Metadata.xesam:album", Py(kShown[kB])))
      << client.Log();
  EXPECT_TRUE(TipsShow(panel, kB, &tips)) << tips << "\n" << panel.AllLogs();
  EXPECT_TRUE(ear.WaitFor(kToneB, ear.Now())) << ear.Describe(0, ear.Now());

  // Quit ends the program as Exit does: status 0, its icons and its name leave the bus.
  const size_t owners = client.Lines("owner").size();
  ASSERT_TRUE(client.Call(BusName(), "Quit"));
  EXPECT_EQ(radio.WaitForEnd(), 0) << radio.Log();
  EXPECT_TRUE(streamkit::WaitUntil([&] { return panel.LiveItems().empty(); }));
  EXPECT_FALSE(client.HasName(BusName()));
  EXPECT_TRUE(streamkit::WaitUntil([&] {
    const auto lines = client.Lines("owner");
    return lines.size() > owners && Field(lines.back(), "new") == "no";
  })) << client.Log();
}

// What a radio cannot do answers as a player without that capability does, and a call
// whose arguments do not fit is refused, changing nothing.
struct WrongCall {
  const char* method;
  const char* signature;
  std::vector<std::string> args;
  const char* answer;
};

TEST_P(MediaPlayer, CallsWithArgumentsThatDoNotFitAreRefusedAndChangeNothing) {
  const std::string invalid = "error org.freedesktop.DBus.Error.InvalidArgs";
  const std::string player = "org.mpris.MediaPlayer2.Player";
  const std::vector<WrongCall> calls = {
      {"Player.Next", "s", {"x"}, invalid.c_str()},
      {"Player.Previous", "i", {"1"}, invalid.c_str()},
      {"Player.Pause", "b", {"true"}, invalid.c_str()},
      {"Player.Stop", "s", {"now"}, invalid.c_str()},
      {"Quit", "b", {"true"}, invalid.c_str()},
      {"Raise", "s", {"x"}, invalid.c_str()},
      // CanSeek is false: Seek and SetPosition have no effect.
      {"Player.Seek", "x", {"5000000"}, "answered"},
      {"Player.Seek", "", {}, invalid.c_str()},
      {"Player.Seek", "s", {"5"}, invalid.c_str()},
      {"Player.SetPosition", "ox", {"/" + GetParam().name + "/station/0", "0"}, "answered"},
      {"Player.SetPosition", "x", {"0"}, invalid.c_str()},
      // No URI schemes: no address is opened.
      {"Player.OpenUri",
       "s",
       {"http://127.0.0.1:9/radio"},
       "error org.freedesktop.DBus.Error.NotSupported"},
      {"Player.OpenUri", "ss", {"http://127.0.0.1:9/radio", "x"}, invalid.c_str()},
      {"Properties.Set", "ssv", {player, "Volume", "s:loud"}, invalid.c_str()},
      {"Properties.Set", "ssv", {player, "Volume", "i:1"}, invalid.c_str()},
      {"Properties.Set", "sss", {player, "Volume", "0.5"}, invalid.c_str()},
      {"Properties.Set", "ssv", {player, "Rate", "s:fast"}, invalid.c_str()},
      {"Properties.Get", "s", {player}, invalid.c_str()},
      {"Properties.GetAll", "ss", {player, "Volume"}, invalid.c_str()},
  };
  SessionBus bus;
  Panel panel(bus);
  Client client(bus);
  Radio radio(*world->display, ProgramOn(bus.Variable()));
  Ear ear(radio.Played(), kTones);
  StartPlaying(radio, ear, panel, client, kA);
  if (HasFailure()) return;
  for (const WrongCall& call : calls) {
    SCOPED_TRACE(std::string(call.method) + " (" + call.signature + ")");
    EXPECT_EQ(client.Try(BusName(), call.method, call.signature, call.args), call.answer);
  }
  // The station plays on, the player as it was.
  const size_t from = ear.Now();
  EXPECT_TRUE(ear.WaitFor(kToneA, from)) << ear.Describe(from, ear.Now());
  EXPECT_EQ(client.Prop(BusName(), "PlaybackStatus"), "\"Playing\"");
  EXPECT_EQ(client.Prop(BusName(), "Metadata.xesam:album"), Py(kShown[kA]));
  EXPECT_EQ(client.Prop(BusName(), "Volume"), "1.0");
  EXPECT_TRUE(radio.IsRunning());
  ASSERT_TRUE(client.Call(BusName(), "Quit"));
  EXPECT_EQ(radio.WaitForEnd(), 0) << radio.Log();
}

// Programs of the desktop that stop answering cost the radio nothing: its player answers
// within a second while they hang.
TEST_P(MediaPlayer, AnswersWithinASecondWhileTheNotificationServerHangs) {
  SessionBus bus;
  Panel panel(bus, {.notifications = false});
  Client client(bus);
  Radio radio(*world->display, ProgramOn(bus.Variable()));
  Ear ear(radio.Played(), kTones);
  StartPlaying(radio, ear, panel, client, kA);
  if (HasFailure()) return;
  const std::vector<std::string> items = panel.LiveItems();
  ASSERT_FALSE(items.empty());
  // About: a balloon for each entry of the menu, none of them answered.
  constexpr int kAbout = kStationCount + 1;
  ASSERT_TRUE(radio.ChooseFromMenu(kAbout, [&] { return panel.Call(items[0], "ContextMenu"); }))
      << radio.Trace();
  ASSERT_TRUE(panel.WaitForLines("held", 1)) << panel.AllLogs();
  EXPECT_LT(client.SlowestAnswer(BusName(), std::chrono::seconds(7)), 1000) << radio.Trace();
  // The server was asked for its capabilities once, and nothing else waits on it.
  EXPECT_EQ(panel.Lines("capabilities-asked").size(), 1u) << panel.AllLogs();
  EXPECT_TRUE(client.Call(BusName(), "Player.Next"));
  EXPECT_TRUE(ear.WaitFor(kToneB, ear.Now())) << ear.Describe(0, ear.Now());
}

TEST_P(MediaPlayer, AnswersWithinASecondWhileTheTrayWatcherHangs) {
  SessionBus bus;
  // The watcher answers the first question, then nothing.
  Panel panel(bus, {.watcherAnswers = 1});
  Client client(bus);
  Radio radio(*world->display, ProgramOn(bus.Variable()));
  Ear ear(radio.Played(), kTones);
  radio.WriteStations(StationList(kA));
  ASSERT_TRUE(radio.Start([&] { return !panel.Lines("held").empty(); }))
      << radio.Log() << panel.AllLogs();
  ASSERT_TRUE(
      streamkit::WaitUntil([&] { return client.HasName(BusName()); }, std::chrono::seconds(15)))
      << radio.Trace();
  EXPECT_LT(client.SlowestAnswer(BusName(), std::chrono::seconds(7)), 1000) << radio.Trace();
  EXPECT_TRUE(ear.WaitFor(kToneA, 0)) << ear.Describe(0, ear.Now());
  ASSERT_TRUE(client.Call(BusName(), "Quit"));
  EXPECT_EQ(radio.WaitForEnd(), 0) << radio.Log();
}

// The commands of the media controls, one after the other, each heard, shown in the
// player's state and told in PropertiesChanged.
struct Step {
  const char* method;
  int position;        // the station selected after it
  const char* status;  // PlaybackStatus after it
  bool heard;          // its tone plays (or silence)
};

TEST_P(MediaPlayer, NextPreviousPauseAndPlayAreHeardAndTold) {
  SessionBus bus;
  Panel panel(bus);
  Client client(bus);
  Radio radio(*world->display, ProgramOn(bus.Variable()));
  Ear ear(radio.Played(), kTones);
  StartPlaying(radio, ear, panel, client, kA);
  if (HasFailure()) return;

  const Step steps[] = {
      {"Player.Next", kB, "Playing", true},      {"Player.Next", kC, "Playing", true},
      {"Player.Next", kA, "Playing", true},      // after the last station, the first
      {"Player.Previous", kC, "Playing", true},  // before the first, the last
      {"Player.Previous", kB, "Playing", true},  {"Player.Pause", kB, "Paused", false},
      {"Player.Play", kB, "Playing", true},      {"Player.PlayPause", kB, "Paused", false},
      {"Player.PlayPause", kB, "Playing", true}, {"Player.Stop", kB, "Paused", false},
      {"Player.Next", kC, "Playing", true},  // a new selection plays, paused or not
  };
  const std::string player = client.Owner(BusName());
  ASSERT_EQ(player.rfind(":", 0), 0u) << player;
  std::string before = "Playing";
  for (const Step& step : steps) {
    SCOPED_TRACE(step.method);
    const size_t changes = client.Lines("changed").size();
    const size_t from = ear.Now();
    ASSERT_TRUE(client.Call(BusName(), step.method)) << radio.Log();
    const int tone = step.heard ? kToneOf[step.position] : kSilence;
    const auto heard = ear.WaitFor(tone, from, step.heard ? 10 : 30);
    ASSERT_TRUE(heard) << "never heard " << tone << ": " << ear.Describe(from, ear.Now());
    if (!step.heard) {
      // Silent it stays: no start follows a pause, however long it waits.
      ASSERT_TRUE(ear.WaitUntilPlayed(*heard + 50));
      EXPECT_EQ(ear.Count(kSilence, *heard, *heard + 50), 50u) << ear.Describe(*heard, *heard + 50);
    }
    EXPECT_EQ(client.Prop(BusName(), "PlaybackStatus"), Py(step.status));
    EXPECT_EQ(client.Prop(BusName(), "Metadata.xesam:album"), Py(kShown[step.position]));
    if (before != step.status)
      EXPECT_TRUE(client.WaitForChange(changes, "PlaybackStatus", Py(step.status))) << client.Log();
    else
      EXPECT_TRUE(client.WaitForChange(changes, "Metadata.xesam:album", Py(kShown[step.position])))
          << client.Log();
    before = step.status;
    // The player's own connection sent them, on the player's interface.
    for (const std::string& line : client.Lines("changed")) {
      EXPECT_EQ(Field(line, "sender"), player) << line;
      EXPECT_EQ(Field(line, "interface"), "org.mpris.MediaPlayer2.Player") << line;
    }
    if (HasFailure()) return;
  }
  ASSERT_TRUE(client.Call(BusName(), "Quit"));
  EXPECT_EQ(radio.WaitForEnd(), 0) << radio.Log();
}

// A pause right after a new selection: the start that the selection set going must not
// play the station afterwards (orvane starts it a second later; orvanelite at once).
TEST_P(MediaPlayer, PauseRightAfterNextLeavesTheNewStationSilent) {
  SessionBus bus;
  Panel panel(bus);
  Client client(bus);
  Radio radio(*world->display, ProgramOn(bus.Variable()));
  Ear ear(radio.Played(), kTones);
  StartPlaying(radio, ear, panel, client, kA);
  if (HasFailure()) return;

  const size_t from = ear.Now();
  // Both from one client, one right after the other's answer: well within the second
  // of orvane's delayed start, however loaded the machine.
  const desktopkit::Output both = client.Run({"call", BusName(), "Player.Next", "Player.Pause"});
  ASSERT_EQ(both.out, "answered\nanswered\n") << both.err;
  const auto silent = ear.WaitFor(kSilence, from, 30);
  ASSERT_TRUE(silent) << ear.Describe(from, ear.Now());
  ASSERT_TRUE(ear.WaitUntilPlayed(*silent + 50));
  EXPECT_EQ(ear.Count(kSilence, *silent, *silent + 50), 50u) << ear.Describe(*silent, *silent + 50);
  if (GetParam().delayedStart) {
    // The pause came within the second of the delayed start: station B never played.
    EXPECT_EQ(ear.Count(kToneB, from, ear.Now()), 0u) << ear.Describe(from, ear.Now());
  }
  EXPECT_EQ(client.Prop(BusName(), "PlaybackStatus"), "\"Paused\"");
  EXPECT_EQ(client.Prop(BusName(), "Metadata.xesam:album"), Py(kShown[kB]));
  ASSERT_TRUE(client.Call(BusName(), "Quit"));
  EXPECT_EQ(radio.WaitForEnd(), 0) << radio.Log();
}

TEST_P(MediaPlayer, SecondCopyTakesANameOfItsOwn) {
  SessionBus bus;
  Panel panel(bus);
  Client client(bus);
  Radio first(*world->display, ProgramOn(bus.Variable()));
  Ear ear(first.Played(), kTones);
  StartPlaying(first, ear, panel, client, kA);
  if (HasFailure()) return;
  Radio second(*world->display, ProgramOn(bus.Variable()));
  second.WriteStations(StationList(kB));
  ASSERT_TRUE(second.Start([&] { return panel.LiveItems().size() >= 10; })) << second.Log();
  const std::string own = BusName() + ".instance" + std::to_string(second.Pid());
  ASSERT_TRUE(streamkit::WaitUntil([&] { return client.HasName(own); }))
      << client.Run({"names"}).out << second.Log();
  EXPECT_EQ(client.Prop(own, "Metadata.xesam:album"), Py(kShown[kB]));
  EXPECT_EQ(client.Prop(BusName(), "Metadata.xesam:album"), Py(kShown[kA]));
  // Quit through its own name ends the second copy alone.
  ASSERT_TRUE(client.Call(own, "Quit"));
  EXPECT_EQ(second.WaitForEnd(), 0) << second.Log();
  EXPECT_TRUE(streamkit::WaitUntil([&] { return !client.HasName(own); }));
  EXPECT_TRUE(client.HasName(BusName()));
  ASSERT_TRUE(client.Call(BusName(), "Quit"));
  EXPECT_EQ(first.WaitForEnd(), 0) << first.Log();
}

TEST_P(MediaPlayer, WithoutASessionBusTheRadioSaysSoOnceAndPlays) {
  streamkit::ScratchDir dir("mpris-no-bus");
  Radio radio(*world->display,
              ProgramOn("DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir.File("no-bus-here")));
  Ear ear(radio.Played(), kTones);
  radio.WriteStations(StationList(kC));
  ASSERT_TRUE(radio.Start([&] { return radio.CountInTrace("Shell_NotifyIconA(NIM_ADD") >= 5; }))
      << radio.Log();
  EXPECT_TRUE(ear.WaitFor(kToneC, 0)) << ear.Describe(0, ear.Now()) << radio.Log();
  // The tip of the selected icon still says what plays (the model of the tray has it).
  EXPECT_TRUE(radio.WaitForTrace("Shell_NotifyIconW(NIM_MODIFY")) << radio.Trace();
  const auto tips = radio.TraceLines("Shell_NotifyIconW(NIM_MODIFY");
  EXPECT_NE(tips.back().find("uID=" + std::to_string(4 - kC)), std::string::npos) << tips.back();
  EXPECT_NE(tips.back().find("szTip=" + Quoted(TipPlaying(kC))), std::string::npos) << tips.back();
  // Once in the whole run, and no balloon: counted when the radio has ended (no tray to
  // click its end on).
  kill(radio.Pid(), SIGTERM);
  ASSERT_TRUE(radio.WaitForEnd().has_value()) << radio.Log();
  EXPECT_EQ(streamkit::Split(radio.Log(), kNoPlayerLine).size(), 2u) << radio.Log();
  EXPECT_EQ(radio.CountInTrace("szInfo=\""), 0u) << radio.Trace();
}

// Titles the station sends, set through icecast's admin interface: the title in the
// metadata and on the tip's last line; cut to fit the tip. The texts as the station sends
// them and as the desktop is to show them.
struct TitleCase {
  const char* name;
  std::string sent;
  std::string shown;
};

TEST_P(MediaPlayer, TitleOfTheStationReachesTheMetadataAndTheTip) {
  const TitleCase cases[] = {
      {"plain", "Artist - Song", "Artist - Song"},
      {"UTF-8 beyond code page 1251", "Sigur Rós — 日本の歌 ♫", "Sigur Rós — 日本の歌 ♫"},
      {"code page 1251 bytes", "\xc1\xe0\xf0\xe4 - \xcf\xe5\xf1\xed\xff", "Бард - Песня"},
      {"control characters", "One\x01Two\x1b[0m\tThree", "OneTwo[0m Three"},
      {"longer than a tip", std::string(200, 'x'), std::string(200, 'x')},
  };
  SessionBus bus;
  Panel panel(bus);
  Client client(bus);
  Radio radio(*world->display, ProgramOn(bus.Variable()));
  Ear ear(radio.Played(), kTones);
  StartPlaying(radio, ear, panel, client, kA);
  if (HasFailure()) return;
  for (const TitleCase& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t changes = client.Lines("changed").size();
    ASSERT_TRUE(world->ice.SetTitle(kMounts[kA], c.sent));
    EXPECT_TRUE(client.WaitForChange(changes, "Metadata.xesam:title", Py(c.shown))) << client.Log();
    EXPECT_EQ(client.Prop(BusName(), "Metadata.xesam:album"), Py(kShown[kA]));
    // The tip: the icon's own, the station, the title, cut to 127 characters with "…".
    std::u16string tip = Utf8ToWide(TipPlaying(kA) + "\n" + c.shown);
    if (tip.size() > 127) tip = tip.substr(0, 126) + u"…";
    EXPECT_TRUE(panel.WaitForItem(WideToUtf8(tip))) << panel.AllLogs();
  }
  ASSERT_TRUE(client.Call(BusName(), "Quit"));
  EXPECT_EQ(radio.WaitForEnd(), 0) << radio.Log();
}

// Titles that come inside the stream rather than in ICY packets: the title of a Windows
// Media station (its ASF header, from VLC's MMS output), the comments of each new part
// of a chained Ogg stream, one after the other, and the timed ID3 tags of an HLS station's
// MPEG-TS segments, each in the encoding its frame declares.
TEST_P(MediaPlayer, TitlesOfAWindowsMediaAChainedOggAndAnHlsStationArrive) {
  streamkit::ScratchDir dir("mpris-titles");
  ASSERT_TRUE(streamkit::MakeToneFile(dir.File("show.wma"), Codec::WmaInAsf, kToneA, 60.0));
  streamkit::MmsServer mms;
  ASSERT_TRUE(mms.Start(dir.File("show.wma"), "Morning Show - Tone")) << mms.Error();
  ASSERT_TRUE(streamkit::MakeToneFile(dir.File("one.ogg"), Codec::OggVorbis, kToneB, 3.0, 44100, 2,
                                      "Part One"));
  ASSERT_TRUE(streamkit::MakeToneFile(dir.File("two.ogg"), Codec::OggVorbis, kToneC, 3.0, 44100, 2,
                                      "Part Two"));
  streamkit::FaultServer http;
  // Served over and over: one, two, one, two...
  http.Route("/chain.ogg", streamkit::Reply::Live("application/ogg",
                                                  streamkit::ReadFile(dir.File("one.ogg")) +
                                                      streamkit::ReadFile(dir.File("two.ogg"))));

  // A live HLS station of three segments of four seconds (no end: the radio waits for more).
  // Each segment is longer than the radio reads ahead, so each title comes on its own.
  const std::vector<std::pair<std::string, std::string>> hlsTitles = {
      {std::string("\0Caf\xE9", 5), "Café"},                     // ISO-8859-1
      {"\x01\xFF\xFE\x11\x04\x35\x04\x42\x04\x30\x04", "Бета"},  // UTF-16
      {"\x03Gamma \xE2\x99\xAB", "Gamma ♫"}};                    // UTF-8
  ASSERT_TRUE(streamkit::MakeToneFile(dir.File("four.aac"), Codec::Aac, kToneA, 4.0));
  streamkit::StaticServer web;
  ASSERT_TRUE(web.Start()) << web.Error();
  streamkit::TransportStreamWriter ts;
  std::vector<std::string> names;
  for (size_t i = 0; i < hlsTitles.size(); ++i) {
    names.push_back("seg" + std::to_string(i) + ".ts");
    ASSERT_TRUE(web.Put(names.back(), ts.Segment(streamkit::ReadFile(dir.File("four.aac")),
                                                 streamkit::Id3v24Tag(hlsTitles[i].first))));
  }
  ASSERT_TRUE(web.Put("live.m3u8", streamkit::HlsPlaylist(names, 4, false)));

  SessionBus bus;
  Panel panel(bus);
  Client client(bus);
  Radio radio(*world->display, ProgramOn(bus.Variable()));
  radio.WriteStations({"Windows Media=" + mms.Url("mmsh"), "Chained Ogg=" + http.Url("/chain.ogg"),
                       "HLS=" + web.Url("/live.m3u8"), "default=0", "О программе=", "Выход="});
  ASSERT_TRUE(radio.Start([&] { return panel.LiveItems().size() >= 5; }))
      << radio.Log() << panel.AllLogs();
  ASSERT_TRUE(streamkit::WaitUntil([&] { return client.HasName(BusName()); })) << radio.Log();

  EXPECT_TRUE(streamkit::WaitUntil(
      [&] { return client.Prop(BusName(), "Metadata.xesam:title") == Py("Morning Show - Tone"); },
      std::chrono::seconds(60)))
      << client.Log() << radio.Log();
  EXPECT_EQ(client.Prop(BusName(), "Metadata.xesam:album"), Py("Windows Media"));
  EXPECT_TRUE(panel.WaitForItem("Radio 1\nWindows Media\nMorning Show - Tone")) << panel.AllLogs();

  // The titles told since change `from`, each change once, leaving out the station's
  // name (told while no title has come yet).
  auto titlesSince = [&](size_t from, const std::string& station) {
    std::vector<std::string> titles;
    const auto changed = client.Lines("changed");
    for (size_t i = from; i < changed.size(); ++i) {
      const std::string title = Field(changed[i], "Metadata.xesam:title");
      if (title.empty() || title == Py(station)) continue;
      if (titles.empty() || titles.back() != title) titles.push_back(title);
    }
    return titles;
  };
  const size_t changes = client.Lines("changed").size();
  ASSERT_TRUE(client.Call(BusName(), "Player.Next"));
  EXPECT_TRUE(streamkit::WaitUntil(
      [&] {
        const auto titles = titlesSince(changes, "Chained Ogg");
        return std::count(titles.begin(), titles.end(), Py("Part One")) >= 2;
      },
      std::chrono::seconds(60)))
      << client.Log() << radio.Log();
  // Each part's title as it comes: the two parts by turns (a listener joins the live
  // stream wherever it stands); never the title of the station before.
  const auto titles = titlesSince(changes, "Chained Ogg");
  ASSERT_GE(titles.size(), 3u) << client.Log();
  for (size_t i = 0; i < titles.size(); ++i) {
    EXPECT_TRUE(titles[i] == Py("Part One") || titles[i] == Py("Part Two")) << titles[i];
    if (i > 0) EXPECT_NE(titles[i], titles[i - 1]);
  }
  EXPECT_TRUE(panel.WaitForItem("Radio 2\nChained Ogg\nPart One") ||
              panel.WaitForItem("Radio 2\nChained Ogg\nPart Two"))
      << panel.AllLogs();

  const size_t hlsChanges = client.Lines("changed").size();
  ASSERT_TRUE(client.Call(BusName(), "Player.Next"));
  EXPECT_TRUE(streamkit::WaitUntil(
      [&] { return client.Prop(BusName(), "Metadata.xesam:title") == Py("Gamma ♫"); },
      std::chrono::seconds(60)))
      << client.Log() << radio.Log();
  // Every segment's title in turn; none of the chained Ogg station's.
  std::vector<std::string> hlsWanted;
  for (const auto& [frame, read] : hlsTitles) hlsWanted.push_back(Py(read));
  EXPECT_EQ(titlesSince(hlsChanges, "HLS"), hlsWanted) << client.Log();
  EXPECT_TRUE(panel.WaitForItem("Radio 3\nHLS\nGamma ♫")) << panel.AllLogs();

  ASSERT_TRUE(client.Call(BusName(), "Quit"));
  EXPECT_EQ(radio.WaitForEnd(), 0) << radio.Log();
}

INSTANTIATE_TEST_SUITE_P(Radios, MediaPlayer, ::testing::ValuesIn(Radios()), CaseName);

}  // namespace
