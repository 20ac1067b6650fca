// Our own StatusNotifierItem; see StatusNotifierItem.h.
//
// The item is a virtual object (the project builds without moc): it answers its methods,
// its properties through org.freedesktop.DBus.Properties, and Introspect. Qt may hand it
// calls on its own thread; they are answered on the main thread, where the state is.
#include "platform/win32/StatusNotifierItem.h"

#include <unistd.h>

#include <QCursor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QVariantMap>
#include <QtEndian>
#include <algorithm>
#include <cstdlib>
#include <map>

#include "platform/trace/Trace.h"
#include "platform/win32/DesktopView.h"

// IconPixmap's pictures, (iiay): width, height, ARGB32 in network byte order.
struct SniPixmap {
  int width = 0;
  int height = 0;
  QByteArray bytes;
};
// ToolTip, (sa(iiay)ss): icon name, pictures, title, text.
struct SniToolTip {
  QString iconName;
  QList<SniPixmap> pixmaps;
  QString title;
  QString text;
};
Q_DECLARE_METATYPE(SniPixmap)
Q_DECLARE_METATYPE(SniToolTip)

QDBusArgument& operator<<(QDBusArgument& out, const SniPixmap& p) {
  out.beginStructure();
  out << p.width << p.height << p.bytes;
  out.endStructure();
  return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, SniPixmap& p) {
  in.beginStructure();
  in >> p.width >> p.height >> p.bytes;
  in.endStructure();
  return in;
}
QDBusArgument& operator<<(QDBusArgument& out, const SniToolTip& t) {
  out.beginStructure();
  out << t.iconName << t.pixmaps << t.title << t.text;
  out.endStructure();
  return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, SniToolTip& t) {
  in.beginStructure();
  in >> t.iconName >> t.pixmaps >> t.title >> t.text;
  in.endStructure();
  return in;
}

namespace win32::view {
namespace {

const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kIntrospectable = QStringLiteral("org.freedesktop.DBus.Introspectable");
// The menu is the program's own, opened by ContextMenu.
const QString kNoMenu = QStringLiteral("/NO_DBUSMENU");
constexpr int kWatcherTimeoutMs = 5000;

const char kIntrospection[] =
    R"xml(<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node>
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect"><arg name="xml_data" type="s" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get">
      <arg name="interface_name" type="s" direction="in"/>
      <arg name="property_name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="GetAll">
      <arg name="interface_name" type="s" direction="in"/>
      <arg name="properties" type="a{sv}" direction="out"/>
    </method>
    <method name="Set">
      <arg name="interface_name" type="s" direction="in"/>
      <arg name="property_name" type="s" direction="in"/>
      <arg name="value" type="v" direction="in"/>
    </method>
  </interface>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>
)xml";

// The sizes a panel picks from.
constexpr int kSizes[] = {16, 22, 24, 32, 48};

QList<SniPixmap> Pixmaps(const QIcon& icon) {
  QList<SniPixmap> out;
  if (icon.isNull()) return out;
  // The largest picture the icon has, scaled to each size.
  QSize largest;
  for (const QSize& s : icon.availableSizes())
    if (s.width() * s.height() > largest.width() * largest.height()) largest = s;
  if (largest.isEmpty()) largest = QSize(48, 48);
  const QImage source = icon.pixmap(largest).toImage().convertToFormat(QImage::Format_ARGB32);
  for (const int size : kSizes) {
    const QImage image =
        source.size() == QSize(size, size)
            ? source
            : source.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                  .convertToFormat(QImage::Format_ARGB32);
    SniPixmap p;
    p.width = image.width();
    p.height = image.height();
    p.bytes.resize(qsizetype(p.width) * p.height * 4);
    auto* to = reinterpret_cast<uchar*>(p.bytes.data());
    for (int y = 0; y < image.height(); ++y) {
      const auto* row = reinterpret_cast<const quint32*>(image.constScanLine(y));
      for (int x = 0; x < image.width(); ++x, to += 4) qToBigEndian(row[x], to);
    }
    out.append(p);
  }
  return out;
}

int gCount = 0;                                  // items made, for their names
std::map<int, StatusNotifierItem::Impl*> gLive;  // main thread: items by number

}  // namespace

struct StatusNotifierItem::Impl {
  class Object : public QDBusVirtualObject {
   public:
    explicit Object(int number) : number_(number) {}
    QString introspect(const QString&) const override { return QString(); }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
      if (message.type() != QDBusMessage::MethodCallMessage) return false;
      const int number = number_;
      const QDBusMessage call = message;
      const QDBusConnection bus = connection;
      auto answer = [number, call, bus] {
        const auto live = gLive.find(number);
        if (live != gLive.end()) live->second->Answer(call);
      };
      if (detail::OnMainThread())
        answer();
      else
        Post(answer);
      return true;
    }

   private:
    int number_;
  };

  HWND hwnd = nullptr;
  UINT id = 0;
  int number = 0;
  QString connectionName;
  QString service;  // our name on the bus
  std::unique_ptr<Object> object;
  bool connected = false;
  bool shown = false;
  QIcon picture;
  QString iconName;
  QString tip;
  QList<SniPixmap> pixmaps;

  QDBusConnection Bus() const { return QDBusConnection(connectionName); }

  QVariantMap Properties() const {
    SniToolTip toolTip;
    toolTip.iconName = iconName;
    toolTip.title = tip;
    return {
        {QStringLiteral("Category"), QStringLiteral("ApplicationStatus")},
        {QStringLiteral("Id"),
         QCoreApplication::applicationName() + QLatin1Char('-') + QString::number(id)},
        {QStringLiteral("Title"), QGuiApplication::applicationDisplayName()},
        {QStringLiteral("Status"), QStringLiteral("Active")},
        {QStringLiteral("WindowId"), 0},
        {QStringLiteral("IconThemePath"), QString()},
        {QStringLiteral("Menu"), QVariant::fromValue(QDBusObjectPath(kNoMenu))},
        {QStringLiteral("ItemIsMenu"), false},
        {QStringLiteral("IconName"), iconName},
        {QStringLiteral("IconPixmap"), QVariant::fromValue(pixmaps)},
        {QStringLiteral("OverlayIconName"), QString()},
        {QStringLiteral("OverlayIconPixmap"), QVariant::fromValue(QList<SniPixmap>())},
        {QStringLiteral("AttentionIconName"), QString()},
        {QStringLiteral("AttentionIconPixmap"), QVariant::fromValue(QList<SniPixmap>())},
        {QStringLiteral("AttentionMovieName"), QString()},
        {QStringLiteral("ToolTip"), QVariant::fromValue(toolTip)},
    };
  }

  void Signal(const char* member) {
    if (!shown) return;
    Bus().send(QDBusMessage::createSignal(kItemPath, kItemInterface, QLatin1String(member)));
  }

  // Where a click was: the pointer, which the menu opens at.
  static QPoint At() { return QCursor::pos(); }

  void Click(UINT down, UINT up) {
    const QPoint at = At();
    detail::PostTrayMouse(hwnd, id, down, at.x(), at.y());
    detail::PostTrayMouse(hwnd, id, up, at.x(), at.y());
  }

  // Scroll: hosts send either notches of the wheel (120 each, positive away from the user)
  // or a step count (1 per notch); a vertical turn is the wheel over the icon.
  void Scroll(int delta, const QString& orientation) {
    if (orientation.compare(QLatin1String("vertical"), Qt::CaseInsensitive) != 0 || delta == 0)
      return;
    const int steps = std::abs(delta) >= WHEEL_DELTA ? delta / WHEEL_DELTA : (delta > 0 ? 1 : -1);
    const QPoint at = At();
    detail::PostTrayWheel(hwnd, id, steps * WHEEL_DELTA, at.x(), at.y());
  }

  void Answer(const QDBusMessage& call) {
    const QString interface = call.interface();
    const QString member = call.member();
    const QList<QVariant> args = call.arguments();
    const QString signature = call.signature();
    QDBusMessage reply;
    std::function<void()> then;
    auto error = [&](const char* name, const QString& text) {
      return call.createErrorReply(QLatin1String(name), text);
    };
    if ((interface == kIntrospectable || interface.isEmpty()) &&
        member == QLatin1String("Introspect")) {
      reply = call.createReply(QString::fromUtf8(kIntrospection));
    } else if (interface == kProperties && member == QLatin1String("Get") &&
               signature == QLatin1String("ss")) {
      const QVariantMap props = Properties();
      if (args[0].toString() != kItemInterface)
        reply = error("org.freedesktop.DBus.Error.UnknownInterface", args[0].toString());
      else if (!props.contains(args[1].toString()))
        reply = error("org.freedesktop.DBus.Error.UnknownProperty", args[1].toString());
      else
        reply =
            call.createReply(QVariant::fromValue(QDBusVariant(props.value(args[1].toString()))));
    } else if (interface == kProperties && member == QLatin1String("GetAll") &&
               signature == QLatin1String("s")) {
      reply = args[0].toString() == kItemInterface
                  ? call.createReply(Properties())
                  : error("org.freedesktop.DBus.Error.UnknownInterface", args[0].toString());
    } else if (interface == kProperties && member == QLatin1String("Set")) {
      reply = error("org.freedesktop.DBus.Error.PropertyReadOnly", QStringLiteral("read-only"));
    } else if ((interface == kItemInterface || interface.isEmpty()) &&
               (member == QLatin1String("Activate") ||
                member == QLatin1String("SecondaryActivate") ||
                member == QLatin1String("ContextMenu"))) {
      if (signature != QLatin1String("ii")) {
        reply =
            error("org.freedesktop.DBus.Error.InvalidArgs", member + QStringLiteral(" takes (ii)"));
      } else {
        reply = call.createReply();
        if (member == QLatin1String("Activate"))
          then = [this] { Click(WM_LBUTTONDOWN, WM_LBUTTONUP); };
        else if (member == QLatin1String("SecondaryActivate"))
          then = [this] { Click(WM_MBUTTONDOWN, WM_MBUTTONUP); };
        else
          then = [this] { Click(WM_RBUTTONDOWN, WM_RBUTTONUP); };
      }
    } else if ((interface == kItemInterface || interface.isEmpty()) &&
               member == QLatin1String("Scroll")) {
      if (signature != QLatin1String("is")) {
        reply =
            error("org.freedesktop.DBus.Error.InvalidArgs", QStringLiteral("Scroll takes (is)"));
      } else {
        reply = call.createReply();
        const int delta = args[0].toInt();
        const QString orientation = args[1].toString();
        then = [this, delta, orientation] { Scroll(delta, orientation); };
      }
    } else {
      reply =
          error("org.freedesktop.DBus.Error.UnknownMethod", interface + QLatin1Char('.') + member);
    }
    TRACE_CALL("win32", "status notifier item %u: %s.%s from %s: %s", id,
               interface.toUtf8().constData(), member.toUtf8().constData(),
               call.service().toUtf8().constData(),
               reply.type() == QDBusMessage::ErrorMessage ? reply.errorName().toUtf8().constData()
                                                          : "done");
    if (call.isReplyRequired()) Bus().send(reply);
    if (then) then();
  }

  bool Connect() {
    if (connected) return true;
    QDBusConnection bus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
    if (!bus.isConnected()) {
      TRACE_CALL("win32", "status notifier item %u: no session bus: %s", id,
                 bus.lastError().message().toUtf8().constData());
      QDBusConnection::disconnectFromBus(connectionName);
      return false;
    }
    object = std::make_unique<Object>(number);
    if (!bus.registerVirtualObject(kItemPath, object.get(), QDBusConnection::SingleNode)) {
      TRACE_CALL("win32", "status notifier item %u: the bus refused the object", id);
      QDBusConnection::disconnectFromBus(connectionName);
      return false;
    }
    connected = true;
    return true;
  }

  void Register() {
    if (!shown) return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        kWatcher, kWatcherPath, kWatcher, QStringLiteral("RegisterStatusNotifierItem"));
    call << service;
    auto* watch = new QDBusPendingCallWatcher(Bus().asyncCall(call, kWatcherTimeoutMs));
    const UINT icon = id;
    const QString name = service;
    QObject::connect(watch, &QDBusPendingCallWatcher::finished, [watch, icon, name] {
      watch->deleteLater();
      if (watch->isError())
        TRACE_CALL("win32", "status notifier item %u (%s): the watcher did not take it: %s", icon,
                   name.toUtf8().constData(), watch->error().message().toUtf8().constData());
      else
        TRACE_CALL("win32", "status notifier item %u (%s) registered", icon,
                   name.toUtf8().constData());
    });
  }
};

StatusNotifierItem::StatusNotifierItem(HWND hwnd, UINT id) : impl_(std::make_unique<Impl>()) {
  static const bool typesKnown = [] {
    qDBusRegisterMetaType<SniPixmap>();
    qDBusRegisterMetaType<QList<SniPixmap>>();
    qDBusRegisterMetaType<SniToolTip>();
    return true;
  }();
  (void)typesKnown;
  impl_->hwnd = hwnd;
  impl_->id = id;
  impl_->number = ++gCount;
  impl_->connectionName = QStringLiteral("status-notifier-item-%1").arg(impl_->number);
  impl_->service =
      QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(getpid()).arg(impl_->number);
  gLive[impl_->number] = impl_.get();
}

StatusNotifierItem::~StatusNotifierItem() {
  gLive.erase(impl_->number);
  if (impl_->connected) {
    QDBusConnection bus = impl_->Bus();
    bus.unregisterObject(kItemPath);
    if (impl_->shown) bus.unregisterService(impl_->service);
    QDBusConnection::disconnectFromBus(impl_->connectionName);
  }
}

void StatusNotifierItem::Update(const QIcon& picture, const QString& iconName, const QString& tip) {
  Impl& d = *impl_;
  const bool newIcon = picture.cacheKey() != d.picture.cacheKey() || iconName != d.iconName;
  const bool newTip = tip != d.tip;
  if (newIcon) {
    d.picture = picture;
    d.iconName = iconName;
    d.pixmaps = Pixmaps(picture);
    d.Signal("NewIcon");
  }
  if (newTip) {
    d.tip = tip;
    d.Signal("NewToolTip");
  }
}

void StatusNotifierItem::Show(bool shown) {
  Impl& d = *impl_;
  if (shown == d.shown) return;
  if (shown) {
    if (!d.Connect()) return;
    if (!d.Bus().registerService(d.service)) {
      TRACE_CALL("win32", "status notifier item %u: the bus gave no name %s", d.id,
                 d.service.toUtf8().constData());
      return;
    }
    d.shown = true;
    d.Register();
  } else {
    // The watcher drops the item when its name leaves the bus.
    d.Bus().unregisterService(d.service);
    d.shown = false;
  }
}

bool StatusNotifierItem::Shown() const { return impl_->shown; }

void StatusNotifierItem::Register() { impl_->Register(); }

QString StatusNotifierItem::Service() const { return impl_->service; }

}  // namespace win32::view
