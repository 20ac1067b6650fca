// Calls of the window-system stand-in when memory runs out: the call fails with
// ERROR_NOT_ENOUGH_MEMORY, nothing is thrown through it, and the same call works once
// memory is there again.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/win32/Windows.h"
#include "tests/fixtures/FailingAllocation.h"

namespace {

void CALLBACK NoTick(UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {}

// One call: made, it says whether it succeeded and gives back what it made.
struct CallCase {
  const char* name;
  std::function<bool()> call;
};

class OutOfMemoryTest : public testing::TestWithParam<CallCase> {};

TEST_P(OutOfMemoryTest, CallFailsWithTheErrorAndWorksOnceMemoryIsBack) {
  const CallCase& c = GetParam();
  SetLastError(ERROR_SUCCESS);
  bool succeeded = true;
  fixtures::FailNextAllocation();
  EXPECT_NO_THROW(succeeded = c.call());
  ASSERT_TRUE(fixtures::AllocationFailed()) << c.name << " allocated nothing";
  EXPECT_FALSE(succeeded);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));

  EXPECT_TRUE(c.call()) << c.name << " is left broken by the failure";
}

INSTANTIATE_TEST_SUITE_P(
    Calls, OutOfMemoryTest,
    testing::Values(
        CallCase{"GlobalAddAtomA",
                 [] {
                   const ATOM atom = GlobalAddAtomA("an atom made when memory runs out");
                   if (atom) GlobalDeleteAtom(atom);
                   return atom != 0;
                 }},
        CallCase{"RegisterWindowMessageA",
                 [] { return RegisterWindowMessageA("a message made when memory runs out") != 0; }},
        CallCase{"CreatePopupMenu",
                 [] {
                   HMENU menu = CreatePopupMenu();
                   if (menu) DestroyMenu(menu);
                   return menu != nullptr;
                 }},
        CallCase{"timeSetEvent",
                 [] {
                   const UINT id = timeSetEvent(60000, 10, NoTick, 0, TIME_ONESHOT);
                   if (id) timeKillEvent(id);
                   return id != 0;
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
