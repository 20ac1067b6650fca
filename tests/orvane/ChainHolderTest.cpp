// orvane's chain holder in this process: the chain it builds, a station played through
// it into SDL's disk driver, the stop of a selection, a station that never answers, and
// the shutdown while a station plays.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "audio/winmedia/WmaReader.h"
#include "platform/trace/Trace.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/SysUtils.h"
#include "shell/orvane/ChainHolder.h"
#include "tests/fixtures/EventPump.h"
#include "tests/streamkit/FaultServer.h"
#include "tests/streamkit/Icecast.h"
#include "tests/streamkit/Process.h"
#include "tests/streamkit/Tones.h"

namespace {

using streamkit::Codec;

constexpr int kTone440 = 440;
constexpr int kTone2500 = 2500;

class ChainHolder : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The calls of the runtime and of the sound device are traced for the whole suite:
    // the runtime keeps the setting it found when it was first loaded.
    traceDir_ = new streamkit::ScratchDir("orvane-chain-trace");
    setenv("ORVANE_TRACE", "wmvcore,dsound", 1);
    setenv("ORVANE_TRACE_FILE", TraceFile().c_str(), 1);
    trace::Reload();
    server_ = new streamkit::IcecastServer;
    ASSERT_TRUE(server_->Start({{"/a.mp3", Codec::Mp3, kTone440, 44100, 2, "A", ""},
                                {"/c.mp3", Codec::Mp3, kTone2500, 44100, 2, "C", ""}}))
        << server_->Error();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    unsetenv("ORVANE_TRACE");
    unsetenv("ORVANE_TRACE_FILE");
    trace::Reload();
    delete traceDir_;
    traceDir_ = nullptr;
  }
  static std::string TraceFile() { return traceDir_->File("trace.txt"); }

  void SetUp() override {
    ASSERT_NE(server_, nullptr);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", dir_.File("played.raw").c_str(), 1);
    threadsBefore_ = streamkit::ThreadCount();
    wmf_load_runtime();
    F = new TF();
  }
  void TearDown() override { ShutDown(); }

  // What the program does at its end: stop with waiting, then free the chain.
  void ShutDown() {
    if (F == nullptr) return;
    SoundOut->StopOutput(false);
    EXPECT_FALSE(SoundOut->Busy) << "stopped and waited for before the chain goes";
    delete F;
    F = nullptr;
    wmf_unload_runtime();
  }

  // Waits until the capture holds half a second of `tone` after frame `from`.
  bool Hears(int tone, size_t from) {
    streamkit::Capture capture(dir_.File("played.raw"), 2, 44100);
    return fixtures::PumpUntil([&] {
      const size_t frames = capture.Frames();
      if (frames < from + 4410) return false;
      return streamkit::CountTone(capture.Analyze(from, frames - from, 100, {kTone440, kTone2500}),
                                  tone) >= 5;
    });
  }

  static streamkit::IcecastServer* server_;
  static streamkit::ScratchDir* traceDir_;
  streamkit::ScratchDir dir_{"orvane-chain"};
  size_t threadsBefore_ = 0;
};
streamkit::IcecastServer* ChainHolder::server_ = nullptr;
streamkit::ScratchDir* ChainHolder::traceDir_ = nullptr;

TEST_F(ChainHolder, BuildsTheChainInOrderWithItsSettings) {
  EXPECT_EQ(WmaTap->Input, StreamIn);
  EXPECT_EQ(GainMeter->Input, WmaTap);
  EXPECT_EQ(SoundOut->Input, GainMeter);
  EXPECT_TRUE(StreamIn->EnableHTTP && StreamIn->EnableTCP && StreamIn->EnableUDP);
  EXPECT_EQ(StreamIn->MaxWaitMilliseconds, 10000u);
  EXPECT_EQ(StreamIn->StretchFactor, 1.0f);
  EXPECT_EQ(GainMeter->Interval, 50);
  EXPECT_EQ(SoundOut->DeviceNumber, 0);
  EXPECT_EQ(SoundOut->FramesInBuffer, 6000u);
  EXPECT_EQ(SoundOut->Latency, 100u);
  EXPECT_EQ(SoundOut->PollingInterval, 80u);
  EXPECT_TRUE(SoundOut->PrefetchData);
  EXPECT_FALSE(SoundOut->Busy);
}

// The chain is built anew: neither the runtime's reader nor the sound device is opened
// until a station is played.
TEST_F(ChainHolder, BuildingTheChainConnectsNowhereAndOpensNoDevice) {
  ShutDown();
  const size_t from = streamkit::ReadFile(TraceFile()).size();
  const auto traced = [&](const char* call) {
    return streamkit::ReadFile(TraceFile()).find(call, from) != std::string::npos;
  };
  wmf_load_runtime();
  F = new TF();
  const char* const kOpens[] = {"IWMReader::Open(", "DirectSoundCreate(", "CreateSoundBuffer("};
  for (const char* call : kOpens) EXPECT_FALSE(traced(call)) << call;
  EXPECT_EQ(StreamIn->OpenCount, 0);
  EXPECT_FALSE(StreamIn->Reader.wm_reader);
  EXPECT_FALSE(SoundOut->Busy);
  EXPECT_FALSE(std::ifstream(dir_.File("played.raw")).good()) << "the disk device was opened";
  // The trace does show them once a station plays.
  PlayUrl(server_->Url("/a.mp3"));
  EXPECT_TRUE(fixtures::PumpUntil([&] {
    for (const char* call : kOpens)
      if (!traced(call)) return false;
    return true;
  }));
}

TEST_F(ChainHolder, PlaysAStationWithTheBufferSizedFromTheLatencyAndShutsDownWhilePlaying) {
  PlayUrl(server_->Url("/a.mp3"));
  ASSERT_TRUE(Hears(kTone440, 0));
  EXPECT_EQ(SoundOut->FramesInBuffer, 4410u);
  EXPECT_EQ(SoundOut->PollingInterval, 33u);
  EXPECT_TRUE(SoundOut->Busy);
  ShutDown();
  // Nothing of the chain outlives it: the output's worker, the event thread and the
  // runtime's threads have all ended.
  EXPECT_TRUE(streamkit::WaitUntil([&] { return streamkit::ThreadCount() == threadsBefore_; }))
      << streamkit::ThreadCount() << " threads, " << threadsBefore_ << " before";
}

TEST_F(ChainHolder, StopOfASelectionEndsTheRunAndTheNextStartReconnects) {
  PlayUrl(server_->Url("/a.mp3"));
  ASSERT_TRUE(Hears(kTone440, 0));
  StopPlayback();  // returns at once; the run ends on the worker
  ASSERT_TRUE(fixtures::PumpUntil([] { return !SoundOut->Busy; }));
  // The device is opened anew: the capture may start over.
  PlayUrl(server_->Url("/c.mp3"));
  EXPECT_TRUE(Hears(kTone2500, 0));
}

TEST_F(ChainHolder, StationThatNeverAnswersRaisesNoAccessAndStartsNothing) {
  streamkit::FaultServer silent;
  silent.Route("/stall", streamkit::Reply::Stall());
  try {
    PlayUrl(silent.Url("/stall"));
    ADD_FAILURE() << "PlayUrl returned";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), Utf8ToAnsi("Нет доступа к аудиопотоку!"));
  }
  EXPECT_FALSE(SoundOut->Busy);
  // The chain is as good as before: the next start plays.
  PlayUrl(server_->Url("/a.mp3"));
  EXPECT_TRUE(Hears(kTone440, 0));
}

}  // namespace
