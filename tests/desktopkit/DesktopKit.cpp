/*
 * Gives desktop tests a virtual X display of their own and lets them drive and observe it. A
 * Display starts Xvfb and learns its number through a pipe; its environment then goes to the tray
 * host and to the xdotool and import commands. Window, tray and pointer queries open a short-lived
 * xcb connection each, so they keep no state between calls. The waiting functions repeat such
 * queries until a condition holds or time runs out, running the caller's pump in between. The
 * display must be up before a TrayHost starts and stay up until it has stopped.
 */
#include "tests/desktopkit/DesktopKit.h"

#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace desktopkit {
namespace {

using streamkit::ReadFile;

using Clock = std::chrono::steady_clock;

// An empty TMPDIR counts as unset; otherwise the log paths would start at the file system's root.
std::string TempDir() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

// A connection to the display for one query.
class Connection {
 public:
  // xcb_connect returns an object even when it fails. In that case root_ stays 0 and Ok() is
  // false, so callers ask Ok() before they query anything.
  explicit Connection(const Display& display) {
    int screen = 0;
    c_ = xcb_connect(display.Name().c_str(), &screen);
    if (xcb_connection_has_error(c_)) return;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
    // The display name may choose a screen, as ":5.1" chooses screen 1. The iterator steps to it,
    // and rem stops the walk if there are fewer screens.
    for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
    if (it.rem) root_ = it.data->root;
    screen_ = screen;
  }
  // A connection that failed must be disconnected too, as this frees its memory.
  ~Connection() { xcb_disconnect(c_); }
  bool Ok() const { return !xcb_connection_has_error(c_) && root_; }
  xcb_connection_t* Get() const { return c_; }
  xcb_window_t Root() const { return root_; }
  int Screen() const { return screen_; }

  // The 0 asks the server to create the atom if it is new. Replies here and below belong to the
  // caller, hence the free, which accepts null.
  xcb_atom_t Atom(const std::string& name) const {
    auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(name.size()), name.c_str()),
                                    nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(r);
    return a;
  }

  // The property as bytes, or nothing when the window lacks it.
  std::optional<std::string> Property(xcb_window_t w, xcb_atom_t property) const {
    // The length limit counts 4-byte units, so at most 16384 bytes come back and a longer value is
    // cut.
    auto* r = xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr);
    if (!r) return std::nullopt;
    std::optional<std::string> out;
    // Type NONE means the property is absent. A property that exists but is empty yields an empty
    // string instead, so callers can test for presence alone.
    if (r->type != XCB_ATOM_NONE)
      out = std::string(static_cast<const char*>(xcb_get_property_value(r)),
                        size_t(xcb_get_property_value_length(r)));
    free(r);
    return out;
  }

  std::string Name(xcb_window_t w) const {
    // The newer name wins; windows that lack it or leave it empty fall back to WM_NAME.
    if (auto n = Property(w, Atom("_NET_WM_NAME")); n && !n->empty()) return *n;
    return Property(w, XCB_ATOM_WM_NAME).value_or("");
  }

  // Viewable means mapped along with all ancestors, so a mapped child of a hidden window does not
  // count. A window that has gone since it was listed gives no reply and counts as hidden.
  bool Viewable(xcb_window_t w) const {
    auto* a = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
    const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    free(a);
    return viewable;
  }

  Rect Geometry(xcb_window_t w) const {
    Rect r;
    auto* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr);
    if (!g) return r;
    r.width = g->width;
    r.height = g->height;
    free(g);
    // The geometry reply places a window relative to its parent, so its corner is translated to
    // root coordinates: borderless, at (5,3) inside a parent at (100,50), it lies at (105,53).
    auto* t =
        xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, w, root_, 0, 0), nullptr);
    if (t) {
      r.x = t->dst_x;
      r.y = t->dst_y;
      free(t);
    }
    return r;
  }

  std::vector<xcb_window_t> Children(xcb_window_t w) const {
    std::vector<xcb_window_t> out;
    auto* r = xcb_query_tree_reply(c_, xcb_query_tree(c_, w), nullptr);
    if (!r) return out;
    const xcb_window_t* kids = xcb_query_tree_children(r);
    // The child list lies inside the reply, so it is copied out before the reply is freed.
    out.assign(kids, kids + xcb_query_tree_children_length(r));
    free(r);
    return out;
  }

  // Gives 0 for the root and for a window that has gone, which ends the climb in InTray.
  xcb_window_t Parent(xcb_window_t w) const {
    auto* r = xcb_query_tree_reply(c_, xcb_query_tree(c_, w), nullptr);
    const xcb_window_t p = r ? r->parent : 0;
    free(r);
    return p;
  }

  // Every window below root, depth first, in stacking order.
  std::vector<xcb_window_t> All() const {
    std::vector<xcb_window_t> out;
    std::vector<xcb_window_t> todo{root_};
    while (!todo.empty()) {
      const xcb_window_t w = todo.back();
      todo.pop_back();
      if (w != root_) out.push_back(w);
      std::vector<xcb_window_t> kids = Children(w);
      // Children go on the stack in reverse so the lowest comes off first: with A and B below root
      // and A1 inside A, the result is A, A1, B.
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) todo.push_back(*it);
    }
    return out;
  }

  xcb_window_t SelectionOwner(const std::string& selection) const {
    auto* r =
        xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, Atom(selection)), nullptr);
    const xcb_window_t owner = r ? r->owner : 0;
    free(r);
    return owner;
  }

 private:
  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
  int screen_ = 0;
};

// Each screen has its own tray selection, and whoever owns it is the tray: screen 0 uses
// _NET_SYSTEM_TRAY_S0.
std::string TraySelection(const Connection& c) {
  return "_NET_SYSTEM_TRAY_S" + std::to_string(c.Screen());
}

}  // namespace

// --- Process

Process Process::Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const std::string& outFile, const std::string& errFile) {
  streamkit::Launch launch;
  for (const std::string& change : env) {
    // Only the first '=' splits, so a value such as unix:path=/x stays whole. An entry without one
    // is skipped.
    const size_t eq = change.find('=');
    if (eq == std::string::npos) continue;
    // An empty value, as in "WAYLAND_DISPLAY=", is handed on as nullopt and not as an empty
    // string.
    const std::string value = change.substr(eq + 1);
    launch.environment[change.substr(0, eq)] =
        value.empty() ? std::nullopt : std::optional<std::string>(value);
  }
  // Written anew; a missing file leaves the stream this process's.
  for (const std::string& file : {outFile, errFile})
    if (!file.empty()) unlink(file.c_str());
  launch.errorFile = errFile.empty() ? "-" : errFile;
  Process p;
  if (!p.process_.Start(argv, outFile.empty() ? "-" : outFile, launch))
    throw std::runtime_error("desktopkit: " + p.process_.StartError());
  return p;
}

// Output goes through files in a scratch folder, so a program that writes a lot cannot block on a
// full pipe. If no status arrives within the timeout, status keeps its default, the program is
// stopped, and what it wrote so far is still returned.
Output Run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
           std::chrono::milliseconds timeout) {
  streamkit::ScratchDir dir("desktopkit-run");
  Output result;
  {
    Process p = Process::Start(argv, env, dir.File("out"), dir.File("err"));
    const std::optional<int> status = p.Wait(timeout);
    if (status) result.status = *status;
    p.Stop();
  }
  result.out = ReadFile(dir.File("out"));
  result.err = ReadFile(dir.File("err"));
  return result;
}

// --- Display

Display::Display(int width, int height) : width_(width), height_(height) {
  int fds[2];
  // With -displayfd the server picks a free display number itself and reports it here, so runs
  // side by side do not compete for one.
  if (pipe(fds) != 0) throw std::runtime_error("desktopkit: pipe failed");
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // The process id and the object's address keep the logs of displays alive at the same time
  // apart.
  log_ = TempDir() + "/desktopkit-xvfb-" + std::to_string(getpid()) + "-" +
         std::to_string(reinterpret_cast<uintptr_t>(this)) + ".log";
  try {
    server_ = Process::Start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
                              "-nolisten", "tcp", "-noreset"},
                             {}, "", log_);
  } catch (...) {
    // The destructor does not run when the constructor throws, so both ends are closed here.
    close(fds[0]);
    close(fds[1]);
    throw;
  }
  // Our copy of the write end has to go, or read would not see the end of file if the server died.
  close(fds[1]);
  // The server writes its display number once it accepts connections.
  std::string number;
  const auto deadline = Clock::now() + 30s;
  while (Clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    // The short poll brings the loop back to its deadline every 100 ms; a timeout or an
    // interrupted call just tries again.
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[16];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    // The number may arrive in pieces, "1" and then "2\n", so only the newline shows that it is
    // complete.
    number.append(buf, size_t(n));
    if (number.find('\n') != std::string::npos) break;
  }
  close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  if (number.empty()) {
    // The log explains the failure, so it is read into the message before it is removed. Both
    // happen here because the destructor will not run.
    server_.Stop();
    const std::string said = ReadFile(log_);
    unlink(log_.c_str());
    throw std::runtime_error("desktopkit: Xvfb did not start: " + said);
  }
  name_ = ":" + number;
}

Display::~Display() {
  server_.Stop();
  unlink(log_.c_str());
}

std::vector<std::string> Display::Environment() const {
  return {"DISPLAY=" + name_, "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=xcb",
          // No session bus: Qt then docks its tray icons in the XEmbed tray, and no
          // bus is started on the display for us.
          "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/desktopkit-no-bus", "NO_AT_BRIDGE=1",
          "QT_ACCESSIBILITY=0"};
}

// Changes this process's environment for good, as the old values are not saved. Call it before
// this process opens a display and before other threads read the environment.
void Display::UseHere() const {
  for (const std::string& e : Environment()) {
    const size_t eq = e.find('=');
    const std::string name = e.substr(0, eq);
    const std::string value = e.substr(eq + 1);
    if (value.empty())
      unsetenv(name.c_str());
    else
      setenv(name.c_str(), value.c_str(), 1);
  }
}

// --- Tray host

TrayHost::TrayHost(const Display& display)
    : display_(display),
      log_(TempDir() + "/desktopkit-trayer-" + std::to_string(getpid()) + "-" +
           std::to_string(reinterpret_cast<uintptr_t>(this)) + ".log") {
  Start();
}

TrayHost::~TrayHost() {
  Stop();
  unlink(log_.c_str());
}

// Can be called again after Stop to bring the tray back. It returns once the tray selection has an
// owner, because a running process alone does not mean that icons can dock.
void TrayHost::Start() {
  if (running_) return;
  process_ = Process::Start(
      {"trayer",   "--edge",        "top",   "--align",           "right", "--widthtype",
       "request",  "--height",      "24",    "--transparent",     "false", "--tint",
       "0x000000", "--SetDockType", "false", "--SetPartialStrut", "false", "--expand",
       "true",     "--margin",      "0"},
      display_.Environment(), "", log_);
  const bool holds = WaitUntil([&] {
    Connection c(display_);
    return c.Ok() && c.SelectionOwner(TraySelection(c)) != 0;
  });
  if (!holds) {
    // The constructor calls this too, and its destructor would not run after the throw, so the
    // process and log are cleared away here.
    process_.Stop();
    const std::string said = ReadFile(log_);
    unlink(log_.c_str());
    throw std::runtime_error("desktopkit: trayer did not take the tray: " + said);
  }
  running_ = true;
}

void TrayHost::Stop() {
  if (!running_) return;
  process_.Stop();
  // Waits for the selection to be free, so that a following Start does not take the old owner for
  // the new one.
  WaitUntil([&] {
    Connection c(display_);
    return c.Ok() && c.SelectionOwner(TraySelection(c)) == 0;
  });
  running_ = false;
}

// --- Waiting

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
               const Pump& pump) {
  return streamkit::WaitUntil(
      [&] {
        // The condition comes first, so the pump does not run once it holds. The pump lets a test
        // turn its own event loop while it waits.
        if (condition()) return true;
        if (pump) pump();
        return false;
      },
      timeout, 10ms);
}

// --- Windows

std::vector<WindowInfo> FindWindows(const Display& display, const std::string& name) {
  std::vector<WindowInfo> out;
  Connection c(display);
  if (!c.Ok()) return out;
  // Names must match exactly, and hidden windows are left out. The order is that of All().
  for (xcb_window_t w : c.All())
    if (c.Name(w) == name && c.Viewable(w)) out.push_back({w, name, c.Geometry(w)});
  return out;
}

std::vector<WindowInfo> FindWindowsContaining(const Display& display, const std::string& part) {
  std::vector<WindowInfo> out;
  Connection c(display);
  if (!c.Ok()) return out;
  for (xcb_window_t w : c.All()) {
    const std::string name = c.Name(w);
    // Nameless windows are skipped first; without that an empty part would match them as well.
    if (!name.empty() && name.find(part) != std::string::npos && c.Viewable(w))
      out.push_back({w, name, c.Geometry(w)});
  }
  return out;
}

std::optional<WindowInfo> WaitForWindow(const Display& display, const std::string& name,
                                        const Pump& pump, std::chrono::milliseconds timeout) {
  std::optional<WindowInfo> found;
  WaitUntil(
      [&] {
        std::vector<WindowInfo> all = FindWindows(display, name);
        // With several matches the first in All() order is taken. On a timeout found stays empty.
        if (!all.empty()) found = all.front();
        return found.has_value();
      },
      timeout, pump);
  return found;
}

// An icon is a visible window that carries _XEMBED_INFO and lies inside the tray's panel; the
// property alone would also match embedded windows elsewhere. InTray opens a connection of its
// own, so it is asked last. The result runs from left to right.
std::vector<WindowInfo> TrayIcons(const Display& display) {
  std::vector<WindowInfo> out;
  Connection c(display);
  if (!c.Ok()) return out;
  const xcb_atom_t xembed = c.Atom("_XEMBED_INFO");
  for (xcb_window_t w : c.All()) {
    if (!c.Property(w, xembed) || !c.Viewable(w)) continue;
    if (!InTray(display, w)) continue;
    out.push_back({w, c.Name(w), c.Geometry(w)});
  }
  std::sort(out.begin(), out.end(),
            [](const WindowInfo& a, const WindowInfo& b) { return a.rect.x < b.rect.x; });
  return out;
}

std::optional<WindowInfo> WaitForTrayIcon(const Display& display, const std::string& name,
                                          const Pump& pump, std::chrono::milliseconds timeout) {
  std::optional<WindowInfo> found;
  WaitUntil(
      [&] {
        // The loop goes on after a match, so of several icons with one name the rightmost is kept.
        for (const WindowInfo& w : TrayIcons(display))
          if (w.name == name && w.rect.width > 0) found = w;
        return found.has_value();
      },
      timeout, pump);
  return found;
}

bool InTray(const Display& display, Window window) {
  Connection c(display);
  if (!c.Ok()) return false;
  // Climbs from the window itself towards the root, as an icon may sit several levels below the
  // panel. A window that vanishes on the way has parent 0 and ends the climb.
  for (xcb_window_t w = window; w && w != c.Root(); w = c.Parent(w)) {
    // trayer's panel: WM_CLASS "panel", "trayer"
    const std::optional<std::string> cls = c.Property(w, XCB_ATOM_WM_CLASS);
    // WM_CLASS holds two strings with a zero byte between them. Property keeps the full length, so
    // the search also reaches the second one.
    if (cls && cls->find("trayer") != std::string::npos) return true;
  }
  return false;
}

// --- Mouse and keyboard

void MoveMouse(const Display& display, Point at) {
  // xdotool's own --sync stalls for seconds when the pointer is there already; we
  // wait for the server to have moved it instead.
  auto there = [&] {
    const Point p = MousePosition(display);
    return p.x == at.x && p.y == at.y;
  };
  if (there()) return;
  Run({"xdotool", "mousemove", std::to_string(at.x), std::to_string(at.y)}, display.Environment());
  // The outcome is not reported. A point outside the screen is not reached, so the call returns
  // after the full 10 seconds.
  WaitUntil(there, 10s);
}

void Click(const Display& display, Point at, Button button) {
  // xdotool clicks wherever the pointer is, so it has to arrive first.
  MoveMouse(display, at);
  Run({"xdotool", "click", std::to_string(int(button))}, display.Environment());
}

void Key(const Display& display, const std::string& keys) {
  // No window is named, so the keys go to whichever one has the focus.
  Run({"xdotool", "key", keys}, display.Environment());
}

Point MousePosition(const Display& display) {
  Connection c(display);
  Point p;
  if (!c.Ok()) return p;
  auto* r = xcb_query_pointer_reply(c.Get(), xcb_query_pointer(c.Get(), c.Root()), nullptr);
  if (r) {
    p = {r->root_x, r->root_y};
    free(r);
  }
  return p;
}

// --- Screenshots

uint32_t Image::Pixel(int x, int y) const {
  // Outside the image the answer is 0, the same value as a black pixel.
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  // Rows lie one after another: in an image 10 wide, pixel (2,1) is at index 12.
  return pixels_[size_t(y) * size_t(width_) + size_t(x)];
}

std::optional<Rect> Image::BoundingBox(uint32_t rgb) const {
  // The box starts inside out, so the first match sets all four edges, and a right edge still at
  // -1 means the colour was not found.
  int left = width_, top = height_, right = -1, bottom = -1;
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x)
      if (Pixel(x, y) == rgb) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  if (right < 0) return std::nullopt;
  // Both edges belong to the box, hence the + 1: columns 3 to 5 make a width of 3.
  return Rect{left, top, right - left + 1, bottom - top + 1};
}

// Writes binary PPM, splitting each 0xRRGGBB value into three bytes. A path that cannot be opened
// gives false.
bool Image::Save(const std::string& path) const {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << width_ << " " << height_ << "\n255\n";
  for (uint32_t p : pixels_) {
    const char rgb[3] = {char((p >> 16) & 0xFF), char((p >> 8) & 0xFF), char(p & 0xFF)};
    out.write(rgb, 3);
  }
  return bool(out);
}

Image Image::FromPpm(const std::string& ppm) {
  Image image;
  std::istringstream in(ppm);
  std::string magic;
  int w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  if (magic != "P6" || w <= 0 || h <= 0 || max != 255) return image;
  // Exactly one byte is skipped, because the first pixel may itself have the value of a white
  // space character.
  in.get();  // the one white space before the pixels
  const size_t at = size_t(in.tellg());
  // Too little data is refused before any member is set, so the result is either whole or empty.
  if (ppm.size() < at + size_t(w) * size_t(h) * 3) return image;
  image.width_ = w;
  image.height_ = h;
  image.pixels_.resize(size_t(w) * size_t(h));
  // Read as unsigned, since a signed char of 0xFF would become -1 and spill into the other
  // colours.
  const auto* p = reinterpret_cast<const unsigned char*>(ppm.data() + at);
  for (size_t i = 0; i < image.pixels_.size(); ++i, p += 3)
    image.pixels_[i] = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
  return image;
}

Image Screenshot(const Display& display, std::optional<Rect> area) {
  std::vector<std::string> argv{"import", "-display", display.Name(), "-window", "root"};
  if (area) {
    argv.push_back("-crop");
    // Geometry is width x height + x + y: an area at (10,20) of 300 by 200 becomes 300x200+10+20.
    argv.push_back(std::to_string(area->width) + "x" + std::to_string(area->height) + "+" +
                   std::to_string(area->x) + "+" + std::to_string(area->y));
    argv.push_back("+repage");
  }
  // Eight bits per channel give the maximum of 255 that FromPpm insists on.
  argv.insert(argv.end(), {"-depth", "8", "ppm:-"});
  const Output out = Run(argv, display.Environment());
  // A failed or timed-out capture gives an empty image, not an exception.
  if (out.status != 0) return Image();
  return Image::FromPpm(out.out);
}

}  // namespace desktopkit
