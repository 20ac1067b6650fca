// stationprobe where no desktop can be reached: one line that says so, and a failure
// status, instead of Qt ending the process from inside.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

TEST(StationProbeWithoutADesktop, SaysSoInOneLineAndFails) {
  const std::string command =
      "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout -s KILL 60 " ORVANE_BIN_DIR
      "/stationprobe 2>&1";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int raw = pclose(p);
  ASSERT_TRUE(WIFEXITED(raw)) << out;
  EXPECT_EQ(WEXITSTATUS(raw), 1) << out;
  EXPECT_EQ(out, "stationprobe: cannot reach the desktop (DISPLAY=, WAYLAND_DISPLAY=)\n");
}

}  // namespace
