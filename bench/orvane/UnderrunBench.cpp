// orvane's chain, as the program builds it, playing a local stream for M minutes (default
// 10) into SDL's disk driver while a busy loop holds the other core; it counts the
// underruns the sound output reports (OnUnderrun) and the CPU the process used.
//
//   build/default/bin/orvane_underrun_bench [--minutes M] [--ogg]
//
// It reports; it does not fail on a figure.
#include <sys/resource.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "audio/winmedia/WmaReader.h"
#include "platform/vcl/Classes.h"
#include "shell/orvane/ChainHolder.h"
#include "tests/streamkit/Icecast.h"
#include "tests/streamkit/Process.h"

namespace {

double CpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  int minutes = 10;
  bool ogg = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--minutes" && i + 1 < argc) {
      minutes = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--ogg") {
      ogg = true;
    } else {
      std::fprintf(stderr, "usage: %s [--minutes M] [--ogg]\n", argv[0]);
      return 2;
    }
  }
  streamkit::ScratchDir dir("orvane-underrun-bench");
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", dir.File("played.raw").c_str(), 1);
  streamkit::IcecastServer ice;
  const streamkit::Codec codec = ogg ? streamkit::Codec::OggVorbis : streamkit::Codec::Mp3;
  if (!ice.Start({{"/bench", codec, 440, 44100, 2, "Bench", ""}})) {
    std::fprintf(stderr, "no stream server: %s\n", ice.Error().c_str());
    return 1;
  }

  wmf_load_runtime();
  F = new TF();
  int underruns = 0;  // main thread
  SoundOut->OnUnderrun = [&](TComponent*) { ++underruns; };
  bool ended = false;  // main thread
  SoundOut->OnDone = [&](TComponent*) { ended = true; };
  try {
    PlayUrl(ice.Url("/bench"));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the station did not start: %s\n", e.what());
    return 1;
  }

  // The other core: a busy loop at the same priority as the program.
  std::atomic<bool> stop{false};
  std::atomic<unsigned long> spins{0};
  std::thread burner([&] {
    while (!stop) spins.fetch_add(1, std::memory_order_relaxed);
  });
  const double cpuBefore = CpuSeconds(RUSAGE_SELF);
  const auto start = std::chrono::steady_clock::now();
  const auto until = start + std::chrono::minutes(minutes);
  while (std::chrono::steady_clock::now() < until && !ended) CheckSynchronize(100);
  const double playedS =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  stop = true;
  burner.join();
  const double cpu = CpuSeconds(RUSAGE_SELF) - cpuBefore;  // the burner's time included

  SoundOut->StopOutput(false);
  delete F;
  F = nullptr;
  wmf_unload_runtime();

  std::printf("%s stream, %.0f s of playback with the other core busy: %d underrun event(s)%s\n",
              ogg ? "Ogg" : "MP3", playedS, underruns,
              ended ? " (the playback ended by itself)" : "");
  std::printf(
      "process CPU in that time, the busy loop included: %.1f s (%.0f%% of one core "
      "more than the loop's 100%%)\n",
      cpu, (cpu / playedS - 1.0) * 100.0);
  return 0;
}
