// Runs bass_probe (BassProbe.cpp) and tells how it ended.
#pragma once

#include <string>

#include "tests/streamkit/Process.h"

namespace basstest {

// `environment` is set for the probe only; the status is 124 when the probe had to be
// ended after `limit`.
inline streamkit::Finished RunProbe(const std::string& mode, const std::string& url,
                                    const streamkit::Environment& environment,
                                    std::chrono::seconds limit = std::chrono::seconds(90)) {
  return streamkit::RunToEnd({ORVANE_BIN_DIR "/bass_probe", mode, url}, environment, limit);
}

}  // namespace basstest
