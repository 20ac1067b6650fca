// stationprobe where no desktop can be reached: one line that says so, and a failure
// status, instead of Qt ending the process from inside.
#include <gtest/gtest.h>

#include <string>

#include "tests/streamkit/Process.h"

namespace {

TEST(StationProbeWithoutADesktop, SaysSoInOneLineAndFails) {
  const streamkit::Finished run = streamkit::RunToEnd({ORVANE_BIN_DIR "/stationprobe"},
                                                      {{"DISPLAY", std::nullopt},
                                                       {"WAYLAND_DISPLAY", std::nullopt},
                                                       {"QT_QPA_PLATFORM", std::nullopt}},
                                                      std::chrono::seconds(60));
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_EQ(run.output, "stationprobe: cannot reach the desktop (DISPLAY=, WAYLAND_DISPLAY=)\n");
}

}  // namespace
