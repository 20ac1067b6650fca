/*
 * Records what the shell asks of its playback back-end and drives the shell from the test's
 * thread. Configure puts the recording callbacks into program_, Start hands that to the shell, and
 * the user actions then post messages that take effect only when the test pumps its queue. Calls
 * may arrive from other threads, so the record and the hold and failure settings share one lock. A
 * started program has to see its quit message before it is shut down.
 */
#include "tests/shell/ShellFixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/vcl/SysUtils.h"
#include "shell/StationList.h"
#include "shell/TrayShell.h"

namespace shelltest {

// --- RecordingBackEnd

shell::PlaybackBackEnd RecordingBackEnd::Make(bool delayedStart) {
  // The callbacks capture this, so the recorder must outlive the program that uses them. ShellTest
  // declares backEnd_ before program_, which makes it the later one to be destroyed.
  shell::PlaybackBackEnd playback;
  playback.DelayedStart = delayedStart;
  playback.Create = [this] { Record("Create"); };
  playback.Shutdown = [this] { Record("Shutdown"); };
  playback.StopPlayback = [this] {
    Enter();
    Record("StopPlayback");
    Leave();
  };
  playback.PlayUrl = [this](const AnsiString& url) {
    Enter();
    bool failing = false;
    {
      // Decided on entry: a SetFailing made while this call is held changes only later calls. The
      // lock ends with the block because Record takes the same non-recursive mutex.
      std::unique_lock lock(lock_);
      failing = failing_.count(url) != 0;
    }
    Record("PlayUrl", url, failing);
    {
      std::unique_lock lock(lock_);
      if (hold_) {
        held_ = true;
        changed_.notify_all();
        // Waiting gives up lock_, so the test can still read the calls and Release can get in.
        changed_.wait(lock, [this] { return !hold_; });
        held_ = false;
      }
    }
    // Before the throw, or a failed call would stay counted as inside and every later one would
    // look like an overlap.
    Leave();
    if (failing) throw Exception(A("Нет доступа к аудиопотоку!"));
  };
  return playback;
}

void RecordingBackEnd::Enter() {
  // fetch_add returns the count before this call: 0 means alone, 1 means another call is still
  // inside, and one overlap is noted.
  if (inside_.fetch_add(1) != 0) ++overlaps_;
}

void RecordingBackEnd::Leave() { --inside_; }

void RecordingBackEnd::Record(const std::string& what, const AnsiString& url, bool failed) {
  Call call;
  call.what = what;
  call.url = url;
  call.failed = failed;
  call.at = Clock::now();
  call.onMainThread = std::this_thread::get_id() == mainThread_;
  std::lock_guard lock(lock_);
  calls_.push_back(std::move(call));
  changed_.notify_all();
}

void RecordingBackEnd::SetFailing(const AnsiString& url, bool failing) {
  std::lock_guard lock(lock_);
  if (failing)
    failing_.insert(url);
  else
    failing_.erase(url);
}

void RecordingBackEnd::Hold() {
  std::lock_guard lock(lock_);
  hold_ = true;
}

// The hold stays off for later PlayUrl calls too, until Hold is called again.
void RecordingBackEnd::Release() {
  std::lock_guard lock(lock_);
  hold_ = false;
  changed_.notify_all();
}

bool RecordingBackEnd::WaitUntilHeld(std::chrono::seconds limit) {
  std::unique_lock lock(lock_);
  // The condition is tested before waiting, so a call already held returns true at once; false
  // means the limit passed.
  return changed_.wait_for(lock, limit, [this] { return held_; });
}

std::vector<Call> RecordingBackEnd::Calls() const {
  std::lock_guard lock(lock_);
  return calls_;
}

std::vector<AnsiString> RecordingBackEnd::PlayedUrls() const {
  std::vector<AnsiString> urls;
  // Calls returns a copy, so the loop runs without the lock while other threads go on recording.
  for (const Call& call : Calls())
    if (call.what == "PlayUrl") urls.push_back(call.url);
  return urls;
}

size_t RecordingBackEnd::Count(const std::string& what) const {
  size_t count = 0;
  for (const Call& call : Calls()) count += call.what == what;
  return count;
}

// --- Files

// --- ShellTest

void ShellTest::SetUp() {
  win32::observe::Reset();
  ConfigureStations("One=http://one.example/\r\nTwo=http://two.example/", false);
}

void ShellTest::TearDown() {
  if (started_ && !shutDown_) ExitAndShutDown();
  win32::observe::SetMenuChooser({});
}

void ShellTest::Configure(const shell::ProgramTexts& texts, bool delayedStart) {
  program_.Texts = texts;
  // After the copy of the texts, which would otherwise overwrite it.
  program_.Texts.Name = "shelltest";
  program_.Playback = backEnd_.Make(delayedStart);
  program_.StationsFolder = scratch_.Path();
}

void ShellTest::ConfigureStations(const std::string& stations, bool delayedStart) {
  shell::ProgramTexts texts;
  texts.Title = A("Тест радио, Quelbrin Inc.");
  // The separator is added here, so stations must not end in CR LF; an empty list leaves the
  // closing entries alone, with no blank line before them.
  texts.DefaultStations = A(stations.empty() ? "" : stations + "\r\n") + shell::ClosingEntries();
  texts.AboutText = shell::MakeAboutText("credit", "www.example.com");
  Configure(texts, delayedStart);
}

void ShellTest::WriteStations(const std::string& bytes) {
  WriteFile(scratch_.File("stations.ini"), bytes);
}

void ShellTest::Start() {
  // Set before the attempt, so that TearDown also shuts down a program whose start-up raised.
  started_ = true;
  try {
    shell::StartRadio(program_);
  } catch (const std::exception& error) {
    ADD_FAILURE() << "start-up raised: " << AnsiToUtf8(error.what());
  }
}

bool ShellTest::PumpUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    PumpPending();
    // Tested before the deadline, so done is asked at least once, even with a limit of zero.
    if (done()) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void ShellTest::PumpPending() {
  MSG msg{};
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      quit_ = true;
      // Goes on past the quit message, so messages queued behind it are dispatched too.
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

void ShellTest::Click(int icon, win32::observe::Click click) {
  // A failed ASSERT leaves only this helper; the test itself carries on.
  ASSERT_TRUE(win32::observe::ClickTrayIcon(TrayWindow, UINT(icon), click));
  PumpPending();
}

void ShellTest::ChooseFromMenu(UINT_PTR id) {
  // The choice is set first because Click already dispatches the message that opens the menu.
  win32::observe::ChooseInNextMenu(id);
  Click(4, win32::observe::Click::Right);
  PumpPending();
}

void ShellTest::PressHotKey() {
  // 0x31 is the virtual key code of "1", so this is Win+1.
  ASSERT_TRUE(win32::observe::PressHotKey(MOD_WIN, 0x31));
  PumpPending();
}

std::vector<win32::observe::TrayIcon> ShellTest::OwnIcons() const {
  std::vector<win32::observe::TrayIcon> own;
  for (const auto& icon : win32::observe::TrayIcons())
    if (icon.hwnd == TrayWindow) own.push_back(icon);
  return own;
}

std::vector<std::string> ShellTest::IconImages() const {
  std::vector<std::string> images;
  for (UINT id = 0; id < 5; ++id) {
    const auto icon = win32::observe::FindTrayIcon(TrayWindow, id);
    images.push_back(icon ? icon->iconName : "");
  }
  return images;
}

std::vector<win32::observe::Balloon> ShellTest::Balloons() const {
  std::vector<win32::observe::Balloon> own;
  for (const auto& balloon : win32::observe::BalloonsShown())
    if (balloon.hwnd == TrayWindow) own.push_back(balloon);
  return own;
}

void ShellTest::ExitAndShutDown() {
  // A test that already took the quit message, through the Exit entry for example, must not ask
  // for the exit again.
  if (!quit_) {
    ExitRadio();
    EXPECT_TRUE(PumpUntil([this] { return quit_; }));
  }
  shell::ShutdownRadio();
  shutDown_ = true;
}

}  // namespace shelltest
