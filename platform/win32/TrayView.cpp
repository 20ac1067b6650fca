// Tray icons on the desktop: a StatusNotifierItem of our own per icon where a panel of
// that kind runs (a StatusNotifierWatcher on the session bus with a host registered, or
// any watcher where there is no X server), one QSystemTrayIcon per icon in an XEmbed tray
// otherwise.
//
// Where the tray is an XEmbed tray, Qt docks a small widget of its own in it; we
// watch that widget's mouse events to give the program the presses and releases as
// they happen (and the wheel), and name its window after the tip's first line, so that
// the icon can be found on the desktop by its tip. Where the tray speaks
// StatusNotifierItem, a click reaches us as one call on the item, which gives the press
// and the release together, and a balloon is a desktop notification.
//
// Which kind of tray it is, is asked without waiting, when the first icon comes and
// again whenever a watcher comes on the bus; icons wait for the answer. A watcher that
// comes after the icons went to an XEmbed tray takes them over. Nothing here waits on
// another program.
#include <xcb/xcb.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QPointer>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QWheelEvent>
#include <QWidget>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include "platform/trace/Trace.h"
#include "platform/vcl/Text.h"
#include "platform/win32/DesktopQt.h"
#include "platform/win32/StatusNotifierItem.h"

namespace win32::view {
namespace {

struct Entry {
  TrayIconState state;                       // as the model last set it
  QSystemTrayIcon* icon = nullptr;           // in an XEmbed tray
  std::unique_ptr<StatusNotifierItem> item;  // on a StatusNotifierItem panel
  QPointer<QWidget> docked;                  // Qt's widget in an XEmbed tray, if there is one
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
      Entry* e = EntryOfWidget(watched);
      const auto* we = static_cast<QWheelEvent*>(event);
      // angleDelta counts eighths of a degree, 120 a notch, positive away from the user.
      if (e && we->angleDelta().y() != 0) {
        const QPoint at = we->globalPosition().toPoint();
        detail::PostTrayWheel(e->hwnd, e->id, we->angleDelta().y(), at.x(), at.y());
      }
      return false;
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

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
constexpr int kWatcherTimeoutMs = 5000;

enum class TrayKind { Undecided, StatusNotifier, XEmbed };
TrayKind gTrayKind = TrayKind::Undecided;  // main thread
bool gAsking = false;                      // main thread: the question is on its way
bool gAskAgain = false;                    // main thread: a watcher came while it was
bool gNoAnswer = false;                    // main thread: the last question found no tray to use

QString ThemeName(HICON handle) {
  detail::IconImage image;
  if (!handle || !detail::IconOf(handle, &image) || !image.system) return QString();
  const QIcon icon = SystemIcon(image.name);
  return icon.name();
}

void Apply(Entry& e);
void Decided(TrayKind kind, const char* why);

// Qt decides once, at its first tray icon, whether it makes StatusNotifierItems of its own,
// asking the watcher while it waits. Its icons are made only once the answer is XEmbed:
// when no watcher is on the bus (Qt finds none at once), or the watcher has just said
// that it has no host; so Qt leaves every icon of its own to the XEmbed tray.
QSystemTrayIcon* NewQtIcon() { return new QSystemTrayIcon; }

void ForgetQtIcon(Entry& e) {
  if (!e.icon) return;
  if (e.docked) HideDockedBalloon(e.docked);
  e.icon->hide();
  delete e.icon;
  e.icon = nullptr;
  e.docked = nullptr;
}

void AskedWatcher(QDBusPendingCallWatcher* watch) {
  watch->deleteLater();
  const QDBusPendingReply<QDBusVariant> reply = *watch;
  if (reply.isError()) {
    // A watcher that does not answer is no tray to use; asked again when a watcher comes.
    TRACE_CALL("win32", "tray: the StatusNotifierWatcher did not answer (%s)",
               reply.error().message().toUtf8().constData());
    Decided(TrayKind::Undecided, nullptr);
    return;
  }
  const bool host = reply.value().variant().toBool();
  if (host)
    Decided(TrayKind::StatusNotifier,
            "StatusNotifierItem on the session bus (a host is registered with the watcher)");
  else if (!IsX11())
    Decided(TrayKind::StatusNotifier,
            "StatusNotifierItem on the session bus (no X server; the watcher has no host yet)");
  else
    Decided(TrayKind::XEmbed, "XEmbed (no StatusNotifierItem host on the session bus)");
}

void AskedOwner(QDBusPendingCallWatcher* watch) {
  watch->deleteLater();
  const QDBusPendingReply<QString> owner = *watch;
  if (owner.isError()) {
    if (IsX11())
      Decided(TrayKind::XEmbed, "XEmbed (no StatusNotifierItem host on the session bus)");
    else
      Decided(TrayKind::Undecided, nullptr);
    return;
  }
  QDBusMessage get = QDBusMessage::createMethodCall(
      kWatcher, QStringLiteral("/StatusNotifierWatcher"),
      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  get << kWatcher << QStringLiteral("IsStatusNotifierHostRegistered");
  auto* next =
      new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(get, kWatcherTimeoutMs));
  QObject::connect(next, &QDBusPendingCallWatcher::finished, [next] { AskedWatcher(next); });
}

// Asks, without waiting, whether a watcher is on the bus and whether a host is
// registered with it; Decided takes the answer.
void AskForTray() {
  if (gAsking) {
    gAskAgain = true;
    return;
  }
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    Decided(IsX11() ? TrayKind::XEmbed : TrayKind::Undecided, "XEmbed (no session bus)");
    return;
  }
  gAsking = true;
  QDBusMessage owner = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
  owner << kWatcher;
  auto* watch = new QDBusPendingCallWatcher(bus.asyncCall(owner, kWatcherTimeoutMs));
  QObject::connect(watch, &QDBusPendingCallWatcher::finished, [watch] { AskedOwner(watch); });
}

void Decided(TrayKind kind, const char* why) {
  gAsking = false;
  if (gAskAgain) {
    gAskAgain = false;
    AskForTray();
    return;
  }
  gNoAnswer = kind == TrayKind::Undecided;
  if (kind == TrayKind::Undecided) {
    // Nothing to show the icons in until a watcher comes.
    for (auto& [key, e] : gIcons) Apply(e);
    return;
  }
  if (kind == gTrayKind) return;
  // Once on a StatusNotifierItem panel, the icons stay there; an XEmbed tray gives them
  // up to a watcher that comes.
  if (gTrayKind == TrayKind::StatusNotifier) return;
  TRACE_CALL("win32", "tray: %s", why);
  gTrayKind = kind;
  for (auto& [key, e] : gIcons) {
    if (kind == TrayKind::StatusNotifier) ForgetQtIcon(e);
    Apply(e);
  }
}

}  // namespace

// Whether the user was told that there is no tray to show the icons in; told again
// only after a tray host came and went.
bool gToldNoTray = false;  // main thread

void TellNoTray() {
  if (gToldNoTray) return;
  gToldNoTray = true;
  std::fprintf(stderr,
               "%s: the desktop has no system tray (no tray host runs): the icons stay "
               "invisible until one starts\n",
               program_invocation_short_name);
}

void StatusNotifierWatcherCame() {
  // The panel (re)started. Our items register with it again, once each; icons in an
  // XEmbed tray move to it when a host is registered with it.
  gToldNoTray = false;
  TRACE_CALL("win32", "StatusNotifierWatcher came: %s",
             gTrayKind == TrayKind::StatusNotifier ? "the items register with it again"
                                                   : "asking whether it has a host");
  if (gTrayKind == TrayKind::StatusNotifier) {
    for (auto& [key, e] : gIcons)
      if (e.item && e.item->Shown()) e.item->Register();
    return;
  }
  if (!gIcons.empty()) AskForTray();
}

namespace {

void Apply(Entry& e) {
  const TrayIconState& state = e.state;
  const QIcon picture = IconFor(state.icon);
  const QString tip = FromUtf8(state.tip);
  const bool visible = !state.hidden && !picture.isNull();
  switch (gTrayKind) {
    case TrayKind::Undecided:
      if (visible && gNoAnswer) TellNoTray();
      return;
    case TrayKind::StatusNotifier:
      if (!e.item) e.item = std::make_unique<StatusNotifierItem>(e.hwnd, e.id);
      e.item->Update(picture, ThemeName(state.icon), tip);
      e.item->Show(visible);
      if (visible) gToldNoTray = false;
      return;
    case TrayKind::XEmbed:
      break;
  }
  if (!e.icon) {
    e.icon = NewQtIcon();
    const HWND hwnd = e.hwnd;
    const UINT id = e.id;
    QObject::connect(e.icon, &QSystemTrayIcon::activated,
                     [hwnd, id](QSystemTrayIcon::ActivationReason r) { Activated(hwnd, id, r); });
  }
  e.icon->setIcon(picture);
  e.icon->setToolTip(tip);
  // Qt shows no icon without a picture.
  if (visible && !e.icon->isVisible()) {
    if (XEmbedTrayRuns())
      gToldNoTray = false;
    else
      TellNoTray();
    const std::set<QWidget*> before = DockedWidgets();
    e.icon->show();
    for (QWidget* w : DockedWidgets()) {
      if (before.count(w)) continue;
      e.docked = w;
      w->installEventFilter(Watch());
    }
  } else if (!visible && e.icon->isVisible()) {
    e.icon->hide();
    e.docked = nullptr;
  }
  // A window title is one line: the tip's first, which names the icon.
  if (e.docked) e.docked->setWindowTitle(tip.section(QLatin1Char('\n'), 0, 0));
}

}  // namespace

void SetTrayIcon(const TrayIconState& state) {
  Entry& e = gIcons[{state.hwnd, state.id}];
  e.hwnd = state.hwnd;
  e.id = state.id;
  e.state = state;
  if (gTrayKind == TrayKind::Undecided && !gAsking && !gNoAnswer) AskForTray();
  Apply(e);
}

// The icons leave the tray at once, also when the program ends before its event loop
// runs again.
void FlushToTheDesktop() {
  if (xcb_connection_t* c = XConnection()) xcb_flush(c);
}

void RemoveTrayIcon(HWND hwnd, UINT id) {
  auto it = gIcons.find({hwnd, id});
  if (it == gIcons.end()) return;
  CloseNotification(hwnd, id);
  ForgetQtIcon(it->second);
  gIcons.erase(it);  // the item leaves the bus
  FlushToTheDesktop();
}

void RemoveAllTrayIcons() {
  for (auto& [key, e] : gIcons) {
    CloseNotification(key.first, key.second);
    ForgetQtIcon(e);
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
  if (gTrayKind != TrayKind::XEmbed || !e.icon) {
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
