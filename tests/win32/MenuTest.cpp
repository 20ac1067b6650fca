// Popup menus on the model: items, TrackPopupMenu with and without a choice, and the
// choice delivered as WM_COMMAND through the owner's queue.
#include <gtest/gtest.h>

#include "platform/vcl/Text.h"
#include "platform/win32/Observe.h"
#include "platform/win32/Windows.h"
#include "tests/win32/TestWindow.h"

using win32test::PumpPending;
using win32test::TestWindow;

namespace {

// Builds one five-item menu per test and checks it by reading it back, changing it and tracking
// it. No user is there to click, so a chooser set through win32::observe picks the item.
// TrackPopupMenu then posts the choice to the owner, whose record shows it only after PumpPending,
// or returns it when asked to. The chooser and the list of tracked menus are global, so the
// observer is reset before and after each test.
class Menus : public ::testing::Test {
 protected:
  void SetUp() override {
    win32::observe::Reset();
    menu = CreatePopupMenu();
    // A station menu: stations, a separator, About, Exit.
    AppendMenuA(menu, MF_STRING, 0, "Station A");
    AppendMenuA(menu, MF_STRING, 1, "Station B");
    // The separator has id 0 like "Station A", so that item is looked up by position in the tests.
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    // Menu texts are ANSI while the literal is UTF-8. The converted text is kept in a member for
    // the comparison in the first test.
    about = Utf8ToAnsi("О программе");
    AppendMenuA(menu, MF_STRING, 3, about.c_str());
    AppendMenuA(menu, MF_STRING, 4, Utf8ToAnsi("Выход").c_str());
  }
  void TearDown() override {
    DestroyMenu(menu);
    win32::observe::Reset();
  }

  TestWindow owner;
  HMENU menu = nullptr;
  AnsiString about;
};

}  // namespace

TEST_F(Menus, ItemsKeepTheirOrderIdsTextsAndSeparators) {
  const auto items = win32::observe::MenuItems(menu);
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0].text, "Station A");
  EXPECT_EQ(items[1].id, 1u);
  EXPECT_TRUE(items[2].flags & MF_SEPARATOR);
  EXPECT_EQ(items[3].text, about);
  EXPECT_EQ(GetMenuItemCount(menu), 5);
  EXPECT_EQ(GetMenuItemID(menu, 4), 4u);
  char text[64];
  EXPECT_EQ(GetMenuStringA(menu, 1, text, sizeof text, MF_BYCOMMAND), 9);
  EXPECT_STREQ(text, "Station B");
  // A buffer of 4 holds three characters and the terminating zero; the result counts the three.
  EXPECT_EQ(GetMenuStringA(menu, 0, text, 4, MF_BYPOSITION), 3);
  EXPECT_STREQ(text, "Sta");
}

TEST_F(Menus, InsertDeleteAndStateByPositionAndByCommand) {
  // The new item goes in front of position 1, which makes the ids 0, 9, 1, separator, 3, 4.
  ASSERT_TRUE(InsertMenuA(menu, 1, MF_BYPOSITION | MF_STRING, 9, "Inserted"));
  EXPECT_EQ(GetMenuItemID(menu, 1), 9u);
  // By command, 3 means the item to insert before. It stood at position 4, so the new item takes
  // that place.
  ASSERT_TRUE(InsertMenuA(menu, 3, MF_BYCOMMAND | MF_STRING, 8, "Before About"));
  EXPECT_EQ(GetMenuItemID(menu, 4), 8u);
  EXPECT_FALSE(InsertMenuA(menu, 77, MF_BYCOMMAND, 7, "nowhere"));
  // The result is the previous state, not success: MF_ENABLED is 0.
  EXPECT_EQ(EnableMenuItem(menu, 9, MF_BYCOMMAND | MF_GRAYED), BOOL(MF_ENABLED));
  EXPECT_EQ(GetMenuState(menu, 9, MF_BYCOMMAND) & MF_GRAYED, MF_GRAYED);
  EXPECT_TRUE(DeleteMenu(menu, 9, MF_BYCOMMAND));
  EXPECT_TRUE(RemoveMenu(menu, 8, MF_BYCOMMAND));
  EXPECT_EQ(GetMenuItemCount(menu), 5);
  EXPECT_FALSE(DeleteMenu(menu, 9, MF_BYCOMMAND));
}

TEST_F(Menus, DestroyingTwiceIsHarmless) {
  HMENU other = CreatePopupMenu();
  EXPECT_TRUE(IsMenu(other));
  EXPECT_TRUE(DestroyMenu(other));
  EXPECT_FALSE(DestroyMenu(other));
  EXPECT_FALSE(IsMenu(other));
  // A count of 0 would mean an empty menu; -1 says that the handle is no menu.
  EXPECT_EQ(GetMenuItemCount(other), -1);
  EXPECT_FALSE(AppendMenuA(other, MF_STRING, 1, "x"));
}

TEST_F(Menus, WithoutADesktopOrAChooserNothingIsChosen) {
  owner.Clear();
  // Without TPM_RETURNCMD the result tells that tracking worked, not that something was picked, so
  // it is true here too.
  EXPECT_TRUE(TrackPopupMenu(menu, TPM_RIGHTBUTTON, 100, 200, 0, owner.Handle(), nullptr));
  PumpPending();
  EXPECT_TRUE(owner.Messages(WM_COMMAND).empty());
  const auto tracked = win32::observe::TrackedMenus();
  ASSERT_EQ(tracked.size(), 1u);
  EXPECT_EQ(tracked[0].menu, menu);
  EXPECT_EQ(tracked[0].flags, TPM_RIGHTBUTTON);
  EXPECT_EQ(tracked[0].x, 100);
  EXPECT_EQ(tracked[0].y, 200);
  EXPECT_EQ(tracked[0].owner, owner.Handle());
  EXPECT_EQ(tracked[0].chosen, 0u);
}

TEST_F(Menus, AChoiceIsPostedToTheOwnerAsWmCommandWithTheIdAndZero) {
  win32::observe::ChooseInNextMenu(3);
  owner.Clear();
  EXPECT_TRUE(TrackPopupMenu(menu, TPM_RIGHTBUTTON, 0, 0, 0, owner.Handle(), nullptr));
  // Posted, not sent: the owner sees it from its message loop.
  EXPECT_TRUE(owner.Messages(WM_COMMAND).empty());
  PumpPending();
  const auto got = owner.Messages(WM_COMMAND);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].wParam, 3u);
  EXPECT_EQ(got[0].lParam, 0);
  // The chooser was for one menu only.
  owner.Clear();
  TrackPopupMenu(menu, TPM_RIGHTBUTTON, 0, 0, 0, owner.Handle(), nullptr);
  PumpPending();
  EXPECT_TRUE(owner.Messages(WM_COMMAND).empty());
}

TEST_F(Menus, OnlyChoosableItemsCount) {
  EnableMenuItem(menu, 1, MF_BYCOMMAND | MF_GRAYED);
  for (UINT_PTR id : {UINT_PTR(1), UINT_PTR(55)}) {  // grayed; not in the menu
    // Set anew in each pass, because a choice made this way serves one menu only.
    win32::observe::ChooseInNextMenu(id);
    owner.Clear();
    TrackPopupMenu(menu, 0, 0, 0, 0, owner.Handle(), nullptr);
    PumpPending();
    EXPECT_TRUE(owner.Messages(WM_COMMAND).empty()) << id;
  }
}

TEST_F(Menus, ReturnCommandGivesTheIdAndPostsNothing) {
  // Unlike ChooseInNextMenu, this chooser answers both calls below. It refers to the fixture, so
  // it has to be removed before the test ends.
  win32::observe::SetMenuChooser(
      [&](HMENU m, const std::vector<win32::observe::MenuItem>& items) -> UINT_PTR {
        EXPECT_EQ(m, menu);
        EXPECT_EQ(items.size(), 5u);
        return 4;
      });
  owner.Clear();
  // With TPM_RETURNCMD the result is the chosen id itself.
  EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0, owner.Handle(), nullptr), 4);
  // TPM_NONOTIFY reports success but posts no WM_COMMAND, so the chosen 4 goes nowhere.
  EXPECT_TRUE(TrackPopupMenu(menu, TPM_NONOTIFY, 0, 0, 0, owner.Handle(), nullptr));
  win32::observe::SetMenuChooser(nullptr);
  PumpPending();
  EXPECT_TRUE(owner.Messages(WM_COMMAND).empty());
}

TEST_F(Menus, TrackingFailsForAMissingMenuOrOwner) {
  HMENU gone = CreatePopupMenu();
  DestroyMenu(gone);
  EXPECT_FALSE(TrackPopupMenu(gone, 0, 0, 0, 0, owner.Handle(), nullptr));
  // The menu is alive here and only the owner's handle names no window.
  EXPECT_FALSE(
      TrackPopupMenu(menu, 0, 0, 0, 0, reinterpret_cast<HWND>(uintptr_t(0x4444)), nullptr));
}
