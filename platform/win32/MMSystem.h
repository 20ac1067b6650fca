// Multimedia timers.
//
// Each timer runs on a thread of its own, which calls the callback every uDelay
// milliseconds (periodic) or once (one-shot). A callback that takes longer than the
// period is not called again at once for the ticks it missed: the timer steps on
// from the end of the late callback. timeKillEvent may be called from any thread,
// the callback itself included; once it returns, the callback is not running (unless
// the caller is the callback) and will not be called again.
#pragma once

#include "platform/win32/WinTypes.h"

using MMRESULT = UINT;
using LPTIMECALLBACK = void(CALLBACK*)(UINT timerId, UINT message, DWORD_PTR user,
                                       DWORD_PTR reserved1, DWORD_PTR reserved2);

inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
inline constexpr MMRESULT TIMERR_NOERROR = 0;
inline constexpr MMRESULT TIMERR_NOCANDO = 97;

inline constexpr UINT TIME_ONESHOT = 0x0000;
inline constexpr UINT TIME_PERIODIC = 0x0001;
inline constexpr UINT TIME_CALLBACK_FUNCTION = 0x0000;
inline constexpr UINT TIME_CALLBACK_EVENT_SET = 0x0010;
inline constexpr UINT TIME_CALLBACK_EVENT_PULSE = 0x0020;
inline constexpr UINT TIME_KILL_SYNCHRONOUS = 0x0100;

// Starts a timer; returns its id (never 0), or 0 for a zero delay, a missing callback
// or a kind other than a callback function.
MMRESULT WINAPI timeSetEvent(UINT delay, UINT resolution, LPTIMECALLBACK callback, DWORD_PTR user,
                             UINT flags);
// TIMERR_NOERROR, or MMSYSERR_INVALPARAM for a timer that does not exist (any more).
MMRESULT WINAPI timeKillEvent(UINT timerId);
// Milliseconds since the system started; wraps around after 49.7 days.
DWORD WINAPI timeGetTime();
MMRESULT WINAPI timeBeginPeriod(UINT period);
MMRESULT WINAPI timeEndPeriod(UINT period);
