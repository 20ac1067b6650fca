// The stall suite enters a network of its own before any test runs (StallSuite.h).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "platform/bass/bass.h"
#include "platform/trace/Trace.h"
#include "tests/bass/StallSuite.h"
#include "tests/streamkit/Process.h"
#include "tests/streamkit/Tones.h"

namespace basstest {

std::string gNetworkProblem = "not tried";
streamkit::NameServer* gNames = nullptr;
streamkit::ScratchDir* gDir = nullptr;
std::string gToneMp3;

std::string TracePath() { return gDir->File("trace.txt"); }

}  // namespace basstest

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  basstest::gNetworkProblem = streamkit::EnterOwnNetwork({}, streamkit::LoopbackResolver{});
  if (!basstest::gNetworkProblem.empty())
    std::fprintf(stderr, "no network of our own (%s): the suite is skipped\n",
                 basstest::gNetworkProblem.c_str());
  // The name server takes port 53 of the suite's own network only, never the machine's.
  if (basstest::gNetworkProblem.empty()) basstest::gNames = new streamkit::NameServer;
  basstest::gDir = new streamkit::ScratchDir("orvane-bass-stall");
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  setenv("ORVANE_BASS_NET_TIMEOUT", std::to_string(basstest::kNetTimeoutMs).c_str(), 1);
  setenv("ORVANE_BASS_IDLE_CLOSE", "300", 1);
  setenv("ORVANE_TRACE", "bass,sound", 1);
  setenv("ORVANE_TRACE_FILE", basstest::TracePath().c_str(), 1);
  trace::Reload();
  if (basstest::gNetworkProblem.empty()) {
    if (!streamkit::MakeToneFile(basstest::gDir->File("tone.mp3"), streamkit::Codec::Mp3, 440,
                                 3.0)) {
      std::fprintf(stderr, "cannot make the tone file\n");
      return 1;
    }
    basstest::gToneMp3 = streamkit::ReadFile(basstest::gDir->File("tone.mp3"));
    if (!BASS_Init(-1, 44100, 0, nullptr, nullptr)) {
      std::fprintf(stderr, "BASS_Init failed (error %d)\n", BASS_ErrorGetCode());
      return 1;
    }
  }
  const int status = streamkit::RunAllTestsShowingSkips();
  delete basstest::gDir;  // the scratch folder goes; the rest lives to the end
  return status;
}
