// The sound end of orvane: DirectSound output (over SDL) and the gain indicator.
//
//   build/default/bin/dsound_bench underruns [--minutes M]   (default 10)
//   build/default/bin/dsound_bench cpu [--seconds S]         (default 60)
//
// underruns: a looping 44.1 kHz stereo tone through the gain indicator into TDXAudioOut
//   at Latency 100 (the program's settings) for M minutes, with every other core kept
//   busy by a spinning thread; reports the OnUnderrun events and the underruns counted.
// cpu: CPU seconds per minute of audio, each played S seconds in real time on the same
//   SDL driver: TDXAudioOut alone, the gain indicator in front of it, the same PCM
//   straight into an SDL device through a ring, and ffplay -nodisp of a WAV of that PCM;
//   then the analysis alone, as fast as it goes.
//
// SDL_AUDIODRIVER chooses the driver ("dummy", real-time with no sound, when unset). It
// reports; it does not fail on a figure.
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "audio/dsound/TDXAudioOut.h"
#include "audio/gain/TGainIndicator.h"
#include "platform/sound/Device.h"
#include "platform/sound/Ring.h"
#include "platform/vcl/Classes.h"
#include "tests/fixtures/MemorySource.h"
#include "tests/fixtures/TestOutput.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Ten seconds of a 440 Hz tone with a slow swell, 16-bit stereo at 44100 Hz.
std::vector<uint8_t> Tone(double seconds) {
  std::vector<uint8_t> out;
  const size_t frames = size_t(seconds * 44100);
  out.reserve(frames * 4);
  for (size_t i = 0; i < frames; ++i) {
    const double t = double(i) / 44100;
    const double v = 12000 * (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 0.5 * t)) *
                     std::sin(2 * std::numbers::pi * 440 * t);
    const auto s = uint16_t(int16_t(std::lround(v)));
    for (int c = 0; c < 2; ++c) {
      out.push_back(uint8_t(s & 0xFF));
      out.push_back(uint8_t(s >> 8));
    }
  }
  return out;
}

double ProcessCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Keeps a core busy until stopped.
class Spinner {
 public:
  explicit Spinner(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i)
      threads_.emplace_back([this] {
        volatile uint64_t x = 0;
        while (!stop_) x = x + 1;
      });
  }
  ~Spinner() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

struct Chain {
  fixtures::TMemorySource source;
  TGainIndicator indicator{nullptr};
  TDXAudioOut out{nullptr};
  std::atomic<int> underruns{0};
  std::atomic<bool> done{false};
  AnsiString error;

  Chain(const std::vector<uint8_t>& pcm, bool withGain, bool loop) {
    source.SetData(pcm);
    // A live stream: no known size, so only the source's own loop decides where the
    // data go on (a stage counts a known size across a loop's restart as the end).
    source.KnownSize = !loop;
    source.Loop = loop;
    indicator.SetInput(&source);
    indicator.Interval = 50;  // as the program sets it
    indicator.OnGainData = [](TComponent*) {};
    out.SetInput(withGain ? static_cast<TAuInput*>(&indicator) : &source);
    out.DeviceNumber = 0;
    out.SetFramesInBuffer(6000);
    out.Latency = 100;
    out.PollingInterval = 80;
    out.PrefetchData = true;
    out.OnUnderrun = [this](TComponent*) { ++underruns; };
    out.OnThreadException = [this](TComponent*) { error = out.LastErrorText; };
    out.OnDone = [this](TComponent*) { done = true; };
  }

  // Plays for `seconds` (or to the end), running the main thread's synchronized calls.
  void Play(double seconds) {
    out.StartOutput();
    // The main thread waits as the program's message loop does: it wakes for a
    // synchronized call, not on a short timer of its own.
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done && Clock::now() < until) CheckSynchronize(100);
    out.StopOutput(false);
  }
};

int Underruns(double minutes) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::printf(
      "underruns: %.1f min of 44.1 kHz stereo at Latency 100, gain stage in front,\n"
      "           %u spinning thread(s) on the other core(s), SDL driver %s\n",
      minutes, cores - 1, std::getenv("SDL_AUDIODRIVER"));
  Chain chain(Tone(10), true, true);
  Spinner spin(cores - 1);
  chain.Play(minutes * 60);
  std::printf("  OnUnderrun events: %d\n", chain.underruns.load());
  std::printf("  run ended early: %s%s\n", chain.done ? "yes " : "no", chain.error.c_str());
  std::printf("  FramesInBuffer %u, PollingInterval %u ms, buffer %u bytes\n",
              chain.out.FramesInBuffer.load(), chain.out.PollingInterval.load(),
              chain.out.TransferBytes.load());
  double load[3] = {};
  if (getloadavg(load, 3) == 3)
    std::printf("  load average at the end: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  return 0;
}

// CPU seconds per minute of audio of one in-process way of playing.
template <class F>
double PerMinute(double seconds, F&& play) {
  const double cpu0 = ProcessCpu();
  const auto t0 = Clock::now();
  play();
  const double cpu = ProcessCpu() - cpu0;
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  return cpu / (wall / 60);
}

double StraightThroughSdl(const std::vector<uint8_t>& pcm, double seconds) {
  auto device = sound::Device::Open(0, {44100, 2, 1024});
  if (!device) return NAN;
  auto ring = std::make_shared<sound::Ring>(17640);  // 100 ms, as the output's buffer
  device->AddSource(ring);
  device->Start();
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  size_t at = 0;
  while (Clock::now() < until) {
    const size_t n = std::min<size_t>(4096, pcm.size() - at);
    if (!ring->WriteAll(pcm.data() + at, n)) break;
    at = (at + n) % pcm.size();
  }
  device->RemoveSource(ring.get());
  ring->Close();
  return 0;
}

bool WriteWav(const std::string& path, const std::vector<uint8_t>& pcm) {
  std::ofstream f(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  f.write("RIFF", 4);
  u32(uint32_t(36 + pcm.size()));
  f.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(2);
  u32(44100);
  u32(44100 * 4);
  u16(4);
  u16(16);
  f.write("data", 4);
  u32(uint32_t(pcm.size()));
  f.write(reinterpret_cast<const char*>(pcm.data()), std::streamsize(pcm.size()));
  return bool(f);
}

// ffplay -nodisp -autoexit of the WAV; CPU seconds per minute of its wall time.
double Ffplay(const std::string& wav) {
  std::vector<std::string> args = {"ffplay", "-nodisp", "-autoexit", "-loglevel", "error", wav};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const auto t0 = Clock::now();
  if (posix_spawnp(&pid, "ffplay", nullptr, nullptr, argv.data(), environ) != 0) return NAN;
  int status = 0;
  rusage u{};
  if (wait4(pid, &status, 0, &u) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return NAN;
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const double cpu = double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                     double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  return cpu / (wall / 60);
}

// The analysis alone: one minute of audio pulled through the indicator as fast as it goes.
double AnalysisOnly(const std::vector<uint8_t>& minute) {
  fixtures::TMemorySource source;
  source.SetData(minute);
  TGainIndicator indicator(nullptr);
  indicator.SetInput(&source);
  indicator.Interval = 50;
  indicator.OnGainData = [](TComponent*) {};
  fixtures::TTestOutput out;
  out.SetInput(&indicator);
  out.BlockBytes = 17640 / 3;
  std::atomic<bool> done{false};
  out.OnDone = [&](TComponent*) { done = true; };
  const double cpu0 = ProcessCpu();
  out.StartOutput();
  while (!done) CheckSynchronize(100);
  return ProcessCpu() - cpu0;
}

int Cpu(double seconds) {
  std::printf(
      "cpu: CPU seconds per minute of audio, %.0f s of 44.1 kHz stereo each, "
      "SDL driver %s\n",
      seconds, std::getenv("SDL_AUDIODRIVER"));
  const auto pcm = Tone(10);
  const double sdl = PerMinute(seconds, [&] { StraightThroughSdl(pcm, seconds); });
  std::printf("  SDL straight through (ring, 100 ms)   %.3f\n", sdl);
  {
    Chain chain(pcm, false, true);
    const double v = PerMinute(seconds, [&] { chain.Play(seconds); });
    std::printf("  TDXAudioOut, Latency 100              %.3f   (underruns %d)\n", v,
                chain.underruns.load());
  }
  {
    Chain chain(pcm, true, true);
    const double v = PerMinute(seconds, [&] { chain.Play(seconds); });
    std::printf("  TGainIndicator + TDXAudioOut          %.3f   (underruns %d)\n", v,
                chain.underruns.load());
  }
  char wav[] = "/tmp/dsound_bench_XXXXXX";
  const int fd = mkstemp(wav);
  if (fd >= 0) close(fd);
  const auto long_pcm = Tone(seconds);
  if (fd >= 0 && WriteWav(wav, long_pcm))
    std::printf("  ffplay -nodisp of a WAV               %.3f\n", Ffplay(wav));
  unlink(wav);
  std::printf("  gain analysis alone (no pacing)       %.3f\n", AnalysisOnly(Tone(60)));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("SDL_AUDIODRIVER")) setenv("SDL_AUDIODRIVER", "dummy", 1);
  const std::string mode = argc > 1 ? argv[1] : "";
  double value = 0;
  if (argc > 3) value = std::atof(argv[3]);
  if (mode == "underruns") return Underruns(value > 0 ? value : 10);
  if (mode == "cpu") return Cpu(value > 0 ? value : 60);
  std::fprintf(stderr, "usage: %s underruns [--minutes M] | cpu [--seconds S]\n", argv[0]);
  return 2;
}
