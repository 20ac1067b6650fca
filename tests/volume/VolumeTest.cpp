// The volume of both radios as a user meets it: the wheel over the XEmbed icons (xdotool
// on trayer), the desktop's media controls (MPRIS on a session bus of the test's own,
// through the tests' client), the level heard on the monitor of a PulseAudio server of
// the suite's own (the RMS of a station's steady tone against the level it had at full
// volume), and the volume kept in the state folder across restarts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/desktopkit/DesktopKit.h"
#include "tests/orvanelite/Radio.h"
#include "tests/sni/Panel.h"
#include "tests/streamkit/Icecast.h"
#include "tests/streamkit/SoundServer.h"
#include "tests/streamkit/Tones.h"

namespace {

using lite::Ear;
using lite::Radio;
using sni::Field;
using sni::Quoted;
using sni::SessionBus;
using streamkit::Codec;

const char* const kPython = "/usr/bin/python3";
const std::string kClient = std::string(ORVANE_SOURCE_DIR) + "/tests/mpris/mpris_client.py";

constexpr int kTone = 440;
const char* const kMount = "/a.mp3";
const char* const kStation = "Tone A";

struct World {
  std::unique_ptr<desktopkit::Display> display;
  std::unique_ptr<desktopkit::TrayHost> tray;
  streamkit::IcecastServer ice;
  streamkit::SoundServer pulse;
};
World* world = nullptr;

class VolumeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    world = new World;
    try {
      world->display = std::make_unique<desktopkit::Display>(800, 600);
      world->tray = std::make_unique<desktopkit::TrayHost>(*world->display);
    } catch (const std::runtime_error& e) {
      FAIL() << e.what();
    }
    ASSERT_TRUE(world->pulse.Start()) << world->pulse.Error();
    ASSERT_TRUE(world->ice.Start({{kMount, Codec::Mp3, kTone, 44100, 2, "", ""}}))
        << world->ice.Error();
  }
  void TearDown() override {
    delete world;
    world = nullptr;
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new VolumeEnvironment);

std::vector<std::string> StationList() {
  return {std::string(kStation) + "=" + world->ice.Url(kMount), "default=0",
          "О программе=", "Выход="};
}

// The tests' MPRIS client: one run of mpris_client.py per question, and one that writes
// down every PropertiesChanged.
class Client {
 public:
  Client(const SessionBus& bus, std::string name) : bus_(bus), name_(std::move(name)) {
    watcher_ = desktopkit::Process::Start({kPython, kClient, "watch", dir_.File("changes.log")},
                                          {bus.Variable()}, dir_.File("watch.out"),
                                          dir_.File("watch.out"));
    if (!desktopkit::WaitUntil([&] { return !Lines("ready").empty() || !watcher_.Running(); }) ||
        Lines("ready").empty())
      throw std::runtime_error("the MPRIS watcher did not start");
  }
  ~Client() { watcher_.Stop(); }

  desktopkit::Output Run(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {kPython, kClient};
    argv.insert(argv.end(), args.begin(), args.end());
    return desktopkit::Run(argv, {bus_.Variable()});
  }
  bool OnBus() const {
    for (const std::string& n : streamkit::Lines(Run({"names"}).out))
      if (n == name_) return true;
    return false;
  }
  // A property of the player interface as the client writes it ("0.3", "true").
  std::string Prop(const std::string& prop) const {
    for (const std::string& line : streamkit::Lines(Run({"get", name_}).out)) {
      const std::string value = Field(line, prop);
      if (!value.empty() && line.rfind("org.mpris.MediaPlayer2.Player", 0) == 0) return value;
    }
    return "(none)";
  }
  bool SetVolume(double value) const {
    return Run({"set", name_, "Volume", std::to_string(value)}).out == "answered\n";
  }
  bool Quit() const { return Run({"call", name_, "Quit"}).out == "answered\n"; }
  std::vector<std::string> Lines(const std::string& kind) const {
    std::vector<std::string> out;
    for (const std::string& line : streamkit::Lines(streamkit::ReadFile(dir_.File("changes.log"))))
      if (line.rfind(kind, 0) == 0) out.push_back(line);
    return out;
  }
  // Waits for a PropertiesChanged from the `from`th on that tells Volume `value`.
  bool WaitForVolumeChange(size_t from, const std::string& value) const {
    return streamkit::WaitUntil([&] {
      const auto changes = Lines("changed");
      for (size_t i = from; i < changes.size(); ++i)
        if (Field(changes[i], "Volume") == value) return true;
      return false;
    });
  }
  std::string Log() const { return streamkit::ReadFile(dir_.File("changes.log")); }

 private:
  const SessionBus& bus_;
  std::string name_;
  streamkit::ScratchDir dir_{"volume-client"};
  desktopkit::Process watcher_;
};

struct RadioCase {
  std::string name;
  lite::Program program;
  std::string connects;  // the trace's line of a new connection
};

std::vector<RadioCase> Radios() {
  lite::Program orvane;
  orvane.name = "orvane";
  orvane.libraries = {"libwmvcore.so", "libgain.so"};
  orvane.trace = "win32,wmvcore";
  orvane.environment = {};
  return {{"orvane", orvane, "IWMReader::Open("},
          {"orvanelite", lite::Program{}, "BASS_StreamCreateURL("}};
}

std::string CaseName(const ::testing::TestParamInfo<RadioCase>& info) { return info.param.name; }

// The level of what plays: the median RMS of the 100 ms windows [from, to).
double Level(Ear& ear, size_t from, size_t to) {
  const auto& windows = ear.Windows();
  std::vector<double> rms;
  for (size_t i = from; i < to && i < windows.size(); ++i) rms.push_back(windows[i].rms);
  if (rms.empty()) return -1;
  std::nth_element(rms.begin(), rms.begin() + ptrdiff_t(rms.size() / 2), rms.end());
  return rms[rms.size() / 2];
}

std::string Levels(Ear& ear, size_t from, size_t to) {
  const auto& windows = ear.Windows();
  std::string out;
  for (size_t i = from; i < to && i < windows.size(); ++i)
    out += std::to_string(int(std::lround(windows[i].rms))) + " ";
  return out;
}

class Volume : public ::testing::TestWithParam<RadioCase> {
 protected:
  void SetUp() override {
    ASSERT_NE(world, nullptr);
    bus_ = std::make_unique<SessionBus>();
    client_ = std::make_unique<Client>(*bus_, "org.mpris.MediaPlayer2." + GetParam().name);
  }

  lite::Program ProgramFor() const {
    lite::Program program = GetParam().program;
    program.environment.push_back(bus_->Variable());
    program.environment.push_back("XDG_STATE_HOME=" + state_.Path());
    program.soundServer = &world->pulse;
    return program;
  }
  std::string VolumeFile() const { return state_.Path() + "/" + GetParam().name + "/volume"; }

  // Starts the radio and waits until its tone plays and its player is on the bus; the
  // first window of the tone.
  size_t StartPlaying(Radio& radio, Ear& ear, bool quiet = false) {
    radio.WriteStations(StationList());
    EXPECT_TRUE(radio.Start()) << radio.Log();
    EXPECT_TRUE(streamkit::WaitUntil([&] { return client_->OnBus(); })) << radio.Log();
    if (quiet) return 0;  // too quiet to be told from silence by its tone
    const auto heard = ear.WaitFor(kTone, 0);
    EXPECT_TRUE(heard) << ear.Describe(0, ear.Now()) << radio.Log();
    return heard.value_or(0);
  }

  // Waits until ten windows in a row from `from` on play at `ratio` of `full` (within
  // 12 %, about a decibel; below the silence threshold for 0).
  bool WaitForLevel(Ear& ear, size_t from, double full, double ratio, size_t* at = nullptr) {
    return streamkit::WaitUntil([&] {
      const auto& windows = ear.Windows();
      const size_t now = windows.size();
      if (now < from + 10) return false;
      for (size_t start = from; start + 10 <= now; ++start) {
        bool all = true;
        for (size_t i = start; i < start + 10 && all; ++i) {
          const double rms = windows[i].rms;
          all = ratio == 0 ? rms < streamkit::kSilenceRms
                           : std::abs(rms / (full * ratio) - 1.0) < 0.12;
        }
        if (all) {
          if (at) *at = start;
          return true;
        }
      }
      return false;
    });
  }

  // The sound server's stream of the radio stays at full volume whatever the radio's own.
  void ExpectStreamAtFullVolume() const {
    const auto out =
        desktopkit::Run({"pactl", "list", "sink-inputs"}, world->pulse.ClientVariables());
    size_t volumes = 0;
    for (const std::string& line : streamkit::Lines(out.out)) {
      if (line.find("\tVolume:") == std::string::npos) continue;
      ++volumes;
      // "Volume: front-left: 65536 / 100% / 0.00 dB,   front-right: 65536 / 100% / ..."
      for (size_t at = line.find('%'); at != std::string::npos; at = line.find('%', at + 1))
        EXPECT_EQ(line.substr(at - 4, 4), " 100") << line;
    }
    EXPECT_GE(volumes, 1u) << out.out;
  }

  std::unique_ptr<SessionBus> bus_;
  std::unique_ptr<Client> client_;
  streamkit::ScratchDir state_{"volume-state"};
};

// The wheel down five notches over the selected station's icon, then up five: 5 % a
// notch, heard at once, shown in the tip, told to the desktop; the stream is not
// restarted and the sound server's stream stays at full volume.
TEST_P(Volume, WheelStepsFivePercentHeardShownAndTold) {
  Radio radio(*world->display, ProgramFor());
  Ear ear(radio.Played(), {kTone});
  const size_t first = StartPlaying(radio, ear);
  if (HasFailure()) return;
  ASSERT_TRUE(ear.WaitUntilPlayed(first + 30));
  const double full = Level(ear, first + 10, first + 30);
  ASSERT_GT(full, 1000) << Levels(ear, first, first + 30);
  const size_t connections = radio.CountInTrace(GetParam().connects);

  size_t changes = client_->Lines("changed").size();
  size_t from = ear.Now();
  for (int notch = 0; notch < 5; ++notch)
    ASSERT_TRUE(radio.ClickIcon(1, desktopkit::Button::WheelDown));
  EXPECT_TRUE(WaitForLevel(ear, from, full, 0.75 * 0.75 * 0.75))
      << full << ": " << Levels(ear, from, ear.Now()) << radio.Log();
  EXPECT_TRUE(client_->WaitForVolumeChange(changes, "0.75")) << client_->Log();
  EXPECT_EQ(client_->Prop("Volume"), "0.75");
  // The tip of the icon under the wheel shows the volume, under what plays.
  EXPECT_TRUE(radio.WaitForTrace("szTip=" +
                                 Quoted("Radio 1\n" + std::string(kStation) + "\nГромкость: 75 %")))
      << radio.Trace();
  // ... for a moment: then the tip is what it was.
  const size_t plain =
      radio.CountInTrace("szTip=" + Quoted("Radio 1\n" + std::string(kStation)) + ",");
  EXPECT_TRUE(
      radio.WaitForTrace("szTip=" + Quoted("Radio 1\n" + std::string(kStation)) + ",", plain + 1))
      << radio.Trace();

  // Over another icon: its own tip with the volume.
  changes = client_->Lines("changed").size();
  from = ear.Now();
  for (int notch = 0; notch < 5; ++notch)
    ASSERT_TRUE(radio.ClickIcon(2, desktopkit::Button::WheelUp));
  EXPECT_TRUE(WaitForLevel(ear, from, full, 1.0)) << full << ": " << Levels(ear, from, ear.Now());
  EXPECT_TRUE(client_->WaitForVolumeChange(changes, "1.0")) << client_->Log();
  EXPECT_TRUE(radio.WaitForTrace("szTip=" + Quoted("Radio 2\nГромкость: 100 %"))) << radio.Trace();
  // Up at the top stays at the top.
  ASSERT_TRUE(radio.ClickIcon(2, desktopkit::Button::WheelUp));
  EXPECT_TRUE(radio.WaitForTrace("szTip=" + Quoted("Radio 2\nГромкость: 100 %"), 2));
  EXPECT_EQ(client_->Prop("Volume"), "1.0");

  EXPECT_EQ(radio.CountInTrace(GetParam().connects), connections) << "the stream was restarted";
  ExpectStreamAtFullVolume();
  EXPECT_TRUE(client_->Quit());
  EXPECT_EQ(radio.WaitForEnd(), 0) << radio.Log();
  EXPECT_EQ(streamkit::ReadFile(VolumeFile()), "100\n");
}

// The desktop's media controls set the volume: 0.3, 0, 1, and values beyond the ends,
// each heard, read back and told; a value of another type is refused.
TEST_P(Volume, MediaControlsSetTheVolumeHeardReadBackAndTold) {
  Radio radio(*world->display, ProgramFor());
  Ear ear(radio.Played(), {kTone});
  const size_t first = StartPlaying(radio, ear);
  if (HasFailure()) return;
  ASSERT_TRUE(ear.WaitUntilPlayed(first + 30));
  const double full = Level(ear, first + 10, first + 30);
  ASSERT_GT(full, 1000) << Levels(ear, first, first + 30);
  EXPECT_EQ(client_->Prop("Volume"), "1.0");
  EXPECT_EQ(client_->Prop("CanControl"), "true");
  const size_t connections = radio.CountInTrace(GetParam().connects);

  struct Step {
    double set;
    const char* readBack;
    double ratio;  // of the full level
  };
  const Step steps[] = {{0.3, "0.3", 0.027}, {0.0, "0.0", 0.0},   {1.0, "1.0", 1.0},
                        {-0.5, "0.0", 0.0},  {0.5, "0.5", 0.125}, {1.7, "1.0", 1.0}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.set);
    const size_t changes = client_->Lines("changed").size();
    const size_t from = ear.Now();
    ASSERT_TRUE(client_->SetVolume(step.set)) << radio.Log();
    EXPECT_TRUE(WaitForLevel(ear, from, full, step.ratio))
        << full << ": " << Levels(ear, from, ear.Now());
    EXPECT_EQ(client_->Prop("Volume"), step.readBack);
    EXPECT_TRUE(client_->WaitForVolumeChange(changes, step.readBack)) << client_->Log();
    if (HasFailure()) return;
  }

  // Another type: refused, nothing changes.
  const auto refused = desktopkit::Run(
      {"dbus-send", "--session", "--print-reply",
       "--dest=org.mpris.MediaPlayer2." + GetParam().name, "/org/mpris/MediaPlayer2",
       "org.freedesktop.DBus.Properties.Set", "string:org.mpris.MediaPlayer2.Player",
       "string:Volume", "variant:string:loud"},
      {bus_->Variable()});
  EXPECT_NE(refused.status, 0);
  EXPECT_NE((refused.out + refused.err).find("org.freedesktop.DBus.Error.InvalidArgs"),
            std::string::npos)
      << refused.out << refused.err;
  EXPECT_EQ(client_->Prop("Volume"), "1.0");

  EXPECT_EQ(radio.CountInTrace(GetParam().connects), connections) << "the stream was restarted";
  ExpectStreamAtFullVolume();
  EXPECT_TRUE(client_->Quit());
  EXPECT_EQ(radio.WaitForEnd(), 0) << radio.Log();
}

// The volume is kept across a restart and plays from the first sound; a broken file is
// full volume, and is told.
TEST_P(Volume, RestartKeepsTheVolumeAndABrokenFileIsFullVolume) {
  double full = 0;
  {
    Radio radio(*world->display, ProgramFor());
    Ear ear(radio.Played(), {kTone});
    const size_t first = StartPlaying(radio, ear);
    if (HasFailure()) return;
    ASSERT_TRUE(ear.WaitUntilPlayed(first + 30));
    full = Level(ear, first + 10, first + 30);
    ASSERT_GT(full, 1000) << Levels(ear, first, first + 30);
    ASSERT_TRUE(client_->SetVolume(0.3));
    EXPECT_TRUE(WaitForLevel(ear, ear.Now(), full, 0.027)) << Levels(ear, first, ear.Now());
    // Kept at once (the first change), without waiting for the end.
    EXPECT_TRUE(streamkit::WaitUntil([&] { return streamkit::ReadFile(VolumeFile()) == "30\n"; }))
        << streamkit::ReadFile(VolumeFile());
    EXPECT_TRUE(client_->Quit());
    EXPECT_EQ(radio.WaitForEnd(), 0) << radio.Log();

    Radio again(*world->display, radio);
    Ear ear2(again.Played(), {kTone});
    StartPlaying(again, ear2, true);
    if (HasFailure()) return;
    EXPECT_EQ(client_->Prop("Volume"), "0.3");
    size_t heard = 0;
    EXPECT_TRUE(WaitForLevel(ear2, 0, full, 0.027, &heard))
        << full << ": " << Levels(ear2, 0, ear2.Now());
    // Never louder, from the first sound on.
    size_t loud = 0;
    const auto& windows = ear2.Windows();
    for (size_t i = 0; i < heard + 10 && i < windows.size(); ++i)
      loud += windows[i].rms > full * 0.05;
    EXPECT_EQ(loud, 0u) << Levels(ear2, 0, heard + 10);
    EXPECT_TRUE(client_->Quit());
    EXPECT_EQ(again.WaitForEnd(), 0) << again.Log();

    // A broken file: full volume, and a line on standard error.
    for (const char* broken : {"loud\n", "150\n"}) {  // the unit tests have more
      SCOPED_TRACE(broken);
      std::ofstream(VolumeFile(), std::ios::binary | std::ios::trunc) << broken;
      Radio third(*world->display, radio);
      Ear ear3(third.Played(), {kTone});
      const size_t at = StartPlaying(third, ear3);
      if (HasFailure()) return;
      EXPECT_EQ(client_->Prop("Volume"), "1.0");
      EXPECT_TRUE(WaitForLevel(ear3, at, full, 1.0)) << Levels(ear3, at, ear3.Now());
      EXPECT_NE(third.Log().find("holds no volume from 0 to 100; the volume is 100 %"),
                std::string::npos)
          << third.Log();
      EXPECT_TRUE(client_->Quit());
      EXPECT_EQ(third.WaitForEnd(), 0) << third.Log();
      if (HasFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothRadios, Volume, ::testing::ValuesIn(Radios()), CaseName);

}  // namespace
