// Balloons as desktop notifications, for icons that are StatusNotifierItems: the
// balloon's title is the notification's summary, its text the body, its kind the icon
// and the urgency, its time the expiry.
//
//   NIIF_NONE     no icon             urgency 1 (normal)
//   NIIF_INFO     dialog-information  urgency 0 (low)
//   NIIF_WARNING  dialog-warning      urgency 1 (normal)
//   NIIF_ERROR    dialog-error        urgency 2 (critical)
//   NIIF_USER     the icon's picture  urgency 1 (normal), picture as "image-data"
//
// The urgencies are the ones Qt gives its own messages of these kinds, sent as the
// byte the notification protocol names (Qt sends a 32-bit integer, which a server that
// looks for the byte does not find). The body is plain text, as in a balloon: a
// server that reads markup in it ("body-markup") gets it escaped, so "<Win>" shows as
// written.
#include <QByteArray>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QImage>
#include <QVariantMap>
#include <map>
#include <optional>
#include <vector>

#include "platform/trace/Trace.h"
#include "platform/win32/DesktopQt.h"

namespace win32::view {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
constexpr int kCapabilitiesTimeoutMs = 3000;

using Key = std::pair<HWND, UINT>;

// The notification of an icon's balloon. The id the server gave comes with its answer;
// a balloon that comes meanwhile waits for it, so that it replaces the one before it
// rather than stand beside it (the program may show several in a row: About is shown
// once for each entry of the menu).
struct Shown {
  uint id = 0;                       // 0 until the server answered, or once it is closed
  bool waiting = false;              // a Notify is on its way
  std::optional<QDBusMessage> next;  // the balloon that waits for that answer (or for
                                     // the server's capabilities), its body as written
  bool closeWanted = false;          // taken down while the answer was on its way
};
std::map<Key, Shown> gShown;  // main thread

// Whether the server reads the body as markup: asked once, without waiting, at the
// first balloon; the balloons wait for the answer. A server that does not answer is
// taken to read markup (the usual case), and is not asked again: an escaped body shows
// entities at worst, where markup read as markup could hide the text.
enum class Markup { Unknown, Asking, Read, Plain };
Markup gMarkup = Markup::Unknown;  // main thread

QDBusMessage Call(const QString& method) {
  return QDBusMessage::createMethodCall(kService, kPath, kService, method);
}

void SendWaiting();

void AskForCapabilities() {
  if (gMarkup != Markup::Unknown) return;
  gMarkup = Markup::Asking;
  auto* watch = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(
      Call(QStringLiteral("GetCapabilities")), kCapabilitiesTimeoutMs));
  QObject::connect(watch, &QDBusPendingCallWatcher::finished, [watch] {
    watch->deleteLater();
    const QDBusPendingReply<QStringList> reply = *watch;
    if (reply.isValid()) {
      gMarkup =
          reply.value().contains(QStringLiteral("body-markup")) ? Markup::Read : Markup::Plain;
    } else {
      gMarkup = Markup::Read;
      TRACE_CALL("win32", "notification server's capabilities: %s; bodies go escaped",
                 reply.error().message().toUtf8().constData());
    }
    SendWaiting();
  });
}

// The picture as the protocol's "image-data": width, height, row stride, alpha, bits
// per sample, channels, then RGBA bytes.
QVariant ImageData(const QIcon& icon) {
  const QImage image =
      icon.pixmap(QSize(48, 48)).toImage().convertToFormat(QImage::Format_RGBA8888);
  QDBusArgument data;
  data.beginStructure();
  data << image.width() << image.height() << int(image.bytesPerLine()) << true << 8 << 4
       << QByteArray(reinterpret_cast<const char*>(image.constBits()),
                     qsizetype(image.sizeInBytes()));
  data.endStructure();
  return QVariant::fromValue(data);
}

void Close(uint id) {
  QDBusMessage close = Call(QStringLiteral("CloseNotification"));
  close << id;
  QDBusConnection::sessionBus().asyncCall(close);
}

void Flush(const Key& key);

// Sends the Notify (whose replaces_id and body are filled in here) and takes the answer.
void Send(const Key& key, QDBusMessage notify) {
  Shown& shown = gShown[key];
  QList<QVariant> args = notify.arguments();
  args[1] = shown.id;  // replaces_id
  if (gMarkup == Markup::Read) args[4] = args[4].toString().toHtmlEscaped();
  notify.setArguments(args);
  shown.waiting = true;
  auto* watch = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(notify));
  QObject::connect(watch, &QDBusPendingCallWatcher::finished, [key, watch] {
    watch->deleteLater();
    const QDBusPendingReply<uint> reply = *watch;
    Shown& shown = gShown[key];
    shown.waiting = false;
    if (reply.isValid()) {
      shown.id = reply.value();
    } else {
      TRACE_CALL("win32", "notification of a balloon: %s",
                 reply.error().message().toUtf8().constData());
    }
    if (shown.next) {
      Flush(key);
    } else if (shown.closeWanted) {
      if (shown.id) Close(shown.id);
      gShown.erase(key);
    }
  });
}

// Sends the balloon that waits at the icon, once nothing is on its way there and the
// server's capabilities are known.
void Flush(const Key& key) {
  Shown& shown = gShown[key];
  if (shown.waiting || !shown.next) return;
  if (gMarkup == Markup::Unknown || gMarkup == Markup::Asking) {
    AskForCapabilities();
    return;
  }
  QDBusMessage next = *shown.next;
  shown.next.reset();
  Send(key, next);
}

void SendWaiting() {
  std::vector<Key> keys;
  for (const auto& [key, shown] : gShown)
    if (shown.next && !shown.waiting) keys.push_back(key);
  for (const Key& key : keys) Flush(key);
}

}  // namespace

void ShowNotification(HWND hwnd, UINT id, const QString& title, const QString& text,
                      DWORD infoFlags, int timeoutMs, const QIcon& userIcon) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QString icon;
  uchar urgency = 1;
  QVariantMap hints;
  switch (infoFlags & NIIF_ICON_MASK) {
    case NIIF_INFO:
      icon = QStringLiteral("dialog-information");
      urgency = 0;
      break;
    case NIIF_WARNING:
      icon = QStringLiteral("dialog-warning");
      break;
    case NIIF_ERROR:
      icon = QStringLiteral("dialog-error");
      urgency = 2;
      break;
    case NIIF_USER:
      if (!userIcon.isNull()) hints.insert(QStringLiteral("image-data"), ImageData(userIcon));
      break;
    default:
      break;
  }
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue(urgency));
  // The program's menu entry (orvane.desktop), whose name and icon the desktop shows.
  hints.insert(QStringLiteral("desktop-entry"), QCoreApplication::applicationName());
  // NIIF_NOSOUND: a balloon that should make no sound.
  if (infoFlags & NIIF_NOSOUND) hints.insert(QStringLiteral("suppress-sound"), true);
  QDBusMessage notify = Call(QStringLiteral("Notify"));
  notify << QCoreApplication::applicationName() << uint(0) << icon << title << text << QStringList()
         << hints << (timeoutMs > 0 ? timeoutMs : -1);
  TRACE_CALL("win32", "balloon as notification: icon \"%s\", urgency %u, %d ms",
             icon.toUtf8().constData(), unsigned(urgency), timeoutMs);
  // One balloon at an icon: the new one takes the place of the one shown.
  const Key key{hwnd, id};
  Shown& shown = gShown[key];
  shown.closeWanted = false;
  shown.next = notify;  // sent with the id an answer on its way brings; an older one waiting goes
  Flush(key);
}

void CloseNotification(HWND hwnd, UINT id) {
  const auto shown = gShown.find({hwnd, id});
  if (shown == gShown.end()) return;
  shown->second.next.reset();
  if (shown->second.waiting) {
    shown->second.closeWanted = true;
    return;
  }
  if (shown->second.id) Close(shown->second.id);
  gShown.erase(shown);
}

}  // namespace win32::view
