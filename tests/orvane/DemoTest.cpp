// The run command's demo with orvane, as a machine without a display and without the
// internet runs it: its stations, the Windows Media one from VLC included, are heard in
// the recording, and it leaves what it promises in its folder.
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

// The tones under the demo's stations: three from icecast2, one from VLC over MMS.
constexpr int kStation1 = 440;
constexpr int kStation2 = 660;
constexpr int kStation3 = 262;
constexpr int kStation5 = 988;

// The 16-bit samples of the "data" chunk of a WAV file written by ffmpeg (44.1 kHz
// stereo, as the demo writes it).
std::vector<int16_t> WavSamples(const std::string& bytes) {
  size_t at = 12;  // "RIFF", size, "WAVE"
  while (at + 8 <= bytes.size()) {
    uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (bytes.compare(at, 4, "data") == 0) {
      std::vector<int16_t> samples(std::min<size_t>(size, bytes.size() - at - 8) / 2);
      std::memcpy(samples.data(), bytes.data() + at + 8, samples.size() * 2);
      return samples;
    }
    at += 8 + size + (size & 1);
  }
  return {};
}

// The demo through `sound` ("disk": SDL's disk driver; "pulseaudio": a sound server of
// the demo's own, as a desktop plays it).
class OrvaneDemo : public ::testing::TestWithParam<std::string> {};

TEST_P(OrvaneDemo, PlaysEveryStationTheWindowsMediaOneIncluded) {
  streamkit::ScratchDir dir("orvane-demo");
  const std::string folder = dir.File("demo");
  const desktopkit::Output run = desktopkit::Run(
      {std::string(ORVANE_SOURCE_DIR) + "/scripts/demo.sh", "--program", "orvane", "--headless",
       "--seconds", "40", "--dir", folder, "--bin", ORVANE_BIN_DIR, "--sound", GetParam()},
      {"DISPLAY=", "WAYLAND_DISPLAY=", "PULSE_SERVER=", "SDL_AUDIODRIVER="},
      std::chrono::minutes(10));
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("a Windows Media station on mms://127.0.0.1:"), std::string::npos)
      << run.out;
  for (const char* file : {"recording.wav", "spectrum.png", "screenshot-error.png",
                           "screenshot-menu.png", "stations.ini", "trace.txt", "radio.log"})
    EXPECT_TRUE(std::filesystem::is_regular_file(folder + "/" + file)) << file;
  EXPECT_FALSE(std::filesystem::exists(folder + "/work"));

  // Each station was heard, one after the other in the one recording.
  const auto windows =
      streamkit::AnalyzePcm(WavSamples(streamkit::ReadFile(folder + "/recording.wav")), 2, 44100,
                            100, {kStation1, kStation2, kStation3, kStation5});
  // The demo gives each station a few seconds, most of which the delayed start, the
  // connection and the pre-buffer take: on a loaded machine a station may be heard for
  // less than half a second. Three windows (0.3 s) of its tone say it was heard.
  for (int tone : {kStation1, kStation2, kStation3, kStation5})
    EXPECT_GE(streamkit::CountTone(windows, tone), 3u) << tone;
  // The station off the air was told; the last choice, "Demo 1" from the menu, recorded.
  const std::string trace = streamkit::ReadFile(folder + "/trace.txt");
  EXPECT_NE(trace.find("szInfo=\"Нет доступа к аудиопотоку!\""), std::string::npos);
  const std::string list = AnsiToUtf8(streamkit::ReadFile(folder + "/stations.ini"));
  EXPECT_NE(list.find("=mms://127.0.0.1:"), std::string::npos) << list;
  EXPECT_NE(list.find("\r\ndefault=0\r\nО программе=\r\nВыход=\r\n"), std::string::npos) << list;
  // Every station the demo picked played: the device never stopped taking sound.
  EXPECT_EQ(streamkit::ReadFile(folder + "/radio.log").find("Audio output error"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Sound, OrvaneDemo, ::testing::Values("disk", "pulseaudio"),
                         [](const auto& info) { return info.param; });

// The run command on a machine without a display: it says that it runs the demo in place of
// the radio, and the demo plays and leaves what it promises.
TEST(RunCommand, WithoutADisplayRunsTheDemoInsteadAndSaysSo) {
  streamkit::ScratchDir dir("orvane-run");
  const std::string folder = dir.File("demo");
  const desktopkit::Output run = desktopkit::Run(
      {std::string(ORVANE_SOURCE_DIR) + "/scripts/run.sh", "--seconds", "30", "--dir", folder},
      {"DISPLAY=", "WAYLAND_DISPLAY=", "PULSE_SERVER=", "SDL_AUDIODRIVER="},
      std::chrono::minutes(10));
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("run.sh: no display: running the demo instead"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("demo: folder: " + folder), std::string::npos) << run.out;
  ASSERT_TRUE(std::filesystem::is_regular_file(folder + "/recording.wav")) << run.out;
  // The demo's stations were heard: each click waits a second before its station starts,
  // so a run of 30 s leaves each of them a few seconds (which of them are heard longest
  // is the machine's to say).
  const std::vector<int> tones = {kStation1, kStation2, kStation3, kStation5};
  const auto windows = streamkit::AnalyzePcm(
      WavSamples(streamkit::ReadFile(folder + "/recording.wav")), 2, 44100, 100, tones);
  size_t heard = 0;
  for (int tone : tones) heard += streamkit::CountTone(windows, tone);
  EXPECT_GE(heard, 50u);
}

}  // namespace
