// Name lookups that never end, in a network of the suite's own (StallSuite.h): the
// station's name server does not answer, so FFmpeg's getaddrinfo, which nothing can
// interrupt, would hold whoever waits for it for minutes. Opens, station switches and
// the end of the process must not wait for it. Also: an unknown host is a connection
// failure, and the device closes while no stream plays.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/bass/bass.h"
#include "platform/media/Reader.h"
#include "platform/media/Session.h"
#include "platform/trace/Trace.h"
#include "tests/bass/Probe.h"
#include "tests/bass/StallSuite.h"
#include "tests/streamkit/FaultServer.h"
#include "tests/streamkit/Process.h"
#include "tests/streamkit/Tones.h"

using basstest::gDir;
using basstest::gNames;
using basstest::gNetworkProblem;
using basstest::gToneMp3;

namespace {

using media::Error;
using streamkit::Reply;

// Far below what the silent name server makes a lookup take (minutes), far above what
// giving up takes.
constexpr auto kPatience = std::chrono::seconds(45);
constexpr int kNetTimeoutMs = basstest::kNetTimeoutMs;

#define NEED_OWN_NETWORK()                                    \
  if (!gNetworkProblem.empty() || !gNames->Problem().empty()) \
  GTEST_SKIP() << "no network of our own: "                   \
               << (gNetworkProblem.empty() ? gNames->Problem() : gNetworkProblem)

std::string TracePath() { return basstest::TracePath(); }

// Runs `work` on a thread of its own; true when it has returned within kPatience. A
// thread that is still stuck is left behind (the process ends it).
bool ReturnsInTime(std::function<void()> work) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread t([done, work = std::move(work)] {
    work();
    done->store(true);
  });
  const bool returned = streamkit::WaitUntil([&] { return done->load(); }, kPatience);
  if (returned)
    t.join();
  else
    t.detach();
  return returned;
}

// --- the media session

TEST(NameLookup, UnknownHostIsAConnectionFailure) {
  NEED_OWN_NETWORK();
  media::Session s;
  media::OpenOptions o;
  o.timeoutMs = 20000;
  EXPECT_EQ(s.Open("http://unknown-station.test:8000/live", o), Error::Connect);
  EXPECT_NE(s.GetErrorText().find("unknown host unknown-station.test"), std::string::npos)
      << s.GetErrorText();
}

TEST(NameLookup, SilentNameServerEndsTheOpenAtItsTimeLimit) {
  NEED_OWN_NETWORK();
  Error result = Error::None;
  ASSERT_TRUE(ReturnsInTime([&result] {
    media::Session s;
    media::OpenOptions o;
    o.timeoutMs = kNetTimeoutMs;
    result = s.Open("http://silent-a.test/live", o);
  }));
  EXPECT_EQ(result, Error::Timeout);
  EXPECT_TRUE(gNames->WasAsked("silent-a.test"));
}

TEST(NameLookup, InterruptEndsAnOpenThatWaitsForTheNameServer) {
  NEED_OWN_NETWORK();
  auto s = std::make_shared<media::Session>();
  auto result = std::make_shared<std::atomic<Error>>(Error::None);
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread opener([s, result, done] {
    media::OpenOptions o;
    o.timeoutMs = 600000;
    result->store(s->Open("http://silent-b.test/live", o));
    done->store(true);
  });
  ASSERT_TRUE(streamkit::WaitUntil([] { return gNames->WasAsked("silent-b.test"); }));
  s->Interrupt();
  const bool returned = streamkit::WaitUntil([&] { return done->load(); }, kPatience);
  returned ? opener.join() : opener.detach();
  ASSERT_TRUE(returned) << "the open waited for the name server";
  EXPECT_EQ(result->load(), Error::Interrupted);
}

// A redirect to another name: that lookup is FFmpeg's own, and cannot be interrupted.
TEST(NameLookup, ReaderStopLeavesBehindAReaderStuckInFfmpegsLookup) {
  NEED_OWN_NETWORK();
  streamkit::FaultServer http;
  http.Route("/station", Reply::Redirect("http://silent-c.test/live"));
  auto statuses = std::make_shared<std::vector<media::Status>>();
  auto lock = std::make_shared<std::mutex>();
  auto reader = std::make_shared<media::Reader>("test[reader]");
  media::Reader::Callbacks cb;
  cb.OnStatus = [statuses, lock](media::Status st) {
    std::lock_guard g(*lock);
    statuses->push_back(st);
  };
  media::OpenOptions o;
  o.timeoutMs = 600000;
  reader->Start(http.Url("/station"), o, cb);
  ASSERT_TRUE(streamkit::WaitUntil([] { return gNames->WasAsked("silent-c.test"); }));
  ASSERT_TRUE(ReturnsInTime([reader] { reader->Stop(); })) << "Stop waited for the lookup";
  std::lock_guard g(*lock);
  EXPECT_EQ(*statuses, std::vector<media::Status>{media::Status::Opening});
}

// --- BASS

TEST(BassLookup, UnknownHostIsNoConnection) {
  NEED_OWN_NETWORK();
  EXPECT_EQ(BASS_StreamCreateURL("http://unknown-radio.test/live", 0, 0, nullptr, nullptr), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NONET);
}

TEST(BassLookup, StationBehindASilentNameServerTimesOut) {
  NEED_OWN_NETWORK();
  streamkit::FaultServer http;
  http.Route("/station", Reply::Redirect("http://silent-d.test/live"));
  for (const std::string& url : {std::string("http://silent-e.test/live"), http.Url("/station")}) {
    HSTREAM s = 1;
    int error = 0;
    ASSERT_TRUE(ReturnsInTime([&] {
      s = BASS_StreamCreateURL(url.c_str(), 0, 0, nullptr, nullptr);
      error = BASS_ErrorGetCode();
    })) << url;
    EXPECT_EQ(s, 0u) << url;
    EXPECT_EQ(error, BASS_ERROR_TIMEOUT) << url;
  }
}

TEST(BassLookup, ProcessEndsWhileADecoderIsStuckInALookup) {
  NEED_OWN_NETWORK();
  streamkit::FaultServer http;
  http.Route("/station", Reply::Redirect("http://silent-f.test/live"));
  const streamkit::Finished run =
      basstest::RunProbe("create", http.Url("/station"),
                         {{"SDL_AUDIODRIVER", "dummy"},
                          {"ORVANE_TRACE", ""},
                          {"ORVANE_BASS_NET_TIMEOUT", std::to_string(kNetTimeoutMs)}});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("handle 0 error " + std::to_string(BASS_ERROR_TIMEOUT)),
            std::string::npos)
      << run.output;
  EXPECT_TRUE(gNames->WasAsked("silent-f.test"));
}

// --- the device while nothing plays

TEST(BassDevice, ClosesWhileNoStreamPlaysAndOpensForTheNext) {
  NEED_OWN_NETWORK();
  auto count = [](const std::string& text) {
    const std::string trace = streamkit::ReadFile(TracePath());
    size_t n = 0;
    for (size_t at = trace.find(text); at != std::string::npos; at = trace.find(text, at + 1)) ++n;
    return n;
  };
  const std::string closes = "sound: no stream plays: the device closes";
  const std::string opens = "sound: Device::Open(0, 44100 Hz, 2 ch) =";
  // Set up and nothing played: the device of BASS_Init goes.
  ASSERT_TRUE(streamkit::WaitUntil([&] { return count(closes) >= 1; }));
  streamkit::FaultServer http;
  http.Route("/tone.mp3", Reply::Live("audio/mpeg", gToneMp3));
  for (int round = 1; round <= 2; ++round) {
    const size_t opened = count(opens);
    const size_t closed = count(closes);
    const HSTREAM s = BASS_StreamCreateURL(http.Url("/tone.mp3").c_str(), 0, 0, nullptr, nullptr);
    ASSERT_NE(s, 0u);
    ASSERT_EQ(BASS_ChannelPlay(s, FALSE), TRUE);
    EXPECT_EQ(count(opens), opened + 1) << "round " << round;
    ASSERT_EQ(BASS_StreamFree(s), TRUE);
    EXPECT_TRUE(streamkit::WaitUntil([&] { return count(closes) == closed + 1; }))
        << "round " << round;
  }
}

}  // namespace
