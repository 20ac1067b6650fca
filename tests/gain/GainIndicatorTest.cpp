// The gain indicator between the memory source and a test output: blocks pass through
// unchanged, levels of sine tones match the ReplayGain figures that FFmpeg's replaygain
// filter (a separate implementation of the analysis) gives for the same tones, the
// reporting period counts audio time, the final 0, refused starts, and a missing
// libgain that appears later (in a copy of this program in a folder of its own).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numbers>
#include <regex>
#include <string>
#include <vector>

#include "audio/gain/TGainIndicator.h"
#include "tests/fixtures/EventPump.h"
#include "tests/fixtures/MemorySource.h"
#include "tests/fixtures/PassStage.h"
#include "tests/fixtures/TestOutput.h"
#include "tests/streamkit/Process.h"

using fixtures::PumpUntil;
using fixtures::TMemorySource;
using fixtures::TTestOutput;

namespace {

// A 1 kHz sine of `amplitude` (on the 16-bit scale) as interleaved samples of `bits`
// bits (8-bit unsigned, the rest signed), `seconds` long.
std::vector<uint8_t> Sine(double amplitude, int channels, int bits, double seconds,
                          int rate = 44100, int frequency = 1000) {
  std::vector<uint8_t> out;
  const size_t frames = size_t(seconds * rate);
  for (size_t i = 0; i < frames; ++i) {
    const double v = amplitude * std::sin(2 * std::numbers::pi * frequency * double(i) / rate);
    for (int c = 0; c < channels; ++c) {
      if (bits == 8) {
        out.push_back(uint8_t(128 + std::lround(v / 256)));
        continue;
      }
      const auto s = int64_t(std::llround(v * std::pow(2.0, bits - 16)));
      for (int b = 0; b < bits / 8; ++b) out.push_back(uint8_t(uint64_t(s) >> (8 * b)));
    }
  }
  return out;
}

// FFmpeg's ReplayGain track gain of a stereo 1 kHz sine of `amplitude` (16-bit scale).
double FfmpegTrackGain(double amplitude) {
  streamkit::ScratchDir dir("gain");
  const std::string log = dir.File("log");
  char expr[64];
  std::snprintf(expr, sizeof expr, "%.9f*sin(2*PI*1000*t)", amplitude / 32768);
  const std::string cmd =
      std::string("ffmpeg -nostdin -hide_banner -nostats -f lavfi -i 'aevalsrc=") + expr + "|" +
      expr + ":s=44100:d=2' -af replaygain -f null - 2>'" + log + "'";
  if (std::system(cmd.c_str()) != 0) return NAN;
  std::smatch m;
  const std::string text = streamkit::ReadFile(log);
  if (!std::regex_search(text, m, std::regex("track_gain = ([-+0-9.]+) dB"))) return NAN;
  return std::stod(m[1]);
}

// The level a gain in dB reads as.
double LevelOf(double gain) {
  const double level = 32 - std::min(gain, 32.0);
  return level > 100 ? 0 : level;
}

class GainIndicator : public testing::Test {
 protected:
  void SetUp() override {
    source = std::make_unique<TMemorySource>();
    indicator = std::make_unique<TGainIndicator>(nullptr);
    indicator->SetInput(source.get());
    // The level is read on the worker right after each block has passed the indicator:
    // the handlers run later, when GainLevel may already hold a newer value.
    probe = std::make_unique<fixtures::TPassStage>();
    probe->SetInput(indicator.get());
    probe->AfterPull = [this](uint8_t*&, uint32_t& bytes) {
      if (bytes > 0) seen.push_back(indicator->GainLevel);
    };
    out = std::make_unique<TTestOutput>();
    out->SetInput(probe.get());
    out->Capture = true;
    out->OnDone = [this](TComponent*) { ++dones; };
    out->OnThreadException = [this](TComponent*) { errors.push_back(out->LastErrorText); };
    indicator->OnGainData = [this](TComponent* sender) {
      EXPECT_EQ(sender, indicator.get());
      ++reports;
    };
  }
  void TearDown() override {
    out.reset();
    probe.reset();
    indicator.reset();
    source.reset();
  }

  void Play() {
    const int before = dones;
    seen.clear();
    reports = 0;
    errors.clear();
    out->StartOutput();
    ASSERT_TRUE(PumpUntil([&] { return dones > before; })) << "the run never ended";
  }

  // The level after the last block of the run (the filters have long settled).
  double SteadyLevel() const { return seen.empty() ? NAN : seen.back(); }

  std::unique_ptr<TMemorySource> source;
  std::unique_ptr<TGainIndicator> indicator;
  std::unique_ptr<fixtures::TPassStage> probe;
  std::unique_ptr<TTestOutput> out;
  int dones = 0;
  int reports = 0;           // OnGainData events delivered
  std::vector<double> seen;  // GainLevel after each block, read on the worker
  std::vector<AnsiString> errors;
};

TEST_F(GainIndicator, BlocksPassThroughUnchanged) {
  const auto data = Sine(20000, 2, 16, 0.5);
  source->SetData(data);
  out->BlockBytes = 3000;  // not a multiple of anything in the stream
  Play();
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(out->Captured, data);
  EXPECT_GT(reports, 1);
}

TEST_F(GainIndicator, HandsOnTheInputsOwnBlock) {
  source->SetData(Sine(20000, 2, 16, 0.1));
  indicator->OnGainData = nullptr;
  indicator->BeginRead();
  uint8_t* block = nullptr;
  uint32_t bytes = 4000;
  indicator->ReadBlock(block, bytes);
  EXPECT_EQ(bytes, 4000u);
  EXPECT_EQ(block, source->Data->data());  // the same memory, no copy
  EXPECT_EQ(indicator->Position, 4000);
  EXPECT_EQ(indicator->Size, source->Size);
  indicator->EndRead();
  EXPECT_FALSE(indicator->Busy);
}

TEST_F(GainIndicator, LevelsOfSineTonesMatchTheReplayGainFigures) {
  out->BlockBytes = 4096;
  double previous = -1;
  for (double amplitude : {33.0, 328.0, 3277.0, 16384.0, 32767.0}) {
    const double gain = FfmpegTrackGain(amplitude);
    ASSERT_FALSE(std::isnan(gain)) << "ffmpeg gave no figure";
    source->SetData(Sine(amplitude, 2, 16, 1.0));
    Play();
    ASSERT_TRUE(errors.empty()) << errors[0];
    const double level = SteadyLevel();
    EXPECT_NEAR(level, LevelOf(gain), 0.3) << "amplitude " << amplitude << ", gain " << gain;
    EXPECT_GE(level, previous) << "a louder tone read lower, amplitude " << amplitude;
    previous = level;
    EXPECT_EQ(indicator->GainLevel, 0.0);  // the end of the run
  }
}

struct WidthCase {
  int channels;
  int bits;
};

class Widths : public GainIndicator, public testing::WithParamInterface<WidthCase> {};

TEST_P(Widths, EveryWidthAndMonoReadAsTheSameTone) {
  static const double expected = LevelOf(FfmpegTrackGain(16384));
  ASSERT_FALSE(std::isnan(expected));
  source->Channels = uint32_t(GetParam().channels);
  source->Bits = uint32_t(GetParam().bits);
  source->SetData(Sine(16384, GetParam().channels, GetParam().bits, 1.0));
  out->BlockBytes = uint32_t(GetParam().channels * GetParam().bits / 8 * 1024);  // whole frames
  Play();
  ASSERT_TRUE(errors.empty()) << errors[0];
  EXPECT_NEAR(SteadyLevel(), expected, 0.3);
}

INSTANTIATE_TEST_SUITE_P(Cases, Widths,
                         testing::Values(WidthCase{1, 16}, WidthCase{2, 8}, WidthCase{1, 8},
                                         WidthCase{2, 24}, WidthCase{2, 32}));

struct IntervalCase {
  uint32_t interval;
  uint32_t blockBytes;
  size_t reports;  // in one second of 16-bit stereo at 44100 Hz, before the final 0
};

class Intervals : public GainIndicator, public testing::WithParamInterface<IntervalCase> {};

TEST_P(Intervals, ReportsFollowAudioTime) {
  const IntervalCase& c = GetParam();
  source->SetData(Sine(8000, 2, 16, 1.0));
  out->BlockBytes = c.blockBytes;
  indicator->Interval = c.interval;
  Play();
  ASSERT_TRUE(errors.empty()) << errors[0];
  EXPECT_EQ(size_t(reports), c.reports + 1);  // and the final one
  EXPECT_EQ(indicator->GainLevel, 0.0);
  // The level changes only at a report; a period shorter than the analysis's 50 ms window
  // has no figure and reads 0.
  size_t changes = 0;
  for (size_t i = 1; i < seen.size(); ++i) changes += seen[i] != seen[i - 1];
  EXPECT_LE(changes, c.reports);
  if (c.interval >= 50) {
    EXPECT_GT(seen.back(), 0.0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Intervals,
    testing::Values(
        // 441 frames a block: 1000 units each, a report every 10th block.
        IntervalCase{100, 1764, 10},
        // 1024 frames a block: 2322 units each, a report every 3rd block, the rest dropped.
        IntervalCase{50, 4096, 14},
        // A report after every non-empty block (43 whole blocks and a short one).
        IntervalCase{0, 4096, 44}));

TEST_F(GainIndicator, MoreThanTwoChannelsCannotStart) {
  source->Channels = 3;
  source->SetData(std::vector<uint8_t>(6000, 0));
  Play();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Only mono or stereo soures are supported.");
  EXPECT_FALSE(indicator->Busy);
  EXPECT_EQ(source->Opens, source->Closes);  // the input's run was ended again
  EXPECT_EQ(out->BytesPulled, 0u);
}

TEST_F(GainIndicator, RateWithoutFiltersCannotStart) {
  source->Rate = 12345;
  source->SetData(std::vector<uint8_t>(6000, 0));
  Play();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0],
            "Failed to set up gain analysis. Possible cause: sample rate 12345 is not supported.");
  EXPECT_FALSE(indicator->Busy);
  EXPECT_EQ(source->Opens, source->Closes);
}

TEST_F(GainIndicator, SilenceReadsZero) {
  source->SetData(std::vector<uint8_t>(44100 * 4, 0));
  Play();
  ASSERT_GE(reports, 2);
  ASSERT_FALSE(seen.empty());
  for (double level : seen) EXPECT_EQ(level, 0.0);
}

// --- a missing library

// In the copy of this program the body runs with ORVANE_GAIN_CHILD naming the copy's
// folder; in the build folder it makes the copy and runs it.
TEST(MissingLibrary, EachStartFailsUntilTheLibraryAppears) {
  const char* childDir = std::getenv("ORVANE_GAIN_CHILD");
  if (!childDir) {
    streamkit::ScratchDir dir("gain-missing");
    const std::string copy = dir.File("gain_test");
    std::filesystem::copy_file("/proc/self/exe", copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    const std::string cmd = "env -u LD_LIBRARY_PATH ORVANE_GAIN_CHILD='" + dir.Path() +
                            "' ORVANE_GAIN_LIBRARY='" ORVANE_BIN_DIR "/libgain.so' '" + copy +
                            "' --gtest_filter=MissingLibrary.* > '" + dir.File("log") + "' 2>&1";
    const int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << streamkit::ReadFile(dir.File("log"));
    return;
  }

  TMemorySource source;
  source.SetData(Sine(8000, 2, 16, 0.3));
  TGainIndicator indicator(nullptr);
  indicator.SetInput(&source);
  TTestOutput out;
  out.SetInput(&indicator);
  int dones = 0, errors = 0, levels = 0;
  out.OnDone = [&](TComponent*) { ++dones; };
  out.OnThreadException = [&](TComponent*) {
    ++errors;
    EXPECT_EQ(out.LastErrorText, "Could not load the libgain.dll library.");
  };
  indicator.OnGainData = [&](TComponent*) { ++levels; };
  for (int run = 1; run <= 2; ++run) {
    out.StartOutput();
    ASSERT_TRUE(PumpUntil([&] { return dones == run; }));
    EXPECT_EQ(errors, run);
  }
  EXPECT_EQ(source.Opens, 0);  // nothing was started
  EXPECT_EQ(out.BytesPulled, 0u);

  // The library turns up beside the program: the next start uses it.
  std::filesystem::copy_file(std::getenv("ORVANE_GAIN_LIBRARY"),
                             std::string(childDir) + "/libgain.so");
  out.StartOutput();
  ASSERT_TRUE(PumpUntil([&] { return dones == 3; }));
  EXPECT_EQ(errors, 2);
  EXPECT_GT(levels, 1);
  EXPECT_EQ(out.BytesPulled, source.Data->size());
}

}  // namespace
