// stationprobe as the user meets it: the program on a private Xvfb display, its window
// looked at and clicked with xdotool, what it asks of BASS read from the call trace, and
// (in the suite's own network) what it plays captured by SDL's disk driver.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "probe/Unit1.h"
#include "tests/desktopkit/DesktopKit.h"
#include "tests/streamkit/BassTrace.h"
#include "tests/streamkit/Icecast.h"
#include "tests/streamkit/OwnNetwork.h"
#include "tests/streamkit/Process.h"
#include "tests/streamkit/Tones.h"

namespace {

using desktopkit::Rect;

desktopkit::Display* display = nullptr;

class DisplayEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { display = new desktopkit::Display; }
  void TearDown() override {
    delete display;
    display = nullptr;
  }
};
const auto* const kDisplay = ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);

// The buttons as the form file places them on the form.
struct ButtonPlace {
  const char* url;
  int left, top, width, height;
};
const ButtonPlace kButtons[] = {
    {kStation1Url, 16, 16, 75, 25},
    {kStation2Url, 104, 16, 75, 25},
    {kStation3Url, 16, 48, 75, 25},
};

using streamkit::BassCall;

// One run of stationprobe on the display.
class Probe {
 public:
  // env adds to (or, with "NAME=", removes from) the test's own environment.
  void Start(std::vector<std::string> env) {
    const std::vector<std::string> desktop = display->Environment();
    env.insert(env.begin(), desktop.begin(), desktop.end());
    env.push_back("ORVANE_TRACE=bass,vcl");
    env.push_back("ORVANE_TRACE_FILE=" + trace_);
    program_ = desktopkit::Process::Start({ORVANE_BIN_DIR "/stationprobe"}, env,
                                          dir_.File("out.log"), dir_.File("err.log"));
    const auto window = desktopkit::WaitForWindow(*display, "Form1", {}, std::chrono::seconds(60));
    ASSERT_TRUE(window) << "no window; the program said: " << Said();
    window_ = *window;
  }

  // With SDL's dummy device, in the suite's own network where nothing serves the
  // stations: the calls are made, no station is reached. Outside that network a press
  // would knock on the public hosts of the stations, so the test is skipped there.
  void StartOffline() { Start({"SDL_AUDIODRIVER=dummy", "http_proxy=", "no_proxy="}); }

  const desktopkit::WindowInfo& Window() const { return window_; }
  const Rect& Frame() const { return window_.rect; }
  // The window handle as the trace prints it.
  std::string WindowHandle() const {
    char text[32];
    std::snprintf(text, sizeof text, "%#lx", (unsigned long)window_.id);
    return text;
  }
  desktopkit::Process& Program() { return program_; }
  const streamkit::ScratchDir& Dir() const { return dir_; }
  // What the program wrote on standard error.
  std::string Said() const { return streamkit::ReadFile(dir_.File("err.log")); }

  void ClickAt(int x, int y) {
    desktopkit::Click(*display, {Frame().x + x, Frame().y + y}, desktopkit::Button::Left);
  }
  void ClickButton(int index) {
    const ButtonPlace& b = kButtons[index];
    ClickAt(b.left + b.width / 2, b.top + b.height / 2);
  }
  // Gives the window the keyboard, as a window manager does when it is activated.
  bool Focus() const {
    return desktopkit::Run({"xdotool", "windowfocus", "--sync", std::to_string(window_.id)},
                           display->Environment())
               .status == 0;
  }
  // What a window manager's close button sends: WM_DELETE_WINDOW.
  bool RequestClose() const {
    return desktopkit::Run({"python3", ORVANE_SOURCE_DIR "/tests/probe/close_window.py",
                            std::to_string(window_.id)},
                           display->Environment())
               .status == 0;
  }

  std::vector<BassCall> Calls() const { return streamkit::BassCalls(streamkit::ReadFile(trace_)); }
  // Waits until a press has made its four calls: the count of BASS_ChannelPlay calls.
  bool WaitForPresses(size_t presses) const {
    return streamkit::WaitUntil([&] {
      size_t plays = 0;
      for (const BassCall& c : Calls()) plays += c.name == "BASS_ChannelPlay";
      return plays >= presses;
    });
  }
  // Offline every stream asked for failed: its handle is 0.
  bool NothingConnected() const {
    for (const BassCall& c : Calls())
      if (c.name == "BASS_StreamCreateURL" && c.result != "0") return false;
    return true;
  }
  // The URLs of the streams asked for, in order.
  std::vector<std::string> Urls() const {
    std::vector<std::string> urls;
    for (const BassCall& c : Calls())
      if (c.name == "BASS_StreamCreateURL") urls.push_back(c.args[0]);
    return urls;
  }

 private:
  streamkit::ScratchDir dir_{"orvane-probe"};
  std::string trace_ = dir_.File("trace.txt");
  desktopkit::Process program_;
  desktopkit::WindowInfo window_;
};

std::string Quoted(const char* url) { return std::string("\"") + url + "\""; }

// Checks that calls[from..from+3] are one press: the previous stream freed, BASS set up
// with the form's window, the station's stream made and played. Returns its handle.
std::string CheckPress(const std::vector<BassCall>& calls, size_t from, const std::string& previous,
                       const char* url, const std::string& window) {
  EXPECT_GE(calls.size(), from + 4);
  if (calls.size() < from + 4) return "";
  const BassCall& free = calls[from];
  const BassCall& init = calls[from + 1];
  const BassCall& create = calls[from + 2];
  const BassCall& play = calls[from + 3];
  EXPECT_EQ(free.name, "BASS_StreamFree");
  EXPECT_EQ(free.args, std::vector<std::string>{previous});
  EXPECT_EQ(init.name, "BASS_Init");
  EXPECT_EQ(init.args, (std::vector<std::string>{"-1", "44100", "0x0", window, "(nil)"}));
  EXPECT_EQ(create.name, "BASS_StreamCreateURL");
  EXPECT_EQ(create.args, (std::vector<std::string>{Quoted(url), "0", "0x0", "(nil)", "(nil)"}));
  EXPECT_EQ(play.name, "BASS_ChannelPlay");
  EXPECT_EQ(play.args, (std::vector<std::string>{create.result, "0"}));
  return create.result;
}

// --- The window and its buttons, offline -------------------------------------------

// Outside the suite's own network a press would knock on the public hosts of the
// stations: the tests are skipped there.
class StationProbeWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!streamkit::OwnNetworkProblem().empty())
      GTEST_SKIP() << "no network of the suite's own: " << streamkit::OwnNetworkProblem();
  }
  void TearDown() override {
    if (probe_) {
      EXPECT_TRUE(probe_->NothingConnected()) << "a station answered offline";
    }
  }
  Probe& NewProbe() { return *(probe_ = std::make_unique<Probe>()); }

 private:
  std::unique_ptr<Probe> probe_;
};

TEST_F(StationProbeWindow, WindowHasThePlaceSizeAndCaptionOfTheForm) {
  Probe& probe = NewProbe();
  ASSERT_NO_FATAL_FAILURE(probe.StartOffline());
  // No window manager: the window is exactly where and as big as the form says.
  EXPECT_EQ(probe.Frame().x, 192);
  EXPECT_EQ(probe.Frame().y, 114);
  EXPECT_EQ(probe.Frame().width, 202);
  EXPECT_EQ(probe.Frame().height, 119);
  EXPECT_EQ(probe.Window().name, "Form1");
  EXPECT_TRUE(probe.Calls().empty()) << "BASS is called before any press";
}

TEST_F(StationProbeWindow, EachButtonTakesClicksInsideItsPlaceOnly) {
  Probe& probe = NewProbe();
  ASSERT_NO_FATAL_FAILURE(probe.StartOffline());
  size_t presses = 0;
  std::vector<std::string> expected;
  for (const ButtonPlace& b : kButtons) {
    // Just outside each edge: nothing.
    probe.ClickAt(b.left - 3, b.top + b.height / 2);
    probe.ClickAt(b.left + b.width + 2, b.top + b.height / 2);
    probe.ClickAt(b.left + b.width / 2, b.top - 3);
    probe.ClickAt(b.left + b.width / 2, b.top + b.height + 2);
    // Just inside two corners: a press each.
    probe.ClickAt(b.left + 2, b.top + 2);
    ASSERT_TRUE(probe.WaitForPresses(++presses)) << b.url;
    probe.ClickAt(b.left + b.width - 3, b.top + b.height - 3);
    ASSERT_TRUE(probe.WaitForPresses(++presses)) << b.url;
    expected.insert(expected.end(), 2, Quoted(b.url));
  }
  EXPECT_EQ(probe.Urls(), expected);
}

TEST_F(StationProbeWindow, TabGoesThroughTheButtonsInTabOrder) {
  Probe& probe = NewProbe();
  ASSERT_NO_FATAL_FAILURE(probe.StartOffline());
  ASSERT_TRUE(probe.Focus());
  // The first button has the focus; Space presses the focused one.
  desktopkit::Key(*display, "space");
  ASSERT_TRUE(probe.WaitForPresses(1));
  for (size_t press = 2; press <= 4; ++press) {
    desktopkit::Key(*display, "Tab");
    desktopkit::Key(*display, "space");
    ASSERT_TRUE(probe.WaitForPresses(press));
  }
  EXPECT_EQ(probe.Urls(), (std::vector<std::string>{Quoted(kStation1Url), Quoted(kStation2Url),
                                                    Quoted(kStation3Url), Quoted(kStation1Url)}));
}

TEST_F(StationProbeWindow, EachPressMakesItsBassCallsInOrderWithTheFormsWindow) {
  Probe& probe = NewProbe();
  ASSERT_NO_FATAL_FAILURE(probe.StartOffline());
  for (int i = 0; i < 3; ++i) {
    probe.ClickButton(i);
    ASSERT_TRUE(probe.WaitForPresses(size_t(i) + 1));
  }
  const std::vector<BassCall> calls = probe.Calls();
  ASSERT_EQ(calls.size(), 12u);
  // The first press frees stream 0, before BASS is set up; each later one frees the
  // stream of the press before it before the next station connects.
  std::string previous = "0";
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(kButtons[i].url);
    previous = CheckPress(calls, i * 4, previous, kButtons[i].url, probe.WindowHandle());
  }
  // Nothing could be played; the form says nothing, the terminal gets a line each.
  const std::string said = probe.Said();
  for (const ButtonPlace& b : kButtons)
    EXPECT_NE(said.find(std::string("stationprobe: ") + b.url + " cannot be played\n"),
              std::string::npos)
        << said;
}

TEST_F(StationProbeWindow, SameButtonTwiceConnectsItsStationAgain) {
  Probe& probe = NewProbe();
  ASSERT_NO_FATAL_FAILURE(probe.StartOffline());
  probe.ClickButton(1);
  ASSERT_TRUE(probe.WaitForPresses(1));
  probe.ClickButton(1);
  ASSERT_TRUE(probe.WaitForPresses(2));
  const std::vector<BassCall> calls = probe.Calls();
  ASSERT_EQ(calls.size(), 8u);
  const std::string first = CheckPress(calls, 0, "0", kStation2Url, probe.WindowHandle());
  CheckPress(calls, 4, first, kStation2Url, probe.WindowHandle());
}

TEST_F(StationProbeWindow, ClosingTheFormEndsTheProgram) {
  Probe& probe = NewProbe();
  ASSERT_NO_FATAL_FAILURE(probe.StartOffline());
  ASSERT_TRUE(probe.RequestClose());
  const auto status = probe.Program().Wait(std::chrono::seconds(60));
  ASSERT_TRUE(status) << "still running after the close request";
  EXPECT_EQ(*status, 0);
}

TEST_F(StationProbeWindow, ProgramEndsWhenAskedToAfterItHasPlayed) {
  Probe& probe = NewProbe();
  ASSERT_NO_FATAL_FAILURE(probe.StartOffline());
  probe.ClickButton(0);  // the sound output is set up from here on
  ASSERT_TRUE(probe.WaitForPresses(1));
  ASSERT_EQ(kill(probe.Program().Pid(), SIGTERM), 0);
  // Ended by the signal itself: the kit's own end after its grace time would be SIGKILL.
  const auto status = probe.Program().Wait(std::chrono::seconds(60));
  ASSERT_TRUE(status) << "still running after SIGTERM";
  EXPECT_EQ(*status, 128 + SIGTERM);
}

// --- The stations heard, in the suite's own network ----------------------------------

struct StationServer {
  std::string path;  // what the station's URL asks for
  int port;
  int tone;
};

// "http://host:8000/a/b" -> {"/a/b", 8000}; no path is "/", no port is 80.
StationServer ServerFor(const char* url, int tone) {
  const std::string u = url;
  const size_t hostStart = u.find("://") + 3;
  const size_t pathStart = u.find('/', hostStart);
  const std::string authority = u.substr(
      hostStart, pathStart == std::string::npos ? std::string::npos : pathStart - hostStart);
  const size_t colon = authority.find(':');
  return {pathStart == std::string::npos ? "/" : u.substr(pathStart),
          colon == std::string::npos ? 80 : std::stoi(authority.substr(colon + 1)), tone};
}

class StationProbeSound : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!streamkit::OwnNetworkProblem().empty())
      GTEST_SKIP() << "the stations cannot be put on loopback here: "
                   << streamkit::OwnNetworkProblem();
    stations_ = {ServerFor(kStation1Url, 440), ServerFor(kStation2Url, 1000),
                 ServerFor(kStation3Url, 1800)};
    std::vector<streamkit::Mount> mounts;
    streamkit::IcecastOptions options;
    std::set<int> ports;
    for (size_t i = 0; i < stations_.size(); ++i) {
      const StationServer& s = stations_[i];
      // A station at "/" plays a mount of its own under that name.
      const std::string mount =
          s.path == "/" ? "/station" + std::to_string(i + 1) + ".mp3" : s.path;
      mounts.push_back(
          {mount, streamkit::Codec::Mp3, s.tone, 44100, 2, "Station " + std::to_string(i + 1), ""});
      if (s.path != mount) options.aliases.emplace_back(s.path, mount);
      ports.insert(s.port);
    }
    options.extraPorts.assign(ports.begin(), ports.end());
    ASSERT_TRUE(ice_.Start(mounts, options)) << ice_.Error();
  }

  std::vector<StationServer> stations_;
  streamkit::IcecastServer ice_;
};

// The windows of tone analysis from frame `from` on.
std::vector<streamkit::ToneWindow> Heard(const streamkit::Capture& capture, size_t from) {
  return capture.Analyze(from, capture.Frames() - from, 100, {440, 1000, 1800});
}

// Waits until the capture has held `tone` for a whole second after frame `from`.
bool WaitForTone(const streamkit::Capture& capture, size_t from, int tone) {
  return streamkit::WaitUntil(
      [&] {
        const auto windows = Heard(capture, from);
        size_t run = 0;
        for (const auto& w : windows) {
          run = w.tone == tone ? run + 1 : 0;
          if (run >= 10) return true;
        }
        return false;
      },
      std::chrono::seconds(90), std::chrono::milliseconds(200));
}

TEST_F(StationProbeSound, StationsPlayOneAtATimeTheOldFallingSilentFirst) {
  Probe probe;
  const std::string capturePath = probe.Dir().File("played.raw");
  ASSERT_NO_FATAL_FAILURE(probe.Start({"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + capturePath,
                                       "http_proxy=", "ORVANE_BASS_NET_TIMEOUT=20000"}));
  const streamkit::Capture capture(capturePath, 2, 44100);

  // The first station plays.
  probe.ClickButton(0);
  ASSERT_TRUE(probe.WaitForPresses(1));
  ASSERT_TRUE(WaitForTone(capture, 0, stations_[0].tone)) << "the first station is not heard";

  // The second: the first falls silent before the second is heard, and never returns.
  const size_t beforeSecond = capture.Frames();
  probe.ClickButton(1);
  ASSERT_TRUE(probe.WaitForPresses(2));
  ASSERT_TRUE(WaitForTone(capture, beforeSecond, stations_[1].tone))
      << "the second station is not heard";
  {
    const auto windows = Heard(capture, beforeSecond);
    size_t firstOfSecond = windows.size();
    for (size_t i = 0; i < windows.size() && firstOfSecond == windows.size(); ++i)
      if (windows[i].tone == stations_[1].tone) firstOfSecond = i;
    ASSERT_LT(firstOfSecond, windows.size());
    // The first station's last sound, then silence, then the second station.
    size_t lastOfFirst = 0;
    for (size_t i = 0; i < firstOfSecond; ++i)
      if (windows[i].tone == stations_[0].tone) lastOfFirst = i;
    bool silence = false;
    for (size_t i = lastOfFirst; i < firstOfSecond; ++i) silence = silence || windows[i].tone == 0;
    EXPECT_TRUE(silence) << "no silence between the two stations";
    for (size_t i = firstOfSecond; i < windows.size(); ++i)
      EXPECT_NE(windows[i].tone, stations_[0].tone)
          << "the first station heard again at " << windows[i].start;
  }

  // The same button again: the station connects anew, with a new stream, and plays on.
  const size_t beforeAgain = capture.Frames();
  probe.ClickButton(1);
  ASSERT_TRUE(probe.WaitForPresses(3));
  ASSERT_TRUE(WaitForTone(capture, beforeAgain, stations_[1].tone));

  // The third station, at its server's root on a port of its own.
  const size_t beforeThird = capture.Frames();
  probe.ClickButton(2);
  ASSERT_TRUE(probe.WaitForPresses(4));
  ASSERT_TRUE(WaitForTone(capture, beforeThird, stations_[2].tone))
      << "the third station is not heard";

  const std::vector<BassCall> calls = probe.Calls();
  ASSERT_EQ(calls.size(), 16u) << streamkit::ReadFile(probe.Dir().File("trace.txt"));
  std::string previous = "0";
  std::vector<std::string> handles;
  const char* const urls[] = {kStation1Url, kStation2Url, kStation2Url, kStation3Url};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(urls[i]);
    previous = CheckPress(calls, i * 4, previous, urls[i], probe.WindowHandle());
    EXPECT_NE(previous, "0") << "the station did not open";
    EXPECT_EQ(calls[i * 4 + 3].result, "1") << "the stream did not play";
    if (i > 0) {
      EXPECT_EQ(calls[i * 4].result, "1") << "the previous stream was not freed";
    }
    handles.push_back(previous);
  }
  EXPECT_NE(handles[1], handles[2]) << "pressing the same button did not make a new stream";
  EXPECT_EQ(probe.Said().find("cannot be played"), std::string::npos);

  ASSERT_TRUE(probe.RequestClose());
  const auto status = probe.Program().Wait(std::chrono::seconds(60));
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
}

}  // namespace
