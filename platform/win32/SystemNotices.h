// What the system tells a program about power and the network, as window messages.
//
// A window that watches gets WM_POWERBROADCAST when the machine goes to sleep
// (PBT_APMSUSPEND) and when it has woken up (PBT_APMRESUMEAUTOMATIC), from logind's
// PrepareForSleep on the system bus; and the message it names when the network may
// have come back: a network interface came up or gained an address, or a default route
// appeared (the kernel's own notices, read from an rtnetlink socket). A burst of such
// changes (an interface coming up brings several) is told once.
//
// Without a system bus, or without logind on it, there are no power messages; without an
// rtnetlink socket, no network messages. The program runs as before either way.
#pragma once

#include "platform/win32/WinTypes.h"

inline constexpr UINT WM_POWERBROADCAST = 0x0218;
inline constexpr WPARAM PBT_APMSUSPEND = 0x0004;
inline constexpr WPARAM PBT_APMRESUMEAUTOMATIC = 0x0012;

namespace win32 {

// Starts watching for `window`; main thread. A second call replaces the first.
void WatchSystemNotices(HWND window, UINT networkMessage);
// Stops watching and ends the watch's thread; main thread. Harmless when repeated.
void EndSystemNotices();

}  // namespace win32
