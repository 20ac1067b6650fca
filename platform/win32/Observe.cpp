// The test-facing look into the model (Observe.h).
#include "platform/win32/Observe.h"

#include <memory>

#include "platform/win32/DesktopView.h"
#include "platform/win32/Detail.h"

namespace win32::observe {

using namespace win32::detail;

// Gives tests a view of the window system's model and lets them act on it as a user would. The
// queries copy what the detail and view layers report into the types of Observe.h, so a result is
// a snapshot that later changes do not touch. The actions hand their messages to the posting
// functions of those layers. Nothing is kept here between calls.
bool DesktopActive() {
  EnsureStarted();
  return view::Active();
}

HWND ApplicationWindow() { return ApplicationWindowHandle(); }

std::vector<Window> Windows() { return WindowList(); }

std::vector<TrayIcon> TrayIcons() {
  std::vector<TrayIcon> icons = TrayIconList();
  // The name is looked up from the handle here, so FindTrayIcon, which searches this list, returns
  // it filled in too.
  for (auto& i : icons) i.iconName = IconName(i.icon);
  return icons;
}

std::optional<TrayIcon> FindTrayIcon(HWND hwnd, UINT id) {
  for (auto& i : TrayIcons())
    if (i.hwnd == hwnd && i.id == id) return i;
  return std::nullopt;
}

std::vector<Balloon> BalloonsShown() { return BalloonLog(); }

std::string IconName(HICON icon) {
  IconImage image;
  return icon && IconOf(icon, &image) ? image.name : std::string();
}

std::vector<uint32_t> IconPixels(HICON icon) {
  IconImage image;
  // A system icon is known by name but yields no pixels, just like an unknown handle.
  if (!IconOf(icon, &image) || image.system) return {};
  return image.pixels;
}

bool ClickTrayIcon(HWND hwnd, UINT id, Click click) {
  POINT at{};
  CursorNow(&at);
  UINT first = 0;
  UINT second = 0;
  switch (click) {
    case Click::Left:
      first = WM_LBUTTONDOWN, second = WM_LBUTTONUP;
      break;
    case Click::Right:
      first = WM_RBUTTONDOWN, second = WM_RBUTTONUP;
      break;
    case Click::Middle:
      first = WM_MBUTTONDOWN, second = WM_MBUTTONUP;
      break;
    // A double click posts two messages, WM_LBUTTONDBLCLK and then WM_LBUTTONUP; the first click's
    // own down and up are not posted.
    case Click::LeftDouble:
      first = WM_LBUTTONDBLCLK, second = WM_LBUTTONUP;
      break;
  }
  // The first post also tells whether the icon exists; when it fails, the second message is not
  // posted.
  if (!PostTrayMouse(hwnd, id, first, at.x, at.y)) return false;
  PostTrayMouse(hwnd, id, second, at.x, at.y);
  return true;
}

void RestartTrayHost() { TrayHostReturned(); }

std::vector<MenuItem> MenuItems(HMENU menu) {
  std::vector<MenuNode> tree;
  std::vector<MenuItem> out;
  if (!MenuTree(menu, &tree)) return out;
  for (auto& n : tree) out.push_back({n.flags, n.id, n.text});
  return out;
}

std::vector<TrackedMenu> TrackedMenus() { return TrackedMenuLog(); }

std::optional<ShownMenu> OpenMenu() {
  ShownMenu shown;
  std::vector<view::ShownMenuItem> items;
  // The view is asked for its menu only when it is active; without a desktop the answer is
  // nullopt.
  if (!view::Active() || !view::ShownMenu(&shown.frame, &items)) return std::nullopt;
  for (auto& i : items) shown.items.push_back({i.id, i.rect});
  return shown;
}

void SetMenuChooser(MenuChooser chooser) { SetChooser(std::move(chooser)); }

void ChooseInNextMenu(UINT_PTR id) {
  SetChooser([id](HMENU, const std::vector<MenuItem>&) {
    SetChooser(nullptr);
    return id;
  });
}

std::vector<HotKey> HotKeys() { return HotKeyList(); }

bool PressHotKey(UINT modifiers, UINT vk) { return PostHotKey(modifiers, vk); }

size_t ActiveTimerCount() { return LiveTimers(); }
std::vector<Timer> ActiveTimers() { return LiveTimerList(); }

void Reset() {
  ForgetTrayIcons(true);
  ForgetMenuLog();
  ForgetHotKeysOfEndedThreads();
}

}  // namespace win32::observe
