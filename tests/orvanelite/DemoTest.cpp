// The demo of the run command, as a machine without a display and without the internet
// runs it: it must serve its stations, work the radio, end by itself and leave what it
// promises in its folder.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/vcl/Text.h"
#include "tests/desktopkit/DesktopKit.h"
#include "tests/streamkit/Process.h"
#include "tests/streamkit/Tones.h"

namespace {

// The tones under the demo's three stations.
constexpr int kStation1 = 440;
constexpr int kStation2 = 660;
constexpr int kStation3 = 262;

// The 16-bit samples of a WAV file (the "data" chunk), and its channels and rate.
struct Wav {
  std::vector<int16_t> samples;
  int channels = 0;
  int rate = 0;
};

Wav ReadWav(const std::string& bytes) {
  Wav wav;
  size_t at = 12;  // "RIFF", size, "WAVE"
  while (at + 8 <= bytes.size()) {
    const std::string id = bytes.substr(at, 4);
    uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (id == "fmt " && at + 16 <= bytes.size()) {
      uint16_t channels = 0;
      uint32_t rate = 0;
      std::memcpy(&channels, bytes.data() + at + 10, 2);
      std::memcpy(&rate, bytes.data() + at + 12, 4);
      wav.channels = channels;
      wav.rate = int(rate);
    } else if (id == "data") {
      const size_t n = std::min<size_t>(size, bytes.size() - at - 8) / 2;
      wav.samples.resize(n);
      std::memcpy(wav.samples.data(), bytes.data() + at + 8, n * 2);
      break;
    }
    at += 8 + size + (size & 1);
  }
  return wav;
}

TEST(Demo, PlaysItsStationsAndLeavesTheRecordingTheScreenshotsAndTheList) {
  streamkit::ScratchDir dir("orvanelite-demo");
  const std::string folder = dir.File("demo");
  // No display of the caller's: the demo makes its own.
  const desktopkit::Output run = desktopkit::Run(
      {std::string(ORVANE_SOURCE_DIR) + "/scripts/demo.sh", "--program", "orvanelite", "--headless",
       "--seconds", "15", "--dir", folder, "--bin", ORVANE_BIN_DIR},
      {"DISPLAY=", "WAYLAND_DISPLAY="}, std::chrono::minutes(10));
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("demo: done; in " + folder), std::string::npos) << run.out;

  for (const char* file : {"recording.wav", "spectrum.png", "screenshot-error.png",
                           "screenshot-menu.png", "stations.ini", "trace.txt", "radio.log"})
    EXPECT_TRUE(std::filesystem::is_regular_file(folder + "/" + file)) << file;
  // The servers and sounds it made are gone with it.
  EXPECT_FALSE(std::filesystem::exists(folder + "/work"));

  // What played: each of the three stations, and silence for the one that is off the air.
  const Wav wav = ReadWav(streamkit::ReadFile(folder + "/recording.wav"));
  ASSERT_EQ(wav.channels, 2);
  ASSERT_EQ(wav.rate, 44100);
  const auto windows = streamkit::AnalyzePcm(wav.samples, wav.channels, wav.rate, 100,
                                             {kStation1, kStation2, kStation3});
  EXPECT_GE(streamkit::CountTone(windows, kStation1), 5u);
  EXPECT_GE(streamkit::CountTone(windows, kStation2), 5u);
  EXPECT_GE(streamkit::CountTone(windows, kStation3), 5u);
  EXPECT_GE(streamkit::CountTone(windows, 0), 10u);

  // The last choice, from the menu, was "Demo 1", and the list says so.
  const std::string list = AnsiToUtf8(streamkit::ReadFile(folder + "/stations.ini"));
  EXPECT_NE(list.find("\r\ndefault=0\r\nО программе=\r\nВыход=\r\n"), std::string::npos) << list;
  // Five starts: the first station, the one off the air, icon, hot key, menu.
  const std::string trace = streamkit::ReadFile(folder + "/trace.txt");
  size_t starts = 0;
  for (size_t at = trace.find("BASS_StreamCreateURL("); at != std::string::npos;
       at = trace.find("BASS_StreamCreateURL(", at + 1))
    ++starts;
  EXPECT_EQ(starts, 5u) << trace;
}

}  // namespace
