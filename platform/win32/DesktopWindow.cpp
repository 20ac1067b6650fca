// The desktop's window handle.
#include <cstdint>

#include "platform/trace/Trace.h"
#include "platform/win32/WinUser.h"

HWND WINAPI GetDesktopWindow() {
  // A fixed value in the range of the original platform's handles, never one of the
  // window manager's own, so it cannot be taken for one of the program's windows.
  HWND desktop = reinterpret_cast<HWND>(uintptr_t(0x00010010));
  TRACE_CALL("win32", "GetDesktopWindow() = %p", static_cast<void*>(desktop));
  return desktop;
}
