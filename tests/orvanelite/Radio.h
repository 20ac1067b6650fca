// One run of orvanelite as a user has it: a copy of the program and libbass.so in a
// folder of its own with a station list, on the tests' desktop, playing into SDL's disk
// driver, with the bass and win32 call trace on.
//
//   lite::Radio radio(display);
//   radio.WriteStations({"Tone=http://127.0.0.1:8000/a.mp3", "default=0", "About=", "Exit="});
//   ASSERT_TRUE(radio.Start()) << radio.Log();
//   radio.ClickIcon(1, desktopkit::Button::Left);   // the icon with the tip "Radio 1"
//   ...
//   EXPECT_TRUE(radio.Exit());                      // a middle click; it ends by itself
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/desktopkit/DesktopKit.h"
#include "tests/streamkit/Process.h"
#include "tests/streamkit/SoundServer.h"
#include "tests/streamkit/Tones.h"

namespace lite {

// The tray program a Radio runs: its file, the libraries it wants beside it, the trace
// channels switched on and further environment.
struct Program {
  std::string name = "orvanelite";
  std::vector<std::string> libraries = {"libbass.so"};
  std::string trace = "bass,win32";
  std::vector<std::string> environment = {"ORVANE_BASS_NET_TIMEOUT=3000"};
  // The program opens the sound device anew for each station, and SDL's disk driver
  // starts its file over at each open: the device writes into a FIFO instead, and what
  // comes out is appended to the capture.
  bool deviceReopens = false;
  // Plays through this sound server instead of the disk driver, heard on its monitor.
  const streamkit::SoundServer* soundServer = nullptr;
};

// Appends what comes out of a FIFO to a file, writer after writer, until it goes.
class FifoRecorder {
 public:
  FifoRecorder(const std::string& fifo, const std::string& file);
  ~FifoRecorder();
  FifoRecorder(const FifoRecorder&) = delete;
  FifoRecorder& operator=(const FifoRecorder&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class Radio {
 public:
  // A new folder; `reuse` runs the program of an earlier Radio again in its folder.
  explicit Radio(const desktopkit::Display& display, Program program = {});
  Radio(const desktopkit::Display& display, const Radio& reuse);
  // The program as installed in `folder` (its libraries where the install put them),
  // copying nothing; the station list, trace and recording are kept in that folder.
  Radio(const desktopkit::Display& display, Program program, const std::string& folder);
  // Ends the program if it still runs. When the test has failed, first keeps what the
  // run left (trace, messages, station list, recording, a screenshot) in
  // $TMPDIR/<program>-e2e-failures/<test>/.
  ~Radio();
  Radio(const Radio&) = delete;
  Radio& operator=(const Radio&) = delete;

  // The station list, one entry a line (UTF-8; stored as code page 1251 with CR LF).
  void WriteStations(const std::vector<std::string>& entries) const;
  // The station list as it is now, one entry a line (UTF-8), and its bytes.
  std::vector<std::string> Stations() const;
  std::string StationsBytes() const;

  // Starts the program and waits until its five tray icons are there.
  bool Start();
  // Starts the program and waits until `iconsThere` holds (icons in a tray that is not
  // an XEmbed tray).
  bool Start(const std::function<bool()>& iconsThere);
  bool IsRunning() { return process_.Running(); }
  // Waits for the program to end by itself: its exit status, nothing when it runs on.
  std::optional<int> WaitForEnd();
  pid_t Pid() const { return process_.Pid(); }
  // Ends the program with a middle click on an icon and waits for its end: true when
  // it ended by itself with status 0 and took its icons along.
  bool Exit();

  // A click on the icon with the tip "Radio <tip>" (1 to 5), which stands for station
  // tip - 1.
  bool ClickIcon(int tip, desktopkit::Button button) const;
  // Opens the menu with a right click on an icon and clicks the item `id`.
  bool ChooseFromMenu(int id) const;
  // The same, with the menu opened by `open` (a tray of another kind).
  bool ChooseFromMenu(int id, const std::function<bool()>& open) const;

  // What the program has played so far.
  streamkit::Capture Played() const {
    return streamkit::Capture(folder_ + "/played.raw", 2, 44100);
  }
  // The call trace; the BASS calls in it ("BASS_Init(-1, 44100, 0x0, 0x10014, (nil)) = 1
  // (error 0)"), in order; the standard error of the program.
  std::string Trace() const;
  std::vector<std::string> BassCalls() const;
  std::string Log() const;
  // The window handle of the program's hidden window, as the trace writes it.
  std::string TrayWindow() const;
  // The lines of the trace that contain `text`.
  std::vector<std::string> TraceLines(const std::string& text) const;
  // Waits until the trace holds `count` lines containing `text`.
  bool WaitForTrace(const std::string& text, size_t count = 1) const;
  size_t CountInTrace(const std::string& text) const;

  const std::string& Folder() const { return folder_; }

 private:
  std::optional<desktopkit::WindowInfo> Icon(int tip) const;

  const desktopkit::Display& display_;
  Program program_;
  std::optional<streamkit::ScratchDir> dir_;
  std::string folder_;
  desktopkit::Process process_;
  std::unique_ptr<FifoRecorder> recorder_;  // when the device reopens; ends after the program
  std::unique_ptr<streamkit::MonitorRecorder> monitor_;  // when it plays through a server
};

// Analysis of what was played, in windows of 100 ms counted from the start of the capture.
class Ear {
 public:
  static constexpr int kWindowMs = 100;

  Ear(streamkit::Capture capture, std::vector<int> tones)
      : capture_(std::move(capture)), tones_(std::move(tones)) {}

  // The windows so far (analyses what came since the last call).
  const std::vector<streamkit::ToneWindow>& Windows();
  // The window being played now.
  size_t Now() const;
  // Waits until `hold` windows in a row from window `from` on carry `tone` (0 for
  // silence); the first of them, or nothing when it did not come.
  std::optional<size_t> WaitFor(int tone, size_t from, size_t hold = 10);
  // Waits until the capture holds window `last`.
  bool WaitUntilPlayed(size_t last);
  // Windows [from, to) that carry `tone`.
  size_t Count(int tone, size_t from, size_t to);
  // The tone of each window of [from, to), for messages: "440 440 0 0 1800".
  std::string Describe(size_t from, size_t to);

 private:
  streamkit::Capture capture_;
  std::vector<int> tones_;
  std::vector<streamkit::ToneWindow> windows_;
};

}  // namespace lite
