// orvane from end to end: the program as a user runs it, on a desktop of its own (Xvfb
// and trayer), clicked and keyed with xdotool, playing stations of icecast2, of the
// fault server and of VLC on loopback; what it plays is told apart by the tones'
// frequencies in the capture of SDL's disk driver.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/vcl/Text.h"
#include "tests/desktopkit/DesktopKit.h"
#include "tests/orvanelite/Radio.h"
#include "tests/streamkit/FaultServer.h"
#include "tests/streamkit/Icecast.h"
#include "tests/streamkit/SoundServer.h"
#include "tests/streamkit/Tones.h"

namespace {

using desktopkit::Button;
using lite::Ear;
using lite::Radio;
using streamkit::Codec;
using streamkit::Reply;

constexpr int kMp3Tone = 440;     // station 0
constexpr int kOggTone = 1000;    // station 1
constexpr int kThirdTone = 2500;  // station 2
constexpr int kLateTone = 1800;   // station 3, whose server comes and goes
constexpr int kWmaTone = 3200;    // stations 5 and 6, Windows Media from VLC
constexpr int kAacTone = 1400;    // station 7
constexpr int kFileTone = 700;    // station 8, a file sent at once
const std::vector<int> kTones = {kMp3Tone, kOggTone, kThirdTone, kLateTone,
                                 kWmaTone, kAacTone, kFileTone};

const std::string kNoAccess = "Нет доступа к аудиопотоку!";
const std::string kStopped = "Станция перестала играть. Подключаюсь снова…";
const std::string kTitle = "Онлайн-радиоприемник, Quelbrin Inc.";

enum Position {
  kTone440 = 0,
  kTone1000,
  kTone2500,
  kLate,
  kNoAnswer,
  kMms,
  kAsfOverHttp,
  kAac,
  kFileAtOnce
};

// VLC streaming a WMA file over MMS (HTTP streaming), as an unprivileged user.
class VlcMms {
 public:
  bool Start(const std::string& wma, int port) {
    std::vector<std::string> argv = {
        "cvlc",
        "--quiet",
        "--no-video",
        "--loop",
        wma,
        "--sout",
        "#std{access=mmsh,mux=asfh,dst=127.0.0.1:" + std::to_string(port) + "}"};
    if (geteuid() == 0)
      argv.insert(argv.begin(), {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                 "--pdeathsig=KILL", "env", "HOME=/tmp"});
    if (!vlc_.Start(argv)) return false;
    return streamkit::WaitUntil([&] {
      return streamkit::HttpGet(port, "/", {}, 1, std::chrono::seconds(2)).status == 200;
    });
  }

 private:
  streamkit::Process vlc_;
};

struct World {
  std::unique_ptr<desktopkit::Display> display;
  std::unique_ptr<desktopkit::TrayHost> tray;
  streamkit::ScratchDir dir{"orvane-e2e-world"};
  streamkit::IcecastServer ice;
  streamkit::FaultServer http;
  VlcMms vlc;
  bool vlcUp = false;
  int latePort = 0;                   // the port of the station that comes and goes
  std::vector<std::string> stations;  // "name=URL", by position
  // With ORVANE_TEST_SOUND=pulseaudio the radio plays through a sound server of the
  // suite's own, as on a desktop, and is heard on its monitor.
  std::unique_ptr<streamkit::SoundServer> pulse;
};
World* world = nullptr;

lite::Program OrvaneProgramFiles() {
  lite::Program program;
  program.name = "orvane";
  program.libraries = {"libwmvcore.so", "libgain.so"};
  program.trace = "win32,media,wmvcore,dsound,gain,aufw,sound";
  program.environment = {};
  program.deviceReopens = true;
  if (world && world->pulse) program.soundServer = world->pulse.get();
  return program;
}

class OrvaneEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    world = new World;
    World& w = *world;
    try {
      w.display = std::make_unique<desktopkit::Display>(800, 600);
      w.tray = std::make_unique<desktopkit::TrayHost>(*w.display);
    } catch (const std::runtime_error& e) {
      FAIL() << e.what();
    }
    if (const char* sound = std::getenv("ORVANE_TEST_SOUND");
        sound && std::string(sound) == "pulseaudio") {
      w.pulse = std::make_unique<streamkit::SoundServer>();
      ASSERT_TRUE(w.pulse->Start()) << w.pulse->Error();
    }
    ASSERT_TRUE(w.ice.Start({{"/a.mp3", Codec::Mp3, kMp3Tone, 44100, 2, "Tone 440", ""},
                             {"/b.ogg", Codec::OggVorbis, kOggTone, 44100, 2, "Tone 1000", ""},
                             {"/c.mp3", Codec::Mp3, kThirdTone, 44100, 2, "Tone 2500", ""},
                             {"/d.aac", Codec::Aac, kAacTone, 44100, 2, "Tone 1400", ""}}))
        << w.ice.Error();
    w.http.Route("/stall", Reply::Stall());
    // 20 s of MP3 sent as fast as the network takes it, then the connection held open
    // without a byte more: a file on a web server, or a server's burst on connect.
    const std::string file = w.dir.File("file.mp3");
    ASSERT_TRUE(streamkit::MakeToneFile(file, Codec::Mp3, kFileTone, 20.0));
    Reply atOnce = Reply::Ok("audio/mpeg", streamkit::ReadFile(file));
    atOnce.head = "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n";
    atOnce.stallAfter = true;
    w.http.Route("/file.mp3", atOnce);
    w.latePort = streamkit::FreePort();
    const int vlcPort = streamkit::FreePort();
    // VLC runs as an unprivileged user: the file must be within its reach.
    ::chmod(w.dir.Path().c_str(), 0755);
    const std::string wma = w.dir.File("tone.wma");
    w.vlcUp =
        streamkit::MakeToneFile(wma, Codec::WmaInAsf, kWmaTone, 8.0) && w.vlc.Start(wma, vlcPort);
    const std::string vlcUrl = "127.0.0.1:" + std::to_string(vlcPort) + "/";
    w.stations = {
        "Tone 440 (MP3)=" + w.ice.Url("/a.mp3"),
        "Tone 1000 (Ogg)=" + w.ice.Url("/b.ogg"),
        "Tone 2500 (MP3)=" + w.ice.Url("/c.mp3"),
        "Comes and goes=http://127.0.0.1:" + std::to_string(w.latePort) + "/late.mp3",
        "No answer=" + w.http.Url("/stall"),
        "Windows Media (MMS)=mms://" + vlcUrl,
        "Windows Media (HTTP)=http://" + vlcUrl + "?MSWMExt=.asf",
        "Tone 1400 (AAC)=" + w.ice.Url("/d.aac"),
        "File at once=" + w.http.Url("/file.mp3"),
    };
  }
  void TearDown() override {
    delete world;
    world = nullptr;
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new OrvaneEnvironment);

std::vector<std::string> StationList(int defaultPosition) {
  std::vector<std::string> list = world->stations;
  list.push_back("default=" + std::to_string(defaultPosition));
  list.push_back("О программе=");
  list.push_back("Выход=");
  return list;
}

// The tip of the icon of station `position` (0 to 4): "Radio 1" stands for station 0.
int TipOf(int position) { return position + 1; }

std::string Url(int position) {
  const std::string& entry = world->stations[size_t(position)];
  return entry.substr(entry.find('=') + 1);
}

// The station whose server comes and goes: icecast on its fixed port.
bool StartLateServer(streamkit::IcecastServer& server) {
  return server.Start({{"/late.mp3", Codec::Mp3, kLateTone, 44100, 2, "Late", ""}},
                      {{world->latePort}, {}});
}

// The trace's lines that open a stream at `url`.
std::string OpenOf(const std::string& url) { return "IWMReader::Open(\"" + url + "\""; }

std::string BalloonWith(const std::string& text) { return "szInfo=\"" + text; }

class Orvane : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(world, nullptr); }

  // Starts orvane on the test list with "default" at `position` and waits until the
  // tone of that station plays; the first window of the tone.
  size_t StartPlaying(Radio& radio, Ear& ear, int position, int tone) {
    radio.WriteStations(StationList(position));
    EXPECT_TRUE(radio.Start()) << radio.Log();
    const auto heard = ear.WaitFor(tone, 0);
    EXPECT_TRUE(heard.has_value())
        << "never heard " << tone << ": " << ear.Describe(0, ear.Now()) << "\n"
        << radio.Log();
    return heard.value_or(0);
  }

  const desktopkit::Display& Screen() const { return *world->display; }
};

// --- start-up, and the tray as in orvanelite

TEST_F(Orvane, ResumesTheRecordedStationASecondAfterStartAndAnswersTheTrayLikeOrvanelite) {
  Radio radio(Screen(), OrvaneProgramFiles());
  Ear ear(radio.Played(), kTones);
  // The list as another editor left it, with bare line feeds: the station recorded once it
  // plays changes only "default", and the user's line ends stay (the radio used to
  // rewrite the whole file its own way).
  std::string bare;
  for (const std::string& e : StationList(kTone1000)) bare += Utf8ToAnsi(e) + "\n";
  streamkit::WriteFile(radio.Folder() + "/stations.ini", bare);
  ASSERT_TRUE(radio.Start()) << radio.Log();
  ASSERT_TRUE(ear.WaitFor(kOggTone, 0).has_value()) << ear.Describe(0, ear.Now()) << radio.Log();
  // The start waited for the one-second timer of the delayed start.
  const std::string trace = radio.Trace();
  const size_t armed = trace.find("timeSetEvent(1000, 0,");
  const size_t opened = trace.find(OpenOf(Url(kTone1000)));
  ASSERT_NE(armed, std::string::npos) << trace;
  EXPECT_LT(armed, opened);
  // "default" said so already: the file is as the user left it.
  EXPECT_EQ(radio.StationsBytes(), bare);

  // Super+1 steps on to the next station, recorded in the user's line ends.
  size_t now = ear.Now();
  desktopkit::Key(Screen(), "super+1");
  EXPECT_TRUE(ear.WaitFor(kThirdTone, now).has_value()) << ear.Describe(now, ear.Now());
  std::string stepped;
  for (const std::string& e : StationList(kTone2500)) stepped += Utf8ToAnsi(e) + "\n";
  EXPECT_TRUE(streamkit::WaitUntil([&] { return radio.StationsBytes() == stepped; }))
      << radio.StationsBytes();

  // The menu: a station, then About.
  now = ear.Now();
  ASSERT_TRUE(radio.ChooseFromMenu(kTone440)) << radio.Trace();
  EXPECT_TRUE(ear.WaitFor(kMp3Tone, now).has_value()) << ear.Describe(now, ear.Now());
  const int about = int(StationList(0).size()) - 2;
  ASSERT_TRUE(radio.ChooseFromMenu(about)) << radio.Trace();
  EXPECT_TRUE(radio.WaitForTrace("szInfoTitle=\"" + kTitle + "\", uTimeout=5000, dwInfoFlags=0x1"))
      << radio.Trace();

  // Exit from the menu: the output stops and the program ends, icons and all.
  ASSERT_TRUE(radio.ChooseFromMenu(about + 1)) << radio.Trace();
  EXPECT_TRUE(streamkit::WaitUntil([&] { return !radio.IsRunning(); })) << radio.Log();
  EXPECT_TRUE(radio.TraceLines("NIM_DELETE").size() >= 5u) << radio.Trace();
  EXPECT_EQ(radio.Log().find("error"), std::string::npos) << radio.Log();
}

// --- switching

TEST_F(Orvane, BurstOfSelectionsConnectsOnlyTheLastAndSilencesTheOldAtOnce) {
  Radio radio(Screen(), OrvaneProgramFiles());
  Ear ear(radio.Played(), kTones);
  StartPlaying(radio, ear, kTone440, kMp3Tone);
  if (HasFailure()) return;

  // The first click alone stops the playing station: its buffer stops well before the
  // selected station would be started a second later (which the next clicks prevent).
  const std::string stop = "IDirectSoundBuffer::Stop()";
  const size_t stops = radio.CountInTrace(stop);
  const size_t clicked = ear.Now();
  ASSERT_TRUE(radio.ClickIcon(TipOf(kTone1000), Button::Left));
  ASSERT_TRUE(radio.WaitForTrace(stop, stops + 1)) << radio.Trace();
  const size_t stopped = ear.Now();
  for (int position : {kLate, kTone2500})
    ASSERT_TRUE(radio.ClickIcon(TipOf(position), Button::Left));
  const auto fresh = ear.WaitFor(kThirdTone, clicked);
  ASSERT_TRUE(fresh.has_value()) << ear.Describe(clicked, ear.Now()) << "\n" << radio.Log();
  ASSERT_TRUE(ear.WaitUntilPlayed(*fresh + 20));

  // Only the last station was connected.
  EXPECT_EQ(radio.CountInTrace(OpenOf(Url(kTone1000))), 0u);
  EXPECT_EQ(radio.CountInTrace(OpenOf(Url(kLate))), 0u);
  EXPECT_EQ(radio.CountInTrace(OpenOf(Url(kTone2500))), 1u);
  // Once the old station went quiet it was not heard again, nor was a skipped one.
  const auto& w = ear.Windows();
  size_t lastOld = clicked;
  for (size_t i = clicked; i < *fresh; ++i)
    if (w[i].tone == kMp3Tone) lastOld = i;
  const std::string heard = ear.Describe(clicked, *fresh + 20);
  EXPECT_EQ(ear.Count(kMp3Tone, lastOld + 1, *fresh + 20) + ear.Count(kOggTone, clicked, *fresh),
            0u)
      << heard;
  // And it went quiet at once: its last sound within half a second (its buffer) of the
  // stop, where a stop that left it playing would be heard up to the new station, a
  // second later at least.
  EXPECT_LE(lastOld, stopped + 5) << heard;
  EXPECT_TRUE(streamkit::WaitUntil([&] { return radio.Stations() == StationList(kTone2500); }));
  EXPECT_TRUE(radio.Exit()) << radio.Log();
}

TEST_F(Orvane, EveryStationOfALongRunOfSwitchesPlaysAndNoneIsToldAsStopped) {
  // MP3, Ogg, AAC and Windows Media mixed, each picked as soon as the one before plays:
  // every device opened for a station must go on playing, whatever came before it.
  std::vector<int> round = {kTone2500, kTone1000, kAac, kTone440};
  if (world->vlcUp) round.push_back(kMms);
  const std::map<int, int> toneOf = {{kTone440, kMp3Tone},
                                     {kTone1000, kOggTone},
                                     {kTone2500, kThirdTone},
                                     {kAac, kAacTone},
                                     {kMms, kWmaTone}};
  Radio radio(Screen(), OrvaneProgramFiles());
  Ear ear(radio.Played(), kTones);
  StartPlaying(radio, ear, kTone440, kMp3Tone);
  if (HasFailure()) return;
  for (int step = 0; step < 20; ++step) {
    const int position = round[size_t(step) % round.size()];
    const size_t now = ear.Now();
    if (position < 5)
      ASSERT_TRUE(radio.ClickIcon(TipOf(position), Button::Left));
    else
      ASSERT_TRUE(radio.ChooseFromMenu(position)) << radio.Trace();
    const auto heard = ear.WaitFor(toneOf.at(position), now);
    ASSERT_TRUE(heard.has_value()) << "switch " << step + 1 << " to station " << position
                                   << " was not heard: " << ear.Describe(now, ear.Now()) << "\n"
                                   << radio.Log();
  }
  EXPECT_EQ(radio.CountInTrace(BalloonWith(kStopped)), 0u) << radio.Log();
  EXPECT_EQ(radio.Log().find("Audio output error"), std::string::npos) << radio.Log();
  EXPECT_TRUE(radio.Exit()) << radio.Log();
  // A round without its Windows Media station is not the whole case: say so.
  if (!world->vlcUp) GTEST_SKIP() << "VLC could not serve the Windows Media station";
}

TEST_F(Orvane, StationThatSendsItsSoundAtOnceOpensTheDeviceAndPlays) {
  // The buffer is full the moment the device starts: the device must go on taking it.
  Radio radio(Screen(), OrvaneProgramFiles());
  Ear ear(radio.Played(), kTones);
  const size_t first = StartPlaying(radio, ear, kFileAtOnce, kFileTone);
  if (HasFailure()) return;
  EXPECT_TRUE(ear.WaitUntilPlayed(first + 30));
  EXPECT_EQ(ear.Count(kFileTone, first, first + 30), 30u) << ear.Describe(first, first + 30);
  EXPECT_EQ(radio.Log().find("Audio output error"), std::string::npos) << radio.Log();
  EXPECT_TRUE(radio.Exit()) << radio.Log();
}

// --- stalls are silent

TEST_F(Orvane, StationThatStopsSendingIsSilentWhileTheRadioWaitsForData) {
  // Three seconds of a tone sent at once, then the connection held open without a byte
  // more. Once the queued sound has played, the device plays silence while the radio
  // waits for data, never its last sound over and over, until the run ends.
  const std::string file = world->dir.File("tone-then-nothing.mp3");
  ASSERT_TRUE(streamkit::MakeToneFile(file, Codec::Mp3, kFileTone, 3.0));
  Reply toneThenNothing = Reply::Ok("audio/mpeg", streamkit::ReadFile(file));
  toneThenNothing.head = "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n";
  toneThenNothing.stallAfter = true;
  world->http.Route("/tone-then-nothing.mp3", toneThenNothing);
  std::vector<std::string> list = world->stations;
  list.push_back("Tone, then nothing=" + world->http.Url("/tone-then-nothing.mp3"));
  list.push_back("default=" + std::to_string(list.size() - 1));
  list.push_back("О программе=");
  list.push_back("Выход=");

  Radio radio(Screen(), OrvaneProgramFiles());
  Ear ear(radio.Played(), kTones);
  radio.WriteStations(list);
  ASSERT_TRUE(radio.Start()) << radio.Log();
  const auto heard = ear.WaitFor(kFileTone, 0);
  ASSERT_TRUE(heard.has_value()) << ear.Describe(0, ear.Now()) << "\n" << radio.Log();
  // The run ends once the wait for data has run out: the stall lies before that.
  ASSERT_TRUE(radio.WaitForTrace(BalloonWith(kStopped))) << radio.Trace();
  const size_t ended = ear.Now();
  ASSERT_TRUE(ear.WaitUntilPlayed(ended));
  size_t last = *heard;  // the last window of the tone as it came
  while (last + 1 < ended && ear.Windows()[last + 1].tone == kFileTone) ++last;
  // One window of the tone's end, then silence for the rest of the wait. When the wait
  // gives up, the stream's last few samples (held by the pull that waited for the rest of
  // its block) play: a blip in two windows at most, and never the tone over again.
  const size_t quiet = last + 2;
  const std::string heardThen = ear.Describe(*heard, ended);
  ASSERT_GE(ended, quiet + 20) << "the stall was not heard as silence: " << heardThen;
  EXPECT_LE(ear.Count(kFileTone, quiet, ended), 2u) << heardThen;
  EXPECT_GE(ear.Count(0, quiet, ended) + 2, ended - quiet) << heardThen;
  EXPECT_TRUE(radio.Exit()) << radio.Log();
}

// --- servers that are late, silent or gone

TEST_F(Orvane, StationWhoseServerComesUpLatePlaysOnceItIsLive) {
  Radio radio(Screen(), OrvaneProgramFiles());
  Ear ear(radio.Played(), kTones);
  radio.WriteStations(StationList(kLate));
  ASSERT_TRUE(radio.Start()) << radio.Log();
  // Tried again and again meanwhile (at a growing pace), with one error balloon.
  ASSERT_TRUE(radio.WaitForTrace(OpenOf(Url(kLate)), 3)) << radio.Trace();
  EXPECT_EQ(radio.CountInTrace(BalloonWith(kNoAccess)), 1u) << radio.Trace();

  streamkit::IcecastServer late;
  ASSERT_TRUE(StartLateServer(late)) << late.Error();
  const size_t live = ear.Now();
  const auto heard = ear.WaitFor(kLateTone, live);
  ASSERT_TRUE(heard.has_value()) << ear.Describe(live, ear.Now()) << "\n" << radio.Log();
  EXPECT_TRUE(streamkit::WaitUntil([&] { return radio.Stations() == StationList(kLate); }));
  // Once it played, the tries ended.
  const size_t opens = radio.CountInTrace(OpenOf(Url(kLate)));
  ASSERT_TRUE(ear.WaitUntilPlayed(*heard + 20));
  EXPECT_EQ(radio.CountInTrace(OpenOf(Url(kLate))), opens);
  EXPECT_EQ(radio.CountInTrace(BalloonWith(kNoAccess)), 1u);
  EXPECT_TRUE(radio.Exit()) << radio.Log();
}

TEST_F(Orvane, StreamDroppedMidPlayIsToldOnceAndPlaysAgainWhenTheServerIsBack) {
  auto late = std::make_unique<streamkit::IcecastServer>();
  ASSERT_TRUE(StartLateServer(*late)) << late->Error();
  Radio radio(Screen(), OrvaneProgramFiles());
  Ear ear(radio.Played(), kTones);
  const size_t first = StartPlaying(radio, ear, kLate, kLateTone);
  if (HasFailure()) return;
  ASSERT_TRUE(ear.WaitUntilPlayed(first + 10));

  // The server goes: one warning, and the station is tried again.
  late.reset();
  ASSERT_TRUE(radio.WaitForTrace(BalloonWith(kStopped))) << radio.Trace();
  const auto told = radio.TraceLines(BalloonWith(kStopped));
  EXPECT_NE(told[0].find("szInfoTitle=\"" + kTitle + "\", uTimeout=5000, dwInfoFlags=0x2"),
            std::string::npos)
      << told[0];
  const size_t opens = radio.CountInTrace(OpenOf(Url(kLate)));
  ASSERT_TRUE(radio.WaitForTrace(OpenOf(Url(kLate)), opens + 2)) << radio.Trace();
  // The message names the station that ended and says it is started again.
  const std::string log = radio.Log();
  const size_t ended = log.find("playback of \"");
  ASSERT_NE(ended, std::string::npos) << log;
  const std::string line = log.substr(ended, log.find('\n', ended) - ended);
  EXPECT_NE(line.find(" (" + Url(kLate) + ") ended"), std::string::npos) << line;
  EXPECT_NE(line.find("; starting it again"), std::string::npos) << line;

  // It comes back: sound again, and still the one balloon, with no error balloons.
  late = std::make_unique<streamkit::IcecastServer>();
  ASSERT_TRUE(StartLateServer(*late)) << late->Error();
  const size_t back = ear.Now();
  EXPECT_TRUE(ear.WaitFor(kLateTone, back).has_value()) << ear.Describe(back, ear.Now());
  EXPECT_EQ(radio.CountInTrace(BalloonWith(kStopped)), 1u);
  EXPECT_EQ(radio.CountInTrace(BalloonWith(kNoAccess)), 0u);
  EXPECT_TRUE(radio.Exit()) << radio.Log();
}

TEST_F(Orvane, ServerThatSaysNothingIsToldAfterTheWaitAndTheTrayAnswersMeanwhile) {
  Radio radio(Screen(), OrvaneProgramFiles());
  Ear ear(radio.Played(), kTones);
  StartPlaying(radio, ear, kTone440, kMp3Tone);
  if (HasFailure()) return;

  ASSERT_TRUE(radio.ClickIcon(TipOf(kNoAnswer), Button::Left));
  ASSERT_TRUE(radio.WaitForTrace(BalloonWith(kNoAccess))) << radio.Trace();
  // Tried again: while that start waits for the server, the tray answers.
  ASSERT_TRUE(world->http.WaitForRequests(2));
  const size_t gaveUp = radio.CountInTrace("open of " + Url(kNoAnswer));
  const size_t menus = radio.CountInTrace("TrackPopupMenu: shown at");
  ASSERT_TRUE(radio.ClickIcon(TipOf(kNoAnswer), Button::Right));
  EXPECT_TRUE(radio.WaitForTrace("TrackPopupMenu: shown at", menus + 1)) << radio.Trace();
  desktopkit::Key(Screen(), "Escape");
  const size_t modified = radio.CountInTrace("Shell_NotifyIconA(NIM_MODIFY");
  ASSERT_TRUE(radio.ClickIcon(TipOf(kTone2500), Button::Left));
  ASSERT_TRUE(radio.WaitForTrace("Shell_NotifyIconA(NIM_MODIFY", modified + 5)) << radio.Trace();
  EXPECT_EQ(radio.CountInTrace("open of " + Url(kNoAnswer)), gaveUp)
      << "the icons changed only once the waiting start gave up";

  // The new station plays once the waiting start has given up.
  const size_t now = ear.Now();
  EXPECT_TRUE(ear.WaitFor(kThirdTone, now).has_value()) << ear.Describe(now, ear.Now());
  EXPECT_EQ(radio.CountInTrace(BalloonWith(kNoAccess)), 1u) << "the replaced start is not told";
  EXPECT_TRUE(radio.Exit()) << radio.Log();
}

// --- the sound server goes and comes back

TEST_F(Orvane, SoundServerThatDiesIsToldAndTheStationPlaysAgainOnceItIsBack) {
  // A server of the test's own, so that killing it touches no other case.
  streamkit::SoundServer pulse;
  ASSERT_TRUE(pulse.Start()) << pulse.Error();
  lite::Program program = OrvaneProgramFiles();
  program.soundServer = &pulse;
  Radio radio(Screen(), program);
  Ear ear(radio.Played(), kTones);
  const size_t first = StartPlaying(radio, ear, kTone1000, kOggTone);
  if (HasFailure()) return;
  ASSERT_TRUE(ear.WaitUntilPlayed(first + 10));

  // The server dies (a restart of the desktop's sound, a card unplugged): the run ends
  // with the output's error, told once.
  pulse.Stop();
  ASSERT_TRUE(radio.WaitForTrace(BalloonWith(kStopped))) << radio.Trace() << radio.Log();
  // While there is no sound the start is tried each second, without connecting.
  const size_t opens = radio.CountInTrace(OpenOf(Url(kTone1000)));
  const std::string none = "DirectSoundEnumerateA() lists 0 device(s)";
  ASSERT_TRUE(radio.WaitForTrace(none, radio.CountInTrace(none) + 3)) << radio.Trace();
  EXPECT_EQ(radio.CountInTrace(OpenOf(Url(kTone1000))), opens);
  // The tray answers while there is no sound.
  const size_t menus = radio.CountInTrace("TrackPopupMenu: shown at");
  ASSERT_TRUE(radio.ClickIcon(TipOf(kTone1000), Button::Right));
  EXPECT_TRUE(radio.WaitForTrace("TrackPopupMenu: shown at", menus + 1)) << radio.Trace();
  desktopkit::Key(Screen(), "Escape");

  // It comes back: the station plays again by itself, within a few seconds.
  ASSERT_TRUE(pulse.Start()) << pulse.Error();
  const size_t back = ear.Now();
  const auto again = ear.WaitFor(kOggTone, back);
  ASSERT_TRUE(again.has_value()) << ear.Describe(back, ear.Now()) << "\n" << radio.Log();
  EXPECT_LE(*again - back, 50u) << ear.Describe(back, *again);
  EXPECT_EQ(radio.CountInTrace(BalloonWith(kStopped)), 1u) << radio.Trace();
  EXPECT_TRUE(radio.Exit()) << radio.Log();
}

TEST_F(Orvane, WithoutASoundDeviceTheStationIsNotConnectedUntilOneIsThere) {
  // A station of its own that counts its listeners, and a sound server that is not
  // there yet when the radio starts.
  streamkit::FaultServer station;
  const std::string tone = world->dir.File("counted.mp3");
  ASSERT_TRUE(streamkit::MakeToneFile(tone, Codec::Mp3, kFileTone, 4.0));
  station.Route("/counted.mp3", Reply::Live("audio/mpeg", streamkit::ReadFile(tone)));
  streamkit::SoundServer pulse;
  lite::Program program = OrvaneProgramFiles();
  program.soundServer = &pulse;
  Radio radio(Screen(), program);
  Ear ear(radio.Played(), kTones);
  std::vector<std::string> list = StationList(kTone440);
  list[0] = "Counted=" + station.Url("/counted.mp3");
  radio.WriteStations(list);
  ASSERT_TRUE(radio.Start()) << radio.Log();

  // The start is tried each second and told once; the station is never connected.
  ASSERT_TRUE(radio.WaitForTrace("timeSetEvent(1000, 0,")) << radio.Trace();
  ASSERT_TRUE(streamkit::WaitUntil([&] {
    return radio.Log().find("Failed to create DirectSound device") != std::string::npos;
  })) << radio.Log();
  ASSERT_TRUE(radio.WaitForTrace("DirectSoundEnumerateA() lists 0 device(s)", 4)) << radio.Trace();
  EXPECT_EQ(station.Requests().size(), 0u);
  EXPECT_EQ(radio.CountInTrace("IWMReader::Open("), 0u);
  EXPECT_EQ(radio.CountInTrace(BalloonWith("Failed to create DirectSound device")), 1u)
      << radio.Trace();
  const std::string listBefore = radio.StationsBytes();

  // The sound comes: the station is connected once, and plays.
  ASSERT_TRUE(pulse.Start()) << pulse.Error();
  const auto heard = ear.WaitFor(kFileTone, 0);
  ASSERT_TRUE(heard.has_value()) << ear.Describe(0, ear.Now()) << "\n" << radio.Log();
  EXPECT_EQ(station.Requests().size(), 1u);
  EXPECT_EQ(radio.StationsBytes(), listBefore) << "the list says what it said";
  EXPECT_TRUE(radio.Exit()) << radio.Log();
}

// --- ends that come at once

constexpr int kStallTone = 650;  // a station that stalls after a few seconds of sound
constexpr int kOnceTone = 2100;  // a station that counts its connections

// A station of a fault server of the test's own: `seconds` of MP3 of `tone` sent at
// once, then the connection held open without a byte more.
Reply SoundThenSilence(streamkit::ScratchDir& dir, const std::string& name, int tone,
                       double seconds) {
  const std::string file = dir.File(name);
  if (!streamkit::MakeToneFile(file, Codec::Mp3, tone, seconds)) return Reply::Raw("");
  Reply reply = Reply::Ok("audio/mpeg", streamkit::ReadFile(file));
  reply.head = "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n";
  reply.stallAfter = true;
  return reply;
}

class EndsAtOnce : public Orvane {
 protected:
  enum { kStalls = 0, kOnce, kSilent };

  void SetUp() override {
    Orvane::SetUp();
    server.Route("/stalls.mp3", SoundThenSilence(dir, "stalls.mp3", kStallTone, 4.0));
    server.Route("/once.mp3", SoundThenSilence(dir, "once.mp3", kOnceTone, 30.0));
    server.Route("/silent", Reply::Stall());  // accepts and never answers
  }

  // The three stations of the server, then the suite's own to fill the tray.
  std::vector<std::string> Stations(int defaultPosition) const {
    std::vector<std::string> list = {"Stalls=" + server.Url("/stalls.mp3"),
                                     "Once=" + server.Url("/once.mp3"),
                                     "Silent=" + server.Url("/silent")};
    list.insert(list.end(), world->stations.begin(), world->stations.end());
    list.push_back("default=" + std::to_string(defaultPosition));
    list.push_back("О программе=");
    list.push_back("Выход=");
    return list;
  }

  size_t RequestsFor(const std::string& path) const {
    const auto requests = server.Requests();
    return size_t(std::count_if(requests.begin(), requests.end(), [&](const std::string& r) {
      return r.find("GET " + path + " ") != std::string::npos;
    }));
  }

  // Plays the stalling station until its sound has run out and the radio waits for more
  // (its four seconds came at once, and a second and a half more have been played: the
  // wait for data has eight seconds or so to go); the window played then.
  std::optional<size_t> PlayUntilStalled(Radio& radio, Ear& ear) {
    radio.WriteStations(Stations(kStalls));
    if (!radio.Start()) return std::nullopt;
    const auto heard = ear.WaitFor(kStallTone, 0);
    if (!heard || !ear.WaitUntilPlayed(*heard + 55)) return std::nullopt;
    return *heard + 55;
  }

  bool IconsShown() const {
    const auto icons = desktopkit::TrayIcons(Screen());
    return std::any_of(icons.begin(), icons.end(),
                       [](const desktopkit::WindowInfo& icon) { return icon.name == "Radio 1"; });
  }

  streamkit::ScratchDir dir{"orvane-e2e-ends"};
  streamkit::FaultServer server;
};

TEST_F(EndsAtOnce, StationPickedAwayFromAStalledOneConnectsOnceAndPlays) {
  Radio radio(Screen(), OrvaneProgramFiles());
  Ear ear(radio.Played(), {kStallTone, kOnceTone});
  const auto stalled = PlayUntilStalled(radio, ear);
  ASSERT_TRUE(stalled.has_value()) << ear.Describe(0, ear.Now()) << "\n" << radio.Log();

  // Picked while the old run still waits for its station's next byte.
  const size_t picked = ear.Now();
  ASSERT_TRUE(radio.ClickIcon(TipOf(kOnce), Button::Left));
  const auto heard = ear.WaitFor(kOnceTone, picked);
  ASSERT_TRUE(heard.has_value()) << ear.Describe(picked, ear.Now()) << "\n" << radio.Log();
  ASSERT_TRUE(ear.WaitUntilPlayed(*heard + 20));
  EXPECT_EQ(RequestsFor("/once.mp3"), 1u) << radio.Trace();
  EXPECT_EQ(ear.Count(kOnceTone, *heard, *heard + 20), 20u) << ear.Describe(*heard, *heard + 20);
  EXPECT_EQ(radio.CountInTrace(BalloonWith(kStopped)), 0u) << radio.Log();
  EXPECT_TRUE(radio.Exit()) << radio.Log();
}

// Where the radio is when the user ends it with a middle click.
struct ExitCase {
  const char* name;
  bool connecting;  // true: a start waits for a server that never answers
};

class ExitAtOnce : public EndsAtOnce, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ExitAtOnce, IconsGoAndTheProgramEndsAtOnce) {
  Radio radio(Screen(), OrvaneProgramFiles());
  Ear ear(radio.Played(), {kStallTone, kOnceTone});
  if (GetParam().connecting) {
    radio.WriteStations(Stations(kSilent));
    ASSERT_TRUE(radio.Start()) << radio.Log();
    ASSERT_TRUE(streamkit::WaitUntil([&] { return RequestsFor("/silent") >= 1; })) << radio.Trace();
  } else {
    ASSERT_TRUE(PlayUntilStalled(radio, ear).has_value()) << ear.Describe(0, ear.Now()) << "\n"
                                                          << radio.Log();
  }
  // The wait that was cut short would have lasted ten seconds: the bound is far below.
  constexpr auto kAtOnce = std::chrono::seconds(3);
  ASSERT_TRUE(radio.ClickIcon(TipOf(0), Button::Middle));
  EXPECT_TRUE(streamkit::WaitUntil([&] { return !IconsShown(); }, kAtOnce)) << radio.Trace();
  EXPECT_TRUE(streamkit::WaitUntil([&] { return !radio.IsRunning(); }, kAtOnce)) << radio.Log();
  EXPECT_TRUE(streamkit::WaitUntil([&] { return !radio.IsRunning(); })) << radio.Log();
  EXPECT_EQ(radio.Log().find("error"), std::string::npos) << radio.Log();
}

INSTANTIATE_TEST_SUITE_P(Ends, ExitAtOnce,
                         ::testing::Values(ExitCase{"WhileAStationConnects", true},
                                           ExitCase{"WhileAStationStalls", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Windows Media over MMS

TEST_F(Orvane, WindowsMediaStationServedByVlcPlaysOverMmsAndOverHttp) {
  ASSERT_TRUE(world->vlcUp) << "VLC could not serve the Windows Media station";
  Radio radio(Screen(), OrvaneProgramFiles());
  Ear ear(radio.Played(), kTones);
  StartPlaying(radio, ear, kMms, kWmaTone);
  if (HasFailure()) return;
  const size_t now = ear.Now();
  ASSERT_TRUE(radio.ClickIcon(TipOf(kTone440), Button::Left));
  ASSERT_TRUE(ear.WaitFor(kMp3Tone, now).has_value()) << ear.Describe(now, ear.Now());
  const size_t next = ear.Now();
  ASSERT_TRUE(radio.ChooseFromMenu(kAsfOverHttp)) << radio.Trace();
  EXPECT_TRUE(ear.WaitFor(kWmaTone, next).has_value()) << ear.Describe(next, ear.Now()) << "\n"
                                                       << radio.Log();
  EXPECT_TRUE(radio.Exit()) << radio.Log();
}

// --- installed

TEST_F(Orvane, InstalledCopyPlaysWithTheLibrariesOfItsLibraryFolder) {
  namespace fs = std::filesystem;
  streamkit::ScratchDir root("orvane-installed");
  const std::string prefix = root.Path() + "/usr";
  const auto install = streamkit::RunToEnd(
      {"cmake", "--install", std::string(ORVANE_BIN_DIR) + "/..", "--prefix", prefix}, {},
      std::chrono::seconds(300));
  ASSERT_EQ(install.status, 0) << install.output;
  ASSERT_TRUE(fs::is_regular_file(prefix + "/lib/orvane/libwmvcore.so"));
  ASSERT_FALSE(fs::exists(prefix + "/bin/libwmvcore.so"));
  // An installed copy keeps its list with the user's settings: those of the test.
  lite::Program program = OrvaneProgramFiles();
  const std::string settings = root.Path() + "/settings";
  program.environment.push_back("XDG_CONFIG_HOME=" + settings);
  Radio radio(Screen(), program, prefix + "/bin");
  Ear ear(radio.Played(), kTones);
  radio.WriteStations(StationList(kTone1000));
  fs::create_directories(settings + "/orvane");
  fs::rename(prefix + "/bin/stations.ini", settings + "/orvane/stations.ini");
  ASSERT_TRUE(radio.Start()) << radio.Log();
  ASSERT_TRUE(ear.WaitFor(kOggTone, 0).has_value()) << ear.Describe(0, ear.Now()) << radio.Log();
  // The libraries it plays with are those of the installed library folder.
  const std::string maps = streamkit::ReadFile("/proc/" + std::to_string(radio.Pid()) + "/maps");
  for (const char* library : {"libwmvcore.so", "libgain.so"})
    EXPECT_NE(maps.find(fs::canonical(prefix + "/lib/orvane/" + library).string()),
              std::string::npos)
        << library << "\n"
        << maps;
  EXPECT_TRUE(radio.Exit()) << radio.Log();
}

TEST_F(Orvane, WindowsMediaStationThatDropsIsToldOnceAndPlaysAgainWhenItIsBack) {
  ASSERT_TRUE(world->vlcUp) << "VLC could not serve the Windows Media station";
  // A VLC of the test's own, on a port that stays the station's.
  const std::string wma = world->dir.File("tone.wma");
  const int port = streamkit::FreePort();
  auto vlc = std::make_unique<VlcMms>();
  ASSERT_TRUE(vlc->Start(wma, port));
  Radio radio(Screen(), OrvaneProgramFiles());
  Ear ear(radio.Played(), kTones);
  std::vector<std::string> list = StationList(kTone440);
  const std::string url = "mms://127.0.0.1:" + std::to_string(port) + "/";
  list[0] = "Dropping (MMS)=" + url;
  radio.WriteStations(list);
  ASSERT_TRUE(radio.Start()) << radio.Log();
  ASSERT_TRUE(ear.WaitFor(kWmaTone, 0).has_value()) << ear.Describe(0, ear.Now()) << radio.Log();

  // The server goes: told once, and tried again.
  vlc.reset();
  ASSERT_TRUE(radio.WaitForTrace(BalloonWith(kStopped))) << radio.Trace();
  const size_t opens = radio.CountInTrace(OpenOf(url));
  ASSERT_TRUE(radio.WaitForTrace(OpenOf(url), opens + 1)) << radio.Trace();

  // It is back: the station plays again by itself, and was told as stopped once.
  vlc = std::make_unique<VlcMms>();
  ASSERT_TRUE(vlc->Start(wma, port));
  const size_t back = ear.Now();
  EXPECT_TRUE(ear.WaitFor(kWmaTone, back).has_value()) << ear.Describe(back, ear.Now()) << "\n"
                                                       << radio.Log();
  EXPECT_EQ(radio.CountInTrace(BalloonWith(kStopped)), 1u) << radio.Trace();
  EXPECT_TRUE(radio.Exit()) << radio.Log();
}

// --- stations faster than real time, and headers that change

// The test list with one station more at its end; "default" selects that station.
std::vector<std::string> StationListWith(const std::string& entry) {
  std::vector<std::string> list = world->stations;
  list.push_back(entry);
  list.push_back("default=" + std::to_string(world->stations.size()));
  list.push_back("О программе=");
  list.push_back("Выход=");
  return list;
}

// The longest run of windows in [from, to) that do not carry `tone`.
size_t LongestGap(Ear& ear, int tone, size_t from, size_t to) {
  const auto& w = ear.Windows();
  size_t run = 0, longest = 0;
  for (size_t i = from; i < std::min(to, w.size()); ++i) {
    run = w[i].tone == tone ? 0 : run + 1;
    longest = std::max(longest, run);
  }
  return longest;
}

TEST_F(Orvane, StationThatIsALongFileOnAWebServerIsReadAsItPlays) {
  // Ten minutes of MP3 that the server sends as fast as the network takes them: read at
  // once, they would be decoded to 100 MB of sound within seconds.
  const std::string file = world->dir.File("ten-minutes.mp3");
  ASSERT_TRUE(streamkit::MakeToneFile(file, Codec::Mp3, kFileTone, 600.0));
  world->http.Route("/ten-minutes.mp3", Reply::Ok("audio/mpeg", streamkit::ReadFile(file)));
  Radio radio(Screen(), OrvaneProgramFiles());
  Ear ear(radio.Played(), kTones);
  radio.WriteStations(StationListWith("Long file=" + world->http.Url("/ten-minutes.mp3")));
  ASSERT_TRUE(radio.Start()) << radio.Log();
  const auto first = ear.WaitFor(kFileTone, 0);
  ASSERT_TRUE(first.has_value()) << ear.Describe(0, ear.Now()) << "\n" << radio.Log();
  ASSERT_TRUE(ear.WaitUntilPlayed(*first + 200));
  EXPECT_LE(LongestGap(ear, kFileTone, *first, *first + 200), 2u)
      << ear.Describe(*first, *first + 200);
  // Twenty seconds in, the runtime is nowhere near the end of the file.
  EXPECT_EQ(radio.CountInTrace("OnStatus(6, "), 0u) << "the whole file was read at once";
  EXPECT_EQ(radio.CountInTrace(BalloonWith(kStopped)), 0u) << radio.Log();
  EXPECT_TRUE(radio.Exit()) << radio.Log();
}

TEST_F(Orvane, WindowsMediaStationWhoseHeaderChangesPlaysOnWithoutAWarning) {
  // VLC starting a 3 s file over and over begins a new stream, with its own header,
  // every time (and drops its listeners as it does).
  const std::string wma = world->dir.File("three-seconds.wma");
  ASSERT_TRUE(streamkit::MakeToneFile(wma, Codec::WmaInAsf, kWmaTone, 3.0));
  VlcMms looping;
  const int port = streamkit::FreePort();
  ASSERT_TRUE(looping.Start(wma, port)) << "VLC could not serve the looping station";
  Radio radio(Screen(), OrvaneProgramFiles());
  Ear ear(radio.Played(), kTones);
  radio.WriteStations(
      StationListWith("Looping (MMS)=mms://127.0.0.1:" + std::to_string(port) + "/"));
  ASSERT_TRUE(radio.Start()) << radio.Log();
  const auto first = ear.WaitFor(kWmaTone, 0);
  ASSERT_TRUE(first.has_value()) << ear.Describe(0, ear.Now()) << "\n" << radio.Log();
  ASSERT_TRUE(ear.WaitUntilPlayed(*first + 200));
  // Between its rounds VLC serves nothing for a while (half a second, more on a busy
  // machine), and the reader connects again until it does. The radio's run goes on
  // through it: one buffering and one device while the rounds come and go, and the
  // reader opened again only where an open failed (the radio may have come between
  // two rounds)...
  EXPECT_EQ(radio.CountInTrace("IWMReader::Open("), 1 + radio.CountInTrace("OnStatus(1, 0xC"))
      << radio.Trace();
  EXPECT_EQ(radio.CountInTrace("OnStatus(2, "), 1u) << radio.Trace();
  EXPECT_EQ(radio.CountInTrace("Device::Open("), 1u) << radio.Trace();
  // ...and no gap is as long as the two seconds of buffering that starting over takes.
  EXPECT_LT(LongestGap(ear, kWmaTone, *first, *first + 200), 20u)
      << ear.Describe(*first, *first + 200);
  EXPECT_EQ(radio.CountInTrace(BalloonWith(kStopped)), 0u) << radio.Log();
  EXPECT_GT(radio.CountInTrace("connecting again for its new header"), 2u) << radio.Trace();
  EXPECT_TRUE(radio.Exit()) << radio.Log();
}

TEST_F(Orvane, SurroundStationPlaysMixedDownToStereo) {
  const std::string file = world->dir.File("surround.ogg");
  ASSERT_TRUE(streamkit::MakeToneFile(file, Codec::OggVorbis, kFileTone, 60.0, 44100, 6));
  world->http.Route("/surround.ogg", Reply::Ok("application/ogg", streamkit::ReadFile(file)));
  Radio radio(Screen(), OrvaneProgramFiles());
  Ear ear(radio.Played(), kTones);
  radio.WriteStations(StationListWith("Surround=" + world->http.Url("/surround.ogg")));
  ASSERT_TRUE(radio.Start()) << radio.Log();
  const auto first = ear.WaitFor(kFileTone, 0);
  ASSERT_TRUE(first.has_value()) << ear.Describe(0, ear.Now()) << "\n" << radio.Log();
  EXPECT_EQ(radio.CountInTrace(BalloonWith(kStopped)), 0u) << radio.Log();
  EXPECT_TRUE(radio.Exit()) << radio.Log();
}

// --- libraries that are missing

TEST_F(Orvane, MissingGainLibraryIsToldAndTheStationPlaysOnceItIsBack) {
  Radio radio(Screen(), OrvaneProgramFiles());
  Ear ear(radio.Played(), kTones);
  namespace fs = std::filesystem;
  const fs::path library = fs::path(radio.Folder()) / "libgain.so";
  fs::rename(library, fs::path(radio.Folder()) / "libgain.so.away");
  radio.WriteStations(StationList(kTone440));
  ASSERT_TRUE(radio.Start()) << radio.Log();
  ASSERT_TRUE(radio.WaitForTrace(BalloonWith(kStopped))) << radio.Trace();
  EXPECT_TRUE(radio.WaitForTrace(OpenOf(Url(kTone440)), 3)) << "started again each second";
  EXPECT_NE(radio.TraceLines(BalloonWith(kStopped))[0].find("libgain"), std::string::npos);
  EXPECT_NE(radio.Log().find("libgain"), std::string::npos) << radio.Log();
  EXPECT_EQ(ear.Count(kMp3Tone, 0, ear.Now()), 0u);

  fs::rename(fs::path(radio.Folder()) / "libgain.so.away", library);
  const size_t back = ear.Now();
  EXPECT_TRUE(ear.WaitFor(kMp3Tone, back).has_value()) << ear.Describe(back, ear.Now());
  EXPECT_EQ(radio.CountInTrace(BalloonWith(kStopped)), 1u) << "one balloon";
  EXPECT_TRUE(radio.Exit()) << radio.Log();
}

TEST_F(Orvane, MissingMediaRuntimeFailsEachStartNamingTheLibrary) {
  Radio radio(Screen(), OrvaneProgramFiles());
  std::filesystem::remove(std::filesystem::path(radio.Folder()) / "libwmvcore.so");
  radio.WriteStations(StationList(kTone440));
  ASSERT_TRUE(radio.Start()) << radio.Log();
  ASSERT_TRUE(radio.WaitForTrace("szInfo=\"")) << radio.Trace();
  const std::string balloon = radio.TraceLines("szInfo=\"")[0];
  EXPECT_NE(balloon.find("WMVCORE"), std::string::npos) << balloon;
  EXPECT_NE(balloon.find("dwInfoFlags=0x3"), std::string::npos) << balloon;
  // Each start fails; the program goes on, and so do the tries.
  ASSERT_TRUE(streamkit::WaitUntil([&] {
    return radio.Log().find("WMVCORE") != std::string::npos;
  })) << radio.Log();
  ASSERT_TRUE(radio.ClickIcon(TipOf(kTone1000), Button::Left));
  EXPECT_TRUE(radio.WaitForTrace("szInfo=\"", 2)) << radio.Trace();
  EXPECT_NE(radio.TraceLines("szInfo=\"")[1].find("WMVCORE"), std::string::npos);
  EXPECT_TRUE(radio.Exit()) << radio.Log();
}

}  // namespace
