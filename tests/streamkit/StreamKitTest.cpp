// The kit's own checks: the tone detector names the right tone (so a media test that
// trusts it is not fooled), and the fault server answers as told.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "tests/streamkit/FaultServer.h"
#include "tests/streamkit/Process.h"
#include "tests/streamkit/Tones.h"

namespace streamkit {
namespace {

std::vector<int16_t> Sine(int frequency, double amplitude, int rate, int channels, double seconds) {
  std::vector<int16_t> out;
  const size_t frames = size_t(seconds * rate);
  for (size_t i = 0; i < frames; ++i) {
    const double v = amplitude * std::sin(2 * std::numbers::pi * frequency * double(i) / rate);
    for (int c = 0; c < channels; ++c) out.push_back(int16_t(std::lround(v)));
  }
  return out;
}

struct ToneCase {
  int frequency;
  double amplitude;
  int rate;
  int channels;
  int expected;
};

class DominantToneTest : public ::testing::TestWithParam<ToneCase> {};

TEST_P(DominantToneTest, NamesTheToneThatPlays) {
  const ToneCase& c = GetParam();
  const auto pcm = Sine(c.frequency, c.amplitude, c.rate, c.channels, 0.5);
  const auto windows = AnalyzePcm(pcm, c.channels, c.rate, 100, {440, 1000, 1800});
  ASSERT_EQ(windows.size(), 5u);
  for (const auto& w : windows) EXPECT_EQ(w.tone, c.expected) << "at " << w.start;
}

INSTANTIATE_TEST_SUITE_P(
    Tones, DominantToneTest,
    ::testing::Values(ToneCase{440, 8000, 44100, 2, 440}, ToneCase{1000, 8000, 44100, 2, 1000},
                      ToneCase{1800, 3000, 48000, 1, 1800}, ToneCase{1000, 20, 44100, 2, 0},
                      // a tone the test does not know is sound, but none of the tones
                      ToneCase{700, 8000, 44100, 2, -1}));

TEST(DominantTone, TwoTonesMixedNameTheLouder) {
  auto a = Sine(440, 9000, 44100, 1, 0.2);
  const auto b = Sine(1000, 2000, 44100, 1, 0.2);
  for (size_t i = 0; i < a.size(); ++i) a[i] = int16_t(a[i] + b[i]);
  const auto windows = AnalyzePcm(a, 1, 44100, 100, {440, 1000});
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0].tone, 440);
}

TEST(DominantTone, SilenceThenToneIsSeenWhereItStarts) {
  std::vector<int16_t> pcm(44100 / 2 * 2, 0);  // 0.5 s of stereo silence
  const auto tone = Sine(1000, 8000, 44100, 2, 0.5);
  pcm.insert(pcm.end(), tone.begin(), tone.end());
  const auto windows = AnalyzePcm(pcm, 2, 44100, 100, {440, 1000});
  ASSERT_EQ(windows.size(), 10u);
  EXPECT_EQ(CountTone(windows, 0), 5u);
  EXPECT_EQ(CountTone(windows, 1000), 5u);
  EXPECT_EQ(windows[5].tone, 1000);
}

TEST(ToneFile, FfmpegMakesAFileOfTheTone) {
  ScratchDir dir;
  const std::string path = dir.File("t.wav");
  ASSERT_TRUE(MakeToneFile(path, Codec::Wav, 1800, 1.0, 44100, 1));
  const std::string wav = ReadFile(path);
  ASSERT_GT(wav.size(), 44u + 44100u);
  // Skip the canonical 44-byte header and look at the middle of the file.
  std::vector<int16_t> pcm((wav.size() - 44) / 2);
  std::memcpy(pcm.data(), wav.data() + 44, pcm.size() * 2);
  const auto windows = AnalyzePcm(pcm, 1, 44100, 100, {440, 1000, 1800});
  EXPECT_GE(CountTone(windows, 1800), windows.size() - 1);
}

TEST(FaultServer, AnswersEachPathAsRoutedAndRecordsRequests) {
  FaultServer http;
  http.Route("/ok", Reply::Ok("text/plain", "hello"));
  http.Route("/moved", Reply::Redirect("http://example.invalid/"));
  const HttpAnswer ok = HttpGet(http.Port(), "/ok", {}, 5);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "hello");
  EXPECT_EQ(HttpGet(http.Port(), "/moved").status, 302);
  EXPECT_EQ(HttpGet(http.Port(), "/elsewhere").status, 404);
  ASSERT_EQ(http.Requests().size(), 3u);
  EXPECT_NE(http.Requests()[0].find("GET /ok HTTP/1.0"), std::string::npos);
}

TEST(FaultServer, StopEndsAStalledConnection) {
  FaultServer http;
  http.Route("/stall", Reply::Stall());
  // The client gives up first, leaving the server's connection stalled; Stop must still
  // return (the test would hang otherwise).
  const HttpAnswer a = HttpGet(http.Port(), "/stall", {}, 0, std::chrono::milliseconds(300));
  EXPECT_EQ(a.status, -1);
  http.Stop();
  EXPECT_EQ(http.Requests().size(), 1u);
}

TEST(FaultServer, DelayedRepliesComeOnlyAfterTheDelay) {
  FaultServer http;
  http.Route("/slow", Reply::Delayed(2000, Reply::Ok("text/plain", "late")));
  // A client that gives up well before the delay hears nothing; a patient one the reply.
  EXPECT_EQ(HttpGet(http.Port(), "/slow", {}, 4, std::chrono::milliseconds(300)).status, -1);
  const HttpAnswer patient = HttpGet(http.Port(), "/slow", {}, 4, std::chrono::seconds(60));
  EXPECT_EQ(patient.status, 200);
  EXPECT_EQ(patient.body, "late");
}

TEST(RefusingPort, NothingAnswers) { EXPECT_EQ(HttpGet(RefusingPort(), "/").status, -1); }

}  // namespace
}  // namespace streamkit
