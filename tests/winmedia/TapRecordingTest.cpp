// TWMATap over the real runtime's writer: a recording of a tone is a WMA file that
// FFmpeg reads back with the same tone, length and tags; the formats it cannot make
// fail as the tap says; the blocks pass unchanged.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>

#include "audio/framework/EAuException.h"
#include "audio/tags/TId3v2Tags.h"
#include "audio/winmedia/TWMATap.h"
#include "audio/winmedia/WmaReader.h"
#include "tests/fixtures/MemorySource.h"
#include "tests/streamkit/Process.h"
#include "tests/streamkit/Tones.h"

namespace {

// The result is interleaved 16-bit PCM with the same value in every channel. 3.0 s at 44100 Hz in
// stereo are 132300 frames of 4 bytes, 529200 bytes in all. The peak of 12000 stays well below the
// 32767 an int16_t can hold, so nothing clips.
std::vector<uint8_t> Sine(int frequency, double seconds, int rate, int channels) {
  const size_t frames = size_t(seconds * rate);
  std::vector<uint8_t> bytes(frames * size_t(channels) * 2);
  auto* s = reinterpret_cast<int16_t*>(bytes.data());
  for (size_t i = 0; i < frames; ++i) {
    // The conversion of i to double keeps i / rate from being an integer division, which would
    // make the angle jump once a second.
    const auto v = int16_t(12000 * std::sin(2 * M_PI * frequency * double(i) / rate));
    for (int c = 0; c < channels; ++c) s[i * size_t(channels) + size_t(c)] = v;
  }
  return bytes;
}

// Runs a program to its end; its standard output, or empty when it failed to start.
std::string RunProgram(const std::vector<std::string>& argv, const std::string& out) {
  streamkit::Process p;
  if (!p.Start(argv, out)) return {};
  // Neither the outcome of this wait nor the exit code is looked at. A program that fails or hangs
  // shows up only through what is absent from its output file, so callers must check the text or
  // the length they get.
  streamkit::WaitUntil([&] { return !p.IsRunning(); }, std::chrono::seconds(120));
  return streamkit::ReadFile(out);
}

class TapRecording : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { wmf_load_runtime(); }
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to use a
    // runtime that did not load.
    ASSERT_TRUE(wmf_runtime_loaded);
    tap.SetInput(&source);
  }
  // Runs the chain to its end; every block must come through unchanged.
  void RunThrough() {
    tap.BeginRead();
    std::vector<uint8_t> passed;
    for (;;) {
      uint8_t* p = nullptr;
      // n goes in as the most bytes wanted and comes back as the bytes handed out, so it is set
      // afresh for each pull. 0 bytes mean the end of the data.
      uint32_t n = 8192;
      tap.ReadBlock(p, n);
      if (n == 0) break;
      passed.insert(passed.end(), p, p + n);
    }
    tap.EndRead();
    // The comparison is made inside EXPECT_TRUE because EXPECT_EQ would print the contents of both
    // vectors on a failure.
    EXPECT_TRUE(passed == *source.Data) << "the blocks changed on their way through";
  }
  std::string RecordingFailure() {
    try {
      RunThrough();
    } catch (const Exception& e) {
      // The exception left RunThrough before its own EndRead, so the read begun there is ended
      // here. A run without an exception gives an empty string, which matches none of the expected
      // messages.
      tap.EndRead();
      return e.Message();
    }
    return "";
  }

  streamkit::ScratchDir dir{"orvane-tap"};
  // Members are destroyed in reverse order, so the tap goes before the source that SetUp connected
  // to it.
  fixtures::TMemorySource source;
  TWMATap tap{nullptr};
};

TEST_F(TapRecording, AToneIsRecordedWithItsFrequencyLengthAndTags) {
  source.SetData(Sine(1000, 3.0, 44100, 2));
  source.MaxBlock = 4410 * 4;
  TId3v2Tags tags;
  tags.SetArtist(u"Tester");
  tags.SetTitle(u"Tone");
  tags.SetAlbum(u"Album");
  tags.SetGenre(u"Test");
  tags.SetYear("2026");
  tags.SetTrack("3");
  tags.SetComment(u"abc");
  tags.SetCopyright(u"not written");
  tap.SetId3v2Tags(&tags);
  tap.DesiredBitrate = 128;
  const std::string file = dir.File("rec.wma");
  tap.StartRecording(file.c_str());
  RunThrough();
  // Nothing called StopRecording: reaching the end of the input must have ended the recording by
  // itself. The programs below read the file from disk, so it has to be finished by now.
  EXPECT_FALSE(tap.Recording);

  const std::string probe = RunProgram(
      {"ffprobe", "-v", "error", "-show_entries",
       "format=format_name,duration:stream=codec_name,sample_rate,channels,bit_rate:format_tags",
       "-of", "default=noprint_wrappers=1", file},
      dir.File("probe.txt"));
  EXPECT_NE(probe.find("codec_name=wmav2"), std::string::npos) << probe;
  EXPECT_NE(probe.find("format_name=asf"), std::string::npos) << probe;
  EXPECT_NE(probe.find("sample_rate=44100"), std::string::npos) << probe;
  EXPECT_NE(probe.find("channels=2"), std::string::npos) << probe;
  for (const char* tag :
       {"TAG:title=Tone", "TAG:artist=Tester", "TAG:album=Album", "TAG:genre=Test",
        "TAG:WM/Year=2026", "TAG:WM/Track=3", "TAG:copyright=abc"})
    EXPECT_NE(probe.find(tag), std::string::npos) << tag << " missing in\n" << probe;
  EXPECT_EQ(probe.find("not written"), std::string::npos) << probe;

  const std::string raw = dir.File("rec.raw");
  RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-f", "s16le", "-ac", "2", "-ar",
              "44100", raw},
             dir.File("decode.log"));
  const std::string pcm = streamkit::ReadFile(raw);
  // One frame of the decoded stereo is 4 bytes, so 3 s would be 529200 bytes. The tolerance is
  // there because a lossy codec works in whole blocks and need not return the exact number of
  // frames.
  const double seconds = double(pcm.size()) / 4 / 44100;
  EXPECT_NEAR(seconds, 3.0, 0.15);
  std::vector<int16_t> samples(pcm.size() / 2);
  // The length comes from samples, not from pcm, so an odd last byte would be left out instead of
  // being written past the vector.
  std::memcpy(samples.data(), pcm.data(), samples.size() * 2);
  const auto windows = streamkit::AnalyzePcm(samples, 2, 44100, 100, {440, 1000, 1800});
  ASSERT_GT(windows.size(), 20u);
  // Up to two windows may miss the tone. The assertion before this one also keeps the unsigned
  // size() - 2 from wrapping around.
  EXPECT_GE(streamkit::CountTone(windows, 1000), windows.size() - 2);
}

TEST_F(TapRecording, BlocksAreStampedWithTheTimeAtTheirEnd) {
  wma_writer w;
  wma_writer_init(w, WideString(Utf8ToWide(dir.File("t.wma"))), &tap, DispatchOutputError);
  ASSERT_TRUE(w.created);
  wma_writer_set_format(w, 2, 16, 128000, false, false, 44100);
  // 44100 frames of 2 channels with 2 bytes each make 176400 bytes a second, which is also the
  // size of the one-second block written below.
  EXPECT_EQ(w.bytes_per_second, 176400u);
  wma_writer_begin(w);
  const auto second = Sine(440, 1.0, 44100, 2);
  wma_writer_write(w, second.data(), uint32_t(second.size()));
  // Times are in 100-ns units: 176400 bytes at 176400 bytes a second are 1 s, or 10000000 units.
  // After the first block the time is that of its end, not 0, and the second block adds as much
  // again.
  EXPECT_EQ(w.sample_time, 10000000);
  wma_writer_write(w, second.data(), uint32_t(second.size()));
  EXPECT_EQ(w.sample_time, 20000000);
  wma_writer_close(w);
  EXPECT_FALSE(w.created);
}

// The bit rates of the formats the runtime's codecs offer for PCM of this shape, as a
// profile manager of the runtime lists them.
std::vector<DWORD> OfferedBitRates(DWORD rate, WORD channels, WORD bits) {
  std::vector<DWORD> out;
  com::ComPtr<IWMProfileManager> manager;
  // A runtime without a profile manager gives an empty list, which the caller must tell apart from
  // a real answer before it uses front().
  if (!WMCreateProfileManager || WMCreateProfileManager(manager.put()) != S_OK) return out;
  com::ComPtr<IWMCodecInfo3> info;
  if (manager.As(&info) != S_OK) return out;
  DWORD codecs = 0;
  info->GetCodecInfoCount(MEDIATYPE_Audio, &codecs);
  for (DWORD codec = 0; codec < codecs; ++codec) {
    DWORD formats = 0;
    if (info->GetCodecFormatCount(MEDIATYPE_Audio, codec, &formats) != S_OK) continue;
    for (DWORD f = 0; f < formats; ++f) {
      com::ComPtr<IWMStreamConfig> format;
      // A format that cannot be fetched ends the search in this codec only; the loop goes on with
      // the next one.
      if (info->GetCodecFormat(MEDIATYPE_Audio, codec, f, format.put()) != S_OK || !format) break;
      com::ComPtr<IWMMediaProps> props;
      DWORD size = 0;
      // With a null buffer GetMediaType only tells the size needed; the second call below fills
      // the buffer.
      if (format.As(&props) != S_OK || props->GetMediaType(nullptr, &size) != S_OK) continue;
      // Elements of 8 bytes give the alignment that the pointers in WM_MEDIA_TYPE need, and the
      // size is rounded up: 82 bytes take 11 elements, or 88 bytes. pbFormat points into this same
      // buffer, so the buffer must outlive each use of type.
      std::vector<uint64_t> buffer((size + 7) / 8);
      auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(buffer.data());
      if (props->GetMediaType(type, &size) != S_OK || !type->pbFormat ||
          type->cbFormat < sizeof(WAVEFORMATEX))
        continue;
      WAVEFORMATEX wave;
      // The format is copied out because pbFormat is a plain byte pointer with no promise of
      // alignment. The check of cbFormat above makes sure that a whole WAVEFORMATEX is there to
      // copy.
      std::memcpy(&wave, type->pbFormat, sizeof wave);
      if (wave.nSamplesPerSec != rate || wave.nChannels != channels || wave.wBitsPerSample != bits)
        continue;
      DWORD bitrate = 0;
      format->GetBitrate(&bitrate);
      out.push_back(bitrate);
    }
  }
  return out;
}

TEST_F(TapRecording, TheNearestRealBitRateAtTheInputsRateIsChosen) {
  WAVEFORMATEX desired{};
  desired.wFormatTag = WAVE_FORMAT_PCM;
  desired.nChannels = 2;
  desired.nSamplesPerSec = 44100;
  desired.wBitsPerSample = 16;
  com::ComPtr<IWMStreamConfig> config;
  ASSERT_TRUE(wma_writer_find_format(desired, 48000, false, false, config));
  com::ComPtr<IWMMediaProps> props;
  ASSERT_EQ(config.As(&props), S_OK);
  DWORD size = 0;
  ASSERT_EQ(props->GetMediaType(nullptr, &size), S_OK);
  std::vector<uint64_t> buffer((size + 7) / 8);
  auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(buffer.data());
  ASSERT_EQ(props->GetMediaType(type, &size), S_OK);
  WAVEFORMATEX wave;
  std::memcpy(&wave, type->pbFormat, sizeof wave);
  EXPECT_EQ(wave.nChannels, 2);
  EXPECT_EQ(wave.nSamplesPerSec, 44100u);
  DWORD bitrate = 0;
  config->GetBitrate(&bitrate);
  // Among every format the runtime offers for 44.1 kHz 16-bit stereo, none is nearer.
  const std::vector<DWORD> offered = OfferedBitRates(44100, 2, 16);
  ASSERT_FALSE(offered.empty());
  // The differences are taken in int64_t, since DWORD is unsigned: 32000 - 48000 would wrap to a
  // huge distance. The strict comparison keeps the first of two rates that are equally near, so in
  // a tie the order of the list decides.
  DWORD nearest = offered.front();
  for (DWORD b : offered)
    if (std::llabs(int64_t(b) - 48000) < std::llabs(int64_t(nearest) - 48000)) nearest = b;
  EXPECT_EQ(bitrate, nearest) << "offered " << ::testing::PrintToString(offered);
}

// The runtime lists its formats rate by rate (44100 Hz first): an input at another rate
// it can make is recorded at that rate, at the bit rate nearest the one asked for.
struct RateCase {
  int rate, channels;
  uint32_t target;
};

// GoogleTest finds this overload by the argument's type and uses it to describe a case; without
// it, a failing case would be shown as raw bytes.
void PrintTo(const RateCase& c, std::ostream* os) {
  *os << c.rate << " Hz, " << c.channels << " channels, " << c.target << " bit/s";
}

class RecordingRates : public TapRecording, public ::testing::WithParamInterface<RateCase> {};

TEST_P(RecordingRates, KeepTheInputsRateAndChannels) {
  const RateCase& c = GetParam();
  WAVEFORMATEX desired{};
  desired.wFormatTag = WAVE_FORMAT_PCM;
  desired.nChannels = WORD(c.channels);
  desired.nSamplesPerSec = DWORD(c.rate);
  desired.wBitsPerSample = 16;
  com::ComPtr<IWMStreamConfig> config;
  ASSERT_TRUE(wma_writer_find_format(desired, c.target, false, false, config));
  com::ComPtr<IWMMediaProps> props;
  ASSERT_EQ(config.As(&props), S_OK);
  DWORD size = 0;
  ASSERT_EQ(props->GetMediaType(nullptr, &size), S_OK);
  std::vector<uint64_t> buffer((size + 7) / 8);
  auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(buffer.data());
  ASSERT_EQ(props->GetMediaType(type, &size), S_OK);
  WAVEFORMATEX wave;
  std::memcpy(&wave, type->pbFormat, sizeof wave);
  const unsigned rate = wave.nSamplesPerSec, channels = wave.nChannels;
  EXPECT_EQ(rate, unsigned(c.rate));
  EXPECT_EQ(channels, unsigned(c.channels));
  DWORD bitrate = 0;
  config->GetBitrate(&bitrate);
  // The codecs offer fixed rates, so a quarter of the target either way is allowed: 96000 to
  // 160000 for a target of 128000, and 24000 to 40000 for 32000.
  EXPECT_NEAR(double(bitrate), double(c.target), 0.25 * c.target);
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordingRates,
                         ::testing::Values(RateCase{48000, 2, 128000}, RateCase{32000, 2, 64000},
                                           RateCase{22050, 1, 32000}, RateCase{44100, 2, 128000}));

TEST_F(TapRecording, AFileThatCannotBeWrittenIsReportedAndEndsTheRun) {
  source.SetData(Sine(1000, 3.0, 44100, 2));
  source.MaxBlock = 4410 * 4;
  std::vector<uint32_t> reasons;
  TComponent* sender = nullptr;
  tap.OnOutputError = [&](TComponent* s, uint32_t reason) {
    sender = s;
    reasons.push_back(reason);
  };
  tap.DesiredBitrate = 128;
  // Opening this device succeeds and only the writes fail, so the run gets past the creation of
  // the file, unlike the FileCannotBeCreated case below.
  tap.StartRecording("/dev/full");  // every write fails: the disk is full
  const std::string failure = RecordingFailure();
  // rfind with position 0 matches only at the start, so this checks the prefix and leaves the rest
  // of the message open.
  EXPECT_EQ(failure.rfind("Failed to write data: ", 0), 0u) << failure;
  ASSERT_FALSE(reasons.empty());
  EXPECT_EQ(reasons[0], uint32_t(WMT_ERROR));
  EXPECT_EQ(sender, &tap);
}

TEST_F(TapRecording, AStoppedRecordingHoldsWhatPassedUntilTheStop) {
  source.SetData(Sine(1000, 3.0, 44100, 2));
  source.MaxBlock = 4410 * 4;  // blocks of 0.1 s
  tap.DesiredBitrate = 64;
  const std::string file = dir.File("part.wma");
  tap.StartRecording(file.c_str());
  tap.BeginRead();
  for (int i = 0; i < 10; ++i) fixtures::Pull(tap, 4410 * 4);  // 1 s recorded
  tap.StopRecording();
  fixtures::Pull(tap, 4410 * 4);  // closes the file; this block is not written
  EXPECT_FALSE(tap.Recording);
  // Of the 30 blocks in the source 11 are gone, and the other 19 pass with no recording going on.
  // Had they been written too, the file would last about 3 s instead of the 1 s expected below.
  while (!fixtures::Pull(tap, 4410 * 4).empty()) {
  }
  tap.EndRead();
  const std::string raw = dir.File("part.raw");
  RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-f", "s16le", "-ac", "2", "-ar",
              "44100", raw},
             dir.File("decode.log"));
  EXPECT_NEAR(double(streamkit::ReadFile(raw).size()) / 4 / 44100, 1.0, 0.1);
}

struct RefusedCase {
  const char* name;
  std::function<void(TWMATap&)> set;
  std::string file;  // empty: no name; "/": a path that cannot be written
  std::string message;
};

class RefusedRecording : public TapRecording, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedRecording, FailsWithItsText) {
  source.SetData(Sine(1000, 0.5, 44100, 2));
  GetParam().set(tap);
  const std::string& f = GetParam().file;
  if (f.empty()) {
    // StartRecording takes a name, so the case without one sets the request directly and leaves
    // the name unassigned.
    tap.StartRequested = true;
  } else {
    // The string made by dir.File(f) lives until the end of this full expression, so its c_str()
    // is valid during the call but not after it.
    tap.StartRecording(f == "/" ? "/proc/no/such/dir/x.wma" : dir.File(f).c_str());
  }
  EXPECT_EQ(RecordingFailure(), GetParam().message);
}

// The last argument turns each case's name into part of the test's name, so the names must be
// unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedRecording,
    ::testing::Values(RefusedCase{"NoBitRate", [](TWMATap&) {}, "a.wma", "Failed to init codec"},
                      RefusedCase{"VbrQualityZero", [](TWMATap& t) { t.VBR = true; }, "a.wma",
                                  "Failed to init codec"},
                      RefusedCase{"VbrQuality",
                                  [](TWMATap& t) {
                                    // VBR is refused with a real quality as well as with the
                                    // untouched one of the case before, and with the same text.
                                    t.VBR = true;
                                    t.VBRQuality = 90;
                                  },
                                  "a.wma", "Failed to init codec"},
                      RefusedCase{"Lossless", [](TWMATap& t) { t.Lossless = true; }, "a.wma",
                                  "Failed to init codec"},
                      RefusedCase{"NoFileName", [](TWMATap& t) { t.DesiredBitrate = 128; }, "",
                                  "File name is not assigned."},
                      RefusedCase{"FileCannotBeCreated", [](TWMATap& t) { t.DesiredBitrate = 128; },
                                  "/", "Cannot create file"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
