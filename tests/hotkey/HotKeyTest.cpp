// The hot key where no program may grab keys, and the radio driven from its command
// line, for both radios.
//
// On a headless sway (a Wayland session with no X server), the radio asks the desktop
// portal for its hot key as a global shortcut; the portal is the tests' own
// (test_portal.py), on a session bus of the test's own, and writes down what it is
// asked. Each Activated it sends steps the stations, heard on the monitor of a
// PulseAudio server of the suite's own. A portal that refuses, or none, leaves the
// radio without a hot key, said once.
//
// On Xvfb, every command of the command line (`orvane --next`, ...) reaches the running
// radio over the session bus: heard, and read back from its media-player state with the
// MPRIS suite's client; with no radio running the commands say so and end with 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/desktopkit/DesktopKit.h"
#include "tests/orvanelite/Radio.h"
#include "tests/sni/Panel.h"
#include "tests/sni/Waybar.h"
#include "tests/streamkit/Icecast.h"
#include "tests/streamkit/SoundServer.h"
#include "tests/streamkit/Tones.h"

namespace {

using lite::Ear;
using lite::Radio;
using sni::Field;
using sni::Panel;
using sni::Quoted;
using sni::SessionBus;
using streamkit::Codec;

const char* const kPython = "/usr/bin/python3";
const std::string kPortal = std::string(ORVANE_SOURCE_DIR) + "/tests/hotkey/test_portal.py";
const std::string kMprisClient = std::string(ORVANE_SOURCE_DIR) + "/tests/mpris/mpris_client.py";

constexpr int kSilence = 0;
constexpr int kToneA = 440;
constexpr int kToneB = 1000;
constexpr int kToneC = 2500;
const std::vector<int> kTones = {kToneA, kToneB, kToneC};

// The station list: three stations, then "default", About and Exit.
enum Position { kA = 0, kB, kC, kStationCount };
const char* const kNames[kStationCount] = {"Tone A", "Tone B", "Tone C"};
const int kToneOf[kStationCount] = {kToneA, kToneB, kToneC};
const char* const kMounts[kStationCount] = {"/a.mp3", "/b.mp3", "/c.mp3"};

struct World {
  std::unique_ptr<desktopkit::Display> display;  // Xvfb, and no XEmbed tray on it
  streamkit::IcecastServer ice;
  streamkit::SoundServer pulse;
  std::vector<std::string> stations;  // "name=URL", by position
};
World* world = nullptr;

class HotKeyEnvironment : public ::testing::Environment {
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
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new HotKeyEnvironment);

std::vector<std::string> StationList(int defaultPosition) {
  std::vector<std::string> list = world->stations;
  list.push_back("default=" + std::to_string(defaultPosition));
  list.push_back("О программе=");
  list.push_back("Выход=");
  return list;
}

struct RadioCase {
  std::string name;
  lite::Program program;
};

std::vector<RadioCase> Radios() {
  lite::Program orvane;
  orvane.name = "orvane";
  orvane.libraries = {"libwmvcore.so", "libgain.so"};
  orvane.trace = "win32,wmvcore";
  orvane.environment = {};
  return {{"orvane", orvane}, {"orvanelite", lite::Program{}}};
}

std::string CaseName(const ::testing::TestParamInfo<RadioCase>& info) { return info.param.name; }

// The program's command line, as a user runs it beside the radio: the built program,
// on the session bus `busVariable`.
desktopkit::Output Command(const std::string& program, const std::vector<std::string>& args,
                           const std::string& busVariable) {
  std::vector<std::string> argv = {std::string(ORVANE_BIN_DIR) + "/" + program};
  argv.insert(argv.end(), args.begin(), args.end());
  return desktopkit::Run(argv, {busVariable, "DISPLAY=", "WAYLAND_DISPLAY="},
                         std::chrono::seconds(60));
}

// A property of the player's interfaces ("PlaybackStatus", "Metadata.xesam:album") as
// the MPRIS suite's client writes it; "(none)" when the player did not answer.
std::string PlayerProp(const std::string& busVariable, const std::string& program,
                       const std::string& prop) {
  const desktopkit::Output out = desktopkit::Run(
      {kPython, kMprisClient, "get", "org.mpris.MediaPlayer2." + program}, {busVariable});
  for (const std::string& line : streamkit::Lines(out.out)) {
    const std::string value = Field(line, prop);
    if (!value.empty()) return value;
  }
  return "(none)";
}

bool HasPlayer(const std::string& busVariable, const std::string& program) {
  const desktopkit::Output out = desktopkit::Run({kPython, kMprisClient, "names"}, {busVariable});
  const auto names = streamkit::Lines(out.out);
  return std::find(names.begin(), names.end(), "org.mpris.MediaPlayer2." + program) != names.end();
}

// The lines of the program's standard error that contain `text`.
size_t LinesWith(const std::string& log, const std::string& text) {
  size_t n = 0;
  for (const std::string& line : streamkit::Lines(log))
    if (line.find(text) != std::string::npos) ++n;
  return n;
}

// --- The command line

class CommandLine : public ::testing::TestWithParam<RadioCase> {
 protected:
  void SetUp() override { ASSERT_NE(world, nullptr); }
  const std::string& Name() const { return GetParam().name; }
};

// A command, what the radio plays after it and what its player says.
struct Step {
  std::vector<std::string> args;
  int position;        // the station selected after it
  const char* status;  // PlaybackStatus after it
};

TEST_P(CommandLine, EveryCommandReachesTheRunningRadio) {
  SessionBus bus;
  Panel panel(bus);
  lite::Program program = GetParam().program;
  program.environment.push_back(bus.Variable());
  program.soundServer = &world->pulse;
  Radio radio(*world->display, program);
  Ear ear(radio.Played(), kTones);
  radio.WriteStations(StationList(kA));
  ASSERT_TRUE(radio.Start([&] { return panel.LiveItems().size() >= 5; }))
      << radio.Log() << panel.AllLogs();
  ASSERT_TRUE(streamkit::WaitUntil([&] { return HasPlayer(bus.Variable(), Name()); }))
      << radio.Log();
  ASSERT_TRUE(ear.WaitFor(kToneA, 0)) << ear.Describe(0, ear.Now()) << radio.Log();

  const Step steps[] = {
      {{"--next"}, kB, "Playing"},         {{"--previous"}, kA, "Playing"},
      {{"--station", "3"}, kC, "Playing"}, {{"--station=2"}, kB, "Playing"},
      {{"--pause"}, kB, "Paused"},         {{"--play"}, kB, "Playing"},
  };
  for (const Step& step : steps) {
    const std::string what = step.args[0] + (step.args.size() > 1 ? " " + step.args[1] : "");
    SCOPED_TRACE(what);
    const size_t from = ear.Now();
    const desktopkit::Output out = Command(Name(), step.args, bus.Variable());
    ASSERT_EQ(out.status, 0) << out.err << radio.Log();
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(out.err, "");
    const bool heard = std::string(step.status) == "Playing";
    const int tone = heard ? kToneOf[step.position] : kSilence;
    ASSERT_TRUE(ear.WaitFor(tone, from, heard ? 10 : 20))
        << "never heard " << tone << ": " << ear.Describe(from, ear.Now()) << radio.Log();
    EXPECT_EQ(PlayerProp(bus.Variable(), Name(), "PlaybackStatus"), Quoted(step.status));
    EXPECT_EQ(PlayerProp(bus.Variable(), Name(), "Metadata.xesam:album"),
              Quoted(kNames[step.position]));
    if (HasFailure()) return;
  }

  // A station the list does not have: said, status 2, and the radio plays on.
  for (const char* number : {"4", "99"}) {
    SCOPED_TRACE(number);
    const desktopkit::Output out = Command(Name(), {"--station", number}, bus.Variable());
    EXPECT_EQ(out.status, 2) << out.err;
    EXPECT_EQ(out.err,
              Name() + ": there is no station " + number + ": the list holds 3 stations\n");
  }
  const size_t from = ear.Now();
  EXPECT_TRUE(ear.WaitFor(kToneB, from, 20)) << ear.Describe(from, ear.Now());
  EXPECT_EQ(PlayerProp(bus.Variable(), Name(), "Metadata.xesam:album"), Quoted(kNames[kB]));

  // --quit ends it as Exit does.
  const desktopkit::Output quit = Command(Name(), {"--quit"}, bus.Variable());
  EXPECT_EQ(quit.status, 0) << quit.err;
  EXPECT_EQ(radio.WaitForEnd(), 0) << radio.Log();
  EXPECT_TRUE(streamkit::WaitUntil([&] { return panel.LiveItems().empty(); }));

  // Now none runs: every command says so and ends with 1.
  const std::vector<std::vector<std::string>> commands = {
      {"--next"}, {"--previous"}, {"--station", "1"}, {"--pause"}, {"--play"}, {"--quit"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    const desktopkit::Output out = Command(Name(), args, bus.Variable());
    EXPECT_EQ(out.status, 1) << out.err;
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(out.err, Name() + ": no " + Name() +
                           " runs on this session bus (nobody holds org.mpris.MediaPlayer2." +
                           Name() + ")\n");
  }
}

// What is not a command is refused before anything is asked: status 2, one line.
TEST_P(CommandLine, RefusesWhatIsNoCommandWithoutAskingAnyone) {
  struct Case {
    std::vector<std::string> args;
    std::string said;  // after "<program>: ", before "; try '<program> --help'"
  };
  const auto notANumber = [](const std::string& text) {
    return "'" + text +
           "' is not a station number: --station takes a whole number from 1 on, as the menu "
           "counts the stations";
  };
  const std::vector<Case> cases = {
      {{"--station"}, "--station wants the number of a station, from 1 on"},
      {{"--station", "0"}, notANumber("0")},
      {{"--station", "-1"}, notANumber("-1")},
      {{"--station", "03"}, notANumber("03")},
      {{"--station", "+3"}, notANumber("+3")},
      {{"--station", "3.0"}, notANumber("3.0")},
      {{"--station", " 3"}, notANumber(" 3")},
      {{"--station", "3 "}, notANumber("3 ")},
      {{"--station", "x"}, notANumber("x")},
      {{"--station", "40000"}, notANumber("40000")},
      {{"--station="}, notANumber("")},
      {{"--station", "--next"}, notANumber("--next")},
      {{"--next", "--previous"}, "one command at a time ('--previous' follows another)"},
      {{"--pause", "--pause"}, "one command at a time ('--pause' follows another)"},
      {{"--next", "3"}, "unexpected argument '3'"},
      {{"--nxt"}, "unknown option '--nxt'"},
      {{"--Next"}, "unknown option '--Next'"},
  };
  // A bus on which nobody could answer anyway: a refusal must not depend on one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const desktopkit::Output out =
        Command(Name(), c.args, "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/no-bus");
    EXPECT_EQ(out.status, 2);
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(out.err, Name() + ": " + c.said + "; try '" + Name() + " --help'\n");
  }
  // No session bus at all: nobody to ask, status 1.
  const desktopkit::Output none =
      Command(Name(), {"--next"}, "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/no-bus");
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err.rfind(Name() + ": no " + Name() + " runs here: there is no session bus", 0),
            0u)
      << none.err;
  // --help lists the commands and how to bind a key to the first.
  const desktopkit::Output help = Command(Name(), {"--help"}, "DBUS_SESSION_BUS_ADDRESS=");
  EXPECT_EQ(help.status, 0);
  for (const char* option :
       {"  --next ", "  --previous ", "  --station N ", "  --pause ", "  --play ", "  --quit "})
    EXPECT_NE(help.out.find(option), std::string::npos) << option << "\n" << help.out;
  EXPECT_NE(help.out.find("'" + Name() + " --next'"), std::string::npos) << help.out;
}

INSTANTIATE_TEST_SUITE_P(Radios, CommandLine, ::testing::ValuesIn(Radios()), CaseName);

// --- The hot key through the desktop portal, on a Wayland session

// The tests' portal on the bus; its log, one line a call.
class Portal {
 public:
  Portal(const SessionBus& bus, const std::string& mode) : bus_(bus) {
    process_ = desktopkit::Process::Start({kPython, kPortal, dir_.File("portal.log"), mode},
                                          {bus.Variable()}, dir_.File("portal.out"),
                                          dir_.File("portal.out"));
    if (!desktopkit::WaitUntil([&] { return !Lines("ready").empty() || !process_.Running(); }) ||
        Lines("ready").empty())
      throw std::runtime_error("the portal did not start: " +
                               streamkit::ReadFile(dir_.File("portal.out")));
  }
  ~Portal() { process_.Stop(); }

  std::vector<std::string> Lines(const std::string& kind) const {
    std::vector<std::string> out;
    for (const std::string& line : streamkit::Lines(Log()))
      if (line.rfind(kind, 0) == 0 && (line.size() == kind.size() || line[kind.size()] == '\t'))
        out.push_back(line);
    return out;
  }
  std::string Log() const {
    return streamkit::ReadFile(dir_.File("portal.log")) +
           streamkit::ReadFile(dir_.File("portal.out"));
  }
  // Sends Activated to every session with bound shortcuts; how many it sent.
  int Activate() const {
    const desktopkit::Output out =
        desktopkit::Run({"dbus-send", "--print-reply", "--dest=org.freedesktop.portal.Desktop",
                         "/org/freedesktop/portal/desktop", "org.orvane.TestPortal.Activate"},
                        {bus_.Variable()});
    const size_t at = out.out.find("uint32 ");
    return at == std::string::npos ? -1 : std::stoi(out.out.substr(at + 7));
  }

 private:
  const SessionBus& bus_;
  streamkit::ScratchDir dir_{"hotkey-portal"};
  desktopkit::Process process_;
};

// Sends the portal's Activated for `session` and the radio's shortcut from a connection
// of its own, as any program on the bus could; its exit status.
int ForgeActivated(const SessionBus& bus, const std::string& session) {
  const std::string script =
      "import dbus, sys\n"
      "from dbus.lowlevel import SignalMessage\n"
      "bus = dbus.SessionBus()\n"
      "m = SignalMessage('/org/freedesktop/portal/desktop',"
      " 'org.freedesktop.portal.GlobalShortcuts', 'Activated')\n"
      "m.append(dbus.ObjectPath(sys.argv[1]), 'next-station', dbus.UInt64(1),"
      " dbus.Dictionary({}, signature='sv'), signature='osta{sv}')\n"
      "bus.send_message(m)\n"
      "bus.flush()\n";
  return desktopkit::Run({kPython, "-c", script, session}, {bus.Variable()}).status;
}

class PortalShortcut : public ::testing::TestWithParam<RadioCase> {
 protected:
  void SetUp() override {
    ASSERT_NE(world, nullptr);
    const std::string missing = sni::Waybar::Missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
  }
  const std::string& Name() const { return GetParam().name; }

  // The radio on the Wayland session of `bar`, with no X server to reach.
  lite::Program OnWayland(const SessionBus& bus, const sni::Waybar& bar) const {
    lite::Program program = GetParam().program;
    program.environment.insert(
        program.environment.end(),
        {bus.Variable(), "DISPLAY=", "WAYLAND_DISPLAY=" + bar.WaylandDisplay(),
         "QT_QPA_PLATFORM=wayland"});
    program.soundServer = &world->pulse;
    return program;
  }

  std::string NoKeyLine() const { return Name() + ": no global hot key ("; }
};

TEST_P(PortalShortcut, EachActivationStepsToTheNextStation) {
  SessionBus bus;
  std::unique_ptr<sni::Waybar> bar;
  try {
    bar = std::make_unique<sni::Waybar>(bus);
  } catch (const std::runtime_error& e) {
    FAIL() << e.what();
  }
  Portal portal(bus, "bind");
  Radio radio(*world->display, OnWayland(bus, *bar));
  Ear ear(radio.Played(), kTones);
  radio.WriteStations(StationList(kA));
  ASSERT_TRUE(radio.Start([&] { return bar->Items() >= 5; })) << radio.Log() << bar->Log();
  ASSERT_TRUE(ear.WaitFor(kToneA, 0)) << ear.Describe(0, ear.Now()) << radio.Log();
  EXPECT_NE(radio.Trace().find("desktop: Qt 6.4.2 on \"wayland\""), std::string::npos)
      << radio.Trace();

  // The radio asked for one shortcut: "Next station", preferably Super+1.
  ASSERT_TRUE(streamkit::WaitUntil([&] {
    return radio.CountInTrace("portal: shortcut next-station bound") == 1;
  })) << portal.Log()
      << radio.Trace();
  EXPECT_EQ(radio.CountInTrace("RegisterHotKey("), 1u);
  EXPECT_EQ(radio.CountInTrace(", 0x8, 0x31) = 1 (asked of the desktop portal)"), 1u)
      << radio.Trace();
  ASSERT_EQ(portal.Lines("CreateSession").size(), 1u) << portal.Log();
  const auto binds = portal.Lines("BindShortcuts");
  ASSERT_EQ(binds.size(), 1u) << portal.Log();
  EXPECT_EQ(Field(binds[0], "id"), "next-station");
  EXPECT_EQ(Field(binds[0], "description"), "Next station");
  EXPECT_EQ(Field(binds[0], "preferred_trigger"), "LOGO+1");
  // The session is the one the portal made for the radio's connection.
  EXPECT_EQ(Field(binds[0], "sender"), Field(portal.Lines("CreateSession")[0], "sender"));

  // Each activation does what the key does: the next station, after the last the first.
  // Before each, an Activated of the same session and shortcut from another connection
  // than the portal's, which the radio must not take.
  const std::string session = Field(binds[0], "session");
  const std::string hotKey = "DispatchMessageA(hwnd=" + radio.TrayWindow() + ", WM_HOTKEY";
  for (const int position : {kB, kC, kA}) {
    SCOPED_TRACE(kNames[position]);
    const size_t from = ear.Now();
    const size_t hotKeys = radio.CountInTrace(hotKey);
    ASSERT_EQ(ForgeActivated(bus, session), 0) << portal.Log();
    ASSERT_EQ(portal.Activate(), 1) << portal.Log();
    EXPECT_TRUE(ear.WaitFor(kToneOf[position], from))
        << ear.Describe(from, ear.Now()) << radio.Log();
    // Through the window procedure, as WM_HOTKEY, once.
    EXPECT_EQ(radio.CountInTrace(hotKey), hotKeys + 1) << radio.Trace();
    if (HasFailure()) return;
  }
  EXPECT_EQ(LinesWith(radio.Log(), NoKeyLine()), 0u) << radio.Log();

  // A second copy beside it finds the key taken: it runs without one, says so once, and
  // the portal is not asked again; the first keeps the key.
  lite::Program second = OnWayland(bus, *bar);
  second.soundServer = nullptr;  // it plays nothing
  Radio other(*world->display, second);
  other.WriteStations(StationList(-1));
  ASSERT_TRUE(other.Start([&] { return bar->Items() >= 10; })) << other.Log();
  EXPECT_TRUE(streamkit::WaitUntil([&] { return LinesWith(other.Log(), NoKeyLine()) == 1; }))
      << other.Log();
  EXPECT_EQ(LinesWith(other.Log(), NoKeyLine() + "another program holds the key); bind a key to '" +
                                       Name() + " --next' instead"),
            1u)
      << other.Log();
  EXPECT_EQ(portal.Lines("CreateSession").size(), 1u) << portal.Log();
  const size_t from = ear.Now();
  ASSERT_EQ(portal.Activate(), 1) << portal.Log();
  EXPECT_TRUE(ear.WaitFor(kToneB, from)) << ear.Describe(from, ear.Now());
  // The second copy is MPRIS's second instance; --quit ends the first.
  EXPECT_EQ(
      desktopkit::Run(
          {kPython, kMprisClient, "call",
           "org.mpris.MediaPlayer2." + Name() + ".instance" + std::to_string(other.Pid()), "Quit"},
          {bus.Variable()})
          .out,
      "answered\n");
  EXPECT_EQ(other.WaitForEnd(), 0) << other.Log();
  EXPECT_EQ(Command(Name(), {"--quit"}, bus.Variable()).status, 0);
  EXPECT_EQ(radio.WaitForEnd(), 0) << radio.Log();
  // The first gave its shortcut back as it ended: it closed its session.
  ASSERT_TRUE(streamkit::WaitUntil([&] { return portal.Lines("close").size() == 1; }))
      << portal.Log();
  EXPECT_EQ(Field(portal.Lines("close").at(0), "session"), session) << portal.Log();
  EXPECT_EQ(portal.Lines("gone").size(), 0u) << portal.Log();
}

// What the desktop answers when it does not give the key.
struct Refusal {
  const char* mode;  // of the tests' portal; "" for no portal on the bus
  const char* why;   // in the radio's one line
};

TEST_P(PortalShortcut, WithoutTheShortcutTheRadioRunsOnAndSaysSoOnce) {
  const Refusal refusals[] = {
      {"decline", "the desktop declined the shortcut"},
      {"no-session", "the desktop portal could not make a shortcut session"},
      {"", "the desktop portal offers no global shortcuts: "},
  };
  SessionBus bus;
  std::unique_ptr<sni::Waybar> bar;
  try {
    bar = std::make_unique<sni::Waybar>(bus);
  } catch (const std::runtime_error& e) {
    FAIL() << e.what();
  }
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(*refusal.mode ? refusal.mode : "no portal");
    std::unique_ptr<Portal> portal;
    if (*refusal.mode) portal = std::make_unique<Portal>(bus, refusal.mode);
    Radio radio(*world->display, OnWayland(bus, *bar));
    Ear ear(radio.Played(), kTones);
    radio.WriteStations(StationList(kB));
    ASSERT_TRUE(radio.Start([&] { return bar->Items() >= 5; })) << radio.Log() << bar->Log();
    ASSERT_TRUE(ear.WaitFor(kToneB, 0)) << ear.Describe(0, ear.Now()) << radio.Log();
    ASSERT_TRUE(streamkit::WaitUntil([&] { return LinesWith(radio.Log(), NoKeyLine()) > 0; }))
        << radio.Log() << (portal ? portal->Log() : "");
    EXPECT_EQ(LinesWith(radio.Log(), NoKeyLine()), 1u) << radio.Log();
    EXPECT_EQ(LinesWith(radio.Log(), NoKeyLine() + refusal.why), 1u) << radio.Log();
    EXPECT_NE(radio.Log().find("; bind a key to '" + Name() + " --next' instead\n"),
              std::string::npos)
        << radio.Log();
    EXPECT_EQ(radio.CountInTrace("portal: no global shortcut next-station"), 1u) << radio.Trace();
    if (portal) {
      // Nothing is bound: an Activated reaches nobody, and the radio plays on.
      EXPECT_EQ(portal->Activate(), 0) << portal->Log();
    }
    const size_t from = ear.Now();
    EXPECT_TRUE(ear.WaitFor(kToneB, from, 20)) << ear.Describe(from, ear.Now());
    // The key was forgotten: the exit has none to unregister.
    EXPECT_EQ(Command(Name(), {"--quit"}, bus.Variable()).status, 0);
    EXPECT_EQ(radio.WaitForEnd(), 0) << radio.Log();
    const auto unregistered = radio.TraceLines("UnregisterHotKey(");
    ASSERT_EQ(unregistered.size(), 1u) << radio.Trace();
    EXPECT_EQ(unregistered[0].substr(unregistered[0].size() - 4), " = 0") << unregistered[0];
    EXPECT_EQ(LinesWith(radio.Log(), NoKeyLine()), 1u) << radio.Log();
    if (HasFailure()) return;
  }
}

// With no session bus there is nobody to ask: the key cannot be had, said once.
TEST_P(PortalShortcut, WithoutASessionBusTheRadioSaysSoOnce) {
  SessionBus bus;  // for sway's bar only
  std::unique_ptr<sni::Waybar> bar;
  try {
    bar = std::make_unique<sni::Waybar>(bus);
  } catch (const std::runtime_error& e) {
    FAIL() << e.what();
  }
  lite::Program program = OnWayland(bus, *bar);
  program.environment.insert(program.environment.end(),
                             {"DBUS_SESSION_BUS_ADDRESS=", "XDG_RUNTIME_DIR="});
  Radio radio(*world->display, program);
  Ear ear(radio.Played(), kTones);
  radio.WriteStations(StationList(kC));
  ASSERT_TRUE(radio.Start([&] { return radio.CountInTrace("RegisterHotKey(") > 0; }))
      << radio.Log();
  ASSERT_TRUE(ear.WaitFor(kToneC, 0)) << ear.Describe(0, ear.Now()) << radio.Log();
  EXPECT_EQ(radio.CountInTrace(", 0x8, 0x31) = 0 (no global keys on this desktop)"), 1u)
      << radio.Trace();
  EXPECT_EQ(LinesWith(radio.Log(), NoKeyLine()), 1u) << radio.Log();
  EXPECT_EQ(LinesWith(radio.Log(), NoKeyLine() +
                                       "there is no session bus to ask the desktop portal on); "
                                       "bind a key to '" +
                                       Name() + " --next' instead"),
            1u)
      << radio.Log();
}

INSTANTIATE_TEST_SUITE_P(Radios, PortalShortcut, ::testing::ValuesIn(Radios()), CaseName);

}  // namespace
