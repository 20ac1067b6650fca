// Coming back by itself; see Reconnect.h.
#include "shell/Reconnect.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <random>
#include <string>
#include <utility>

#include "platform/trace/Trace.h"
#include "platform/vcl/SysUtils.h"
#include "platform/win32/SystemNotices.h"
#include "shell/NowPlaying.h"
#include "shell/StationList.h"
#include "shell/TrayShell.h"
#include "shell/to_tray.h"

namespace shell {
namespace {

// The pace in steps: the first try, then after each failure.
constexpr int kPace[] = {1, 2, 4, 8, 16, 30};

double Jitter() {
  // Seeded on the first call only; later calls go on from the same sequence.
  static std::minstd_rand rng{std::random_device{}()};
  return std::uniform_real_distribution<double>(-1.0, 1.0)(rng);
}

// --- orvanelite's tries; main thread
UINT LiteTimer = 0;        // the one-shot timer of the next try, 0 for none
// Picks the wait through RetryWait, so resetting it to 0 brings back the short waits.
int LiteFailures = 0;      // failed tries of this outage
// Keeps the complaint and the balloon to one per outage, however many tries fail.
bool LiteOutage = false;   // the station stopped and has not played since
int32_t LiteStation = -1;  // the station being tried

// Runs on the timer's own thread, so it touches none of the state here and only posts. The id goes
// along so that LiteRetryTick can tell a stale tick.
void CALLBACK PostLiteTick(UINT timerId, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
  PostMessageA(TrayWindow, kRetryTickMessage, WPARAM(timerId), 0);
}

void ArmLiteTry(std::chrono::milliseconds wait) {
  // At most one try is armed: a second timer would overwrite the id of the first, which could then
  // no longer be killed.
  if (LiteTimer != 0) timeKillEvent(std::exchange(LiteTimer, 0));
  LiteTimer =
      timeSetEvent(UINT(std::max<int64_t>(1, wait.count())), 0, PostLiteTick, 0, TIME_ONESHOT);
}

// A try of orvanelite's: the station again, on the main thread, as a selection plays it.
void TryLiteNow() {
  // NetworkBack and LiteReconnectNow can get here while a timer still runs; after LiteRetryTick
  // the id is already 0.
  if (LiteTimer != 0) timeKillEvent(std::exchange(LiteTimer, 0));
  const int32_t position = CurrentStation.load();
  // The selection or the playback status may have changed during the wait; the tries then end
  // instead of starting the old station.
  if (position != LiteStation || !HoldsStation(position) ||
      NowPlaying().Status != PlaybackStatus::Playing) {
    CancelLiteRetries();
    return;
  }
  try {
    Program().Playback.PlayUrl(StationUrl(position));
  } catch (const std::exception&) {
    // Counted before the wait is chosen: the first failure gives 2 steps, the second 4.
    ++LiteFailures;
    const auto wait = RetryWait(LiteFailures, Jitter());
    TRACE_CALL("shell", "try %d of the station failed: the next in %lld ms", LiteFailures,
               static_cast<long long>(wait.count()));
    ArmLiteTry(wait);
    return;
  }
  TRACE_CALL("shell", "the station plays again after %d failed tries", LiteFailures);
  LiteFailures = 0;
  LiteOutage = false;
  StationWaiting(false);
}

}  // namespace

std::chrono::milliseconds RetryStep() {
  if (const char* v = std::getenv("ORVANE_TEST_RETRY_STEP_MS"); v && *v) {
    char* end = nullptr;
    const long ms = std::strtol(v, &end, 10);
    // The whole value must be a number in range: "250" gives 250 ms, while "250ms", "5" and "2000"
    // fall back to a second.
    if (*end == '\0' && ms >= 10 && ms <= 1000) return std::chrono::milliseconds(ms);
  }
  return std::chrono::milliseconds(1000);
}

std::chrono::milliseconds RetryWait(int failures, double jitter) {
  // Counts past the table stay at its last entry, so 9 failures still wait 30 steps.
  const int index = std::clamp(failures, 0, int(std::size(kPace)) - 1);
  const double steps = kPace[index];
  // With 3 failures and a jitter of 0.5, 8 steps become 8.4, or 8400 ms at the usual step.
  const double moved = steps >= 8 ? steps * (1.0 + 0.1 * std::clamp(jitter, -1.0, 1.0)) : steps;
  return std::chrono::milliseconds(int64_t(std::lround(moved * double(RetryStep().count()))));
}

int RetryTicks(int failures) {
  const double steps = double(RetryWait(failures, Jitter()).count()) / double(RetryStep().count());
  // Rounding can swallow the jitter: 8 steps come out as 7 to 9 ticks.
  return std::max(1, int(std::lround(steps)));
}

AnsiString WaitingText() { return Utf8ToAnsi("Нет связи со станцией, жду её…"); }

void WatchSystemChanges() { win32::WatchSystemNotices(TrayWindow, kNetworkBackMessage); }

void EndSystemChanges() { win32::EndSystemNotices(); }

void NetworkBack() {
  if (Program().Playback.DelayedStart) {
    TryDelayedStartAtOnce();
    return;
  }
  // The failure count is kept, so if this early try fails too, the pace goes on from where it was.
  if (LiteTimer == 0) return;  // no try waits
  TRACE_CALL("shell", "the network is back: the station is tried at once");
  TryLiteNow();
}

void LiteStreamEnded(const AnsiString& fault) {
  const int32_t position = CurrentStation.load();
  if (!HoldsStation(position) || NowPlaying().Status != PlaybackStatus::Playing) return;
  // A repeated report must not set the count back to 0 and restart the pace.
  if (LiteTimer != 0 && LiteStation == position) return;  // already being tried
  if (!LiteOutage) {
    LiteOutage = true;
    Complain("playback of \"" + AnsiToUtf8(StationName(position)) + "\" (" +
             AnsiToUtf8(StationUrl(position)) + ") ended" +
             (fault.empty() ? "" : ": " + AnsiToUtf8(fault)) + "; starting it again");
    AnsiString text = Utf8ToAnsi("Станция перестала играть. Подключаюсь снова…");
    if (!fault.empty()) text += "\n" + fault;
    ShowBalloon(kBalloonWarning, text, Program().Texts.Title);
  }
  StationWaiting(true);
  LiteStation = position;
  LiteFailures = 0;
  ArmLiteTry(RetryWait(0, 0.0));
}

void LiteReconnectNow(int32_t position) {
  // Set before the try, since TryLiteNow cancels everything when this differs from the current
  // station.
  LiteStation = position;
  LiteFailures = 0;
  TryLiteNow();
}

void LiteRetryTick(UINT timer) {
  // Killing a timer does not take back a tick already in the message queue; its id no longer
  // matches here.
  if (timer == 0 || timer != LiteTimer) return;  // replaced or cancelled meanwhile
  LiteTimer = 0;
  TryLiteNow();
}

void CancelLiteRetries() {
  if (LiteTimer != 0) timeKillEvent(std::exchange(LiteTimer, 0));
  LiteFailures = 0;
  LiteOutage = false;
  LiteStation = -1;
}

}  // namespace shell
