// The sound output: rings, and devices played through SDL's disk driver into a file the
// test reads back and checks by frequency.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <thread>
#include <vector>

#include "platform/sound/Device.h"
#include "platform/sound/Ring.h"
#include "tests/streamkit/Process.h"
#include "tests/streamkit/SoundServer.h"
#include "tests/streamkit/Tones.h"

namespace {

using streamkit::Capture;

std::vector<int16_t> Sine(int frequency, int rate, int channels, double seconds,
                          double amplitude = 8000) {
  std::vector<int16_t> out;
  const size_t frames = size_t(seconds * rate);
  for (size_t i = 0; i < frames; ++i) {
    const double v = amplitude * std::sin(2 * std::numbers::pi * frequency * double(i) / rate);
    for (int c = 0; c < channels; ++c) out.push_back(int16_t(std::lround(v)));
  }
  return out;
}

std::shared_ptr<sound::Ring> ToneRing(int frequency, int rate, int channels, double seconds) {
  const auto pcm = Sine(frequency, rate, channels, seconds);
  auto ring = std::make_shared<sound::Ring>(pcm.size() * 2);
  EXPECT_EQ(ring->Write(pcm.data(), pcm.size() * 2), pcm.size() * 2);
  return ring;
}

// --- the ring

TEST(Ring, KeepsTheOrderAcrossTheWrap) {
  sound::Ring ring(10);
  std::string out;
  char buf[16];
  // Writes and reads of uneven sizes walk the cursors round the end several times.
  const std::string text = "abcdefghijklmnopqrstuvwxyz0123456789";
  size_t written = 0;
  for (size_t step : {7u, 3u, 9u, 1u, 10u, 6u}) {
    written += ring.Write(text.data() + written, std::min(step, text.size() - written));
    const size_t n = ring.Read(buf, 5);
    out.append(buf, n);
  }
  while (const size_t n = ring.Read(buf, sizeof buf)) out.append(buf, n);
  EXPECT_EQ(out, text.substr(0, written));
}

TEST(Ring, WriteTakesOnlyWhatFits) {
  sound::Ring ring(8);
  EXPECT_EQ(ring.Write("0123456789", 10), 8u);
  EXPECT_EQ(ring.Free(), 0u);
  EXPECT_EQ(ring.Write("x", 1), 0u);
  char buf[8];
  EXPECT_EQ(ring.Read(buf, 3), 3u);
  EXPECT_EQ(ring.Used(), 5u);
  EXPECT_EQ(ring.BytesRead(), 3u);
  ring.Clear();
  EXPECT_EQ(ring.Used(), 0u);
}

TEST(Ring, CloseReleasesAWriterWaitingForRoom) {
  sound::Ring ring(4);
  std::atomic<int> result{-1};
  std::thread writer([&] { result = ring.WriteAll("0123456789", 10) ? 1 : 0; });
  ASSERT_TRUE(streamkit::WaitUntil([&] { return ring.Used() == 4; }));
  ring.Close();
  writer.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(ring.Write("z", 1), 0u);
}

TEST(Ring, WriterWaitingForRoomGoesOnAsTheReaderTakes) {
  sound::Ring ring(4);
  const std::string text = "0123456789abcdef";
  std::thread writer([&] { EXPECT_TRUE(ring.WriteAll(text.data(), text.size())); });
  std::string out;
  char buf[3];
  ASSERT_TRUE(streamkit::WaitUntil(
      [&] {
        out.append(buf, ring.Read(buf, sizeof buf));
        return out.size() == text.size();
      },
      std::chrono::seconds(60), std::chrono::milliseconds(1)));
  writer.join();
  EXPECT_EQ(out, text);
}

// A decoder writing block by block into a full ring while the device takes small
// periods: it sleeps until a quarter of the ring is free, so each sleep is followed by
// at least a quarter less one block of writing, never by one block alone.
TEST(Ring, FullRingWakesItsWriterOnlyForAUsefulShare) {
  constexpr size_t kCapacity = 64 * 1024, kBlock = 4 * 1024, kPeriod = 1024;
  constexpr size_t kTotal = 8 * kCapacity;
  sound::Ring ring(kCapacity);
  std::thread writer([&] {
    const std::vector<char> block(kBlock, 'x');
    for (size_t written = 0; written < kTotal; written += kBlock)
      ASSERT_TRUE(ring.WriteAll(block.data(), block.size()));
  });
  ASSERT_TRUE(streamkit::WaitUntil([&] { return ring.Free() == 0; }));  // the writer must sleep
  size_t read = 0;
  char buf[kPeriod];
  ASSERT_TRUE(streamkit::WaitUntil(
      [&] {
        read += ring.Read(buf, sizeof buf);
        return read == kTotal;
      },
      std::chrono::seconds(60), std::chrono::milliseconds(1)));
  writer.join();
  // Waking at every free block would make it about kTotal / kBlock = 128 sleeps.
  EXPECT_GE(ring.WriterSleeps(), 1u);
  EXPECT_LE(ring.WriterSleeps(), kTotal / (kCapacity / 4 - kBlock) + 1);
}

TEST(Ring, WaitForUsedEndsAtTheEndMarkOrTheDeadline) {
  sound::Ring ring(100);
  ring.Write("abc", 3);
  EXPECT_FALSE(
      ring.WaitForUsed(50, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
  std::thread marker([&] { ring.MarkEnd(); });
  EXPECT_FALSE(ring.WaitForUsed(50, std::chrono::steady_clock::now() + std::chrono::hours(1)));
  marker.join();
  EXPECT_TRUE(ring.IsEnded());
  EXPECT_TRUE(ring.WaitForUsed(3, std::chrono::steady_clock::now()));
}

TEST(Ring, PullHandsOutWholeFramesOnly) {
  sound::Ring ring(64);
  const int16_t samples[5] = {1, 2, 3, 4, 5};  // two stereo frames and half of a third
  ring.Write(samples, sizeof samples);
  int16_t out[8] = {};
  EXPECT_EQ(ring.Pull(out, 4, 2), 2u);
  EXPECT_EQ(out[3], 4);
  EXPECT_EQ(ring.Used(), 2u);
}

struct GainCase {
  int hundredthsDb;
  float gain;
};
class GainTest : public ::testing::TestWithParam<GainCase> {};
TEST_P(GainTest, HundredthsOfADecibelBecomeAFactor) {
  EXPECT_NEAR(sound::Source::Gain(GetParam().hundredthsDb), GetParam().gain, 1e-3);
}
INSTANTIATE_TEST_SUITE_P(Levels, GainTest,
                         ::testing::Values(GainCase{0, 1.0f}, GainCase{300, 1.0f},
                                           GainCase{-600, 0.5012f}, GainCase{-2000, 0.1f},
                                           GainCase{-10000, 0.0f}, GainCase{-20000, 0.0f}));

// --- devices on the disk driver

class DiskDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", dir_.File("out.raw").c_str(), 1);
  }
  std::unique_ptr<sound::Device> Open(int rate, int channels) {
    std::string error;
    auto dev = sound::Device::Open(0, {rate, channels, 1024}, &error);
    EXPECT_TRUE(dev) << error;
    return dev;
  }
  Capture Captured(int rate, int channels) { return Capture(dir_.File("out.raw"), channels, rate); }

  // The frame where `tone` first sounds in the capture. The driver writes silence while
  // the device is still paused, for as long as the machine takes to get to Start.
  static size_t Onset(const Capture& cap, int tone) {
    size_t at = 0;
    const bool found = streamkit::WaitUntil([&] {
      const auto windows = cap.Analyze(0, cap.Frames(), 20, {tone});
      for (const auto& w : windows)
        if (w.tone == tone) {
          at = size_t(w.start * cap.Rate());
          return true;
        }
      return false;
    });
    EXPECT_TRUE(found) << "the tone " << tone << " never sounded";
    return at;
  }

  streamkit::ScratchDir dir_;
};

TEST_F(DiskDeviceTest, DefaultDeviceComesFirst) {
  const auto list = sound::EnumerateDevices();
  ASSERT_FALSE(list.empty());
  EXPECT_TRUE(list[0].isDefault);
  for (size_t i = 1; i < list.size(); ++i) EXPECT_FALSE(list[i].isDefault);
}

TEST_F(DiskDeviceTest, NoSuchDeviceFailsWithAReason) {
  std::string error;
  EXPECT_FALSE(sound::Device::Open(99, {}, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(sound::Device::Open(0, {0, 2, 1024}, &error));
}

TEST_F(DiskDeviceTest, PlaysARingThenSilenceWhenItRunsDry) {
  auto dev = Open(44100, 2);
  ASSERT_TRUE(dev);
  dev->AddSource(ToneRing(440, 44100, 2, 1.0));
  dev->Start();
  const Capture cap = Captured(44100, 2);
  const size_t onset = Onset(cap, 440);
  ASSERT_TRUE(cap.WaitForFrames(onset + cap.FramesFor(2.0)));
  dev.reset();
  const auto windows = cap.Analyze(onset, cap.FramesFor(2.0), 100, {440, 1000});
  ASSERT_EQ(windows.size(), 20u);
  EXPECT_GE(streamkit::CountTone(windows, 440), 9u);
  EXPECT_EQ(streamkit::CountTone(windows, 1000), 0u);
  for (size_t i = 12; i < 20; ++i) EXPECT_EQ(windows[i].tone, 0) << "at " << windows[i].start;
}

TEST_F(DiskDeviceTest, OpensInTheAskedFormat) {
  auto dev = Open(48000, 1);
  ASSERT_TRUE(dev);
  EXPECT_EQ(dev->GetFormat().rate, 48000);
  EXPECT_EQ(dev->GetFormat().channels, 1);
  dev->AddSource(ToneRing(1000, 48000, 1, 2.0));
  dev->Start();
  const Capture cap = Captured(48000, 1);
  const size_t onset = Onset(cap, 1000);
  ASSERT_TRUE(cap.WaitForFrames(onset + cap.FramesFor(1.0)));
  const auto windows = cap.Analyze(onset, cap.FramesFor(1.0), 100, {440, 1000});
  EXPECT_GE(streamkit::CountTone(windows, 1000), 9u);
}

TEST_F(DiskDeviceTest, MixesSourcesEachAtItsVolume) {
  auto dev = Open(44100, 2);
  ASSERT_TRUE(dev);
  auto low = ToneRing(1000, 44100, 2, 2.0);
  low->SetVolume(-600);  // half the amplitude
  dev->AddSource(ToneRing(440, 44100, 2, 2.0));
  dev->AddSource(low);
  dev->Start();
  const Capture cap = Captured(44100, 2);
  const size_t onset = Onset(cap, 440);
  ASSERT_TRUE(cap.WaitForFrames(onset + cap.FramesFor(1.5)));
  const auto pcm = cap.Read(onset + cap.FramesFor(0.5), cap.FramesFor(1.0));
  std::vector<float> left;
  for (size_t i = 0; i < pcm.size(); i += 2) left.push_back(pcm[i]);
  const double a440 = streamkit::ToneAmplitude(left.data(), left.size(), 44100, 440);
  const double a1000 = streamkit::ToneAmplitude(left.data(), left.size(), 44100, 1000);
  EXPECT_NEAR(a440, 8000, 400);
  EXPECT_NEAR(a1000 / a440, 0.501, 0.03);
}

TEST_F(DiskDeviceTest, RemovedSourceIsNotHeardAfterwards) {
  auto dev = Open(44100, 2);
  ASSERT_TRUE(dev);
  auto ring = ToneRing(440, 44100, 2, 10.0);
  dev->AddSource(ring);
  dev->Start();
  const Capture cap = Captured(44100, 2);
  ASSERT_TRUE(streamkit::WaitUntil([&] { return dev->FramesPlayed() >= 44100 / 2; }));
  dev->RemoveSource(ring.get());
  const size_t inFile = cap.Frames();
  EXPECT_GT(ring->Used(), 0u);     // the tone was still going
  EXPECT_EQ(ring.use_count(), 1);  // the device let go of it
  // Up to the removal the tone played...
  const auto before = cap.Analyze(inFile - cap.FramesFor(0.3), cap.FramesFor(0.3), 100, {440});
  EXPECT_EQ(streamkit::CountTone(before, 440), before.size());
  // ...and after the period the driver may still have been writing, only silence.
  const size_t from = inFile + 2 * size_t(dev->GetFormat().periodFrames);
  ASSERT_TRUE(cap.WaitForFrames(from + cap.FramesFor(1.0)));
  const auto after = cap.Analyze(from, cap.FramesFor(1.0), 50, {440});
  ASSERT_EQ(after.size(), 20u);
  for (const auto& w : after) EXPECT_EQ(w.tone, 0) << "at " << w.start;
}

TEST(DummyDevice, RunsInRealTimeWithoutHardware) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  auto dev = sound::Device::Open(0, {44100, 2, 1024});
  ASSERT_TRUE(dev);
  auto ring = ToneRing(440, 44100, 2, 0.5);
  dev->AddSource(ring);
  const auto started = std::chrono::steady_clock::now();
  dev->Start();
  EXPECT_TRUE(streamkit::WaitUntil([&] { return ring->Used() == 0; }));
  EXPECT_TRUE(streamkit::WaitUntil([&] { return dev->FramesPlayed() >= 44100 / 2; }));
  // In real time: half a second of sound takes half a second, less the periods taken
  // at the start (a loaded machine only makes it slower).
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, std::chrono::milliseconds(500 - 2 * 1024 * 1000 / 44100));
}

// Through a sound server, as on a desktop: PulseAudio with a null sink, which no other
// client holds at a short latency.
class ServerDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_THREAD__)
    // PulseAudio's client library and SDL's back-end over it meet under the library's
    // own locks, which ThreadSanitizer cannot see: it would report their every handover.
    GTEST_SKIP() << "PulseAudio's client library is not instrumented for ThreadSanitizer";
#endif
    ASSERT_TRUE(pulse_.Start()) << pulse_.Error();
    for (const auto& [name, value] : pulse_.ClientEnvironment()) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  streamkit::SoundServer pulse_;
};

TEST_F(ServerDeviceTest, StartedDeviceTakesSoundAtItsPaceFromTheStart) {
  // A new stream's first period is taken at once, and then, while the sink plays out the
  // long block it began before the stream came, nothing: a started device has come
  // through that, or a buffer played on it would stand still.
  for (int round = 0; round < 3; ++round) {
    std::string error;
    auto dev = sound::Device::Open(0, {44100, 2, 1024}, &error);
    ASSERT_TRUE(dev) << error;
    EXPECT_EQ(dev->GetDriver(), "pulseaudio");
    dev->Start();
    EXPECT_GE(dev->FramesPlayed(), 2u * uint64_t(dev->GetFormat().periodFrames))
        << "round " << round;
    EXPECT_FALSE(dev->Lost());
  }
}

TEST_F(ServerDeviceTest, DeviceWhoseServerDiesIsLostAndANewOneOpensOnceItIsBack) {
  auto dev = sound::Device::Open(0, {44100, 2, 1024});
  ASSERT_TRUE(dev);
  dev->Start();
  pulse_.Stop();
  EXPECT_TRUE(streamkit::WaitUntil([&] { return dev->Lost(); }));
  dev.reset();
  EXPECT_FALSE(sound::Device::Open(0, {44100, 2, 1024}));
  ASSERT_TRUE(pulse_.Start()) << pulse_.Error();
  auto again = sound::Device::Open(0, {44100, 2, 1024});
  ASSERT_TRUE(again);
  again->AddSource(ToneRing(440, 44100, 2, 1.0));
  again->Start();
  EXPECT_FALSE(again->Lost());
  EXPECT_TRUE(streamkit::WaitUntil([&] { return again->FramesPlayed() >= 44100 / 2; }));
}

TEST_F(ServerDeviceTest, DeviceWhoseServerDiesTakesItsSourcesSoundOnAtItsPace) {
  // A writer waits for room in the ring the device plays: once the server is gone, the
  // device goes on taking the sound at the pace it would have played it, so the writer
  // is neither left waiting for ever nor run through at once.
  auto dev = sound::Device::Open(0, {44100, 2, 1024});
  ASSERT_TRUE(dev);
  const auto pcm = Sine(440, 44100, 2, 3.0);
  const size_t bytes = pcm.size() * sizeof(int16_t);
  auto ring = std::make_shared<sound::Ring>(44100 / 4 * 4);  // a quarter of a second
  dev->AddSource(ring);
  dev->Start();
  std::atomic<bool> written{false};
  std::thread writer([&] {
    ring->WriteAll(pcm.data(), bytes);
    written = true;
  });
  pulse_.Stop();
  const bool lost = streamkit::WaitUntil([&] { return dev->Lost(); });
  const uint64_t readWhenLost = ring->BytesRead();
  const auto lostAt = std::chrono::steady_clock::now();
  const bool done = lost && streamkit::WaitUntil([&] { return written.load(); });
  const auto took = std::chrono::steady_clock::now() - lostAt;
  const uint64_t readSince = ring->BytesRead() - readWhenLost;
  ring->Close();  // lets a writer still waiting go
  writer.join();
  ASSERT_TRUE(lost);
  ASSERT_TRUE(done) << "the writer still waits, " << ring->BytesRead() << " of " << bytes
                    << " bytes taken";
  ASSERT_GT(readSince, ring->Capacity()) << "the server went too late for the case";
  // Not faster than the sound plays (four bytes a frame), give or take a period.
  const double seconds = std::chrono::duration<double>(took).count();
  EXPECT_LE(double(readSince), (seconds + 2 * 1024.0 / 44100) * 44100 * 4)
      << readSince << " bytes in " << seconds << " s";
}

// A source whose pull is held up once, as the device's thread is on a busy machine.
class HeldUpOnce : public sound::Source {
 public:
  HeldUpOnce(std::shared_ptr<sound::Ring> ring, size_t afterFrames, std::chrono::milliseconds hold)
      : ring_(std::move(ring)), after_(afterFrames), hold_(hold) {}
  size_t Pull(int16_t* dst, size_t frames, int channels) override {
    if (!held_ && pulled_ >= after_) {
      held_ = true;
      std::this_thread::sleep_for(hold_);
    }
    const size_t got = ring_->Pull(dst, frames, channels);
    pulled_ += got;
    return got;
  }
  std::atomic<bool> held_{false};

 private:
  std::shared_ptr<sound::Ring> ring_;
  const size_t after_;
  const std::chrono::milliseconds hold_;
  size_t pulled_ = 0;  // only on the device's thread
};

TEST_F(ServerDeviceTest, ThreadHeldUpForThreePeriodsIsNotHeard) {
  // The server holds several periods of the stream, not one: a thread late by three
  // periods (70 ms) still leaves it sound to play.
  streamkit::ScratchDir dir("sound-held-up");
  const std::string file = dir.File("played.raw");
  streamkit::MonitorRecorder recorder(pulse_, file);
  ASSERT_TRUE(recorder.WaitUntilRecording());
  auto dev = sound::Device::Open(0, {44100, 2, 1024});
  ASSERT_TRUE(dev);
  const auto period = std::chrono::milliseconds(1024 * 1000 / 44100);
  auto source = std::make_shared<HeldUpOnce>(ToneRing(440, 44100, 2, 2.0), 44100, 3 * period);
  dev->AddSource(source);
  dev->Start();
  ASSERT_TRUE(streamkit::WaitUntil([&] { return dev->FramesPlayed() >= 44100 * 2 + 44100 / 2; }));
  ASSERT_TRUE(source->held_);
  dev.reset();
  // The tone from its first to its last loud sample, with no run of silence inside.
  const std::string raw = streamkit::ReadFile(file);
  std::vector<int16_t> left(raw.size() / 4);
  for (size_t i = 0; i < left.size(); ++i) std::memcpy(&left[i], raw.data() + i * 4, 2);
  auto loud = [](int16_t v) { return std::abs(int(v)) > 1000; };
  const auto first = std::find_if(left.begin(), left.end(), loud);
  const auto last = std::find_if(left.rbegin(), left.rend(), loud).base();
  ASSERT_GT(last - first, 44100 * 3 / 2) << "the tone was not heard";
  size_t run = 0, longest = 0;
  for (auto it = first; it != last; ++it) {
    run = std::abs(int(*it)) < 30 ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  // A 440 Hz tone at this level is that quiet for one sample at a crossing.
  EXPECT_LE(longest, 2u) << "a gap of " << longest << " frames in the tone";
}

}  // namespace
