// The window system on a real desktop: Xvfb with the trayer tray host, xdotool as the
// user's hands, screenshots as the user's eyes.
#include "tests/win32/DesktopTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/vcl/Classes.h"
#include "platform/vcl/Text.h"
#include "platform/win32/Observe.h"
#include "platform/win32/Windows.h"
#include "tests/desktopkit/DesktopKit.h"
#include "tests/win32/TestWindow.h"

using namespace std::chrono_literals;
using desktopkit::Button;
using win32test::gDisplay;
using win32test::gTray;
using win32test::PumpPending;
using win32test::PumpUntil;
using win32test::Received;
using win32test::TestWindow;

namespace {

// Fixture for tests that share one display and one tray host through gDisplay and gTray, each with
// a fresh window of its own. Icons and menus live in this process, so the test's thread has to
// keep pumping while it waits for them; a plain sleep here would stop the very events being waited
// for. A test that stops the tray host has to start it again for the tests that follow.
class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    // A program that cannot reach its display falls back to a model of the desktop. A fatal
    // failure here keeps the test body from running against that model, where screenshots and
    // xdotool would have nothing to act on.
    ASSERT_TRUE(win32::observe::DesktopActive());
    win32::observe::Reset();
  }
  void TearDown() override {
    // Reset comes before the pump, so that what it leaves in the queue is handled while `window`
    // still exists: fixture members are destroyed after TearDown.
    win32::observe::Reset();
    PumpPending();
  }

  // Adds an icon through the same call a Win32 program makes. A null `instance` asks for a system
  // icon such as IDI_WARNING. The ASSERT ends this helper but not the calling test, which finds
  // out through OnScreen that the icon is absent.
  void AddIcon(UINT id, const char* image, const std::string& tip,
               HINSTANCE instance = GetModuleHandleA(nullptr)) {
    NOTIFYICONDATAA d{};
    d.cbSize = NOTIFYICONDATAA_V2_SIZE;
    d.hWnd = window.Handle();
    d.uID = id;
    d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    // Each id gets its own callback message: icon 0 reports with 1246, icon 2 with 1248. The tests
    // below wait for these numbers.
    d.uCallbackMessage = 1246 + id;
    d.hIcon = LoadIconA(instance, image);
    std::snprintf(d.szTip, sizeof d.szTip, "%s", tip.c_str());
    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &d));
  }

  // Finds the icon's window by its tip, so tips have to differ among the icons of one test. The
  // result is empty if no such window turns up, and callers assert on it before using its
  // rectangle.
  std::optional<desktopkit::WindowInfo> OnScreen(const std::string& tip) {
    return desktopkit::WaitForTrayIcon(*gDisplay, tip, pump);
  }

  // Waits until the window has received `count` messages of that number.
  std::vector<Received> WaitForMessages(UINT message, size_t count) {
    // The outcome of the wait is not looked at: after a timeout the list is merely shorter than
    // `count`, and it can also be longer. Callers therefore check the size themselves.
    PumpUntil([&] { return window.Messages(message).size() >= count; });
    return window.Messages(message);
  }

  // As the radio does: the release of the right button on the icon with the id 0 brings
  // the window to the front and opens `menu` at the cursor, whose place goes to `cursor`.
  void OpenMenuOnRightClick(HMENU menu, POINT* cursor = nullptr) {
    // The handler stays installed after this method returns, so `cursor` must outlive the clicks.
    // Returning nullopt leaves a message to the window's usual handling; 1246 is the callback of
    // the icon with the id 0.
    window.onMessage = [this, menu, cursor](UINT message, WPARAM,
                                            LPARAM lParam) -> std::optional<LRESULT> {
      if (message != 1246 || lParam != WM_RBUTTONUP) return std::nullopt;
      // Win32 wants the owner in the foreground before TrackPopupMenu, or a click elsewhere may
      // not close the menu.
      SetForegroundWindow(window.Handle());
      POINT at{};
      GetCursorPos(&at);
      // Stored before TrackPopupMenu, which does not return until the menu has closed.
      if (cursor) *cursor = at;
      TrackPopupMenu(menu, TPM_RIGHTBUTTON, at.x, at.y, 0, window.Handle(), nullptr);
      return 0;
    };
  }

  TestWindow window;
  // Handed to the desktopkit waits, which run it between looks so that this thread's events go on
  // being handled.
  desktopkit::Pump pump = [] { PumpPending(); };
};

}  // namespace

TEST_F(Desktop, IconsAppearDockedInTheTrayWithTheirTips) {
  // Tips count down while ids count up: id 0 is "Docked 5" and id 4, the one with another image,
  // is "Docked 1".
  for (UINT i = 0; i < 5; ++i) AddIcon(i, i == 4 ? "pn" : "pw", "Docked " + std::to_string(5 - i));
  for (UINT i = 0; i < 5; ++i) {
    const std::string tip = "Docked " + std::to_string(5 - i);
    auto icon = OnScreen(tip);
    ASSERT_TRUE(icon) << tip;
    EXPECT_TRUE(desktopkit::InTray(*gDisplay, icon->id)) << tip;
    EXPECT_GE(icon->rect.width, 16) << tip;
  }
}

TEST_F(Desktop, TheIconsLookAsDrawnOnTheScreen) {
  const char* images[] = {"pn", "pm", "pw"};
  for (UINT i = 0; i < 3; ++i) AddIcon(i, images[i], std::string("Look ") + images[i]);
  for (UINT i = 0; i < 3; ++i) {
    auto icon = OnScreen(std::string("Look ") + images[i]);
    ASSERT_TRUE(icon) << images[i];
    // The reference is the 16 by 16 picture the program itself loaded, row by row, hence 256
    // values.
    const std::vector<uint32_t> expected =
        win32::observe::IconPixels(LoadIconA(GetModuleHandleA(nullptr), images[i]));
    ASSERT_EQ(expected.size(), 256u);
    // Qt paints the icon once the tray has shown its window: look until it is there.
    desktopkit::Image shot;
    std::optional<desktopkit::Rect> square;
    // Adding the later icons makes the tray lay its row out again, so the icon may have
    // moved since it was first found: ask where it is each time.
    desktopkit::WaitUntil(
        [&] {
          if (auto now =
                  desktopkit::WaitForTrayIcon(*gDisplay, std::string("Look ") + images[i], pump))
            icon = now;
          shot = desktopkit::Screenshot(*gDisplay, icon->rect);
          // The icon's window can be larger than its picture, so the picture is located by the
          // extent of its green. Asking for exactly 16 by 16 also rejects a shot taken before the
          // whole picture was painted.
          square = shot.BoundingBox(0x008000);
          return square && square->width == 16 && square->height == 16;
        },
        std::chrono::seconds(30), pump);
    ASSERT_TRUE(square) << images[i] << ": no green on the screen";
    ASSERT_EQ(square->width, 16) << images[i];
    ASSERT_EQ(square->height, 16) << images[i];
    // Compares every pixel by colour alone, with the top byte of the expected value masked off.
    // The pixel at x = 3, y = 2 of the square is held against expected[2 * 16 + 3], that is
    // expected[35]. A mismatch leaves the screenshot in the test's temporary folder.
    int wrong = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        wrong +=
            shot.Pixel(square->x + x, square->y + y) != (expected[size_t(y * 16 + x)] & 0xFFFFFF);
    EXPECT_EQ(wrong, 0) << images[i];
    if (wrong) shot.Save(std::string(::testing::TempDir()) + "icon-" + images[i] + ".ppm");
  }
}

TEST_F(Desktop, SystemIconsComeFromTheIconTheme) {
  AddIcon(0, IDI_WARNING, "Warning icon", nullptr);
  auto icon = OnScreen("Warning icon");
  ASSERT_TRUE(icon);  // Qt shows no icon without a picture
}

TEST_F(Desktop, ABalloonShowsAtItsIconWithItsTitleAndGoesAway) {
  AddIcon(4, "pn", "Balloon icon");
  auto icon = OnScreen("Balloon icon");
  ASSERT_TRUE(icon);
  const std::string title = "Онлайн-радиоприемник, Quelbrin Inc.";
  // Changes the icon with the id 4. NIF_INFO is the one flag set, so the icon's image, tip and
  // callback message stay as AddIcon made them.
  auto show = [&](const std::string& text, UINT timeoutMs) {
    NOTIFYICONDATAA d{};
    d.cbSize = NOTIFYICONDATAA_V2_SIZE;
    d.hWnd = window.Handle();
    d.uID = 4;
    d.uFlags = NIF_INFO;
    // The A structures hold text in the ANSI code page while the literals here are UTF-8; without
    // the conversion the Cyrillic would come out garbled and the search by title would fail.
    std::snprintf(d.szInfo, sizeof d.szInfo, "%s", Utf8ToAnsi(text).c_str());
    std::snprintf(d.szInfoTitle, sizeof d.szInfoTitle, "%s", Utf8ToAnsi(title).c_str());
    d.uTimeout = timeoutMs;
    d.dwInfoFlags = NIIF_INFO;
    ASSERT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &d));
  };
  auto balloon = [&] { return desktopkit::FindWindows(*gDisplay, title); };

  // The minute given here outlasts the 30 s wait below, so when the balloon goes away after the
  // empty text, its own time limit is not what ended it.
  show("• переключение между радиостанциями <Win>+<1>", 60000);
  ASSERT_TRUE(desktopkit::WaitUntil([&] { return !balloon().empty(); }, 30s, pump));
  const desktopkit::Rect at = balloon().front().rect;
  // Just below the icon, and across its middle.
  EXPECT_GE(at.y, icon->rect.y + icon->rect.height);
  EXPECT_LE(at.y, icon->rect.y + icon->rect.height + 10);
  EXPECT_LE(at.x, icon->rect.Center().x);
  EXPECT_GE(at.x + at.width, icon->rect.Center().x);
  EXPECT_LE(at.x + at.width, gDisplay->Width());

  show("", 0);  // an empty text takes it down
  EXPECT_TRUE(desktopkit::WaitUntil([&] { return balloon().empty(); }, 30s, pump));

  show("short-lived", 300);  // and its time ends it
  ASSERT_TRUE(desktopkit::WaitUntil([&] { return !balloon().empty(); }, 30s, pump));
  EXPECT_TRUE(desktopkit::WaitUntil([&] { return balloon().empty(); }, 30s, pump));
}

TEST_F(Desktop, ClicksReachTheWindowAsTheCallbackMessageDownThenUp) {
  struct Case {
    Button button;
    UINT down;
    UINT up;
  };
  const Case cases[] = {{Button::Left, WM_LBUTTONDOWN, WM_LBUTTONUP},
                        {Button::Right, WM_RBUTTONDOWN, WM_RBUTTONUP},
                        {Button::Middle, WM_MBUTTONDOWN, WM_MBUTTONUP}};
  AddIcon(2, "pw", "Click me");
  auto icon = OnScreen("Click me");
  ASSERT_TRUE(icon);
  for (const Case& c : cases) {
    // Drops what earlier clicks left, so the two messages awaited below belong to this button
    // alone.
    window.Clear();
    desktopkit::Click(*gDisplay, icon->rect.Center(), c.button);
    const std::vector<Received> got = WaitForMessages(1248, 2);
    ASSERT_EQ(got.size(), 2u) << int(c.button);
    // The callback carries the icon's id in wParam and the mouse message in lParam.
    EXPECT_EQ(got[0].wParam, 2u);
    EXPECT_EQ(got[0].lParam, LPARAM(c.down)) << int(c.button);
    EXPECT_EQ(got[1].wParam, 2u);
    EXPECT_EQ(got[1].lParam, LPARAM(c.up)) << int(c.button);
  }
}

TEST_F(Desktop, AMenuOpensAtTheCursorAndAClickOnAnItemPostsItsCommand) {
  HMENU menu = CreatePopupMenu();
  AppendMenuA(menu, MF_STRING, 0, "First station");
  AppendMenuA(menu, MF_STRING, 1, "Second station");
  AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(menu, MF_STRING, 3, "About");
  AppendMenuA(menu, MF_STRING, 4, "Exit");
  POINT cursor{};
  OpenMenuOnRightClick(menu, &cursor);
  AddIcon(0, "pw", "Menu icon");
  auto icon = OnScreen("Menu icon");
  ASSERT_TRUE(icon);

  // The user's hand while the menu holds the main thread: click "About" once it shows.
  std::atomic<bool> clicked{false};
  std::atomic<DWORD> synchronizedOn{0};
  std::optional<win32::observe::ShownMenu> shown;
  // TrackPopupMenu holds the main thread from the right click until the menu closes, so the choice
  // has to be made from a second thread. It starts before the click and polls for the menu without
  // a pump, since pumping is the main thread's work. `shown` is a plain variable: the main thread
  // may read it only after the join.
  std::thread hand([&] {
    desktopkit::WaitUntil([&] {
      shown = win32::observe::OpenMenu();
      return shown.has_value();
    });
    if (!shown) return;
    // While the menu is open the window's posted messages and the class library's
    // synchronized calls still run, as in the desktop's own modal loops.
    PostMessageA(window.Handle(), WM_USER + 77, 0, 0);
    // Synchronize returns once the main thread has run the call, so the item is clicked only after
    // the open menu has proved that it still serves such calls.
    TThread::Synchronize(nullptr, [&] { synchronizedOn = GetCurrentThreadId(); });
    for (const auto& item : shown->items) {
      if (item.id != 3) continue;
      const RECT& r = item.rect;
      desktopkit::Click(*gDisplay, {int((r.left + r.right) / 2), int((r.top + r.bottom) / 2)},
                        Button::Left);
      clicked = true;
    }
  });
  desktopkit::Click(*gDisplay, icon->rect.Center(), Button::Right);
  // The right click is handled inside this wait: the handler opens the menu and blocks in it, and
  // the wait goes on once the hand has chosen an item.
  const std::vector<Received> commands = WaitForMessages(WM_COMMAND, 1);
  hand.join();
  ASSERT_TRUE(shown) << "no menu opened";
  EXPECT_TRUE(clicked);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].wParam, 3u);
  EXPECT_EQ(commands[0].lParam, 0);
  // At the cursor: its top edge there, and the cursor over it (the desktop moves a
  // menu sideways to keep it on the screen).
  EXPECT_EQ(shown->frame.top, cursor.y);
  EXPECT_LE(shown->frame.left, cursor.x);
  EXPECT_GE(shown->frame.right, cursor.x);
  EXPECT_TRUE(icon->rect.Contains({int(cursor.x), int(cursor.y)}));
  // Four entries and the separator, which is reported as an item too.
  EXPECT_EQ(shown->items.size(), 5u);
  EXPECT_EQ(GetForegroundWindow(), window.Handle());
  EXPECT_EQ(synchronizedOn.load(), GetCurrentThreadId());
  const std::vector<Received> all = window.Messages();
  auto posted = std::find_if(all.begin(), all.end(),
                             [](const Received& r) { return r.message == WM_USER + 77; });
  auto command = std::find_if(all.begin(), all.end(),
                              [](const Received& r) { return r.message == WM_COMMAND; });
  // The iterators compare by order of arrival. Had the posted message never come, `posted` would
  // be the end of the list and the check would fail as well.
  EXPECT_TRUE(posted < command) << "the posted message waited for the menu to close";
  DestroyMenu(menu);
}

TEST_F(Desktop, ChoosingTheItemWithTheIdZeroPostsItsCommandToo) {
  // A station list's first entry is the item with the id 0.
  HMENU menu = CreatePopupMenu();
  AppendMenuA(menu, MF_STRING, 0, "First station");
  AppendMenuA(menu, MF_STRING, 1, "Second station");
  OpenMenuOnRightClick(menu);
  AddIcon(0, "pw", "Menu icon");
  auto icon = OnScreen("Menu icon");
  ASSERT_TRUE(icon);
  std::thread hand([&] {
    std::optional<win32::observe::ShownMenu> shown;
    // Also waits for the items to be filled in, because front() on an empty list is undefined.
    if (!desktopkit::WaitUntil([&] {
          shown = win32::observe::OpenMenu();
          return shown.has_value() && !shown->items.empty();
        }))
      return;
    const RECT& r = shown->items.front().rect;
    desktopkit::Click(*gDisplay, {int((r.left + r.right) / 2), int((r.top + r.bottom) / 2)},
                      Button::Left);
  });
  desktopkit::Click(*gDisplay, icon->rect.Center(), Button::Right);
  const std::vector<Received> commands = WaitForMessages(WM_COMMAND, 1);
  hand.join();
  ASSERT_EQ(commands.size(), 1u);
  // Zero is a real choice here and must not be taken for a menu closed without one.
  EXPECT_EQ(commands[0].wParam, 0u);
  EXPECT_EQ(commands[0].lParam, 0);
  DestroyMenu(menu);
}

TEST_F(Desktop, SuperOneGivesWmHotKeyWhateverNumLockOrCapsLockSay) {
  const ATOM id = GlobalAddAtomA("hotkey1");
  ASSERT_TRUE(RegisterHotKey(window.Handle(), id, MOD_WIN, 0x31));
  // This press must add nothing: the count of exactly one below would show it.
  desktopkit::Key(*gDisplay, "1");  // without Super: not ours
  desktopkit::Key(*gDisplay, "super+1");
  std::vector<Received> got = WaitForMessages(WM_HOTKEY, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].wParam, WPARAM(id));
  // The modifiers are in the low word and the key in the high word: MOD_WIN is 8, so the value is
  // 0x00310008.
  EXPECT_EQ(got[0].lParam, MAKELPARAM(MOD_WIN, 0x31));

  // The second press of the lock key turns it off again, as the keyboard state belongs to the
  // display that later tests share.
  for (const char* lock : {"Num_Lock", "Caps_Lock"}) {
    desktopkit::Key(*gDisplay, lock);
    desktopkit::Key(*gDisplay, "super+1");
    desktopkit::Key(*gDisplay, lock);
  }
  // The list was not cleared, so three is the first press plus one under each lock.
  got = WaitForMessages(WM_HOTKEY, 3);
  EXPECT_EQ(got.size(), 3u);

  EXPECT_TRUE(UnregisterHotKey(window.Handle(), id));
  window.Clear();
  desktopkit::Key(*gDisplay, "super+1");
  // The key is free again: another registration takes it, and only that one hears it.
  TestWindow other;
  ASSERT_TRUE(RegisterHotKey(other.Handle(), 9, MOD_WIN, 0x31));
  desktopkit::Key(*gDisplay, "super+1");
  // Waiting for the last press to reach the new owner gives the one before it time to arrive too,
  // so the empty list of the old window covers both.
  PumpUntil([&] { return other.Messages(WM_HOTKEY).size() >= 1; });
  EXPECT_EQ(other.Messages(WM_HOTKEY).size(), 1u);
  EXPECT_TRUE(window.Messages(WM_HOTKEY).empty());
  UnregisterHotKey(other.Handle(), 9);
}

TEST_F(Desktop, AnotherProgramCannotTakeTheKeyWhileWeHoldIt) {
  const std::string probe = std::string(ORVANE_BIN_DIR) + "/win32_hotkey_probe";
  ASSERT_TRUE(RegisterHotKey(window.Handle(), 1, MOD_WIN, 0x31));
  desktopkit::Output held = desktopkit::Run({probe}, gDisplay->Environment());
  // The probe is a separate process on the same display. It exits with 3 when refused; 1409 is
  // ERROR_HOTKEY_ALREADY_REGISTERED.
  EXPECT_EQ(held.status, 3) << held.out << held.err;
  EXPECT_NE(held.out.find("RegisterHotKey = 0, error 1409"), std::string::npos) << held.out;
  ASSERT_TRUE(UnregisterHotKey(window.Handle(), 1));
  desktopkit::Output free = desktopkit::Run({probe}, gDisplay->Environment());
  EXPECT_EQ(free.status, 0) << free.out << free.err;
}

TEST_F(Desktop, TheTrayHostsReturnBringsTaskbarCreated) {
  // Registering the same string yields the same number throughout the desktop, which is how a
  // program learns which message announces a new taskbar.
  const UINT taskbarCreated = RegisterWindowMessageA("TaskbarCreated");
  AddIcon(0, "pn", "Comes back");
  ASSERT_TRUE(OnScreen("Comes back"));
  window.Clear();
  gTray->Stop();
  gTray->Start();
  const std::vector<Received> got = WaitForMessages(taskbarCreated, 1);
  ASSERT_EQ(got.size(), 1u);
  // The old icons went with the old tray host; added again, they are in the new one.
  EXPECT_TRUE(win32::observe::TrayIcons().empty());
  AddIcon(0, "pn", "Comes back");
  auto icon = OnScreen("Comes back");
  ASSERT_TRUE(icon);
  EXPECT_TRUE(desktopkit::InTray(*gDisplay, icon->id));
}

TEST_F(Desktop, AProgramThatCannotReachItsDisplayRunsOnTheModelInstead) {
  const std::string probe = std::string(ORVANE_BIN_DIR) + "/win32_hotkey_probe";
  std::vector<std::string> env = gDisplay->Environment();
  env.push_back("DISPLAY=:59999");  // no server there
  const desktopkit::Output out = desktopkit::Run({probe}, env);
  EXPECT_EQ(out.status, 0) << out.err;  // it ran to its end, and the model took the key
  EXPECT_NE(out.err.find("cannot reach the desktop"), std::string::npos) << out.err;
}

TEST_F(Desktop, WithoutATrayHostTheProgramSaysOnceThatItsIconsAreInvisible) {
  const std::string probe = std::string(ORVANE_BIN_DIR) + "/win32_tray_probe";
  const std::string told = "the desktop has no system tray";
  // Counts how often the notice occurs in the output, so that a repeated line is told apart from a
  // single one.
  auto times = [&](const std::string& err) {
    size_t n = 0;
    for (size_t at = err.find(told); at != std::string::npos; at = err.find(told, at + 1)) ++n;
    return n;
  };
  const desktopkit::Output withTray = desktopkit::Run({probe}, gDisplay->Environment());
  EXPECT_EQ(withTray.status, 0) << withTray.err;
  EXPECT_EQ(times(withTray.err), 0u) << withTray.err;
  gTray->Stop();
  const desktopkit::Output without = desktopkit::Run({probe}, gDisplay->Environment());
  // Started again before anything is checked, so that later tests find a tray whatever the outcome
  // here.
  gTray->Start();
  EXPECT_EQ(without.status, 0) << without.err;
  EXPECT_NE(without.out.find("added 1 1"), std::string::npos) << without.out;
  EXPECT_EQ(times(without.err), 1u) << without.err;  // one line for both icons
}

TEST_F(Desktop, GetMessageWaitsWithTheDesktopAndWakesForPostsAndSynchronizedCalls) {
  std::atomic<bool> looping{false};
  std::atomic<DWORD> synchronizedOn{0};
  std::thread worker([&] {
    while (!looping) std::this_thread::yield();
    // Give the loop time to settle into its wait; it must wake either way.
    std::this_thread::sleep_for(50ms);
    PostMessageA(window.Handle(), WM_USER + 5, 0, 0);
    std::this_thread::sleep_for(50ms);
    // WM_QUIT goes to the queue of the thread that calls PostQuitMessage, so the call has to run
    // on the main thread; made directly by the worker it would not end the loop below.
    TThread::Synchronize(nullptr, [&] {
      synchronizedOn = GetCurrentThreadId();
      PostQuitMessage(4);
    });
  });
  looping = true;
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0)) DispatchMessageA(&msg);
  worker.join();
  // GetMessageA returns 0 for WM_QUIT and ends the loop, leaving that message in `msg` with the
  // exit code 4 in wParam.
  EXPECT_EQ(msg.wParam, 4u);
  EXPECT_EQ(window.Messages(WM_USER + 5).size(), 1u);
  EXPECT_EQ(synchronizedOn.load(), GetCurrentThreadId());
}
