// The desktop suite of stationprobe: enters a network of its own first, where the
// stations' host names point at loopback and the test's own stream server can take the
// stations' ports, so stationprobe plays them without leaving the machine.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "probe/Unit1.h"
#include "tests/streamkit/OwnNetwork.h"

namespace {

// "http://host:80/path" -> "host".
std::string HostOf(const std::string& url) {
  const size_t start = url.find("://") + 3;
  const size_t end = url.find_first_of(":/", start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const std::string problem = streamkit::EnterOwnNetwork(
      {HostOf(kStation1Url), HostOf(kStation2Url), HostOf(kStation3Url)});
  if (!problem.empty())
    std::fprintf(stderr,
                 "no network of the suite's own (%s): the tests that press stationprobe's "
                 "buttons are skipped\n",
                 problem.c_str());
  return streamkit::RunAllTestsShowingSkips();
}
