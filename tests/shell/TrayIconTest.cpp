// The unit to_tray: the notify-icon record, the icons and the balloon.
#include "shell/TrayShell.h"
#include "shell/to_tray.h"
#include "tests/shell/ShellFixture.h"

namespace shelltest {
namespace {

// Gives each test a real window in the global TrayWindow, with no station list around it. The
// tests call SetTrayIcon and ShowBalloon directly, then compare the global record IconData with
// what win32::observe says the tray holds.
class TrayIconTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win32::observe::Reset();
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.lpszClassName = "to_tray test";
    // The result is not checked here: without the class the window cannot be made, and the
    // assertion on TrayWindow stops the test.
    RegisterClassA(&windowClass);
    TrayWindow = CreateWindowExA(0, "to_tray test", "", 0, 0, 0, 0, 0, nullptr, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(TrayWindow, nullptr);
  }
  void TearDown() override {
    // Operation 2 removes an icon. It goes before DestroyWindow because the tray knows an icon by
    // its window and number.
    for (int16_t i = 0; i < 5; ++i) SetTrayIcon(2, 2, i, "Radio");
    DestroyWindow(TrayWindow);
  }

  std::optional<win32::observe::TrayIcon> Icon(UINT id) const {
    return win32::observe::FindTrayIcon(TrayWindow, id);
  }
};

TEST_F(TrayIconTest, SetTrayIconFillsTheRecordForTheIcon) {
  // Kind 1, operation 0 (add), icon 3. The icon number gives both the message, 1246 + 3 = 1249,
  // and the number in the tip, 5 - 3 = 2.
  SetTrayIcon(1, 0, 3, "Radio");
  EXPECT_EQ(IconData.cbSize, 488u);
  EXPECT_EQ(IconData.hWnd, TrayWindow);
  EXPECT_EQ(IconData.uID, 3u);
  // NIF_MESSAGE, NIF_ICON and NIF_TIP together: 1 + 2 + 4.
  EXPECT_EQ(IconData.uFlags, 7u);
  EXPECT_EQ(IconData.uCallbackMessage, 1249u);
  EXPECT_STREQ(IconData.szTip, "Radio 2");
  const auto icon = Icon(3);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->iconName, "pm");
  EXPECT_EQ(icon->tip, "Radio 2");
  EXPECT_EQ(icon->callbackMessage, 1249u);
}

TEST_F(TrayIconTest, KindsGiveTheirImagesAndAnUnknownKindKeepsThePrevious) {
  SetTrayIcon(0, 0, 0, "Radio");
  // The order matters. The second 2 puts "pw" back after the information icons, so 99 can be seen
  // to keep the previous image and not fall back to IDI_INFORMATION.
  const std::pair<int16_t, const char*> kinds[] = {{0, "pn"},
                                                   {1, "pm"},
                                                   {2, "pw"},
                                                   {3, "IDI_ERROR"},
                                                   {4, "IDI_QUESTION"},
                                                   {5, "IDI_WARNING"},
                                                   {6, "IDI_INFORMATION"},
                                                   {7, "IDI_INFORMATION"},
                                                   {-1, "IDI_INFORMATION"},
                                                   {2, "pw"},
                                                   {99, "pw"}};
  for (const auto& [kind, name] : kinds) {
    SetTrayIcon(kind, 1, 0, "Radio");
    EXPECT_EQ(Icon(0)->iconName, name) << "kind " << kind;
  }
}

TEST_F(TrayIconTest, OtherOperationsFillTheRecordAndSendNothing) {
  SetTrayIcon(2, 0, 4, "Radio");
  // Only the record takes the new tip, 5 - 4 = 1; the tray still holds what the add before it
  // sent.
  SetTrayIcon(0, 3, 4, "Tip");
  EXPECT_STREQ(IconData.szTip, "Tip 1");
  EXPECT_EQ(Icon(4)->iconName, "pw");
  EXPECT_EQ(Icon(4)->tip, "Radio 1");
  SetTrayIcon(0, 7, 2, "Radio");
  EXPECT_FALSE(Icon(2));
}

TEST_F(TrayIconTest, TipIsCutTo127Characters) {
  // The tip field has 128 bytes, the last for the closing zero. The number added after the text
  // falls off with the rest.
  SetTrayIcon(2, 0, 0, AnsiString(300, 'x'));
  EXPECT_EQ(std::string(IconData.szTip), AnsiString(127, 'x'));
  EXPECT_EQ(Icon(0)->tip, AnsiString(127, 'x'));
}

TEST_F(TrayIconTest, RemovingTwiceLeavesNothingBehind) {
  for (int16_t i = 0; i < 5; ++i) SetTrayIcon(2, 0, i, "Radio");
  for (int pass = 0; pass < 2; ++pass)
    for (int16_t i = 0; i < 5; ++i) SetTrayIcon(0, 2, i, "Radio");
  for (UINT i = 0; i < 5; ++i) EXPECT_FALSE(Icon(i));
}

TEST_F(TrayIconTest, BalloonGoesToTheLastIconWithItsTextsCutAndItsSymbol) {
  for (int16_t i = 0; i < 5; ++i) SetTrayIcon(2, 0, i, "Radio");
  const AnsiString longText(300, 't');
  const AnsiString longTitle(100, 'T');
  ShowBalloon(1, longText, longTitle);
  // NIF_INFO alone tells the tray to take only the balloon from the record, so the icon's image,
  // tip and message stay.
  EXPECT_EQ(IconData.uFlags, NIF_INFO);
  EXPECT_EQ(IconData.uTimeout, 5000u);
  auto balloons = win32::observe::BalloonsShown();
  ASSERT_EQ(balloons.size(), 1u);
  EXPECT_EQ(balloons[0].hwnd, TrayWindow);
  EXPECT_EQ(balloons[0].id, 4u);
  // The fields hold 256 and 64 bytes, each with its closing zero.
  EXPECT_EQ(balloons[0].text, AnsiString(255, 't'));
  EXPECT_EQ(balloons[0].title, AnsiString(63, 'T'));
  EXPECT_EQ(balloons[0].infoFlags, NIIF_INFO);
  // The icon keeps its image, tip and message.
  EXPECT_EQ(Icon(4)->iconName, "pw");
  EXPECT_EQ(Icon(4)->tip, "Radio 1");
  EXPECT_EQ(Icon(4)->callbackMessage, 1250u);

  // Kind 2 is the error and kind 3 the warning; others keep the previous symbol.
  const std::pair<int16_t, DWORD> kinds[] = {{0, NIIF_NONE},    {2, NIIF_ERROR}, {3, NIIF_WARNING},
                                             {9, NIIF_WARNING}, {1, NIIF_INFO},  {-2, NIIF_INFO}};
  // Order matters here too: 9 comes after 3 and stays a warning, -2 comes after 1 and stays
  // information.
  for (const auto& [kind, flags] : kinds) {
    ShowBalloon(kind, "text", "title");
    EXPECT_EQ(win32::observe::BalloonsShown().back().infoFlags, flags) << "kind " << kind;
  }
}

}  // namespace
}  // namespace shelltest
