// The tray shell on a desktop: Xvfb with the trayer tray host, the test program
// clicked and keyed with xdotool, its icons read from their pixels.
#include <memory>

#include "tests/shell/Desktop.h"
#include "tests/shell/Program.h"
#include "tests/shell/ShellFixture.h"

namespace shelltest {
namespace {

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
  static void SetUpTestSuite() { desktop_ = new Desktop(); }
  static void TearDownTestSuite() {
    delete desktop_;
    desktop_ = nullptr;
  }

  // Starts a copy of the test program with orvanelite's texts and waits for its icons.
  std::unique_ptr<RadioProcess> StartRadio(const std::string& name) {
    auto radio = std::make_unique<RadioProcess>(scratch_.Path() + "/" + name);
    radio->Start({{"SHELLTEST_TEXTS", "orvanelite"}});
    return radio;
  }

  // The window of icon `icon` (0..4) of the copy whose icons came up `copy`-th.
  std::string IconWindow(int icon, size_t copy = 0) const {
    const auto windows = desktop_->WindowsNamed(kTips[icon]);
    return copy < windows.size() ? windows[copy] : "";
  }

  bool IconsShown(size_t copies = 1) const {
    for (const char* tip : kTips)
      if (desktop_->WindowsNamed(tip).size() != copies) return false;
    return true;
  }

  std::vector<std::string> Images() const {
    std::vector<std::string> images;
    for (int icon = 0; icon < 5; ++icon) images.push_back(desktop_->IconImage(IconWindow(icon)));
    return images;
  }

  static bool Has(const RadioProcess& radio, const std::string& line) {
    for (const std::string& logged : radio.Log())
      if (logged == line) return true;
    return false;
  }

  static Desktop* desktop_;
  ScratchFolder scratch_;
};

Desktop* DesktopTest::desktop_ = nullptr;

TEST_F(DesktopTest, FiveIconsAppearWithTheirTipsAndStationZeroSelected) {
  auto radio = StartRadio("radio");
  ASSERT_TRUE(WaitFor([&] { return IconsShown(); })) << radio->Stderr();
  ASSERT_TRUE(WaitFor([&] { return Has(*radio, LitePlay(0)); }));
  EXPECT_EQ(Images(), (std::vector<std::string>{"pw", "pw", "pw", "pw", "pn"}));
}

TEST_F(DesktopTest, ClicksSelectStationsAndChangeTheImages) {
  auto radio = StartRadio("radio");
  ASSERT_TRUE(WaitFor([&] { return IconsShown() && Has(*radio, LitePlay(0)); }));
  desktop_->ClickWindow(IconWindow(2), 1);  // Radio 3: position 2
  ASSERT_TRUE(WaitFor([&] { return Has(*radio, LitePlay(2)); })) << radio->Stderr();
  const std::vector<std::string> selected2{"pw", "pw", "pn", "pw", "pm"};
  EXPECT_TRUE(WaitFor([&] { return Images() == selected2; }));
  desktop_->ClickWindow(IconWindow(4), 1);  // Radio 1: position 0
  ASSERT_TRUE(WaitFor([&] { return radio->Log().back() == LitePlay(0); }));
  const std::vector<std::string> selected0{"pw", "pw", "pw", "pw", "pn"};
  EXPECT_TRUE(WaitFor([&] { return Images() == selected0; }));
}

TEST_F(DesktopTest, RightClickMenuEndsWithSeparatorAboutAndExit) {
  auto radio = StartRadio("radio");
  ASSERT_TRUE(WaitFor([&] { return IconsShown() && Has(*radio, LitePlay(0)); }));
  // The last station sits above the separator, About and Exit: from the bottom of the
  // menu, the keyboard steps over the separator to it.
  desktop_->ClickWindow(IconWindow(1), 3);
  ASSERT_TRUE(WaitFor([&] { return desktop_->VisibleWindowsOf("shelltestradio").size() == 1; }));
  desktop_->Key("Up Up Up Return");
  ASSERT_TRUE(WaitFor([&] {
    return Has(*radio, "PlayUrl http://icecast.radiofrance.fr/franceculture-midfi.mp3");
  })) << "station 10, the last";
  // The first entry is station 0, the second station 1.
  ASSERT_TRUE(WaitFor([&] { return desktop_->VisibleWindowsOf("shelltestradio").empty(); }));
  desktop_->ClickWindow(IconWindow(1), 3);
  ASSERT_TRUE(WaitFor([&] { return desktop_->VisibleWindowsOf("shelltestradio").size() == 1; }));
  desktop_->Key("Down Down Return");
  ASSERT_TRUE(WaitFor([&] { return radio->Log().back() == LitePlay(1); }));
  // The entry above Exit is About: its balloon shows.
  ASSERT_TRUE(WaitFor([&] { return desktop_->VisibleWindowsOf("shelltestradio").empty(); }));
  desktop_->ClickWindow(IconWindow(1), 3);
  ASSERT_TRUE(WaitFor([&] { return desktop_->VisibleWindowsOf("shelltestradio").size() == 1; }));
  const std::string menu = desktop_->VisibleWindowsOf("shelltestradio")[0];
  desktop_->Key("Up Up Return");
  EXPECT_TRUE(WaitFor([&] {
    const auto shown = desktop_->VisibleWindowsOf("shelltestradio");
    return shown.size() == 1 && shown[0] != menu;
  })) << "the About balloon";
  EXPECT_TRUE(radio->Running());
  // The last entry is Exit.
  desktop_->ClickWindow(IconWindow(1), 3);
  ASSERT_TRUE(WaitFor([&] { return desktop_->VisibleWindowsOf("shelltestradio").size() >= 1; }));
  desktop_->Key("Up Return");
  EXPECT_EQ(radio->Wait(), 0);
  EXPECT_TRUE(WaitFor([&] { return IconsShown(0); }));
}

TEST_F(DesktopTest, SuperOneStepsThroughTheStations) {
  auto radio = StartRadio("radio");
  ASSERT_TRUE(WaitFor([&] { return IconsShown() && Has(*radio, LitePlay(0)); }));
  for (int position = 1; position <= 3; ++position) {
    desktop_->Key("super+1");
    ASSERT_TRUE(WaitFor([&] { return Has(*radio, LitePlay(position)); })) << position;
  }
  const std::vector<std::string> selected3{"pw", "pn", "pw", "pw", "pm"};
  EXPECT_TRUE(WaitFor([&] { return Images() == selected3; }));
}

TEST_F(DesktopTest, MiddleClickEndsTheProgramAndTheIconsGo) {
  auto radio = StartRadio("radio");
  ASSERT_TRUE(WaitFor([&] { return IconsShown() && Has(*radio, LitePlay(0)); }));
  desktop_->ClickWindow(IconWindow(3), 2);
  EXPECT_EQ(radio->Wait(), 0);
  EXPECT_TRUE(WaitFor([&] { return IconsShown(0); }));
  EXPECT_EQ(radio->Log().back(), "Shutdown");
}

TEST_F(DesktopTest, SecondCopyRunsWithItsOwnIconsAndWithoutTheHotKey) {
  auto first = StartRadio("first");
  ASSERT_TRUE(WaitFor([&] { return IconsShown() && Has(*first, LitePlay(0)); }));
  auto second = StartRadio("second");
  ASSERT_TRUE(WaitFor([&] { return IconsShown(2) && Has(*second, LitePlay(0)); }))
      << second->Stderr();
  desktop_->Key("super+1");
  ASSERT_TRUE(WaitFor([&] { return Has(*first, LitePlay(1)); }));
  // The key went to the first copy's grab; the second heard nothing of it.
  EXPECT_EQ(second->Log(), std::vector<std::string>{LitePlay(0)});
  EXPECT_TRUE(second->Running());
}

}  // namespace
}  // namespace shelltest
