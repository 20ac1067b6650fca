// The fixture of the shell's unit tests: a tray program with a recording back-end,
// started in a scratch folder and driven through the real message path (the window
// system's model posts clicks, menu choices and hot key presses to the program's
// window; the test's own loop takes and dispatches them).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/Observe.h"
#include "platform/win32/Windows.h"
#include "shell/TrayProgram.h"
#include "tests/streamkit/Process.h"

namespace shelltest {

using Clock = std::chrono::steady_clock;

// One call the shell made into the back-end.
struct Call {
  std::string what;  // "PlayUrl", "StopPlayback", "Create", "Shutdown"
  AnsiString url;    // PlayUrl only
  Clock::time_point at;
  bool onMainThread = false;
  bool failed = false;  // PlayUrl raised
};

// A playback back-end that records every call. PlayUrl raises "Нет доступа к
// аудиопотоку!" for the URLs set to fail, and can be held inside PlayUrl until the
// test lets it go. It counts calls that overlap (PlayUrl and StopPlayback at once).
class RecordingBackEnd {
 public:
  shell::PlaybackBackEnd Make(bool delayedStart);

  void SetFailing(const AnsiString& url, bool failing);
  // While held, PlayUrl waits inside (after it was recorded) until Release.
  void Hold();
  void Release();
  // Waits until a PlayUrl is held inside.
  bool WaitUntilHeld(std::chrono::seconds limit = std::chrono::seconds(30));

  std::vector<Call> Calls() const;
  std::vector<AnsiString> PlayedUrls() const;  // every PlayUrl, failed ones included
  size_t Count(const std::string& what) const;
  int Overlaps() const { return overlaps_.load(); }

 private:
  void Enter();
  void Leave();
  void Record(const std::string& what, const AnsiString& url = {}, bool failed = false);

  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Call> calls_;       // --- protected by lock_
  std::set<AnsiString> failing_;  // --- protected by lock_
  bool hold_ = false;             // --- protected by lock_
  bool held_ = false;             // --- protected by lock_
  std::atomic<int> inside_{0};
  std::atomic<int> overlaps_{0};
  std::thread::id mainThread_ = std::this_thread::get_id();
};

// A scratch folder under $TMPDIR, removed with its content.
// Scratch folders and whole files, as every suite has them.
using ScratchFolder = streamkit::ScratchDir;
using streamkit::ReadFile;
using streamkit::WriteFile;

// UTF-8 to code page 1251, short.
inline AnsiString A(const std::string& utf8) { return Utf8ToAnsi(utf8); }

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A program with the given texts (Name "shelltest") and start mode.
  void Configure(const shell::ProgramTexts& texts, bool delayedStart);
  // A program whose default list is `stations` (entries joined by CR LF) followed by
  // "default=0", "О программе=" and "Выход=".
  void ConfigureStations(const std::string& stations, bool delayedStart);

  // Writes stations.ini in the scratch folder (bytes as given).
  void WriteStations(const std::string& bytes);
  std::string StationsFile() const { return ReadFile(scratch_.File("stations.ini")); }

  // Runs start-up. Fails the test when start-up raises.
  void Start();

  // Takes and dispatches the messages of the test thread until `done` holds, or gives
  // up after `limit`. A quit message is noted (Quit()) and not dispatched.
  bool PumpUntil(const std::function<bool()>& done,
                 std::chrono::seconds limit = std::chrono::seconds(30));
  // Dispatches what is waiting now, and the messages these post in turn.
  void PumpPending();
  bool Quit() const { return quit_; }

  // The user's actions, through the window system's model.
  void Click(int icon, win32::observe::Click click = win32::observe::Click::Left);
  void ChooseFromMenu(UINT_PTR id);  // right click on icon 4, then the menu entry
  void PressHotKey();

  // What the user sees.
  std::vector<std::string> IconImages() const;  // icons 0..4, "" for a missing icon
  std::vector<win32::observe::TrayIcon> OwnIcons() const;
  std::vector<win32::observe::Balloon> Balloons() const;

  // Ends the program the way the tests want it ended (Exit entry), pumps until the
  // quit message and shuts down. Called by TearDown when a test did not.
  void ExitAndShutDown();

  ScratchFolder scratch_;
  RecordingBackEnd backEnd_;
  shell::TrayProgram program_;
  bool started_ = false;
  bool shutDown_ = false;
  bool quit_ = false;
};

}  // namespace shelltest
