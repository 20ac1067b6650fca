// The program's volume in the shell: the wheel over the icons (posted to the program's
// window as the tray delivers it), the tip that shows the volume for a moment, what the
// back-end is given, and the file the volume is kept in.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shell/TrayShell.h"
#include "shell/Volume.h"
#include "shell/to_tray.h"
#include "tests/shell/ShellFixture.h"

namespace shelltest {
namespace {

std::string Url(int position) { return "http://s" + std::to_string(position) + ".example/"; }

// --- the curve and the file, alone

TEST(VolumeFactor, IsTheCubeOfTheSliderClampedToItsEnds) {
  const struct {
    double percent, factor;
  } cases[] = {{-10, 0},       {0, 0},   {10, 0.001}, {30, 0.027}, {50, 0.125},
               {75, 0.421875}, {100, 1}, {120, 1},    {NAN, 0}};
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(shell::VolumeFactor(c.percent), c.factor) << c.percent;
}

TEST(VolumeFile, ReadsAPercentageAndNothingElse) {
  ScratchFolder dir;
  const struct {
    const char* name;
    std::string bytes;
    std::optional<double> fraction;
  } cases[] = {
      {"line", "30\n", 0.3},
      {"no line break", "30", 0.3},
      {"CR LF", "30\r\n", 0.3},
      {"fraction of a percent", "12.5\n", 0.125},
      {"silence", "0\n", 0.0},
      {"full", "100\n", 1.0},
      {"empty", "", std::nullopt},
      {"a word", "loud\n", std::nullopt},
      {"above 100", "150\n", std::nullopt},
      {"negative", "-5\n", std::nullopt},
      {"space before", " 30\n", std::nullopt},
      {"two lines", "30\n40\n", std::nullopt},
      {"exponent", "1e2\n", std::nullopt},
      {"not a number", "nan\n", std::nullopt},
      {"two points", "1.2.3\n", std::nullopt},
      {"a zero byte", std::string("30\0", 3), std::nullopt},
      {"long", std::string(200, '1'), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir.File("volume"), c.bytes);
    const auto read = shell::ReadVolumeFile(dir.File("volume"));
    ASSERT_EQ(read.has_value(), c.fraction.has_value());
    if (read) EXPECT_DOUBLE_EQ(*read, *c.fraction);
  }
  EXPECT_FALSE(shell::ReadVolumeFile(dir.File("missing")).has_value());
}

TEST(VolumeFile, IsWrittenWholeIntoFoldersMadeForIt) {
  ScratchFolder dir;
  const std::string path = dir.File("state/radio/volume");
  ASSERT_TRUE(shell::WriteVolumeFile(path, 0.3));
  EXPECT_EQ(ReadFile(path), "30\n");
  struct stat info {};
  ASSERT_EQ(stat(dir.File("state/radio").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);  // state is the user's own
  ASSERT_TRUE(shell::WriteVolumeFile(path, 0.125));
  EXPECT_EQ(ReadFile(path), "12.5\n");
  // Nothing but the file is left in its folder.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e :
       std::filesystem::directory_iterator(dir.File("state/radio")))
    ++entries;
  EXPECT_EQ(entries, 1u);
  // A folder that cannot be made: false, nothing written.
  WriteFile(dir.File("plain"), "x");
  EXPECT_FALSE(shell::WriteVolumeFile(dir.File("plain/radio/volume"), 0.5));
}

TEST(VolumeFile, LivesInTheStateFolder) {
  const char* state = std::getenv("XDG_STATE_HOME");
  const std::string savedState = state ? state : "";
  const char* home = std::getenv("HOME");
  const std::string savedHome = home ? home : "";
  setenv("HOME", "/home/user", 1);
  setenv("XDG_STATE_HOME", "/x/state", 1);
  EXPECT_EQ(shell::VolumeFile("orvane"), "/x/state/orvane/volume");
  setenv("XDG_STATE_HOME", "relative/state", 1);  // not absolute: not to be used
  EXPECT_EQ(shell::VolumeFile("orvane"), "/home/user/.local/state/orvane/volume");
  unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(shell::VolumeFile("orvanelite"), "/home/user/.local/state/orvanelite/volume");
  unsetenv("HOME");
  EXPECT_EQ(shell::VolumeFile("orvane"), "");
  if (state) setenv("XDG_STATE_HOME", savedState.c_str(), 1);
  if (home) setenv("HOME", savedHome.c_str(), 1);
}

// --- in the program

class VolumeTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    setenv("XDG_STATE_HOME", state_.Path().c_str(), 1);
  }
  void TearDown() override {
    ShellTest::TearDown();
    unsetenv("XDG_STATE_HOME");
  }

  void Setup(bool delayedStart) {
    ConfigureStations("Tone A=" + Url(0) + "\r\nTone B=" + Url(1), delayedStart);
    program_.Playback.SetVolume = [this](double percent) { applied_.push_back(percent); };
  }
  std::string KeptFile() const { return state_.Path() + "/shelltest/volume"; }

  // The wheel over icon `icon`, as the tray delivers it.
  void Wheel(int icon, int delta) {
    PostMessageA(TrayWindow, shell::kFirstIconMessage + UINT(icon), WPARAM(icon),
                 MAKELPARAM(WORD(WM_MOUSEWHEEL), WORD(int16_t(delta))));
    PumpPending();
  }
  std::string Tip(int icon) const {
    for (const auto& i : OwnIcons())
      if (int(i.id) == icon) return i.tip;
    return "(none)";
  }

  ScratchFolder state_;
  std::vector<double> applied_;
};

TEST_F(VolumeTest, WheelStepsFivePercentANotchAndTheTipShowsItForAMoment) {
  Setup(false);
  Start();
  ASSERT_EQ(applied_, std::vector<double>({100}));  // given at start, before any change
  for (int notch = 0; notch < 5; ++notch) Wheel(4, -WHEEL_DELTA);
  EXPECT_EQ(applied_, std::vector<double>({100, 95, 90, 85, 80, 75}));
  EXPECT_DOUBLE_EQ(shell::Volume(), 0.75);
  // The icon under the wheel, the selected station's: what plays, then the volume.
  EXPECT_EQ(Tip(4), "Radio 1\nTone A\nГромкость: 75 %");
  EXPECT_EQ(Tip(3), "Radio 2");
  // A moment later, the tip it had.
  EXPECT_TRUE(PumpUntil([&] { return Tip(4) == "Radio 1\nTone A"; })) << Tip(4);

  // Another icon: its own tip with the volume; the note leaves the icon before.
  Wheel(3, 3 * WHEEL_DELTA);  // three notches in one turn
  EXPECT_EQ(applied_.back(), 90);
  EXPECT_EQ(Tip(3), "Radio 2\nГромкость: 90 %");
  Wheel(0, -WHEEL_DELTA);
  EXPECT_EQ(Tip(0), "Radio 5\nГромкость: 85 %");
  EXPECT_EQ(Tip(3), "Radio 2");
  // A finer wheel: its turns add up to whole notches.
  const size_t before = applied_.size();
  Wheel(0, 40);
  Wheel(0, 40);
  EXPECT_EQ(applied_.size(), before);
  Wheel(0, 40);
  EXPECT_EQ(applied_.back(), 90);
  // The ends hold; the tip still shows the volume there, and the back-end hears nothing new.
  for (int notch = 0; notch < 25; ++notch) Wheel(0, -WHEEL_DELTA);
  EXPECT_EQ(applied_.back(), 0);
  EXPECT_EQ(Tip(0), "Radio 5\nГромкость: 0 %");
  const size_t atZero = applied_.size();
  Wheel(0, -WHEEL_DELTA);
  EXPECT_EQ(applied_.size(), atZero);
  // Clicks still do what they did.
  Click(3);
  EXPECT_EQ(CurrentStation.load(), 1);
}

TEST_F(VolumeTest, AValueSetElsewhereIsSteppedToWholePercents) {
  Setup(true);
  Start();
  shell::SetVolume(0.333);
  EXPECT_DOUBLE_EQ(applied_.back(), 33.3);
  Wheel(4, WHEEL_DELTA);
  EXPECT_DOUBLE_EQ(applied_.back(), 38);
  // Out of range and not a number.
  shell::SetVolume(7);
  EXPECT_EQ(applied_.back(), 100);
  shell::SetVolume(-1);
  EXPECT_EQ(applied_.back(), 0);
  const size_t count = applied_.size();
  shell::SetVolume(NAN);
  shell::SetVolume(0);  // the same again: nothing new
  EXPECT_EQ(applied_.size(), count);
}

TEST_F(VolumeTest, KeptAtOnceThenAtMostOnceASecondAndAtTheEnd) {
  Setup(false);
  Start();
  EXPECT_FALSE(std::filesystem::exists(KeptFile()));  // nothing changed: nothing written
  Wheel(4, -WHEEL_DELTA);
  EXPECT_EQ(ReadFile(KeptFile()), "95\n");  // the first change, at once
  for (int notch = 0; notch < 4; ++notch) Wheel(4, -WHEEL_DELTA);
  EXPECT_EQ(ReadFile(KeptFile()), "95\n");  // the rest of a fast wheel waits
  EXPECT_TRUE(PumpUntil([&] { return ReadFile(KeptFile()) == "75\n"; })) << ReadFile(KeptFile());
  // A change just before the end is kept at the end.
  Wheel(4, WHEEL_DELTA);
  EXPECT_EQ(ReadFile(KeptFile()), "75\n");
  ExitAndShutDown();
  EXPECT_EQ(ReadFile(KeptFile()), "80\n");
}

TEST_F(VolumeTest, KeptVolumeIsGivenAtStart) {
  std::filesystem::create_directories(state_.Path() + "/shelltest");
  WriteFile(KeptFile(), "30\n");
  Setup(true);
  Start();
  EXPECT_EQ(applied_, std::vector<double>({30}));
  EXPECT_DOUBLE_EQ(shell::Volume(), 0.3);
  ExitAndShutDown();
  EXPECT_EQ(ReadFile(KeptFile()), "30\n");  // unchanged: not rewritten
}

TEST_F(VolumeTest, BrokenKeptVolumeIsFullVolume) {
  std::filesystem::create_directories(state_.Path() + "/shelltest");
  WriteFile(KeptFile(), "loud\n");
  Setup(false);
  Start();
  EXPECT_EQ(applied_, std::vector<double>({100}));
  EXPECT_DOUBLE_EQ(shell::Volume(), 1.0);
}

}  // namespace
}  // namespace shelltest
