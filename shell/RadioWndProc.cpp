// The window procedure, the hot key and station switching.
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "platform/trace/Trace.h"
#include "platform/vcl/SysUtils.h"
#include "platform/win32/SystemNotices.h"
#include "shell/NowPlaying.h"
#include "shell/NowPlayingViews.h"
#include "shell/Reconnect.h"
#include "shell/StallPoint.h"
#include "shell/StationList.h"
#include "shell/TrayShell.h"
#include "shell/Volume.h"
#include "shell/to_tray.h"

std::atomic<int32_t> CurrentStation{-1};
int32_t HotKeyCursor = 0;
std::atomic<UINT> StartTimer{0};

namespace shell {

std::mutex StartLock;

// The five icon images as they stand, so that they come back as they were when the
// tray host restarts; and whether the icons are there at all. Main thread.
int16_t IconImages[kIconCount] = {kImageIdle, kImageIdle, kImageIdle, kImageIdle, kImageSelected};
bool IconsShown = false;

// The user has been told that the station list file does not parse; told again only
// after a list that parses was read. Main thread.
bool BrokenListShown = false;

namespace {

// A stop that a selection asks for. The main thread sets it before it tries StartLock
// and makes the stop itself when it gets the lock; otherwise the thread that holds the
// lock makes it, at the latest as it lets the lock go (it looks again after each
// release). So every selection silences what plays at once, or as soon as the start
// under way has returned. Atomic: set by the main thread, taken by whoever holds
// StartLock.
std::atomic<bool> StopWanted{false};

// Timers of starts that were replaced while they ran; each ends itself at its next
// tick, and shutdown kills whatever is left. Main thread.
std::vector<UINT> RetiredTimers;

// --- protected by StartLock
// The timer whose failed start the user has been told about: one balloon per
// selection, however often its start is tried again.
UINT FaultShownFor = 0;

// The position of the last start that succeeded, -1 before the first (atomic: written
// by the timer thread, read by the main thread when what plays ends by itself).
std::atomic<int32_t> PlayingStation{-1};

// The delayed start that starts again a station whose playback ended by itself: the
// user has had the warning balloon, so its failed tries show no balloon of their own
// (atomic: set by the main thread, read when a fault of the timer thread is shown).
std::atomic<UINT> QuietTimer{0};

// The user has been told that the station of the current selection stopped playing,
// and it has not played since. Main thread.
bool EndShown = false;

// The end of a playback heard while a start was under way: the start hands it back to
// the main thread (kPlaybackEndedMessage) once it is done. The flag is set by the main
// thread and taken by whichever side acts on it; the rest is the main thread's.
std::atomic<bool> EndDeferred{false};
AnsiString DeferredFault;
bool DeferredPlayed = false;

// The texts of the last faults of the timer thread, handed to the main thread's
// balloon: a failed start, and a station list that could not be written.
std::mutex FaultTextLock;
AnsiString StartFaultText;  // --- protected by FaultTextLock
AnsiString WriteFaultText;  // --- protected by FaultTextLock

// The pace of the tries of a delayed start whose tries fail: the timer they are counted
// for, its failed tries so far, and the ticks to let pass before the next try.
// --- protected by StartLock
UINT PacedTimer = 0;
int FailedTries = 0;
int TicksToWait = 0;
// The network is back: the next tick tries at once (atomic: set by the main thread).
std::atomic<bool> TryAtOnce{false};
// The one-shot timer that runs a waiting start now rather than at its next tick; main
// thread.
UINT KickTimer = 0;

// lParam of kStartFailedMessage.
constexpr LPARAM kStartFault = 0;
constexpr LPARAM kWriteFault = 1;

// Hands a fault of the timer thread to the main thread.
void PostFault(AnsiString& slot, const AnsiString& text, UINT timer, LPARAM kind) {
  {
    std::lock_guard lock(FaultTextLock);
    slot = text;
  }
  PostMessageA(TrayWindow, kStartFailedMessage, WPARAM(timer), kind);
}

// The image of `icon` while station position `selected` (0 to 4) is selected: the
// icon of position s is icon 4 - s; icon 4 carries the mark while another is selected.
int16_t ImageFor(int16_t selected, int icon) {
  if (icon == 4 - selected) return kImageSelected;
  return icon == 4 ? kImageMarked : kImageIdle;
}

void Stop() {
  if (Program().Playback.StopPlayback) Program().Playback.StopPlayback();
}

std::string Describe(int32_t position) {
  return "\"" + AnsiToUtf8(StationName(position)) + "\" (" + AnsiToUtf8(StationUrl(position)) + ")";
}

AnsiString MessageOf(const std::exception& error) {
  if (const auto* own = dynamic_cast<const Exception*>(&error)) return own->Message();
  return error.what();
}

// Records the station that has started. A list that cannot be written is told to the
// user and changes nothing else: the station plays on.
void RecordOrComplain(int32_t position) {
  try {
    RecordStation(position);
  } catch (const std::exception& error) {
    const AnsiString text = MessageOf(error);
    ShowFault(text, ListFault(text));
  }
}

// orvanelite's way: the station plays at once, on the main thread, and is recorded
// whether or not its stream could be opened, so the next start tries it again.
void PlayNow(int32_t position) {
  try {
    Program().Playback.PlayUrl(StationUrl(position));
  } catch (const std::exception& error) {
    const AnsiString text = MessageOf(error);
    ShowFault(text, "cannot play " + Describe(position) + ": " + AnsiToUtf8(text));
  }
  RecordOrComplain(position);
}

// orvane's way: stop what plays now, and start the selected station one second after
// the last selection; a burst of selections starts only the last one.
void ArmDelayedStart(int32_t position) {
  // From here on the pending start, if any, is no longer wanted.
  const UINT pending = StartTimer.exchange(0);
  // Asked for before the lock is tried, so that a start that is just letting the lock
  // go sees it when it looks again.
  StopWanted = true;
  {
    std::unique_lock lock(StartLock, std::try_to_lock);
    if (lock.owns_lock()) {
      if (StopWanted.exchange(false)) Stop();
      // No start can be under way while the lock is held here, and a tick that comes
      // now gives up at once, so the kill returns at once.
      if (pending != 0) timeKillEvent(pending);
    } else {
      // A start is under way on the timer thread (connecting may take seconds). The
      // main thread does not wait for it: that start makes the stop and ends its own
      // timer when it is done.
      if (pending != 0) RetiredTimers.push_back(pending);
    }
  }
  if (HoldsStation(position)) StartTimer = timeSetEvent(1000, 0, DelayedStart, 0, TIME_PERIODIC);
}

// One tick of the delayed start, with StartLock held.
void TryStart(UINT timerId) {
  if (StopWanted.exchange(false)) Stop();
  const int32_t position = CurrentStation.load();
  if (StartTimer.load() != timerId) {
    timeKillEvent(timerId);  // a new selection replaced this start
    return;
  }
  // The exit took the selection away and is about to cancel this start.
  if (!HoldsStation(position)) return;
  // A station that stays down is tried at a growing pace, not at every tick.
  if (PacedTimer != timerId) {
    PacedTimer = timerId;
    FailedTries = 0;
    TicksToWait = 0;
  }
  if (TryAtOnce.exchange(false)) TicksToWait = 0;
  if (TicksToWait > 0) {
    --TicksToWait;
    return;
  }
  try {
    Program().Playback.PlayUrl(StationUrl(position));
  } catch (const std::exception& error) {
    if (dynamic_cast<const StationFault*>(&error) != nullptr) {
      ++FailedTries;
      TicksToWait = RetryTicks(FailedTries) - 1;
      TRACE_CALL("shell", "try %d of the station failed: the next in %d tick(s)", FailedTries,
                 TicksToWait + 1);
    }
    // Not recorded, timer left running: the start is tried again at the next tick.
    // The user hears of it once per selection.
    if (FaultShownFor != timerId) {
      FaultShownFor = timerId;
      const AnsiString text = MessageOf(error);
      Complain("cannot play " + Describe(position) + ": " + AnsiToUtf8(text));
      PostFault(StartFaultText, text, timerId, kStartFault);
    }
    return;
  }
  if (StartTimer.load() != timerId) {
    // A new selection came while it connected: what started is not wanted.
    StopWanted = false;
    Stop();
    timeKillEvent(timerId);
    return;
  }
  PlayingStation = position;
  // The station plays: record it. A list that cannot be written is told to the user
  // and ends the retries all the same, since the station plays.
  try {
    RecordStation(position);
  } catch (const std::exception& error) {
    const AnsiString text = MessageOf(error);
    Complain(ListFault(text));
    PostFault(WriteFaultText, text, timerId, kWriteFault);
  }
  UINT self = timerId;
  if (StartTimer.compare_exchange_strong(self, 0)) timeKillEvent(timerId);
}

// Shows the error balloon of a fault of the timer thread. A failed start is shown only
// while no other selection has replaced it.
void ShowTimerFault(UINT timer, LPARAM kind) {
  if (kind == kStartFault &&
      (timer == 0 || StartTimer.load() != timer || QuietTimer.load() == timer))
    return;
  AnsiString text;
  {
    std::lock_guard lock(FaultTextLock);
    text = kind == kStartFault ? StartFaultText : WriteFaultText;
  }
  ShowBalloon(kBalloonError, text, Program().Texts.Title);
}

void ReAddIcons() {
  if (!IconsShown) return;
  for (int16_t icon = 0; icon < kIconCount; ++icon)
    SetTrayIcon(IconImages[icon], kIconAdd, icon, "Radio");
  ShowNowPlayingTip();
}

// Steps the selection as the hot key does, from the last position asked for: on
// (wrapping after the last station to the first) or back (from the first to the last).
void StepStation(bool forward) {
  const int32_t last = EntryCount - 4;
  HotKeyCursor += forward ? 1 : -1;
  if (HotKeyCursor > last || HotKeyCursor < 0) HotKeyCursor = forward || last < 0 ? 0 : last;
  SelectStation(int16_t(HotKeyCursor));
}

// Pause and Stop of the media player: silence, the selection stays. A delayed start
// that is pending does not start afterwards; one under way stops what it started.
void PauseStation() {
  if (NowPlaying().Status != PlaybackStatus::Playing) return;
  PlaybackPaused(true);
  CancelLiteRetries();
  if (Program().Playback.DelayedStart)
    ArmDelayedStart(-1);  // the stop, and no start to follow it
  else
    Stop();
}

// Play of the media player: the selected station plays again, the way a selection
// starts it.
void PlayStation() {
  if (NowPlaying().Status != PlaybackStatus::Paused) return;
  const int32_t position = CurrentStation.load();
  PlaybackPaused(false);
  EndShown = false;
  if (Program().Playback.DelayedStart)
    ArmDelayedStart(position);
  else
    PlayNow(position);
}

void RunMediaCommand(MediaCommand command, LPARAM lParam) {
  switch (command) {
    case MediaCommand::Quit:
      ExitRadio();
      break;
    case MediaCommand::Next:
      StepStation(true);
      break;
    case MediaCommand::Station:
      // The command line checked the number against the list it asked about.
      if (lParam >= 0 && lParam < EntryCount - 3) SelectStation(int16_t(lParam));
      break;
    case MediaCommand::Previous:
      StepStation(false);
      break;
    case MediaCommand::Pause:
    case MediaCommand::Stop:
      PauseStation();
      break;
    case MediaCommand::Play:
      PlayStation();
      break;
    case MediaCommand::PlayPause:
      if (NowPlaying().Status == PlaybackStatus::Paused)
        PlayStation();
      else
        PauseStation();
      break;
  }
}

}  // namespace

namespace {

// The selected station is gone from the list: nothing plays and no icon is selected.
void Deselect() {
  if (IconsShown) {
    for (int16_t icon = 0; icon < kIconCount; ++icon) {
      IconImages[icon] = kImageIdle;
      SetTrayIcon(IconImages[icon], kIconModify, icon, "Radio");
    }
  }
  CurrentStation = -1;
  StationSelected(-1);
  MarkStationInMenu(-1);
  if (Program().Playback.DelayedStart)
    ArmDelayedStart(-1);  // the stop, and no start to follow it
  else
    Stop();
}

}  // namespace

void StationsFileChanged() {
  const int32_t selected = CurrentStation.load();
  const AnsiString oldUrl = StationUrl(selected);
  std::string why;
  switch (ReloadStationList(&why)) {
    case ListReload::Missing:
      return;  // written anew, from the list the radio has, at the next recording
    case ListReload::Broken:
      if (BrokenListShown) return;
      BrokenListShown = true;
      Complain(StationsPath + " is no station list now (" + why +
               "); the radio keeps the list it has and leaves the file alone until it is "
               "one again");
      ShowBalloon(kBalloonWarning,
                  Utf8ToAnsi("Список станций не читается, радио работает с прежним "
                             "списком и не пишет в файл, пока он не исправлен:\n" +
                             StationsPath),
                  Program().Texts.Title);
      return;
    case ListReload::Unreadable:
      TRACE_CALL("shell", "station list \"%s\" cannot be read: %s", StationsPath.c_str(),
                 why.c_str());
      return;  // the next recording tells the user why it cannot write it
    case ListReload::Unchanged:
      BrokenListShown = false;
      return;
    case ListReload::Changed:
      break;
  }
  BrokenListShown = false;
  TRACE_CALL("shell", "station list \"%s\" read again: %d entries", StationsPath.c_str(),
             EntryCount.load());
  if (StationMenu != nullptr) DestroyMenu(StationMenu);
  StationMenu = nullptr;
  MenuTags.clear();
  BuildStationMenu();
  if (selected < 0) return;
  if (!HoldsStation(selected)) {
    Deselect();
    return;
  }
  StationListChanged();
  // The station keeps playing while its address stays; a new address plays at once.
  if (StationUrl(selected) == oldUrl || NowPlaying().Status == PlaybackStatus::Paused) return;
  EndShown = false;
  if (Program().Playback.DelayedStart)
    ArmDelayedStart(selected);
  else
    PlayNow(selected);
}

void CancelDelayedStart() {
  const UINT pending = StartTimer.exchange(0);
  if (pending == 0) return;
  std::unique_lock lock(StartLock, std::try_to_lock);
  if (lock.owns_lock())
    timeKillEvent(pending);
  else
    RetiredTimers.push_back(pending);  // under way: it ends its timer itself
}

namespace {

// Acts on the end of a playback, with StartLock held, so that no start is under way.
void StartEndedStationAgain(const AnsiString& fault, bool played) {
  const int32_t position = CurrentStation.load();
  // Another station was selected meanwhile, the program is ending, a start is on its
  // way already, or the user paused the station: nothing to start again.
  if (position < 0 || position != PlayingStation.load() || StartTimer.load() != 0 ||
      NowPlaying().Status == PlaybackStatus::Paused)
    return;
  if (played || !EndShown) {
    EndShown = true;
    std::string reason = fault.empty() ? "" : ": " + AnsiToUtf8(fault);
    Complain("playback of " + Describe(position) + " ended" + reason + "; starting it again");
    AnsiString text = Utf8ToAnsi("Станция перестала играть. Подключаюсь снова…");
    if (!fault.empty()) text += "\n" + fault;
    ShowBalloon(kBalloonWarning, text, Program().Texts.Title);
  }
  StationWaiting(true);
  // Ticks one step apart: the tries of the outage are counted in them.
  const UINT timer = timeSetEvent(UINT(RetryStep().count()), 0, DelayedStart, 0, TIME_PERIODIC);
  QuietTimer = timer;
  StartTimer = timer;
}

}  // namespace

void PlaybackEnded(const AnsiString& fault, bool played) {
  if (!Program().Playback.DelayedStart) {
    LiteStreamEnded(fault);
    return;
  }
  std::unique_lock lock(StartLock, std::try_to_lock);
  if (!lock.owns_lock()) {
    // A start is under way (the run may have ended before the start that began it is
    // done): what it leaves decides. It hands the end back when it lets go of the lock.
    DeferredFault = fault;
    DeferredPlayed = played;
    EndDeferred = true;
    // It may have let go just now, before it could see the end.
    if (!lock.try_lock() || !EndDeferred.exchange(false)) return;
  }
  StartEndedStationAgain(fault, played);
}

namespace {

// Runs the tick of the waiting start now, on a timer thread of its own, as its own timer
// would: a tick that holds the lock meanwhile makes this one give up, and takes the try.
void CALLBACK KickDelayedStart(UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
  if (const UINT start = StartTimer.load(); start != 0) DelayedStart(start, 0, 0, 0, 0);
}

}  // namespace

void TryDelayedStartAtOnce() {
  if (StartTimer.load() == 0) return;  // nothing waits
  TRACE_CALL("shell", "the network is back: the waiting start is tried at once");
  TryAtOnce = true;
  // Not at the next tick of its timer, up to a second away: now.
  if (KickTimer != 0) timeKillEvent(std::exchange(KickTimer, 0));
  KickTimer = timeSetEvent(1, 0, KickDelayedStart, 0, TIME_ONESHOT);
}

void ResumedFromSleep() {
  const int32_t position = CurrentStation.load();
  if (!HoldsStation(position) || NowPlaying().Status != PlaybackStatus::Playing) return;
  Complain("the machine woke up: " + Describe(position) + " is connected anew");
  StationWaiting(true);
  if (Program().Playback.DelayedStart) {
    // What plays stops at once, buffered sound and all, and the station starts anew.
    EndShown = false;
    ArmDelayedStart(position);
  } else {
    LiteReconnectNow(position);
  }
}

void HandleDeferredEnd() {
  std::unique_lock lock(StartLock, std::try_to_lock);
  if (!lock.owns_lock()) return;  // another start: it hands the end back in turn
  if (EndDeferred.exchange(false)) StartEndedStationAgain(DeferredFault, DeferredPlayed);
}

void EndDelayedStarts() {
  // Waits for a start under way; while the lock is held every tick gives up at once.
  std::unique_lock lock(StartLock, std::try_to_lock);
  if (!lock.owns_lock()) {
    shell::Stall(shell::StallPoint::ShutdownWaitsForStart);
    lock.lock();
  }
  if (const UINT pending = StartTimer.exchange(0); pending != 0) timeKillEvent(pending);
  if (KickTimer != 0) timeKillEvent(std::exchange(KickTimer, 0));
  for (const UINT timer : RetiredTimers) timeKillEvent(timer);
  RetiredTimers.clear();
}

}  // namespace shell

LRESULT CALLBACK RadioWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  using namespace shell;
  if (message >= kFirstIconMessage && message < kFirstIconMessage + kIconCount) {
    // The wheel comes with its distance in the high word: MAKELPARAM(WM_MOUSEWHEEL, delta).
    if (LOWORD(lParam) == WM_MOUSEWHEEL) {
      WheelOverIcon(int16_t(message - kFirstIconMessage), int16_t(HIWORD(lParam)));
      return 0;
    }
    // Icon i stands for station position 4 - i.
    HandleIconMouse(LOWORD(lParam), int32_t(kFirstIconMessage + 4 - message));
    return 0;
  }
  switch (message) {
    case WM_COMMAND:
      if (StationMenu == nullptr) return 0;
      // Menu choices carry lParam 0; the command runs once for each entry whose menu
      // tag matches, which repeats nothing but the About balloon.
      for (size_t i = 0; i < MenuTags.size(); ++i)
        if (LPARAM(MenuTags[i]) == lParam) RunMenuCommand(int32_t(wParam));
      return 0;
    case WM_HOTKEY:
      // The hot key steps on from the last position asked for and wraps after the
      // last station.
      StepStation(true);
      return 0;
    case kMediaCommandMessage:
      RunMediaCommand(MediaCommand(wParam), lParam);
      return 0;
    case WM_DESTROY:
      ExitRadio();
      return 0;
    case kStartFailedMessage:
      ShowTimerFault(UINT(wParam), lParam);
      return 0;
    case kPlaybackEndedMessage:
      HandleDeferredEnd();
      return 0;
    case WM_POWERBROADCAST:
      // Going to sleep changes nothing (nothing is written, nothing lost); waking up
      // connects the station anew.
      if (wParam == PBT_APMRESUMEAUTOMATIC) ResumedFromSleep();
      return 0;
    case kNetworkBackMessage:
      NetworkBack();
      return 0;
    case kRetryTickMessage:
      LiteRetryTick(UINT(wParam));
      return 0;
    case kVolumeMessage:
      HandleVolumeMessage(wParam, lParam);
      return 0;
    case kStationsChangedMessage:
      StationsFileChanged();
      return 0;
    default:
      if (message >= kFirstBackEndMessage && message <= kLastBackEndMessage) {
        if (Program().Playback.WindowMessage)
          Program().Playback.WindowMessage(message, wParam, lParam);
        return 0;
      }
      if (message != 0 && message == TaskbarCreatedMessage) {
        // The tray host came back: the icons come back as they were.
        ReAddIcons();
        return 0;
      }
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

void HandleIconMouse(UINT mouseMessage, int32_t position) {
  switch (mouseMessage) {
    case WM_LBUTTONUP:
      SelectStation(int16_t(position));
      break;
    case WM_RBUTTONUP:
      SetForegroundWindow(TrayWindow);
      if (StationMenu != nullptr) ShowStationMenu(WM_RBUTTONUP);
      break;
    case WM_MBUTTONDOWN:
      ExitRadio();
      break;
    default:
      break;
  }
}

void RunMenuCommand(int32_t entry) {
  const int32_t count = shell::EntryCount;
  if (entry == count - 1) ExitRadio();
  if (entry == count - 2)
    ShowBalloon(shell::kBalloonInfo, shell::Program().Texts.AboutText,
                shell::Program().Texts.Title);
  if (entry >= 0 && entry < count - 3) SelectStation(int16_t(entry));
}

void SelectStation(int16_t index) {
  using namespace shell;
  HotKeyCursor = index;
  if (index == CurrentStation.load()) return;  // the selected station again: nothing
  EndShown = false;
  CancelLiteRetries();
  if (index >= 0 && index <= 4) {
    for (int16_t icon = 0; icon < kIconCount; ++icon) {
      IconImages[icon] = ImageFor(index, icon);
      SetTrayIcon(IconImages[icon], kIconModify, icon, "Radio");
    }
  }
  CurrentStation = index;
  StationSelected(index);
  MarkStationInMenu(index);
  if (index == -1) return;
  if (Program().Playback.DelayedStart) {
    ArmDelayedStart(index);
  } else if (HoldsStation(index)) {
    PlayNow(index);
  } else {
    Stop();  // a place without a station: silence, and nothing to start
  }
}

void CALLBACK DelayedStart(UINT timerId, UINT message, DWORD_PTR user, DWORD_PTR reserved1,
                           DWORD_PTR reserved2) {
  // Nothing may leave the timer callback: the retry at the next tick has to happen.
  try {
    shell::Stall(shell::StallPoint::TickEntered);
    // Never wait for the lock: while a start or a stop is under way this tick is
    // skipped, and the next comes a second later. So a tick never outlasts the start
    // it is waiting for, and killing its timer never waits long.
    std::unique_lock lock(shell::StartLock, std::try_to_lock);
    if (!lock.owns_lock()) return;
    shell::TryStart(timerId);
    for (;;) {
      // A stop the main thread asked for while this tick held the lock.
      if (shell::StopWanted.exchange(false)) shell::Stop();
      shell::Stall(shell::StallPoint::TickLeaving);
      lock.unlock();
      // One asked for after that look, while the lock was still held here, would
      // otherwise wait for the next tick, or for ever when no start is pending.
      if (!shell::StopWanted.load() || !lock.try_lock()) break;
    }
    // An end of playback the main thread heard meanwhile is its to act on now.
    if (shell::EndDeferred.load()) PostMessageA(TrayWindow, shell::kPlaybackEndedMessage, 0, 0);
  } catch (...) {
    // Only a failure of the shell itself (no memory) gets here; the next tick retries.
  }
}
