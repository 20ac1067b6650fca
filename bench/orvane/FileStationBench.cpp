// orvane playing a station that is a long MP3 file on a plain web server, which sends it
// as fast as the network takes it: the program's resident memory while it plays.
//
//   build/default/bin/orvane_file_station_bench [--minutes M] [--seconds S] [--runtime LIB]
//
// The file is M minutes long (default 20) at 128 kbit/s; orvane starts it as its
// recorded station and plays it for S seconds (default 60) after its first sound, on a
// desktop of its own, into SDL's disk driver. Its resident memory (VmRSS) is read every
// 5 s from the first sound on. --runtime plays through another libwmvcore.so (an earlier
// build), so that a change of the runtime is measured before and after. It reports; it
// fails on no figure.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/desktopkit/DesktopKit.h"
#include "tests/streamkit/FaultServer.h"
#include "tests/streamkit/Process.h"
#include "tests/streamkit/Tones.h"

namespace {

using Clock = std::chrono::steady_clock;

std::optional<double> StatusMiB(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  return std::nullopt;
}

// The first sample of sound (at least 100 on the 16-bit scale) in the capture file.
bool WaitForSound(const std::string& capture, desktopkit::Process& p, std::chrono::seconds limit) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until && p.Running()) {
    std::ifstream in(capture, std::ios::binary);
    std::vector<int16_t> samples(1 << 16);
    while (in.read(reinterpret_cast<char*>(samples.data()), std::streamsize(samples.size() * 2)) ||
           in.gcount() > 0) {
      const size_t got = size_t(in.gcount()) / 2;
      for (size_t i = 0; i < got; ++i)
        if (std::abs(int(samples[i])) >= 100) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  int minutes = 20;
  int seconds = 60;
  std::string runtime;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--minutes" || a == "--seconds") && i + 1 < argc) {
      (a == "--minutes" ? minutes : seconds) = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--runtime" && i + 1 < argc) {
      runtime = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--minutes M] [--seconds S] [--runtime LIB]\n", argv[0]);
      return 2;
    }
  }
  namespace fs = std::filesystem;
  streamkit::ScratchDir dir("orvane-file-bench");
  std::printf("Making %d minutes of MP3...\n", minutes);
  std::fflush(stdout);
  const std::string file = dir.File("long.mp3");
  if (!streamkit::MakeToneFile(file, streamkit::Codec::Mp3, 440, minutes * 60.0)) {
    std::fprintf(stderr, "ffmpeg could not make the file\n");
    return 1;
  }
  const std::string bytes = streamkit::ReadFile(file);
  streamkit::FaultServer http;
  http.Route("/long.mp3", streamkit::Reply::Ok("audio/mpeg", bytes));

  std::unique_ptr<desktopkit::Display> display;
  std::unique_ptr<desktopkit::TrayHost> tray;
  try {
    display = std::make_unique<desktopkit::Display>(800, 600);
    tray = std::make_unique<desktopkit::TrayHost>(*display);
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "no desktop: %s\n", e.what());
    return 1;
  }
  for (const char* name : {"orvane", "libwmvcore.so", "libgain.so"})
    fs::copy_file(fs::path(ORVANE_BIN_DIR) / name, fs::path(dir.Path()) / name,
                  fs::copy_options::overwrite_existing);
  if (!runtime.empty())
    fs::copy_file(runtime, fs::path(dir.Path()) / "libwmvcore.so",
                  fs::copy_options::overwrite_existing);
  // The file is the recorded station: orvane starts it a second after its own start.
  streamkit::WriteFile(dir.File("stations.ini"), "Long file=" + http.Url("/long.mp3") +
                                                     "\r\ndefault=0\r\nAbout=\r\nExit=\r\n");
  const std::string capture = dir.File("played.raw");
  std::vector<std::string> env = display->Environment();
  env.push_back("SDL_AUDIODRIVER=disk");
  env.push_back("SDL_DISKAUDIOFILE=" + capture);
  desktopkit::Process p = desktopkit::Process::Start(
      {dir.File("orvane")}, env, dir.File("orvane.log"), dir.File("orvane.log"));
  if (!WaitForSound(capture, p, std::chrono::seconds(60))) {
    std::fprintf(stderr, "orvane played nothing within 60 s:\n%s\n",
                 streamkit::ReadFile(dir.File("orvane.log")).c_str());
    return 1;
  }
  std::printf("%d min MP3 file (%.1f MB) from a plain HTTP server on loopback, runtime %s\n",
              minutes, double(bytes.size()) / 1e6,
              runtime.empty() ? "of this build" : runtime.c_str());
  std::printf("\n| s after first sound | VmRSS, MiB | VmHWM, MiB |\n|---:|---:|---:|\n");
  const auto first = Clock::now();
  for (int t = 0; t <= seconds; t += 5) {
    std::this_thread::sleep_until(first + std::chrono::seconds(t));
    const auto rss = StatusMiB(p.Pid(), "VmRSS");
    const auto hwm = StatusMiB(p.Pid(), "VmHWM");
    if (!rss || !hwm || !p.Running()) {
      std::printf("| %d | ended | |\n", t);
      break;
    }
    std::printf("| %d | %.1f | %.1f |\n", t, *rss, *hwm);
    std::fflush(stdout);
  }
  p.Stop();
  return 0;
}
