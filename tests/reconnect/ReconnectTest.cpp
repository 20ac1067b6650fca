// Both radios come back by themselves: a connection that goes dead while it looks open,
// a server that refuses for a while, a network that goes away and comes back, a sleep
// and a resume. Each radio as a user runs it (its own folder, the tests' desktop),
// heard on the monitor of a PulseAudio server of the suite's own.
//
// The times asked of the radios ("heard again within so many seconds") are printed as
// measured figures; the tests hold them with generous bounds only.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/desktopkit/DesktopKit.h"
#include "tests/orvanelite/Radio.h"
#include "tests/reconnect/Suite.h"
#include "tests/streamkit/FaultServer.h"
#include "tests/streamkit/Process.h"
#include "tests/streamkit/SoundServer.h"
#include "tests/streamkit/Tones.h"

namespace {

using lite::Ear;
using lite::Radio;
using streamkit::Codec;
using streamkit::Reply;

constexpr int kSilence = 0;
constexpr int kToneA = 440;   // what a station played before it went away
constexpr int kToneB = 1800;  // what it plays once it is back
const std::vector<int> kTones = {kToneA, kToneB};

const std::string kStopped = "Станция перестала играть. Подключаюсь снова…";
const std::string kWaiting = "Нет связи со станцией, жду её…";

// The link to the station: this end in the suite's network, the other in a network of
// the station's own, where the station is reached.
const char kLink[] = "rcn0";
const char kPeerLink[] = "rcn1";
const char kOurAddress[] = "10.77.0.1";
const char kStationAddress[] = "10.77.0.2";
constexpr int kStationPort = 8000;

const char kPython[] = "/usr/bin/python3";

bool RunIp(const std::vector<std::string>& argv, const streamkit::Environment& env = {}) {
  const streamkit::Finished done = streamkit::RunToEnd(argv, env, std::chrono::seconds(30));
  if (done.status != 0) ADD_FAILURE() << argv[0] << " " << argv[1] << ": " << done.output;
  return done.status == 0;
}

// A TCP relay from our end of the link to the fault server on loopback.
class Relay {
 public:
  Relay(const std::string& address, int targetPort) : target_(targetPort) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_, 16) != 0)
      throw std::runtime_error("relay: cannot listen on " + address);
    socklen_t size = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~Relay() {
    stopping_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard guard(lock_);
      for (const int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : pumps_) t.join();
    for (const int fd : fds_) ::close(fd);
    ::close(listen_);
  }
  int Port() const { return port_; }

 private:
  void Accept() {
    for (;;) {
      const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0 || stopping_) {
        if (client >= 0) ::close(client);
        return;
      }
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(uint16_t(target_));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(server);
        ::close(client);
        continue;
      }
      std::lock_guard guard(lock_);
      fds_.insert(fds_.end(), {client, server});
      pumps_.emplace_back([client, server] { Pump(client, server); });
    }
  }
  static void Pump(int a, int b) {
    char buffer[16384];
    for (;;) {
      pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) return;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].revents == 0) continue;
        const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
          ::shutdown(a, SHUT_RDWR);
          ::shutdown(b, SHUT_RDWR);
          return;
        }
        const int to = i == 0 ? b : a;
        for (ssize_t sent = 0; sent < n;) {
          const ssize_t s = ::send(to, buffer + sent, size_t(n - sent), MSG_NOSIGNAL);
          if (s <= 0) return;
          sent += s;
        }
      }
    }
  }

  const int target_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex lock_;
  std::vector<int> fds_;            // --- protected by lock_
  std::vector<std::thread> pumps_;  // --- protected by lock_
};

// A private bus standing in for the system bus, with logind's mock on it.
class SystemBus {
 public:
  SystemBus() {
    const std::string socket = dir_.File("system_bus");
    address_ = "unix:path=" + socket;
    streamkit::WriteFile(dir_.File("bus.conf"),
                         "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                         "Configuration 1.0//EN\"\n"
                         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                         "<busconfig>\n  <type>session</type>\n  <listen>" +
                             address_ +
                             "</listen>\n  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n"
                             "  </policy>\n</busconfig>\n");
    if (!daemon_.Start(
            {"dbus-daemon", "--config-file=" + dir_.File("bus.conf"), "--nofork", "--nopidfile"},
            dir_.File("daemon.log")) ||
        !streamkit::WaitUntil([&] { return access(socket.c_str(), F_OK) == 0; }))
      throw std::runtime_error("no private system bus: " + daemon_.StartError());
    if (!logind_.Start({kPython, "-m", "dbusmock", "--system", "--template", "logind"},
                       dir_.File("logind.log"), {Env(), "", ""}) ||
        !streamkit::WaitUntil([&] { return LogindThere(); }))
      throw std::runtime_error("logind's mock did not come: " +
                               streamkit::ReadFile(dir_.File("logind.log")));
  }
  const std::string& Address() const { return address_; }
  streamkit::Environment Env() const { return {{"DBUS_SYSTEM_BUS_ADDRESS", address_}}; }

  // logind's PrepareForSleep(start), from logind's own name.
  bool PrepareForSleep(bool start) const {
    const std::string script =
        "import dbus\n"
        "bus = dbus.bus.BusConnection('" +
        address_ +
        "')\n"
        "o = bus.get_object('org.freedesktop.login1', '/org/freedesktop/login1')\n"
        "o.EmitSignal('org.freedesktop.login1.Manager', 'PrepareForSleep', 'b', [" +
        (start ? "True" : "False") + "], dbus_interface='org.freedesktop.DBus.Mock')\n";
    return streamkit::RunToEnd({kPython, "-c", script}, Env(), std::chrono::seconds(20)).status ==
           0;
  }

 private:
  bool LogindThere() const {
    const auto done =
        streamkit::RunToEnd({"dbus-send", "--system", "--print-reply",
                             "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.login1"},
                            Env(), std::chrono::seconds(10));
    return done.status == 0 && done.output.find("boolean true") != std::string::npos;
  }

  streamkit::ScratchDir dir_{"reconnect-system-bus"};
  std::string address_;
  streamkit::Process daemon_;
  streamkit::Process logind_;
};

struct World {
  std::unique_ptr<desktopkit::Display> display;
  std::unique_ptr<desktopkit::TrayHost> tray;
  streamkit::ScratchDir dir{"reconnect-e2e-world"};
  streamkit::SoundServer pulse;
  streamkit::FaultServer http;
  std::unique_ptr<Relay> relay;  // our end of the link, to the fault server
  streamkit::Process stationSide;
  std::unique_ptr<SystemBus> systemBus;
  std::string toneA8;   // 8 s of tone A (MP3)
  std::string toneA30;  // 30 s of tone A
  std::string toneB;    // 10 s of tone B, played over and over
};
World* world = nullptr;

class ReconnectEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!reconnect::gNetworkProblem.empty()) return;
    world = new World;
    World& w = *world;
    try {
      w.display = std::make_unique<desktopkit::Display>(800, 600);
      w.tray = std::make_unique<desktopkit::TrayHost>(*w.display);
      w.systemBus = std::make_unique<SystemBus>();
    } catch (const std::runtime_error& e) {
      FAIL() << e.what();
    }
    ASSERT_TRUE(w.pulse.Start()) << w.pulse.Error();
    ASSERT_TRUE(streamkit::MakeToneFile(w.dir.File("a8.mp3"), Codec::Mp3, kToneA, 8.0));
    ASSERT_TRUE(streamkit::MakeToneFile(w.dir.File("a30.mp3"), Codec::Mp3, kToneA, 30.0));
    ASSERT_TRUE(streamkit::MakeToneFile(w.dir.File("b.mp3"), Codec::Mp3, kToneB, 10.0));
    w.toneA8 = streamkit::ReadFile(w.dir.File("a8.mp3"));
    w.toneA30 = streamkit::ReadFile(w.dir.File("a30.mp3"));
    w.toneB = streamkit::ReadFile(w.dir.File("b.mp3"));
    // The station behind a link that the tests take down and bring up: connections to
    // it cross the link to the station's side, which passes them back across the link
    // to the fault server.
    ASSERT_TRUE(RunIp({"ip", "link", "add", kLink, "type", "veth", "peer", "name", kPeerLink}));
    ASSERT_TRUE(RunIp({"ip", "addr", "add", std::string(kOurAddress) + "/24", "dev", kLink}));
    w.relay = std::make_unique<Relay>(kOurAddress, w.http.Port());
    const std::string script = std::string(ORVANE_SOURCE_DIR) + "/tests/reconnect/station_side.py";
    ASSERT_TRUE(w.stationSide.Start(
        {"unshare", "--net", "--", kPython, script, kStationAddress, std::to_string(kStationPort),
         kOurAddress, std::to_string(w.relay->Port())},
        w.dir.File("station-side.log")))
        << w.stationSide.StartError();
    const std::string pid = std::to_string(w.stationSide.Pid());
    ASSERT_TRUE(streamkit::WaitUntil([&] {
      return streamkit::RunToEnd({"ip", "link", "set", kPeerLink, "netns", pid}).status == 0;
    }));
    for (const std::vector<std::string>& step :
         {std::vector<std::string>{"ip", "link", "set", "lo", "up"},
          {"ip", "addr", "add", std::string(kStationAddress) + "/24", "dev", kPeerLink},
          {"ip", "link", "set", kPeerLink, "up"}}) {
      std::vector<std::string> argv = {"nsenter", "-t", pid, "-n", "--"};
      argv.insert(argv.end(), step.begin(), step.end());
      ASSERT_TRUE(RunIp(argv));
    }
    ASSERT_TRUE(RunIp({"ip", "link", "set", kLink, "up"}));
    ASSERT_TRUE(streamkit::WaitUntil([&] {
      return streamkit::ReadFile(w.dir.File("station-side.log")).find("listening") !=
             std::string::npos;
    })) << streamkit::ReadFile(w.dir.File("station-side.log"));
  }
  void TearDown() override {
    delete world;
    world = nullptr;
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ReconnectEnvironment);

// A stream that sends `body` at once and then holds the connection open without a byte
// more: a connection that died while it looks open.
Reply ThenNothing(const std::string& body) {
  Reply r = Reply::Ok("audio/mpeg", body);
  r.head = "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n";
  r.stallAfter = true;
  return r;
}

size_t RequestsFor(const std::string& path) {
  size_t n = 0;
  for (const std::string& r : world->http.Requests())
    if (r.rfind("GET " + path + " ", 0) == 0) ++n;
  return n;
}

struct RadioKind {
  const char* name;
  bool orvane;
};

double Seconds(size_t windows) { return double(windows) * Ear::kWindowMs / 1000.0; }

void Measured(const std::string& what, const RadioKind& kind, size_t windows) {
  std::printf("[ measured ] %s: %s %.1f s\n", kind.name, what.c_str(), Seconds(windows));
  ::testing::Test::RecordProperty(what, std::to_string(Seconds(windows)));
}

class Reconnect : public ::testing::TestWithParam<RadioKind> {
 protected:
  void SetUp() override {
    if (!reconnect::gNetworkProblem.empty())
      GTEST_SKIP() << "no network of our own: " << reconnect::gNetworkProblem;
    ASSERT_NE(world, nullptr);
  }

  lite::Program Program(const std::vector<std::string>& environment = {}) const {
    lite::Program p;
    if (GetParam().orvane) {
      p.name = "orvane";
      p.libraries = {"libwmvcore.so", "libgain.so"};
      p.trace = "win32,media,wmvcore,shell";
    } else {
      p.trace = "bass,win32,media,shell";
    }
    // The network's own limits, so that what is seen is the radio's watch.
    p.environment = {"DBUS_SYSTEM_BUS_ADDRESS=" + world->systemBus->Address()};
    p.environment.insert(p.environment.end(), environment.begin(), environment.end());
    p.soundServer = &world->pulse;
    return p;
  }

  // A path of the fault server of this test and radio.
  std::string Path(const std::string& name) const {
    return "/" + name + "-" + GetParam().name + ".mp3";
  }

  // Starts the radio on the one station at `url` and waits until `tone` plays.
  std::optional<size_t> StartPlaying(Radio& radio, Ear& ear, const std::string& url, int tone) {
    radio.WriteStations({"Station=" + url, "default=0", "О программе=", "Выход="});
    if (!radio.Start()) {
      ADD_FAILURE() << radio.Log();
      return std::nullopt;
    }
    const auto heard = ear.WaitFor(tone, 0);
    if (!heard) ADD_FAILURE() << "never heard " << tone << ": " << ear.Describe(0, ear.Now());
    return heard;
  }

  const desktopkit::Display& Screen() const { return *world->display; }
};

TEST_P(Reconnect, DeadConnectionIsGivenUpOnceItsSoundHasPlayedAndTheStationIsHeardAgain) {
  const std::string path = Path("dead");
  world->http.Route(path, ThenNothing(world->toneA8));
  // orvanelite's wait for data, longer than the watch's: what ends the connection here is
  // the watch alone.
  Radio radio(Screen(), Program({"ORVANE_BASS_NET_TIMEOUT=20000"}));
  Ear ear(radio.Played(), kTones);
  const auto heard = StartPlaying(radio, ear, world->http.Url(path), kToneA);
  ASSERT_TRUE(heard.has_value()) << radio.Log();
  // Any later connection plays.
  world->http.Route(path, Reply::Live("audio/mpeg", world->toneB));

  const auto silent = ear.WaitFor(kSilence, *heard, 5);
  ASSERT_TRUE(silent.has_value()) << ear.Describe(*heard, ear.Now());
  // Never cut short: all the eight seconds it sent were heard.
  EXPECT_GE(ear.Count(kToneA, *heard, *silent), 75u) << ear.Describe(*heard, *silent);
  const auto again = ear.WaitFor(kToneB, *silent);
  ASSERT_TRUE(again.has_value()) << ear.Describe(*silent, ear.Now()) << "\n" << radio.Trace();
  Measured("heard again after the silence began", GetParam(), *again - *silent);
  EXPECT_LE(Seconds(*again - *silent), 10.0) << ear.Describe(*silent, *again);
  EXPECT_EQ(RequestsFor(path), 2u);
  EXPECT_EQ(radio.CountInTrace("after its sound played: it is dead"), 1u) << radio.Trace();
  EXPECT_EQ(radio.CountInTrace("szInfo=\"" + kStopped), 1u) << radio.Trace();
  // While it waited the tip said so; the title's line is back now that sound flows.
  EXPECT_GE(radio.CountInTrace(kWaiting), 1u) << radio.Trace();
  ASSERT_TRUE(streamkit::WaitUntil([&] {
    const auto tips = radio.TraceLines("szTip=\"Radio 1");
    return !tips.empty() && tips.back().find(kWaiting) == std::string::npos;
  })) << radio.Trace();
  EXPECT_TRUE(radio.Exit()) << radio.Log();
}

TEST_P(Reconnect, RefusingServerIsTriedAtAGrowingPaceWithOneWarningThenPlays) {
  // A step of 100 ms in place of a second: the pace of a minute in six seconds.
  const std::string path = Path("pace");
  world->http.Route(path, Reply::Drop("audio/mpeg", world->toneA8, 40000));
  Radio radio(Screen(), Program({"ORVANE_TEST_RETRY_STEP_MS=100"}));
  Ear ear(radio.Played(), kTones);
  const auto heard = StartPlaying(radio, ear, world->http.Url(path), kToneA);
  ASSERT_TRUE(heard.has_value()) << radio.Log();
  world->http.Route(path, Reply::Raw("HTTP/1.0 503 Service Unavailable\r\n"
                                     "Content-Length: 0\r\n\r\n"));

  ASSERT_TRUE(radio.WaitForTrace("szInfo=\"" + kStopped)) << radio.Trace();
  const size_t before = RequestsFor(path);
  std::this_thread::sleep_for(std::chrono::seconds(6));  // the pace is what is counted
  const size_t tries = RequestsFor(path) - before;
  std::printf("[ measured ] %s: %zu connections in 6 s of 100 ms steps\n", GetParam().name, tries);
  // 1, 2, 4, 8, 16, 30 steps apart: five or six tries, never one a step.
  EXPECT_GE(tries, 4u);
  EXPECT_LE(tries, 9u);
  EXPECT_GE(radio.CountInTrace(kWaiting), 1u) << radio.Trace();

  // Back: it plays, and the outage was told once.
  world->http.Route(path, Reply::Live("audio/mpeg", world->toneB));
  const size_t back = ear.Now();
  EXPECT_TRUE(ear.WaitFor(kToneB, back).has_value()) << ear.Describe(back, ear.Now());
  EXPECT_EQ(radio.CountInTrace("szInfo=\"" + kStopped), 1u) << radio.Trace();
  EXPECT_EQ(radio.CountInTrace("szInfo=\"Нет доступа"), 0u) << radio.Trace();
  EXPECT_TRUE(radio.Exit()) << radio.Log();
}

TEST_P(Reconnect, ChoosingAnotherPlaceEndsTheTriesAtOnce) {
  const std::string path = Path("chosen");
  world->http.Route(path, Reply::Drop("audio/mpeg", world->toneA8, 40000));
  Radio radio(Screen(), Program({"ORVANE_TEST_RETRY_STEP_MS=100"}));
  Ear ear(radio.Played(), kTones);
  const auto heard = StartPlaying(radio, ear, world->http.Url(path), kToneA);
  ASSERT_TRUE(heard.has_value()) << radio.Log();
  world->http.Route(path, Reply::Raw("HTTP/1.0 503 Service Unavailable\r\n"
                                     "Content-Length: 0\r\n\r\n"));
  ASSERT_TRUE(radio.WaitForTrace("try 2 of the station failed")) << radio.Trace();
  // The place under "Radio 2" holds no station: nothing plays, nothing is tried.
  const size_t modified = radio.CountInTrace("Shell_NotifyIconA(NIM_MODIFY");
  ASSERT_TRUE(radio.ClickIcon(2, desktopkit::Button::Left));
  ASSERT_TRUE(radio.WaitForTrace("Shell_NotifyIconA(NIM_MODIFY", modified + 5)) << radio.Trace();
  const size_t after = RequestsFor(path);
  // The next try was at most 0.8 s away; three seconds hold a few more at this pace.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(RequestsFor(path), after) << radio.Trace();
  EXPECT_TRUE(radio.Exit()) << radio.Log();
}

TEST_P(Reconnect, NetworkThatComesBackIsActedOnAtOnce) {
  const std::string path = Path("net");
  world->http.Route(path, Reply::Live("audio/mpeg", world->toneA8));
  Radio radio(Screen(), Program());
  Ear ear(radio.Played(), kTones);
  const std::string url =
      "http://" + std::string(kStationAddress) + ":" + std::to_string(kStationPort) + path;
  const auto heard = StartPlaying(radio, ear, url, kToneA);
  ASSERT_TRUE(heard.has_value()) << radio.Log();
  ASSERT_TRUE(ear.WaitUntilPlayed(*heard + 10));

  // The network goes: silence, then tries that fail, further and further apart.
  ASSERT_TRUE(RunIp({"ip", "link", "set", kLink, "down"}));
  const auto silent = ear.WaitFor(kSilence, *heard, 5);
  ASSERT_TRUE(silent.has_value()) << ear.Describe(*heard, ear.Now());
  // After the third failed try the next is eight seconds away.
  ASSERT_TRUE(radio.WaitForTrace("try 3 of the station failed")) << radio.Trace();
  const size_t up = ear.Now();
  ASSERT_TRUE(RunIp({"ip", "link", "set", kLink, "up"}));
  const auto again = ear.WaitFor(kToneA, up);
  ASSERT_TRUE(again.has_value()) << ear.Describe(up, ear.Now()) << "\n" << radio.Trace();
  Measured("heard again after the network came back", GetParam(), *again - up);
  EXPECT_LE(Seconds(*again - up), 5.0) << ear.Describe(up, *again) << "\n" << radio.Trace();
  EXPECT_EQ(radio.CountInTrace("szInfo=\"" + kStopped), 1u) << radio.Trace();
  EXPECT_TRUE(radio.Exit()) << radio.Log();
}

TEST_P(Reconnect, ResumeFromSleepConnectsAnewWithNoStaleSound) {
  // The first connection sent half a minute at once: what the radio holds of it is old
  // once the machine has slept.
  const std::string path = Path("sleep");
  world->http.Route(path, ThenNothing(world->toneA30));
  Radio radio(Screen(), Program());
  Ear ear(radio.Played(), kTones);
  const auto heard = StartPlaying(radio, ear, world->http.Url(path), kToneA);
  ASSERT_TRUE(heard.has_value()) << radio.Log();
  world->http.Route(path, Reply::Live("audio/mpeg", world->toneB));
  ASSERT_TRUE(ear.WaitUntilPlayed(*heard + 20));

  // Going to sleep writes nothing and stops nothing.
  const std::string list = radio.StationsBytes();
  ASSERT_TRUE(world->systemBus->PrepareForSleep(true));
  ASSERT_TRUE(radio.WaitForTrace("PrepareForSleep(true)")) << radio.Trace();
  const size_t asleep = ear.Now();
  ASSERT_TRUE(ear.WaitUntilPlayed(asleep + 10));
  EXPECT_EQ(ear.Count(kToneA, asleep, asleep + 10), 10u) << ear.Describe(asleep, asleep + 10);
  EXPECT_EQ(radio.StationsBytes(), list);
  EXPECT_EQ(RequestsFor(path), 1u);

  const size_t resumed = ear.Now();
  ASSERT_TRUE(world->systemBus->PrepareForSleep(false));
  const auto again = ear.WaitFor(kToneB, resumed);
  ASSERT_TRUE(again.has_value()) << ear.Describe(resumed, ear.Now()) << "\n" << radio.Trace();
  Measured("heard again after the resume", GetParam(), *again - resumed);
  EXPECT_LE(Seconds(*again - resumed), 5.0) << ear.Describe(resumed, *again);
  // Nothing of the old connection once the new one plays.
  ASSERT_TRUE(ear.WaitUntilPlayed(*again + 30));
  EXPECT_EQ(ear.Count(kToneA, *again, *again + 30), 0u) << ear.Describe(*again, *again + 30);
  EXPECT_EQ(radio.StationsBytes(), list);
  EXPECT_EQ(RequestsFor(path), 2u);
  EXPECT_TRUE(radio.Exit()) << radio.Log();
}

INSTANTIATE_TEST_SUITE_P(Radios, Reconnect,
                         ::testing::Values(RadioKind{"orvane", true},
                                           RadioKind{"orvanelite", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The pace at its own speed, counted at a refusing server over a real minute.
class RealMinute : public Reconnect {};

TEST_P(RealMinute, RefusingServerSeesAtMostAboutEightConnections) {
  const std::string path = Path("minute");
  world->http.Route(path, Reply::Drop("audio/mpeg", world->toneA8, 40000));
  Radio radio(Screen(), Program());
  Ear ear(radio.Played(), kTones);
  const auto heard = StartPlaying(radio, ear, world->http.Url(path), kToneA);
  ASSERT_TRUE(heard.has_value()) << radio.Log();
  world->http.Route(path, Reply::Raw("HTTP/1.0 503 Service Unavailable\r\n"
                                     "Content-Length: 0\r\n\r\n"));
  ASSERT_TRUE(radio.WaitForTrace("szInfo=\"" + kStopped)) << radio.Trace();
  const size_t before = RequestsFor(path);
  std::this_thread::sleep_for(std::chrono::seconds(60));
  const size_t tries = RequestsFor(path) - before;
  std::printf("[ measured ] %s: %zu connections in 60 s\n", GetParam().name, tries);
  EXPECT_GE(tries, 4u);
  EXPECT_LE(tries, 8u);
  EXPECT_EQ(radio.CountInTrace("szInfo=\"" + kStopped), 1u) << radio.Trace();
  EXPECT_TRUE(radio.Exit()) << radio.Log();
}

INSTANTIATE_TEST_SUITE_P(Radios, RealMinute, ::testing::Values(RadioKind{"orvane", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
