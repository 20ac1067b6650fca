// TWMStreamedIn over the real runtime, libwmvcore.so (loaded by name as the program
// loads it), against icecast2 with MP3, Ogg Vorbis and AAC tone mounts, and against the
// fault server for what goes wrong on the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "audio/framework/EAuException.h"
#include "audio/framework/StallPoint.h"
#include "audio/tags/TId3v2Tags.h"
#include "audio/winmedia/TWMStreamedIn.h"
#include "audio/winmedia/WmaReader.h"
#include "tests/streamkit/FaultServer.h"
#include "tests/streamkit/Icecast.h"
#include "tests/streamkit/MmsServer.h"
#include "tests/streamkit/OwnNetwork.h"
#include "tests/streamkit/Tones.h"

namespace {

using streamkit::Codec;
using streamkit::Reply;

constexpr int kMp3Tone = 440;
constexpr int kOggTone = 1000;
constexpr int kAacTone = 1800;
constexpr int kFileTone = 660;
constexpr int kWmaTone = 1200;
const std::vector<int> kTones = {kMp3Tone, kOggTone, kAacTone, kFileTone, kWmaTone};

// The tone of most windows, after the first few (the decoder's start-up).
int MainTone(const std::vector<int16_t>& pcm, int channels, int rate) {
  auto windows = streamkit::AnalyzePcm(pcm, channels, rate, 100, kTones);
  std::map<int, size_t> count;
  for (size_t i = 2; i < windows.size(); ++i) ++count[windows[i].tone];
  int best = -2;
  size_t most = 0;
  for (auto [tone, n] : count)
    if (n > most) most = n, best = tone;
  return best;
}

// Pulls about `seconds` of PCM through the input's own pull (less when it ends).
std::vector<int16_t> Pull(TWMStreamedIn& in, double seconds, bool* ended = nullptr) {
  std::vector<int16_t> out;
  const size_t want = size_t(seconds * in.GetSampleRate()) * in.GetChannels();
  if (ended) *ended = false;
  while (out.size() < want) {
    uint8_t* p = nullptr;
    uint32_t n = 8192;
    in.ReadBlock(p, n);
    if (n == 0) {
      if (ended) *ended = true;
      break;
    }
    const auto* s = reinterpret_cast<const int16_t*>(p);
    out.insert(out.end(), s, s + n / 2);
  }
  return out;
}

// The peers start with the first suite that needs them and stay up for the whole run
// (NetworkPeers frees them at its end): the suites derived from NetworkInput do not
// start them again.
class NetworkInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (dir_) return;
    // A sanitizer's runtime starts a thread of its own with the first thread of the
    // process: let that happen before any test counts threads.
    std::thread([] {}).join();
    wmf_load_runtime();
    ASSERT_TRUE(wmf_runtime_loaded) << "libwmvcore.so is not beside the test program";
    dir_ = new streamkit::ScratchDir("orvane-winmedia");
    ice_ = new streamkit::IcecastServer;
    // "/t.mp3" is the mount whose titles a case changes: the peers live as long as the
    // run, and a title set there must not reach the cases that read "/a.mp3".
    ASSERT_TRUE(ice_->Start({{"/a.mp3", Codec::Mp3, kMp3Tone, 44100, 2, "Tone 440", ""},
                             {"/t.mp3", Codec::Mp3, kMp3Tone, 44100, 2, "Tone 440", ""},
                             {"/b.ogg", Codec::OggVorbis, kOggTone, 48000, 1, "", "Ogg tone"},
                             {"/c.aac", Codec::Aac, kAacTone, 32000, 2, "", ""}}))
        << ice_->Error();
    ASSERT_TRUE(streamkit::MakeToneFile(dir_->File("tone.mp3"), Codec::Mp3, kFileTone, 5.0));
    toneMp3_ = new std::string(streamkit::ReadFile(dir_->File("tone.mp3")));
    ASSERT_TRUE(streamkit::MakeToneFile(dir_->File("tone.wma"), Codec::WmaInAsf, kWmaTone, 120.0));
    mms_ = new streamkit::MmsServer;
    ASSERT_TRUE(mms_->Start(dir_->File("tone.wma"))) << mms_->Error();
  }
  static void TearDownTestSuite() {}

 public:
  static void FreePeers() {
    delete mms_;
    mms_ = nullptr;
    delete ice_;
    ice_ = nullptr;
    delete toneMp3_;
    toneMp3_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }

 protected:
  void SetUp() override {
    baseThreads_ = streamkit::ThreadCount();
    http_ = std::make_unique<streamkit::FaultServer>();
    in_.EnableHTTP = in_.EnableTCP = in_.EnableUDP = true;
  }
  // Nothing the input started may stay behind once the server is gone.
  void ExpectNoThreadLeft() {
    http_->Stop();
    EXPECT_TRUE(streamkit::WaitUntil([&] { return streamkit::ThreadCount() <= baseThreads_; }))
        << streamkit::ThreadCount() << " threads, " << baseThreads_ << " before";
  }

  static streamkit::ScratchDir* dir_;
  static streamkit::IcecastServer* ice_;
  static streamkit::MmsServer* mms_;
  static std::string* toneMp3_;
  size_t baseThreads_ = 0;
  std::unique_ptr<streamkit::FaultServer> http_;
  TWMStreamedIn in_{nullptr};
};

streamkit::ScratchDir* NetworkInput::dir_ = nullptr;
streamkit::IcecastServer* NetworkInput::ice_ = nullptr;
streamkit::MmsServer* NetworkInput::mms_ = nullptr;
std::string* NetworkInput::toneMp3_ = nullptr;

class NetworkPeers : public ::testing::Environment {
 public:
  void TearDown() override { NetworkInput::FreePeers(); }
};
const auto* const kNetworkPeers = ::testing::AddGlobalTestEnvironment(new NetworkPeers);

struct CodecCase {
  const char* name;
  const char* mount;
  int tone;
  int rate;
  int channels;
  const char* title;
};

class PlaysFromIcecast : public NetworkInput, public ::testing::WithParamInterface<CodecCase> {};

TEST_P(PlaysFromIcecast, InItsOwnFormatWithItsTone) {
  const CodecCase& c = GetParam();
  in_.SetFileName(ice_->Url(c.mount).c_str());
  ASSERT_TRUE(in_.CheckStream());
  EXPECT_TRUE(in_.Valid);
  EXPECT_EQ(in_.GetSampleRate(), c.rate);
  EXPECT_EQ(in_.GetChannels(), uint32_t(c.channels));
  EXPECT_EQ(in_.GetBitsPerSample(), 16u);
  EXPECT_EQ(in_.Size, -1);  // live
  EXPECT_EQ(in_.GetTotalSeconds(), 0);
  EXPECT_EQ(WideToUtf8(in_.Id3v2Tags->Title()), c.title);
  in_.BeginRead();  // finds the source open
  const auto pcm = Pull(in_, 1.5);
  in_.EndRead();  // closes
  EXPECT_EQ(in_.OpenCount, 0);
  EXPECT_EQ(MainTone(pcm, c.channels, c.rate), c.tone);
}

INSTANTIATE_TEST_SUITE_P(Codecs, PlaysFromIcecast,
                         ::testing::Values(CodecCase{"Mp3", "/a.mp3", kMp3Tone, 44100, 2, ""},
                                           CodecCase{"Ogg", "/b.ogg", kOggTone, 48000, 1,
                                                     "Ogg tone"},
                                           CodecCase{"Aac", "/c.aac", kAacTone, 32000, 2, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

struct MmsCase {
  const char* name;
  const char* scheme;
  const char* rest;
};

class PlaysFromVlc : public NetworkInput, public ::testing::WithParamInterface<MmsCase> {};

TEST_P(PlaysFromVlc, WindowsMediaOverMmsOverHttp) {
  in_.SetFileName(mms_->Url(GetParam().scheme, GetParam().rest).c_str());
  ASSERT_TRUE(in_.CheckStream());
  EXPECT_EQ(in_.GetSampleRate(), 44100);
  EXPECT_EQ(in_.GetChannels(), 2u);
  EXPECT_EQ(in_.Size, -1);
  in_.BeginRead();
  const auto pcm = Pull(in_, 1.5);
  in_.EndRead();
  EXPECT_EQ(MainTone(pcm, 2, 44100), kWmaTone);
}

INSTANTIATE_TEST_SUITE_P(Addresses, PlaysFromVlc,
                         ::testing::Values(MmsCase{"Mms", "mms", ""}, MmsCase{"Mmsh", "mmsh", ""},
                                           MmsCase{"HttpAsf", "http", "?MSWMExt=.asf"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FaultCase {
  const char* name;
  std::function<Reply()> reply;
};

class FaultyStation : public NetworkInput, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultyStation, IsNotPlayableWithoutAnErrorAndEndsAtOnce) {
  http_->Route("/station", GetParam().reply());
  in_.MaxWaitMilliseconds = 1500;  // a stalled server is given up on after this
  in_.SetFileName(http_->Url("/station").c_str());
  EXPECT_FALSE(in_.CheckStream());
  EXPECT_FALSE(in_.Valid);
  EXPECT_FALSE(in_.CheckStream()) << "the outcome stays until the source closes";
  // A run on it delivers nothing and ends.
  in_.BeginRead();
  uint8_t* p = nullptr;
  uint32_t n = 4096;
  in_.ReadBlock(p, n);
  EXPECT_EQ(n, 0u);
  in_.EndRead();
  ExpectNoThreadLeft();
}

std::string Garbage() {
  std::string junk;
  for (int i = 0; i < 16000; ++i) junk += char((i * 7919) % 251);
  return junk;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultyStation,
    ::testing::Values(
        FaultCase{"NotFound", [] { return Reply::Raw("HTTP/1.0 404 Not Found\r\n\r\n"); }},
        FaultCase{"Html",
                  [] {
                    return Reply::Ok("text/html",
                                     "<html><body>" + std::string(20000, 'x') + "</body></html>");
                  }},
        FaultCase{"Garbage", [] { return Reply::Ok("audio/mpeg", Garbage()); }},
        FaultCase{"StalledBeforeTheHeader", [] { return Reply::Stall(); }},
        FaultCase{"StalledAfterHeaders", [] { return Reply::StallAfterHeaders("audio/mpeg"); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NetworkInput, RefusedConnectionIsNotPlayable) {
  in_.SetFileName(("http://127.0.0.1:" + std::to_string(streamkit::RefusingPort()) + "/x").c_str());
  EXPECT_FALSE(in_.CheckStream());
  ExpectNoThreadLeft();
}

TEST_F(NetworkInput, DroppedMidStreamDrainsTheQueueThenEnds) {
  http_->Route("/station", Reply::Drop("audio/mpeg", *toneMp3_, 48000));  // 3 s at 128 kbit/s
  in_.SetFileName(http_->Url("/station").c_str());
  ASSERT_TRUE(in_.CheckStream());
  bool ended = false;
  const auto pcm = Pull(in_, 60, &ended);
  EXPECT_TRUE(ended);
  const double seconds = double(pcm.size()) / 2 / 44100;
  EXPECT_GT(seconds, 2.0);
  EXPECT_LT(seconds, 4.0);
  EXPECT_EQ(MainTone(pcm, 2, 44100), kFileTone);
  uint8_t* p = nullptr;
  uint32_t n = 4096;
  in_.ReadBlock(p, n);
  EXPECT_EQ(n, 0u) << "0 bytes from then on";
  in_.SetFileName("");
  ExpectNoThreadLeft();
}

// Tells when a pull has found the reader's queue empty and is about to wait, once
// `ready` holds (checked on the pulling thread).
class WaitingPull {
 public:
  explicit WaitingPull(std::function<bool()> ready) {
    aufw::SetStallHook([this, ready](aufw::StallPoint point) {
      if (point == aufw::StallPoint::ReaderFoundNoData && ready()) reached_ = true;
    });
  }
  ~WaitingPull() { aufw::SetStallHook({}); }
  bool Reached() const { return reached_; }

 private:
  std::atomic<bool> reached_{false};
};

TEST_F(NetworkInput, CloseWhileThePullWaitsOnAStalledStreamReturnsAndEndsThePull) {
  Reply r = Reply::Drop("audio/mpeg", *toneMp3_, 48000);  // 3 s, then silence on the line
  r.stallAfter = true;
  http_->Route("/station", r);
  in_.SetBufferingTime(1);
  in_.MaxWaitMilliseconds = 600000;  // the pull would wait ten minutes for more
  in_.SetFileName(http_->Url("/station").c_str());
  ASSERT_TRUE(in_.CheckStream());
  constexpr size_t kBytesPerSecond = 44100 * 4;
  std::atomic<size_t> pulled{0};
  std::atomic<bool> pulling{true};
  // The server's 3 s come at once; once most of them are pulled, an empty queue means
  // the pull waits on the silent server.
  WaitingPull waiting([&] { return pulled >= size_t(2.5 * kBytesPerSecond); });
  std::thread worker([&] {
    for (;;) {
      uint8_t* p = nullptr;
      uint32_t n = 8192;
      in_.ReadBlock(p, n);
      if (n == 0) break;
      pulled += n;
    }
    pulling = false;
  });
  const bool waited = streamkit::WaitUntil([&] { return waiting.Reached(); });
  // The close, from this thread, must wake the waiting pull. A missed wake would keep
  // it for ten minutes; a stop ends the wait then, so that the test ends.
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    in_.SetFileName("");
    closed = true;
  });
  const bool prompt = streamkit::WaitUntil([&] { return closed.load(); }, std::chrono::seconds(30));
  while (!closed) {
    in_.InterruptRead();
    streamkit::WaitUntil([&] { return closed.load(); }, std::chrono::milliseconds(200));
  }
  closer.join();
  worker.join();
  EXPECT_TRUE(waited) << "the pull never waited after " << pulled / kBytesPerSecond
                      << " s of sound";
  EXPECT_TRUE(prompt) << "the close did not wake the waiting pull";
  EXPECT_FALSE(pulling);
  EXPECT_EQ(in_.OpenCount, 0);
  ExpectNoThreadLeft();
}

TEST_F(NetworkInput, AProxyIsAskedForPlainHttp) {
  // In the suite's own network, where a name that escaped the proxy is never looked up
  // by the machine's resolver.
  if (!streamkit::OwnNetworkProblem().empty())
    GTEST_SKIP() << "no network of our own: " << streamkit::OwnNetworkProblem();
  http_->Route("/x", Reply::Raw("HTTP/1.0 404 Not Found\r\n\r\n"));
  in_.ProxyProtocol = "http";
  in_.ProxyHost = "127.0.0.1";
  in_.ProxyPort = uint32_t(http_->Port());
  in_.SetFileName("http://station.invalid/live");
  EXPECT_FALSE(in_.CheckStream());
  ASSERT_TRUE(http_->WaitForRequests(1));
  EXPECT_EQ(http_->Requests()[0].rfind("GET http://station.invalid:80/live ", 0), 0u)
      << http_->Requests()[0];
}

TEST_F(NetworkInput, LoggingUrlsAreNeverContacted) {
  const std::string logUrl = http_->Url("/log");
  const size_t withServer = streamkit::ThreadCount();
  in_.LoggingURL = logUrl.c_str();
  in_.SetFileName(ice_->Url("/a.mp3").c_str());
  ASSERT_TRUE(in_.CheckStream());
  // The runtime reader was given the URL.
  com::ComPtr<IWMReaderNetworkConfig> config;
  ASSERT_TRUE(in_.Reader.wm_reader);
  ASSERT_EQ(in_.Reader.wm_reader.As(&config), S_OK);
  DWORD count = 0;
  EXPECT_EQ(config->GetLoggingUrlCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  WCHAR url[256] = {};
  DWORD length = 256;
  EXPECT_EQ(config->GetLoggingUrl(0, url, &length), S_OK);
  EXPECT_EQ(WideToUtf8(url), logUrl);
  config = nullptr;
  // Playback from its start to the close.
  in_.BeginRead();
  const auto pcm = Pull(in_, 1.0);
  in_.EndRead();
  in_.SetFileName("");
  EXPECT_EQ(MainTone(pcm, 2, 44100), kMp3Tone) << "it did not play";
  // Once every thread the input started has ended, nothing can call any more; the
  // logging server listens until then.
  EXPECT_TRUE(streamkit::WaitUntil([&] { return streamkit::ThreadCount() <= withServer; }))
      << streamkit::ThreadCount() << " threads, " << withServer << " before";
  // Asked for the logging URL, by any method: what else reaches the port is not ours.
  for (const std::string& request : http_->Requests())
    EXPECT_EQ(request.find("/log"), std::string::npos) << request;
  ExpectNoThreadLeft();
}

// --- The runtime reader directly: closes and late reports

class CountingCallback final : public com::Object<IWMReaderCallback> {
 public:
  HRESULT OnStatus(WMT_STATUS s, HRESULT hr, WMT_ATTR_DATATYPE, BYTE*, void*) override {
    if (closed) ++late;
    {
      std::lock_guard g(lock);
      log.push_back(int(s));
    }
    if (s == WMT_OPENED) {
      openedResult = hr;
      opened = true;
    }
    return S_OK;
  }
  HRESULT OnSample(DWORD, QWORD time, QWORD duration, DWORD, INSSBuffer* buffer, void*) override {
    if (closed) ++late;
    {
      std::lock_guard g(lock);
      if (log.empty() || log.back() != kSample) log.push_back(kSample);
      DWORD length = 0;
      buffer->GetLength(&length);
      bytes += length;
      if (time != nextTime) timesInOrder = false;
      nextTime = time + duration;
    }
    // How far the sample runs ahead of playback, counted from the first sample on.
    const auto now = std::chrono::steady_clock::now();
    if (samples == 0) firstSample = now;
    const double played = std::chrono::duration<double>(now - firstSample).count();
    const double ahead = double(time + duration) / 1e7 - played;
    if (ahead > maxAhead) maxAhead = ahead;
    handed = double(time + duration) / 1e7;
    ++samples;
    return S_OK;
  }
  static constexpr int kSample = -1;  // a run of samples in the log
  std::mutex lock;
  std::vector<int> log;  // statuses and runs of samples, in order
  uint64_t bytes = 0;
  QWORD nextTime = 0;
  bool timesInOrder = true;
  std::vector<int> Log() {
    std::lock_guard g(lock);
    return log;
  }
  std::atomic<bool> closed{false};
  std::atomic<int> late{0};
  std::atomic<int> samples{0};
  std::chrono::steady_clock::time_point firstSample;  // the runtime's thread only
  std::atomic<double> maxAhead{0};                    // seconds
  std::atomic<double> handed{0};                      // seconds of sound handed out
  std::atomic<bool> opened{false};
  std::atomic<HRESULT> openedResult{S_OK};
};

TEST_F(NetworkInput, RuntimeCloseDuringAStalledOpenReturnsAndReportsNothingMore) {
  http_->Route("/station", Reply::Stall());
  com::ComPtr<IWMReader> reader;
  ASSERT_EQ(WMCreateReader(nullptr, WMT_RIGHT_PLAYBACK, reader.put()), S_OK);
  auto cb = com::Make<CountingCallback>();
  ASSERT_EQ(reader->Open(AnsiToWide(http_->Url("/station").c_str()).c_str(), cb.get(), nullptr),
            S_OK);
  ASSERT_TRUE(http_->WaitForRequests(1));
  EXPECT_EQ(reader->Close(), S_OK);
  cb->closed = true;
  reader = nullptr;
  ExpectNoThreadLeft();
  EXPECT_EQ(cb->late, 0);
  EXPECT_FALSE(cb->opened);
}

TEST_F(NetworkInput, RuntimeReaderReportsOpenedThenSamplesAndItsAttributes) {
  com::ComPtr<IWMReader> reader;
  ASSERT_EQ(WMCreateReader(nullptr, WMT_RIGHT_PLAYBACK, reader.put()), S_OK);
  com::ComPtr<IWMReaderNetworkConfig> config;
  ASSERT_EQ(reader.As(&config), S_OK);
  EXPECT_EQ(config->SetBufferingTime(600000001), E_INVALIDARG);
  auto cb = com::Make<CountingCallback>();
  DWORD count = 0;
  EXPECT_EQ(reader->GetOutputCount(&count), NS_E_INVALID_REQUEST) << "not open yet";
  ASSERT_EQ(reader->Open(AnsiToWide(ice_->Url("/b.ogg").c_str()).c_str(), cb.get(), nullptr), S_OK);
  ASSERT_TRUE(streamkit::WaitUntil([&] { return cb->opened.load(); }));
  EXPECT_EQ(cb->openedResult, S_OK);
  ASSERT_EQ(reader->GetOutputCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  com::ComPtr<IWMHeaderInfo> header;
  ASSERT_EQ(reader.As(&header), S_OK);
  WORD stream = 0, length = 0;
  WMT_ATTR_DATATYPE type;
  ASSERT_EQ(header->GetAttributeByName(&stream, u"Title", &type, nullptr, &length), S_OK);
  EXPECT_EQ(type, WMT_TYPE_STRING);
  EXPECT_EQ(length, (std::u16string(u"Ogg tone").size() + 1) * 2);
  std::vector<char16_t> title(length / 2);
  ASSERT_EQ(header->GetAttributeByName(&stream, u"Title", &type,
                                       reinterpret_cast<BYTE*>(title.data()), &length),
            S_OK);
  EXPECT_EQ(std::u16string(title.data()), u"Ogg tone");
  EXPECT_EQ(header->GetAttributeByName(&stream, u"Duration", &type, nullptr, &length),
            ASF_E_NOTFOUND)
      << "a live stream has no duration";
  EXPECT_EQ(reader->Start(0, 0, 1.0f, nullptr), S_OK);
  ASSERT_TRUE(streamkit::WaitUntil([&] { return cb->samples > 3; }));
  const std::vector<int> log = cb->Log();
  // Started, buffered (one second by default), then the samples, stamped back to back.
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(std::vector<int>(log.begin(), log.begin() + 5),
            (std::vector<int>{WMT_OPENED, WMT_STARTED, WMT_BUFFERING_START, WMT_BUFFERING_STOP,
                              CountingCallback::kSample}));
  {
    std::lock_guard g(cb->lock);
    EXPECT_TRUE(cb->timesInOrder);
  }
  EXPECT_EQ(reader->Close(), S_OK);
  cb->closed = true;
  const int late = cb->late;
  reader = nullptr;
  header = nullptr;
  config = nullptr;
  EXPECT_EQ(late, 0);
  EXPECT_EQ(cb->late, 0);
}

// A title the station sends while it plays: the runtime reports new metadata once per
// change, its Title attribute is the title as a listener reads it (code page 1251 bytes
// included) and icy-name the station's name; the input component hands both out.
TEST_F(NetworkInput, NewTitlesAreReportedOnceAndReadFromTheHeader) {
  com::ComPtr<IWMReader> reader;
  ASSERT_EQ(WMCreateReader(nullptr, WMT_RIGHT_PLAYBACK, reader.put()), S_OK);
  auto cb = com::Make<CountingCallback>();
  ASSERT_EQ(reader->Open(AnsiToWide(ice_->Url("/t.mp3").c_str()).c_str(), cb.get(), nullptr), S_OK);
  ASSERT_TRUE(streamkit::WaitUntil([&] { return cb->opened.load(); }));
  ASSERT_EQ(cb->openedResult, S_OK);
  com::ComPtr<IWMHeaderInfo> header;
  ASSERT_EQ(reader.As(&header), S_OK);
  auto attribute = [&header](const char16_t* name) {
    WORD stream = 0, length = 0;
    WMT_ATTR_DATATYPE type;
    if (header->GetAttributeByName(&stream, name, &type, nullptr, &length) != S_OK)
      return std::string();
    std::vector<char16_t> value(length / 2 + 1);
    if (header->GetAttributeByName(&stream, name, &type, reinterpret_cast<BYTE*>(value.data()),
                                   &length) != S_OK)
      return std::string();
    return WideToUtf8(value.data());
  };
  EXPECT_EQ(attribute(u"icy-name"), "Tone 440");
  auto reports = [&cb] {
    std::lock_guard g(cb->lock);
    return size_t(std::count(cb->log.begin(), cb->log.end(), int(WMT_NEW_METADATA)));
  };
  EXPECT_EQ(reader->Start(0, 0, 1.0f, nullptr), S_OK);
  ASSERT_TRUE(streamkit::WaitUntil([&] { return cb->samples > 3; }));
  for (const auto& [sent, read] : {std::pair<std::string, std::string>{
                                       "\xC0\xF0\xF2\xE8\xF1\xF2 - Runtime", "Артист - Runtime"},
                                   {"Second\x01 - Runtime", "Second - Runtime"}}) {
    const size_t before = reports();
    ASSERT_TRUE(ice_->SetTitle("/t.mp3", sent));
    EXPECT_TRUE(streamkit::WaitUntil([&] { return attribute(g_wszWMTitle) == read; },
                                     std::chrono::seconds(60)))
        << attribute(g_wszWMTitle);
    EXPECT_TRUE(streamkit::WaitUntil([&] { return reports() > before; }));
    const uint64_t samples = cb->samples;
    ASSERT_TRUE(streamkit::WaitUntil([&] { return cb->samples > samples + 20; }));
    EXPECT_EQ(reports(), before + 1) << read;
  }
  EXPECT_EQ(reader->Close(), S_OK);
  cb->closed = true;
  reader = nullptr;
  header = nullptr;

  // The input component: the name at the open, each new title with the pulls.
  in_.SetFileName(ice_->Url("/t.mp3").c_str());
  ASSERT_TRUE(in_.CheckStream());
  EXPECT_EQ(in_.GetStreamName(), "Tone 440");
  in_.BeginRead();
  ASSERT_TRUE(ice_->SetTitle("/t.mp3", "Third - Runtime"));
  bool seen = false;
  for (int i = 0; i < 600 && !seen; ++i) {
    Pull(in_, 0.1);
    seen = in_.GetStreamTitle() == "Third - Runtime";
  }
  in_.EndRead();
  EXPECT_TRUE(seen) << in_.GetStreamTitle();
}

TEST_F(NetworkInput, DisabledTransportsAreNotTriedForMms) {
  http_->Route("/live", Reply::Raw("HTTP/1.0 404 Not Found\r\n\r\n"));
  const std::string url = "mms://127.0.0.1:" + std::to_string(http_->Port()) + "/live";
  com::ComPtr<IWMReader> reader;
  ASSERT_EQ(WMCreateReader(nullptr, WMT_RIGHT_PLAYBACK, reader.put()), S_OK);
  com::ComPtr<IWMReaderNetworkConfig> config;
  ASSERT_EQ(reader.As(&config), S_OK);
  config->SetEnableHTTP(FALSE);
  config->SetEnableTCP(FALSE);
  auto cb = com::Make<CountingCallback>();
  EXPECT_EQ(reader->Open(AnsiToWide(url.c_str()).c_str(), cb.get(), nullptr),
            NS_E_PROTOCOL_NOT_ENABLED);
  // MMS over TCP only: the server sees no HTTP request.
  config->SetEnableTCP(TRUE);
  ASSERT_EQ(reader->Open(AnsiToWide(url.c_str()).c_str(), cb.get(), nullptr), S_OK);
  ASSERT_TRUE(streamkit::WaitUntil([&] { return cb->opened.load(); }));
  EXPECT_NE(cb->openedResult, S_OK);
  ASSERT_TRUE(http_->WaitForRequests(1));
  EXPECT_NE(http_->Requests()[0].rfind("GET ", 0), 0u) << http_->Requests()[0];
  reader->Close();
}

// --- Pace, and headers that change

struct BufferingCase {
  const char* name;
  bool set;            // the buffering time is set; else the runtime's own (one second)
  QWORD time;          // 100-ns units
  double leadSeconds;  // what the runtime hands out ahead of playback
};

class Paced : public NetworkInput, public ::testing::WithParamInterface<BufferingCase> {};

TEST_P(Paced, RuntimeReadsAFileAtPlaybackSpeedOnceItHasBuffered) {
  // A minute of MP3 on a web server arrives in a moment; the runtime hands it out as it
  // plays, never more than its lead and a few seconds ahead.
  const BufferingCase& c = GetParam();
  ASSERT_TRUE(streamkit::MakeToneFile(dir_->File("minute.mp3"), Codec::Mp3, kFileTone, 60.0));
  http_->Route("/file.mp3", Reply::Ok("audio/mpeg", streamkit::ReadFile(dir_->File("minute.mp3"))));
  com::ComPtr<IWMReader> reader;
  ASSERT_EQ(WMCreateReader(nullptr, WMT_RIGHT_PLAYBACK, reader.put()), S_OK);
  if (c.set) {
    com::ComPtr<IWMReaderNetworkConfig> config;
    ASSERT_EQ(reader.As(&config), S_OK);
    ASSERT_EQ(config->SetBufferingTime(c.time), S_OK);
  }
  auto cb = com::Make<CountingCallback>();
  ASSERT_EQ(reader->Open(AnsiToWide(http_->Url("/file.mp3").c_str()).c_str(), cb.get(), nullptr),
            S_OK);
  ASSERT_TRUE(streamkit::WaitUntil([&] { return cb->opened.load(); }));
  ASSERT_EQ(cb->openedResult, S_OK);
  ASSERT_EQ(reader->Start(0, 0, 1.0f, nullptr), S_OK);
  // Read at once, the whole minute would be out in well under the time this takes.
  ASSERT_TRUE(streamkit::WaitUntil([&] { return cb->handed >= 6.0; })) << cb->handed;
  EXPECT_LE(cb->maxAhead, c.leadSeconds + 3.0) << "seconds handed out ahead of playback";
  // In samples of about 100 ms each, not one per decoded MP3 frame (26 ms): every sample
  // wakes the runtime's thread and its listener.
  const double handed = cb->handed;
  EXPECT_LE(cb->samples, int(handed * 10) + 3) << handed << " s handed out";
  const std::vector<int> log = cb->Log();
  EXPECT_EQ(std::count(log.begin(), log.end(), int(WMT_EOF)), 0) << "read to its end at once";
  EXPECT_EQ(reader->Close(), S_OK);
  cb->closed = true;
  reader = nullptr;
  EXPECT_EQ(cb->late, 0);
  ExpectNoThreadLeft();
}

INSTANTIATE_TEST_SUITE_P(BufferingTimes, Paced,
                         ::testing::Values(BufferingCase{"RuntimesOwn", false, 0, 1.0},
                                           BufferingCase{"None", true, 0, 0.5},
                                           BufferingCase{"TwoSeconds", true, 20000000, 2.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NetworkInput, MmsStationWhoseHeaderChangesPlaysOn) {
  // VLC starting a 3 s file again begins a new stream with a header of its own (and drops
  // its listeners with it): the station plays on over the change, again and again.
  ASSERT_TRUE(streamkit::MakeToneFile(dir_->File("short.wma"), Codec::WmaInAsf, kWmaTone, 3.0));
  streamkit::MmsServer looping;
  ASSERT_TRUE(looping.Start(dir_->File("short.wma"))) << looping.Error();
  in_.SetFileName(looping.Url("mms").c_str());
  ASSERT_TRUE(in_.CheckStream());
  bool ended = false;
  const auto pcm = Pull(in_, 8.0, &ended);
  EXPECT_FALSE(ended) << "ended after " << double(pcm.size()) / 2 / 44100 << " s";
  EXPECT_EQ(MainTone(pcm, 2, 44100), kWmaTone);
  in_.SetFileName("");
  ExpectNoThreadLeft();
}

// --- Channels

struct ChannelCase {
  const char* name;
  Codec codec;
  const char* contentType;
  int channels;
};

class ManyChannels : public NetworkInput, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(ManyChannels, StationPlaysMixedDownToStereo) {
  const ChannelCase& c = GetParam();
  const std::string file = dir_->File(std::string(c.name) + ".audio");
  ASSERT_TRUE(streamkit::MakeToneFile(file, c.codec, kAacTone, 5.0, 48000, c.channels));
  http_->Route("/station", Reply::Ok(c.contentType, streamkit::ReadFile(file)));
  in_.SetFileName(http_->Url("/station").c_str());
  ASSERT_TRUE(in_.CheckStream());
  EXPECT_EQ(in_.GetChannels(), 2u);
  EXPECT_EQ(in_.GetSampleRate(), 48000);
  const auto pcm = Pull(in_, 1.5);
  in_.SetFileName("");
  EXPECT_EQ(MainTone(pcm, 2, 48000), kAacTone);
  ExpectNoThreadLeft();
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ManyChannels,
    ::testing::Values(ChannelCase{"Ogg51", Codec::OggVorbis, "application/ogg", 6},
                      ChannelCase{"Aac51", Codec::Aac, "audio/aac", 6},
                      ChannelCase{"Ogg4", Codec::OggVorbis, "application/ogg", 4}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
