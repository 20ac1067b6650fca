// Station addresses as radio directories hand them out, opened by the media session
// against real peers on loopback: icecast2's own playlists of its mounts, playlists
// from a static web server and from the fault server, a live HLS stream from ffmpeg's
// hls muxer, an ICY server, redirects, and playlists that must be refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/Playlist.h"
#include "platform/media/Session.h"
#include "platform/trace/Trace.h"
#include "tests/streamkit/FaultServer.h"
#include "tests/streamkit/Icecast.h"
#include "tests/streamkit/StaticServer.h"
#include "tests/streamkit/Tls.h"
#include "tests/streamkit/Tones.h"

namespace {

using media::Error;
using streamkit::Codec;
using streamkit::Reply;

constexpr int kMp3Tone = 440;    // icecast /a.mp3
constexpr int kOggTone = 1000;   // icecast /b.ogg
constexpr int kFileTone = 1800;  // an MP3 the fault server sends
constexpr int kHlsTone = 1400;   // the live HLS stream
constexpr int kLocalTone = 660;  // a file on this machine that no playlist may reach
const std::vector<int> kTones = {kMp3Tone, kOggTone, kFileTone, kHlsTone, kLocalTone};

// The tone of most of about two seconds of the open session, after its first windows.
int MainTone(media::Session& s) {
  const media::PcmFormat f = s.GetFormat();
  std::vector<int16_t> pcm;
  std::vector<int16_t> buf(4096 * size_t(f.channels));
  while (pcm.size() < size_t(2 * f.rate * f.channels)) {
    const size_t n = s.Read(buf.data(), buf.size() * sizeof(int16_t));
    if (n == 0) break;
    pcm.insert(pcm.end(), buf.begin(), buf.begin() + ptrdiff_t(n / sizeof(int16_t)));
  }
  const auto windows = streamkit::AnalyzePcm(pcm, f.channels, f.rate, 100, kTones);
  std::map<int, size_t> count;
  for (size_t i = 3; i < windows.size(); ++i) ++count[windows[i].tone];
  int best = -2;
  size_t most = 0;
  for (auto [tone, n] : count)
    if (n > most) most = n, best = tone;
  return best;
}

// The "media" trace channel into a file while it lives.
class MediaTrace {
 public:
  explicit MediaTrace(std::string path) : path_(std::move(path)) {
    setenv("ORVANE_TRACE", "media", 1);
    setenv("ORVANE_TRACE_FILE", path_.c_str(), 1);
    trace::Reload();
  }
  ~MediaTrace() {
    unsetenv("ORVANE_TRACE");
    unsetenv("ORVANE_TRACE_FILE");
    trace::Reload();
  }
  std::string Text() const { return streamkit::ReadFile(path_); }

 private:
  std::string path_;
};

// The peers start with the first suite that needs them and stay up for the whole run
// (AddressPeers frees them at its end): the suites derived from AddressTest do not
// start them again.
class AddressTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (dir_) return;
    dir_ = new streamkit::ScratchDir("orvane-addresses");
    ice_ = new streamkit::IcecastServer;
    ASSERT_TRUE(ice_->Start({{"/a.mp3", Codec::Mp3, kMp3Tone, 44100, 2, "Tone 440", ""},
                             {"/b.ogg", Codec::OggVorbis, kOggTone, 44100, 2, "Tone 1000", ""}}))
        << ice_->Error();
    web_ = new streamkit::StaticServer;
    ASSERT_TRUE(web_->Start()) << web_->Error();
    ASSERT_TRUE(web_->StartHls("live", kHlsTone)) << web_->Error();
    ASSERT_TRUE(streamkit::MakeToneFile(dir_->File("tone.mp3"), Codec::Mp3, kFileTone, 5.0));
    ASSERT_TRUE(streamkit::MakeToneFile(dir_->File("local.mp3"), Codec::Mp3, kLocalTone, 5.0));
    toneMp3_ = new std::string(streamkit::ReadFile(dir_->File("tone.mp3")));
  }
  static void TearDownTestSuite() {}

 public:
  // A set-up that failed half-way leaves some of them unmade: the cases skip then.
  static void FreePeers() {
    delete web_;
    web_ = nullptr;
    delete ice_;
    ice_ = nullptr;
    delete toneMp3_;
    toneMp3_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }

 protected:
  void SetUp() override {
    if (!ice_ || !web_ || !toneMp3_) GTEST_SKIP() << "the peers did not start";
    http_.Route("/tone.mp3", Reply::Live("audio/mpeg", *toneMp3_));
  }

  static media::OpenOptions Options(int timeoutMs = 20000) {
    media::OpenOptions o;
    o.timeoutMs = timeoutMs;
    return o;
  }

 public:
  // For the tables of cases: the servers, and stations made of them.
  streamkit::FaultServer& Http() { return http_; }
  static streamkit::IcecastServer& Ice() { return *ice_; }
  static streamkit::StaticServer& Web() { return *web_; }
  // An address whose connection is refused.
  static std::string Dead() {
    return "http://127.0.0.1:" + std::to_string(streamkit::RefusingPort()) + "/radio";
  }
  // An MP3 file of this machine, of its own tone.
  static std::string LocalFile() { return dir_->File("local.mp3"); }
  // A Shoutcast v1 server: "ICY 200 OK" and icy- headers, then the MP3 tone.
  static Reply IcyReply() {
    Reply r = Reply::Live("audio/mpeg", *toneMp3_);
    r.head =
        "ICY 200 OK\r\nicy-notice1: <BR>This stream requires Winamp<BR>\r\n"
        "icy-name: Icy tone\r\nicy-genre: Test tones\r\nicy-url: http://example.org/\r\n"
        "content-type: audio/mpeg\r\nicy-pub: 1\r\nicy-br: 128\r\n\r\n";
    return r;
  }

 protected:

  static streamkit::ScratchDir* dir_;
  static streamkit::IcecastServer* ice_;
  static streamkit::StaticServer* web_;
  static std::string* toneMp3_;
  streamkit::FaultServer http_;
};

streamkit::ScratchDir* AddressTest::dir_ = nullptr;
streamkit::IcecastServer* AddressTest::ice_ = nullptr;
streamkit::StaticServer* AddressTest::web_ = nullptr;
std::string* AddressTest::toneMp3_ = nullptr;

class AddressPeers : public ::testing::Environment {
 public:
  void TearDown() override { AddressTest::FreePeers(); }
};
const auto* const kAddressPeers = ::testing::AddGlobalTestEnvironment(new AddressPeers);

// --- addresses that play

struct PlayCase {
  const char* name;
  // Sets up what the station needs and gives its address.
  std::function<std::string(AddressTest&)> station;
  int tone;
  std::vector<std::string> traced;  // pieces of the media trace
};

class AddressPlays : public AddressTest, public ::testing::WithParamInterface<PlayCase> {};

TEST_P(AddressPlays, PlaysTheStreamItLeadsToAndTracesHow) {
  const PlayCase& c = GetParam();
  const std::string url = c.station(*this);
  MediaTrace trace(dir_->File(std::string(c.name) + "-trace.txt"));
  media::Session s;
  ASSERT_EQ(s.Open(url, Options()), Error::None) << s.GetErrorText() << "\n" << trace.Text();
  EXPECT_EQ(MainTone(s), c.tone) << trace.Text();
  const std::string text = trace.Text();
  for (const std::string& piece : c.traced) EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, AddressPlays,
    ::testing::Values(
        PlayCase{"IcecastM3uOfAMount",
                 [](AddressTest& t) { return t.Ice().Url("/a.mp3.m3u"); }, kMp3Tone,
                 {"is a playlist (M3U), entries: 1", "entry 1 http://127.0.0.1:"}},
        PlayCase{"IcecastXspfOfAMount",
                 [](AddressTest& t) { return t.Ice().Url("/b.ogg.xspf"); }, kOggTone,
                 {"is a playlist (XSPF)", "/b.ogg plays"}},
        PlayCase{"StaticPlsWithADeadFirstEntry",
                 [](AddressTest& t) {
                                      t.Web().Put("radio.pls", "[playlist]\nNumberOfEntries=2\nFile1=" +
                                                            t.Dead() + "\nFile2=" +
                                                            t.Ice().Url("/a.mp3") +
                                                            "\nVersion=2\n");
                   return t.Web().Url("/radio.pls");
                 },
                 kMp3Tone,
                 {"is a playlist (PLS), entries: 2", "entry 1 http://127.0.0.1:",
                  "passed over: connect", "/a.mp3 plays"}},
        PlayCase{"StaticAsxAsOctetStreamWithADeadFirstRef",
                 [](AddressTest& t) {
                                      t.Web().Put(
                       "radio.asx", "<ASX version=\"3.0\"><Title>Radio</Title><Entry><Ref href=\"" +
                                        t.Dead() + "\"/><Ref href=\"" +
                                        t.Ice().Url("/b.ogg") + "\"/></Entry></ASX>\n");
                   return t.Web().Url("/radio.asx");
                 },
                 kOggTone, {"is a playlist (ASX), entries: 2", "passed over: connect"}},
        PlayCase{"LiveHls",
                 [](AddressTest& t) { return t.Web().Url("/live/index.m3u8"); },
                 kHlsTone, {"is HLS: played by the HLS demuxer"}},
        PlayCase{"PlsAsTextPlainByItsBody",
                 [](AddressTest& t) {
                   t.Http().Route(
                       "/listen", Reply::Ok("text/plain", "[playlist]\nFile1=" +
                                                              t.Ice().Url("/b.ogg") +
                                                              "\n"));
                   return t.Http().Url("/listen");
                 },
                 kOggTone, {"is a playlist (PLS)"}},
        PlayCase{"M3uBehindARelativeRedirectWithARelativeEntry",
                 [](AddressTest& t) {
                   auto& http = t.Http();
                   http.Route("/old.m3u", Reply::Redirect("/lists/new.m3u"));
                   http.Route("/lists/new.m3u",
                              Reply::Ok("audio/x-mpegurl", "#EXTM3U\n#EXTINF:-1,Tone\n../tone.mp3\n"));
                   return http.Url("/old.m3u");
                 },
                 kFileTone, {"redirected to http://127.0.0.1:", "/lists/new.m3u", "/tone.mp3 plays"}},
        PlayCase{"NestedPlaylists",
                 [](AddressTest& t) {
                   auto& http = t.Http();
                   http.Route("/outer.pls", Reply::Ok("audio/x-scpls", "[playlist]\nFile1=inner\n"));
                   http.Route("/inner", Reply::Ok("application/octet-stream",
                                                  t.Ice().Url("/a.mp3") + "\n"));
                   return http.Url("/outer.pls");
                 },
                 kMp3Tone, {"is a playlist (PLS)", "is a playlist (M3U)", "/inner plays"}},
        PlayCase{"LocalFileEntryIsPassedOverUnread",
                 [](AddressTest& t) {
                   auto& http = t.Http();
                   http.Route("/mixed.m3u",
                              Reply::Ok("audio/x-mpegurl", "file://" + t.LocalFile() +
                                                               "\n" + t.Ice().Url("/a.mp3") +
                                                               "\n"));
                   return http.Url("/mixed.m3u");
                 },
                 kMp3Tone, {"entry 1 file://", "passed over: not a network address"}},
        PlayCase{"RedirectsRelativeAndAbsolute",
                 [](AddressTest& t) {
                   auto& http = t.Http();
                   http.Route("/r1", Reply::Redirect("r2"));
                   http.Route("/r2", Reply::Redirect(t.Ice().Url("/a.mp3")));
                   return http.Url("/r1");
                 },
                 kMp3Tone, {"redirected to http://127.0.0.1:"}},
        PlayCase{"IcyServer",
                 [](AddressTest& t) {
                   auto& http = t.Http();
                   http.Route("/icy", t.IcyReply());
                   return http.Url("/icy");
                 },
                 kFileTone, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Further cases, each a test of its own.
class StationAddressTest : public AddressTest {};

TEST_F(StationAddressTest, EntriesThatDoNotAnswerOrAreNoAudioArePassedOver) {
  http_.Route("/stall", Reply::Stall());
  http_.Route("/page", Reply::Ok("text/html", "<html><body><h1>Our radio moved</h1></body></html>"));
  http_.Route("/list.m3u", Reply::Ok("audio/x-mpegurl", "#EXTM3U\n/stall\n/page\n" +
                                                             ice_->Url("/a.mp3") + "\n"));
  MediaTrace trace(dir_->File("passed-over.txt"));
  media::Session s;
  // An entry with others after it has a few seconds at most: the one that never answers
  // costs that much, and the next ones still get their chance within the open's time.
  ASSERT_EQ(s.Open(http_.Url("/list.m3u"), Options(10000)), Error::None) << s.GetErrorText() << "\n"
                                                                         << trace.Text();
  EXPECT_EQ(MainTone(s), kMp3Tone);
  const std::string text = trace.Text();
  EXPECT_NE(text.find("entry 1 http://127.0.0.1:" + std::to_string(http_.Port()) +
                      "/stall passed over: timeout"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("/page passed over: not audio"), std::string::npos) << text;
  EXPECT_NE(text.find("entry 3 " + ice_->Url("/a.mp3") + " plays"), std::string::npos) << text;
}

// The requests of HTTP clients among what a server received.
size_t HttpRequests(const std::vector<std::string>& received) {
  return size_t(std::count_if(received.begin(), received.end(),
                              [](const std::string& r) { return r.rfind("GET ", 0) == 0; }));
}

// Playlists of 64 entries, each entry another such playlist (e0/list.m3u, e0/e0/list.m3u,
// ...), four deep: some seventeen million addresses in all.
std::string PlaylistOfPlaylists() {
  std::string body = "#EXTM3U\n";
  for (int i = 0; i < 64; ++i) body += "e" + std::to_string(i) + "/list.m3u\n";
  return body;
}

// The walk opens kMaxPlaylistOpens addresses at the most, then ends and says why.
TEST_F(StationAddressTest, NestedPlaylistsOfManyEntriesOpenABoundedNumberOfAddresses) {
  http_.RouteOthers(Reply::Ok("audio/x-mpegurl", PlaylistOfPlaylists()));
  MediaTrace trace(dir_->File("many-opens.txt"));
  media::Session s;
  EXPECT_NE(s.Open(http_.Url("/list.m3u"), Options(60000)), Error::None);
  const size_t requests = HttpRequests(http_.Requests());
  EXPECT_LE(requests, media::kMaxPlaylistOpens);
  EXPECT_GT(requests, media::kMaxPlaylistEntries);  // nested lists were walked
  EXPECT_NE(s.GetErrorText().find("no more are tried"), std::string::npos) << s.GetErrorText();
  EXPECT_NE(trace.Text().find("not tried: the playlists led to more than"), std::string::npos);
}

// The same playlists from a slow server: the whole walk ends with the open's time limit,
// before it has opened as many addresses as it may.
TEST_F(StationAddressTest, NestedPlaylistsFromASlowServerEndWithTheOpensTime) {
  http_.RouteOthers(Reply::Delayed(200, Reply::Ok("audio/x-mpegurl", PlaylistOfPlaylists())));
  media::Session s;
  EXPECT_EQ(s.Open(http_.Url("/list.m3u"), Options(2000)), Error::Timeout) << s.GetErrorText();
  EXPECT_LT(HttpRequests(http_.Requests()), media::kMaxPlaylistOpens);
  EXPECT_FALSE(s.IsOpen());
}

// --- addresses that are refused

struct RefusedCase {
  const char* name;
  std::function<std::string(AddressTest&)> station;
  Error error;
  const char* failure;  // a piece of GetErrorText
  const char* traced;   // a piece of the media trace
};

std::vector<RefusedCase> RefusedCases() {
  return {
      {"OnlyALocalFile",
       [](AddressTest& t) {
         t.Http().Route("/local.m3u",
                        Reply::Ok("audio/x-mpegurl", "#EXTM3U\nfile://" + t.LocalFile() + "\n"));
         return t.Http().Url("/local.m3u");
       },
       Error::BadUrl, "is not a network address", "passed over: not a network address"},
      {"EveryEntryDead",
       [](AddressTest& t) {
         t.Http().Route("/dead.pls", Reply::Ok("audio/x-scpls", "[playlist]\nFile1=" + t.Dead() +
                                                                    "\nFile2=" + t.Dead() + "\n"));
         return t.Http().Url("/dead.pls");
       },
       Error::Connect, "no entry of the playlist plays", "entry 2"},
      {"ALoop",
       [](AddressTest& t) {
         t.Http().Route("/a.m3u", Reply::Ok("audio/x-mpegurl", "b.m3u\n"));
         t.Http().Route("/b.m3u", Reply::Ok("audio/x-mpegurl", "a.m3u\n"));
         return t.Http().Url("/a.m3u");
       },
       Error::NotAudio, "a loop", "passed over: a playlist already tried"},
      {"NestedTooDeep",
       [](AddressTest& t) {
         for (int i = 0; i < 8; ++i)
           t.Http().Route("/deep" + std::to_string(i) + ".m3u",
                          Reply::Ok("audio/x-mpegurl", "deep" + std::to_string(i + 1) + ".m3u\n"));
         return t.Http().Url("/deep0.m3u");
       },
       Error::NotAudio, "nested more than", "refused: playlists nested more than"},
      {"Huge",
       [](AddressTest& t) {
         t.Http().Route("/huge.m3u",
                        Reply::Ok("audio/x-mpegurl",
                                  "#EXTM3U\n" + std::string(media::kMaxPlaylistBytes, '#') + "\n"));
         return t.Http().Url("/huge.m3u");
       },
       Error::NotAudio, "larger than", "refused: playlist larger than"},
      {"Binary",
       [](AddressTest& t) {
         t.Http().Route("/binary.pls", Reply::Ok("audio/x-scpls", std::string(2000, '\0')));
         return t.Http().Url("/binary.pls");
       },
       Error::NotAudio, "binary", "refused: binary data"},
  };
}

TEST_F(StationAddressTest, BadPlaylistsFailWithAReasonAndReadNoLocalFile) {
  for (const RefusedCase& c : RefusedCases()) {
    SCOPED_TRACE(c.name);
    const std::string url = c.station(*this);
    MediaTrace trace(dir_->File(std::string(c.name) + "-refused.txt"));
    media::Session s;
    EXPECT_EQ(s.Open(url, Options(5000)), c.error) << s.GetErrorText();
    EXPECT_FALSE(s.IsOpen());
    EXPECT_NE(s.GetErrorText().find(c.failure), std::string::npos) << s.GetErrorText();
    const std::string text = trace.Text();
    EXPECT_NE(text.find(c.traced), std::string::npos) << text;
    // Nothing of this machine was opened: FFmpeg names what it opens in its messages,
    // and the session its candidates.
    EXPECT_EQ(text.find("open of file:"), std::string::npos) << text;
  }
}

// --- an ICY server, HLS and https

TEST_F(StationAddressTest, IcyServerHasItsHeadersRead) {
  http_.Route("/icy", IcyReply());
  media::Session s;
  ASSERT_EQ(s.Open(http_.Url("/icy"), Options()), Error::None) << s.GetErrorText();
  EXPECT_EQ(s.GetAttribute(media::attr::kIcyName), "Icy tone");
  EXPECT_EQ(s.GetAttribute(media::attr::kGenre), "Test tones");
  EXPECT_EQ(s.GetAttribute(media::attr::kIcyUrl), "http://example.org/");
  EXPECT_EQ(MainTone(s), kFileTone);
}

TEST_F(StationAddressTest, InterruptLeavesALiveHlsStreamAtOnce) {
  media::Session s;
  ASSERT_EQ(s.Open(web_->Url("/live/index.m3u8"), Options(600000)), Error::None)
      << s.GetErrorText();
  std::atomic<size_t> bytes{0};
  std::thread reader([&] {
    std::vector<int16_t> buf(4096);
    while (size_t n = s.Read(buf.data(), buf.size() * sizeof(int16_t))) bytes += n;
  });
  // Once it has played more than the segments there were at the start (so that it
  // waits for each next one as it comes), a stop.
  ASSERT_TRUE(streamkit::WaitUntil([&] { return bytes.load() > 44100 * 4 * 6; }));
  s.Interrupt();
  reader.join();  // with a deadline of ten minutes: only the interrupt ends it
  EXPECT_EQ(s.GetError(), Error::Interrupted);
}

class HttpsAddressTest : public StationAddressTest {
 protected:
  void SetUp() override {
    StationAddressTest::SetUp();
    if (IsSkipped()) return;
    ca_ = std::make_unique<streamkit::TestCa>(dir_->Path());
    ASSERT_TRUE(ca_->Ok()) << ca_->Error();
  }
  media::OpenOptions Trusting() const {
    media::OpenOptions o = Options();
    o.caFile = ca_->CaFile();
    return o;
  }
  std::unique_ptr<streamkit::TestCa> ca_;
};

TEST_F(HttpsAddressTest, RedirectFromHttpToHttpsIsFollowed) {
  streamkit::TlsFront front;
  ASSERT_TRUE(front.Start(ca_->ServerCert(), ice_->Port(), dir_->Path())) << front.Error();
  http_.Route("/up", Reply::Redirect(front.Url("localhost", "/a.mp3")));
  media::Session s;
  ASSERT_EQ(s.Open(http_.Url("/up"), Trusting()), Error::None) << s.GetErrorText();
  EXPECT_EQ(MainTone(s), kMp3Tone);
}

TEST_F(HttpsAddressTest, RedirectFromHttpsIntoTheClearIsRefused) {
  streamkit::TlsFront front;
  ASSERT_TRUE(front.Start(ca_->ServerCert(), http_.Port(), dir_->Path())) << front.Error();
  http_.Route("/secure", Reply::Redirect(http_.Url("/tone.mp3")));
  MediaTrace trace(dir_->File("downgrade.txt"));
  media::Session s;
  EXPECT_EQ(s.Open(front.Url("localhost", "/secure"), Trusting()), Error::Io);
  EXPECT_FALSE(s.IsOpen());
  EXPECT_NE(s.GetErrorText().find("redirected from https to http://127.0.0.1:"), std::string::npos)
      << s.GetErrorText();
  EXPECT_NE(trace.Text().find("which is refused"), std::string::npos) << trace.Text();
}

TEST_F(HttpsAddressTest, HttpsPlaylistMayNameAnHttpStationButHlsSegmentsStayEncrypted) {
  // A directory over https listing plain stations: each entry is a station of its own.
  http_.Route("/list.pls", Reply::Ok("audio/x-scpls", "[playlist]\nFile1=" + ice_->Url("/a.mp3") + "\n"));
  // An HLS playlist over https whose segments are in the clear: refused, segment by segment.
  const std::string segment = web_->Url("/live/seg00000.ts");
  http_.Route("/mixed.m3u8",
              Reply::Ok("application/vnd.apple.mpegurl",
                        "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n"
                        "#EXTINF:1.0,\n" + segment + "\n#EXT-X-ENDLIST\n"));
  streamkit::TlsFront front;
  ASSERT_TRUE(front.Start(ca_->ServerCert(), http_.Port(), dir_->Path())) << front.Error();
  {
    media::Session s;
    ASSERT_EQ(s.Open(front.Url("localhost", "/list.pls"), Trusting()), Error::None)
        << s.GetErrorText();
    EXPECT_EQ(MainTone(s), kMp3Tone);
  }
  MediaTrace trace(dir_->File("hls-clear.txt"));
  media::Session s;
  EXPECT_NE(s.Open(front.Url("localhost", "/mixed.m3u8"), Trusting()), Error::None);
  EXPECT_NE(trace.Text().find("refused: the station is https, this is in the clear"),
            std::string::npos)
      << trace.Text();
}

}  // namespace

namespace {

// A redirect chain under an https station through the clear (https -> http -> https):
// whoever answers the plain hop picks where the chain ends. The chain is refused at that
// hop before its request goes out, so the plain server hears none; a chain that stays
// https is followed.
TEST_F(HttpsAddressTest, RedirectChainThroughTheClearIsRefusedBeforeItsRequest) {
  streamkit::TlsFront front;
  ASSERT_TRUE(front.Start(ca_->ServerCert(), http_.Port(), dir_->Path())) << front.Error();
  streamkit::FaultServer plain;
  http_.Route("/station", Reply::Redirect(plain.Url("/hop")));
  plain.Route("/hop", Reply::Redirect(front.Url("localhost", "/tone.mp3")));
  http_.Route("/moved", Reply::Redirect(front.Url("localhost", "/moved-again")));
  http_.Route("/moved-again", Reply::Redirect("/tone.mp3"));
  {
    media::Session s;
    ASSERT_EQ(s.Open(front.Url("localhost", "/moved"), Trusting()), Error::None)
        << s.GetErrorText();
    EXPECT_EQ(MainTone(s), kFileTone);
  }
  MediaTrace trace(dir_->File("chain.txt"));
  media::Session s;
  EXPECT_EQ(s.Open(front.Url("localhost", "/station"), Trusting()), Error::Io);
  EXPECT_FALSE(s.IsOpen());
  EXPECT_NE(s.GetErrorText().find("redirected from https to " + plain.Url("/hop")),
            std::string::npos)
      << s.GetErrorText();
  EXPECT_EQ(HttpRequests(plain.Requests()), 0u) << testing::PrintToString(plain.Requests());
  // FFmpeg connects to the plain server before the request would go out: not a byte is sent.
  for (const std::string& received : plain.Requests()) EXPECT_EQ(received, "");
  EXPECT_NE(trace.Text().find("not sent: a hop in the clear under https"), std::string::npos)
      << trace.Text();
}

// HLS over https whose segments are redirected: through the clear and back (refused, the
// plain server hears no request), or from https to https (played). The same for segments
// encrypted with AES-128 (crypto+https), whose redirects happen below the crypto layer.
struct SegmentCase {
  const char* name;
  bool encrypted;
  bool throughTheClear;
};
void PrintTo(const SegmentCase& c, std::ostream* os) { *os << c.name; }

class HlsRedirectTest : public HttpsAddressTest,
                        public ::testing::WithParamInterface<SegmentCase> {};

TEST_P(HlsRedirectTest, SegmentsRedirectedThroughTheClearAreNeverRequested) {
  const SegmentCase& c = GetParam();
  // Segments of two seconds cut by ffmpeg's HLS muxer, encrypted with a key of the test's.
  const std::string folder = dir_->File(c.name);
  ASSERT_EQ(streamkit::RunToEnd({"mkdir", "-p", folder}).status, 0);
  ASSERT_TRUE(streamkit::MakeToneFile(folder + "/tone.aac", Codec::Aac, kFileTone, 6.0));
  std::vector<std::string> muxer = {"ffmpeg",
                                    "-hide_banner",
                                    "-loglevel",
                                    "error",
                                    "-y",
                                    "-i",
                                    folder + "/tone.aac",
                                    "-c",
                                    "copy",
                                    "-f",
                                    "hls",
                                    "-hls_time",
                                    "2",
                                    "-hls_playlist_type",
                                    "vod",
                                    "-hls_segment_filename",
                                    folder + "/seg%d.ts"};
  if (c.encrypted) {
    ASSERT_TRUE(streamkit::WriteFile(folder + "/key.bin", "0123456789abcdef"));
    ASSERT_TRUE(streamkit::WriteFile(folder + "/keyinfo", "key.bin\n" + folder + "/key.bin\n"));
    muxer.insert(muxer.end(), {"-hls_key_info_file", folder + "/keyinfo"});
  }
  muxer.push_back(folder + "/index.m3u8");
  const streamkit::Finished made = streamkit::RunToEnd(muxer);
  ASSERT_EQ(made.status, 0) << made.output;

  streamkit::TlsFront front;
  ASSERT_TRUE(front.Start(ca_->ServerCert(), http_.Port(), dir_->Path())) << front.Error();
  streamkit::FaultServer plain;
  const std::string prefix = "/" + std::string(c.name);
  std::string playlist;
  for (const std::string& line : streamkit::Lines(streamkit::ReadFile(folder + "/index.m3u8"))) {
    if (line.rfind("seg", 0) != 0) {
      playlist += line + "\n";
      continue;
    }
    const std::string real = front.Url("localhost", prefix + "/" + line);
    http_.Route(prefix + "/" + line,
                Reply::Ok("video/mp2t", streamkit::ReadFile(folder + "/" + line)));
    http_.Route(prefix + "/via/" + line,
                Reply::Redirect(c.throughTheClear ? plain.Url("/" + line) : real));
    plain.Route("/" + line, Reply::Redirect(real));
    playlist += "via/" + line + "\n";
  }
  if (c.encrypted) {
    ASSERT_NE(playlist.find("#EXT-X-KEY:METHOD=AES-128"), std::string::npos) << playlist;
    http_.Route(prefix + "/key.bin", Reply::Ok("application/octet-stream", "0123456789abcdef"));
  }
  http_.Route(prefix + "/index.m3u8", Reply::Ok("application/vnd.apple.mpegurl", playlist));

  MediaTrace trace(dir_->File(std::string(c.name) + ".txt"));
  media::Session s;
  const Error opened = s.Open(front.Url("localhost", prefix + "/index.m3u8"), Trusting());
  if (!c.throughTheClear) {
    ASSERT_EQ(opened, Error::None) << s.GetErrorText() << "\n" << trace.Text();
    EXPECT_EQ(MainTone(s), kFileTone);
    return;
  }
  EXPECT_NE(opened, Error::None);
  EXPECT_EQ(HttpRequests(plain.Requests()), 0u) << testing::PrintToString(plain.Requests());
  // FFmpeg connects to the plain server before the request would go out: not a byte is sent.
  for (const std::string& received : plain.Requests()) EXPECT_EQ(received, "");
  EXPECT_NE(trace.Text().find("refused: redirected into the clear to " + plain.Url("/seg0.ts")),
            std::string::npos)
      << trace.Text();
}

INSTANTIATE_TEST_SUITE_P(Table, HlsRedirectTest,
                         ::testing::Values(SegmentCase{"Plain", false, false},
                                           SegmentCase{"PlainThroughTheClear", false, true},
                                           SegmentCase{"Encrypted", true, false},
                                           SegmentCase{"EncryptedThroughTheClear", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
