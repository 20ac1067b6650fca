// A desktop panel of the StatusNotifierItem kind for the tests: a session bus of its own
// (dbus-daemon with a configuration of ours, which starts no services) and on it the
// tests' tray (test_tray.py): a StatusNotifierWatcher that is also the host, and a
// notification server. Everything the tray sees goes to its log, one line each.
//
//   sni::SessionBus bus;                       // a private dbus-daemon
//   sni::Panel panel(bus);                     // watcher, host and notifications
//   program.environment.push_back(bus.Variable());
//   auto item = panel.WaitForItem("Radio 3");  // the item with that tip
//   panel.Call(*item, "Activate");
//   auto props = panel.Props(*item);           // its properties as a host reads them
//   auto shown = panel.Lines("notify");        // every notification
//
// The panel can be stopped and started again (a panel that restarts); each start writes
// a log of its own.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/desktopkit/DesktopKit.h"
#include "tests/streamkit/Process.h"

namespace sni {

class SessionBus {
 public:
  SessionBus();  // returns once the bus takes connections; throws when it cannot start
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  const std::string& Address() const { return address_; }
  // "DBUS_SESSION_BUS_ADDRESS=..." for a program's environment.
  std::string Variable() const { return "DBUS_SESSION_BUS_ADDRESS=" + address_; }

 private:
  streamkit::ScratchDir dir_{"sni-bus"};
  std::string address_;
  desktopkit::Process daemon_;
};

// The properties of an item as the tray read them (texts as the log quotes them).
struct ItemProps {
  std::string status;      // "Active"
  std::string tip;         // the tooltip's title
  std::string tipText;     // the tooltip's text
  std::string iconName;    // a theme icon's name, "" for a picture
  std::string iconPixmap;  // "WxH:hash,..." of IconPixmap, "-" for none
  std::string id;          // Id
  std::string title;       // Title
  std::string category;    // Category
  std::string menu;        // Menu, the object path
  std::string itemIsMenu;  // "boolean:0"
};

class Panel {
 public:
  struct Options {
    bool host = true;           // false: a watcher with no host registered with it
    bool markup = true;         // the notification server reads markup in bodies
    bool capabilities = true;   // false: GetCapabilities answers with an error
    bool notifications = true;  // false: the notification server answers nothing
    int watcherAnswers = -1;    // the watcher answers this many calls, then none (-1: all)
  };
  Panel(const SessionBus& bus, Options options);
  explicit Panel(const SessionBus& bus) : Panel(bus, Options{}) {}
  ~Panel();
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;

  // Ends the tray (its names leave the bus) and waits until it has gone.
  void Stop();
  // Starts it again, with a new log; returns once it owns its names.
  void Start();

  // The lines of this start's log of a kind ("registered", "notify", ...), in order.
  std::vector<std::string> Lines(const std::string& kind) const;
  std::string Log() const;
  bool WaitForLines(const std::string& kind, size_t count) const;

  // Items registered and not gone, in the order they registered.
  std::vector<std::string> LiveItems() const;
  // Reads an item's properties (waits for the answer).
  std::optional<ItemProps> Props(const std::string& item);
  // The live item whose tooltip is `tip`.
  std::optional<std::string> ItemWithTip(const std::string& tip);
  std::optional<std::string> WaitForItem(const std::string& tip);
  // Calls Activate, SecondaryActivate or ContextMenu on the item; true once it answered.
  bool Call(const std::string& item, const std::string& method);
  // The item's menu as the panel reads it (com.canonical.dbusmenu): the "layout" line,
  // nothing when it did not answer.
  std::optional<std::string> MenuLayout(const std::string& item);
  // A click on the menu entry `id` (an Event "clicked"); true once it answered.
  bool ClickMenuEntry(const std::string& item, int id);
  // Calls Scroll(delta, orientation) on the item; true once it answered.
  bool Scroll(const std::string& item, int delta, const std::string& orientation);
  // How many signals of that name the item has sent.
  size_t Signals(const std::string& item, const std::string& member) const;

  // Logs of a start (this one and the ones before), for a look after a failure.
  std::string AllLogs() const;

 private:
  std::string Command(const std::string& verb, const std::string& rest);
  std::optional<std::string> Answer(const std::string& kind, const std::string& number) const;

  const SessionBus& bus_;
  Options options_;
  streamkit::ScratchDir dir_{"sni-panel"};
  int starts_ = 0;
  int commands_ = 0;
  std::string log_;
  desktopkit::Process process_;
};

// The value of a "name=value" field of a log line ("" when there is none); quoted
// values keep their quotes.
std::string Field(const std::string& line, const std::string& name);
// A text quoted and escaped as the log and the radios' trace write it.
std::string Quoted(const std::string& text);

}  // namespace sni
