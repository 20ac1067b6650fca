// The dead-connection watchdog on a clock of its own: a reader thread that the test
// drives, a silence of a few hundred milliseconds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/media/Watchdog.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kSilence = 300ms;

struct Fired {
  std::atomic<bool> fired{false};
  std::atomic<int> calls{0};
  Clock::time_point at;
};

std::function<void()> Note(Fired& f) {
  return [&f] {
    f.at = Clock::now();
    f.fired = true;
    ++f.calls;
  };
}

bool WaitFor(const std::atomic<bool>& flag, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  while (!flag && Clock::now() < until) std::this_thread::sleep_for(5ms);
  return flag;
}

TEST(Watchdog, FiresOnceTheAudioHeardHasPlayedAndTheSilenceHasPassed) {
  Fired f;
  media::Watchdog dog(Note(f), kSilence);
  const auto start = Clock::now();
  dog.Heard(std::chrono::microseconds(400000));  // 400 ms of sound to play first
  dog.Reading();
  ASSERT_TRUE(WaitFor(f.fired, 5s));
  EXPECT_TRUE(dog.Fired());
  // Not before what was heard has played and the silence after it has passed.
  EXPECT_GE(f.at - start, 700ms);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(f.calls.load(), 1);
}

TEST(Watchdog, NeverFiresWhileTheReaderIsNotWaitingForTheConnection) {
  // Held back by a full buffer, or far enough ahead: the connection is not asked.
  Fired f;
  media::Watchdog dog(Note(f), kSilence);
  dog.Reading();
  dog.Heard(std::chrono::microseconds(0));
  std::this_thread::sleep_for(3 * kSilence);
  EXPECT_FALSE(f.fired);
  EXPECT_FALSE(dog.Fired());
}

TEST(Watchdog, BurstsThatKeepComingAreNeverCut) {
  // A segment's worth at once, then a wait longer than the silence for the next: the
  // sound of the last burst is still playing, so the connection is alive.
  Fired f;
  media::Watchdog dog(Note(f), kSilence);
  for (int burst = 0; burst < 4; ++burst) {
    dog.Heard(std::chrono::microseconds(500000));
    dog.Reading();
    std::this_thread::sleep_for(450ms);  // longer than the silence, shorter than the burst
    EXPECT_FALSE(f.fired) << "burst " << burst;
  }
  // The bursts stop: it fires.
  EXPECT_TRUE(WaitFor(f.fired, 5s));
}

TEST(Watchdog, AHeldPlaybackIsNotSilence) {
  Fired f;
  media::Watchdog dog(Note(f), kSilence);
  dog.Heard(std::chrono::microseconds(200000));
  dog.Held();
  dog.Reading();
  std::this_thread::sleep_for(3 * kSilence);
  EXPECT_FALSE(f.fired);
  const auto resumed = Clock::now();
  dog.Resumed();
  ASSERT_TRUE(WaitFor(f.fired, 5s));
  // What was left to play when it was held plays after the resume, then the silence.
  EXPECT_GE(f.at - resumed, kSilence + 150ms);
}

TEST(Watchdog, GoesAtOnceWhenTheRunEnds) {
  Fired f;
  const auto start = Clock::now();
  {
    media::Watchdog dog(Note(f), std::chrono::milliseconds(60000));
    dog.Reading();
  }
  EXPECT_LT(Clock::now() - start, 1s);
  EXPECT_FALSE(f.fired);
}

TEST(Watchdog, TheSilenceIsFiveSecondsUnlessTheTestsSayOtherwise) {
  unsetenv("ORVANE_TEST_SILENCE_MS");
  EXPECT_EQ(media::DeadConnectionSilence(), 5000ms);
  setenv("ORVANE_TEST_SILENCE_MS", "700", 1);
  EXPECT_EQ(media::DeadConnectionSilence(), 700ms);
  setenv("ORVANE_TEST_SILENCE_MS", "nonsense", 1);
  EXPECT_EQ(media::DeadConnectionSilence(), 5000ms);
  unsetenv("ORVANE_TEST_SILENCE_MS");
}

TEST(Watchdog, AudioOfBytesIsItsPlayingTime) {
  media::PcmFormat f;
  f.rate = 44100;
  f.channels = 2;
  EXPECT_EQ(media::AudioOf(44100 * 4, f), std::chrono::microseconds(1000000));
  EXPECT_EQ(media::AudioOf(0, f), std::chrono::microseconds(0));
  EXPECT_EQ(media::AudioOf(4410 * 4, f), std::chrono::microseconds(100000));
}

}  // namespace
