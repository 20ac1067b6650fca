// Global atoms and hot keys on the model.
#include <gtest/gtest.h>

#include <thread>

#include "platform/win32/Observe.h"
#include "platform/win32/Windows.h"
#include "tests/win32/TestWindow.h"

using win32test::PumpPending;
using win32test::TestWindow;

// Exercises the process-wide atom table and the hot key table. The atom tests leave some names
// behind, so those that count references use names of their own. The hot key tests press keys
// through win32::observe::PressHotKey, which only queues WM_HOTKEY; TestWindow records it once
// PumpPending has dispatched it. The fixture gives ids 1 and 2 back after each test, so that the
// next can take the same combination.
TEST(Atoms, TheSameNameGivesTheSameAtomIgnoringCase) {
  const ATOM a = GlobalAddAtomA("hotkey1");
  EXPECT_GE(a, 0xC000);
  EXPECT_EQ(GlobalAddAtomA("HotKey1"), a);
  ATOM fromThread = 0;
  std::thread([&] { fromThread = GlobalFindAtomA("HOTKEY1"); }).join();
  EXPECT_EQ(fromThread, a);
  char name[32];
  // The length leaves out the terminating zero. The first spelling is the one kept: adding
  // "HotKey1" did not change it.
  EXPECT_EQ(GlobalGetAtomNameA(a, name, sizeof name), 7u);
  EXPECT_STREQ(name, "hotkey1");
  EXPECT_NE(GlobalAddAtomA("hotkey2"), a);
}

TEST(Atoms, DeletingCountsReferences) {
  const ATOM a = GlobalAddAtomA("counted atom");
  GlobalAddAtomA("counted atom");
  // Zero means success here. Two adds made two references, so the name stays findable until the
  // second delete.
  EXPECT_EQ(GlobalDeleteAtom(a), 0);
  EXPECT_EQ(GlobalFindAtomA("counted atom"), a);
  EXPECT_EQ(GlobalDeleteAtom(a), 0);
  EXPECT_EQ(GlobalFindAtomA("counted atom"), 0);
  EXPECT_EQ(GlobalDeleteAtom(a), a);  // gone: the call fails
}

TEST(Atoms, IntegerAtomsAndNamesThatCannotBeAtoms) {
  EXPECT_EQ(GlobalAddAtomA("#123"), 123);
  EXPECT_EQ(GlobalAddAtomA(MAKEINTATOM(77)), 77);
  EXPECT_EQ(GlobalAddAtomA(""), 0);
  EXPECT_EQ(GlobalAddAtomA(nullptr), 0);
  // An atom name holds at most 255 characters, so 256 is the first length refused.
  EXPECT_EQ(GlobalAddAtomA(std::string(256, 'n').c_str()), 0);
  char name[8];
  EXPECT_EQ(GlobalGetAtomNameA(123, name, sizeof name), 4u);
  EXPECT_STREQ(name, "#123");
}

namespace {

class HotKeys : public ::testing::Test {
 protected:
  void TearDown() override {
    UnregisterHotKey(window.Handle(), 1);
    UnregisterHotKey(window.Handle(), 2);
  }
  TestWindow window;
};

}  // namespace

TEST_F(HotKeys, APressIsPostedAsWmHotKeyWithTheIdAndTheKey) {
  ASSERT_TRUE(RegisterHotKey(window.Handle(), 1, MOD_WIN, 0x31));
  window.Clear();
  ASSERT_TRUE(win32::observe::PressHotKey(MOD_WIN, 0x31));
  EXPECT_TRUE(window.Messages(WM_HOTKEY).empty());  // posted, not called
  PumpPending();
  const auto got = window.Messages(WM_HOTKEY);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].wParam, 1u);
  // The modifiers travel in the low word and the key in the high word.
  EXPECT_EQ(got[0].lParam, MAKELPARAM(MOD_WIN, 0x31));
  EXPECT_FALSE(win32::observe::PressHotKey(MOD_WIN, 0x32));
  EXPECT_FALSE(win32::observe::PressHotKey(MOD_ALT, 0x31));
}

TEST_F(HotKeys, AKeyHeldAlreadyCannotBeRegisteredAgain) {
  ASSERT_TRUE(RegisterHotKey(window.Handle(), 1, MOD_WIN, 0x31));
  TestWindow second;
  EXPECT_FALSE(RegisterHotKey(second.Handle(), 5, MOD_WIN, 0x31));
  EXPECT_EQ(GetLastError(), ERROR_HOTKEY_ALREADY_REGISTERED);
  // One more modifier makes a different combination, so both can be held at once.
  EXPECT_TRUE(RegisterHotKey(window.Handle(), 2, MOD_WIN | MOD_SHIFT, 0x31));
  ASSERT_EQ(win32::observe::HotKeys().size(), 2u);
}

TEST_F(HotKeys, UnregisteringFreesTheKeyOnceAndDestroyingTheWindowToo) {
  ASSERT_TRUE(RegisterHotKey(window.Handle(), 1, MOD_WIN, 0x31));
  EXPECT_TRUE(UnregisterHotKey(window.Handle(), 1));
  EXPECT_FALSE(UnregisterHotKey(window.Handle(), 1));
  EXPECT_EQ(GetLastError(), ERROR_HOTKEY_NOT_REGISTERED);
  EXPECT_FALSE(win32::observe::PressHotKey(MOD_WIN, 0x31));
  {
    // The window goes at the end of this scope with its key still registered, and that alone must
    // free the key.
    TestWindow shortLived;
    ASSERT_TRUE(RegisterHotKey(shortLived.Handle(), 3, MOD_WIN, 0x31));
  }
  EXPECT_TRUE(win32::observe::HotKeys().empty());
  EXPECT_TRUE(RegisterHotKey(window.Handle(), 1, MOD_WIN, 0x31));
}

TEST_F(HotKeys, RegisteringForAWindowThatIsGoneFails) {
  EXPECT_FALSE(RegisterHotKey(reinterpret_cast<HWND>(uintptr_t(0x5554)), 1, MOD_WIN, 0x31));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}
