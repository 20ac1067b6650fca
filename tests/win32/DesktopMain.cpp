// The desktop tests run on a display of their own, with a tray host, made before the
// first test and taken down after the last.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "tests/win32/DesktopTest.h"

namespace win32test {
desktopkit::Display* gDisplay = nullptr;
desktopkit::TrayHost* gTray = nullptr;
}  // namespace win32test

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  int result = 1;
  {
    desktopkit::Display display;
    desktopkit::TrayHost tray(display);
    display.UseHere();
    win32test::gDisplay = &display;
    win32test::gTray = &tray;
    result = RUN_ALL_TESTS();
    std::fflush(stdout);
    std::fflush(stderr);
  }
  // The display is gone, and with it the desktop of this process's Qt: leave without
  // letting anything tidy up against it.
  _exit(result);
}
