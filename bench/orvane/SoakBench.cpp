// orvane playing for an hour as a listener leaves it on, a station switch every few
// minutes, through a PulseAudio server of its own: whether its memory stays flat, its
// CPU per minute steady, and whether anything is heard to drop out.
//
//   build/default/bin/orvane_soak_bench [--minutes M] [--switch S]
//
// Three local stations (icecast2 on loopback: MP3, Ogg, MP3) are picked in turn by a
// click on their tray icon every S seconds (default 180) for M minutes (default 60). Each
// minute it prints the resident size (VmRSS), the program's own memory (Pss_Anon), the
// CPU of that minute and the drop-outs heard in it: a run of silence of at least 2 ms
// inside a station's sound, counted on the sink's monitor (the five seconds after a click
// are the switch's own and not counted). It reports; it fails on no figure.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/desktopkit/DesktopKit.h"
#include "tests/streamkit/Icecast.h"
#include "tests/streamkit/Process.h"
#include "tests/streamkit/SoundServer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRate = 44100;
constexpr size_t kQuietRun = kRate / 500;  // 2 ms of silence inside sound: a drop-out
constexpr int kQuiet = 30;                 // at or below: silence (16-bit scale)
constexpr int kLoud = 100;                 // at or above: sound

std::optional<double> FieldMiB(const std::string& file, const std::string& field) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  return std::nullopt;
}

std::optional<double> CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int n = 3; n <= 15 && fields >> field; ++n) {
    if (n == 14) utime = std::stoull(field);
    if (n == 15) stime = std::stoull(field);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// Reads the monitor's recording as it grows and counts the drop-outs in it: silence of
// kQuietRun samples or more between two stretches of sound.
class DropOutCounter {
 public:
  explicit DropOutCounter(std::string file) : file_(std::move(file)) {}

  // Everything recorded from now on, for five seconds, belongs to a switch.
  void Switching() { ignoreUntil_ = Frames() + 5 * kRate; }

  // Some sound has been heard.
  bool Sounding() const { return sounding_; }

  // Reads what came since the last call; returns the drop-outs in it.
  int Scan() {
    std::ifstream in(file_, std::ios::binary);
    in.seekg(std::streamoff(read_ * 4));
    std::vector<int16_t> pcm(2 * 65536);
    int found = 0;
    for (;;) {
      in.read(reinterpret_cast<char*>(pcm.data()), std::streamsize(pcm.size() * 2));
      const size_t frames = size_t(in.gcount()) / 4;
      if (frames == 0) break;
      for (size_t i = 0; i < frames; ++i, ++read_) {
        const int v = std::abs(int(pcm[2 * i]));
        if (v >= kLoud) {
          if (sounding_ && quiet_ >= kQuietRun && quietFrom_ >= ignoreUntil_) ++found;
          sounding_ = true;
          quiet_ = 0;
        } else if (v <= kQuiet) {
          if (quiet_++ == 0) quietFrom_ = read_;
        }
      }
      if (frames < pcm.size() / 2) break;
    }
    return found;
  }

 private:
  size_t Frames() const {
    std::error_code e;
    const auto bytes = std::filesystem::file_size(file_, e);
    return e ? 0 : size_t(bytes / 4);
  }

  const std::string file_;
  size_t read_ = 0;  // frames scanned
  bool sounding_ = false;
  size_t quiet_ = 0;      // silent frames in a row
  size_t quietFrom_ = 0;  // where they began
  size_t ignoreUntil_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int minutes = 60;
  int switchSeconds = 180;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--minutes" || a == "--switch") && i + 1 < argc) {
      (a == "--minutes" ? minutes : switchSeconds) = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--minutes M] [--switch S]\n", argv[0]);
      return 2;
    }
  }
  namespace fs = std::filesystem;
  streamkit::ScratchDir dir("orvane-soak-bench");
  streamkit::SoundServer pulse;
  if (!pulse.Start()) {
    std::fprintf(stderr, "no sound server: %s\n", pulse.Error().c_str());
    return 1;
  }
  streamkit::IcecastServer ice;
  if (!ice.Start({{"/a.mp3", streamkit::Codec::Mp3, 440, 44100, 2, "A", ""},
                  {"/b.ogg", streamkit::Codec::OggVorbis, 1000, 44100, 2, "B", ""},
                  {"/c.mp3", streamkit::Codec::Mp3, 2500, 44100, 2, "C", ""}})) {
    std::fprintf(stderr, "no stream server: %s\n", ice.Error().c_str());
    return 1;
  }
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
  streamkit::WriteFile(dir.File("stations.ini"),
                       "A=" + ice.Url("/a.mp3") + "\r\nB=" + ice.Url("/b.ogg") +
                           "\r\nC=" + ice.Url("/c.mp3") + "\r\ndefault=0\r\nAbout=\r\nExit=\r\n");
  const std::string capture = dir.File("played.raw");
  streamkit::MonitorRecorder recorder(pulse, capture);
  if (!recorder.WaitUntilRecording()) {
    std::fprintf(stderr, "the sink's monitor could not be recorded\n");
    return 1;
  }
  std::vector<std::string> env = display->Environment();
  for (const auto& v : pulse.ClientVariables()) env.push_back(v);
  desktopkit::Process p = desktopkit::Process::Start(
      {dir.File("orvane")}, env, dir.File("orvane.log"), dir.File("orvane.log"));
  std::vector<desktopkit::Point> icons;
  for (int k = 1; k <= 3; ++k) {
    const auto icon = desktopkit::WaitForTrayIcon(*display, "Radio " + std::to_string(k), {},
                                                  std::chrono::seconds(60));
    if (!icon) {
      std::fprintf(stderr, "no tray icon %d:\n%s\n", k,
                   streamkit::ReadFile(dir.File("orvane.log")).c_str());
      return 1;
    }
    icons.push_back(icon->rect.Center());
  }
  DropOutCounter counter(capture);
  // The first minute starts with the first sound of the recorded station.
  const auto limit = Clock::now() + std::chrono::seconds(60);
  while (!counter.Sounding()) {
    if (Clock::now() >= limit || !p.Running()) {
      std::fprintf(stderr, "orvane played nothing within 60 s:\n%s\n",
                   streamkit::ReadFile(dir.File("orvane.log")).c_str());
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    counter.Scan();
  }
  counter.Switching();  // the start is a switch too

  std::printf("orvane, %d min, a switch every %d s, through PulseAudio (null sink)\n\n", minutes,
              switchSeconds);
  std::printf("| minute | station | VmRSS, MiB | own (Pss_Anon), MiB | CPU s | drop-outs |\n");
  std::printf("|---:|---|---:|---:|---:|---:|\n");
  const auto start = Clock::now();
  auto cpuBefore = CpuSeconds(p.Pid());
  std::optional<double> rssAfterFirst, rssLast;
  double cpuMin = 1e9, cpuMax = 0;
  int dropOuts = 0, station = 0;
  auto nextSwitch = start + std::chrono::seconds(switchSeconds);
  for (int minute = 1; minute <= minutes; ++minute) {
    const auto minuteEnd = start + std::chrono::minutes(minute);
    while (Clock::now() < minuteEnd) {
      if (Clock::now() >= nextSwitch) {
        station = (station + 1) % 3;
        counter.Switching();
        desktopkit::Click(*display, icons[size_t(station)], desktopkit::Button::Left);
        nextSwitch += std::chrono::seconds(switchSeconds);
      }
      std::this_thread::sleep_until(std::min(minuteEnd, nextSwitch));
    }
    const int heard = counter.Scan();
    const std::string proc = "/proc/" + std::to_string(p.Pid());
    const auto rss = FieldMiB(proc + "/status", "VmRSS");
    const auto own = FieldMiB(proc + "/smaps_rollup", "Pss_Anon");
    const auto cpu = CpuSeconds(p.Pid());
    if (!rss || !own || !cpu || !cpuBefore || !p.Running()) {
      std::printf("| %d | ended | | | | |\n", minute);
      return 1;
    }
    const double cpuMinute = *cpu - *cpuBefore;
    cpuBefore = cpu;
    if (minute == 1) rssAfterFirst = rss;
    rssLast = rss;
    cpuMin = std::min(cpuMin, cpuMinute);
    cpuMax = std::max(cpuMax, cpuMinute);
    dropOuts += heard;
    std::printf("| %d | %c | %.1f | %.1f | %.2f | %d |\n", minute, "ABC"[station], *rss, *own,
                cpuMinute, heard);
    std::fflush(stdout);
  }
  std::printf(
      "\nResident size at the end less after the first minute: %+.2f MiB; drop-outs: %d; CPU "
      "per minute %.2f to %.2f s.\n",
      *rssLast - *rssAfterFirst, dropOuts, cpuMin, cpuMax);
  p.Stop();
  return 0;
}
