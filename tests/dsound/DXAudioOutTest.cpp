// TDXAudioOut over the memory source, played into SDL's disk driver: what reaches the
// device, the sizes computed from Latency, the wave format chosen, silence for 8-bit
// input, the drain, the device that stops taking data, an input that stalls, and the
// device table. The test's thread is the main thread and runs the synchronized calls while
// it waits, as the program's loop does.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include "audio/dsound/TDXAudioOut.h"
#include "audio/dsound/VolumeCurve.h"
#include "audio/framework/TEventHandler.h"
#include "platform/dsound/DSound.h"
#include "tests/fixtures/EventPump.h"
#include "tests/fixtures/MemorySource.h"
#include "tests/fixtures/PassStage.h"
#include "tests/streamkit/Process.h"
#include "tests/streamkit/Tones.h"

using fixtures::PumpUntil;
using fixtures::TMemorySource;

namespace {

// A pass-through stage that notes the read-ahead requests on their way to the source.
class TPrefetchSpy : public fixtures::TPassStage {
 public:
  std::atomic<int> Requests{0};
  std::atomic<uint32_t> LastRequest{0};
  void Prefetch(uint32_t Bytes) override {
    ++Requests;
    LastRequest = Bytes;
    TPassStage::Prefetch(Bytes);
  }
};

// Interleaved 16-bit samples of a sine, as bytes.
std::vector<uint8_t> Tone(int frequency, double seconds, int channels = 2, int rate = 44100,
                          double amplitude = 12000) {
  std::vector<uint8_t> out;
  const size_t frames = size_t(seconds * rate);
  for (size_t i = 0; i < frames; ++i) {
    const auto v = int16_t(
        std::lround(amplitude * std::sin(2 * std::numbers::pi * frequency * double(i) / rate)));
    for (int c = 0; c < channels; ++c) {
      out.push_back(uint8_t(uint16_t(v) & 0xFF));
      out.push_back(uint8_t(uint16_t(v) >> 8));
    }
  }
  return out;
}

class DXAudioOut : public testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", dir_.File("out.raw").c_str(), 1);
    dsound::FreezePlayCursors(false);
    source = std::make_unique<TMemorySource>();
    spy = std::make_unique<TPrefetchSpy>();
    spy->SetInput(source.get());
    out = std::make_unique<TDXAudioOut>(nullptr);
    out->SetInput(spy.get());
    out->OnDone = [this](TComponent*) { ++dones; };
    out->OnThreadException = [this](TComponent*) {
      ++failures;
      errorText = out->LastErrorText;
    };
    out->OnUnderrun = [this](TComponent*) { ++underruns; };
  }
  void TearDown() override {
    out.reset();
    spy.reset();
    source.reset();
    dsound::FreezePlayCursors(false);
  }

  // Starts a run and waits for its end (OnDone).
  void Play() {
    const int before = dones;
    out->StartOutput();
    ASSERT_TRUE(PumpUntil([&] { return dones > before; })) << "the run never ended";
  }

  streamkit::Capture Captured(int channels, int rate) {
    return streamkit::Capture(dir_.File("out.raw"), channels, rate);
  }

  streamkit::ScratchDir dir_;
  std::unique_ptr<TMemorySource> source;
  std::unique_ptr<TPrefetchSpy> spy;
  std::unique_ptr<TDXAudioOut> out;
  int dones = 0;
  int failures = 0;
  int underruns = 0;
  AnsiString errorText;
};

TEST_F(DXAudioOut, DefaultsAfterConstruction) {
  EXPECT_EQ(out->DeviceNumber, 0);
  EXPECT_EQ(out->FramesInBuffer, 24576u);
  EXPECT_EQ(out->Latency, 80u);
  EXPECT_EQ(out->PollingInterval, 100u);
  EXPECT_TRUE(out->PrefetchData);
  EXPECT_EQ(out->GetVolume(), 0);
  EXPECT_GE(out->DeviceCount, 1);
  EXPECT_EQ(out->Devices.Entries[0].Guid, GUID_NULL);  // the default device, first
}

TEST_F(DXAudioOut, SixteenBitStereoReachesTheDeviceBitForBit) {
  // Counting bytes as samples (none of them 0 at the start), longer than the buffer, with
  // a buffer of a second so that the drain plays the end out.
  std::vector<uint8_t> data(size_t(44100 * 1.5) * 4);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(1 + i % 251);
  source->SetData(data);
  out->Latency = 1000;
  Play();
  EXPECT_EQ(failures, 0) << errorText;
  EXPECT_EQ(underruns, 0);

  const auto cap = Captured(2, 44100);
  const auto pcm = cap.Read(0, cap.Frames());
  const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
  const size_t total = pcm.size() * 2;
  size_t onset = 0;
  while (onset < total && bytes[onset] == 0) ++onset;
  onset -= onset % 4;
  ASSERT_GE(total, onset + data.size()) << "the end was not played";
  EXPECT_EQ(std::memcmp(bytes + onset, data.data(), data.size()), 0);
  // After the data, the silence the drain kept behind it.
  const size_t after = onset + data.size();
  const size_t tail = std::min<size_t>(total - after, 4410 * 4);
  for (size_t i = 0; i < tail; ++i) ASSERT_EQ(bytes[after + i], 0) << "at " << i;
}

struct LatencyCase {
  uint32_t latency;
  uint32_t framesSet, pollSet;  // values set before the start
  uint32_t rate, channels, bits;
  uint32_t frames, poll, transfer;  // after the start
  uint32_t latencyAfter;
};

// What the output reads ahead while it waits one polling interval: three quarters of the
// sound the interval lasts. The interval is counted in whole frames, its bytes are cut
// in quarters (rounded down) and three of them taken, cut back to whole frames.
uint32_t ReadAheadBytes(uint32_t pollMs, uint32_t rate, uint32_t channels, uint32_t bits) {
  const uint32_t frameBytes = channels * bits / 8;
  const uint32_t intervalFrames = pollMs * rate / 1000;
  const uint32_t quarter = intervalFrames * frameBytes / 4;
  return 3 * quarter / frameBytes * frameBytes;
}

class Latencies : public DXAudioOut, public testing::WithParamInterface<LatencyCase> {};

TEST_P(Latencies, SizesFollowTheLatency) {
  const LatencyCase& c = GetParam();
  source->Rate = c.rate;
  source->Channels = c.channels;
  source->Bits = c.bits;
  // Long enough for a few polls after the buffer is full.
  const uint32_t frameBytes = c.channels * c.bits / 8;
  source->SetData(std::vector<uint8_t>(size_t(c.frames) * frameBytes * 3, 0));
  out->Latency = c.latency;
  out->SetFramesInBuffer(c.framesSet);
  out->PollingInterval = c.pollSet;
  Play();
  EXPECT_EQ(failures, 0) << errorText;
  EXPECT_EQ(out->Latency, c.latencyAfter);
  EXPECT_EQ(out->FramesInBuffer, c.frames);
  EXPECT_EQ(out->PollingInterval, c.poll);
  EXPECT_EQ(out->TransferBytes, c.transfer);
  EXPECT_GT(spy->Requests, 0);
  EXPECT_EQ(spy->LastRequest, ReadAheadBytes(c.poll, c.rate, c.channels, c.bits));
}

INSTANTIATE_TEST_SUITE_P(Cases, Latencies,
                         testing::Values(
                             // The chain holder's settings: 100 ms at 44100 Hz, 16-bit stereo.
                             LatencyCase{100, 6000, 80, 44100, 2, 16, 4410, 33, 17640, 100},
                             // Raised to 10 ms.
                             LatencyCase{5, 6000, 80, 44100, 2, 16, 441, 3, 1764, 10},
                             // 0: the frames and the interval as set.
                             LatencyCase{0, 8820, 20, 44100, 2, 16, 8820, 20, 35280, 0},
                             // 8-bit mono at 22050 Hz: 5512.5 frames cut to 5512.
                             LatencyCase{250, 6000, 80, 22050, 1, 8, 5512, 83, 5512, 250}));

struct FormatCase {
  uint32_t channels, bits;
  WORD tag;
  WORD cbSize;
  DWORD mask;
};

class Formats : public DXAudioOut, public testing::WithParamInterface<FormatCase> {};

TEST_P(Formats, WaveFormatIsChosenByChannelsAndWidth) {
  const FormatCase& c = GetParam();
  source->Channels = c.channels;
  source->Bits = c.bits;
  source->Rate = 22050;
  // Shorter than the buffer: the run ends in its first block.
  source->SetData(std::vector<uint8_t>(size_t(c.channels * c.bits / 8) * 1000, 0));
  out->Latency = 100;
  Play();
  EXPECT_EQ(failures, 0) << errorText;
  // The record is packed: its fields are copied out before they are compared.
  const WAVEFORMATEXTENSIBLE f = out->WaveFormat;
  const unsigned tag = f.Format.wFormatTag, cbSize = f.Format.cbSize, channels = f.Format.nChannels,
                 rate = f.Format.nSamplesPerSec, bits = f.Format.wBitsPerSample,
                 align = f.Format.nBlockAlign, bytesPerSecond = f.Format.nAvgBytesPerSec,
                 mask = f.dwChannelMask, valid = f.Samples.wValidBitsPerSample;
  const GUID sub = f.SubFormat;
  EXPECT_EQ(tag, c.tag);
  EXPECT_EQ(cbSize, c.cbSize);
  EXPECT_EQ(channels, c.channels);
  EXPECT_EQ(rate, 22050u);
  EXPECT_EQ(bits, c.bits);
  EXPECT_EQ(align, c.channels * c.bits / 8);
  EXPECT_EQ(bytesPerSecond, c.channels * c.bits / 8 * 22050);
  if (c.tag == WAVE_FORMAT_EXTENSIBLE) {
    EXPECT_EQ(mask, c.mask);
    EXPECT_EQ(sub, KSDATAFORMAT_SUBTYPE_PCM);
    EXPECT_EQ(valid, 0u);
  } else {
    EXPECT_EQ(sub, GUID_NULL);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Formats,
                         testing::Values(FormatCase{1, 8, WAVE_FORMAT_PCM, 0, 0},
                                         FormatCase{2, 16, WAVE_FORMAT_PCM, 0, 0},
                                         FormatCase{2, 32, WAVE_FORMAT_PCM, 0, 0},
                                         FormatCase{1, 24, WAVE_FORMAT_EXTENSIBLE, 22, 0},
                                         FormatCase{2, 24, WAVE_FORMAT_EXTENSIBLE, 22, 0x3},
                                         FormatCase{3, 16, WAVE_FORMAT_EXTENSIBLE, 22, 0},
                                         FormatCase{4, 16, WAVE_FORMAT_EXTENSIBLE, 22, 0},
                                         FormatCase{5, 8, WAVE_FORMAT_EXTENSIBLE, 22, 0},
                                         FormatCase{6, 16, WAVE_FORMAT_EXTENSIBLE, 22, 0x3F},
                                         FormatCase{8, 16, WAVE_FORMAT_EXTENSIBLE, 22, 0xFF}));

// The drain lets every byte written reach the device, whatever the buffer's length: the
// data's last 100 ms, marked with a byte that occurs nowhere else, are all played.
struct DrainCase {
  uint32_t latency;  // ms: the buffer's length
  double seconds;    // of data
};

void PrintTo(const DrainCase& c, std::ostream* os) {
  *os << c.latency << " ms buffer, " << c.seconds << " s of data";
}

class Drains : public DXAudioOut, public testing::WithParamInterface<DrainCase> {};

TEST_P(Drains, PlayAllThatWasWritten) {
  const DrainCase& c = GetParam();
  constexpr uint8_t kMark = 0xFE;     // counting bytes run from 1 to 251
  constexpr size_t kTail = 4410 * 4;  // 100 ms
  std::vector<uint8_t> data(size_t(44100 * c.seconds) * 4);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = i + kTail < data.size() ? uint8_t(1 + i % 251) : kMark;
  source->SetData(data);
  out->Latency = c.latency;
  Play();
  EXPECT_EQ(failures, 0) << errorText;

  // The run has closed the device: the capture holds all it will ever hold. (A loaded
  // machine may underrun a short buffer on the way, so only the end is counted.)
  const auto cap = Captured(2, 44100);
  const auto pcm = cap.Read(0, cap.Frames());
  const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
  size_t marked = 0;
  for (size_t i = 0; i < pcm.size() * 2; ++i) marked += bytes[i] == kMark;
  EXPECT_GE(marked, kTail) << "the last " << (kTail - std::min(marked, kTail)) / 4
                           << " frames were not played";
}

INSTANTIATE_TEST_SUITE_P(Cases, Drains,
                         testing::Values(
                             // The chain holder's buffer: shorter than half a second.
                             DrainCase{100, 0.75},
                             // 1.4 s: more than whole seconds.
                             DrainCase{1400, 2.0},
                             // An input that ends within the first block.
                             DrainCase{1000, 0.3}));

TEST_F(DXAudioOut, EightBitInputIsFollowedBySilenceNotZeroBytes) {
  source->Channels = 1;
  source->Bits = 8;
  source->SetData(std::vector<uint8_t>(size_t(44100 * 1.5), 200));
  out->Latency = 1000;
  Play();
  EXPECT_EQ(failures, 0) << errorText;
  EXPECT_EQ(out->SilenceByte, 128);
  const auto cap = Captured(1, 44100);
  const auto pcm = cap.Read(0, cap.Frames());
  size_t onset = 0;
  while (onset < pcm.size() && pcm[onset] == 0) ++onset;
  const size_t end = onset + size_t(44100 * 1.5);
  ASSERT_GT(pcm.size(), end + 4410);
  for (size_t i = onset; i < end; ++i) ASSERT_EQ(pcm[i], 72 * 256) << "at " << i;
  // Byte 128 is silence; a zero byte would be heard at full negative level.
  for (size_t i = end; i < pcm.size(); ++i) ASSERT_EQ(pcm[i], 0) << "at " << i;
}

TEST_F(DXAudioOut, InvalidDeviceNumberFailsTheStartAndEndsTheInputsRun) {
  source->SetData(Tone(440, 0.1));
  for (int32_t number : {-1, out->DeviceCount, 16}) {
    out->SetDeviceNumber(number);
    failures = 0;
    Play();
    EXPECT_EQ(failures, 1) << number;
    EXPECT_EQ(errorText, "Invalid device number") << number;
    EXPECT_FALSE(spy->Busy) << number;
  }
  EXPECT_EQ(source->Opens, 0);  // never started, so never opened
}

TEST_F(DXAudioOut, FramesInBufferIsKeptWhilePlaying) {
  source->SetData(Tone(440, 5.0));
  out->Latency = 0;
  out->SetFramesInBuffer(4410);
  out->PollingInterval = 20;
  out->StartOutput();
  ASSERT_TRUE(PumpUntil([&] { return spy->Requests > 0; }));
  out->SetFramesInBuffer(100);
  EXPECT_EQ(out->FramesInBuffer, 4410u);
  out->StopOutput(false);
  out->SetFramesInBuffer(100);
  EXPECT_EQ(out->FramesInBuffer, 100u);
}

// The program's volume on the output's scale: the cube of the slider in hundredths of a
// decibel, so that the factor the stand-in scales the samples by is (percent / 100)^3;
// silence at the lowest level the buffer takes, which the curve reaches below 2.2 %.
TEST(VolumeCurve, PercentToLevel) {
  const struct {
    double percent;
    int32_t level;
  } cases[] = {{-5, -10000}, {0, -10000}, {1, -10000}, {2, -10000},  {2.2, -9945}, {3, -9137},
               {5, -7806},   {10, -6000}, {25, -3612}, {30, -3137},  {50, -1806},  {75, -750},
               {95, -134},   {100, 0},    {150, 0},    {NAN, -10000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.percent);
    const int32_t level = audsound::LevelOfPercent(c.percent);
    EXPECT_EQ(level, c.level);
    EXPECT_GE(level, DSBVOLUME_MIN);
    EXPECT_LE(level, DSBVOLUME_MAX);
    // The factor of that level is the cube of the slider, to a hundredth of a decibel.
    if (c.percent >= 2.2 && c.percent <= 100)
      EXPECT_NEAR(std::pow(10.0, level / 2000.0) / std::pow(c.percent / 100.0, 3), 1.0, 0.0012);
  }
}

// The program sets the volume from its main thread while the worker plays: stored at
// once, applied by the worker at its next step, heard without a new start.
TEST_F(DXAudioOut, VolumeSetWhilePlayingIsHeardWithoutANewStart) {
  // A steady level: every sample 16000, 4 s.
  std::vector<uint8_t> data;
  for (size_t i = 0; i < 44100 * 4 * 2; ++i) {
    data.push_back(0x80);  // 16000 = 0x3E80
    data.push_back(0x3E);
  }
  source->SetData(data);
  out->Latency = 100;
  out->SetVolume(-600);  // while idle: the start applies it
  out->StartOutput();
  const auto cap = Captured(2, 44100);
  // Heard at -6 dB from the first sample on.
  ASSERT_TRUE(PumpUntil([&] { return cap.Frames() > 44100 / 2; }));
  size_t onset = 0;
  {
    const auto pcm = cap.Read(0, cap.Frames());
    while (onset < pcm.size() && pcm[onset] == 0) ++onset;
    ASSERT_LT(onset, pcm.size());
    const size_t frames = std::min<size_t>(pcm.size() - onset, 4410 * 2);
    for (size_t i = onset; i < onset + frames; ++i)
      ASSERT_NEAR(pcm[i], 16000 * 0.50119, 1.5) << "at " << i;
  }
  // From the main thread while it plays.
  const size_t asked = cap.Frames();
  out->SetVolume(-1200);
  EXPECT_EQ(out->GetVolume(), -1200);
  ASSERT_TRUE(PumpUntil([&] { return cap.Frames() > asked + 44100 / 2; }));
  const auto pcm = cap.Read(asked, 44100 / 2);
  size_t changed = 0;
  while (changed < pcm.size() && std::abs(pcm[changed] - 16000 * 0.25119) > 1.5) ++changed;
  ASSERT_LT(changed, pcm.size()) << "never heard at -12 dB";
  // Generous: it came while the run went on, not at its end.
  EXPECT_LT(changed / 2, size_t(44100 / 4));
  for (size_t i = changed; i < pcm.size(); ++i)
    ASSERT_NEAR(pcm[i], 16000 * 0.25119, 1.5) << "at " << i;
  EXPECT_TRUE(out->Busy);  // the same run plays on
  out->StopOutput(false);
  EXPECT_EQ(failures, 0) << errorText;
}

TEST_F(DXAudioOut, DeviceThatStopsTakingDataEndsTheRunAfterTheSeventeenthWait) {
  source->SetData(Tone(440, 30.0));
  out->Latency = 300;  // 100 ms polls
  dsound::FreezePlayCursors(true);
  Play();
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(errorText, "Audio output error");
  // The cursor never moved, so nothing ran dry however late the polls came: seventeen
  // waits exactly, one read-ahead each.
  EXPECT_EQ(underruns, 0);
  EXPECT_EQ(spy->Requests, 17);
}

TEST_F(DXAudioOut, StalledInputGivesOneUnderrunThenSoundAgain) {
  // 440 Hz up to the stall, 1000 Hz after it.
  auto data = Tone(440, 1.0);
  const auto after = Tone(1000, 1.0);
  data.insert(data.end(), after.begin(), after.end());
  source->SetData(data);
  source->StallAt = 44100 * 4;
  out->Latency = 500;  // a loaded machine's late polls alone do not run it dry
  out->StartOutput();
  const auto cap = Captured(2, 44100);
  ASSERT_TRUE(PumpUntil([&] { return source->Stalled.load(); }));
  // The ring goes round several times with nothing new in it.
  const size_t frames = cap.Frames();
  ASSERT_TRUE(PumpUntil([&] { return cap.Frames() > frames + 3 * 22050; }));
  const size_t resumedAt = cap.Frames();
  source->Unstall();
  ASSERT_TRUE(PumpUntil([&] { return dones > 0; }));
  EXPECT_EQ(failures, 0) << errorText;
  EXPECT_EQ(underruns, 1);
  // The second of 1000 Hz, all of it: 20 windows of 50 ms, a few of them cut where it
  // starts or by a gap of silence on a loaded machine.
  const auto windows = cap.Analyze(resumedAt, cap.Frames() - resumedAt, 50, {440, 1000});
  EXPECT_GE(streamkit::CountTone(windows, 1000), 17u)
      << streamkit::CountTone(windows, 0) << " silent of " << windows.size();
}

// A stream that stalls: the sound queued before the stall plays once, then the device
// plays silence (in the input's own silence) until data comes again.
struct StallCase {
  uint32_t channels, bits;
};

void PrintTo(const StallCase& c, std::ostream* os) {
  *os << c.bits << "-bit, " << c.channels << " channels";
}

class Stalls : public DXAudioOut, public testing::WithParamInterface<StallCase> {};

// 16-bit `Tone` samples in the width of the case (8-bit samples are unsigned).
std::vector<uint8_t> InWidth(const std::vector<uint8_t>& tone16, uint32_t bits) {
  if (bits == 16) return tone16;
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < tone16.size(); i += 2)
    out.push_back(uint8_t((int16_t(uint16_t(tone16[i] | (tone16[i + 1] << 8))) >> 8) + 128));
  return out;
}

TEST_P(Stalls, PlaySilenceAfterWhatWasQueuedNotTheLastSoundAgain) {
  const StallCase& c = GetParam();
  source->Channels = c.channels;
  source->Bits = c.bits;
  auto data = InWidth(Tone(440, 1.0, int(c.channels)), c.bits);
  const size_t stallAt = data.size();
  const auto after = InWidth(Tone(1000, 1.0, int(c.channels)), c.bits);
  data.insert(data.end(), after.begin(), after.end());
  source->SetData(data);
  source->StallAt = int64_t(stallAt);
  out->Latency = 100;  // the chain holder's buffer
  out->StartOutput();
  const auto cap = Captured(int(c.channels), 44100);
  ASSERT_TRUE(PumpUntil([&] { return source->Stalled.load(); }));
  // What was queued when the pull stalled (at most the 100 ms buffer) has played within
  // 300 ms; from there on the device must be quiet while the stall lasts.
  const size_t stalled = cap.Frames();
  const size_t from = stalled + 44100 * 3 / 10;
  ASSERT_TRUE(PumpUntil([&] { return cap.Frames() > from + 44100 * 3 / 2; }));
  const auto quiet = cap.Analyze(from, 44100 * 3 / 2, 50, {440, 1000});
  ASSERT_GE(quiet.size(), 25u);
  EXPECT_EQ(streamkit::CountTone(quiet, 0), quiet.size())
      << streamkit::CountTone(quiet, 440) << " windows of the last sound again, "
      << quiet.size() - streamkit::CountTone(quiet, 0) << " not silent, of " << quiet.size();

  // Data again: sound again.
  const size_t resumedAt = cap.Frames();
  source->Unstall();
  ASSERT_TRUE(PumpUntil([&] { return dones > 0; }));
  EXPECT_EQ(failures, 0) << errorText;
  // The second of 1000 Hz, all of it (as above).
  const auto windows = cap.Analyze(resumedAt, cap.Frames() - resumedAt, 50, {440, 1000});
  EXPECT_GE(streamkit::CountTone(windows, 1000), 17u)
      << streamkit::CountTone(windows, 0) << " silent of " << windows.size();
}

INSTANTIATE_TEST_SUITE_P(Cases, Stalls,
                         testing::Values(StallCase{2, 16},
                                         // Silence is 0x80 here, not 0.
                                         StallCase{1, 8}));

// The number of waits the thread of this process named `name` went into so far (its
// voluntary context switches); -1 when there is no such thread.
long WaitsOfThread(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (streamkit::ReadFile((task.path() / "comm").string()) != name + "\n") continue;
    std::ifstream status(task.path() / "status");
    const std::string key = "voluntary_ctxt_switches:";
    for (std::string line; std::getline(status, line);)
      if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return -1;
}

TEST_F(DXAudioOut, SilenceKeeperSleepsWhileTheStreamFlows) {
  // Every pull comes back at once: the keeper wakes for a pull and sleeps again at its
  // next look, a few waits for each poll of the output (two pulls), not one a tick.
  source->SetData(Tone(440, 8.0));
  out->Latency = 1500;  // a poll every 500 ms; the keeper's tick is 20 ms
  out->StartOutput();
  const auto cap = Captured(2, 44100);
  ASSERT_TRUE(PumpUntil([&] { return cap.Frames() > 44100; }));
  const long before = WaitsOfThread("orvane[silence]");
  ASSERT_GE(before, 0) << "no thread orvane[silence]";
  const int polls = spy->Requests;
  const size_t from = cap.Frames();
  ASSERT_TRUE(PumpUntil([&] { return cap.Frames() > from + 2 * 44100; }));
  const long waits = WaitsOfThread("orvane[silence]") - before;
  const int pollsMeanwhile = spy->Requests - polls;
  out->StopOutput(false);
  EXPECT_GE(pollsMeanwhile, 2);
  EXPECT_LE(waits, 4 * (pollsMeanwhile + 1))
      << waits << " waits of the keeper in " << pollsMeanwhile << " polls";
}

}  // namespace
