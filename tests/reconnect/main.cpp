// The suite runs in a network of its own, where it can take an interface down and bring
// it up again; skipped where no such network can be made.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/reconnect/Suite.h"
#include "tests/streamkit/OwnNetwork.h"

namespace reconnect {
std::string gNetworkProblem = "not tried";
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  reconnect::gNetworkProblem = streamkit::EnterOwnNetwork();
  if (!reconnect::gNetworkProblem.empty())
    std::fprintf(stderr, "no network of our own (%s): the suite is skipped\n",
                 reconnect::gNetworkProblem.c_str());
  return streamkit::RunAllTestsShowingSkips();
}
