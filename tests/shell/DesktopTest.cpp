// The tray shell on a desktop: Xvfb with the trayer tray host, the test program
// clicked and keyed with xdotool, its icons read from their pixels.
#include <memory>

#include "tests/desktopkit/DesktopKit.h"
#include "tests/shell/Program.h"
#include "tests/shell/ShellFixture.h"

namespace shelltest {
namespace {

using desktopkit::Button;

const char* const kTips[] = {"Radio 5", "Radio 4", "Radio 3", "Radio 2", "Radio 1"};

// orvanelite's stations, which start at once.
std::string LitePlay(int position) {
  const char* const urls[] = {
      "http://192.0.2.41:8073/audio/low",           "http://192.0.2.42:8901/audio/low",
      "http://198.51.100.43:8073/audio/low",        "http://198.51.100.44:8074/audio/low",
      "http://203.0.113.45:8073/audio/low",         "http://203.0.113.46:8080/audio/low",
      "http://icecast.radiofrance.fr/fip-midfi.mp3"};
  return std::string("PlayUrl ") + urls[position];
}

class DesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = new desktopkit::Display();
    tray_ = new desktopkit::TrayHost(*display_);
  }
  static void TearDownTestSuite() {
    delete tray_;
    delete display_;
    tray_ = nullptr;
    display_ = nullptr;
  }

  // Starts a copy of the test program with orvanelite's texts on the test display.
  std::unique_ptr<RadioProcess> StartRadio(const std::string& name) {
    auto radio = std::make_unique<RadioProcess>(scratch_.Path() + "/" + name);
    std::map<std::string, std::optional<std::string>> environment;
    for (const std::string& entry : display_->Environment()) {
      const size_t equals = entry.find('=');
      const std::string value = entry.substr(equals + 1);
      environment[entry.substr(0, equals)] =
          value.empty() ? std::nullopt : std::optional<std::string>(value);
    }
    environment["SHELLTEST_TEXTS"] = "orvanelite";
    radio->Start(environment);
    return radio;
  }

  // The tray icons with a tip, left to right; copies of the program side by side.
  std::vector<desktopkit::WindowInfo> Icons(const std::string& tip) const {
    std::vector<desktopkit::WindowInfo> icons;
    for (const auto& icon : desktopkit::TrayIcons(*display_))
      if (icon.name == tip) icons.push_back(icon);
    return icons;
  }

  desktopkit::Point IconCenter(int icon) const {
    const auto icons = Icons(kTips[icon]);
    return icons.empty() ? desktopkit::Point{} : icons[0].rect.Center();
  }

  bool IconsShown(size_t copies = 1) const {
    for (const char* tip : kTips)
      if (Icons(tip).size() != copies) return false;
    return true;
  }

  // The image of an icon read from its pixels: "pn" (filled white centre), "pm"
  // (white corner mark in its upper left part) or "pw" (empty centre).
  std::string Image(int icon) const {
    const auto icons = Icons(kTips[icon]);
    if (icons.empty()) return "";
    const desktopkit::Image shot = desktopkit::Screenshot(*display_, icons[0].rect);
    if (shot.Empty()) return "";
    const int cx = shot.Width() / 2;
    const int cy = shot.Height() / 2;
    if (shot.Pixel(cx, cy) == 0xFFFFFF) return "pn";
    return shot.Pixel(cx - 3, cy - 3) == 0xFFFFFF ? "pm" : "pw";
  }

  std::vector<std::string> Images() const {
    std::vector<std::string> images;
    for (int icon = 0; icon < 5; ++icon) images.push_back(Image(icon));
    return images;
  }

  // The program's open menu (its balloons are named by their titles).
  std::vector<desktopkit::WindowInfo> Popups() const {
    return desktopkit::FindWindows(*display_, "shelltestradio");
  }

  void Keys(const std::vector<std::string>& keys) const {
    for (const std::string& key : keys) desktopkit::Key(*display_, key);
  }

  static bool Has(const RadioProcess& radio, const std::string& line) {
    for (const std::string& logged : radio.Log())
      if (logged == line) return true;
    return false;
  }

  static desktopkit::Display* display_;
  static desktopkit::TrayHost* tray_;
  ScratchFolder scratch_;
};

desktopkit::Display* DesktopTest::display_ = nullptr;
desktopkit::TrayHost* DesktopTest::tray_ = nullptr;
TEST_F(DesktopTest, FiveIconsAppearWithTheirTipsAndStationZeroSelected) {
  auto radio = StartRadio("radio");
  ASSERT_TRUE(streamkit::WaitUntil([&] { return IconsShown(); })) << radio->Stderr();
  ASSERT_TRUE(streamkit::WaitUntil([&] { return Has(*radio, LitePlay(0)); }));
  EXPECT_EQ(Images(), (std::vector<std::string>{"pw", "pw", "pw", "pw", "pn"}));
}

TEST_F(DesktopTest, ClicksSelectStationsAndChangeTheImages) {
  auto radio = StartRadio("radio");
  ASSERT_TRUE(streamkit::WaitUntil([&] { return IconsShown() && Has(*radio, LitePlay(0)); }));
  desktopkit::Click(*display_, IconCenter(2), Button::Left);  // Radio 3: position 2
  ASSERT_TRUE(streamkit::WaitUntil([&] { return Has(*radio, LitePlay(2)); })) << radio->Stderr();
  const std::vector<std::string> selected2{"pw", "pw", "pn", "pw", "pm"};
  EXPECT_TRUE(streamkit::WaitUntil([&] { return Images() == selected2; }));
  desktopkit::Click(*display_, IconCenter(4), Button::Left);  // Radio 1: position 0
  ASSERT_TRUE(streamkit::WaitUntil([&] { return radio->Log().back() == LitePlay(0); }));
  const std::vector<std::string> selected0{"pw", "pw", "pw", "pw", "pn"};
  EXPECT_TRUE(streamkit::WaitUntil([&] { return Images() == selected0; }));
}

TEST_F(DesktopTest, RightClickMenuEndsWithSeparatorAboutAndExit) {
  auto radio = StartRadio("radio");
  ASSERT_TRUE(streamkit::WaitUntil([&] { return IconsShown() && Has(*radio, LitePlay(0)); }));
  // The last station sits above the separator, About and Exit: from the bottom of the
  // menu, the keyboard steps over the separator to it.
  desktopkit::Click(*display_, IconCenter(1), Button::Right);
  ASSERT_TRUE(streamkit::WaitUntil([&] { return Popups().size() == 1; }));
  Keys({"Up", "Up", "Up", "Return"});
  ASSERT_TRUE(streamkit::WaitUntil([&] {
    return Has(*radio, "PlayUrl http://icecast.radiofrance.fr/franceculture-midfi.mp3");
  })) << "station 10, the last";
  // The first entry is station 0, the second station 1.
  ASSERT_TRUE(streamkit::WaitUntil([&] { return Popups().empty(); }));
  desktopkit::Click(*display_, IconCenter(1), Button::Right);
  ASSERT_TRUE(streamkit::WaitUntil([&] { return Popups().size() == 1; }));
  Keys({"Down", "Down", "Return"});
  ASSERT_TRUE(streamkit::WaitUntil([&] { return radio->Log().back() == LitePlay(1); }));
  // The entry above Exit is About: its balloon shows, titled with the program's title.
  ASSERT_TRUE(streamkit::WaitUntil([&] { return Popups().empty(); }));
  desktopkit::Click(*display_, IconCenter(1), Button::Right);
  ASSERT_TRUE(streamkit::WaitUntil([&] { return Popups().size() == 1; }));
  Keys({"Up", "Up", "Return"});
  EXPECT_TRUE(streamkit::WaitUntil([&] {
    return !desktopkit::FindWindows(*display_, "Онлайн-радиоприемник BASS, Quelbrin Inc.").empty();
  })) << "the About balloon";
  EXPECT_TRUE(radio->Running());
  // The last entry is Exit.
  ASSERT_TRUE(streamkit::WaitUntil([&] { return Popups().empty(); }));
  desktopkit::Click(*display_, IconCenter(1), Button::Right);
  ASSERT_TRUE(streamkit::WaitUntil([&] { return Popups().size() == 1; }));
  Keys({"Up", "Return"});
  EXPECT_EQ(radio->Wait(), 0);
  EXPECT_TRUE(streamkit::WaitUntil([&] { return IconsShown(0); }));
}

TEST_F(DesktopTest, IconsComeBackAsTheyWereWhenTheTrayHostRestarts) {
  auto radio = StartRadio("radio");
  ASSERT_TRUE(streamkit::WaitUntil([&] { return IconsShown() && Has(*radio, LitePlay(0)); }));
  desktopkit::Click(*display_, IconCenter(2), Button::Left);
  ASSERT_TRUE(streamkit::WaitUntil([&] { return Has(*radio, LitePlay(2)); }));
  tray_->Stop();
  tray_->Start();
  ASSERT_TRUE(streamkit::WaitUntil([&] { return IconsShown(); })) << radio->Stderr();
  const std::vector<std::string> selected2{"pw", "pw", "pn", "pw", "pm"};
  EXPECT_TRUE(streamkit::WaitUntil([&] { return Images() == selected2; }));
  EXPECT_TRUE(radio->Running());
}

TEST_F(DesktopTest, SuperOneStepsThroughTheStations) {
  auto radio = StartRadio("radio");
  ASSERT_TRUE(streamkit::WaitUntil([&] { return IconsShown() && Has(*radio, LitePlay(0)); }));
  for (int position = 1; position <= 3; ++position) {
    desktopkit::Key(*display_, "super+1");
    ASSERT_TRUE(streamkit::WaitUntil([&] { return Has(*radio, LitePlay(position)); })) << position;
  }
  const std::vector<std::string> selected3{"pw", "pn", "pw", "pw", "pm"};
  EXPECT_TRUE(streamkit::WaitUntil([&] { return Images() == selected3; }));
}

TEST_F(DesktopTest, MiddleClickEndsTheProgramAndTheIconsGo) {
  auto radio = StartRadio("radio");
  ASSERT_TRUE(streamkit::WaitUntil([&] { return IconsShown() && Has(*radio, LitePlay(0)); }));
  desktopkit::Click(*display_, IconCenter(3), Button::Middle);
  EXPECT_EQ(radio->Wait(), 0);
  EXPECT_TRUE(streamkit::WaitUntil([&] { return IconsShown(0); }));
  EXPECT_EQ(radio->Log().back(), "Shutdown");
}

TEST_F(DesktopTest, SecondCopyRunsWithItsOwnIconsAndWithoutTheHotKey) {
  auto first = StartRadio("first");
  ASSERT_TRUE(streamkit::WaitUntil([&] { return IconsShown() && Has(*first, LitePlay(0)); }));
  auto second = StartRadio("second");
  ASSERT_TRUE(streamkit::WaitUntil([&] { return IconsShown(2) && Has(*second, LitePlay(0)); }))
      << second->Stderr();
  desktopkit::Key(*display_, "super+1");
  ASSERT_TRUE(streamkit::WaitUntil([&] { return Has(*first, LitePlay(1)); }));
  // The key went to the first copy's grab; the second heard nothing of it.
  EXPECT_EQ(second->Log(), std::vector<std::string>{LitePlay(0)});
  EXPECT_TRUE(second->Running());
}

}  // namespace
}  // namespace shelltest
