// The main of a suite that may skip cases (a peer missing from the machine): it exits
// with 77 when cases were skipped and none failed, which CTest shows as "Skipped"
// (SKIP_RETURN_CODE) where GoogleTest's own main would have said "Passed".
#include <gtest/gtest.h>

#include "tests/streamkit/OwnNetwork.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return streamkit::RunAllTestsShowingSkips();
}
