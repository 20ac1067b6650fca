/*
 * Runs a tray program in a folder and judges it from outside, by its tray icons, its call trace
 * and the sound it wrote. Start clears what the last run left, sets up the recording, launches the
 * program and waits for its icons; clicks then go to screen positions looked up at that moment.
 * Trace, log and sound pass through files in that folder, so the checks that wait do it by
 * polling. Ear cuts the sound into windows and looks for tones in them. A recorder has to stand
 * before the program starts and is dropped after it has stopped.
 */
#include "tests/orvanelite/Radio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "platform/vcl/Text.h"
#include "tests/streamkit/BassTrace.h"

namespace lite {
namespace {

constexpr std::chrono::milliseconds kPatience =
    std::chrono::seconds(120);  // a loaded machine is slow
// 44100 * 100 / 1000 = 4410 frames a window. The rate has to match the one Radio::Played gives its
// capture, or window numbers no longer stand for tenths of a second.
constexpr size_t kWindowFrames = 44100 * Ear::kWindowMs / 1000;

}  // namespace

// The FIFO is made before the constructor returns, so a program started afterwards finds it and
// does not create a plain file under that name. The unlink comes first because mkfifo fails on a
// path that exists.
FifoRecorder::FifoRecorder(const std::string& fifo, const std::string& file) {
  ::unlink(fifo.c_str());
  if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + fifo);
  const int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) throw std::runtime_error("cannot write " + file);
  // The path is captured by value, since the parameter may be gone while the thread runs; the
  // thread also takes over `out` and closes it.
  thread_ = std::thread([this, fifo, out] {
    std::vector<char> buffer(65536);
    while (!stop_) {
      // Never blocks: a writer that comes later is seen by poll.
      const int in = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (in < 0) break;
      bool writerGone = false;
      while (!stop_ && !writerGone) {
        pollfd p{in, POLLIN, 0};
        // The 100 ms limit lets the thread notice stop_ while nothing is being played.
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got > 0) {
          for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, buffer.data() + done, size_t(got - done));
            if (put <= 0) break;
            done += put;
          }
        } else if (got == 0) {
          // Once a writer has gone, poll would report the hang-up again and again without waiting;
          // leaving the inner loop closes this end and opens a fresh one that waits for the next
          // writer.
          writerGone = true;  // the device closed; the next one opens the FIFO anew
        }
      }
      ::close(in);
    }
    ::close(out);
  });
}

FifoRecorder::~FifoRecorder() {
  stop_ = true;
  thread_.join();
}

Radio::Radio(const desktopkit::Display& display, Program program)
    : display_(display), program_(std::move(program)) {
  dir_.emplace(program_.name + "-e2e");
  folder_ = dir_->Path();
  namespace fs = std::filesystem;
  std::vector<std::string> files = program_.libraries;
  files.push_back(program_.name);
  for (const std::string& file : files)
    fs::copy_file(fs::path(ORVANE_BIN_DIR) / file, fs::path(folder_) / file,
                  fs::copy_options::overwrite_existing);
}

// dir_ stays empty here and nothing is copied: the folder is the one the earlier Radio uses, with
// its station list still in it.
Radio::Radio(const desktopkit::Display& display, const Radio& reuse)
    : display_(display), program_(reuse.program_), folder_(reuse.folder_) {}

Radio::Radio(const desktopkit::Display& display, Program program, const std::string& folder)
    : display_(display), program_(std::move(program)), folder_(folder) {}

Radio::~Radio() {
  // This runs before the program is stopped, so the screenshot still shows its windows and icons.
  if (::testing::Test::HasFailure()) {
    namespace fs = std::filesystem;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "radio";
    // Parameterized tests have slashes in their names, which would turn into subfolders:
    // "Tray/Lite.Plays/0" becomes "Tray_Lite.Plays_0".
    for (char& ch : name)
      if (ch == '/') ch = '_';
    const char* tmp = std::getenv("TMPDIR");
    const fs::path keep =
        fs::path(tmp && *tmp ? tmp : "/tmp") / (program_.name + "-e2e-failures") / name;
    // Errors end up in `ec` and are passed over, because a run that failed early may lack some of
    // these files and a destructor must not throw.
    std::error_code ec;
    fs::create_directories(keep, ec);
    desktopkit::Screenshot(display_).Save((keep / "screen.ppm").string());
    for (const char* file : {"trace.txt", "radio.log", "stations.ini", "played.raw"})
      fs::copy_file(fs::path(folder_) / file, keep / file, fs::copy_options::overwrite_existing,
                    ec);
    std::fprintf(stderr, "what the run left: %s\n", keep.c_str());
  }
  // The program goes first, so that it does not lose the reader of its FIFO while it still writes.
  process_.Stop();
  recorder_.reset();
  monitor_.reset();
}

void Radio::WriteStations(const std::vector<std::string>& entries) const {
  std::string text;
  for (const std::string& e : entries) text += Utf8ToAnsi(e) + "\r\n";
  streamkit::WriteFile(folder_ + "/stations.ini", text);
}

std::string Radio::StationsBytes() const { return streamkit::ReadFile(folder_ + "/stations.ini"); }

std::vector<std::string> Radio::Stations() const {
  std::vector<std::string> out;
  for (const std::string& line : streamkit::Lines(StationsBytes(), "\r\n"))
    out.push_back(AnsiToUtf8(line));
  return out;
}

bool Radio::Start() {
  return Start([&] {
    for (int tip = 1; tip <= 5; ++tip)
      if (!Icon(tip)) return false;
    return true;
  });
}

bool Radio::Start(const std::function<bool()>& iconsThere) {
  // Old files would spoil the new run: the FIFO recorder appends to played.raw, and the trace
  // counts would include lines of the earlier run. The station list stays.
  for (const char* stale : {"played.raw", "trace.txt", "radio.log"})
    std::filesystem::remove(folder_ + "/" + stale);
  process_.Stop();
  recorder_.reset();
  monitor_.reset();
  std::vector<std::string> env = display_.Environment();
  if (program_.soundServer) {
    monitor_ = std::make_unique<streamkit::MonitorRecorder>(*program_.soundServer,
                                                            folder_ + "/played.raw");
    // A server that is away is recorded from once it comes.
    if (program_.soundServer->Running() && !monitor_->WaitUntilRecording()) return false;
    const auto client = program_.soundServer->ClientVariables();
    env.insert(env.end(), client.begin(), client.end());
  } else {
    std::string device = folder_ + "/played.raw";
    if (program_.deviceReopens) {
      device = folder_ + "/sound.fifo";
      recorder_ = std::make_unique<FifoRecorder>(device, folder_ + "/played.raw");
    }
    env.insert(env.end(), {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + device});
  }
  env.insert(env.end(),
             {"ORVANE_TRACE=" + program_.trace, "ORVANE_TRACE_FILE=" + folder_ + "/trace.txt"});
  // The volume the radio keeps stays in the run's folder, never in the home of whoever
  // runs the tests, unless the suite names a state folder of its own.
  const bool ownState =
      std::any_of(program_.environment.begin(), program_.environment.end(),
                  [](const std::string& v) { return v.rfind("XDG_STATE_HOME=", 0) == 0; });
  if (!ownState) env.push_back("XDG_STATE_HOME=" + folder_ + "/state");
  env.insert(env.end(), program_.environment.begin(), program_.environment.end());
  process_ = desktopkit::Process::Start({folder_ + "/" + program_.name}, env,
                                        folder_ + "/radio.log", folder_ + "/radio.log");
  // The wait also ends when the program dies, so a crash at the start does not cost the full
  // patience; the second look at Running then turns that case into false.
  return desktopkit::WaitUntil([&] { return !process_.Running() || iconsThere(); }, kPatience) &&
         process_.Running();
}

std::optional<int> Radio::WaitForEnd() { return process_.Wait(kPatience); }

bool Radio::Exit() {
  if (!ClickIcon(1, desktopkit::Button::Middle)) return false;
  const std::optional<int> status = process_.Wait(kPatience);
  // An empty status, when the program did not end in time, compares unequal to 0 and gives false
  // as well.
  return status == 0 && !Icon(1);
}

std::optional<desktopkit::WindowInfo> Radio::Icon(int tip) const {
  // An icon without width counts as absent, so Start waits until it has a size and a click gets a
  // real spot to aim at.
  for (const desktopkit::WindowInfo& icon : desktopkit::TrayIcons(display_))
    if (icon.name == "Radio " + std::to_string(tip) && icon.rect.width > 0) return icon;
  return std::nullopt;
}

bool Radio::ClickIcon(int tip, desktopkit::Button button) const {
  const auto icon = Icon(tip);
  if (!icon) return false;
  desktopkit::Click(display_, icon->rect.Center(), button);
  return true;
}

bool Radio::ChooseFromMenu(int id) const {
  return ChooseFromMenu(id, [&] { return ClickIcon(1, desktopkit::Button::Right); });
}

bool Radio::ChooseFromMenu(int id, const std::function<bool()>& open) const {
  const std::string shown = "TrackPopupMenu: shown at";
  // The trace keeps the lines of earlier menus, so the count is taken before opening: with one
  // menu already shown, the wait is for the second line.
  const size_t before = CountInTrace(shown);
  if (!open() || !WaitForTrace(shown, before + 1)) return false;
  // "... shown at 533,9,267x134; items: 0@533,9,267x22 1@533,31,267x22 0@533,97,267x2 ..."
  std::string line;
  // The last match wins, which is the menu just opened.
  for (const std::string& l : streamkit::Lines(Trace(), "\n"))
    if (l.find(shown) != std::string::npos) line = l;
  std::istringstream items(line.substr(line.find("items: ") + 7));
  for (std::string item; items >> item;) {
    int itemId = 0;
    desktopkit::Rect r;
    // "0@533,9,267x22" gives id 0 and a rectangle whose middle lies near 666,20. A word that does
    // not fill all five fields is skipped.
    if (std::sscanf(item.c_str(), "%d@%d,%d,%dx%d", &itemId, &r.x, &r.y, &r.width, &r.height) != 5)
      continue;
    if (itemId == id && r.height > 4) {  // separators are thin and carry id 0
      desktopkit::Click(display_, r.Center(), desktopkit::Button::Left);
      return true;
    }
  }
  return false;
}

std::string Radio::Trace() const { return streamkit::ReadFile(folder_ + "/trace.txt"); }

std::string Radio::Log() const { return streamkit::ReadFile(folder_ + "/radio.log"); }

std::vector<std::string> Radio::BassCalls() const {
  std::vector<std::string> out;
  for (const streamkit::BassCall& call : streamkit::BassCalls(Trace())) out.push_back(call.text);
  return out;
}

std::string Radio::TrayWindow() const {
  for (const std::string& line : streamkit::Lines(Trace(), "\n"))
    if (line.find("CreateWindowExA(") != std::string::npos &&
        line.find("title=\"API\"") != std::string::npos)
      return line.substr(line.rfind(" = ") + 3);
  return "";
}

std::vector<std::string> Radio::TraceLines(const std::string& text) const {
  std::vector<std::string> out;
  for (const std::string& line : streamkit::Lines(Trace(), "\n"))
    if (line.find(text) != std::string::npos) out.push_back(line);
  return out;
}

// Counts lines, not occurrences: a line that holds the text twice counts once.
size_t Radio::CountInTrace(const std::string& text) const { return TraceLines(text).size(); }

// `count` is the total since the start of the run. To wait for a new line, take CountInTrace first
// and ask for one more, as ChooseFromMenu does.
bool Radio::WaitForTrace(const std::string& text, size_t count) const {
  return desktopkit::WaitUntil([&] { return CountInTrace(text) >= count; }, kPatience);
}

// Element i of windows_ covers frames i * 4410 up to (i + 1) * 4410, and only complete windows are
// analysed. At 10000 frames there are two, and the 1180 frames left over wait; at 14000 the next
// call analyses 4410 frames from 8820 on. Earlier frames are not looked at again, so an Ear
// belongs to one recording.
const std::vector<streamkit::ToneWindow>& Ear::Windows() {
  const size_t complete = capture_.Frames() / kWindowFrames;
  if (complete > windows_.size()) {
    const size_t from = windows_.size() * kWindowFrames;
    auto more = capture_.Analyze(from, complete * kWindowFrames - from, kWindowMs, tones_);
    windows_.insert(windows_.end(), more.begin(), more.end());
  }
  return windows_;
}

// At 10000 frames this is 2, the window still filling, which Windows() does not hold yet. It suits
// as the `from` of a later WaitFor.
size_t Ear::Now() const { return capture_.Frames() / kWindowFrames; }

std::optional<size_t> Ear::WaitFor(int tone, size_t from, size_t hold) {
  std::optional<size_t> found;
  streamkit::WaitUntil(
      [&] {
        const auto& w = Windows();
        size_t run = 0;
        // Each poll scans again from `from`, so a run that was cut short by the end of the last
        // poll is found whole.
        for (size_t i = from; i < w.size(); ++i) {
          run = w[i].tone == tone ? run + 1 : 0;
          if (run == hold) {
            // With `hold` 3 and the tone in windows 7, 8 and 9, the run is full at i = 9 and the
            // result is 9 + 1 - 3 = 7.
            found = i + 1 - hold;
            return true;
          }
        }
        return false;
      },
      kPatience, std::chrono::milliseconds(100));
  return found;
}

bool Ear::WaitUntilPlayed(size_t last) {
  // `last` is an index: window 4 is there once five windows are complete.
  return streamkit::WaitUntil([&] { return Windows().size() > last; }, kPatience,
                              std::chrono::milliseconds(100));
}

// Windows not yet recorded are left out without notice, so call WaitUntilPlayed(to - 1) first when
// the whole range matters.
size_t Ear::Count(int tone, size_t from, size_t to) {
  const auto& w = Windows();
  size_t n = 0;
  for (size_t i = from; i < std::min(to, w.size()); ++i) n += w[i].tone == tone;
  return n;
}

std::string Ear::Describe(size_t from, size_t to) {
  const auto& w = Windows();
  std::string out;
  for (size_t i = from; i < std::min(to, w.size()); ++i)
    out += (out.empty() ? "" : " ") + std::to_string(w[i].tone);
  return out;
}

}  // namespace lite
