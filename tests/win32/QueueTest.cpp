// Windows and message queues on the model: creation and destruction messages, the
// order and filters of GetMessageA, the quit message, posting and sending across
// threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/vcl/Text.h"
#include "platform/win32/Observe.h"
#include "platform/win32/Windows.h"
#include "tests/win32/TestWindow.h"

using win32test::PumpPending;
using win32test::PumpUntil;
using win32test::Received;
using win32test::TestWindow;

namespace {

// Tests window life cycles and the per-thread message queues. TestWindow records what its
// procedure receives and on which thread; a test posts or sends, takes messages out with
// GetMessageA, PeekMessageA or a pump helper, and compares the record. Tests on the main thread
// share its queue, so each has to take out what it posted or destroy the window it was posted to.
// Where a second thread waits for an answer, the main thread must pump before it joins. Numbers
// reduces a record to message numbers, to compare a whole sequence at once.
std::vector<UINT> Numbers(const std::vector<Received>& received) {
  std::vector<UINT> out;
  for (const Received& r : received) out.push_back(r.message);
  return out;
}

// Answering WM_NCCREATE with FALSE refuses the window, so CreateWindowExA has to return null.
LRESULT CALLBACK RefusingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) return FALSE;
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

}  // namespace

TEST(WindowSystem, RunsOnTheModelWithoutADisplay) {
  EXPECT_FALSE(win32::observe::DesktopActive());
  // No test made this window: it belongs to the window system itself.
  EXPECT_NE(win32::observe::ApplicationWindow(), nullptr);
}

TEST(Windows, CreationSendsNcCreateThenCreateWithTheCreationRecord) {
  TestWindow w;
  ASSERT_NE(w.Handle(), nullptr);
  const std::vector<Received> got = w.Messages();
  // At least two, as creation may send more; only the first two have a fixed place.
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0].message, WM_NCCREATE);
  EXPECT_EQ(got[1].message, WM_CREATE);
  EXPECT_TRUE(IsWindow(w.Handle()));
}

TEST(Windows, ClassNamesIgnoreLetterCaseIncludingCyrillic) {
  // "Онлайн-радиоприемник" in code page 1251, and the same in capitals.
  const AnsiString lower = Utf8ToAnsi("Онлайн-радиоприемник тест");
  const AnsiString upper = Utf8ToAnsi("ОНЛАЙН-РАДИОПРИЕМНИК ТЕСТ");
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = lower.c_str();
  ASSERT_NE(RegisterClassA(&wc), 0);
  wc.lpszClassName = upper.c_str();
  // The names differ only in Cyrillic case, so folding ASCII letters alone would let a second
  // class in.
  EXPECT_EQ(RegisterClassA(&wc), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);

  HWND hwnd =
      CreateWindowExA(WS_EX_WINDOWEDGE, upper.c_str(), "API", WS_MINIMIZE, CW_USEDEFAULT,
                      CW_USEDEFAULT, 0, 0, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(FindWindowA(lower.c_str(), "API"), hwnd);
  EXPECT_TRUE(DestroyWindow(hwnd));
  // The window had to be destroyed first: a class with a living window cannot be unregistered.
  EXPECT_TRUE(UnregisterClassA(lower.c_str(), GetModuleHandleA(nullptr)));
}

TEST(Windows, UnknownClassAndRefusedCreationGiveNoWindow) {
  EXPECT_EQ(
      CreateWindowExA(0, "no such class", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr),
      nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);

  WNDCLASSA wc{};
  wc.lpfnWndProc = RefusingProc;
  wc.lpszClassName = "refusing";
  ASSERT_NE(RegisterClassA(&wc), 0);
  EXPECT_EQ(CreateWindowExA(0, "refusing", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr),
            nullptr);
}

TEST(Windows, DestroyingSendsDestroyMessagesAndDropsQueuedOnes) {
  // The TestWindow object outlives its window here, so the record can still be read after
  // DestroyWindow.
  auto w = std::make_unique<TestWindow>();
  HWND hwnd = w->Handle();
  // Left in the queue on purpose; it must vanish together with the window.
  ASSERT_TRUE(PostMessageA(hwnd, WM_USER + 1, 0, 0));
  // Drops the creation messages, so that the comparison below can be exact.
  w->Clear();
  ASSERT_TRUE(DestroyWindow(hwnd));
  EXPECT_EQ(Numbers(w->Messages()), (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));
  EXPECT_FALSE(IsWindow(hwnd));
  MSG msg;
  // The text after << is evaluated only when a message was found, and then msg has been filled.
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) << "message " << msg.message;
  EXPECT_FALSE(PostMessageA(hwnd, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(DestroyWindow(hwnd));
}

TEST(Windows, OnlyTheOwningThreadDestroysAWindow) {
  TestWindow w;
  // Starts as TRUE, so that FALSE can only come from the call.
  BOOL fromOther = TRUE;
  std::thread([&] { fromOther = DestroyWindow(w.Handle()); }).join();
  EXPECT_FALSE(fromOther);
  EXPECT_TRUE(IsWindow(w.Handle()));
}

TEST(Queue, MessagesComeOutInPostedOrderAndDispatchReachesTheProcedure) {
  TestWindow w;
  w.Clear();
  for (UINT i = 0; i < 5; ++i)
    ASSERT_TRUE(PostMessageA(w.Handle(), WM_USER + i, i, LPARAM(10 * i)));
  MSG msg;
  for (UINT i = 0; i < 5; ++i) {
    // GetMessageA blocks on an empty queue, so the loop asks for exactly as many messages as were
    // posted.
    ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.hwnd, w.Handle());
    EXPECT_EQ(msg.message, WM_USER + i);
    EXPECT_EQ(msg.wParam, WPARAM(i));
    EXPECT_EQ(msg.lParam, LPARAM(10 * i));
    DispatchMessageA(&msg);
  }
  const std::vector<Received> got = w.Messages();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[4].message, WM_USER + 4);
  EXPECT_EQ(got[4].thread, GetCurrentThreadId());
}

TEST(Queue, DispatchReturnsTheProcedureResult) {
  TestWindow w;
  // A value returned here becomes the result of the window procedure.
  w.onMessage = [](UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_USER) return 42;
    return std::nullopt;
  };
  // The record is filled by hand; dispatching needs no queue.
  MSG msg{};
  msg.hwnd = w.Handle();
  msg.message = WM_USER;
  EXPECT_EQ(DispatchMessageA(&msg), 42);
}

TEST(Queue, FiltersPickByWindowAndRange) {
  TestWindow a;
  TestWindow b;
  PostMessageA(a.Handle(), WM_USER + 1, 0, 0);
  PostMessageA(b.Handle(), WM_USER + 2, 0, 0);
  PostMessageA(a.Handle(), WM_USER + 3, 0, 0);
  PostMessageA(nullptr, WM_USER + 4, 0, 0);  // a thread message
  MSG msg;
  // The older message for the first window is passed over and stays queued.
  ASSERT_TRUE(GetMessageA(&msg, b.Handle(), 0, 0));
  EXPECT_EQ(msg.message, WM_USER + 2u);
  // Both +3 and +4 lie in the range, and the earlier one comes out.
  ASSERT_TRUE(GetMessageA(&msg, nullptr, WM_USER + 3, WM_USER + 10));
  EXPECT_EQ(msg.message, WM_USER + 3u);
  // A window of -1 picks only messages posted without a window, so the older +1 is passed over
  // again.
  ASSERT_TRUE(GetMessageA(&msg, reinterpret_cast<HWND>(intptr_t(-1)), 0, 0));
  EXPECT_EQ(msg.message, WM_USER + 4u);
  EXPECT_EQ(msg.hwnd, nullptr);
  ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, WM_USER + 1u);
  // The error value -1 is neither the 0 of WM_QUIT nor a message; being nonzero, it would pass a
  // plain truth test.
  EXPECT_EQ(GetMessageA(&msg, reinterpret_cast<HWND>(uintptr_t(0x7777)), 0, 0), -1);
}

TEST(Queue, QuitComesAfterThePostedMessagesOnceWithItsCode) {
  TestWindow w;
  PostMessageA(w.Handle(), WM_USER, 0, 0);
  // Quitting is a state of the queue and not an entry in it: it is reported once no posted message
  // is left, so even the one posted after it comes first.
  PostQuitMessage(7);
  PostQuitMessage(9);  // asking twice changes nothing
  PostMessageA(w.Handle(), WM_USER + 1, 0, 0);
  MSG msg;
  ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, WM_USER);
  ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, WM_USER + 1);
  EXPECT_FALSE(GetMessageA(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 7u);
  // Reporting the quit used it up.
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST(Queue, PeekWithoutRemoveLeavesTheMessage) {
  TestWindow w;
  PostMessageA(w.Handle(), WM_USER + 5, 0, 0);
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER + 5);
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST(Queue, GetMessageWaitsUntilAnotherThreadPosts) {
  TestWindow w;
  // Set just before the wait begins. The post may still come a little earlier or later, and the
  // result is the same either way.
  std::atomic<bool> waiting{false};
  std::thread poster([&] {
    while (!waiting) std::this_thread::yield();
    PostMessageA(w.Handle(), WM_USER + 9, 1, 2);
  });
  waiting = true;
  MSG msg;
  ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, WM_USER + 9);
  poster.join();
}

TEST(Queue, PostsFromManyThreadsAllArriveInEachThreadsOrder) {
  TestWindow w;
  w.Clear();
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([&, t] {
      // Each thread has its own message number and counts in wParam, so its order can be checked
      // although the threads mix.
      for (int i = 0; i < kEach; ++i) PostMessageA(w.Handle(), WM_USER + t, WPARAM(i), 0);
    });
  // Pumping goes on while the threads are still posting, until all 4 * 500 = 2000 messages are
  // recorded.
  ASSERT_TRUE(PumpUntil([&] { return w.Messages().size() == size_t(kThreads * kEach); }));
  for (auto& p : posters) p.join();
  std::vector<WPARAM> next(kThreads, 0);
  for (const Received& r : w.Messages()) {
    const int t = int(r.message - WM_USER);
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(r.wParam, next[size_t(t)]) << "thread " << t;
    // Follows the value received rather than the one expected, so a single gap is reported once
    // and not for every later message.
    next[size_t(t)] = r.wParam + 1;
    EXPECT_EQ(r.thread, GetCurrentThreadId());  // the window's own thread runs its procedure
  }
}

TEST(Queue, EachThreadHasItsOwnQueue) {
  TestWindow here;
  std::atomic<HWND> there{nullptr};
  std::atomic<DWORD> gotOnThere{0};
  std::thread other([&] {
    // A window belongs to the thread that creates it, so it has to be made in here for its
    // messages to go to this thread's queue.
    TestWindow w;
    there = w.Handle();
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0)) {
      if (msg.message == WM_USER + 1) gotOnThere = DWORD(msg.wParam);
      DispatchMessageA(&msg);
    }
  });
  while (!there) std::this_thread::yield();
  PostMessageA(there, WM_USER + 1, 33, 0);
  const DWORD otherThread = GetWindowThreadProcessId(there, nullptr);
  EXPECT_NE(otherThread, GetCurrentThreadId());
  // Queued behind WM_USER + 1, so the other thread reads the 33 before its loop ends.
  PostThreadMessageA(otherThread, WM_QUIT, 0, 0);
  other.join();
  EXPECT_EQ(gotOnThere.load(), 33u);
  MSG msg;
  // Nothing meant for the other thread may turn up in this queue.
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  // The other thread's window went with its thread.
  EXPECT_FALSE(IsWindow(there));
}

TEST(Queue, SendMessageFromAnotherThreadRunsOnTheWindowsThreadAndReturnsTheResult) {
  TestWindow w;
  w.onMessage = [](UINT m, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_USER + 20) return LRESULT(wParam * 2);
    return std::nullopt;
  };
  std::atomic<LRESULT> result{0};
  std::atomic<bool> done{false};
  std::thread sender([&] {
    result = SendMessageA(w.Handle(), WM_USER + 20, 21, 0);
    done = true;
  });
  // The sender is blocked until this thread handles the message; joining it before pumping would
  // leave both waiting.
  ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
  sender.join();
  EXPECT_EQ(result.load(), 42);
  const std::vector<Received> got = w.Messages(WM_USER + 20);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].thread, GetCurrentThreadId());
}

TEST(Queue, BroadcastReachesTopLevelWindowsButNotMessageOnlyOnes) {
  TestWindow top;
  // The argument makes this a message-only window, which a broadcast passes by.
  TestWindow hidden(true);
  ASSERT_TRUE(PostMessageA(HWND_BROADCAST, WM_USER + 30, 0, 0));
  PumpPending();
  EXPECT_EQ(top.Messages(WM_USER + 30).size(), 1u);
  EXPECT_EQ(hidden.Messages(WM_USER + 30).size(), 0u);
}

TEST(Queue, RegisteredMessagesAreSharedAndIgnoreCase) {
  const UINT a = RegisterWindowMessageA("TaskbarCreated");
  // Registered messages take numbers from 0xC000 to 0xFFFF, well above WM_USER.
  EXPECT_GE(a, 0xC000u);
  EXPECT_LE(a, 0xFFFFu);
  EXPECT_EQ(RegisterWindowMessageA("taskbarcreated"), a);
  UINT fromThread = 0;
  std::thread([&] { fromThread = RegisterWindowMessageA("TaskbarCreated"); }).join();
  EXPECT_EQ(fromThread, a);
  EXPECT_NE(RegisterWindowMessageA("SomethingElse"), a);
  EXPECT_EQ(RegisterWindowMessageA(""), 0u);
}
