// The network media session against real peers on loopback: icecast2 with MP3 and Ogg
// tone mounts, and the fault server for what goes wrong.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/media/Reader.h"
#include "platform/media/Session.h"
#include "platform/media/StreamText.h"
#include "platform/media/UrlPolicy.h"
#include "platform/trace/Trace.h"
#include "tests/streamkit/FaultServer.h"
#include "tests/streamkit/Icecast.h"
#include "tests/streamkit/MmsServer.h"
#include "tests/streamkit/StaticServer.h"
#include "tests/streamkit/Tls.h"
#include "tests/streamkit/Tones.h"
#include "tests/streamkit/TransportStream.h"

namespace {

using media::Error;
using streamkit::Codec;
using streamkit::Reply;

constexpr int kMp3Tone = 440;
constexpr int kOggTone = 1000;
constexpr int kFileTone = 1800;
constexpr int kLocalTone = 660;
const std::vector<int> kTones = {kMp3Tone, kOggTone, kFileTone, kLocalTone};

// Reads about `seconds` of PCM (less when the stream ends).
std::vector<int16_t> ReadSeconds(media::Session& s, double seconds) {
  const media::PcmFormat f = s.GetFormat();
  std::vector<int16_t> out;
  const size_t want = size_t(seconds * f.rate) * size_t(f.channels);
  std::vector<int16_t> buf(4096 * size_t(f.channels));
  while (out.size() < want) {
    const size_t n = s.Read(buf.data(), buf.size() * sizeof(int16_t));
    if (n == 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + ptrdiff_t(n / sizeof(int16_t)));
  }
  return out;
}

void PutLe(std::string& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += char((v >> (8 * i)) & 0xFF);
}
void PutBe(std::string& out, uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += char((v >> (8 * i)) & 0xFF);
}

// A RIFF WAVE file of `dataBytes` of a saw, with the header a server chose to send.
std::string Wav(uint16_t formatTag, uint32_t rate, uint16_t channels, uint16_t bits,
                size_t dataBytes = 64000) {
  std::string w = "RIFF";
  PutLe(w, uint32_t(36 + dataBytes), 4);
  w += "WAVEfmt ";
  PutLe(w, 16, 4);
  PutLe(w, formatTag, 2);
  PutLe(w, channels, 2);
  PutLe(w, rate, 4);
  const uint16_t align = uint16_t(channels * std::max<uint16_t>(bits, 8) / 8);
  PutLe(w, rate * align, 4);
  PutLe(w, align, 2);
  PutLe(w, bits, 2);
  w += "data";
  PutLe(w, uint32_t(dataBytes), 4);
  for (size_t i = 0; i < dataBytes; ++i) w += char((i * 37) & 0xFF);
  return w;
}

// A Sun audio file: 16-bit PCM that FFmpeg would happily decode.
std::string SunAu(size_t dataBytes = 64000) {
  std::string a = ".snd";
  PutBe(a, 24, 4);
  PutBe(a, uint32_t(dataBytes), 4);
  PutBe(a, 3, 4);  // 16-bit linear PCM
  PutBe(a, 44100, 4);
  PutBe(a, 2, 4);
  for (size_t i = 0; i < dataBytes; ++i) a += char((i * 37) & 0xFF);
  return a;
}

// The tone of most windows, after the first few (the decoder's start-up).
int MainTone(const std::vector<int16_t>& pcm, const media::PcmFormat& f) {
  auto windows = streamkit::AnalyzePcm(pcm, f.channels, f.rate, 100, kTones);
  std::map<int, size_t> count;
  for (size_t i = 2; i < windows.size(); ++i) ++count[windows[i].tone];
  int best = -2;
  size_t most = 0;
  for (auto [tone, n] : count)
    if (n > most) most = n, best = tone;
  return best;
}

// The peers of the cases below start with the first suite that needs them and stay up
// for the whole run (MediaPeers frees them at its end): the suites derived from
// MediaTest do not start them again.
class MediaTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (dir_) return;
    dir_ = new streamkit::ScratchDir("orvane-media");
    ice_ = new streamkit::IcecastServer;
    ASSERT_TRUE(
        ice_->Start({{"/a.mp3", Codec::Mp3, kMp3Tone, 44100, 2, "Tone 440", ""},
                     {"/b.ogg", Codec::OggVorbis, kOggTone, 48000, 1, "Tone 1000", "Ogg tone"}}))
        << ice_->Error();
    ASSERT_TRUE(streamkit::MakeToneFile(dir_->File("tone.mp3"), Codec::Mp3, kFileTone, 5.0));
    ASSERT_TRUE(streamkit::MakeToneFile(dir_->File("local.mp3"), Codec::Mp3, kLocalTone, 5.0));
    toneMp3_ = new std::string(streamkit::ReadFile(dir_->File("tone.mp3")));
    ASSERT_TRUE(streamkit::MakeToneFile(dir_->File("tone.ogg"), Codec::OggVorbis, kFileTone, 5.0));
  }
  static void TearDownTestSuite() {}

 public:
  static void FreePeers() {
    delete ice_;
    ice_ = nullptr;
    delete toneMp3_;
    toneMp3_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }

 protected:
  static media::OpenOptions Options(int timeoutMs = 20000) {
    media::OpenOptions o;
    o.timeoutMs = timeoutMs;
    return o;
  }

  static streamkit::ScratchDir* dir_;
  static streamkit::IcecastServer* ice_;
  static std::string* toneMp3_;
  streamkit::FaultServer http_;
};

streamkit::ScratchDir* MediaTest::dir_ = nullptr;
streamkit::IcecastServer* MediaTest::ice_ = nullptr;
std::string* MediaTest::toneMp3_ = nullptr;

class MediaPeers : public ::testing::Environment {
 public:
  void TearDown() override { MediaTest::FreePeers(); }
};
const auto* const kMediaPeers = ::testing::AddGlobalTestEnvironment(new MediaPeers);

// --- which URLs are opened, and how

struct UrlCase {
  const char* url;
  std::vector<std::string> expected;
};

class CandidateUrlsTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(CandidateUrlsTest, OnlyNetworkProtocolsInTheirOrder) {
  EXPECT_EQ(media::CandidateUrls(GetParam().url), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, CandidateUrlsTest,
    ::testing::Values(
        UrlCase{"http://h:8000/live", {"http://h:8000/live"}},
        UrlCase{"HTTP://h/live", {"http://h/live"}}, UrlCase{"https://h/live", {"https://h/live"}},
        UrlCase{"Https://h/Live", {"https://h/Live"}}, UrlCase{"MmsH://h/live", {"mmsh://h/live"}},
        UrlCase{"Http://h/st?MSWMExt=.asf", {"mmsh://h/st?MSWMExt=.asf"}},
        UrlCase{"https://h/st?MSWMExt=.asf", {"https://h/st?MSWMExt=.asf"}},
        UrlCase{"mms://h/live", {"mmsh://h/live", "mmst://h/live"}},
        UrlCase{"MMS://h/live", {"mmsh://h/live", "mmst://h/live"}},
        UrlCase{"mmsh://h/live", {"mmsh://h/live"}}, UrlCase{"mmst://h/live", {"mmst://h/live"}},
        UrlCase{"http://h/st?MSWMExt=.asf", {"mmsh://h/st?MSWMExt=.asf"}},
        UrlCase{"file:///etc/passwd", {}}, UrlCase{"/etc/passwd", {}},
        UrlCase{"pipe:cat /etc/passwd", {}}, UrlCase{"concat:a.mp3|b.mp3", {}},
        UrlCase{"subfile,,start,0,end,0,,:/etc/passwd", {}},
        UrlCase{"data:audio/mpeg;base64,AA", {}}, UrlCase{"crypto://h/x", {}},
        UrlCase{"rtmp://h/live", {}}, UrlCase{"http://", {}}, UrlCase{"http://h/a b", {}},
        UrlCase{"http://h/a\r\nX: y", {}}, UrlCase{"", {}}));

TEST(UrlPolicy, AsfContentTypesAreKnown) {
  EXPECT_TRUE(media::IsAsfContentType("video/x-ms-asf"));
  EXPECT_TRUE(media::IsAsfContentType("Application/VND.MS-ASF; charset=x"));
  EXPECT_TRUE(media::IsAsfContentType("audio/x-ms-wma"));
  EXPECT_FALSE(media::IsAsfContentType("audio/mpeg"));
  EXPECT_FALSE(media::IsAsfContentType(""));
}

TEST(UrlPolicy, OnlyPlainUrlsBecomeMmsOverHttp) {
  EXPECT_EQ(media::ToMmsh("http://h/x"), "mmsh://h/x");
  EXPECT_EQ(media::ToMmsh("mms://h/x"), "mmsh://h/x");
  EXPECT_EQ(media::ToMmsh("https://h/x"), "https://h/x");  // never out of TLS into the clear
}

TEST(UrlPolicy, PasswordsNeverReachTheTrace) {
  EXPECT_EQ(media::Redacted("http://user:secret@h:80/x?a=b"), "http://***@h:80/x?a=b");
  EXPECT_EQ(media::Redacted("http://h/x@y"), "http://h/x@y");
}

// --- real streams

TEST_F(MediaTest, Mp3MountDecodesAtItsOwnFormatWithItsAttributes) {
  media::Session s;
  ASSERT_EQ(s.Open(ice_->Url("/a.mp3"), Options()), Error::None);
  const media::PcmFormat f = s.GetFormat();
  EXPECT_EQ(f.rate, 44100);
  EXPECT_EQ(f.channels, 2);
  const auto pcm = ReadSeconds(s, 1.5);
  EXPECT_EQ(MainTone(pcm, f), kMp3Tone);
  EXPECT_EQ(s.GetAttribute(media::attr::kIcyName), "Tone 440");
  EXPECT_EQ(s.GetAttribute(media::attr::kContentType), "audio/mpeg");
  EXPECT_EQ(s.GetDuration(), 0);  // live
  EXPECT_EQ(s.GetAttribute(media::attr::kDuration), "");
  EXPECT_EQ(s.GetBitrate(), 128000);
  s.Close();
  EXPECT_FALSE(s.IsOpen());
}

TEST_F(MediaTest, OggMountIsConvertedToTheAskedFormat) {
  media::Session own;
  ASSERT_EQ(own.Open(ice_->Url("/b.ogg"), Options()), Error::None);
  EXPECT_EQ(own.GetFormat().rate, 48000);
  EXPECT_EQ(own.GetFormat().channels, 1);
  EXPECT_EQ(own.GetAttribute(media::attr::kTitle), "Ogg tone");
  // The Vorbis comment is what plays; the icy-name header is the station's own name.
  EXPECT_EQ(own.GetStreamTitle(), "Ogg tone");
  EXPECT_EQ(own.GetStreamName(), "Tone 1000");
  EXPECT_EQ(own.GetTitleSource(), media::TitleSource::Ogg);

  media::Session converted;
  media::OpenOptions o = Options();
  o.rate = 44100;
  o.channels = 2;
  ASSERT_EQ(converted.Open(ice_->Url("/b.ogg"), o), Error::None);
  const media::PcmFormat f = converted.GetFormat();
  EXPECT_EQ(f.rate, 44100);
  EXPECT_EQ(f.channels, 2);
  const auto pcm = ReadSeconds(converted, 1.5);
  EXPECT_GE(pcm.size(), size_t(44100 * 2));
  EXPECT_EQ(MainTone(pcm, f), kOggTone);
}

TEST_F(MediaTest, InBandTitleArrivesWhileTheStreamPlays) {
  media::Session s;
  ASSERT_EQ(s.Open(ice_->Url("/a.mp3"), Options()), Error::None);
  ASSERT_TRUE(ice_->SetTitle("/a.mp3", "Artist - Song's Name"));
  const media::PcmFormat f = s.GetFormat();
  std::vector<int16_t> buf(4096 * size_t(f.channels));
  const bool seen = streamkit::WaitUntil(
      [&] {
        s.Read(buf.data(), buf.size() * 2);
        return s.GetAttribute(media::attr::kStreamTitle) == "Artist - Song's Name";
      },
      std::chrono::seconds(60), std::chrono::milliseconds(0));
  EXPECT_TRUE(seen) << s.GetAttribute(media::attr::kStreamTitle);
  EXPECT_EQ(s.GetAttribute(media::attr::kTitle), "Artist - Song's Name");
}

TEST_F(MediaTest, FileWithLengthHasDurationAndHandsTheDownloadToTheTap) {
  http_.Route("/tone.mp3", Reply::Ok("audio/mpeg", *toneMp3_));
  std::string downloaded;
  int ends = 0;
  media::OpenOptions o = Options();
  o.onDownload = [&](const void* data, size_t n) {
    if (!data)
      ++ends;
    else
      downloaded.append(static_cast<const char*>(data), n);
  };
  media::Session s;
  ASSERT_EQ(s.Open(http_.Url("/tone.mp3"), o), Error::None);
  EXPECT_NEAR(double(s.GetDuration()) / 1e7, 5.0, 0.3);
  const auto pcm = ReadSeconds(s, 10);  // to the end
  EXPECT_EQ(s.GetError(), Error::None);
  EXPECT_NEAR(double(pcm.size()) / 2 / 44100, 5.0, 0.3);
  EXPECT_EQ(MainTone(pcm, s.GetFormat()), kFileTone);
  EXPECT_EQ(downloaded, *toneMp3_);
  EXPECT_EQ(ends, 1);
}

TEST_F(MediaTest, WrongContentTypeStillPlays) {
  // Ogg Vorbis announced as MP3: the hint fails and the data decides.
  http_.Route("/station", Reply::Ok("audio/mpeg", streamkit::ReadFile(dir_->File("tone.ogg"))));
  media::Session s;
  ASSERT_EQ(s.Open(http_.Url("/station"), Options()), Error::None);
  EXPECT_EQ(MainTone(ReadSeconds(s, 2), s.GetFormat()), kFileTone);
  EXPECT_EQ(http_.Requests().size(), 2u);
}

// --- faults

struct FaultCase {
  const char* name;
  std::function<Reply(const std::string& mp3)> reply;
  Error expected;
};

class MediaFaultTest : public MediaTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(MediaFaultTest, FailsCleanlyWithTheRightError) {
  http_.Route("/station", GetParam().reply(*toneMp3_));
  media::Session s;
  // Cases that must time out get a short limit; the others a limit they never reach.
  const int limit = GetParam().expected == Error::Timeout ? 1500 : 60000;
  EXPECT_EQ(s.Open(http_.Url("/station"), Options(limit)), GetParam().expected);
  EXPECT_FALSE(s.IsOpen());
  std::vector<int16_t> buf(1024);
  EXPECT_EQ(s.Read(buf.data(), buf.size() * 2), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, MediaFaultTest,
    ::testing::Values(
        FaultCase{"NotFound", [](auto&) { return Reply::Raw("HTTP/1.0 404 Not Found\r\n\r\n"); },
                  Error::Http},
        FaultCase{
            "ServerError",
            [](auto&) { return Reply::Raw("HTTP/1.0 503 Busy\r\nContent-Length: 0\r\n\r\n"); },
            Error::Http},
        FaultCase{"Html",
                  [](auto&) {
                    return Reply::Ok("text/html",
                                     "<html><body>" + std::string(20000, 'x') + "</body></html>");
                  },
                  Error::NotAudio},
        FaultCase{"Garbage",
                  [](auto&) {
                    std::string junk;
                    for (int i = 0; i < 16000; ++i) junk += char((i * 7919) % 251);
                    return Reply::Ok("audio/mpeg", junk);
                  },
                  Error::NotAudio},
        FaultCase{"NotHttpAtAll", [](auto&) { return Reply::Raw("SSH-2.0-OpenSSH_9.2\r\n"); },
                  Error::Io},
        FaultCase{"NoAnswer", [](auto&) { return Reply::Stall(); }, Error::Timeout},
        FaultCase{"HeadersThenNothing",
                  [](auto&) { return Reply::StallAfterHeaders("audio/mpeg"); }, Error::Timeout},
        FaultCase{"HeadersWithoutEnd", [](auto&) { return Reply::EndlessHeaders(); },
                  Error::Timeout},
        // Only the formats and decoders of radio stations are reachable.
        FaultCase{"FormatNoRadioUses", [](auto&) { return Reply::Ok("audio/basic", SunAu()); },
                  Error::NotAudio},
        FaultCase{"DecoderNoRadioUses",
                  [](auto&) { return Reply::Ok("audio/wav", Wav(0x0011, 22050, 1, 4)); },
                  Error::NoDecoder},
        // Sample rates no stream has would size the resampler at the server's will.
        FaultCase{"AbsurdSampleRate",
                  [](auto&) { return Reply::Ok("audio/wav", Wav(1, 1000000, 2, 16)); },
                  Error::NotAudio},
        FaultCase{"TinySampleRate",
                  [](auto&) { return Reply::Ok("audio/wav", Wav(1, 1000, 2, 16)); },
                  Error::NotAudio},
        FaultCase{"HugeSampleRate",
                  [](auto&) { return Reply::Ok("audio/wav", Wav(1, 0xFFFFFFF0u, 2, 16)); },
                  Error::NotAudio}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MediaTest, PlainWavAtARadioRateStillPlays) {
  http_.Route("/station", Reply::Ok("audio/wav", Wav(1, 48000, 2, 16)));
  media::Session s;
  ASSERT_EQ(s.Open(http_.Url("/station"), Options()), Error::None);
  EXPECT_EQ(s.GetFormat().rate, 48000);
}

// A Matroska header may claim any duration; one that does not fit in 100 ns units is
// none, as for a live stream, and the sound plays all the same.
TEST_F(MediaTest, DurationBeyondWhatCanBeCountedIsNone) {
  ASSERT_TRUE(
      streamkit::MakeToneFile(dir_->File("tone.mka"), Codec::VorbisInMatroska, kFileTone, 3.0));
  std::string mka = streamkit::ReadFile(dir_->File("tone.mka"));
  const size_t at = mka.find(std::string("\x44\x89\x88", 3));  // Duration, an 8-byte float
  ASSERT_NE(at, std::string::npos);
  const double claimed = 1e15;  // milliseconds: 10^18 microseconds
  uint64_t bits;
  std::memcpy(&bits, &claimed, sizeof bits);
  for (int i = 0; i < 8; ++i) mka[at + 3 + size_t(i)] = char(bits >> (56 - 8 * i));
  http_.Route("/station", Reply::Ok("audio/x-matroska", mka));
  media::Session s;
  ASSERT_EQ(s.Open(http_.Url("/station"), Options()), Error::None);
  EXPECT_EQ(s.GetDuration(), 0);
  const auto pcm = ReadSeconds(s, 2.0);
  EXPECT_EQ(MainTone(pcm, s.GetFormat()), kFileTone);
}

TEST_F(MediaTest, HugeIcyBitrateIsIgnored) {
  // Ogg carries no bit rate of its own: the header is the only word, and it overflows.
  Reply r = Reply::Ok("application/ogg", streamkit::ReadFile(dir_->File("tone.ogg")));
  r.head.insert(r.head.size() - 2, "icy-br: 99999999999999999999999\r\n");
  http_.Route("/station", r);
  media::Session s;
  ASSERT_EQ(s.Open(http_.Url("/station"), Options()), Error::None);
  EXPECT_GE(s.GetBitrate(), 0);
  EXPECT_LT(s.GetBitrate(), int64_t(1) << 40);
}

// An ICY stream whose server makes up new keys in every title packet, with control
// characters in its titles.
TEST_F(MediaTest, ChangingIcyKeysAreCappedAndTheirTextIsEscapedInTheTrace) {
  constexpr size_t kMetaInt = 1000;
  std::string body;
  const std::string& mp3 = *toneMp3_;
  size_t pos = 0;
  for (int packet = 0; pos + kMetaInt <= mp3.size(); ++packet, pos += kMetaInt) {
    body += mp3.substr(pos, kMetaInt);
    std::string meta = "StreamTitle='Song " + std::to_string(packet) + "\x1b[2J';";
    for (int k = 0; k < 4; ++k)
      meta += "Key" + std::to_string(packet) + "_" + std::to_string(k) + "='v';";
    while (meta.size() % 16) meta += '\0';
    body += char(meta.size() / 16);
    body += meta;
  }
  Reply r;
  r.head =
      "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nicy-metaint: " + std::to_string(kMetaInt) +
      "\r\n\r\n";
  r.body = body;
  http_.Route("/station", r);

  streamkit::ScratchDir traceDir("orvane-media-trace");
  const std::string tracePath = traceDir.File("trace.txt");
  setenv("ORVANE_TRACE", "media", 1);
  setenv("ORVANE_TRACE_FILE", tracePath.c_str(), 1);
  trace::Reload();
  media::Session s;
  const Error e = s.Open(http_.Url("/station"), Options());
  if (e == Error::None) ReadSeconds(s, 60);  // to the end
  const std::string lastTitle = s.GetAttribute(media::attr::kStreamTitle);
  const auto attributes = s.GetAttributes();
  unsetenv("ORVANE_TRACE");
  unsetenv("ORVANE_TRACE_FILE");
  trace::Reload();
  ASSERT_EQ(e, Error::None);

  const int packets = int(mp3.size() / kMetaInt);
  ASSERT_GT(packets, 40);  // enough new keys to pass the cap several times over
  EXPECT_LE(attributes.size(), 100u);
  // The title, a key in use, is kept up to date all the same.
  EXPECT_EQ(lastTitle, "Song " + std::to_string(packets - 1) + "\x1b[2J");
  const std::string trace = streamkit::ReadFile(tracePath);
  EXPECT_NE(trace.find("stream title packet"), std::string::npos);
  EXPECT_EQ(trace.find('\x1b'), std::string::npos) << "raw control characters in the trace";
  EXPECT_NE(trace.find("\\x1B[2J"), std::string::npos);
}

TEST_F(MediaTest, RefusedConnectionIsAConnectError) {
  media::Session s;
  const std::string url = "http://127.0.0.1:" + std::to_string(streamkit::RefusingPort()) + "/x";
  EXPECT_EQ(s.Open(url, Options()), Error::Connect);
}

TEST_F(MediaTest, HugeHeadersBeforeTheAudioStillPlay) {
  std::string head = "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n";
  for (int i = 0; i < 2000; ++i)
    head += "X-Pad-" + std::to_string(i) + ": " + std::string(100, 'p') + "\r\n";
  head += "X-Long: " + std::string(100000, 'l') + "\r\n\r\n";
  http_.Route("/station", Reply::Raw(head + *toneMp3_));
  media::Session s;
  ASSERT_EQ(s.Open(http_.Url("/station"), Options()), Error::None);
  EXPECT_EQ(MainTone(ReadSeconds(s, 2), s.GetFormat()), kFileTone);
}

TEST_F(MediaTest, StreamDroppedMidwayEndsAfterWhatCame) {
  http_.Route("/station", Reply::Drop("audio/mpeg", *toneMp3_, 48000));  // 3 s of 128 kbit/s
  media::Session s;
  ASSERT_EQ(s.Open(http_.Url("/station"), Options()), Error::None);
  const auto pcm = ReadSeconds(s, 60);
  const double seconds = double(pcm.size()) / 2 / 44100;
  EXPECT_GT(seconds, 2.0);
  EXPECT_LT(seconds, 4.0);
  EXPECT_EQ(MainTone(pcm, s.GetFormat()), kFileTone);
}

// --- nothing local is ever opened

TEST_F(MediaTest, LocalFilesAndCommandsAreRefused) {
  const std::string local = dir_->File("local.mp3");
  for (const std::string& url : {"file://" + local, local, "file:" + local, "concat:" + local,
                                 "subfile,,start,0,end,0,,:" + local, "pipe:cat " + local}) {
    media::Session s;
    EXPECT_EQ(s.Open(url, Options()), Error::BadUrl) << url;
  }
}

TEST_F(MediaTest, RedirectToALocalFileIsRefused) {
  http_.Route("/station", Reply::Redirect("file://" + dir_->File("local.mp3")));
  media::Session s;
  const Error e = s.Open(http_.Url("/station"), Options(5000));
  EXPECT_NE(e, Error::None) << "a redirect opened " << s.GetOpenedUrl();
}

TEST_F(MediaTest, PlaylistPointingAtLocalFilesIsRefused) {
  const std::string playlist =
      "#EXTM3U\n#EXT-X-TARGETDURATION:5\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:5,\nfile://" +
      dir_->File("local.mp3") + "\n#EXT-X-ENDLIST\n";
  http_.Route("/list.m3u8", Reply::Ok("application/vnd.apple.mpegurl", playlist));
  media::Session s;
  EXPECT_NE(s.Open(http_.Url("/list.m3u8"), Options(5000)), Error::None)
      << "the playlist opened " << s.GetOpenedUrl();
}

// --- Windows Media choices

TEST_F(MediaTest, MmsTriesMmsOverHttpThenOverTcp) {
  http_.Route("/live", Reply::Raw("HTTP/1.0 404 Not Found\r\n\r\n"));
  media::Session s;
  const std::string url = "mms://127.0.0.1:" + std::to_string(http_.Port()) + "/live";
  EXPECT_NE(s.Open(url, Options(5000)), Error::None);
  ASSERT_TRUE(http_.WaitForRequests(2));
  const auto requests = http_.Requests();
  EXPECT_EQ(requests[0].rfind("GET /live", 0), 0u) << requests[0];
  EXPECT_NE(requests[0].find("NSPlayer"), std::string::npos) << requests[0];
  EXPECT_NE(requests[1].rfind("GET ", 0), 0u) << "second try is not HTTP: " << requests[1];
}

TEST_F(MediaTest, AsfQueryGoesStraightToMmsOverHttp) {
  http_.Route("/wm", Reply::Raw("HTTP/1.0 404 Not Found\r\n\r\n"));
  media::Session s;
  EXPECT_NE(s.Open(http_.Url("/wm?MSWMExt=.asf"), Options(5000)), Error::None);
  ASSERT_TRUE(http_.WaitForRequests(1));
  EXPECT_NE(http_.Requests()[0].find("NSPlayer"), std::string::npos) << http_.Requests()[0];
}

TEST_F(MediaTest, AsfContentTypeReopensOverMmsOverHttp) {
  http_.Route("/wm", Reply::Ok("video/x-ms-asf", std::string(4096, 'a')));
  media::Session s;
  EXPECT_NE(s.Open(http_.Url("/wm"), Options(5000)), Error::None);
  ASSERT_TRUE(http_.WaitForRequests(2));
  const auto requests = http_.Requests();
  EXPECT_EQ(requests[0].find("NSPlayer"), std::string::npos) << requests[0];
  EXPECT_NE(requests[1].find("NSPlayer"), std::string::npos) << requests[1];
}

// --- https

class HttpsTest : public MediaTest {
 protected:
  static void SetUpTestSuite() {
    MediaTest::SetUpTestSuite();
    ca_ = new streamkit::TestCa(dir_->Path());
    ASSERT_TRUE(ca_->Ok()) << ca_->Error();
    trusted_ = new streamkit::TlsFront;
    ASSERT_TRUE(trusted_->Start(ca_->ServerCert(), ice_->Port(), dir_->Path()))
        << trusted_->Error();
    rogue_ = new streamkit::TlsFront;
    ASSERT_TRUE(rogue_->Start(ca_->RogueCert(), ice_->Port(), dir_->Path())) << rogue_->Error();
  }
  static void TearDownTestSuite() {
    delete rogue_;
    delete trusted_;
    delete ca_;
    MediaTest::TearDownTestSuite();
  }
  void SetUp() override { unsetenv("SSL_CERT_FILE"); }

  static media::OpenOptions Trusting(const std::string& caFile) {
    media::OpenOptions o = Options();
    o.caFile = caFile;
    return o;
  }

  static streamkit::TestCa* ca_;
  static streamkit::TlsFront* trusted_;
  static streamkit::TlsFront* rogue_;
};

streamkit::TestCa* HttpsTest::ca_ = nullptr;
streamkit::TlsFront* HttpsTest::trusted_ = nullptr;
streamkit::TlsFront* HttpsTest::rogue_ = nullptr;

TEST_F(HttpsTest, StationWithACertificateOfATrustedAuthorityPlays) {
  media::Session s;
  ASSERT_EQ(s.Open(trusted_->Url("localhost", "/a.mp3"), Trusting(ca_->CaFile())), Error::None)
      << s.GetErrorText();
  EXPECT_EQ(MainTone(ReadSeconds(s, 1.5), s.GetFormat()), kMp3Tone);
}

TEST_F(HttpsTest, TheCertificateAuthorityFileCanComeFromTheEnvironment) {
  setenv("SSL_CERT_FILE", ca_->CaFile().c_str(), 1);
  media::Session s;
  EXPECT_EQ(s.Open(trusted_->Url("localhost", "/a.mp3"), Options()), Error::None)
      << s.GetErrorText();
  unsetenv("SSL_CERT_FILE");
}

struct CertificateCase {
  const char* name;
  bool rogue;        // the server shows the certificate that signed itself
  const char* host;  // the name the station is reached by
  bool trustTestCa;  // the test's authority is trusted (else the system's store only)
};

class BadCertificateTest : public HttpsTest,
                           public ::testing::WithParamInterface<CertificateCase> {};

TEST_P(BadCertificateTest, StationFailsAndSaysItIsTheCertificate) {
  const CertificateCase& c = GetParam();
  const streamkit::TlsFront& front = c.rogue ? *rogue_ : *trusted_;
  media::Session s;
  const Error e =
      s.Open(front.Url(c.host, "/a.mp3"), c.trustTestCa ? Trusting(ca_->CaFile()) : Options());
  EXPECT_EQ(e, Error::Io);
  EXPECT_FALSE(s.IsOpen());
  EXPECT_NE(s.GetErrorText().find("ertificate"), std::string::npos) << s.GetErrorText();
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, BadCertificateTest,
    ::testing::Values(CertificateCase{"SignedByItself", true, "localhost", true},
                      CertificateCase{"AuthorityNotInTheSystemStore", false, "localhost", false},
                      CertificateCase{"MadeForAnotherName", false, "127.0.0.1", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpsTest, AsfContentTypeIsNeverReopenedInTheClear) {
  http_.Route("/wm", Reply::Ok("video/x-ms-asf", std::string(4096, 'a')));
  streamkit::TlsFront front;
  ASSERT_TRUE(front.Start(ca_->ServerCert(), http_.Port(), dir_->Path())) << front.Error();
  const std::string tracePath = dir_->File("asf-trace.txt");
  setenv("ORVANE_TRACE", "media", 1);
  setenv("ORVANE_TRACE_FILE", tracePath.c_str(), 1);
  trace::Reload();
  media::Session s;
  const Error e = s.Open(front.Url("localhost", "/wm"), Trusting(ca_->CaFile()));
  unsetenv("ORVANE_TRACE");
  unsetenv("ORVANE_TRACE_FILE");
  trace::Reload();
  EXPECT_NE(e, Error::None);
  ASSERT_TRUE(http_.WaitForRequests(1));
  EXPECT_EQ(http_.Requests().size(), 1u);
  const std::string trace = streamkit::ReadFile(tracePath);
  EXPECT_NE(trace.find("Open(\"https://localhost:"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("mmsh://"), std::string::npos) << "went out in the clear:\n" << trace;
}

// --- interrupting from another thread

TEST_F(MediaTest, InterruptEndsAnOpenThatWaitsForTheServer) {
  http_.Route("/station", Reply::Stall());
  media::Session s;
  std::atomic<Error> result{Error::None};
  std::thread opener([&] { result = s.Open(http_.Url("/station"), Options(600000)); });
  ASSERT_TRUE(http_.WaitForRequests(1));
  s.Interrupt();
  opener.join();  // would hang for ten minutes without the interrupt
  EXPECT_EQ(result.load(), Error::Interrupted);
}

TEST_F(MediaTest, ReaderStopEndsAReadThatWaitsForTheServer) {
  Reply r = Reply::Drop("audio/mpeg", *toneMp3_, 32000);
  r.stallAfter = true;  // 2 s of audio, then the server keeps the line open and silent
  http_.Route("/station", r);
  std::mutex lock;
  std::vector<media::Status> statuses;
  std::atomic<size_t> bytes{0};
  media::Reader reader("test[reader]");
  media::Reader::Callbacks cb;
  cb.OnStatus = [&](media::Status st) {
    std::lock_guard g(lock);
    statuses.push_back(st);
  };
  cb.OnSample = [&](const void*, size_t n) {
    bytes += n;
    return true;
  };
  reader.Start(http_.Url("/station"), Options(600000), cb);
  // All of the 2 s decoded: the reader now waits on the silent server.
  ASSERT_TRUE(streamkit::WaitUntil([&] { return bytes.load() >= size_t(44100 * 4 * 3 / 2); }));
  reader.Stop();  // would hang for ten minutes without the interrupt
  std::lock_guard g(lock);
  EXPECT_EQ(statuses,
            (std::vector<media::Status>{media::Status::Opening, media::Status::Opened,
                                        media::Status::Buffering, media::Status::Started}));
}

TEST_F(MediaTest, ReaderReportsTheEndAndAFailure) {
  http_.Route("/short", Reply::Ok("audio/mpeg", *toneMp3_));
  http_.Route("/html", Reply::Ok("text/html", "<html></html>"));
  for (auto [path, last] :
       {std::pair{"/short", media::Status::Ended}, std::pair{"/html", media::Status::Failed}}) {
    std::mutex lock;
    std::vector<media::Status> statuses;
    media::Reader reader("test[reader]");
    media::Reader::Callbacks cb;
    cb.OnStatus = [&](media::Status st) {
      std::lock_guard g(lock);
      statuses.push_back(st);
    };
    reader.Start(http_.Url(path), Options(), cb);
    ASSERT_TRUE(streamkit::WaitUntil([&] {
      std::lock_guard g(lock);
      return !statuses.empty() &&
             (statuses.back() == media::Status::Ended || statuses.back() == media::Status::Failed);
    }));
    reader.Stop();
    std::lock_guard g(lock);
    EXPECT_EQ(statuses.back(), last) << path;
  }
}

// --- what the station says about itself, through the reader, as a listener reads it

// What a reader told of the stream's texts, and how much audio came.
struct TextsSeen {
  std::mutex lock;
  std::vector<std::pair<std::string, std::string>> told;  // (title, name) at each report
  std::atomic<size_t> samples{0};

  media::Reader::Callbacks Callbacks(const media::Session* session) {
    media::Reader::Callbacks cb;
    cb.OnTexts = [this, session] {
      std::lock_guard g(lock);
      told.emplace_back(session->GetStreamTitle(), session->GetStreamName());
    };
    cb.OnSample = [this](const void*, size_t) {
      ++samples;
      return true;
    };
    return cb;
  }
  size_t Count(const std::string& title) {
    std::lock_guard g(lock);
    size_t n = 0;
    for (const auto& [t, name] : told) n += t == title;
    return n;
  }
  // The titles told, each change once, leaving out the empty title.
  std::vector<std::string> Titles() {
    std::lock_guard g(lock);
    std::vector<std::string> titles;
    for (const auto& [title, name] : told)
      if (!title.empty() && (titles.empty() || titles.back() != title)) titles.push_back(title);
    return titles;
  }
  std::pair<std::string, std::string> Last() {
    std::lock_guard g(lock);
    return told.empty() ? std::pair<std::string, std::string>{} : told.back();
  }
  // Waits for `n` more hand-outs of audio (about 100 ms each).
  bool MoreAudio(size_t n) {
    const size_t until = samples.load() + n;
    return streamkit::WaitUntil([&] { return samples.load() >= until; }, std::chrono::seconds(60));
  }
};

struct TitleCase {
  const char* name;
  std::string sent;  // the bytes the source gives icecast's admin interface
  std::string read;  // UTF-8, as the listener should read it
};

// One reader, the titles in turn: each arrives as it should read, and is told once.
TEST_F(MediaTest, IcyTitlesArriveOncePerChangeAsAListenerReadsThem) {
  const std::vector<TitleCase> cases = {
      {"utf8", "Артист - Песня", "Артист - Песня"},
      {"cp1251", "\xC0\xF0\xF2\xE8\xF1\xF2 - It's", "Артист - It's"},
      {"controls", "Song\x1b[2J\t - \x01Name ", "Song[2J - Name"},
      {"quote before a semicolon", "Guns N';Roses", "Guns N';Roses"},
  };
  media::Reader reader("test[reader]");
  const media::Session* session = &reader.GetSession();
  TextsSeen seen;
  reader.Start(ice_->Url("/a.mp3"), Options(), seen.Callbacks(session));
  ASSERT_TRUE(streamkit::WaitUntil([&] { return seen.samples.load() > 0; }));
  // Opened: the station's name from its headers, no title yet.
  EXPECT_EQ(seen.Last().second, "Tone 440");
  EXPECT_EQ(session->GetTitleSource(), media::TitleSource::Icy);
  for (const TitleCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ice_->SetTitle("/a.mp3", c.sent));
    EXPECT_TRUE(
        streamkit::WaitUntil([&] { return seen.Last().first == c.read; }, std::chrono::seconds(60)))
        << "last told: \"" << seen.Last().first << "\"";
    // The server repeats nothing, the reader tells nothing twice: a few seconds more of
    // audio bring no second report of the same title.
    ASSERT_TRUE(seen.MoreAudio(30));
    EXPECT_EQ(seen.Count(c.read), 1u);
    EXPECT_EQ(session->GetStreamTitle(), c.read);
    EXPECT_EQ(session->GetStreamName(), "Tone 440");
  }
  reader.Stop();
}

TEST_F(MediaTest, MmsStationTitleArrivesFromTheAsfHeader) {
  ASSERT_TRUE(streamkit::MakeToneFile(dir_->File("titled.wma"), Codec::WmaInAsf, kFileTone, 60.0));
  streamkit::MmsServer mms;
  ASSERT_TRUE(mms.Start(dir_->File("titled.wma"), "Morning Show - Tone")) << mms.Error();
  media::Reader reader("test[reader]");
  const media::Session* session = &reader.GetSession();
  TextsSeen seen;
  reader.Start(mms.Url("mms"), Options(), seen.Callbacks(session));
  EXPECT_TRUE(streamkit::WaitUntil([&] { return seen.Last().first == "Morning Show - Tone"; },
                                   std::chrono::seconds(60)))
      << seen.Last().first;
  EXPECT_EQ(session->GetTitleSource(), media::TitleSource::Asf);
  EXPECT_EQ(seen.Count("Morning Show - Tone"), 1u);
  reader.Stop();
}

// A chained Ogg stream: each new logical stream brings its own comments, and its title is
// told once, as it comes.
TEST_F(MediaTest, ChainedOggTellsTheTitleOfEachNewLogicalStream) {
  ASSERT_TRUE(streamkit::MakeToneFile(dir_->File("one.ogg"), Codec::OggVorbis, kOggTone, 2.0, 44100,
                                      2, "Part One"));
  ASSERT_TRUE(streamkit::MakeToneFile(dir_->File("two.ogg"), Codec::OggVorbis, kOggTone, 2.0, 44100,
                                      2, "Part Two"));
  // Served over and over: one, two, one, two...
  http_.Route("/chain.ogg",
              Reply::Live("application/ogg", streamkit::ReadFile(dir_->File("one.ogg")) +
                                                 streamkit::ReadFile(dir_->File("two.ogg"))));
  media::Reader reader("test[reader]");
  const media::Session* session = &reader.GetSession();
  TextsSeen seen;
  reader.Start(http_.Url("/chain.ogg"), Options(), seen.Callbacks(session));
  EXPECT_TRUE(
      streamkit::WaitUntil([&] { return seen.Count("Part One") >= 2; }, std::chrono::seconds(60)));
  reader.Stop();
  std::lock_guard g(seen.lock);
  ASSERT_GE(seen.told.size(), 3u);
  EXPECT_EQ(seen.told[0].first, "Part One");
  for (size_t i = 1; i < seen.told.size(); ++i) {
    EXPECT_EQ(seen.told[i].first, i % 2 ? "Part Two" : "Part One") << i;
  }
}

// HLS of packed audio: each segment starts with an ID3 tag that names what plays, each
// text in the encoding its frame declares. Every segment's title is told, in order.
TEST_F(MediaTest, HlsSegmentsTellTheTitlesOfTheirId3TagsAsDeclared) {
  struct Segment {
    std::string frame;  // the TIT2 frame's body: its encoding byte, then the text
    std::string read;   // UTF-8, as the listener should read it
  };
  const Segment segments[] = {
      {std::string("\0Caf\xE9 Song", 10), "Café Song"},                      // ISO-8859-1
      {"\x01\xFF\xFE\x1F\x04\x35\x04\x41\x04\x3D\x04\x4F\x04", "Песня"},  // UTF-16
      {"\x03Third \xE2\x99\xAB", "Third ♫"},                                  // UTF-8
  };
  streamkit::StaticServer web;
  ASSERT_TRUE(web.Start()) << web.Error();
  std::vector<std::string> names;
  for (size_t i = 0; i < std::size(segments); ++i) {
    const std::string file = dir_->File("seg" + std::to_string(i) + ".aac");
    ASSERT_TRUE(streamkit::MakeToneFile(file, Codec::Aac, kFileTone, 2.0));
    const std::string name = "seg" + std::to_string(i) + ".aac";
    // The tag as packagers write it, with the segment's start time in Apple's PRIV frame,
    // which makes the HLS demuxer take the tag out of the audio.
    ASSERT_TRUE(web.Put(name, streamkit::Id3v24Tag(segments[i].frame, int64_t(i) * 2 * 90000) +
                                  streamkit::ReadFile(file)));
    names.push_back(name);
  }
  ASSERT_TRUE(web.Put("segments.m3u8", streamkit::HlsPlaylist(names, 2, true)));

  media::Reader reader("test[reader]");
  const media::Session* session = &reader.GetSession();
  TextsSeen seen;
  reader.Start(web.Url("/segments.m3u8"), Options(), seen.Callbacks(session));
  EXPECT_TRUE(streamkit::WaitUntil([&] { return seen.Count(segments[2].read) == 1; },
                                   std::chrono::seconds(60)));
  reader.Stop();
  const std::vector<std::string> titles = seen.Titles();
  ASSERT_EQ(titles.size(), std::size(segments)) << testing::PrintToString(titles);
  for (size_t i = 0; i < std::size(segments); ++i) EXPECT_EQ(titles[i], segments[i].read) << i;
}

// HLS of MPEG-TS segments carries its titles as timed ID3 on a stream of their own beside
// the audio. Each new title is told once, in the encoding its frame declares; a segment
// without a tag leaves the title as it was; the audio of every segment plays.
TEST_F(MediaTest, TransportStreamSegmentsTellTheTitlesOfTheirTimedId3) {
  struct Segment {
    std::string frame;  // the TIT2 frame's body, empty: the segment carries no tag
    std::string read;
  };
  const Segment segments[] = {
      {"\x03" "First \xE2\x99\xAB", "First ♫"},                             // UTF-8
      {"", "First ♫"},                                                        // no tag
      {"\x01\xFF\xFE\x1F\x04\x35\x04\x41\x04\x3D\x04\x4F\x04", "Песня"},  // UTF-16
  };
  ASSERT_TRUE(streamkit::MakeToneFile(dir_->File("two.aac"), Codec::Aac, kFileTone, 2.0));
  const std::string adts = streamkit::ReadFile(dir_->File("two.aac"));
  streamkit::StaticServer web;
  ASSERT_TRUE(web.Start()) << web.Error();
  streamkit::TransportStreamWriter ts;
  std::vector<std::string> names;
  std::string lastTag;
  for (size_t i = 0; i < std::size(segments); ++i) {
    const std::string tag =
        segments[i].frame.empty() ? std::string() : streamkit::Id3v24Tag(segments[i].frame);
    if (!tag.empty()) lastTag = tag;
    const std::string segment = ts.Segment(adts, tag);
    ASSERT_FALSE(segment.empty());
    names.push_back("seg" + std::to_string(i) + ".ts");
    ASSERT_TRUE(web.Put(names.back(), segment));
  }
  ASSERT_TRUE(web.Put("segments.m3u8", streamkit::HlsPlaylist(names, 2, true)));

  media::Reader reader("test[reader]");
  const media::Session* session = &reader.GetSession();
  TextsSeen seen;
  reader.Start(web.Url("/segments.m3u8"), Options(), seen.Callbacks(session));
  EXPECT_TRUE(streamkit::WaitUntil([&] { return seen.Count(segments[2].read) == 1; },
                                   std::chrono::seconds(60)));
  // Six seconds of audio in hand-outs of about 100 ms: the segments' audio played through.
  EXPECT_TRUE(streamkit::WaitUntil([&] { return seen.samples.load() >= 55; },
                                   std::chrono::seconds(60)))
      << seen.samples.load();
  EXPECT_EQ(session->GetId3Tag(), lastTag);
  reader.Stop();
  // Each change told once.
  EXPECT_EQ(seen.Count("First ♫"), 1u);
  EXPECT_EQ(seen.Titles(), (std::vector<std::string>{"First ♫", "Песня"}));
}

}  // namespace

namespace {

// A timed ID3 tag whose header claims far more bytes than its packet carries is no tag: the
// session keeps and hands out none (its readers take a tag's length from its header), tells
// no title of it, plays the audio on, and reads the next good tag as usual.
TEST_F(MediaTest, TimedId3TagThatClaimsMoreThanItCarriesIsNeverHandedOut) {
  ASSERT_TRUE(streamkit::MakeToneFile(dir_->File("two.aac"), Codec::Aac, kFileTone, 2.0));
  const std::string adts = streamkit::ReadFile(dir_->File("two.aac"));
  streamkit::StaticServer web;
  ASSERT_TRUE(web.Start()) << web.Error();
  streamkit::TransportStreamWriter ts;
  std::vector<std::string> names;
  for (size_t i = 0; i < 3; ++i) {
    const std::string packet = i < 2 ? streamkit::Id3PacketClaimingTooMuch()
                                     : streamkit::Id3v24Tag(std::string("\x03") + "After");
    names.push_back("seg" + std::to_string(i) + ".ts");
    ASSERT_TRUE(web.Put(names.back(), ts.Segment(adts, packet)));
  }
  ASSERT_TRUE(web.Put("segments.m3u8", streamkit::HlsPlaylist(names, 2, true)));

  media::Reader reader("test[reader]");
  const media::Session* session = &reader.GetSession();
  TextsSeen seen;
  std::vector<std::string> handedOut;  // each tag the session held, once
  reader.Start(web.Url("/segments.m3u8"), Options(), seen.Callbacks(session));
  EXPECT_TRUE(streamkit::WaitUntil([&] {
    const std::string tag = session->GetId3Tag();
    if (!tag.empty() && (handedOut.empty() || handedOut.back() != tag)) handedOut.push_back(tag);
    return seen.Count("After") == 1;
  }));
  // Four seconds of audio before the good tag, in hand-outs of about 100 ms.
  EXPECT_TRUE(streamkit::WaitUntil([&] { return seen.samples.load() >= 40; }))
      << seen.samples.load();
  reader.Stop();
  EXPECT_EQ(seen.Titles(), std::vector<std::string>{"After"});
  for (const std::string& tag : handedOut)
    EXPECT_EQ(media::Id3TagBytes(tag), tag.size()) << testing::PrintToString(tag);
  EXPECT_EQ(handedOut,
            std::vector<std::string>{streamkit::Id3v24Tag(std::string("\x03") + "After")});
}

}  // namespace
