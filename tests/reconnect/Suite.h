// What the suite's main leaves for the tests.
#pragma once

#include <string>

namespace reconnect {
// "" once the suite runs in a network of its own; else why not.
extern std::string gNetworkProblem;
}  // namespace reconnect
