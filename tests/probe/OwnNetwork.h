// The desktop suite runs in a network and mount namespace of its own where it can: there
// the stations' host names point at loopback (a hosts file over /etc/hosts), and the
// test's own stream server can take the stations' ports, so stationprobe plays them
// without leaving the machine.
#pragma once

#include <string>
#include <vector>

namespace probetest {

// Enters the namespace: called once, first thing in main, before any thread exists.
// Returns why it could not ("" when it did).
std::string EnterOwnNetwork(const std::vector<std::string>& hostNames);

// "" once the suite runs in its own network; else why not.
const std::string& OwnNetworkProblem();

}  // namespace probetest
