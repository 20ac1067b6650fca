// A second program for the desktop tests: starts the window system on the display it
// is given and tries to take Super+1. Prints "RegisterHotKey = <result>" and exits
// with 0 when it got the key, 3 when it did not.
#include <cstdio>

#include "platform/win32/Windows.h"

int main() {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "hot key probe";
  RegisterClassA(&wc);
  HWND hwnd = CreateWindowExA(0, wc.lpszClassName, "probe", 0, 0, 0, 0, 0, nullptr, nullptr,
                              wc.hInstance, nullptr);
  const BOOL ok = RegisterHotKey(hwnd, GlobalAddAtomA("hotkey1"), MOD_WIN, 0x31);
  std::printf("RegisterHotKey = %d, error %u\n", ok, ok ? 0u : GetLastError());
  std::fflush(stdout);
  return ok ? 0 : 3;
}
