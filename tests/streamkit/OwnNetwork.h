// Suites whose program would reach out to the stations of its built-in lists (public
// hosts) run in a network of their own that has only loopback, and a mount namespace of
// their own where the stations' host names can be put on loopback.
#pragma once

#include <string>
#include <vector>

namespace streamkit {

// Enters a network and mount namespace of the process's own, with only loopback up; the
// given host names resolve to 127.0.0.1 there, and ports below 1024 are open to every
// user. Called first thing in main, before any thread exists. Returns why it could not
// ("" when it did).
std::string EnterOwnNetwork(const std::vector<std::string>& hostNames = {});

// "" once the process runs in its own network; else why not ("not tried" before).
const std::string& OwnNetworkProblem();

// The exit status CTest reads as "skipped" (SKIP_RETURN_CODE of the suites).
constexpr int kSkippedStatus = 77;

// Runs the tests; when all that ran passed but some were skipped, the status is
// kSkippedStatus, so the skip shows in CTest's summary.
int RunAllTestsShowingSkips();

}  // namespace streamkit
