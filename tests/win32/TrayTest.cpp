// Tray icons on the model: the fields each operation sets, the balloon's limits and
// kinds, clicks delivered as the icon's callback messages, and the tray host's return.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "platform/vcl/Text.h"
#include "platform/win32/Observe.h"
#include "platform/win32/Windows.h"
#include "tests/win32/TestWindow.h"

using win32::observe::Click;
using win32test::PumpPending;
using win32test::Received;
using win32test::TestWindow;

namespace {

// Gives each test a top-level window to own its icons. The window is a member, so it exists before
// SetUp and is destroyed after TearDown.
class Tray : public ::testing::Test {
 protected:
  // The model is shared by the whole process, so it is reset on both sides of a test; tests here
  // compare total numbers of icons and balloons, which leftovers would upset.
  void SetUp() override { win32::observe::Reset(); }
  void TearDown() override { win32::observe::Reset(); }

  // The record as the radio fills it for one icon.
  NOTIFYICONDATAA Record(UINT id, const char* image, const std::string& tip) {
    // Value-initialized, so fields a test doesn't set are zero and the balloon texts are empty.
    NOTIFYICONDATAA d{};
    d.cbSize = NOTIFYICONDATAA_V2_SIZE;
    d.hWnd = window.Handle();
    d.uID = id;
    d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    // Each id gets a callback message of its own: id 0 gives 1246 and id 4 gives 1250, the numbers
    // the tests expect back.
    d.uCallbackMessage = 1246 + id;
    d.hIcon = LoadIconA(GetModuleHandleA(nullptr), image);
    std::snprintf(d.szTip, sizeof d.szTip, "%s", tip.c_str());
    return d;
  }

  TestWindow window;
};

}  // namespace

TEST_F(Tray, AddKeepsTheIconWithItsImageTipAndCallbackMessage) {
  for (UINT i = 0; i < 5; ++i) {
    // The tips count down as the ids go up: id 0 is "Radio 5" with "pw", id 4 is "Radio 1" with
    // "pn". The checks below thus also prove that the list keeps the order of adding.
    NOTIFYICONDATAA d = Record(i, i == 4 ? "pn" : "pw", "Radio " + std::to_string(5 - i));
    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &d));
  }
  const auto icons = win32::observe::TrayIcons();
  ASSERT_EQ(icons.size(), 5u);
  EXPECT_EQ(icons[0].tip, "Radio 5");
  EXPECT_EQ(icons[0].callbackMessage, 1246u);
  EXPECT_EQ(icons[0].iconName, "pw");
  EXPECT_EQ(icons[4].tip, "Radio 1");
  EXPECT_EQ(icons[4].callbackMessage, 1250u);
  EXPECT_EQ(icons[4].iconName, "pn");
  EXPECT_EQ(icons[4].hwnd, window.Handle());
}

TEST_F(Tray, AddingAnIconTwiceFailsAndRemovingTwiceIsHarmless) {
  NOTIFYICONDATAA d = Record(0, "pw", "Radio 5");
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &d));
  EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &d));
  EXPECT_TRUE(Shell_NotifyIconA(NIM_DELETE, &d));
  // The repeated delete reports failure but leaves the list empty, and a modify of the deleted
  // icon fails as well instead of adding it again.
  EXPECT_FALSE(Shell_NotifyIconA(NIM_DELETE, &d));
  EXPECT_TRUE(win32::observe::TrayIcons().empty());
  EXPECT_FALSE(Shell_NotifyIconA(NIM_MODIFY, &d));
}

TEST_F(Tray, ModifyChangesOnlyTheFieldsItsFlagsName) {
  NOTIFYICONDATAA d = Record(4, "pn", "Radio 1");
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &d));
  // The record now carries a new image, tip and message, but only the image is flagged. The tip
  // must stay "Radio 1" and the message 1246 + 4 = 1250, not 999.
  d.uFlags = NIF_ICON;
  d.hIcon = LoadIconA(GetModuleHandleA(nullptr), "pm");
  std::strcpy(d.szTip, "not this");
  d.uCallbackMessage = 999;
  ASSERT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &d));
  auto icon = win32::observe::FindTrayIcon(window.Handle(), 4);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->iconName, "pm");
  EXPECT_EQ(icon->tip, "Radio 1");
  EXPECT_EQ(icon->callbackMessage, 1250u);
}

TEST_F(Tray, TipsAreCutAt127CharactersAndAtTheirField) {
  NOTIFYICONDATAA d = Record(0, "pw", "");
  // With all 128 bytes filled, a reader that looked for the terminator would run into the next
  // field. The last place counts as the terminator's, which leaves 127 characters.
  std::memset(d.szTip, 'x', sizeof d.szTip);  // no terminating zero at all
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &d));
  EXPECT_EQ(win32::observe::FindTrayIcon(window.Handle(), 0)->tip, std::string(127, 'x'));
}

// The W call keeps what code page 1251 cannot hold; the A call reads its bytes as code
// page 1251; both cut the tip to its 127 characters (units of their own kind).
TEST_F(Tray, WideTipsKeepEveryCharacterAndBothKindsReadTheirOwnText) {
  struct Case {
    const char* name;
    bool wide;
    std::string sent;  // UTF-8 for W, code page 1251 bytes for A
    std::string kept;  // UTF-8
  };
  // The last two cases differ in the record size they declare. The 200 units overfill the 128-unit
  // field and 127 are kept; the 100 units fit the field, but the first layout ends its tip at 64
  // units, so 63 are kept.
  const Case cases[] = {
      {"W beyond code page 1251", true, "Radio 1\nSigur Rós — 日本 ♫ 🎵",
       "Radio 1\nSigur Rós — 日本 ♫ 🎵"},
      {"A in code page 1251", false, "Radio 1\n\xd0\xe0\xe4\xe8\xee", "Radio 1\nРадио"},
      {"W cut at 127 units", true, std::string(200, 'w'), std::string(127, 'w')},
      {"W first layout: 63", true, std::string(100, 'v'), std::string(63, 'v')},
  };
  // Each case gets an icon of its own, so a tip left by the case before can't make a later one
  // pass.
  UINT id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NOTIFYICONDATAA a = Record(id, "pw", "");
    // Added through the A call with an empty tip in every case, so the text checked later can only
    // come from the modify, and a W modify must find an icon that an A call added.
    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &a));
    BOOL ok = FALSE;
    if (c.wide) {
      NOTIFYICONDATAW w{};
      // The case's name picks the layout: a name containing "first layout" sends the short size,
      // so renaming that case changes what it tests.
      w.cbSize = std::string(c.name).find("first layout") != std::string::npos
                     ? NOTIFYICONDATAW_V1_SIZE
                     : DWORD(sizeof w);
      w.hWnd = window.Handle();
      w.uID = id;
      w.uFlags = NIF_TIP;
      const std::u16string text = Utf8ToWide(c.sent);
      // The count is in UTF-16 units, not UTF-8 bytes, and is capped at the field: 200 units
      // become 128, and then no terminator is written.
      const size_t n = std::min(text.size(), std::size(w.szTip));
      text.copy(w.szTip, n);  // no terminating zero when it fills the field
      if (n < std::size(w.szTip)) w.szTip[n] = 0;
      ok = Shell_NotifyIconW(NIM_MODIFY, &w);
    } else {
      a.uFlags = NIF_TIP;
      std::snprintf(a.szTip, sizeof a.szTip, "%s", c.sent.c_str());
      ok = Shell_NotifyIconA(NIM_MODIFY, &a);
    }
    ASSERT_TRUE(ok);
    const auto icon = win32::observe::FindTrayIcon(window.Handle(), id);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->tip, c.kept);
    EXPECT_EQ(icon->iconName, "pw") << "NIF_TIP alone keeps the picture";
    ++id;
  }
  NOTIFYICONDATAW tooSmall{};
  tooSmall.cbSize = NOTIFYICONDATAA_V1_SIZE;  // an A size is too small for a W record
  tooSmall.hWnd = window.Handle();
  EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &tooSmall));
}

TEST_F(Tray, BalloonTextAndTitleAreCutAt255And63Characters) {
  struct Case {
    size_t textLength;
    size_t titleLength;
    size_t shownText;
    size_t shownTitle;
  };
  // The pairs sit on both sides of the limits. At 255 and 63 the text still fits with its
  // terminator; at 256 and 64 it fills the field exactly and loses its last character; at 1000 the
  // copy itself stops at the field's size.
  const Case cases[] = {
      {10, 5, 10, 5}, {255, 63, 255, 63}, {256, 64, 255, 63}, {1000, 1000, 255, 63}};
  NOTIFYICONDATAA d = Record(4, "pn", "Radio 1");
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &d));
  for (const Case& c : cases) {
    // A fresh copy of the added record for each case, so no text of a longer case is left behind
    // in a shorter one.
    NOTIFYICONDATAA b = d;
    b.uFlags = NIF_INFO;
    // The caller may fill the whole field; what lies past it is never read.
    std::memset(b.szInfo, 'a', std::min(c.textLength, sizeof b.szInfo));
    // At a length of 255 the zero lands in the last byte. At 256 or more there is no room, and the
    // field goes out unterminated on purpose.
    if (c.textLength < sizeof b.szInfo) b.szInfo[c.textLength] = 0;
    std::memset(b.szInfoTitle, 'b', std::min(c.titleLength, sizeof b.szInfoTitle));
    if (c.titleLength < sizeof b.szInfoTitle) b.szInfoTitle[c.titleLength] = 0;
    b.uTimeout = 5000;
    b.dwInfoFlags = NIIF_INFO;
    ASSERT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &b));
    auto icon = win32::observe::FindTrayIcon(window.Handle(), 4);
    ASSERT_TRUE(icon && icon->balloon);
    EXPECT_EQ(icon->balloon->text, std::string(c.shownText, 'a')) << c.textLength;
    EXPECT_EQ(icon->balloon->title, std::string(c.shownTitle, 'b')) << c.titleLength;
    EXPECT_EQ(icon->balloon->timeoutMs, 5000u);
  }
  // Each modify counts as a balloon shown, even though all four replace one another on the same
  // icon.
  EXPECT_EQ(win32::observe::BalloonsShown().size(), std::size(cases));
}

TEST_F(Tray, BalloonKeepsTheIconsImageTipAndMessageAndShowsItsKind) {
  NOTIFYICONDATAA d = Record(4, "pn", "Radio 1");
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &d));
  for (DWORD kind : {NIIF_NONE, NIIF_INFO, NIIF_WARNING, NIIF_ERROR}) {
    NOTIFYICONDATAA b = d;
    b.uFlags = NIF_INFO;
    // The image is cleared but NIF_ICON is not set, so the null must be ignored and the icon must
    // still be "pn" afterwards.
    b.hIcon = nullptr;
    std::strcpy(b.szInfo, "text");
    std::strcpy(b.szInfoTitle, "title");
    b.dwInfoFlags = kind;
    ASSERT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &b));
    auto icon = win32::observe::FindTrayIcon(window.Handle(), 4);
    ASSERT_TRUE(icon && icon->balloon);
    EXPECT_EQ(icon->balloon->infoFlags, kind);
    EXPECT_EQ(icon->iconName, "pn");
    EXPECT_EQ(icon->tip, "Radio 1");
    EXPECT_EQ(icon->callbackMessage, 1250u);
  }
  // An empty text takes the balloon down.
  NOTIFYICONDATAA down = d;
  // The flag stays set with the empty text: it is what makes the empty szInfo count as a change to
  // the balloon.
  down.uFlags = NIF_INFO;
  down.szInfo[0] = 0;
  ASSERT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &down));
  EXPECT_FALSE(win32::observe::FindTrayIcon(window.Handle(), 4)->balloon);
}

TEST_F(Tray, FirstLayoutRecordsKnowNoBalloonAndA64CharacterTip) {
  // The 100 characters fit the 128-byte field, so the cut to 63 can only come from the smaller
  // size declared on the next line.
  NOTIFYICONDATAA d = Record(0, "pw", std::string(100, 't'));
  d.cbSize = NOTIFYICONDATAA_V1_SIZE;
  // Asking for a balloon in a layout without balloon fields is no error: the add succeeds and the
  // request has no effect.
  d.uFlags |= NIF_INFO;
  std::strcpy(d.szInfo, "ignored");
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &d));
  auto icon = win32::observe::FindTrayIcon(window.Handle(), 0);
  EXPECT_EQ(icon->tip, std::string(63, 't'));
  EXPECT_FALSE(icon->balloon);
  // The icon exists by now, so this refusal is due to the size alone.
  d.cbSize = 0;
  EXPECT_FALSE(Shell_NotifyIconA(NIM_MODIFY, &d));
}

TEST_F(Tray, ClicksArriveAsTheCallbackMessageWithTheIdAndTheMouseMessages) {
  struct Case {
    Click click;
    UINT first;
    UINT second;
  };
  const Case cases[] = {{Click::Left, WM_LBUTTONDOWN, WM_LBUTTONUP},
                        {Click::Right, WM_RBUTTONDOWN, WM_RBUTTONUP},
                        {Click::Middle, WM_MBUTTONDOWN, WM_MBUTTONUP},
                        {Click::LeftDouble, WM_LBUTTONDBLCLK, WM_LBUTTONUP}};
  // Five icons share the window, so the click on id 2 must pick the right one: message 1246 + 2 =
  // 1248, with the id in wParam.
  for (UINT i = 0; i < 5; ++i) {
    NOTIFYICONDATAA d = Record(i, "pw", "Radio");
    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &d));
  }
  for (const Case& c : cases) {
    // Drops the messages of the window's creation and of the previous case, since the checks below
    // count everything received.
    window.Clear();
    ASSERT_TRUE(win32::observe::ClickTrayIcon(window.Handle(), 2, c.click));
    // Nothing reaches the procedure until the loop takes the messages.
    EXPECT_TRUE(window.Messages().empty());
    PumpPending();
    const std::vector<Received> got = window.Messages();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].message, 1248u);
    EXPECT_EQ(got[0].wParam, 2u);
    EXPECT_EQ(got[0].lParam, LPARAM(c.first));
    EXPECT_EQ(got[1].message, 1248u);
    EXPECT_EQ(got[1].lParam, LPARAM(c.second));
  }
  // Only ids 0 to 4 were added, so a click on 7 finds no icon and reports that.
  EXPECT_FALSE(win32::observe::ClickTrayIcon(window.Handle(), 7, Click::Left));
}

TEST_F(Tray, VersionFourIconsGetTheMouseMessageAndIdInLParam) {
  NOTIFYICONDATAA d = Record(3, "pw", "Radio 2");
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &d));
  // The version is set by a call of its own after the add. It moves the id from wParam to the high
  // word of lParam and leaves the mouse message in the low word.
  d.uVersion = NOTIFYICON_VERSION_4;
  ASSERT_TRUE(Shell_NotifyIconA(NIM_SETVERSION, &d));
  window.Clear();
  ASSERT_TRUE(win32::observe::ClickTrayIcon(window.Handle(), 3, Click::Right));
  PumpPending();
  // Filtered by the icon's own message, 1246 + 3 = 1249. The second entry is the button's release,
  // whose lParam holds WM_RBUTTONUP and the id 3.
  const std::vector<Received> got = window.Messages(1249);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(LOWORD(DWORD_PTR(got[1].lParam)), WM_RBUTTONUP);
  EXPECT_EQ(HIWORD(DWORD_PTR(got[1].lParam)), 3u);
}

TEST_F(Tray, TheTrayHostsReturnDropsTheIconsAndSendsTaskbarCreated) {
  NOTIFYICONDATAA d = Record(0, "pw", "Radio 5");
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &d));
  // Registering the same string gives the same number throughout the session, so this is the
  // number the announcement arrives under.
  const UINT taskbarCreated = RegisterWindowMessageA("TaskbarCreated");
  window.Clear();
  win32::observe::RestartTrayHost();
  EXPECT_TRUE(win32::observe::TrayIcons().empty());
  // The announcement waits in the queue, so it must be pumped before it can be counted. Broadcasts
  // skip message-only windows, which is why the fixture's window has to be a top-level one.
  PumpPending();
  EXPECT_EQ(window.Messages(taskbarCreated).size(), 1u);
  // The program adds its icon again.
  EXPECT_TRUE(Shell_NotifyIconA(NIM_ADD, &d));
}

TEST_F(Tray, IconsOfADestroyedWindowGoWithIt) {
  auto other = std::make_unique<TestWindow>();
  NOTIFYICONDATAA d = Record(0, "pw", "Radio 5");
  d.hWnd = other->Handle();
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &d));
  // Destroys the window without any NIM_DELETE, so the icon has to disappear through the window's
  // end alone.
  other.reset();
  EXPECT_TRUE(win32::observe::TrayIcons().empty());
}
