// Tray icons on the desktop: one QSystemTrayIcon per icon of the model.
//
// Where the tray is an XEmbed tray, Qt docks a small widget of its own in it; we
// watch that widget's mouse events to give the program the presses and releases as
// they happen, and name its window after the tip's first line, so that the icon can be found on
// the desktop by its tip. Where the tray speaks StatusNotifierItem, a click reaches us
// as one activation, which gives the press and the release together, and a balloon
// is a desktop notification.
//
// Qt chooses the kind of tray once, when it makes its first icon: StatusNotifierItem
// when a StatusNotifierWatcher on the session bus says that a host is registered with
// it, XEmbed otherwise. We ask the same question at the same moment and keep the
// answer, so that we know how Qt shows every icon of the program.
#include <xcb/xcb.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QPointer>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QWidget>
#include <cerrno>
#include <cstdio>
#include <map>
#include <set>

#include "platform/trace/Trace.h"
#include "platform/vcl/Text.h"
#include "platform/win32/DesktopQt.h"

namespace win32::view {
namespace {

struct Entry {
  QSystemTrayIcon* icon = nullptr;
  QPointer<QWidget> docked;  // Qt's widget in an XEmbed tray, if there is one
  HWND hwnd = nullptr;
  UINT id = 0;
};

using Key = std::pair<HWND, UINT>;
std::map<Key, Entry> gIcons;       // main thread
std::map<HICON, QIcon> gPictures;  // main thread

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

std::set<QWidget*> DockedWidgets() {
  std::set<QWidget*> out;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QLatin1String("QSystemTrayIconSys")) out.insert(w);
  return out;
}

Entry* EntryOfWidget(QObject* widget) {
  for (auto& [key, e] : gIcons)
    if (e.docked == widget) return &e;
  return nullptr;
}

class MouseWatch : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type t = event->type();
    if (t == QEvent::Wheel) {
      // The wheel over a docked icon: its turn, as the callback message carries it.
      Entry* e = EntryOfWidget(watched);
      if (!e) return false;
      auto* we = static_cast<QWheelEvent*>(event);
      const int delta = we->angleDelta().y();
      const QPoint at = we->globalPosition().toPoint();
      if (delta != 0) detail::PostTrayWheel(e->hwnd, e->id, int16_t(delta), at.x(), at.y());
      return true;
    }
    if (t != QEvent::MouseButtonPress && t != QEvent::MouseButtonRelease &&
        t != QEvent::MouseButtonDblClick)
      return false;
    Entry* e = EntryOfWidget(watched);
    if (!e) return false;
    auto* me = static_cast<QMouseEvent*>(event);
    UINT message = 0;
    switch (me->button()) {
      case Qt::LeftButton:
        message = t == QEvent::MouseButtonPress     ? WM_LBUTTONDOWN
                  : t == QEvent::MouseButtonRelease ? WM_LBUTTONUP
                                                    : WM_LBUTTONDBLCLK;
        break;
      case Qt::RightButton:
        message = t == QEvent::MouseButtonPress     ? WM_RBUTTONDOWN
                  : t == QEvent::MouseButtonRelease ? WM_RBUTTONUP
                                                    : WM_RBUTTONDBLCLK;
        break;
      case Qt::MiddleButton:
        message = t == QEvent::MouseButtonPress     ? WM_MBUTTONDOWN
                  : t == QEvent::MouseButtonRelease ? WM_MBUTTONUP
                                                    : WM_MBUTTONDBLCLK;
        break;
      default:
        return false;
    }
    const QPoint at = me->globalPosition().toPoint();
    detail::PostTrayMouse(e->hwnd, e->id, message, at.x(), at.y());
    return false;  // Qt goes on with its own handling (balloons close on a click)
  }
};

MouseWatch* Watch() {
  static MouseWatch* watch = new MouseWatch;  // for the life of the application
  return watch;
}

// A click that reaches us as an activation (StatusNotifierItem): the press and the
// release at once.
void Activated(HWND hwnd, UINT id, QSystemTrayIcon::ActivationReason reason) {
  auto it = gIcons.find({hwnd, id});
  if (it == gIcons.end() || it->second.docked) return;  // docked icons report their own
  UINT first = 0;
  UINT second = 0;
  switch (reason) {
    case QSystemTrayIcon::Trigger:
      first = WM_LBUTTONDOWN, second = WM_LBUTTONUP;
      break;
    case QSystemTrayIcon::Context:
      first = WM_RBUTTONDOWN, second = WM_RBUTTONUP;
      break;
    case QSystemTrayIcon::MiddleClick:
      first = WM_MBUTTONDOWN, second = WM_MBUTTONUP;
      break;
    case QSystemTrayIcon::DoubleClick:
      first = WM_LBUTTONDBLCLK, second = WM_LBUTTONUP;
      break;
    default:
      return;
  }
  const QPoint at = QCursor::pos();
  detail::PostTrayMouse(hwnd, id, first, at.x(), at.y());
  detail::PostTrayMouse(hwnd, id, second, at.x(), at.y());
}

}  // namespace

QIcon SystemIcon(const std::string& name) {
  struct System {
    const char* id;
    const char* theme;
    QStyle::StandardPixmap standard;
  };
  static const System kSystem[] = {
      {"IDI_ERROR", "dialog-error", QStyle::SP_MessageBoxCritical},
      {"IDI_QUESTION", "dialog-question", QStyle::SP_MessageBoxQuestion},
      {"IDI_WARNING", "dialog-warning", QStyle::SP_MessageBoxWarning},
      {"IDI_INFORMATION", "dialog-information", QStyle::SP_MessageBoxInformation},
      {"IDI_APPLICATION", "application-x-executable", QStyle::SP_DesktopIcon},
      {"IDI_WINLOGO", "start-here", QStyle::SP_DesktopIcon},
  };
  for (const System& s : kSystem) {
    if (name != s.id) continue;
    QIcon icon = QIcon::fromTheme(QLatin1String(s.theme));
    if (icon.isNull() && QIcon::fallbackThemeName() != QLatin1String("Adwaita")) {
      // A bare session has no icon theme of its own; the desktop's usual one has these.
      QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
      icon = QIcon::fromTheme(QLatin1String(s.theme));
    }
    if (icon.isNull()) icon = QApplication::style()->standardIcon(s.standard);
    return icon;
  }
  return QIcon();
}

QIcon IconFor(HICON handle) {
  if (!handle) return QIcon();
  auto it = gPictures.find(handle);
  if (it != gPictures.end()) return it->second;
  detail::IconImage image;
  if (!detail::IconOf(handle, &image)) return QIcon();
  QIcon icon;
  if (image.system) {
    icon = SystemIcon(image.name);
  } else {
    QImage picture(image.width, image.height, QImage::Format_ARGB32);
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x)
        picture.setPixel(x, y, image.pixels[size_t(y) * size_t(image.width) + size_t(x)]);
    icon = QIcon(QPixmap::fromImage(picture));
  }
  gPictures[handle] = icon;
  return icon;
}

namespace {

enum class TrayKind { Undecided, StatusNotifier, XEmbed };
TrayKind gTrayKind = TrayKind::Undecided;  // main thread; decided with the first icon

// What Qt asks before its first icon, asked the way Qt asks it: an interface made from
// what the watcher says of itself, and its IsStatusNotifierHostRegistered. (A watcher
// that does not describe the property is no host to Qt.) A watcher that is not there is
// not started for the question.
bool StatusNotifierHostRuns() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusInterface watcher(QStringLiteral("org.kde.StatusNotifierWatcher"),
                         QStringLiteral("/StatusNotifierWatcher"),
                         QStringLiteral("org.kde.StatusNotifierWatcher"), bus);
  watcher.setTimeout(5000);
  return watcher.isValid() && watcher.property("IsStatusNotifierHostRegistered").toBool();
}

void DecideTrayKind() {
  if (gTrayKind != TrayKind::Undecided) return;
  gTrayKind = StatusNotifierHostRuns() ? TrayKind::StatusNotifier : TrayKind::XEmbed;
  TRACE_CALL("win32", "tray: %s",
             gTrayKind == TrayKind::StatusNotifier
                 ? "StatusNotifierItem on the session bus (a host is registered with the watcher)"
                 : "XEmbed (no StatusNotifierItem host on the session bus)");
}

// Whether a tray host that shows our kind of icon runs now.
bool TrayHostRuns() {
  return gTrayKind == TrayKind::StatusNotifier ? StatusNotifierHostRuns() : XEmbedTrayRuns();
}

}  // namespace

// Whether the user was told that there is no tray to show the icons in; told again
// only after a tray host came and went.
bool gToldNoTray = false;  // main thread

void TellWhenThereIsNoTray() {
  if (TrayHostRuns()) {
    gToldNoTray = false;
    return;
  }
  if (gToldNoTray) return;
  gToldNoTray = true;
  std::fprintf(stderr,
               "%s: the desktop has no system tray (no tray host runs): the icons stay "
               "invisible until one starts\n",
               program_invocation_short_name);
}

void StatusNotifierWatcherCame() {
  // The panel restarted. Our items are still on the bus, and each of Qt's items
  // registers itself with the new watcher; making them anew would only register a
  // second set. Icons docked in an XEmbed tray stay there: Qt does not move them.
  gToldNoTray = false;
  TRACE_CALL("win32", "StatusNotifierWatcher came: %s",
             gTrayKind == TrayKind::StatusNotifier ? "the items register with it again"
                                                   : "the icons stay in the XEmbed tray");
}

void SetTrayIcon(const TrayIconState& state) {
  Entry& e = gIcons[{state.hwnd, state.id}];
  if (!e.icon) {
    DecideTrayKind();
    e.icon = new QSystemTrayIcon;
    e.hwnd = state.hwnd;
    e.id = state.id;
    const HWND hwnd = state.hwnd;
    const UINT id = state.id;
    QObject::connect(e.icon, &QSystemTrayIcon::activated,
                     [hwnd, id](QSystemTrayIcon::ActivationReason r) { Activated(hwnd, id, r); });
  }
  const QIcon picture = IconFor(state.icon);
  const QString tip = FromUtf8(state.tip);
  e.icon->setIcon(picture);
  e.icon->setToolTip(tip);
  // Qt shows no icon without a picture.
  const bool visible = !state.hidden && !picture.isNull();
  if (visible && !e.icon->isVisible()) {
    TellWhenThereIsNoTray();
    const std::set<QWidget*> before = DockedWidgets();
    e.icon->show();
    for (QWidget* w : DockedWidgets()) {
      if (before.count(w)) continue;
      e.docked = w;
      w->installEventFilter(Watch());
      // Qt docked it: whatever the watcher told us, Qt took the XEmbed tray.
      if (gTrayKind == TrayKind::StatusNotifier) {
        gTrayKind = TrayKind::XEmbed;
        TRACE_CALL("win32", "tray: XEmbed after all (Qt docked the icon)");
      }
    }
  } else if (!visible && e.icon->isVisible()) {
    e.icon->hide();
    e.docked = nullptr;
  }
  // A window title is one line: the tip's first, which names the icon.
  if (e.docked) e.docked->setWindowTitle(tip.section(QLatin1Char('\n'), 0, 0));
}

// The icons leave the tray at once, also when the program ends before its event loop
// runs again.
void FlushToTheDesktop() {
  if (xcb_connection_t* c = XConnection()) xcb_flush(c);
}

void RemoveTrayIcon(HWND hwnd, UINT id) {
  auto it = gIcons.find({hwnd, id});
  if (it == gIcons.end()) return;
  if (it->second.docked) HideDockedBalloon(it->second.docked);
  CloseNotification(hwnd, id);
  it->second.icon->hide();
  delete it->second.icon;
  gIcons.erase(it);
  FlushToTheDesktop();
}

void RemoveAllTrayIcons() {
  for (auto& [key, e] : gIcons) {
    if (e.docked) HideDockedBalloon(e.docked);
    CloseNotification(key.first, key.second);
    e.icon->hide();
    delete e.icon;
  }
  gIcons.clear();
  FlushToTheDesktop();
}

void ShowBalloon(HWND hwnd, UINT id, const std::string& title, const std::string& text,
                 DWORD infoFlags, UINT timeoutMs, HICON userIcon) {
  auto it = gIcons.find({hwnd, id});
  if (it == gIcons.end()) return;
  Entry& e = it->second;
  if (text.empty()) {
    if (e.docked) HideDockedBalloon(e.docked);
    CloseNotification(hwnd, id);
    return;
  }
  const QString t = FromUtf8(title);
  const QString m = FromUtf8(text);
  const int ms = int(timeoutMs);
  const DWORD kind = infoFlags & NIIF_ICON_MASK;
  if (e.docked) {
    QIcon symbol;
    switch (kind) {
      case NIIF_INFO:
        symbol = SystemIcon("IDI_INFORMATION");
        break;
      case NIIF_WARNING:
        symbol = SystemIcon("IDI_WARNING");
        break;
      case NIIF_ERROR:
        symbol = SystemIcon("IDI_ERROR");
        break;
      case NIIF_USER:
        symbol = IconFor(userIcon);
        break;
      default:
        break;
    }
    ShowDockedBalloon(e.docked, t, m, symbol, ms);
    return;
  }
  // A tray that speaks StatusNotifierItem shows the desktop's own notification. Ours
  // rather than Qt's: Qt sends the urgency as a 32-bit integer where the protocol has a
  // byte, sends the text as markup, and turns the icon's tip into the balloon meanwhile.
  if (gTrayKind == TrayKind::StatusNotifier) {
    ShowNotification(hwnd, id, t, m, infoFlags, ms,
                     kind == NIIF_USER ? IconFor(userIcon) : QIcon());
    return;
  }
  // No tray at all: Qt's own balloon, which it shows only where it found a tray.
  switch (kind) {
    case NIIF_INFO:
      e.icon->showMessage(t, m, QSystemTrayIcon::Information, ms);
      break;
    case NIIF_WARNING:
      e.icon->showMessage(t, m, QSystemTrayIcon::Warning, ms);
      break;
    case NIIF_ERROR:
      e.icon->showMessage(t, m, QSystemTrayIcon::Critical, ms);
      break;
    case NIIF_USER:
      e.icon->showMessage(t, m, IconFor(userIcon), ms);
      break;
    default:
      e.icon->showMessage(t, m, QSystemTrayIcon::NoIcon, ms);
      break;
  }
}

}  // namespace win32::view
