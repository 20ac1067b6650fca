// The two tray programs against two players a user might run instead, on the same local
// MP3 and Ogg streams: how soon the first sound reaches the device, how much CPU playing
// costs, and how much memory it takes.
//
//   build/default/bin/orvanelite_bench [--runs N] [--seconds S] [--before LIBBASS]
//                                      [--sound pulseaudio|disk]
//
// --sound pulseaudio (the default) plays through a PulseAudio server the benchmark starts
// (a null sink, heard on its monitor), as on a desktop, where the sound device's thread
// costs what it costs there; --sound disk plays through SDL's disk driver into a file.
// --before adds a row for orvanelite playing through another libbass.so (an earlier
// build), so that a change of the library is measured before and after in one run.
// Each player runs N times (default 3) on each stream, each time playing for S seconds
// (default 30) after its first sound. orvane is measured when it is built. It reports;
// it does not fail on a figure.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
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

// A sample at or above this (16-bit scale, about -50 dBFS) is sound; the tone of the
// stream is about -18 dBFS, and every player writes exact zeros before it plays.
constexpr int kSoundLevel = 100;

struct Figures {
  bool ok = false;
  std::string error;
  double firstSoundMs = 0;  // from the click (the tray programs) or the process start
  double startupCpuS = 0;   // CPU seconds up to the first sound
  double cpuPerMinute = 0;  // CPU seconds per minute of playback after the first sound
  double peakMiB = 0;       // peak resident memory (VmHWM)
  double ownMiB = 0;        // the process's own memory at the end: Pss_Anon
  // CPU seconds per minute of playback of each thread (by name; threads of one name
  // summed), and context switches per second of all threads.
  std::map<std::string, double> threadCpu;
  double switchesPerSecond = 0;
};

// The sound the players play through: the suite's PulseAudio server when there is one,
// else SDL's disk driver.
streamkit::SoundServer* pulse = nullptr;

// The name and the CPU seconds (user + system) of a /proc stat file: a process's (all
// its threads) or a thread's.
struct StatCpu {
  std::string name;
  double seconds = 0;
};

std::optional<StatCpu> ReadStatCpu(const std::string& path) {
  std::ifstream in(path);
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // Fields from the third on: state is 3, utime 14, stime 15.
  for (int n = 3; n <= 15 && fields >> field; ++n) {
    if (n == 14) utime = std::stoull(field);
    if (n == 15) stime = std::stoull(field);
  }
  return StatCpu{stat.substr(open + 1, close - open - 1),
                 double(utime + stime) / double(sysconf(_SC_CLK_TCK))};
}

// CPU seconds (user + system, all threads) the process has used so far.
std::optional<double> CpuSeconds(pid_t pid) {
  const auto cpu = ReadStatCpu("/proc/" + std::to_string(pid) + "/stat");
  if (!cpu) return std::nullopt;
  return cpu->seconds;
}

// What each thread of the process has used so far: CPU seconds by thread name, and the
// context switches (voluntary and not) of all of them.
struct ThreadSample {
  std::map<std::string, double> cpu;
  unsigned long long switches = 0;
};

std::optional<ThreadSample> SampleThreads(pid_t pid) {
  namespace fs = std::filesystem;
  ThreadSample sample;
  std::error_code error;
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : fs::directory_iterator(tasks, error)) {
    const auto cpu = ReadStatCpu(task.path() / "stat");
    if (!cpu) continue;  // it ended
    sample.cpu[cpu->name] += cpu->seconds;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.find("ctxt_switches:") != std::string::npos)
        sample.switches += std::stoull(line.substr(line.find(':') + 1));
  }
  if (error || sample.cpu.empty()) return std::nullopt;
  return sample;
}

std::optional<double> PeakMiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return std::nullopt;
}

// The process's own memory: its anonymous pages (heap, stacks, rings), shared ones
// counted by share, from /proc/<pid>/smaps_rollup. Library pages are not in it.
std::optional<double> OwnMiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Pss_Anon:", 0) == 0) return std::stod(line.substr(9)) / 1024.0;
  return std::nullopt;
}

// Watches a raw 16-bit capture file as the player's sound device writes it, and
// tells when the first sound arrives: the moment it is seen in the file.
std::optional<Clock::time_point> WaitForFirstSound(const std::string& path,
                                                   desktopkit::Process& player,
                                                   std::chrono::seconds limit) {
  const auto until = Clock::now() + limit;
  size_t offset = 0;
  std::vector<int16_t> samples(65536);
  while (Clock::now() < until) {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      in.seekg(std::streamoff(offset));
      for (;;) {
        in.read(reinterpret_cast<char*>(samples.data()), std::streamsize(samples.size() * 2));
        const size_t got = size_t(in.gcount()) / 2;
        if (got == 0) break;
        offset += got * 2;
        for (size_t i = 0; i < got; ++i)
          if (std::abs(int(samples[i])) >= kSoundLevel) return Clock::now();
        if (got < samples.size()) break;
      }
    }
    if (!player.Running()) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::nullopt;
}

struct Player {
  std::string name;
  std::string clock;  // where its time to the first sound starts
  // Runs one playing in `dir` of `url`; fills the figures.
  std::function<Figures(const std::string& dir, const std::string& url, int seconds)> run;
};

// The part every player shares once it is started: first sound, CPU, memory, stop.
Figures Measure(desktopkit::Process& p, const std::string& capture, Clock::time_point zero,
                int seconds, const std::function<void()>& stop) {
  Figures f;
  const auto first = WaitForFirstSound(capture, p, std::chrono::seconds(60));
  if (!first) {
    f.error = p.Running() ? "no sound within 60 s" : "ended before it played";
    return f;
  }
  f.firstSoundMs = std::chrono::duration<double, std::milli>(*first - zero).count();
  const auto cpuAtFirst = CpuSeconds(p.Pid());
  const auto threadsAtFirst = SampleThreads(p.Pid());
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const auto cpuAtEnd = CpuSeconds(p.Pid());
  const auto threadsAtEnd = SampleThreads(p.Pid());
  const auto end = Clock::now();
  const auto peak = PeakMiB(p.Pid());
  const auto own = OwnMiB(p.Pid());
  if (!cpuAtFirst || !cpuAtEnd || !peak || !own || !p.Running()) {
    f.error = "ended while it played";
    return f;
  }
  f.startupCpuS = *cpuAtFirst;
  const double playedS = std::chrono::duration<double>(end - *first).count();
  f.cpuPerMinute = (*cpuAtEnd - *cpuAtFirst) * 60.0 / playedS;
  if (threadsAtFirst && threadsAtEnd) {
    for (const auto& [name, cpu] : threadsAtEnd->cpu) {
      const auto before = threadsAtFirst->cpu.find(name);
      f.threadCpu[name] =
          (cpu - (before == threadsAtFirst->cpu.end() ? 0 : before->second)) * 60.0 / playedS;
    }
    f.switchesPerSecond = double(threadsAtEnd->switches - threadsAtFirst->switches) / playedS;
  }
  f.peakMiB = *peak;
  f.ownMiB = *own;
  f.ok = true;
  stop();
  return f;
}

std::vector<std::string> SoundEnv(const std::string& capture) {
  if (pulse) return pulse->ClientVariables();
  return {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + capture};
}

// What the player plays, in the file `capture`: the server's monitor recorded from now
// on, or (with the disk driver) the file the player writes itself.
std::unique_ptr<streamkit::MonitorRecorder> Listen(const std::string& capture) {
  if (!pulse) return nullptr;
  auto recorder = std::make_unique<streamkit::MonitorRecorder>(*pulse, capture);
  if (!recorder->WaitUntilRecording()) return nullptr;
  return recorder;
}

// A tray program (its file first, then the libraries it wants beside it) started with
// nothing selected; its station plays on a click. `delayMs` is the start delay the
// program keeps on purpose, taken off its time to the first sound. `libbass`, when
// given, stands in for the libbass.so of this build.
Figures RunTrayProgram(const desktopkit::Display& display, const std::vector<std::string>& files,
                       double delayMs, const std::string& dir, const std::string& url, int seconds,
                       const std::string& libbass = "") {
  namespace fs = std::filesystem;
  for (const std::string& file : files)
    fs::copy_file(fs::path(ORVANE_BIN_DIR) / file, fs::path(dir) / file,
                  fs::copy_options::overwrite_existing);
  if (!libbass.empty())
    fs::copy_file(libbass, fs::path(dir) / "libbass.so", fs::copy_options::overwrite_existing);
  // Nothing selected at the start ("default=-1"): the station plays on the click.
  streamkit::WriteFile(dir + "/stations.ini",
                       "Bench=" + url + "\r\ndefault=-1\r\nAbout=\r\nExit=\r\n");
  const std::string capture = dir + "/played.raw";
  const auto recorder = Listen(capture);
  std::vector<std::string> env = display.Environment();
  for (const auto& e : SoundEnv(capture)) env.push_back(e);
  const std::string program = files.front();
  desktopkit::Process p = desktopkit::Process::Start(
      {dir + "/" + program}, env, dir + "/" + program + ".log", dir + "/" + program + ".log");
  const auto icon = desktopkit::WaitForTrayIcon(display, "Radio 1", {}, std::chrono::seconds(60));
  if (!icon) {
    Figures none;
    none.error = "no tray icons";
    return none;
  }
  // The pointer is over the icon before the clock starts; the click itself is xdotool's.
  desktopkit::MoveMouse(display, icon->rect.Center());
  const auto zero = Clock::now();
  desktopkit::Click(display, icon->rect.Center(), desktopkit::Button::Left);
  Figures f = Measure(p, capture, zero, seconds, [&] {
    desktopkit::Click(display, icon->rect.Center(), desktopkit::Button::Middle);  // the end
    p.Wait(std::chrono::seconds(30));
  });
  f.firstSoundMs -= delayMs;
  return f;
}

Figures RunCommand(const std::vector<std::string>& command, const std::string& dir, int seconds) {
  const std::string capture = dir + "/played.raw";
  const auto recorder = Listen(capture);
  const auto zero = Clock::now();
  desktopkit::Process p = desktopkit::Process::Start(command, SoundEnv(capture),
                                                     dir + "/player.log", dir + "/player.log");
  return Measure(p, capture, zero, seconds, [&] { p.Stop(); });
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}
double Mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return sum / double(v.size());
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five;
  in >> one >> five;
  return one + " (1 min), " + five + " (5 min)";
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  int seconds = 30;
  std::string before;
  std::string sound = "pulseaudio";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--runs" || a == "--seconds") && i + 1 < argc) {
      (a == "--runs" ? runs : seconds) = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--before" && i + 1 < argc) {
      before = argv[++i];
    } else if (a == "--sound" && i + 1 < argc &&
               (std::string(argv[i + 1]) == "pulseaudio" || std::string(argv[i + 1]) == "disk")) {
      sound = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: %s [--runs N] [--seconds S] [--before LIBBASS] "
                   "[--sound pulseaudio|disk]\n",
                   argv[0]);
      return 2;
    }
  }
  streamkit::SoundServer server;
  if (sound == "pulseaudio") {
    if (!server.Start()) {
      std::fprintf(stderr, "no sound server: %s\n", server.Error().c_str());
      return 1;
    }
    pulse = &server;
  }

  std::printf("Starting a desktop (Xvfb, trayer) and icecast2 with an MP3 and an Ogg stream...\n");
  std::fflush(stdout);
  std::unique_ptr<desktopkit::Display> display;
  std::unique_ptr<desktopkit::TrayHost> tray;
  try {
    display = std::make_unique<desktopkit::Display>(800, 600);
    tray = std::make_unique<desktopkit::TrayHost>(*display);
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "no desktop: %s\n", e.what());
    return 1;
  }
  streamkit::IcecastServer ice;
  if (!ice.Start({{"/bench.mp3", streamkit::Codec::Mp3, 440, 44100, 2, "Bench", ""},
                  {"/bench.ogg", streamkit::Codec::OggVorbis, 440, 44100, 2, "Bench", ""}})) {
    std::fprintf(stderr, "no stream server: %s\n", ice.Error().c_str());
    return 1;
  }
  const std::vector<std::pair<std::string, std::string>> streams = {{"MP3", ice.Url("/bench.mp3")},
                                                                    {"Ogg", ice.Url("/bench.ogg")}};

  std::vector<Player> players = {
      {"orvanelite", "the click on its icon",
       [&](const std::string& dir, const std::string& u, int s) {
         return RunTrayProgram(*display, {"orvanelite", "libbass.so"}, 0, dir, u, s);
       }},
      {"ffplay -nodisp", "the process start",
       [](const std::string& dir, const std::string& u, int s) {
         return RunCommand({"ffplay", "-nodisp", "-loglevel", "error", u}, dir, s);
       }},
      {"mpv --no-video", "the process start",
       [](const std::string& dir, const std::string& u, int s) {
         // In the same sample format as the others; through the sound server its own way
         // (as a user runs it), or through SDL's disk driver like the others.
         return RunCommand({"mpv", "--no-config", "--no-video", "--really-quiet",
                            pulse ? "--ao=pulse" : "--ao=sdl", "--audio-format=s16",
                            "--audio-samplerate=44100", "--audio-channels=stereo", u},
                           dir, s);
       }},
  };
  if (!before.empty())
    players.push_back(
        {"orvanelite (before)", "the click on its icon",
         [&](const std::string& dir, const std::string& u, int s) {
           return RunTrayProgram(*display, {"orvanelite", "libbass.so"}, 0, dir, u, s, before);
         }});

#ifdef ORVANE_BENCH_ORVANE
  // orvane starts a station one second after the click, on purpose: that second is
  // taken off its figure.
  players.insert(players.begin(), {"orvane", "the click on its icon, less its 1 s start delay",
                                   [&](const std::string& dir, const std::string& u, int s) {
                                     return RunTrayProgram(
                                         *display, {"orvane", "libwmvcore.so", "libgain.so"}, 1000,
                                         dir, u, s);
                                   }});
#endif

  struct Row {
    std::vector<double> first, startup, cpu, peak, own, switches;
    std::map<std::string, std::vector<double>> threadCpu;
    std::vector<std::string> errors;
  };
  // rows[stream][player]
  std::vector<std::vector<Row>> rows(streams.size(), std::vector<Row>(players.size()));
  const std::string loadBefore = LoadAverage();
  for (int r = 0; r < runs; ++r) {
    for (size_t k = 0; k < streams.size(); ++k) {
      for (size_t i = 0; i < players.size(); ++i) {  // interleaved: load changes hit all alike
        streamkit::ScratchDir dir("orvanelite-bench");
        std::printf("run %d/%d, %s: %-16s", r + 1, runs, streams[k].first.c_str(),
                    players[i].name.c_str());
        std::fflush(stdout);
        const Figures f = players[i].run(dir.Path(), streams[k].second, seconds);
        Row& row = rows[k][i];
        if (f.ok) {
          row.first.push_back(f.firstSoundMs);
          row.startup.push_back(f.startupCpuS);
          row.cpu.push_back(f.cpuPerMinute);
          row.peak.push_back(f.peakMiB);
          row.own.push_back(f.ownMiB);
          row.switches.push_back(f.switchesPerSecond);
          for (const auto& [name, cpu] : f.threadCpu) row.threadCpu[name].push_back(cpu);
          std::printf("first sound %7.0f ms, %.2f CPU s/min, own %.1f MiB, peak %.1f MiB\n",
                      f.firstSoundMs, f.cpuPerMinute, f.ownMiB, f.peakMiB);
        } else {
          row.errors.push_back(f.error);
          std::printf("failed: %s\n", f.error.c_str());
        }
        std::fflush(stdout);
      }
    }
  }

  size_t baseIndex = 0;  // the ratios are to ffplay
  for (size_t i = 0; i < players.size(); ++i)
    if (players[i].name.rfind("ffplay", 0) == 0) baseIndex = i;
  std::printf(
      "\n%d run(s) each of %d s of playback after the first sound; local streams (icecast2 on\n"
      "loopback, 44.1 kHz stereo, a 440 Hz tone: MP3 128 kbit/s, Ogg Vorbis); load average "
      "before %s, after %s.\n",
      runs, seconds, loadBefore.c_str(), LoadAverage().c_str());
  for (size_t k = 0; k < streams.size(); ++k) {
    const Row& base = rows[k][baseIndex];
    const bool haveBase = !base.first.empty();
    std::printf("\n%s stream\n\n", streams[k].first.c_str());
    std::printf(
        "| player | time to first sound, from | first sound, ms (median) | ratio | CPU s up to "
        "first sound | CPU s per min of playback (median) | ratio | own memory, MiB (median) | "
        "ratio | peak memory, MiB (median) | ratio |\n");
    std::printf("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (size_t i = 0; i < players.size(); ++i) {
      const Row& row = rows[k][i];
      if (row.first.empty()) {
        std::printf("| %s | %s | failed: %s | | | | | | | | |\n", players[i].name.c_str(),
                    players[i].clock.c_str(),
                    row.errors.empty() ? "?" : row.errors.front().c_str());
        continue;
      }
      auto ratio = [&](double v, double b) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.2f", haveBase && b > 0 ? v / b : NAN);
        return std::string(buf);
      };
      const double first = Median(row.first), cpu = Median(row.cpu), peak = Median(row.peak),
                   own = Median(row.own);
      std::printf("| %s | %s | %.0f | %s | %.2f | %.2f | %s | %.1f | %s | %.1f | %s |\n",
                  players[i].name.c_str(), players[i].clock.c_str(), first,
                  ratio(first, haveBase ? Median(base.first) : 0).c_str(), Mean(row.startup), cpu,
                  ratio(cpu, haveBase ? Median(base.cpu) : 0).c_str(), own,
                  ratio(own, haveBase ? Median(base.own) : 0).c_str(), peak,
                  ratio(peak, haveBase ? Median(base.peak) : 0).c_str());
    }
  }
  std::printf(
      "\nRatios are to ffplay (above 1: more time, CPU or memory than ffplay).\n"
      "How it is measured:\n"
      "- Sound: %s\n"
      "  The first sound is the moment a sample of at least %d (16-bit scale) is seen in what "
      "was\n"
      "  played, which is polled every millisecond.\n"
      "- The tray programs start with no station selected; the clock starts with the pointer "
      "over\n"
      "  their icon (Xvfb, trayer), just before xdotool clicks (xdotool's own start-up, a few ms, "
      "is\n"
      "  included). orvane starts a station one second after the click on purpose (so that a "
      "burst\n"
      "  of clicks connects only the last station): that second is taken off its figure.\n"
      "  ffplay and mpv have no icon: their clock starts at the process start, so their figure\n"
      "  includes their start-up.\n"
      "- CPU: user + system time of the process (all threads) from /proc/<pid>/stat. Up to the "
      "first\n"
      "  sound: all it used from its start (for the tray programs also before the click); per "
      "minute\n"
      "  of\n"
      "  playback: only what it used after the first sound.\n"
      "- Own memory: Pss_Anon (anonymous pages: heap, stacks, rings; no library pages) from\n"
      "  /proc/<pid>/smaps_rollup at the end of the playing. Peak memory: VmHWM (peak resident\n"
      "  set) from /proc/<pid>/status then.\n",
      pulse ? "every player plays through a PulseAudio server of the benchmark's own (a null "
              "sink,\n  recorded from its monitor in real time): the radios through a stream of "
              "their own,\n  ffplay through SDL's PulseAudio driver, mpv through its own "
              "(--ao=pulse), all in the\n  same 16-bit format."
            : "every player plays through SDL's disk audio driver (SDL_AUDIODRIVER=disk), which "
              "writes\n  what reaches the device to a file at the pace of a real device; mpv "
              "through SDL too\n  (--ao=sdl), in the same 16-bit format.",
      kSoundLevel);
  // Where each player's CPU goes: its threads by name, heaviest first, and how often its
  // threads were switched in or out (each switch a wake-up or a preemption).
  std::printf("\nCPU s per min of playback by thread (median of the runs), and context switches "
              "per second:\n");
  for (size_t k = 0; k < streams.size(); ++k) {
    for (size_t i = 0; i < players.size(); ++i) {
      const Row& row = rows[k][i];
      if (row.switches.empty()) continue;
      std::vector<std::pair<double, std::string>> threads;
      for (const auto& [name, cpu] : row.threadCpu) threads.emplace_back(Median(cpu), name);
      std::sort(threads.rbegin(), threads.rend());
      std::printf("- %s, %s: %.0f switches/s;", players[i].name.c_str(),
                  streams[k].first.c_str(), Median(row.switches));
      for (const auto& [cpu, name] : threads)
        if (cpu >= 0.005) std::printf(" %s %.2f", name.c_str(), cpu);
      std::printf("\n");
    }
  }
  for (size_t k = 0; k < streams.size(); ++k)
    for (size_t i = 0; i < players.size(); ++i)
      for (const std::string& e : rows[k][i].errors)
        std::printf("note: a run of %s on the %s stream failed: %s\n", players[i].name.c_str(),
                    streams[k].first.c_str(), e.c_str());
  return 0;
}
