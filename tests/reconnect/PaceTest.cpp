// The pace of the tries of a station that stays down.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "shell/Reconnect.h"

namespace {

using namespace std::chrono_literals;

struct PaceCase {
  int failures;
  std::chrono::milliseconds plain;            // with no jitter
  std::chrono::milliseconds lowest, highest;  // with the most jitter either way
};

class Pace : public ::testing::TestWithParam<PaceCase> {
 protected:
  void SetUp() override { unsetenv("ORVANE_TEST_RETRY_STEP_MS"); }
};

TEST_P(Pace, WaitGrowsToHalfAMinuteWithJitterOnTheLongWaitsOnly) {
  const PaceCase& c = GetParam();
  EXPECT_EQ(shell::RetryWait(c.failures, 0.0), c.plain);
  EXPECT_EQ(shell::RetryWait(c.failures, -1.0), c.lowest);
  EXPECT_EQ(shell::RetryWait(c.failures, 1.0), c.highest);
  // In whole ticks of a second: the nearest tick to the jittered wait.
  for (int i = 0; i < 50; ++i) {
    const int ticks = shell::RetryTicks(c.failures);
    EXPECT_GE(ticks * 1000ms, c.lowest - 500ms);
    EXPECT_LE(ticks * 1000ms, c.highest + 500ms);
  }
}

INSTANTIATE_TEST_SUITE_P(Tries, Pace,
                         ::testing::Values(PaceCase{0, 1000ms, 1000ms, 1000ms},
                                           PaceCase{1, 2000ms, 2000ms, 2000ms},
                                           PaceCase{2, 4000ms, 4000ms, 4000ms},
                                           PaceCase{3, 8000ms, 7200ms, 8800ms},
                                           PaceCase{4, 16000ms, 14400ms, 17600ms},
                                           PaceCase{5, 30000ms, 27000ms, 33000ms},
                                           PaceCase{40, 30000ms, 27000ms, 33000ms}));

TEST(PaceOverAMinute, AtMostAboutEightTriesAndNeverOneASecond) {
  // The tries of an outage that lasts a minute, from the end of the station on.
  std::chrono::milliseconds at{0};
  int tries = 0;
  for (int failures = 0;; ++failures) {
    at += shell::RetryWait(failures, 1.0 - 2.0 * (failures % 2));
    if (at > 60s) break;
    ++tries;
  }
  EXPECT_GE(tries, 5);
  EXPECT_LE(tries, 8);
}

TEST(PaceStep, IsASecondUnlessTheTestsAskForAShorterOne) {
  unsetenv("ORVANE_TEST_RETRY_STEP_MS");
  EXPECT_EQ(shell::RetryStep(), 1000ms);
  setenv("ORVANE_TEST_RETRY_STEP_MS", "100", 1);
  EXPECT_EQ(shell::RetryStep(), 100ms);
  EXPECT_EQ(shell::RetryWait(4, 0.0), 1600ms);
  setenv("ORVANE_TEST_RETRY_STEP_MS", "0", 1);  // never a try without a pause
  EXPECT_EQ(shell::RetryStep(), 1000ms);
  unsetenv("ORVANE_TEST_RETRY_STEP_MS");
}

}  // namespace
