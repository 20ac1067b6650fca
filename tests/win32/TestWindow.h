// A window that records every message its procedure receives, for the tests of the
// window system, and a message pump that waits for a condition.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/Windows.h"

namespace win32test {

struct Received {
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  DWORD thread = 0;  // the thread the procedure ran on
};

class TestWindow {
 public:
  // Creates a top-level window on the calling thread (a message-only one with
  // messageOnly). onMessage, if set, runs in the procedure after the message is
  // recorded; its result is the procedure's, else DefWindowProcA's.
  explicit TestWindow(bool messageOnly = false);
  ~TestWindow();

  HWND Handle() const { return hwnd_; }
  std::vector<Received> Messages() const;
  // The received messages of one number, in order.
  std::vector<Received> Messages(UINT message) const;
  void Clear();

  std::function<std::optional<LRESULT>(UINT, WPARAM, LPARAM)> onMessage;

  static const char* ClassName();

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  HWND hwnd_ = nullptr;
  mutable std::mutex lock_;
  std::vector<Received> received_;  // --- protected by lock_
};

// Dispatches the calling thread's messages until the condition holds or the deadline
// passes; returns whether it held.
bool PumpUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(30));
// Dispatches what is queued now.
void PumpPending();

}  // namespace win32test
