// orvanelite from end to end: the program as a user runs it, on a desktop of its own
// (Xvfb and trayer), clicked and keyed with xdotool, playing stations of icecast2 and of
// the fault server on loopback; what it plays is told apart by the tones' frequencies.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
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

constexpr int kSilence = 0;
constexpr int kMp3Tone = 440;     // station 0
constexpr int kOggTone = 1000;    // station 1
constexpr int kSlowTone = 1800;   // station 2, and the one that drops (9)
constexpr int kThirdTone = 2500;  // station 3
constexpr int kMenuTone = 3200;   // station 10, only in the menu
const std::vector<int> kTones = {kMp3Tone, kOggTone, kSlowTone, kThirdTone, kMenuTone};
constexpr int kSlowMs = 2500;  // how long the slow station keeps a listener waiting

const std::string kNoAccess = "Нет доступа к аудиопотоку!";
const std::string kStopped = "Станция перестала играть. Подключаюсь снова…";
const std::string kTitle = "Онлайн-радиоприемник BASS, Quelbrin Inc.";

// The station list of every run: stations 0 to 10, then "default", About and Exit.
enum Position {
  kTone440 = 0,
  kTone1000,
  kSlow1800,
  kTone2500,
  kRefused,
  kNoAnswer,
  kWebPage,
  kNotHttp,
  kNoise,
  kDrops,
  kMenuOnly,
  kStationCount
};

struct World {
  std::unique_ptr<desktopkit::Display> display;
  std::unique_ptr<desktopkit::TrayHost> tray;
  streamkit::ScratchDir dir{"orvanelite-e2e-world"};
  streamkit::IcecastServer ice;
  streamkit::FaultServer http;
  std::vector<std::string> stations;  // "name=URL", by position
};
World* world = nullptr;

class LiteEnvironment : public ::testing::Environment {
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
    ASSERT_TRUE(w.ice.Start({{"/a.mp3", Codec::Mp3, kMp3Tone, 44100, 2, "Tone 440", ""},
                             {"/b.ogg", Codec::OggVorbis, kOggTone, 48000, 1, "Tone 1000", ""},
                             {"/c.mp3", Codec::Mp3, kThirdTone, 44100, 2, "Tone 2500", ""},
                             {"/d.mp3", Codec::Mp3, kMenuTone, 44100, 2, "Tone 3200", ""}}))
        << w.ice.Error();
    ASSERT_TRUE(streamkit::MakeToneFile(w.dir.File("slow.mp3"), Codec::Mp3, kSlowTone, 5.0));
    const std::string slowTone = streamkit::ReadFile(w.dir.File("slow.mp3"));
    std::string junk;
    for (int i = 0; i < 100000; ++i) junk += char((i * 7919) % 251);
    w.http.Route("/slow.mp3", Reply::Delayed(kSlowMs, Reply::Live("audio/mpeg", slowTone)));
    w.http.Route("/stall", Reply::Stall());
    w.http.Route("/page",
                 Reply::Ok("text/html", "<html><body><h1>Our radio moved</h1></body></html>"));
    w.http.Route("/not-http", Reply::Raw(junk));
    w.http.Route("/noise.mp3", Reply::Ok("audio/mpeg", junk));
    // About 3 s of the tone, then the server hangs up.
    w.http.Route("/drops.mp3", Reply::Drop("audio/mpeg", slowTone, 48000));
    w.stations = {
        "Tone 440 (MP3)=" + w.ice.Url("/a.mp3"),
        "Tone 1000 (Ogg)=" + w.ice.Url("/b.ogg"),
        "Slow tone 1800 (MP3)=" + w.http.Url("/slow.mp3"),
        "Tone 2500 (MP3)=" + w.ice.Url("/c.mp3"),
        "Refused=http://127.0.0.1:" + std::to_string(streamkit::RefusingPort()) + "/radio",
        "No answer=" + w.http.Url("/stall"),
        "Web page=" + w.http.Url("/page"),
        "Not HTTP=" + w.http.Url("/not-http"),
        "Noise as MP3=" + w.http.Url("/noise.mp3"),
        "Drops mid-stream=" + w.http.Url("/drops.mp3"),
        "Tone 3200 (menu only)=" + w.ice.Url("/d.mp3"),
    };
  }
  void TearDown() override {
    delete world;
    world = nullptr;
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new LiteEnvironment);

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

// The handle BASS_StreamCreateURL gave for `url` the n-th time (0 = first), or -1.
long CreatedHandle(const std::vector<std::string>& calls, const std::string& url, size_t n = 0) {
  const std::string head = "BASS_StreamCreateURL(\"" + url + "\", 0, 0x0, (nil), (nil)) = ";
  for (const std::string& call : calls)
    if (call.rfind(head, 0) == 0 && n-- == 0) return std::stol(call.substr(head.size()));
  return -1;
}

// Position of the first call that starts with `head`, at or after `from`; calls.size()
// when there is none.
size_t Find(const std::vector<std::string>& calls, const std::string& head, size_t from = 0) {
  for (size_t i = from; i < calls.size(); ++i)
    if (calls[i].rfind(head, 0) == 0) return i;
  return calls.size();
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += "  " + l + "\n";
  return out;
}

// The four calls of one start, in order, from the call at `at`: the old stream freed,
// BASS set up, the URL opened, the new stream played. The new handle, or -1.
long ExpectStartAt(const std::vector<std::string>& calls, size_t at, long oldHandle,
                   const std::string& window, const std::string& url) {
  if (at + 4 > calls.size()) {
    ADD_FAILURE() << "no start of " << url << " at call " << at << " in\n" << Joined(calls);
    return -1;
  }
  EXPECT_EQ(calls[at].rfind("BASS_StreamFree(" + std::to_string(oldHandle) + ") = ", 0), 0u)
      << calls[at];
  EXPECT_EQ(calls[at + 1].rfind("BASS_Init(-1, 44100, 0x0, " + window + ", (nil)) = ", 0), 0u)
      << calls[at + 1];
  const std::string create = "BASS_StreamCreateURL(\"" + url + "\", 0, 0x0, (nil), (nil)) = ";
  EXPECT_EQ(calls[at + 2].rfind(create, 0), 0u) << calls[at + 2];
  if (calls[at + 2].rfind(create, 0) != 0) return -1;
  const long handle = std::stol(calls[at + 2].substr(create.size()));
  EXPECT_EQ(calls[at + 3].rfind("BASS_ChannelPlay(" + std::to_string(handle) + ", 0) = ", 0), 0u)
      << calls[at + 3];
  return handle;
}

class Lite : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(world, nullptr); }

  // Starts a radio on the test list with "default" at `position` and waits until the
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

// --- start-up and the station list file

TEST_F(Lite, ResumesTheStationRecordedLastAndRecordsEveryNewStart) {
  Radio radio(Screen());
  Ear ear(radio.Played(), kTones);
  StartPlaying(radio, ear, kTone1000, kOggTone);
  if (HasFailure()) return;

  // The first start: nothing to free yet, BASS set up with the hidden window.
  auto calls = radio.BassCalls();
  const std::string window = radio.TrayWindow();
  ASSERT_FALSE(window.empty());
  ASSERT_GE(calls.size(), 4u) << Joined(calls);
  EXPECT_EQ(calls[0], "BASS_StreamFree(0) = 0 (error 3)");
  EXPECT_EQ(calls[1], "BASS_Init(-1, 44100, 0x0, " + window + ", (nil)) = 1 (error 0)");
  const long first = ExpectStartAt(calls, 0, 0, window, Url(kTone1000));
  // Recorded again, in place: the file is what it was.
  std::string expected;
  for (const std::string& e : StationList(kTone1000)) expected += Utf8ToAnsi(e) + "\r\n";
  EXPECT_EQ(radio.StationsBytes(), expected);

  // A click on another station records it: only "default" changes, in its place.
  const size_t clicked = ear.Now();
  ASSERT_TRUE(radio.ClickIcon(TipOf(kTone440), Button::Left));
  ASSERT_TRUE(ear.WaitFor(kMp3Tone, clicked).has_value()) << ear.Describe(clicked, ear.Now());
  ASSERT_TRUE(streamkit::WaitUntil([&] { return radio.Stations() == StationList(kTone440); }))
      << Joined(radio.Stations());
  calls = radio.BassCalls();
  const long second = ExpectStartAt(calls, 4, first, window, Url(kTone440));
  EXPECT_NE(second, first);
  EXPECT_EQ(calls[5], "BASS_Init(-1, 44100, 0x0, " + window + ", (nil)) = 0 (error 2)");
  EXPECT_TRUE(radio.Exit()) << radio.Log();

  // The next start resumes the station recorded last.
  Radio again(Screen(), radio);
  Ear ear2(again.Played(), kTones);
  ASSERT_TRUE(again.Start()) << again.Log();
  const auto resumed = ear2.WaitFor(kMp3Tone, 0);
  EXPECT_TRUE(resumed.has_value()) << ear2.Describe(0, ear2.Now());
  EXPECT_EQ(CreatedHandle(again.BassCalls(), Url(kTone440)), 1);
  EXPECT_EQ(CreatedHandle(again.BassCalls(), Url(kTone1000)), -1);
  EXPECT_TRUE(again.Exit()) << again.Log();
}

TEST_F(Lite, StationListThatCannotBeWrittenIsToldAndTheStationPlaysOn) {
  Radio radio(Screen());
  Ear ear(radio.Played(), kTones);
  StartPlaying(radio, ear, kTone440, kMp3Tone);
  if (HasFailure()) return;

  // A folder has taken the list's place: the next recording cannot replace it.
  const std::filesystem::path list = std::filesystem::path(radio.Folder()) / "stations.ini";
  std::filesystem::remove(list);
  std::filesystem::create_directories(list / "in-the-way");
  const size_t clicked = ear.Now();
  ASSERT_TRUE(radio.ClickIcon(TipOf(kTone1000), Button::Left));
  ASSERT_TRUE(radio.WaitForTrace("Cannot write file")) << radio.Trace();
  const auto told = radio.TraceLines("Cannot write file");
  EXPECT_NE(told[0].find("Shell_NotifyIconA(NIM_MODIFY"), std::string::npos) << told[0];
  EXPECT_NE(told[0].find("szInfoTitle=\"" + kTitle + "\", uTimeout=5000, dwInfoFlags=0x3"),
            std::string::npos)
      << told[0];
  EXPECT_TRUE(desktopkit::WaitForWindow(Screen(), kTitle).has_value())
      << "no balloon on the screen";
  EXPECT_NE(radio.Log().find("Cannot write file"), std::string::npos) << radio.Log();

  // The station plays on, and the program goes on answering.
  EXPECT_TRUE(ear.WaitFor(kOggTone, clicked).has_value()) << ear.Describe(clicked, ear.Now());
  ASSERT_TRUE(radio.IsRunning()) << radio.Log();
  const size_t next = ear.Now();
  ASSERT_TRUE(radio.ClickIcon(TipOf(kTone440), Button::Left));
  EXPECT_TRUE(ear.WaitFor(kMp3Tone, next).has_value()) << ear.Describe(next, ear.Now());
  EXPECT_TRUE(radio.Exit()) << radio.Log();
}

// --- switching

TEST_F(Lite, ClickOnAnotherIconSilencesTheOldStationBeforeTheNewOneConnects) {
  Radio radio(Screen());
  Ear ear(radio.Played(), kTones);
  StartPlaying(radio, ear, kTone440, kMp3Tone);
  if (HasFailure()) return;

  const size_t clicked = ear.Now();
  ASSERT_TRUE(radio.ClickIcon(TipOf(kSlow1800), Button::Left));  // a station that answers late
  const auto fresh = ear.WaitFor(kSlowTone, clicked);
  ASSERT_TRUE(fresh.has_value()) << ear.Describe(clicked, ear.Now()) << "\n" << radio.Log();
  ASSERT_TRUE(ear.WaitUntilPlayed(*fresh + 30));

  // Old tone, then silence while the new station keeps us waiting, then the new tone;
  // never both, and never the old one again.
  const auto& w = ear.Windows();
  size_t lastOld = clicked;
  for (size_t i = clicked; i < *fresh; ++i)
    if (w[i].tone == kMp3Tone) lastOld = i;
  const std::string heard = ear.Describe(clicked, *fresh + 30);
  EXPECT_EQ(ear.Count(kMp3Tone, lastOld + 1, *fresh + 30), 0u) << heard;
  size_t at = lastOld + 1;
  if (at < *fresh && w[at].tone == -1) ++at;  // the window the old station was cut off in
  const size_t quietFrom = at;
  while (at < *fresh && w[at].tone == kSilence) ++at;
  const size_t quietTo = at;
  if (at < *fresh && w[at].tone == -1) ++at;  // the window the new station began in
  EXPECT_EQ(at, *fresh) << heard;
  // The server kept the new station back for 2.5 s: most of that is silence.
  EXPECT_GE(quietTo - quietFrom, size_t(kSlowMs / Ear::kWindowMs / 2)) << heard;
  EXPECT_EQ(ear.Count(kSlowTone, *fresh, *fresh + 30), 30u) << heard;

  const auto calls = radio.BassCalls();
  const long first = CreatedHandle(calls, Url(kTone440));
  ASSERT_GT(first, 0);
  const size_t freed = Find(calls, "BASS_StreamFree(" + std::to_string(first) + ")");
  EXPECT_LT(freed, Find(calls, "BASS_StreamCreateURL(\"" + Url(kSlow1800)));
  ExpectStartAt(calls, freed, first, radio.TrayWindow(), Url(kSlow1800));
  EXPECT_TRUE(streamkit::WaitUntil([&] { return radio.Stations() == StationList(kSlow1800); }));
  EXPECT_TRUE(radio.Exit()) << radio.Log();
}

TEST_F(Lite, IconOfAPlaceWithoutAStationSilencesTheOldStation) {
  // Two stations: the icons of positions 2 to 4 stand for no station.
  Radio radio(Screen());
  Ear ear(radio.Played(), kTones);
  radio.WriteStations({world->stations[kTone440], world->stations[kTone1000], "default=0",
                       "О программе=", "Выход="});
  ASSERT_TRUE(radio.Start()) << radio.Log();
  ASSERT_TRUE(ear.WaitFor(kMp3Tone, 0).has_value()) << ear.Describe(0, ear.Now());

  const size_t clicked = ear.Now();
  ASSERT_TRUE(radio.ClickIcon(TipOf(3), Button::Left));
  const auto quiet = ear.WaitFor(kSilence, clicked, 20);
  ASSERT_TRUE(quiet.has_value()) << "the old station plays on: "
                                 << ear.Describe(clicked, ear.Now());
  ASSERT_TRUE(ear.WaitUntilPlayed(*quiet + 30));
  EXPECT_EQ(ear.Count(kMp3Tone, *quiet, *quiet + 30), 0u) << ear.Describe(*quiet, *quiet + 30);
  const auto calls = radio.BassCalls();
  const long first = CreatedHandle(calls, Url(kTone440));
  ASSERT_GT(first, 0) << Joined(calls);
  EXPECT_LT(Find(calls, "BASS_StreamFree(" + std::to_string(first) + ")"), calls.size())
      << Joined(calls);
  EXPECT_EQ(Find(calls, "BASS_StreamCreateURL", 3), calls.size()) << "nothing else connects";

  // A station chosen afterwards plays.
  const size_t next = ear.Now();
  ASSERT_TRUE(radio.ClickIcon(TipOf(kTone1000), Button::Left));
  EXPECT_TRUE(ear.WaitFor(kOggTone, next).has_value()) << ear.Describe(next, ear.Now());
  EXPECT_TRUE(radio.Exit()) << radio.Log();
}

TEST_F(Lite, HotKeyStepsThroughTheStationsEachPressStartingItsOwn) {
  Radio radio(Screen());
  Ear ear(radio.Played(), kTones);
  StartPlaying(radio, ear, kTone440, kMp3Tone);
  if (HasFailure()) return;

  // Three presses in a row, while the second station still connects: each starts its
  // station, one after the other, and the last one keeps playing.
  const size_t pressed = ear.Now();
  for (int press = 0; press < 3; ++press) desktopkit::Key(Screen(), "super+1");
  const auto last = ear.WaitFor(kThirdTone, pressed, 20);
  ASSERT_TRUE(last.has_value()) << ear.Describe(pressed, ear.Now()) << "\n" << radio.Log();
  ASSERT_TRUE(ear.WaitUntilPlayed(*last + 40));
  EXPECT_EQ(ear.Count(kThirdTone, *last, *last + 40), 40u) << ear.Describe(*last, *last + 40);

  const auto calls = radio.BassCalls();
  const std::string window = radio.TrayWindow();
  long handle = CreatedHandle(calls, Url(kTone440));
  size_t at = Find(calls, "BASS_StreamFree(" + std::to_string(handle) + ")");
  for (int position : {kTone1000, kSlow1800, kTone2500}) {
    handle = ExpectStartAt(calls, at, handle, window, Url(position));
    ASSERT_GT(handle, 0) << Joined(calls);
    at += 4;
  }
  EXPECT_EQ(calls.size(), at) << Joined(calls);
  EXPECT_TRUE(streamkit::WaitUntil([&] { return radio.Stations() == StationList(kTone2500); }));
  EXPECT_TRUE(radio.Exit()) << radio.Log();
}

// --- the menu

struct MenuCase {
  const char* name;
  int position;
  int tone;
};

class LiteMenu : public Lite, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(LiteMenu, ChoiceFromTheMenuPlaysTheStation) {
  const MenuCase& c = GetParam();
  Radio radio(Screen());
  Ear ear(radio.Played(), kTones);
  StartPlaying(radio, ear, kTone1000, kOggTone);
  if (HasFailure()) return;
  const size_t iconChanges = radio.CountInTrace("Shell_NotifyIconA(NIM_MODIFY");

  const size_t chosen = ear.Now();
  ASSERT_TRUE(radio.ChooseFromMenu(c.position)) << radio.Trace();
  const auto heard = ear.WaitFor(c.tone, chosen);
  ASSERT_TRUE(heard.has_value()) << ear.Describe(chosen, ear.Now()) << "\n" << radio.Log();
  EXPECT_TRUE(streamkit::WaitUntil([&] { return radio.Stations() == StationList(c.position); }))
      << Joined(radio.Stations());
  EXPECT_EQ(CreatedHandle(radio.BassCalls(), Url(c.position)), 2);
  // A station without an icon leaves the icons as they are.
  if (c.position >= 5) {
    EXPECT_EQ(radio.CountInTrace("Shell_NotifyIconA(NIM_MODIFY"), iconChanges);
  }
  EXPECT_TRUE(radio.Exit()) << radio.Log();
}

INSTANTIATE_TEST_SUITE_P(Stations, LiteMenu,
                         ::testing::Values(MenuCase{"OnlyInTheMenu", kMenuOnly, kMenuTone},
                                           MenuCase{"TheFirstStation", kTone440, kMp3Tone}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- stations that cannot be played

struct BrokenCase {
  const char* name;
  int position;
};

class LiteBroken : public Lite, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(LiteBroken, GivesSilenceAndAnErrorBalloonAndIsRecordedAllTheSame) {
  const BrokenCase& c = GetParam();
  Radio radio(Screen());
  Ear ear(radio.Played(), kTones);
  StartPlaying(radio, ear, kTone440, kMp3Tone);
  if (HasFailure()) return;

  const std::string balloon = "szInfo=\"" + kNoAccess + "\", szInfoTitle=\"" + kTitle +
                              "\", uTimeout=5000, dwInfoFlags=0x3) = 1";
  const size_t chosen = ear.Now();
  if (c.position < 5) {
    ASSERT_TRUE(radio.ClickIcon(TipOf(c.position), Button::Left));
  } else {
    ASSERT_TRUE(radio.ChooseFromMenu(c.position)) << radio.Trace();
  }
  ASSERT_TRUE(radio.WaitForTrace(balloon)) << radio.Trace();
  const size_t failed = ear.Now();
  // On the screen: the balloon's window carries its title.
  EXPECT_TRUE(desktopkit::WaitForWindow(Screen(), kTitle).has_value())
      << "no balloon on the screen";

  // No stream: the calls were all made, with the zero handle.
  const auto calls = radio.BassCalls();
  const long old = CreatedHandle(calls, Url(kTone440));
  const size_t at = Find(calls, "BASS_StreamFree(" + std::to_string(old) + ")");
  EXPECT_EQ(ExpectStartAt(calls, at, old, radio.TrayWindow(), Url(c.position)), 0);
  EXPECT_NE(radio.Log().find("cannot play"), std::string::npos) << radio.Log();
  // Recorded all the same, so that the next start tries it again.
  EXPECT_TRUE(streamkit::WaitUntil([&] { return radio.Stations() == StationList(c.position); }))
      << Joined(radio.Stations());

  // Silence from the failed start on (the capture may trail the calls by the window or
  // two in which the old station was cut off), and the old station does not come back.
  const size_t settled = failed + 2;
  ASSERT_TRUE(ear.WaitUntilPlayed(settled + 20));
  const std::string heard = ear.Describe(chosen, settled + 20);
  EXPECT_EQ(ear.Count(kSilence, settled, settled + 20), 20u) << heard;
  const size_t quiet = ear.WaitFor(kSilence, chosen, 5).value_or(chosen);
  EXPECT_EQ(ear.Count(kMp3Tone, quiet, settled + 20), 0u) << heard;

  // The program goes on: another station plays.
  ASSERT_TRUE(radio.IsRunning()) << radio.Log();
  const size_t next = ear.Now();
  ASSERT_TRUE(radio.ClickIcon(TipOf(kTone1000), Button::Left));
  EXPECT_TRUE(ear.WaitFor(kOggTone, next).has_value()) << ear.Describe(next, ear.Now());
  EXPECT_TRUE(radio.Exit()) << radio.Log();
}

INSTANTIATE_TEST_SUITE_P(Stations, LiteBroken,
                         ::testing::Values(BrokenCase{"Refused", kRefused},
                                           BrokenCase{"NoAnswer", kNoAnswer},
                                           BrokenCase{"WebPage", kWebPage},
                                           BrokenCase{"NotHttp", kNotHttp},
                                           BrokenCase{"NoiseAsMp3", kNoise}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Lite, SoundServerThatDiesAndComesBackIsPlayedThroughAgain) {
  // A server of the test's own: killing it touches no other case.
  streamkit::SoundServer pulse;
  ASSERT_TRUE(pulse.Start()) << pulse.Error();
  lite::Program program;
  program.soundServer = &pulse;
  program.trace += ",sound";
  Radio radio(Screen(), program);
  Ear ear(radio.Played(), kTones);
  const size_t first = StartPlaying(radio, ear, kTone1000, kOggTone);
  if (HasFailure()) return;
  ASSERT_TRUE(ear.WaitUntilPlayed(first + 10));

  pulse.Stop();
  ASSERT_TRUE(radio.WaitForTrace("the device is gone")) << radio.Trace();
  // The tray answers meanwhile.
  const size_t menus = radio.CountInTrace("TrackPopupMenu: shown at");
  ASSERT_TRUE(radio.ClickIcon(1, desktopkit::Button::Right));
  EXPECT_TRUE(radio.WaitForTrace("TrackPopupMenu: shown at", menus + 1)) << radio.Trace();
  desktopkit::Key(Screen(), "Escape");

  // The station that plays is heard again once the server is back, by itself.
  ASSERT_TRUE(pulse.Start()) << pulse.Error();
  const size_t back = ear.Now();
  const auto again = ear.WaitFor(kOggTone, back);
  ASSERT_TRUE(again.has_value()) << ear.Describe(back, ear.Now()) << "\n" << radio.Trace();
  EXPECT_LE(*again - back, 50u) << ear.Describe(back, *again);
  EXPECT_TRUE(radio.Exit()) << radio.Log();
}

TEST_F(Lite, StationThatDropsMidStreamPlaysWhatCameThenIsToldOnceAndConnectedAgain) {
  Radio radio(Screen());
  Ear ear(radio.Played(), kTones);
  StartPlaying(radio, ear, kTone440, kMp3Tone);
  if (HasFailure()) return;

  const size_t chosen = ear.Now();
  ASSERT_TRUE(radio.ChooseFromMenu(kDrops)) << radio.Trace();
  const auto heard = ear.WaitFor(kSlowTone, chosen);
  ASSERT_TRUE(heard.has_value()) << ear.Describe(chosen, ear.Now());
  // What came plays to its end; then the station is told as stopped, once, and its
  // server (which serves every new listener the same few seconds) is heard again.
  const auto silent = ear.WaitFor(kSilence, *heard, 3);
  ASSERT_TRUE(silent.has_value()) << ear.Describe(*heard, ear.Now());
  const auto again = ear.WaitFor(kSlowTone, *silent);
  ASSERT_TRUE(again.has_value()) << ear.Describe(*silent, ear.Now()) << "\n" << radio.Trace();
  EXPECT_EQ(radio.CountInTrace("szInfo=\"" + kStopped), 1u) << radio.Trace();
  // The stream opened each time: no error balloon, and the station is recorded.
  EXPECT_GT(CreatedHandle(radio.BassCalls(), Url(kDrops), 1), 0);
  EXPECT_EQ(radio.CountInTrace(kNoAccess), 0u);
  EXPECT_TRUE(streamkit::WaitUntil([&] { return radio.Stations() == StationList(kDrops); }));

  ASSERT_TRUE(radio.IsRunning()) << radio.Log();
  const size_t next = ear.Now();
  ASSERT_TRUE(radio.ClickIcon(TipOf(kTone1000), Button::Left));
  EXPECT_TRUE(ear.WaitFor(kOggTone, next).has_value()) << ear.Describe(next, ear.Now());
  EXPECT_TRUE(radio.Exit()) << radio.Log();
}

}  // namespace
