// What the stall suite's main sets up for its tests: a network of the suite's own with
// only loopback, whose name server (on 127.0.0.1:53) never answers, except "no such
// name" for names that begin with "unknown".
#pragma once

#include <string>

#include "tests/streamkit/OwnNetwork.h"
#include "tests/streamkit/Process.h"

namespace basstest {

inline constexpr int kNetTimeoutMs = 1500;  // ORVANE_BASS_NET_TIMEOUT of the suite
extern std::string gNetworkProblem;         // empty when the own network is there
extern streamkit::NameServer* gNames;
extern streamkit::ScratchDir* gDir;
extern std::string gToneMp3;  // a few seconds of MP3
std::string TracePath();      // the suite's call trace

}  // namespace basstest
