// A second program for the desktop tests: adds two tray icons on the display it is
// given, prints "added <results>" and exits.
#include <cstdio>

#include "platform/win32/Windows.h"

int main() {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "tray probe";
  RegisterClassA(&wc);
  HWND hwnd = CreateWindowExA(0, wc.lpszClassName, "probe", 0, 0, 0, 0, 0, nullptr, nullptr,
                              wc.hInstance, nullptr);
  BOOL results[2] = {};
  for (UINT id = 0; id < 2; ++id) {
    NOTIFYICONDATAA d{};
    d.cbSize = NOTIFYICONDATAA_V2_SIZE;
    d.hWnd = hwnd;
    d.uID = id;
    d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    d.uCallbackMessage = 1246 + id;
    d.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
    std::snprintf(d.szTip, sizeof d.szTip, "Probe %u", id + 1);
    results[id] = Shell_NotifyIconA(NIM_ADD, &d);
  }
  std::printf("added %d %d\n", results[0], results[1]);
  std::fflush(stdout);
  return 0;
}
