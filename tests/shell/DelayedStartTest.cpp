// The delayed start: one second after the last selection, on the timer thread, with
// retries each second, and its meeting with the main thread's stops and the exit.
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "shell/StallPoint.h"
#include "shell/StationList.h"
#include "shell/TrayShell.h"
#include "tests/shell/ShellFixture.h"

namespace shelltest {
namespace {

using std::chrono::milliseconds;

std::string Url(int position) { return "http://s" + std::to_string(position) + ".example/"; }

// Holds the timer threads that reach the stall points the test names, until it lets
// them go. Removes the hook when it goes.
class TickGate {
 public:
  TickGate() {
    shell::SetStallHook([this](shell::StallPoint point) { Arrive(point); });
  }
  ~TickGate() {
    {
      std::lock_guard lock(lock_);
      holding_.clear();
    }
    changed_.notify_all();
    shell::SetStallHook({});
  }
  void Hold(shell::StallPoint point) {
    std::lock_guard lock(lock_);
    holding_.insert(point);
  }
  void Release(shell::StallPoint point) {
    {
      std::lock_guard lock(lock_);
      holding_.erase(point);
    }
    changed_.notify_all();
  }
  // A thread waits at `point` now.
  bool Waiting(shell::StallPoint point) {
    std::lock_guard lock(lock_);
    return waiting_[point] > 0;
  }

 private:
  void Arrive(shell::StallPoint point) {
    std::unique_lock lock(lock_);
    if (holding_.count(point) == 0) return;
    ++waiting_[point];
    changed_.wait(lock, [&] { return holding_.count(point) == 0; });
    --waiting_[point];
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::set<shell::StallPoint> holding_;       // --- protected by lock_
  std::map<shell::StallPoint, int> waiting_;  // --- protected by lock_
};

class DelayedStartTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    ConfigureStations("S0=" + Url(0) + "\r\nS1=" + Url(1) + "\r\nS2=" + Url(2) + "\r\nS3=" + Url(3),
                      true);
  }

  // Start-up, and the first start of station 0 done.
  void StartAndSettle() {
    Start();
    ASSERT_TRUE(PumpUntil([&] { return StartTimer == 0 && backEnd_.Count("PlayUrl") == 1; }));
  }

  std::vector<Call> PlayCalls() const {
    std::vector<Call> plays;
    for (const Call& call : backEnd_.Calls())
      if (call.what == "PlayUrl") plays.push_back(call);
    return plays;
  }
};

TEST_F(DelayedStartTest, BurstOfSelectionsStartsOnlyTheLastOneSecondLater) {
  StartAndSettle();
  const size_t stops = backEnd_.Count("StopPlayback");
  Click(3);       // position 1
  PressHotKey();  // 2
  const auto beforeLast = Clock::now();
  Click(1);  // position 3
  EXPECT_EQ(backEnd_.Count("StopPlayback"), stops + 3) << "each selection stops at once";
  ASSERT_TRUE(PumpUntil([&] { return StartTimer == 0 && backEnd_.Count("PlayUrl") == 2; }));
  const auto plays = PlayCalls();
  EXPECT_EQ(plays[1].url, Url(3));
  EXPECT_FALSE(plays[1].onMainThread);
  EXPECT_GE(plays[1].at - beforeLast, milliseconds(1000));
  EXPECT_EQ(win32::observe::ActiveTimerCount(), 0u) << "the burst left no timer behind";
  EXPECT_NE(StationsFile().find("default=3\r\n"), std::string::npos);
  EXPECT_EQ(backEnd_.Overlaps(), 0);
}

TEST_F(DelayedStartTest, FailedStartIsRetriedEachSecondAndShownOncePerSelection) {
  backEnd_.SetFailing(Url(2), true);
  StartAndSettle();
  const std::string recorded = StationsFile();
  const auto selected = Clock::now();
  Click(2);  // position 2
  ASSERT_TRUE(PumpUntil([&] { return backEnd_.Count("PlayUrl") == 4 && Balloons().size() == 1; }));
  const auto plays = PlayCalls();
  for (size_t i = 1; i < plays.size(); ++i) EXPECT_EQ(plays[i].url, Url(2));
  // The retries come from one periodic timer armed for each second.
  const auto timers = win32::observe::ActiveTimers();
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_EQ(timers[0].id, StartTimer.load());
  EXPECT_EQ(timers[0].delay, 1000u);
  EXPECT_TRUE(timers[0].periodic);
  // Ticks may come late but never early: the third try waited three periods at least.
  EXPECT_GE(plays[3].at - selected, milliseconds(3000));
  PumpPending();
  const auto balloons = Balloons();
  ASSERT_EQ(balloons.size(), 1u) << "one balloon however often it is tried";
  EXPECT_EQ(balloons[0].text, A("Нет доступа к аудиопотоку!"));
  EXPECT_EQ(balloons[0].title, program_.Texts.Title);
  EXPECT_EQ(balloons[0].infoFlags, NIIF_ERROR);
  EXPECT_EQ(StationsFile(), recorded) << "a failed start is not recorded";
  EXPECT_NE(StartTimer, 0u);

  // The stream comes back: the next try plays it, records it and ends the retries.
  backEnd_.SetFailing(Url(2), false);
  ASSERT_TRUE(PumpUntil([&] { return StartTimer == 0; }));
  EXPECT_NE(StationsFile().find("default=2\r\n"), std::string::npos);
  EXPECT_EQ(win32::observe::ActiveTimerCount(), 0u);
  const size_t played = backEnd_.Count("PlayUrl");

  // A new selection of a failing station gets a balloon of its own.
  backEnd_.SetFailing(Url(1), true);
  Click(3);  // position 1
  ASSERT_TRUE(PumpUntil([&] { return Balloons().size() == 2; }));
  EXPECT_GT(backEnd_.Count("PlayUrl"), played);
  EXPECT_EQ(backEnd_.Overlaps(), 0);
}

TEST_F(DelayedStartTest, NewSelectionNeitherWaitsForNorOverlapsAStartUnderWay) {
  backEnd_.Hold();
  Start();
  ASSERT_TRUE(backEnd_.WaitUntilHeld());  // station 0 is connecting on the timer thread
  const size_t stops = backEnd_.Count("StopPlayback");
  Click(3);  // position 1: returns while the start of station 0 is held
  EXPECT_EQ(CurrentStation, 1);
  EXPECT_EQ(backEnd_.Count("StopPlayback"), stops) << "no stop while a start is under way";
  backEnd_.Release();
  ASSERT_TRUE(PumpUntil([&] { return StartTimer == 0 && backEnd_.Count("PlayUrl") == 2; }));
  std::vector<std::string> order;
  for (const Call& call : backEnd_.Calls())
    order.push_back(call.what + (call.what == "PlayUrl" ? " " + call.url : ""));
  EXPECT_EQ(order, (std::vector<std::string>{"Create", "StopPlayback", "PlayUrl " + Url(0),
                                             "StopPlayback", "PlayUrl " + Url(1)}));
  EXPECT_EQ(backEnd_.Overlaps(), 0);
  EXPECT_NE(StationsFile().find("default=1\r\n"), std::string::npos);
  // The replaced start ended its own timer.
  ASSERT_TRUE(PumpUntil([] { return win32::observe::ActiveTimerCount() == 0; }));
}

TEST_F(DelayedStartTest, ExitCancelsAPendingStart) {
  Start();
  ExitRadio();
  ASSERT_TRUE(PumpUntil([this] { return Quit(); }));
  shell::ShutdownRadio();
  shutDown_ = true;
  EXPECT_EQ(win32::observe::ActiveTimerCount(), 0u);
  EXPECT_EQ(backEnd_.Count("PlayUrl"), 0u);
}

TEST_F(DelayedStartTest, ShutdownWaitsForAStartUnderWay) {
  // LF line ends: a recording would rewrite them as CR LF.
  const std::string file = "S0=" + Url(0) + "\nS1=" + Url(1) + "\ndefault=1\nAbout=\nExit=\n";
  WriteStations(file);
  backEnd_.Hold();
  Start();
  ASSERT_TRUE(backEnd_.WaitUntilHeld());
  ExitRadio();  // does not wait
  ASSERT_TRUE(PumpUntil([this] { return Quit(); }));
  // The start is let go only once the shutdown has found it under way and waits for it.
  bool waited = false;
  shell::SetStallHook([&](shell::StallPoint where) {
    if (where != shell::StallPoint::ShutdownWaitsForStart) return;
    waited = true;
    backEnd_.Release();
  });
  shell::ShutdownRadio();
  shell::SetStallHook({});
  shutDown_ = true;
  EXPECT_TRUE(waited) << "the shutdown did not meet the start under way";
  if (!waited) backEnd_.Release();
  std::vector<std::string> order;
  for (const Call& call : backEnd_.Calls()) order.push_back(call.what);
  // The start finished, stopped what it had started (nobody wants it now), and only
  // then did the back-end shut down; the station was never recorded.
  EXPECT_EQ(order, (std::vector<std::string>{"Create", "StopPlayback", "PlayUrl", "StopPlayback",
                                             "Shutdown"}));
  EXPECT_EQ(win32::observe::ActiveTimerCount(), 0u);
  EXPECT_EQ(backEnd_.Overlaps(), 0);
  EXPECT_EQ(StationsFile(), file);
}

TEST_F(DelayedStartTest, SelectionsRacingTheTimerThreadNeverOverlapAndEndOnTheLast) {
  StartAndSettle();
  // Selections made while starts are under way, the last one on station 2.
  const int positions[] = {1, 3, 1, 2, 3, 1, 3, 2};
  for (int i = 0; i < 8; ++i) {
    Click(4 - positions[i]);
    if (i % 2 == 1) {
      ASSERT_TRUE(PumpUntil([&] { return backEnd_.Count("PlayUrl") >= size_t(2 + i / 2); }));
    }
  }
  ASSERT_TRUE(PumpUntil([&] {
    return StartTimer == 0 && win32::observe::ActiveTimerCount() == 0 &&
           PlayCalls().back().url == Url(2);
  }));
  EXPECT_EQ(backEnd_.Overlaps(), 0);
  EXPECT_NE(StationsFile().find("default=2\r\n"), std::string::npos);
}

// --- a playback that ends by itself

TEST_F(DelayedStartTest, PlaybackThatEndsByItselfIsToldOnceAndStartedAgainUntilItPlays) {
  StartAndSettle();
  const size_t stops = backEnd_.Count("StopPlayback");
  backEnd_.SetFailing(Url(0), true);  // the server is gone for now
  const auto ended = Clock::now();
  shell::PlaybackEnded(A("Audio output error"), true);
  auto balloons = Balloons();
  ASSERT_EQ(balloons.size(), 1u);
  EXPECT_EQ(balloons[0].text,
            A("Станция перестала играть. Подключаюсь снова…\nAudio output error"));
  EXPECT_EQ(balloons[0].title, program_.Texts.Title);
  EXPECT_EQ(balloons[0].infoFlags, NIIF_WARNING);
  EXPECT_NE(StartTimer, 0u);

  // Tried again one second later and each second after; its failed tries show nothing.
  ASSERT_TRUE(PumpUntil([&] { return backEnd_.Count("PlayUrl") == 4; }));
  PumpPending();
  auto plays = PlayCalls();
  for (size_t i = 1; i < plays.size(); ++i) EXPECT_EQ(plays[i].url, Url(0));
  // Ticks may come late but never early: counted from the arming, the third try waited
  // three periods at least (one late tick may be followed by a punctual one).
  EXPECT_GE(plays[1].at - ended, milliseconds(1000));
  EXPECT_GE(plays[3].at - ended, milliseconds(3000));
  EXPECT_FALSE(plays[1].onMainThread);
  EXPECT_EQ(Balloons().size(), 1u) << "one warning, no error balloons of the retries";
  EXPECT_EQ(backEnd_.Count("StopPlayback"), stops) << "nothing to stop: it stopped itself";

  // The server is back: the next try plays, and the retries end.
  backEnd_.SetFailing(Url(0), false);
  ASSERT_TRUE(PumpUntil([&] { return StartTimer == 0; }));
  EXPECT_EQ(win32::observe::ActiveTimerCount(), 0u);
  EXPECT_NE(StationsFile().find("default=0\r\n"), std::string::npos);

  // A restart that never played and ends again is started again without a word...
  const size_t before = backEnd_.Count("PlayUrl");
  shell::PlaybackEnded(A("Cannot load libgain"), false);
  ASSERT_TRUE(
      PumpUntil([&] { return StartTimer == 0 && backEnd_.Count("PlayUrl") == before + 1; }));
  PumpPending();
  EXPECT_EQ(Balloons().size(), 1u);
  // ...and one that had played and then ended is told again.
  shell::PlaybackEnded(AnsiString(), true);
  balloons = Balloons();
  ASSERT_EQ(balloons.size(), 2u);
  EXPECT_EQ(balloons[1].text, A("Станция перестала играть. Подключаюсь снова…"));
  ASSERT_TRUE(
      PumpUntil([&] { return StartTimer == 0 && backEnd_.Count("PlayUrl") == before + 2; }));
  EXPECT_EQ(backEnd_.Overlaps(), 0);
}

TEST_F(DelayedStartTest, EndHeardWhileItsStartIsStillUnderWayIsActedOnOnceTheStartIsDone) {
  backEnd_.Hold();
  Start();
  ASSERT_TRUE(backEnd_.WaitUntilHeld());  // the output runs, the start is not done yet
  // The run fails at once (a library that cannot be loaded), before the start is done.
  shell::PlaybackEnded(A("Could not load the libgain.dll library."), false);
  PumpPending();
  EXPECT_EQ(Balloons().size(), 0u) << "not before the start is done";
  backEnd_.Release();
  ASSERT_TRUE(PumpUntil([&] { return Balloons().size() == 1; }));
  EXPECT_EQ(
      Balloons()[0].text,
      A("Станция перестала играть. Подключаюсь снова…\nCould not load the libgain.dll library."));
  ASSERT_TRUE(PumpUntil([&] { return StartTimer == 0 && backEnd_.Count("PlayUrl") == 2; }));
  EXPECT_EQ(PlayCalls()[1].url, Url(0));
  EXPECT_EQ(backEnd_.Overlaps(), 0);
}

TEST_F(DelayedStartTest, AnotherSelectionEndsTheRestartsOfAStationThatStopped) {
  StartAndSettle();
  backEnd_.SetFailing(Url(0), true);
  shell::PlaybackEnded(AnsiString(), true);
  ASSERT_TRUE(PumpUntil([&] { return backEnd_.Count("PlayUrl") == 2; }));
  Click(3);  // position 1
  ASSERT_TRUE(PumpUntil([&] { return StartTimer == 0 && PlayCalls().back().url == Url(1); }));
  const size_t plays = backEnd_.Count("PlayUrl");
  // Two more seconds: station 0 is not tried again.
  const auto until = Clock::now() + milliseconds(2200);
  PumpUntil([&] { return Clock::now() > until; });
  EXPECT_EQ(backEnd_.Count("PlayUrl"), plays);
  EXPECT_EQ(win32::observe::ActiveTimerCount(), 0u);
}

TEST_F(DelayedStartTest, EndIsLeftAloneWhenNothingIsToBeStartedAgain) {
  // Each case starts from station 0 playing.
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      // A new selection is pending: it starts its own station.
      {"another station pending", [&] { Click(3); }},
      // A place that holds no station is selected: silence, nothing pending.
      {"place without a station", [&] { Click(0); }},
  };
  StartAndSettle();
  for (const auto& [name, before] : cases) {
    SCOPED_TRACE(name);
    Click(4);  // back to station 0, played
    ASSERT_TRUE(PumpUntil([&] { return StartTimer == 0 && PlayCalls().back().url == Url(0); }));
    const size_t balloons = Balloons().size();
    before();
    const UINT pending = StartTimer;
    shell::PlaybackEnded(A("Audio output error"), true);
    EXPECT_EQ(Balloons().size(), balloons);
    EXPECT_EQ(StartTimer, pending) << "no start of its own";
  }
}

TEST_F(DelayedStartTest, EndAfterTheExitIsLeftAlone) {
  StartAndSettle();
  const size_t plays = backEnd_.Count("PlayUrl");
  ExitRadio();
  shell::PlaybackEnded(A("Audio output error"), true);
  EXPECT_EQ(StartTimer, 0u);
  ASSERT_TRUE(PumpUntil([this] { return Quit(); }));
  shell::ShutdownRadio();
  shutDown_ = true;
  EXPECT_EQ(win32::observe::ActiveTimerCount(), 0u);
  EXPECT_EQ(backEnd_.Count("PlayUrl"), plays);
  for (const auto& balloon : Balloons()) EXPECT_NE(balloon.infoFlags, NIIF_WARNING);
}

// A selection made while a start holds the start lock hands its stop to that start.
// The start makes it as it lets the lock go, before any later tick, whether the new
// selection is a station (position 2) or a place without one (position 4 of four
// stations).
class HandedStopTest : public DelayedStartTest, public ::testing::WithParamInterface<int> {};

TEST_P(HandedStopTest, IsMadeAtOnceByTheStartThatHeldTheLock) {
  const int next = GetParam();
  StartAndSettle();
  TickGate gate;
  gate.Hold(shell::StallPoint::TickLeaving);
  Click(3);  // position 1: its start plays it, then is held as it lets the lock go
  ASSERT_TRUE(PumpUntil([&] { return gate.Waiting(shell::StallPoint::TickLeaving); }));
  ASSERT_EQ(backEnd_.Count("PlayUrl"), 2u);
  const size_t stops = backEnd_.Count("StopPlayback");
  gate.Hold(shell::StallPoint::TickEntered);  // no later tick can make the stop
  Click(4 - next);
  EXPECT_EQ(CurrentStation, next);
  EXPECT_EQ(backEnd_.Count("StopPlayback"), stops) << "the start under way holds the lock";
  gate.Release(shell::StallPoint::TickLeaving);
  EXPECT_TRUE(PumpUntil([&] { return backEnd_.Count("StopPlayback") == stops + 1; },
                        std::chrono::seconds(10)))
      << "the station selected before plays on";
  EXPECT_EQ(backEnd_.Count("PlayUrl"), 2u);
  gate.Release(shell::StallPoint::TickEntered);
  if (shell::HoldsStation(next)) {
    ASSERT_TRUE(PumpUntil([&] { return StartTimer == 0 && backEnd_.Count("PlayUrl") == 3; }));
    EXPECT_EQ(PlayCalls().back().url, Url(next));
  } else {
    EXPECT_EQ(StartTimer, 0u);
  }
  EXPECT_EQ(backEnd_.Count("StopPlayback"), stops + 1);
  EXPECT_EQ(backEnd_.Overlaps(), 0);
}

INSTANTIATE_TEST_SUITE_P(NewSelection, HandedStopTest, ::testing::Values(2, 4),
                         [](const auto& info) {
                           return info.param == 4 ? "NoStation" : "AStation";
                         });

}  // namespace
}  // namespace shelltest
