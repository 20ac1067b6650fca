/*
 * Runs sway on a headless output and waybar on top of it, so a test can count tray items and take
 * pictures of the bar. The constructor writes the configuration into the scratch folder, starts
 * sway and polls the runtime folder until its socket turns up. That path, kept in socket_, is what
 * StartBar, Screenshot and client programs connect through, so nothing else can work before it is
 * set. Startup failures throw with both logs in the message.
 */
#include "tests/sni/Waybar.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace sni {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kPatience = 60s;
constexpr uid_t kNobody = 65534;

// An unset PATH falls back to /usr/bin:/bin, and empty entries are skipped rather than taken as
// the current folder.
bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  for (const std::string& dir : streamkit::Split(path ? path : "/usr/bin:/bin", ":"))
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

// The buffer fits "#", six digits and the terminator exactly, so rgb must stay within 0xffffff;
// 0x202020 gives "#202020".
std::string Colour(uint32_t rgb) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06x", rgb);
  return text;
}

}  // namespace

std::string Waybar::Missing() {
  for (const char* program : {"sway", "waybar", "grim", "convert", "dbus-send"})
    if (!OnPath(program)) return std::string(program) + " is not installed";
  return "";
}

// Only a reference to the bus is kept, and StartBar and Items read it later, so the bus must
// outlive this object.
Waybar::Waybar(const SessionBus& bus, bool bar) : bus_(bus) {
  const bool root = ::geteuid() == 0;
  runtime_ = dir_.File("runtime");
  std::filesystem::create_directory(runtime_);
  ::chmod(runtime_.c_str(), 0700);
  if (root) {
    // The compositor's user must reach its runtime folder and its configuration.
    ::chmod(dir_.Path().c_str(), 0711);
    if (::chown(runtime_.c_str(), kNobody, kNobody) != 0)
      throw std::runtime_error("cannot give " + runtime_ + " to nobody");
  }
  streamkit::WriteFile(dir_.File("sway.conf"),
                       "xwayland disable\n"
                       "output HEADLESS-1 resolution " +
                           std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                           " background #404040 solid_color\n");
  streamkit::WriteFile(
      dir_.File("waybar.json"),
      "{\"layer\": \"top\", \"position\": \"top\", \"height\": " + std::to_string(kBarHeight) +
          ", \"modules-right\": [\"tray\"],"
          " \"tray\": {\"icon-size\": 22, \"spacing\": 8}}\n");
  streamkit::WriteFile(dir_.File("waybar.css"),
                       "* { border: none; border-radius: 0; min-height: 0; }\n"
                       "window#waybar { background: " +
                           Colour(kBarColour) + "; }\n");
  // Explicit modes keep the files readable for nobody whatever the umask is.
  for (const char* file : {"sway.conf", "waybar.json", "waybar.css"})
    ::chmod(dir_.File(file).c_str(), 0644);

  std::vector<std::string> sway = {"sway", "-c", dir_.File("sway.conf")};
  if (root)
    sway.insert(sway.begin(), {"setpriv", "--reuid=" + std::to_string(kNobody),
                               "--regid=" + std::to_string(kNobody), "--clear-groups"});
  // The emptied display variables keep sway from attaching to the session the test was started
  // from.
  sway_ = desktopkit::Process::Start(
      sway,
      {"XDG_RUNTIME_DIR=" + runtime_, "HOME=" + runtime_, "WLR_BACKENDS=headless",
       "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman",
       "WAYLAND_DISPLAY=", "DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=disabled:"},
      dir_.File("sway.log"), dir_.File("sway.log"));
  desktopkit::WaitUntil(
      [&] {
        // A sway that has exited ends the wait at once; socket_ is then still empty, which the
        // check after the wait turns into an exception.
        if (!sway_.Running()) return true;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(runtime_, ec)) {
          const std::string name = entry.path().filename().string();
          // The socket's lock file sits beside it: "wayland-1" is taken, "wayland-1.lock" is
          // passed over because of its dot.
          if (name.rfind("wayland-", 0) == 0 && name.find('.') == std::string::npos) {
            socket_ = entry.path().string();
            return true;
          }
        }
        return false;
      },
      kPatience);
  if (socket_.empty()) throw std::runtime_error("sway did not start:\n" + Log());
  if (bar) StartBar();
}

std::vector<std::string> Waybar::WaylandEnvironment() const {
  // A full path in WAYLAND_DISPLAY is used as it is, not looked up under XDG_RUNTIME_DIR.
  return {"XDG_RUNTIME_DIR=" + runtime_, "WAYLAND_DISPLAY=" + socket_,
          "DISPLAY=", "QT_QPA_PLATFORM=wayland"};
}

void Waybar::StartBar() {
  const SessionBus& bus = bus_;
  waybar_ = desktopkit::Process::Start(
      {"waybar", "-c", dir_.File("waybar.json"), "-s", dir_.File("waybar.css")},
      {"XDG_RUNTIME_DIR=" + runtime_, "WAYLAND_DISPLAY=" + socket_, "DISPLAY=", bus.Variable(),
       "NO_AT_BRIDGE=1", "GDK_BACKEND=wayland"},
      dir_.File("waybar.log"), dir_.File("waybar.log"));
  const bool holds = desktopkit::WaitUntil(
      [&] {
        // An early exit also ends this wait with true, hence the second Running check below.
        if (!waybar_.Running()) return true;
        const desktopkit::Output out = desktopkit::Run(
            {"dbus-send", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus.NameHasOwner", "string:org.kde.StatusNotifierWatcher"},
            {bus.Variable()});
        return out.out.find("boolean true") != std::string::npos;
      },
      kPatience);
  if (!holds || !waybar_.Running())
    throw std::runtime_error("waybar's tray did not start:\n" + Log());
}

Waybar::~Waybar() {
  // The bar goes first, while its compositor is still there.
  waybar_.Stop();
  sway_.Stop();
}

size_t Waybar::Items() const {
  const desktopkit::Output out = desktopkit::Run(
      {"dbus-send", "--print-reply", "--dest=org.kde.StatusNotifierWatcher",
       "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties.Get",
       "string:org.kde.StatusNotifierWatcher", "string:RegisteredStatusNotifierItems"},
      {bus_.Variable()});
  // Each registered item prints as one quoted string, so n items split the reply into n + 1
  // pieces: two items give three pieces.
  return streamkit::Split(out.out, "string \"").size() - 1;
}

// More items than asked for also satisfy the wait; it gives false once kPatience runs out.
bool Waybar::WaitForItems(size_t count) const {
  return desktopkit::WaitUntil([&] { return Items() >= count; }, kPatience);
}

desktopkit::Image Waybar::Screenshot(const std::string& path) const {
  const std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime_,
                                        "WAYLAND_DISPLAY=" + socket_};
  if (desktopkit::Run({"grim", path}, env).status != 0) return desktopkit::Image();
  // The PNG is turned into PPM on standard output for FromPpm to parse; if that fails, the PNG
  // still stays at path.
  const desktopkit::Output ppm = desktopkit::Run({"convert", path, "ppm:-"});
  if (ppm.status != 0) return desktopkit::Image();
  return desktopkit::Image::FromPpm(ppm.out);
}

std::string Waybar::Log() const {
  return "--- sway\n" + streamkit::ReadFile(dir_.File("sway.log")) + "--- waybar\n" +
         streamkit::ReadFile(dir_.File("waybar.log"));
}

}  // namespace sni
