// Station addresses as radio directories hand them out, played by both radios from end
// to end: icecast2's own .m3u and .xspf of a mount, static .pls and .asx files from a
// plain web server (a dead first entry; an entry that is VLC's MMS station), a live HLS
// stream from ffmpeg's hls muxer, a Shoutcast v1 server ("ICY 200 OK"), redirects; and
// playlists that must be refused, shown as a dead station is. What plays is told apart
// by the tones' frequencies in the capture of SDL's disk driver.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/desktopkit/DesktopKit.h"
#include "tests/orvanelite/Radio.h"
#include "tests/streamkit/FaultServer.h"
#include "tests/streamkit/Icecast.h"
#include "tests/streamkit/MmsServer.h"
#include "tests/streamkit/StaticServer.h"
#include "tests/streamkit/Tones.h"

namespace {

using lite::Ear;
using lite::Radio;
using streamkit::Codec;
using streamkit::Reply;

constexpr int kMp3Tone = 440;    // icecast /a.mp3
constexpr int kOggTone = 1000;   // icecast /b.ogg
constexpr int kHlsTone = 1400;   // the live HLS stream
constexpr int kIcyTone = 1800;   // the ICY server
constexpr int kWmaTone = 3200;   // VLC's MMS station
constexpr int kLocalTone = 660;  // a file on this machine that no playlist may reach
constexpr int kOtherTone = 2500;  // icecast /c.mp3: the other station of every run
const std::vector<int> kTones = {kMp3Tone, kOggTone, kHlsTone, kIcyTone,
                                 kWmaTone, kLocalTone, kOtherTone};

const std::string kNoAccess = "Нет доступа к аудиопотоку!";

struct World {
  std::unique_ptr<desktopkit::Display> display;
  std::unique_ptr<desktopkit::TrayHost> tray;
  streamkit::ScratchDir dir{"orvane-addresses-e2e"};
  streamkit::IcecastServer ice;
  streamkit::StaticServer web;
  streamkit::FaultServer http;
  streamkit::MmsServer mms;
  bool mmsUp = false;
};
World* world = nullptr;

class AddressesEnvironment : public ::testing::Environment {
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
                             {"/b.ogg", Codec::OggVorbis, kOggTone, 44100, 2, "Tone 1000", ""},
                             {"/c.mp3", Codec::Mp3, kOtherTone, 44100, 2, "Tone 2500", ""}}))
        << w.ice.Error();
    ASSERT_TRUE(w.web.Start()) << w.web.Error();
    ASSERT_TRUE(w.web.StartHls("live", kHlsTone)) << w.web.Error();
    const std::string wma = w.dir.File("tone.wma");
    w.mmsUp = streamkit::MakeToneFile(wma, Codec::WmaInAsf, kWmaTone, 60.0) && w.mms.Start(wma);
    const std::string dead =
        "http://127.0.0.1:" + std::to_string(streamkit::RefusingPort()) + "/radio";

    // Static playlists of a web site: a dead first entry, and a Windows Media metafile
    // (served as application/octet-stream) whose entry is an MMS station.
    w.web.Put("radio.pls", "[playlist]\nNumberOfEntries=2\nFile1=" + dead +
                               "\nTitle1=Gone\nFile2=" + w.ice.Url("/a.mp3") +
                               "\nTitle2=Tone\nLength2=-1\nVersion=2\n");
    // A first entry that takes the connection and never answers.
    w.http.Route("/stalled", Reply::Stall());
    w.web.Put("stalled.m3u", "#EXTM3U\n" + w.http.Url("/stalled") + "\n" + w.ice.Url("/a.mp3") +
                                 "\n");
    w.web.Put("radio.asx", "<ASX version=\"3.0\">\r\n<Title>Windows Media</Title>\r\n<Entry>"
                           "<Ref href=\"" + w.mms.Url("mms") + "\"/></Entry>\r\n</ASX>\r\n");

    // A Shoutcast v1 server, and an address that moved twice (once relatively).
    ASSERT_TRUE(streamkit::MakeToneFile(w.dir.File("icy.mp3"), Codec::Mp3, kIcyTone, 10.0));
    Reply icy = Reply::Live("audio/mpeg", streamkit::ReadFile(w.dir.File("icy.mp3")));
    icy.head =
        "ICY 200 OK\r\nicy-notice1: <BR>This stream requires Winamp<BR>\r\nicy-name: Icy tone\r\n"
        "icy-genre: Test\r\ncontent-type: audio/mpeg\r\nicy-br: 128\r\n\r\n";
    w.http.Route("/icy", icy);
    w.http.Route("/moved", Reply::Redirect("moved/again"));
    w.http.Route("/moved/again", Reply::Redirect(w.ice.Url("/b.ogg")));

    // Playlists to refuse: one that names only a file of this machine (of a tone of its
    // own, never to be heard), one that names itself.
    ASSERT_TRUE(streamkit::MakeToneFile(w.dir.File("local.mp3"), Codec::Mp3, kLocalTone, 30.0));
    w.http.Route("/local.m3u",
                 Reply::Ok("audio/x-mpegurl", "#EXTM3U\n#EXTINF:-1,Local\nfile://" +
                                                  w.dir.File("local.mp3") + "\n"));
    w.http.Route("/self.m3u", Reply::Ok("audio/x-mpegurl", "#EXTM3U\nself.m3u\n"));
  }
  void TearDown() override {
    delete world;
    world = nullptr;
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new AddressesEnvironment);

// The radios, with the media layer's trace on.
enum class Kind { Orvane, Orvanelite };

lite::Program ProgramOf(Kind kind) {
  lite::Program program;
  if (kind == Kind::Orvane) {
    program.name = "orvane";
    program.libraries = {"libwmvcore.so", "libgain.so"};
    program.trace = "win32,media,wmvcore,dsound,shell";
    program.environment = {};
    program.deviceReopens = true;
  } else {
    program.trace = "bass,win32,media,shell";
    program.environment = {"ORVANE_BASS_NET_TIMEOUT=10000"};
  }
  return program;
}

const char* NameOf(Kind kind) { return kind == Kind::Orvane ? "Orvane" : "Orvanelite"; }

// One row: a kind of address, the tone it must lead to (0: it must fail), and what the
// trace must say of how it was tried.
struct Row {
  const char* name;
  std::string (*address)();
  int tone;
  std::vector<std::string> traced;
  bool needsMms = false;
};

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {"IcecastM3uOfAMount", [] { return world->ice.Url("/a.mp3.m3u"); }, kMp3Tone,
       {"is a playlist (M3U), entries: 1", "/a.mp3 plays"}},
      {"IcecastXspfOfAMount", [] { return world->ice.Url("/b.ogg.xspf"); }, kOggTone,
       {"is a playlist (XSPF)", "/b.ogg plays"}},
      {"StaticPlsWithADeadFirstEntry", [] { return world->web.Url("/radio.pls"); }, kMp3Tone,
       {"is a playlist (PLS), entries: 2", "entry 1 http://127.0.0.1:", "passed over: connect",
        "entry 2 http://127.0.0.1:"}},
      {"StaticM3uWithAFirstEntryThatNeverAnswers", [] { return world->web.Url("/stalled.m3u"); },
       kMp3Tone, {"is a playlist (M3U), entries: 2", "/stalled passed over: timeout", "/a.mp3 plays"}},
      {"StaticAsxOfAnMmsStation", [] { return world->web.Url("/radio.asx"); }, kWmaTone,
       {"is a playlist (ASX), entries: 1", "entry 1 mms://127.0.0.1:", "via mmsh://127.0.0.1:"},
       true},
      {"LiveHls", [] { return world->web.Url("/live/index.m3u8"); }, kHlsTone,
       {"is HLS: played by the HLS demuxer"}},
      {"IcyServer", [] { return world->http.Url("/icy"); }, kIcyTone, {}},
      {"RedirectedTwice", [] { return world->http.Url("/moved"); }, kOggTone,
       {"redirected to http://127.0.0.1:"}},
      {"PlaylistOfALocalFile", [] { return world->http.Url("/local.m3u"); }, 0,
       {"entry 1 file://", "passed over: not a network address"}},
      {"PlaylistThatNamesItself", [] { return world->http.Url("/self.m3u"); }, 0,
       {"passed over: a playlist already tried"}},
  };
  return rows;
}

// The other station of every run: where a switch away from the row's station goes.
std::string OtherAddress() { return world->ice.Url("/c.mp3"); }

struct Case {
  Kind kind;
  size_t row;
};

// For failure messages: "orvane, LiveHls".
void PrintTo(const Case& c, std::ostream* os) {
  *os << (c.kind == Kind::Orvane ? "orvane, " : "orvanelite, ") << Rows()[c.row].name;
}

class Addresses : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override { ASSERT_NE(world, nullptr); }
};

// The row's station is station 1 (the second icon) and the default; station 0 is
// another tone to switch to.
std::vector<std::string> StationList(const Row& row) {
  return {"Other=" + OtherAddress(), std::string(row.name) + "=" + row.address(), "default=1",
          "О программе=", "Выход="};
}

TEST_P(Addresses, PlaysWhatTheAddressLeadsToOrShowsItsError) {
  const Row& row = Rows()[GetParam().row];
  if (row.needsMms && !world->mmsUp) GTEST_SKIP() << "VLC's MMS server did not start";
  Radio radio(*world->display, ProgramOf(GetParam().kind));
  Ear ear(radio.Played(), kTones);
  radio.WriteStations(StationList(row));
  ASSERT_TRUE(radio.Start()) << radio.Log();

  if (row.tone != 0) {
    const auto heard = ear.WaitFor(row.tone, 0);
    ASSERT_TRUE(heard.has_value()) << "never heard " << row.tone << ": "
                                   << ear.Describe(0, ear.Now()) << "\n"
                                   << radio.Log();
    // A switch leaves the station at once: the other tone comes, and the row's is not
    // heard again once it has.
    ASSERT_TRUE(radio.ClickIcon(1, desktopkit::Button::Left));
    const size_t clicked = ear.Now();
    const auto other = ear.WaitFor(kOtherTone, clicked);
    ASSERT_TRUE(other.has_value()) << ear.Describe(clicked, ear.Now()) << "\n" << radio.Log();
    ASSERT_TRUE(ear.WaitUntilPlayed(*other + 20));
    EXPECT_EQ(ear.Count(row.tone, *other, *other + 20), 0u) << ear.Describe(clicked, *other + 20);
  } else {
    // Shown as a dead station is: the error balloon. The radio plays on when another
    // station is chosen, and nothing of the local file was ever heard.
    ASSERT_TRUE(radio.WaitForTrace("szInfo=\"" + kNoAccess)) << radio.Trace();
    ASSERT_TRUE(radio.ClickIcon(1, desktopkit::Button::Left));
    const auto other = ear.WaitFor(kOtherTone, 0);
    ASSERT_TRUE(other.has_value()) << ear.Describe(0, ear.Now()) << "\n" << radio.Log();
    ASSERT_TRUE(ear.WaitUntilPlayed(*other + 10));
    EXPECT_EQ(ear.Count(kLocalTone, 0, *other + 10), 0u) << ear.Describe(0, *other + 10);
  }
  const std::string trace = radio.Trace();
  for (const std::string& piece : row.traced)
    EXPECT_NE(trace.find(piece), std::string::npos) << piece << "\n" << trace;
  EXPECT_TRUE(radio.Exit()) << radio.Log();
}

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (Kind kind : {Kind::Orvane, Kind::Orvanelite})
    for (size_t row = 0; row < Rows().size(); ++row) cases.push_back({kind, row});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(BothRadios, Addresses, ::testing::ValuesIn(AllCases()),
                         [](const auto& info) {
                           return std::string(NameOf(info.param.kind)) + "_" +
                                  Rows()[info.param.row].name;
                         });

// --- what the station sends about what plays

// The line each radio traces as it hands a title to the shell (shell::StreamTitleChanged).
std::string Shown(const std::string& title) { return "shown title \"" + title + "\""; }

class Titles : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override { ASSERT_NE(world, nullptr); }
};

// The title of the playing station reaches the shell as a listener should read it (a
// title in code page 1251 bytes too), once per change; after a switch nothing of the
// station left behind is shown, and the new station's title is.
TEST_P(Titles, ThePlayingStationsTitleReachesTheShellAndALeftOnesNever) {
  // The mounts keep their last title for the next listener: each run has titles of its own.
  const std::string run = NameOf(GetParam());
  const std::string first = run + " First - Song", left = run + " Left - Behind",
                    next = run + " Other - Song";
  Radio radio(*world->display, ProgramOf(GetParam()));
  Ear ear(radio.Played(), kTones);
  ASSERT_TRUE(world->ice.SetTitle("/a.mp3", first));
  radio.WriteStations({"Titled=" + world->ice.Url("/a.mp3"), "Other=" + OtherAddress(),
                       "default=0", "О программе=", "Выход="});
  ASSERT_TRUE(radio.Start()) << radio.Log();
  ASSERT_TRUE(ear.WaitFor(kMp3Tone, 0).has_value()) << ear.Describe(0, ear.Now()) << radio.Log();
  EXPECT_TRUE(radio.WaitForTrace(Shown(first))) << radio.Trace();

  // "Артист - <run>" in code page 1251 bytes.
  ASSERT_TRUE(world->ice.SetTitle("/a.mp3", "\xC0\xF0\xF2\xE8\xF1\xF2 - " + run));
  EXPECT_TRUE(radio.WaitForTrace(Shown("Артист - " + run))) << radio.Trace();

  // Station 1 (the icon "Radio 2"): the old station's next title never shows.
  ASSERT_TRUE(radio.ClickIcon(2, desktopkit::Button::Left));
  const size_t clicked = ear.Now();
  const auto other = ear.WaitFor(kOtherTone, clicked);
  ASSERT_TRUE(other.has_value()) << ear.Describe(clicked, ear.Now()) << "\n" << radio.Log();
  ASSERT_TRUE(world->ice.SetTitle("/a.mp3", left));
  ASSERT_TRUE(world->ice.SetTitle("/c.mp3", next));
  EXPECT_TRUE(radio.WaitForTrace(Shown(next))) << radio.Trace();
  ASSERT_TRUE(ear.WaitUntilPlayed(*other + 30));
  EXPECT_EQ(radio.CountInTrace(Shown(left)), 0u) << radio.Trace();
  // Each change was shown once.
  EXPECT_EQ(radio.CountInTrace(Shown(first)), 1u) << radio.Trace();
  EXPECT_EQ(radio.CountInTrace(Shown("Артист - " + run)), 1u) << radio.Trace();
  EXPECT_EQ(radio.CountInTrace(Shown(next)), 1u) << radio.Trace();
  EXPECT_TRUE(radio.Exit()) << radio.Log();
}

INSTANTIATE_TEST_SUITE_P(BothRadios, Titles, ::testing::Values(Kind::Orvane, Kind::Orvanelite),
                         [](const auto& info) { return std::string(NameOf(info.param)); });

}  // namespace
