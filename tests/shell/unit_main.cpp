// The shell's unit suite: a case that can only run as root (the radio as another user)
// is reported as skipped elsewhere, in a CTest entry of its own.
#include <gtest/gtest.h>

#include "tests/streamkit/OwnNetwork.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return streamkit::RunAllTestsShowingSkips();
}
