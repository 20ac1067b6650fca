/*
 * Runs a private dbus-daemon and the Python tray as child processes, and talks to the tray through
 * files in a scratch directory. Commands go out as lines on a FIFO, and what the tray saw or
 * answered comes back as tab-separated lines in a log. A command carries a fresh number that its
 * answer repeats in the second field, which is how Answer finds it. Queries read the log again
 * from disk, so they have no state to keep in step with the tray. Panel holds a reference to the
 * SessionBus, which must therefore outlive it.
 */
#include "tests/sni/Panel.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>

namespace sni {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kPatience = 60s;  // a loaded machine is slow

// The Debian interpreter, which has the D-Bus and GLib bindings (not one of PATH's).
const char* const kPython = "/usr/bin/python3";

// Makes a real connection rather than looking for the socket file, since the file can exist before
// the daemon listens on it.
bool Connectable(const std::string& socketPath) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un at{};
  at.sun_family = AF_UNIX;
  // Copies at most one byte less than the array holds; the struct was zeroed, so the path stays
  // terminated.
  std::strncpy(at.sun_path, socketPath.c_str(), sizeof at.sun_path - 1);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
  ::close(fd);
  return ok;
}

std::vector<std::string> Tabbed(const std::string& line) { return streamkit::Split(line, "\t"); }

}  // namespace

// Matches the name together with its "=", so "ToolTip" does not pick up "ToolTipText=...". The
// first match wins, and a missing field looks the same as an empty one.
std::string Field(const std::string& line, const std::string& name) {
  for (const std::string& field : Tabbed(line))
    if (field.rfind(name + "=", 0) == 0) return field.substr(name.size() + 1);
  return "";
}

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  // Unsigned, so that UTF-8 bytes from 0x80 up do not count as control characters below and pass
  // through unchanged.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20) {
      // Other control characters take four characters and the terminator: a tab becomes \x09, so a
      // quoted text cannot split a field of the log.
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

SessionBus::SessionBus() {
  const std::string socket = dir_.File("bus");
  address_ = "unix:path=" + socket;
  // A session bus that starts no services: the names on it are the ones the test made.
  streamkit::WriteFile(dir_.File("bus.conf"),
                       "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                       "1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig>\n"
                       "  <type>session</type>\n"
                       "  <listen>" +
                           address_ +
                           "</listen>\n"
                           "  <auth>EXTERNAL</auth>\n"
                           "  <policy context=\"default\">\n"
                           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                           "    <allow eavesdrop=\"true\"/>\n"
                           "    <allow own=\"*\"/>\n"
                           "  </policy>\n"
                           "</busconfig>\n");
  daemon_ = desktopkit::Process::Start(
      {"dbus-daemon", "--config-file=" + dir_.File("bus.conf"), "--nofork", "--nopidfile"}, {},
      dir_.File("daemon.log"), dir_.File("daemon.log"));
  // A daemon that exits ends the wait at once instead of using up kPatience; its log then goes
  // into the exception.
  if (!desktopkit::WaitUntil([&] { return !daemon_.Running() || Connectable(socket); },
                             kPatience) ||
      !daemon_.Running())
    throw std::runtime_error("dbus-daemon did not start: " +
                             streamkit::ReadFile(dir_.File("daemon.log")));
}

SessionBus::~SessionBus() { daemon_.Stop(); }

Panel::Panel(const SessionBus& bus, Options options) : bus_(bus), options_(options) {
  // Made here and not in Start, because the FIFO outlasts a restart and a second mkfifo on the
  // same path would fail.
  if (::mkfifo(dir_.File("commands").c_str(), 0600) != 0)
    throw std::runtime_error("mkfifo in " + dir_.Path());
  Start();
}

Panel::~Panel() { process_.Stop(); }

void Panel::Start() {
  process_.Stop();
  // A new file name for this start: with the old log, the "ready" line of the run before would end
  // the wait below too early.
  log_ = dir_.File("tray-" + std::to_string(++starts_) + ".log");
  std::vector<std::string> argv = {
      kPython,      std::string(ORVANE_SOURCE_DIR) + "/tests/sni/test_tray.py",
      "--log",      log_,
      "--commands", dir_.File("commands")};
  if (!options_.host) argv.push_back("--no-host");
  if (!options_.markup) argv.push_back("--plain");
  if (!options_.capabilities) argv.push_back("--no-capabilities");
  if (!options_.notifications) argv.push_back("--silent-notifications");
  // Zero is passed on and means no answers; a negative count leaves the flag out.
  if (options_.watcherAnswers >= 0) {
    argv.push_back("--watcher-answers");
    argv.push_back(std::to_string(options_.watcherAnswers));
  }
  process_ = desktopkit::Process::Start(argv, {bus_.Variable()}, dir_.File("tray.out"),
                                        dir_.File("tray.out"));
  if (!desktopkit::WaitUntil([&] { return !process_.Running() || !Lines("ready").empty(); },
                             kPatience) ||
      Lines("ready").empty())
    throw std::runtime_error("the test tray did not start: " +
                             streamkit::ReadFile(dir_.File("tray.out")));
}

void Panel::Stop() {
  process_.Stop();
  process_.Wait(kPatience);
}

std::string Panel::Log() const { return streamkit::ReadFile(log_); }

std::string Panel::AllLogs() const {
  std::string out;
  // Start increments the counter before it names the log, so the numbers run from 1.
  for (int i = 1; i <= starts_; ++i) {
    out += "--- tray start " + std::to_string(i) + "\n";
    out += streamkit::ReadFile(dir_.File("tray-" + std::to_string(i) + ".log"));
  }
  return out + "--- its messages\n" + streamkit::ReadFile(dir_.File("tray.out"));
}

std::vector<std::string> Panel::Lines(const std::string& kind) const {
  std::vector<std::string> out;
  // The kind must be the whole first field: "notify" takes "notify" alone or "notify" and a tab,
  // but not a longer word that begins with it.
  for (const std::string& line : streamkit::Lines(Log()))
    if (line.rfind(kind + "\t", 0) == 0 || line == kind) out.push_back(line);
  return out;
}

bool Panel::WaitForLines(const std::string& kind, size_t count) const {
  return desktopkit::WaitUntil([&] { return Lines(kind).size() >= count; }, kPatience);
}

// Replays the log from its start. A repeated registration keeps the item's first place, while one
// after "gone" puts it at the end: registered a, registered b, gone a, registered a gives b, a.
std::vector<std::string> Panel::LiveItems() const {
  std::vector<std::string> live;
  for (const std::string& line : streamkit::Lines(Log())) {
    const std::vector<std::string> f = Tabbed(line);
    if (f.size() < 2) continue;
    if (f[0] == "registered" && std::find(live.begin(), live.end(), f[1]) == live.end())
      live.push_back(f[1]);
    if (f[0] == "gone") std::erase(live, f[1]);
  }
  return live;
}

std::string Panel::Command(const std::string& verb, const std::string& rest) {
  // The number is used up even if sending fails, and it runs on across restarts, so an answer
  // cannot be taken for that of another command.
  const std::string number = std::to_string(++commands_);
  // Without O_NONBLOCK, opening the FIFO would hang while no tray has it open for reading; with
  // it, open fails and the caller gets "".
  const int fd = ::open(dir_.File("commands").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "";
  const std::string line = verb + " " + number + " " + rest + "\n";
  const bool sent = ::write(fd, line.data(), line.size()) == ssize_t(line.size());
  ::close(fd);
  return sent ? number : "";
}

// Polls this start's log for a line of the kind whose second field is the number, and returns
// nothing once kPatience has passed.
std::optional<std::string> Panel::Answer(const std::string& kind, const std::string& number) const {
  std::optional<std::string> found;
  desktopkit::WaitUntil(
      [&] {
        for (const std::string& line : Lines(kind)) {
          const std::vector<std::string> f = Tabbed(line);
          if (f.size() > 1 && f[1] == number) {
            found = line;
            return true;
          }
        }
        return false;
      },
      kPatience);
  return found;
}

// Nothing comes back when the command could not be sent, no answer came in time, or the answer has
// a non-empty "error" field. A property missing from the answer is left as "".
std::optional<ItemProps> Panel::Props(const std::string& item) {
  const std::string number = Command("props", item);
  if (number.empty()) return std::nullopt;
  const auto line = Answer("props", number);
  if (!line || !Field(*line, "error").empty()) return std::nullopt;
  ItemProps props;
  props.status = Field(*line, "Status");
  props.tip = Field(*line, "ToolTip");
  props.tipText = Field(*line, "ToolTipText");
  props.iconName = Field(*line, "IconName");
  props.iconPixmap = Field(*line, "IconPixmap");
  props.id = Field(*line, "Id");
  props.title = Field(*line, "Title");
  props.category = Field(*line, "Category");
  props.menu = Field(*line, "Menu");
  props.itemIsMenu = Field(*line, "ItemIsMenu");
  return props;
}

std::optional<std::string> Panel::ItemWithTip(const std::string& tip) {
  for (const std::string& item : LiveItems()) {
    const auto props = Props(item);
    // The log holds texts quoted, so the plain tip is quoted before comparing. The whole tooltip
    // title must match, and the earliest registered item wins.
    if (props && props->tip == Quoted(tip)) return item;
  }
  return std::nullopt;
}

std::optional<std::string> Panel::WaitForItem(const std::string& tip) {
  std::optional<std::string> found;
  // A try asks the live items one after another and may itself wait for their answers, so the
  // total can exceed kPatience.
  desktopkit::WaitUntil([&] { return (found = ItemWithTip(tip)).has_value(); }, kPatience);
  return found;
}

bool Panel::Call(const std::string& item, const std::string& method) {
  const std::string number = Command("call", item + " " + method);
  if (number.empty()) return false;
  const auto line = Answer("reply", number);
  // The tab makes "ok" a whole last field. The length check comes first because size() - 3 would
  // wrap round on a shorter line and substr would throw.
  return line && line->size() >= 3 && line->substr(line->size() - 3) == "\tok";
}

std::optional<std::string> Panel::MenuLayout(const std::string& item) {
  const std::string number = Command("layout", item);
  if (number.empty()) return std::nullopt;
  const auto line = Answer("layout", number);
  if (!line || !Field(*line, "error").empty()) return std::nullopt;
  // The whole line goes back, for the caller to take "entries" and "ids" from it with Field.
  return line;
}

// The id is one from the "ids" of MenuLayout, not a position in the menu.
bool Panel::ClickMenuEntry(const std::string& item, int id) {
  const std::string number = Command("event", item + " " + std::to_string(id));
  if (number.empty()) return false;
  const auto line = Answer("reply", number);
  return line && line->size() >= 3 && line->substr(line->size() - 3) == "\tok";
}

// Sends, for instance, "scroll 9 <item> -240 vertical". The answer is a "reply" line as for Call
// and ClickMenuEntry, told apart by its number.
bool Panel::Scroll(const std::string& item, int delta, const std::string& orientation) {
  const std::string number =
      Command("scroll", item + " " + std::to_string(delta) + " " + orientation);
  if (number.empty()) return false;
  const auto line = Answer("reply", number);
  return line && line->size() >= 3 && line->substr(line->size() - 3) == "\tok";
}

// Counts in the log of the current start, so the count begins at zero again after a restart;
// compare two counts taken within one start.
size_t Panel::Signals(const std::string& item, const std::string& member) const {
  size_t n = 0;
  for (const std::string& line : Lines("signal")) {
    const std::vector<std::string> f = Tabbed(line);
    if (f.size() >= 3 && f[1] == item && f[2] == member) ++n;
  }
  return n;
}

}  // namespace sni
