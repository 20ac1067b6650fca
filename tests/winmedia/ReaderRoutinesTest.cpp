// The reader routines and TWMStreamedIn against a scripted runtime (FakeRuntime.h):
// the calls they make, the outcomes of every report the runtime may give, the queue's
// hand-out rules, and what a close does to waiting consumers and late reports.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "audio/framework/EAuException.h"
#include "audio/framework/StallPoint.h"
#include "audio/framework/TEventHandler.h"
#include "audio/tags/TId3v2Tags.h"
#include "audio/winmedia/TWMStreamedIn.h"
#include "audio/winmedia/WmaReader.h"
#include "tests/fixtures/EventPump.h"
#include "tests/fixtures/PassStage.h"
#include "tests/fixtures/TestOutput.h"
#include "tests/winmedia/FakeRuntime.h"

namespace {

using winmediatest::Audio;
using winmediatest::FakeRuntime;

class ReaderRoutines : public ::testing::Test {
 protected:
  // Opens r on the fake with the usual settings.
  void Open(uint32_t maxWait = 2000) {
    wma_reader_init(r);
    r.max_wait = maxWait;
    r.enable_tcp = r.enable_http = r.enable_udp = true;
    r.buffering_time = 20000000;
    wma_reader_open(r, u"http://station/x");
  }
  // One pull of at most `want` bytes: the bytes handed out (their values).
  std::vector<uint8_t> Pull(uint32_t want) {
    uint8_t* p = nullptr;
    uint32_t n = want;
    wma_reader_get_data(r, p, n);
    if (n == 0) return {};
    return std::vector<uint8_t>(p, p + n);
  }

  FakeRuntime fake;
  wma_async_reader r;
};

TEST_F(ReaderRoutines, OpenSetsTheNetworkUpThenStartsOnTheLastAudioOutput) {
  fake.outputs = {winmediatest::Video(), Audio(44100, 2), Audio(22050, 1)};
  Open();
  EXPECT_TRUE(r.has_audio);
  EXPECT_EQ(r.audio_output, 2u);
  EXPECT_EQ(r.channels, 1u);
  EXPECT_EQ(r.sample_rate, 22050u);
  EXPECT_EQ(r.bits_per_sample, 16u);
  EXPECT_EQ(fake.Calls(),
            (std::vector<std::string>{"SetEnableTCP(1)", "SetEnableHTTP(1)", "SetEnableUDP(1)",
                                      "SetBufferingTime(20000000)", "Open(http://station/x)",
                                      "GetOutputCount", "Start(0, 0, 1.0)"}));
}

TEST_F(ReaderRoutines, FalseFlagsAndNoBufferingMakeNoCalls) {
  fake.outputs = {Audio(44100, 2)};
  wma_reader_init(r);
  r.max_wait = 2000;
  wma_reader_open(r, u"http://station/x");
  EXPECT_EQ(fake.Calls(), (std::vector<std::string>{"Open(http://station/x)", "GetOutputCount",
                                                    "Start(0, 0, 1.0)"}));
}

struct DurationCase {
  std::optional<uint64_t> attribute;  // 100-ns units; none = absent
  int64_t seconds;
};

class DurationRounding : public ReaderRoutines,
                         public ::testing::WithParamInterface<DurationCase> {};

TEST_P(DurationRounding, HalvesGoToTheEvenSecond) {
  fake.outputs = {Audio(44100, 2)};
  if (GetParam().attribute)
    fake.attributes[u"Duration"] = winmediatest::Qword(*GetParam().attribute);
  fake.attributes[u"Bitrate"] = winmediatest::Dword(128000);
  Open();
  EXPECT_EQ(r.duration, GetParam().seconds);
  EXPECT_EQ(r.bitrate, 128000u);
}

INSTANTIATE_TEST_SUITE_P(Cases, DurationRounding,
                         ::testing::Values(DurationCase{15000000, 2}, DurationCase{25000000, 2},
                                           DurationCase{35000000, 4}, DurationCase{14999999, 1},
                                           DurationCase{900000000, 90},
                                           DurationCase{std::nullopt, 0}));

TEST_F(ReaderRoutines, NoOpenedReportGivesUpQuietlyAndTheCloseTouchesNothing) {
  fake.outputs = {Audio(44100, 2)};
  fake.reportOpened = false;
  Open(100);
  EXPECT_FALSE(r.has_audio);
  EXPECT_TRUE(r.end_of_data);
  EXPECT_FALSE(r.wm_reader);
  EXPECT_EQ(fake.CountOf("Close"), 1u);  // closed before it was let go
  const size_t calls = fake.Calls().size();
  wma_reader_reset_logging_urls(r);
  wma_reader_close(r);
  EXPECT_EQ(fake.Calls().size(), calls);
  EXPECT_EQ(wma_reader_get_title(r), u"");
}

TEST_F(ReaderRoutines, OpenedWithAFailureCodeIsNotOpened) {
  fake.outputs = {Audio(44100, 2)};
  fake.openedResult = NS_E_CONNECTION_FAILURE;
  Open(60000);  // the failed report wakes the opener: no minute of waiting
  EXPECT_FALSE(r.has_audio);
  EXPECT_TRUE(r.end_of_data);
  EXPECT_EQ(r.status, WMT_CLOSED);
  EXPECT_EQ(fake.CountOf("GetOutputCount"), 0u);
}

TEST_F(ReaderRoutines, OutputsThatCannotBeCountedGiveUp) {
  fake.outputs = {Audio(44100, 2)};
  fake.outputCountResult = E_FAIL;
  Open();
  EXPECT_FALSE(r.has_audio);
  EXPECT_FALSE(r.end_of_data);  // left as it was
  EXPECT_EQ(fake.CountOf("Start(0, 0, 1.0)"), 0u);
}

TEST_F(ReaderRoutines, NoAudioOutputStaysOpenedButNotStarted) {
  fake.outputs = {winmediatest::Video()};
  Open();
  EXPECT_FALSE(r.has_audio);
  EXPECT_TRUE(r.wm_reader);
  EXPECT_EQ(fake.CountOf("Start(0, 0, 1.0)"), 0u);
  EXPECT_TRUE(Pull(100).empty());
  wma_reader_close(r);
  EXPECT_EQ(fake.CountOf("Close"), 1u);
}

struct FailureCase {
  const char* name;
  std::function<void(FakeRuntime&)> script;
  std::string message;
};

class OpenFailures : public ReaderRoutines, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(OpenFailures, RaiseTheTextOfTheirStep) {
  fake.outputs = {Audio(44100, 2)};
  GetParam().script(fake);
  try {
    Open();
    if (GetParam().name == std::string("LoggingUrl")) wma_reader_add_logging_url(r, u"http://log/");
    FAIL() << "no exception";
  } catch (const EAuException& e) {
    EXPECT_EQ(std::string(e.Message()), GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenFailures,
    ::testing::Values(
        FailureCase{"OpenAtOnce", [](FakeRuntime& f) { f.openResult = NS_E_INVALID_NAME; },
                    "Result -1072885802"},
        FailureCase{"OpenWithAPositiveCode", [](FakeRuntime& f) { f.openResult = S_FALSE; },
                    "Result 1"},
        FailureCase{"Start", [](FakeRuntime& f) { f.startResult = NS_E_INVALID_REQUEST; },
                    "Result C00D002B"},
        FailureCase{"Buffering", [](FakeRuntime& f) { f.bufferingResult = E_INVALIDARG; },
                    "Failed seting buffering."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReaderRoutines, RefusedLoggingUrlRaises) {
  fake.loggingResult = E_INVALIDARG;
  wma_reader_init(r);
  try {
    wma_reader_add_logging_url(r, u"http://log/");
    FAIL() << "no exception";
  } catch (const EAuException& e) {
    EXPECT_EQ(std::string(e.Message()), "Canoot add a logging URL");
  }
}

TEST_F(ReaderRoutines, WithoutTheRuntimeTheOpenRaises) {
  WMCreateReader = nullptr;
  wma_reader_init(r);
  EXPECT_THROW(wma_reader_open(r, u"http://station/x"), EAuException);
}

TEST_F(ReaderRoutines, PullsHandOutTheQueueInOrderAndInPieces) {
  fake.outputs = {Audio(44100, 2), Audio(44100, 2)};
  Open();
  fake.Sample(0, 300, 0x11);  // another output: dropped
  fake.Sample(1, 100, 0x22);
  fake.Sample(1, 50, 0x33);
  // A pull of 0 bytes points into the head and takes nothing.
  uint8_t* p = nullptr;
  uint32_t n = 0;
  wma_reader_get_data(r, p, n);
  EXPECT_EQ(n, 0u);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(*p, 0x22);
  EXPECT_EQ(Pull(60), std::vector<uint8_t>(60, 0x22));
  EXPECT_EQ(Pull(1000), std::vector<uint8_t>(40, 0x22));  // only the rest of the head
  EXPECT_EQ(Pull(1000), std::vector<uint8_t>(50, 0x33));
}

TEST_F(ReaderRoutines, QueuedDataOutlivesTheEndThenOneTimeOutEndsTheStream) {
  fake.outputs = {Audio(44100, 2)};
  Open(100);
  fake.Sample(0, 64);
  fake.Status(WMT_ERROR, NS_E_NET_READ);  // the stream broke off
  EXPECT_EQ(r.status, WMT_CLOSED);
  EXPECT_EQ(Pull(1000).size(), 64u);
  EXPECT_TRUE(Pull(1000).empty());
  wma_reader_close(r);

  Open(100);
  EXPECT_TRUE(Pull(1000).empty());  // one wait of max_wait without data
  EXPECT_TRUE(r.end_of_data);
  r.max_wait = 600000;
  EXPECT_TRUE(Pull(1000).empty()) << "the stream stays ended, with no second wait";
}

TEST_F(ReaderRoutines, APausedStreamIsWaitedForEvenAfterItsEnd) {
  fake.outputs = {Audio(44100, 2)};
  Open(60000);
  fake.Status(WMT_EOF);
  EXPECT_TRUE(Pull(10).empty()) << "not paused: the end is seen at once";

  wma_reader_close(r);
  Open(60000);
  fake.Status(WMT_EOF);
  wma_reader_pause(r);
  EXPECT_EQ(fake.CountOf("Pause"), 1u);
  std::atomic<bool> done{false};
  std::thread runtime([&] {
    // Once the consumer found the queue empty and took the stream as started again,
    // samples keep coming until it has one (it may start waiting after the first).
    while (r.status != WMT_STARTED) std::this_thread::yield();
    while (!done) {
      fake.Sample(0, 8, 0x44);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const auto got = Pull(8);
  done = true;
  runtime.join();
  EXPECT_EQ(got, std::vector<uint8_t>(8, 0x44));
  EXPECT_EQ(r.status, WMT_STARTED);
  EXPECT_FALSE(r.paused);
  wma_reader_resume(r);
  EXPECT_EQ(fake.CountOf("Resume"), 1u);
}

TEST_F(ReaderRoutines, ReportsAfterTheCloseReachNothing) {
  fake.outputs = {Audio(44100, 2)};
  Open();
  fake.Sample(0, 64);
  EXPECT_EQ(Pull(10).size(), 10u);
  wma_reader_close(r);
  // The runtime still holds the callback: late reports must not touch the record.
  fake.Sample(0, 64);
  fake.Status(WMT_EOF);
  EXPECT_FALSE(r.blocks);
  EXPECT_EQ(r.status, WMT_OPENED);
  EXPECT_TRUE(Pull(10).empty());
}

TEST_F(ReaderRoutines, AttributesAreTheirTextWithoutTheNull) {
  fake.outputs = {Audio(44100, 2)};
  fake.attributes[u"Author"] = winmediatest::Text(u"abc");
  fake.attributes[u"Title"] = winmediatest::Text(u"Песня");
  Open();
  EXPECT_EQ(wma_reader_get_author(r), u"abc");
  EXPECT_EQ(wma_reader_get_title(r), u"Песня");
  EXPECT_EQ(wma_reader_get_album(r), u"");
}

// --- TWMStreamedIn over the scripted runtime

class StreamedInFake : public ::testing::Test {
 protected:
  FakeRuntime fake;
  TWMStreamedIn in{nullptr};
};

TEST_F(StreamedInFake, SettingsReachTheRuntimeInOrder) {
  fake.outputs = {Audio(44100, 2)};
  in.EnableHTTP = in.EnableTCP = true;
  in.ProxyProtocol = "http";
  in.ProxyHost = "proxy.local";
  in.ProxyPort = 3128;
  in.LoggingURL = "http://log.local/";
  in.SetBufferingTime(61);
  EXPECT_EQ(in.BufferingTime, 2);
  in.SetBufferingTime(0);
  EXPECT_EQ(in.BufferingTime, 2);
  in.SetBufferingTime(60);
  EXPECT_EQ(in.BufferingTime, 60);
  in.SetFileName("http://station/x");
  EXPECT_TRUE(in.CheckStream());
  EXPECT_EQ(fake.Calls(), (std::vector<std::string>{
                              "SetProxyHostName(http, proxy.local)", "SetProxyPort(http, 3128)",
                              "AddLoggingUrl(http://log.local/)", "SetEnableTCP(1)",
                              "SetEnableHTTP(1)", "SetBufferingTime(600000000)",
                              "Open(http://station/x)", "GetOutputCount", "Start(0, 0, 1.0)"}));
  in.SetFileName("http://station/y");  // closes the source
  const auto calls = fake.Calls();
  EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
            (std::vector<std::string>{"ResetLoggingUrlList", "Stop", "Close"}));
}

TEST_F(StreamedInFake, CheckStreamTwiceOpensOnce) {
  fake.outputs = {Audio(44100, 2)};
  in.SetFileName("http://station/x");
  EXPECT_TRUE(in.CheckStream());
  EXPECT_TRUE(in.CheckStream());
  EXPECT_EQ(fake.CountOf("Open(http://station/x)"), 1u);
  fake.reportOpened = false;
  in.MaxWaitMilliseconds = 100;
  in.SetFileName("http://station/y");
  EXPECT_FALSE(in.CheckStream());
  EXPECT_FALSE(in.CheckStream());
  EXPECT_EQ(fake.CountOf("Open(http://station/y)"), 1u);
  EXPECT_FALSE(in.Valid);
}

TEST_F(StreamedInFake, LengthAndTagsComeFromTheHeader) {
  fake.outputs = {Audio(44100, 2)};
  fake.attributes[u"Duration"] = winmediatest::Qword(900000000);
  fake.attributes[u"Author"] = winmediatest::Text(u"Artist");
  fake.attributes[u"Title"] = winmediatest::Text(u"Song");
  fake.attributes[u"WM/AlbumTitle"] = winmediatest::Text(u"Album");
  fake.attributes[u"WM/Genre"] = winmediatest::Text(u"Genre");
  fake.attributes[u"WM/Track"] = winmediatest::Text(u"7");
  fake.attributes[u"WM/Year"] = winmediatest::Text(u"1999");
  fake.attributes[u"Copyright"] = winmediatest::Text(u"(c) Us");
  in.SetFileName("http://station/x");
  ASSERT_TRUE(in.CheckStream());
  EXPECT_EQ(in.TotalFrames, 3969000);
  EXPECT_EQ(in.Size, 15876000);
  EXPECT_EQ(in.GetTotalSeconds(), 90);
  EXPECT_FALSE(in.Seekable);
  EXPECT_EQ(in.Id3v2Tags->Artist(), u"Artist");
  EXPECT_EQ(in.Id3v2Tags->Title(), u"Song");
  EXPECT_EQ(in.Id3v2Tags->Album(), u"Album");
  EXPECT_EQ(in.Id3v2Tags->Genre(), u"Genre");
  EXPECT_EQ(in.Id3v2Tags->Track(), "7");
  EXPECT_EQ(in.Id3v2Tags->Year(), "1999");
  EXPECT_EQ(in.Id3v2Tags->Comment(), u"(c) Us");
  EXPECT_EQ(in.Id3v2Tags->Copyright(), u"");
}

TEST_F(StreamedInFake, ALiveStreamHasNoLength) {
  fake.outputs = {Audio(48000, 1)};
  in.SetFileName("http://station/x");
  ASSERT_TRUE(in.CheckStream());
  EXPECT_EQ(in.Size, -1);
  EXPECT_EQ(in.TotalFrames, -1);
  EXPECT_EQ(in.GetTotalSeconds(), 0);
  EXPECT_EQ(in.GetSampleRate(), 48000);
  EXPECT_EQ(in.GetChannels(), 1u);
  int64_t frame = 0;
  EXPECT_FALSE(in.SeekTo(frame));
}

TEST_F(StreamedInFake, OneTimeOutEndsTheStreamEvenIfDataComeLater) {
  fake.outputs = {Audio(44100, 2)};
  in.MaxWaitMilliseconds = 100;
  in.SetFileName("http://station/x");
  ASSERT_TRUE(in.CheckStream());
  fake.Sample(0, 64);
  uint8_t* p = nullptr;
  uint32_t n = 1000;
  in.ReadBlock(p, n);
  EXPECT_EQ(n, 64u);
  n = 1000;
  in.ReadBlock(p, n);  // nothing within MaxWaitMilliseconds
  EXPECT_EQ(n, 0u);
  fake.Sample(0, 64);
  n = 1000;
  in.ReadBlock(p, n);
  EXPECT_EQ(n, 0u);
}

TEST_F(StreamedInFake, EventsArePostedOncePerOpenEvenWhenTheFirstReadIsEmpty) {
  AcquireEventHandler();  // the event thread, as a live output has it
  int opened = 0, started = 0;
  in.OnStreamOpened = [&](TComponent* sender) {
    EXPECT_EQ(sender, &in);
    ++opened;
  };
  in.OnStartedPlaying = [&](TComponent* sender) {
    EXPECT_EQ(sender, &in);
    ++started;
  };
  fake.outputs = {Audio(44100, 2)};
  in.MaxWaitMilliseconds = 50;
  for (const char* url : {"http://station/x", "http://station/y"}) {
    in.SetFileName(url);
    ASSERT_TRUE(in.CheckStream());
    in.BeginRead();
    for (int i = 0; i < 2; ++i) {
      uint8_t* p = nullptr;
      uint32_t n = 100;
      in.ReadBlock(p, n);  // nothing comes: 0 bytes
      EXPECT_EQ(n, 0u);
    }
    in.EndRead();
  }
  EXPECT_TRUE(fixtures::FlushEvents());
  EXPECT_EQ(opened, 2);
  EXPECT_EQ(started, 2);
  in.SetFileName("");
  ReleaseEventHandler();
}

TEST_F(StreamedInFake, AnEmptyNameIsRefused) {
  try {
    in.CheckStream();
    FAIL() << "no exception";
  } catch (const EAuException& e) {
    EXPECT_EQ(std::string(e.Message()), "File name or URL is not assigned");
  }
  EXPECT_EQ(in.OpenCount, 0);
}

// --- Ends that come at once: a wait of an hour that a stop, a close or a report must
// cut short. A missing wake shows as a step that does not return, never as a slow pass.

constexpr uint32_t kAnHour = 3600000;
// Far below the hour a missed wake would take.
constexpr std::chrono::seconds kPrompt{30};

// Runs step on a thread of its own, running the main thread's synchronized calls
// meanwhile; true when it returned within kPrompt. When it did not, unblock is called
// until it returns, so that the test ends.
bool ReturnsPromptly(const std::function<void()>& step, const std::function<void()>& unblock) {
  std::atomic<bool> returned{false};
  std::thread runner([&] {
    step();
    returned = true;
  });
  const bool prompt = fixtures::PumpUntil([&] { return returned.load(); }, kPrompt);
  while (!returned) {
    unblock();
    fixtures::PumpUntil([&] { return returned.load(); }, std::chrono::milliseconds(200));
  }
  runner.join();
  return prompt;
}

// Calls `action` on the puller's thread the first time a pull finds the queue empty.
class StallOnEmptyQueue {
 public:
  explicit StallOnEmptyQueue(std::function<void()> action) {
    aufw::SetStallHook([this, action](aufw::StallPoint point) {
      if (point != aufw::StallPoint::ReaderFoundNoData || reached_.exchange(true)) return;
      action();
    });
  }
  ~StallOnEmptyQueue() { aufw::SetStallHook({}); }
  bool Reached() const { return reached_; }

 private:
  std::atomic<bool> reached_{false};
};

TEST_F(ReaderRoutines, ABlockThatComesJustBeforeTheWaitEndsIt) {
  fake.outputs = {Audio(44100, 2)};
  Open(kAnHour);
  // The block comes after the pull has found the queue empty and before it waits.
  StallOnEmptyQueue stall([&] { fake.Sample(0, 64); });
  std::vector<uint8_t> got;
  EXPECT_TRUE(ReturnsPromptly([&] { got = Pull(100); }, [&] { fake.Sample(0, 64); }));
  EXPECT_TRUE(stall.Reached());
  EXPECT_EQ(got.size(), 64u);
  wma_reader_close(r);
}

TEST_F(ReaderRoutines, AWakeThatBringsNoDataIsNoEndOfTheStream) {
  fake.outputs = {Audio(44100, 2)};
  Open(kAnHour);
  // The first time the pull finds the queue empty, the event is signalled with nothing
  // queued, as the late pulse of a block the pull has taken already wakes it. The pull
  // must look again and wait on: it finds the queue empty a second time.
  std::atomic<int> emptyLooks{0};
  aufw::SetStallHook([&](aufw::StallPoint point) {
    if (point != aufw::StallPoint::ReaderFoundNoData) return;
    if (emptyLooks.fetch_add(1) == 0) r.data_event->Signal();
  });
  std::atomic<bool> returned{false};
  std::vector<uint8_t> got;
  std::thread consumer([&] {
    got = Pull(100);
    returned = true;
  });
  const bool settled = fixtures::PumpUntil([&] { return emptyLooks >= 2 || returned; });
  EXPECT_TRUE(settled);
  EXPECT_FALSE(returned) << "the wake without data ended the stream";
  fake.Sample(0, 64);
  if (!settled) wma_reader_interrupt(r);  // so that the test ends
  consumer.join();
  aufw::SetStallHook({});
  EXPECT_EQ(got.size(), 64u);
  EXPECT_FALSE(r.end_of_data);
  wma_reader_close(r);
}

TEST_F(ReaderRoutines, CloseWakesAWaitingConsumerWhichGetsNothing) {
  fake.outputs = {Audio(44100, 2)};
  Open(kAnHour);
  StallOnEmptyQueue stall([] {});
  std::atomic<bool> returned{false};
  uint32_t got = 1;
  std::thread consumer([&] {
    uint8_t* p = nullptr;
    uint32_t n = 100;
    wma_reader_get_data(r, p, n);
    got = n;
    returned = true;
  });
  ASSERT_TRUE(fixtures::PumpUntil([&] { return stall.Reached(); }));
  // The consumer is about to wait for data, or waits already: the close must wake it
  // and must not free what it uses.
  EXPECT_TRUE(ReturnsPromptly([&] { wma_reader_close(r); }, [&] { wma_reader_interrupt(r); }));
  consumer.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(fake.Calls().back(), "Close");
}

// What cuts an open of TWMStreamedIn short while it waits for the runtime on another
// thread.
struct OpenCutCase {
  const char* name;
  std::function<void(TWMStreamedIn&)> cut;
};

class OpenCutShort : public ::testing::TestWithParam<OpenCutCase> {
 protected:
  FakeRuntime fake;
  TWMStreamedIn in{nullptr};
};

TEST_P(OpenCutShort, AnOpenThatWaitsAnHourGivesUpAtOnce) {
  fake.outputs = {Audio(44100, 2)};
  fake.reportOpened = false;  // the runtime connects and never reports
  in.MaxWaitMilliseconds = kAnHour;
  in.SetFileName("http://station/x");
  std::atomic<bool> played{true};
  std::thread opener([&] { played = in.CheckStream(); });
  ASSERT_TRUE(fixtures::PumpUntil([&] { return fake.CountOf("Open(http://station/x)") == 1; }));
  EXPECT_TRUE(ReturnsPromptly([&] { GetParam().cut(in); },
                              [&] {
                                if (auto cb = fake.Callback())
                                  cb->OnStatus(WMT_OPENED, S_OK, WMT_TYPE_DWORD, nullptr, nullptr);
                              }));
  opener.join();
  EXPECT_FALSE(played);
  in.SetFileName("");
}

INSTANTIATE_TEST_SUITE_P(
    EndsThatComeAtOnce, OpenCutShort,
    ::testing::Values(OpenCutCase{"AChangeOfStation",
                                  [](TWMStreamedIn& in) { in.SetFileName("http://station/y"); }},
                      OpenCutCase{"AStop", [](TWMStreamedIn& in) { in.InterruptRead(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A stop of the output reaches the source's wait straight, or through a stage.
class StopReachesThePull : public ::testing::TestWithParam<bool> {
 protected:
  FakeRuntime fake;
  TWMStreamedIn in{nullptr};
};

TEST_P(StopReachesThePull, AStopReachesAPullThatWaitsAnHour) {
  const bool throughAStage = GetParam();
  fake.outputs = {Audio(44100, 2)};
  in.MaxWaitMilliseconds = kAnHour;
  in.SetFileName("http://station/x");
  fixtures::TPassStage stage;
  stage.SetInput(&in);
  fixtures::TTestOutput out;
  out.SetInput(throughAStage ? static_cast<TAuInput*>(&stage) : &in);
  StallOnEmptyQueue stall([] {});
  out.StartOutput();
  ASSERT_TRUE(fixtures::PumpUntil([&] { return stall.Reached(); }));
  // The worker is about to wait for data, or waits already: the stop must reach it.
  EXPECT_TRUE(ReturnsPromptly([&] { out.StopOutput(false); }, [&] { fake.Sample(0, 4096); }));
  EXPECT_FALSE(out.Busy);
  EXPECT_FALSE(in.Busy);
  out.SetInput(nullptr);
  stage.SetInput(nullptr);
}

INSTANTIATE_TEST_SUITE_P(EndsThatComeAtOnce, StopReachesThePull, ::testing::Bool(),
                         [](const auto& info) {
                           return std::string(info.param ? "ThroughAStage" : "Straight");
                         });

}  // namespace
