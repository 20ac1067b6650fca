/*
 * Records what reaches a window's procedure and pumps the calling thread's queue until a condition
 * holds. The object's own pointer goes in as the CreateWindowExA parameter, is kept in the
 * window's user data at WM_NCCREATE, and is read back on later calls. The log is shared under
 * lock_, and readers get copies of it.
 */
#include "tests/win32/TestWindow.h"

#include <thread>

namespace win32test {

// The static's initializer registers the class once per process, even with several threads
// creating windows, because a second registration of the same name would fail.
const char* TestWindow::ClassName() {
  static const ATOM registered = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = &TestWindow::Proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "win32 test window";
    return RegisterClassA(&wc);
  }();
  (void)registered;
  return "win32 test window";
}

TestWindow::TestWindow(bool messageOnly) {
  hwnd_ =
      CreateWindowExA(0, ClassName(), "test", 0, 0, 0, 0, 0, messageOnly ? HWND_MESSAGE : nullptr,
                      nullptr, GetModuleHandleA(nullptr), this);
}

TestWindow::~TestWindow() {
  if (IsWindow(hwnd_)) DestroyWindow(hwnd_);
}

std::vector<Received> TestWindow::Messages() const {
  std::lock_guard guard(lock_);
  return received_;
}

std::vector<Received> TestWindow::Messages(UINT message) const {
  std::vector<Received> out;
  for (const Received& r : Messages())
    if (r.message == message) out.push_back(r);
  return out;
}

void TestWindow::Clear() {
  std::lock_guard guard(lock_);
  received_.clear();
}

LRESULT CALLBACK TestWindow::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* self = reinterpret_cast<TestWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  // Until WM_NCCREATE has stored the pointer there is no object to log into, so such a message
  // gets default handling only.
  if (!self) return DefWindowProcA(hwnd, message, wParam, lParam);
  {
    // The lock ends with this block, before onMessage runs, so a handler can call Messages() or
    // Clear() without locking the mutex twice.
    std::lock_guard guard(self->lock_);
    self->received_.push_back({message, wParam, lParam, GetCurrentThreadId()});
  }
  if (self->onMessage)
    if (std::optional<LRESULT> r = self->onMessage(message, wParam, lParam)) return *r;
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

void PumpPending() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    PumpPending();
    // Tested before the deadline, so even a zero timeout gets one pump and one check.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace win32test
