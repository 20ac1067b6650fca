// The network suite enters a network of its own first, before any thread exists: only
// loopback, so a name that should have gone to the proxy never reaches the machine's
// resolver.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/streamkit/OwnNetwork.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const std::string problem = streamkit::EnterOwnNetwork();
  if (!problem.empty())
    std::fprintf(stderr, "no network of the suite's own (%s): the proxy case is skipped\n",
                 problem.c_str());
  return streamkit::RunAllTestsShowingSkips();
}
