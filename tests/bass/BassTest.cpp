// The BASS calls as the radio programs make them, against icecast2 and the fault server,
// with SDL's disk driver capturing what was heard.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/bass/bass.h"
#include "platform/media/StreamText.h"
#include "shell/orvanelite/StationTags.h"
#include "tests/bass/Probe.h"
#include "tests/fixtures/FailingAllocation.h"
#include "tests/streamkit/FaultServer.h"
#include "tests/streamkit/Icecast.h"
#include "tests/streamkit/MmsServer.h"
#include "tests/streamkit/StaticServer.h"
#include "tests/streamkit/Tls.h"
#include "tests/streamkit/Tones.h"
#include "tests/streamkit/TransportStream.h"

namespace {

using streamkit::Codec;
using streamkit::Reply;

constexpr int kMp3Tone = 440;
constexpr int kOggTone = 1000;
constexpr int kFileTone = 1800;
const std::vector<int> kTones = {kMp3Tone, kOggTone, kFileTone};
constexpr int kTimeoutMs = 6000;  // ORVANE_BASS_NET_TIMEOUT of this process

// What the whole process shares: the one BASS set-up, the stream server, the capture.
struct World {
  streamkit::ScratchDir dir{"orvane-bass"};
  streamkit::IcecastServer ice;
  std::string toneMp3;
  std::string tracePath;
  // The calls before and at the first set-up, made once for the whole process.
  HSTREAM createBeforeInit = 1;
  int createBeforeInitError = -100;
  BOOL firstInit = FALSE;
  int firstInitError = -100;
  BOOL secondInit = TRUE;
  int secondInitError = -100;
};
World* world = nullptr;

class BassEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    world = new World;
    World& w = *world;
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", w.dir.File("played.raw").c_str(), 1);
    setenv("ORVANE_BASS_NET_TIMEOUT", std::to_string(kTimeoutMs).c_str(), 1);
    w.tracePath = w.dir.File("trace.txt");
    setenv("ORVANE_TRACE", "bass,media,sound", 1);
    setenv("ORVANE_TRACE_FILE", w.tracePath.c_str(), 1);
    ASSERT_TRUE(
        w.ice.Start({{"/a.mp3", Codec::Mp3, kMp3Tone, 44100, 2, "Tone 440", ""},
                     {"/b.ogg", Codec::OggVorbis, kOggTone, 48000, 1, "Tone 1000", "Ogg tone"}}))
        << w.ice.Error();
    ASSERT_TRUE(streamkit::MakeToneFile(w.dir.File("tone.mp3"), Codec::Mp3, kFileTone, 5.0));
    w.toneMp3 = streamkit::ReadFile(w.dir.File("tone.mp3"));

    w.createBeforeInit = BASS_StreamCreateURL(w.ice.Url("/a.mp3").c_str(), 0, 0, nullptr, nullptr);
    w.createBeforeInitError = BASS_ErrorGetCode();
    w.firstInit = BASS_Init(-1, 44100, 0, nullptr, nullptr);
    w.firstInitError = BASS_ErrorGetCode();
    w.secondInit = BASS_Init(-1, 44100, 0, nullptr, nullptr);
    w.secondInitError = BASS_ErrorGetCode();
  }
  // The library and its device live to the end of the process, as in the programs.
  void TearDown() override {}
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new BassEnvironment);

streamkit::Capture Played() { return streamkit::Capture(world->dir.File("played.raw"), 2, 44100); }

// One station start the way the tray program makes it: free, set up, create, play.
HSTREAM PlayUrl(HSTREAM current, const std::string& url) {
  BASS_StreamFree(current);
  BASS_Init(-1, 44100, 0, nullptr, nullptr);
  const HSTREAM s = BASS_StreamCreateURL(url.c_str(), 0, 0, nullptr, nullptr);
  BASS_ChannelPlay(s, FALSE);
  return s;
}

// The tone heard in most windows of [from, from + seconds).
int ToneHeard(size_t from, double seconds) {
  const streamkit::Capture cap = Played();
  EXPECT_TRUE(cap.WaitForFrames(from + cap.FramesFor(seconds)));
  const auto windows = cap.Analyze(from, cap.FramesFor(seconds), 100, kTones);
  std::map<int, size_t> count;
  for (const auto& w : windows) ++count[w.tone];
  int best = -2;
  size_t most = 0;
  for (auto [tone, n] : count)
    if (n > most) most = n, best = tone;
  return best;
}

// The entries of a tag list ("a\0b\0\0"); none for null.
std::vector<std::string> TagEntries(const char* list) {
  std::vector<std::string> entries;
  for (const char* p = list; p && *p; p += std::strlen(p) + 1) entries.emplace_back(p);
  return entries;
}

// What the syncs of a test were called with; a sync runs on the decoder's thread.
struct SyncCalls {
  std::mutex lock;
  std::vector<std::pair<HSYNC, DWORD>> calls;  // (sync, channel)
  static void CALLBACK Proc(HSYNC sync, DWORD channel, DWORD data, void* user) {
    auto* self = static_cast<SyncCalls*>(user);
    std::lock_guard g(self->lock);
    self->calls.emplace_back(sync, data == 0 ? channel : 0);
  }
  size_t Count() {
    std::lock_guard g(lock);
    return calls.size();
  }
};

TEST(BassInit, FirstCallSetsUpAndLaterOnesFailQuietly) {
  EXPECT_EQ(world->createBeforeInit, 0u);
  EXPECT_EQ(world->createBeforeInitError, BASS_ERROR_INIT);
  EXPECT_EQ(world->firstInit, TRUE);
  EXPECT_EQ(world->firstInitError, BASS_OK);
  EXPECT_EQ(world->secondInit, FALSE);
  EXPECT_EQ(world->secondInitError, BASS_ERROR_ALREADY);
}

TEST(BassLibrary, IsFoundBesideTheProgram) {
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&BASS_Init), &info), 0);
  const auto lib = std::filesystem::canonical(info.dli_fname);
  const auto exe = std::filesystem::canonical("/proc/self/exe");
  EXPECT_EQ(lib.filename(), "libbass.so");
  EXPECT_EQ(lib.parent_path(), exe.parent_path());
}

TEST(BassHandles, ZeroAndUnknownHandlesFailQuietly) {
  EXPECT_EQ(BASS_StreamFree(0), FALSE);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
  EXPECT_EQ(BASS_ChannelPlay(0, FALSE), FALSE);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
  EXPECT_EQ(BASS_StreamFree(0xABCDEF), FALSE);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
}

TEST(BassErrors, TheCodeBelongsToTheCallingThread) {
  EXPECT_EQ(BASS_StreamFree(0), FALSE);
  int other = -100;
  std::thread([&] { other = BASS_ErrorGetCode(); }).join();
  EXPECT_EQ(other, BASS_OK);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
}

TEST(BassPlay, StationPlaysThenFallsSilentBeforeTheNextOneConnects) {
  const streamkit::Capture cap = Played();
  const HSTREAM first = PlayUrl(0, world->ice.Url("/a.mp3"));
  ASSERT_NE(first, 0u);
  const size_t started = cap.Frames();
  EXPECT_EQ(ToneHeard(started, 1.0), kMp3Tone);

  ASSERT_EQ(BASS_StreamFree(first), TRUE);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_OK);
  const size_t freed = cap.Frames();
  BASS_Init(-1, 44100, 0, nullptr, nullptr);
  const HSTREAM second =
      BASS_StreamCreateURL(world->ice.Url("/b.ogg").c_str(), 0, 0, nullptr, nullptr);
  ASSERT_NE(second, 0u);
  EXPECT_NE(second, first);
  const size_t connected = cap.Frames();
  ASSERT_EQ(BASS_ChannelPlay(second, FALSE), TRUE);

  // Between the free and the new station: nothing of the old one (after the period the
  // driver may already have had), and the new one (48 kHz mono) comes out converted.
  const size_t quietFrom = freed + 2048;
  if (connected > quietFrom + cap.FramesFor(0.1)) {
    const auto gap = cap.Analyze(quietFrom, connected - quietFrom, 50, kTones);
    EXPECT_EQ(streamkit::CountTone(gap, kMp3Tone), 0u);
  }
  const size_t playing = cap.Frames();
  EXPECT_EQ(ToneHeard(playing, 1.5), kOggTone);
  const auto after = cap.Analyze(quietFrom, cap.Frames() - quietFrom, 50, kTones);
  EXPECT_EQ(streamkit::CountTone(after, kMp3Tone), 0u);
  EXPECT_EQ(BASS_StreamFree(second), TRUE);
  EXPECT_EQ(BASS_StreamFree(second), FALSE);  // already gone
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
}

// The median RMS of the 100 ms windows of [from, from + seconds).
double LevelHeard(size_t from, double seconds) {
  const streamkit::Capture cap = Played();
  EXPECT_TRUE(cap.WaitForFrames(from + cap.FramesFor(seconds)));
  std::vector<double> rms;
  for (const auto& w : cap.Analyze(from, cap.FramesFor(seconds), 100, kTones)) rms.push_back(w.rms);
  if (rms.empty()) return 0;
  std::sort(rms.begin(), rms.end());
  return rms[rms.size() / 2];
}

TEST(BassVolume, TheStreamVolumeScalesWhatPlaysAtOnceAndIsKeptForNewStreams) {
  struct Restore {
    ~Restore() { BASS_SetConfig(BASS_CONFIG_GVOL_STREAM, 10000); }
  } restore;
  EXPECT_EQ(BASS_GetConfig(BASS_CONFIG_GVOL_STREAM), 10000u);  // full until it is set
  const streamkit::Capture cap = Played();
  HSTREAM s = PlayUrl(0, world->ice.Url("/a.mp3"));
  ASSERT_NE(s, 0u);
  const double full = LevelHeard(cap.Frames(), 1.0);
  ASSERT_GT(full, 1000);

  // While it plays: each value heard within a moment, linear.
  for (const DWORD volume : {5000u, 1250u, 0u, 10000u}) {
    SCOPED_TRACE(volume);
    ASSERT_EQ(BASS_SetConfig(BASS_CONFIG_GVOL_STREAM, volume), TRUE);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_OK);
    EXPECT_EQ(BASS_GetConfig(BASS_CONFIG_GVOL_STREAM), volume);
    // What the device had already taken plays out first.
    const double level = LevelHeard(cap.Frames() + cap.FramesFor(0.3), 0.7);
    if (volume == 0)
      EXPECT_LT(level, streamkit::kSilenceRms);
    else
      EXPECT_NEAR(level / full, volume / 10000.0, 0.05 * volume / 10000.0) << level << " " << full;
  }

  // A stream created afterwards plays at the value set before it.
  ASSERT_EQ(BASS_SetConfig(BASS_CONFIG_GVOL_STREAM, 2500), TRUE);
  s = PlayUrl(s, world->ice.Url("/a.mp3"));
  ASSERT_NE(s, 0u);
  const double later = LevelHeard(cap.Frames(), 1.0);
  EXPECT_NEAR(later / full, 0.25, 0.0125) << later << " " << full;
  BASS_StreamFree(s);

  // Out of range, or a setting the library does not have: refused, nothing changes.
  EXPECT_EQ(BASS_SetConfig(BASS_CONFIG_GVOL_STREAM, 10001), FALSE);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
  EXPECT_EQ(BASS_SetConfig(99, 1), FALSE);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
  EXPECT_EQ(BASS_GetConfig(99), DWORD(-1));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
  EXPECT_EQ(BASS_GetConfig(BASS_CONFIG_GVOL_STREAM), 2500u);
}

TEST(BassPlay, ThreeStartsInARowLeaveOnlyTheLastPlaying) {
  const streamkit::Capture cap = Played();
  HSTREAM s = 0;
  std::vector<HSTREAM> handles;
  for (const char* mount : {"/a.mp3", "/b.ogg", "/a.mp3"}) {
    s = PlayUrl(s, world->ice.Url(mount));
    ASSERT_NE(s, 0u) << mount;
    handles.push_back(s);
  }
  EXPECT_NE(handles[0], handles[2]);
  const size_t from = cap.Frames() + 2048;
  ASSERT_TRUE(cap.WaitForFrames(from + cap.FramesFor(1.5)));
  const auto heard = cap.Analyze(from, cap.FramesFor(1.5), 100, kTones);
  EXPECT_GE(streamkit::CountTone(heard, kMp3Tone), heard.size() - 1);
  EXPECT_EQ(streamkit::CountTone(heard, kOggTone), 0u);
  EXPECT_EQ(BASS_StreamFree(handles[1]), FALSE);  // freed by the third start
  EXPECT_EQ(BASS_StreamFree(s), TRUE);
}

TEST(BassPlay, PlayingAgainWithRestartKeepsPlaying) {
  const HSTREAM s = PlayUrl(0, world->ice.Url("/a.mp3"));
  ASSERT_NE(s, 0u);
  EXPECT_EQ(BASS_ChannelPlay(s, FALSE), TRUE);
  EXPECT_EQ(BASS_ChannelPlay(s, TRUE), TRUE);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_OK);
  EXPECT_EQ(ToneHeard(Played().Frames() + 2048, 1.0), kMp3Tone);
  EXPECT_EQ(BASS_StreamFree(s), TRUE);
}

// --- stations that fail

struct FailCase {
  const char* name;
  std::function<std::string(streamkit::FaultServer&)> url;
  int error;
};

class BassFailTest : public ::testing::TestWithParam<FailCase> {};

TEST_P(BassFailTest, GivesNoHandleAndSaysWhy) {
  streamkit::FaultServer http;
  const std::string url = GetParam().url(http);
  EXPECT_EQ(BASS_StreamCreateURL(url.c_str(), 0, 0, nullptr, nullptr), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), GetParam().error);
  // The tray program plays the zero handle all the same: it must fail quietly.
  EXPECT_EQ(BASS_ChannelPlay(0, FALSE), FALSE);
}

std::string Routed(streamkit::FaultServer& http, Reply r) {
  http.Route("/station", std::move(r));
  return http.Url("/station");
}

INSTANTIATE_TEST_SUITE_P(
    Stations, BassFailTest,
    ::testing::Values(
        FailCase{"Refused",
                 [](auto&) {
                   return "http://127.0.0.1:" + std::to_string(streamkit::RefusingPort()) + "/";
                 },
                 BASS_ERROR_NONET},
        FailCase{"NotFound",
                 [](auto& h) { return Routed(h, Reply::Raw("HTTP/1.0 404 Not Found\r\n\r\n")); },
                 BASS_ERROR_FILEOPEN},
        FailCase{"Html",
                 [](auto& h) {
                   return Routed(h, Reply::Ok("text/html", "<html><body>Moved</body></html>"));
                 },
                 BASS_ERROR_FILEFORM},
        FailCase{"Garbage",
                 [](auto& h) {
                   std::string junk;
                   for (int i = 0; i < 16000; ++i) junk += char((i * 7919) % 251);
                   return Routed(h, Reply::Ok("audio/mpeg", junk));
                 },
                 BASS_ERROR_FILEFORM},
        FailCase{"NoAnswer", [](auto& h) { return Routed(h, Reply::Stall()); }, BASS_ERROR_TIMEOUT},
        FailCase{"LocalFile", [](auto&) { return "file://" + world->dir.File("tone.mp3"); },
                 BASS_ERROR_PROTOCOL},
        FailCase{"PlainPath", [](auto&) { return world->dir.File("tone.mp3"); },
                 BASS_ERROR_PROTOCOL},
        FailCase{"RedirectToLocalFile",
                 [](auto& h) {
                   return Routed(h, Reply::Redirect("file://" + world->dir.File("tone.mp3")));
                 },
                 BASS_ERROR_FILEOPEN}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BassFail, NullUrlIsAnIllegalArgument) {
  EXPECT_EQ(BASS_StreamCreateURL(nullptr, 0, 0, nullptr, nullptr), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
}

TEST(BassFail, OutOfMemoryIsAnErrorInsteadOfAnEscape) {
  const std::string url = world->ice.Url("/a.mp3");
  HSTREAM s = 1;
  fixtures::FailNextAllocation();
  EXPECT_NO_THROW(s = BASS_StreamCreateURL(url.c_str(), 0, 0, nullptr, nullptr));
  ASSERT_TRUE(fixtures::AllocationFailed());
  EXPECT_EQ(s, 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_MEM);
}

// --- stopping whatever the decoder waits for

TEST(BassFree, ReturnsWhileTheDecoderWaitsOnASilentServer) {
  streamkit::FaultServer http;
  Reply r = Reply::Drop("audio/mpeg", world->toneMp3, 40000);  // 2.5 s of audio
  r.stallAfter = true;                                         // then silence, line open
  http.Route("/station", r);
  const HSTREAM s = PlayUrl(0, http.Url("/station"));
  ASSERT_NE(s, 0u);
  EXPECT_EQ(ToneHeard(Played().Frames(), 1.0), kFileTone);
  EXPECT_EQ(BASS_StreamFree(s), TRUE);  // would hang without interrupting the network wait
}

TEST(BassFree, ReturnsWhileTheDecoderWaitsForRoom) {
  // Created and never played: the decoder fills its ring and waits for the device.
  const HSTREAM s = BASS_StreamCreateURL(world->ice.Url("/a.mp3").c_str(), 0, 0, nullptr, nullptr);
  ASSERT_NE(s, 0u);
  EXPECT_EQ(BASS_StreamFree(s), TRUE);
}

TEST(BassStream, DropsMidStreamFallSilentAndStayFreeable) {
  streamkit::FaultServer http;
  http.Route("/station", Reply::Drop("audio/mpeg", world->toneMp3, 40000));
  const HSTREAM s = PlayUrl(0, http.Url("/station"));
  ASSERT_NE(s, 0u);
  const size_t from = Played().Frames();
  EXPECT_EQ(ToneHeard(from + Played().FramesFor(4.0), 1.0), 0);  // 2.5 s of audio, then silence
  EXPECT_EQ(BASS_StreamFree(s), TRUE);
}

TEST(BassStream, DownloadProcSeesTheBytesAsTheyCome) {
  streamkit::FaultServer http;
  http.Route("/tone.mp3", Reply::Ok("audio/mpeg", world->toneMp3));
  struct Seen {
    std::mutex lock;
    std::string bytes;
  } seen;
  DOWNLOADPROC* proc = [](const void* buffer, DWORD length, void* user) {
    auto* s = static_cast<Seen*>(user);
    std::lock_guard g(s->lock);
    if (buffer) s->bytes.append(static_cast<const char*>(buffer), length);
  };
  const HSTREAM s = BASS_StreamCreateURL(http.Url("/tone.mp3").c_str(), 0, 0, proc, &seen);
  ASSERT_NE(s, 0u);
  {
    std::lock_guard g(seen.lock);
    ASSERT_GT(seen.bytes.size(), 16000u);  // at least the pre-buffered second
    EXPECT_EQ(seen.bytes, world->toneMp3.substr(0, seen.bytes.size()));
  }
  EXPECT_EQ(BASS_StreamFree(s), TRUE);
}

// --- the end of the process

TEST(BassExit, StreamsThenTheDeviceEndInOrderWhenTheProgramReturns) {
  streamkit::FaultServer http;
  http.Route("/tone.mp3", Reply::Live("audio/mpeg", world->toneMp3));
  const std::string trace = world->dir.File("exit-trace.txt");
  const streamkit::Finished run = basstest::RunProbe("play", http.Url("/tone.mp3"),
                                                     {{"SDL_AUDIODRIVER", "dummy"},
                                                      {"ORVANE_TRACE", "bass,sound,media"},
                                                      {"ORVANE_TRACE_FILE", trace}});
  EXPECT_EQ(run.status, 0) << run.output;
  ASSERT_NE(run.output.find("handle 1"), std::string::npos) << run.output;
  const std::string lines = streamkit::ReadFile(trace);
  const size_t stopped = lines.find("sound: exit: stream 1 stopped");
  const size_t closed =
      lines.find("sound: Device::Close(", stopped == std::string::npos ? 0 : stopped);
  const size_t done = lines.find("sound: exit: done");
  ASSERT_NE(stopped, std::string::npos) << lines;
  EXPECT_NE(closed, std::string::npos) << "the device closes after the stream stopped";
  EXPECT_NE(done, std::string::npos);
  EXPECT_EQ(lines.find("bass[decode]", stopped), std::string::npos)
      << "the decoder went on after it was stopped";
}

TEST(BassExit, NoThreadForTheDecoderIsAnErrorInsteadOfAnEscape) {
  const streamkit::Finished run =
      basstest::RunProbe("threadless", world->ice.Url("/a.mp3"), {{"SDL_AUDIODRIVER", "dummy"}});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("handle 0 error " + std::to_string(BASS_ERROR_MEM)), std::string::npos)
      << run.output;
}

// --- https

TEST(BassHttps, BadCertificateFailsWithAClearLineAndATrustedOnePlays) {
  streamkit::TestCa ca(world->dir.Path());
  ASSERT_TRUE(ca.Ok()) << ca.Error();
  streamkit::TlsFront front;
  ASSERT_TRUE(front.Start(ca.ServerCert(), world->ice.Port(), world->dir.Path())) << front.Error();
  const std::string url = front.Url("localhost", "/a.mp3");
  // Only the system's authorities: the test's is not among them.
  const streamkit::Finished refused = basstest::RunProbe(
      "create", url, {{"SDL_AUDIODRIVER", "dummy"}, {"ORVANE_TRACE", ""}, {"SSL_CERT_FILE", ""}});
  EXPECT_EQ(refused.status, 0) << refused.output;
  EXPECT_NE(refused.output.find("handle 0 error"), std::string::npos) << refused.output;
  EXPECT_NE(refused.output.find(url + ": the server's certificate is not trusted"),
            std::string::npos)
      << refused.output;
  const streamkit::Finished trusted = basstest::RunProbe(
      "create", url,
      {{"SDL_AUDIODRIVER", "dummy"}, {"ORVANE_TRACE", ""}, {"SSL_CERT_FILE", ca.CaFile()}});
  EXPECT_EQ(trusted.status, 0) << trusted.output;
  EXPECT_NE(trusted.output.find("handle 1 error 0"), std::string::npos) << trusted.output;
}

// --- the call trace

TEST(BassTrace, EveryCallIsTracedWithItsArgumentsAndResult) {
  const HSTREAM s = PlayUrl(0, world->ice.Url("/a.mp3"));
  ASSERT_NE(s, 0u);
  BASS_StreamFree(s);
  const std::string trace = streamkit::ReadFile(world->tracePath);
  const std::string h = std::to_string(s);
  for (const std::string& line :
       {std::string("bass: BASS_Init(-1, 44100, 0x0, (nil), (nil)) = 1 (error 0)"),
        std::string("bass: BASS_Init(-1, 44100, 0x0, (nil), (nil)) = 0 (error 2)"),
        std::string("bass: BASS_StreamFree(0) = 0 (error 3)"),
        "bass: BASS_StreamCreateURL(\"" + world->ice.Url("/a.mp3") +
            "\", 0, 0x0, (nil), (nil)) = " + h + " (error 0)",
        "bass: BASS_ChannelPlay(" + h + ", 0) = 1 (error 0)",
        "bass: BASS_StreamFree(" + h + ") = 1 (error 0)",
        std::string("sound: Device::Open(0, 44100 Hz, 2 ch)"),
        std::string("bass[decode] media: Open(\"" + world->ice.Url("/a.mp3"))})
    EXPECT_NE(trace.find(line), std::string::npos) << line;
}

}  // namespace

namespace {

// The tags and syncs a radio reads titles with: the ICY headers at once, each new
// ICY title as it was sent (the program decodes it) with one META sync per change, the
// Ogg comments, and nothing of a kind the stream does not have.
TEST(BassTags, IcyHeadersAtOnceAndEachNewTitleWithOneSync) {
  const HSTREAM s = PlayUrl(0, world->ice.Url("/a.mp3"));
  ASSERT_NE(s, 0u);
  const auto icy = TagEntries(BASS_ChannelGetTags(s, BASS_TAG_ICY));
  EXPECT_NE(std::find(icy.begin(), icy.end(), "icy-name: Tone 440"), icy.end())
      << ::testing::PrintToString(icy);
  EXPECT_EQ(BASS_ChannelGetTags(s, BASS_TAG_OGG), nullptr);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOTAVAIL);

  SyncCalls meta, ogg;
  const HSYNC metaSync = BASS_ChannelSetSync(s, BASS_SYNC_META, 0, &SyncCalls::Proc, &meta);
  ASSERT_NE(metaSync, 0u);
  ASSERT_NE(BASS_ChannelSetSync(s, BASS_SYNC_OGG_CHANGE, 0, &SyncCalls::Proc, &ogg), 0u);
  EXPECT_EQ(BASS_ChannelSetSync(s, 99, 0, &SyncCalls::Proc, &meta), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_TYPE);

  // The bytes as the station sent them: code page 1251 stays code page 1251.
  const std::vector<std::string> titles = {"\xC0\xF0\xF2\xE8\xF1\xF2 - It's", "Second - Song"};
  for (size_t i = 0; i < titles.size(); ++i) {
    const size_t before = meta.Count();
    ASSERT_TRUE(world->ice.SetTitle("/a.mp3", titles[i]));
    const std::string want = "StreamTitle='" + titles[i] + "';";
    EXPECT_TRUE(streamkit::WaitUntil(
        [&] {
          const char* tag = BASS_ChannelGetTags(s, BASS_TAG_META);
          return tag && want == tag && meta.Count() > before;
        },
        std::chrono::seconds(60)))
        << i;
    EXPECT_EQ(meta.Count(), before + 1) << "one sync per change";
  }
  {
    std::lock_guard g(meta.lock);
    for (const auto& [sync, channel] : meta.calls) {
      EXPECT_EQ(sync, metaSync);
      EXPECT_EQ(channel, s);
    }
  }
  EXPECT_EQ(ogg.Count(), 0u);
  ASSERT_EQ(BASS_StreamFree(s), TRUE);
  EXPECT_EQ(BASS_ChannelGetTags(s, BASS_TAG_META), nullptr);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);

  const HSTREAM o = PlayUrl(0, world->ice.Url("/b.ogg"));
  ASSERT_NE(o, 0u);
  const auto comments = TagEntries(BASS_ChannelGetTags(o, BASS_TAG_OGG));
  EXPECT_NE(std::find(comments.begin(), comments.end(), "TITLE=Ogg tone"), comments.end())
      << ::testing::PrintToString(comments);
  EXPECT_EQ(BASS_ChannelGetTags(o, BASS_TAG_META), nullptr);
  EXPECT_EQ(BASS_ChannelGetTags(o, BASS_TAG_WMA), nullptr);
  EXPECT_EQ(BASS_StreamFree(o), TRUE);
}

}  // namespace

namespace {

// A Windows Media station's title comes as the WMA tag; it has no ICY metadata.
TEST(BassTags, WindowsMediaStationsTitleIsItsWmaTag) {
  ASSERT_TRUE(
      streamkit::MakeToneFile(world->dir.File("titled.wma"), Codec::WmaInAsf, kFileTone, 60.0));
  streamkit::MmsServer mms;
  ASSERT_TRUE(mms.Start(world->dir.File("titled.wma"), "Morning Show - Tone")) << mms.Error();
  const HSTREAM s = PlayUrl(0, mms.Url("mms"));
  ASSERT_NE(s, 0u) << BASS_ErrorGetCode();
  const auto wma = TagEntries(BASS_ChannelGetTags(s, BASS_TAG_WMA));
  EXPECT_NE(std::find(wma.begin(), wma.end(), "Title=Morning Show - Tone"), wma.end())
      << ::testing::PrintToString(wma);
  EXPECT_EQ(BASS_ChannelGetTags(s, BASS_TAG_META), nullptr);
  EXPECT_EQ(BASS_ChannelGetTags(s, BASS_TAG_OGG), nullptr);
  EXPECT_EQ(BASS_StreamFree(s), TRUE);
}

}  // namespace

namespace {

// The stream's ID3 tag each time a META sync runs, read in the sync (the only reader of
// the tags while syncs may run: a tag read stays valid until the next read of its kind).
struct Id3Syncs {
  std::mutex lock;
  std::vector<std::string> tags;
  static void CALLBACK Proc(HSYNC, DWORD channel, DWORD, void* user) {
    auto* self = static_cast<Id3Syncs*>(user);
    const char* tag = BASS_ChannelGetTags(channel, BASS_TAG_ID3V2);
    std::lock_guard g(self->lock);
    self->tags.push_back(tag ? std::string(tag, media::Id3TagBytes({tag, 10})) : std::string());
  }
  std::vector<std::string> Titles() {
    std::lock_guard g(lock);
    std::vector<std::string> titles;
    for (const std::string& tag : tags) titles.push_back(media::Id3Title(tag));
    return titles;
  }
  std::string LastTag() {
    std::lock_guard g(lock);
    return tags.empty() ? std::string() : tags.back();
  }
};

// An HLS station tells what plays in ID3 tags (here timed ID3 beside the audio of MPEG-TS
// segments): the last tag is there whole, and a META sync runs for each new title, not for
// a tag that repeats the title.
TEST(BassTags, HlsStationsTitleIsItsId3TagWithAMetaSyncPerNewTitle) {
  ASSERT_TRUE(streamkit::MakeToneFile(world->dir.File("two.aac"), Codec::Aac, kFileTone, 2.0));
  const std::string adts = streamkit::ReadFile(world->dir.File("two.aac"));
  // The last title comes long after the sync is set: the stream reads 4 s ahead at most.
  const std::vector<std::string> titles = {"Alpha", "Beta", "Beta", "Beta", "Gamma"};
  streamkit::StaticServer web;
  ASSERT_TRUE(web.Start()) << web.Error();
  streamkit::TransportStreamWriter ts;
  std::vector<std::string> names;
  std::string lastTag;
  for (size_t i = 0; i < titles.size(); ++i) {
    lastTag = streamkit::Id3v24Tag("\x03" + titles[i]);
    names.push_back("seg" + std::to_string(i) + ".ts");
    ASSERT_TRUE(web.Put(names.back(), ts.Segment(adts, lastTag)));
  }
  ASSERT_TRUE(web.Put("segments.m3u8", streamkit::HlsPlaylist(names, 2, true)));

  const HSTREAM s = PlayUrl(0, web.Url("/segments.m3u8"));
  ASSERT_NE(s, 0u) << BASS_ErrorGetCode();
  Id3Syncs syncs;
  ASSERT_NE(BASS_ChannelSetSync(s, BASS_SYNC_META, 0, &Id3Syncs::Proc, &syncs), 0u);
  EXPECT_TRUE(streamkit::WaitUntil(
      [&] {
        const auto seen = syncs.Titles();
        return !seen.empty() && seen.back() == "Gamma";
      },
      std::chrono::seconds(60)))
      << ::testing::PrintToString(syncs.Titles());
  // In order, each new title once (the sync may have been set after the first came).
  const auto seen = syncs.Titles();
  const std::vector<std::string> all = {"Alpha", "Beta", "Gamma"};
  ASSERT_FALSE(seen.empty());
  const auto from = std::find(all.begin(), all.end(), seen.front());
  ASSERT_NE(from, all.end()) << seen.front();
  EXPECT_EQ(seen, std::vector<std::string>(from, all.end()));
  // The tag whole, as the station sent it.
  EXPECT_EQ(syncs.LastTag(), lastTag);
  EXPECT_EQ(BASS_ChannelGetTags(s, BASS_TAG_META), nullptr);
  EXPECT_EQ(BASS_StreamFree(s), TRUE);
}

}  // namespace

namespace {

// An HLS station whose timed ID3 tag claims far more bytes than its packet carries: the
// library hands out no such tag, the program's own reading of the tags (which takes a
// tag's length from its header) finds no title while those come, the audio plays on, and
// the next good tag is read as usual.
TEST(BassTags, Id3TagThatClaimsMoreThanItCarriesIsNeverHandedOut) {
  ASSERT_TRUE(streamkit::MakeToneFile(world->dir.File("two.aac"), Codec::Aac, kFileTone, 2.0));
  const std::string adts = streamkit::ReadFile(world->dir.File("two.aac"));
  streamkit::StaticServer web;
  ASSERT_TRUE(web.Start()) << web.Error();
  streamkit::TransportStreamWriter ts;
  std::vector<std::string> names;
  for (size_t i = 0; i < 4; ++i) {
    const std::string packet = i < 3 ? streamkit::Id3PacketClaimingTooMuch()
                                     : streamkit::Id3v24Tag(std::string("\x03") + "After");
    names.push_back("seg" + std::to_string(i) + ".ts");
    ASSERT_TRUE(web.Put(names.back(), ts.Segment(adts, packet)));
  }
  ASSERT_TRUE(web.Put("segments.m3u8", streamkit::HlsPlaylist(names, 2, true)));

  const streamkit::Capture cap = Played();
  const HSTREAM s = PlayUrl(0, web.Url("/segments.m3u8"));
  ASSERT_NE(s, 0u) << BASS_ErrorGetCode();
  const size_t started = cap.Frames();
  // Read as the program reads them, over and over while the false tags come.
  std::vector<std::string> titles;
  EXPECT_TRUE(streamkit::WaitUntil([&] {
    const StationTags tags = ReadStationTags(s);
    if (tags.found && (titles.empty() || titles.back() != tags.title)) titles.push_back(tags.title);
    return tags.title == "After";
  })) << ::testing::PrintToString(titles);
  EXPECT_EQ(titles, std::vector<std::string>{"After"});
  EXPECT_EQ(ToneHeard(started, 4.0), kFileTone);
  EXPECT_EQ(BASS_StreamFree(s), TRUE);
}

}  // namespace
