// Coming back by itself: the pace of the tries of a station that stays down, and what
// the radio does when the network returns or the machine wakes up.
//
// orvane retries through its delayed start (RadioWndProc.cpp), which counts the ticks of
// its timer between tries; orvanelite, whose starts run on the main thread, retries here
// with a one-shot timer per try whose tick is handed to the main thread. Either way the
// tries of one outage come 1, 2, 4, 8 and 16 steps apart, then every 30 steps, the long
// waits with some jitter; another selection, a pause and the exit end them at once.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/vcl/SysUtils.h"
#include "platform/vcl/Text.h"
#include "platform/win32/Windows.h"

namespace shell {

// What a back-end with the delayed start raises when the station itself could not be
// reached or played (refused, no answer, nothing playable): such starts are tried again
// at the growing pace. A fault of this machine (no sound device yet) costs no station
// anything and is tried each second, so that its cure is seen at once.
class StationFault : public Exception {
 public:
  using Exception::Exception;
};

// One step of the pace: a second, unless ORVANE_TEST_RETRY_STEP_MS says otherwise (tests
// only).
std::chrono::milliseconds RetryStep();

// The wait before the next try after `failures` failed tries in a row (0: the first try
// after the station stopped): 1, 2, 4, 8, 16, then 30 steps. `jitter` (-1 to 1) moves a
// wait of 8 steps or more by up to a tenth of it.
std::chrono::milliseconds RetryWait(int failures, double jitter);

// The same in whole steps, with a jitter of its own: the ticks of orvane's delayed start.
int RetryTicks(int failures);

// The tip's line while the radio waits for the station to come back (code page 1251).
AnsiString WaitingText();

// Messages of the system's notices to TrayWindow (the network; sleep and resume come as
// WM_POWERBROADCAST), and the tick of orvanelite's next try (wParam: its timer).
inline constexpr UINT kNetworkBackMessage = WM_APP + 12;
inline constexpr UINT kRetryTickMessage = WM_APP + 13;

// Start-up and shutdown of the watch of the system's notices.
void WatchSystemChanges();
void EndSystemChanges();

// Main thread.
// The network may be back: a station that waits for its next try is tried at once.
void NetworkBack();
// The machine woke up: the station that plays is connected anew at once (its connection
// is presumed dead), and nothing it had buffered is heard.
void ResumedFromSleep();

// orvanelite (no delayed start): the stream of the selected station ended by itself.
// The user is told once per outage and the station is tried again at the pace above.
void LiteStreamEnded(const AnsiString& fault);
// orvanelite: connects the station at `position` anew now, then at the pace above until
// it plays.
void LiteReconnectNow(int32_t position);
// The tick of the try armed by the timer `timer`.
void LiteRetryTick(UINT timer);
// Ends orvanelite's tries (another selection, a pause, the exit).
void CancelLiteRetries();

// orvane: a delayed start that waits between tries is tried at once, not at its next tick.
void TryDelayedStartAtOnce();

}  // namespace shell
