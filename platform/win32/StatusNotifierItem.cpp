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
#include <QTimer>
#include <QVariantMap>
#include <QtEndian>
#include <algorithm>
#include <cstdlib>
#include <map>

#include "platform/trace/Trace.h"
#include "platform/vcl/Text.h"
#include "platform/win32/DesktopQt.h"

// IconPixmap's pictures, (iiay): width, height, ARGB32 in network byte order.
struct SniPixmap {
  // Both sides come from the scaled image, not from the size asked for, so a picture that isn't
  // square keeps its shape here.
  int width = 0;
  int height = 0;
  // Holds width * height * 4 bytes with no padding between rows: a 16 by 16 picture takes 1024.
  QByteArray bytes;
};
// ToolTip, (sa(iiay)ss): icon name, pictures, title, text.
struct SniToolTip {
  // Properties() fills the icon name and the title. The pictures and the text stay empty, but they
  // still travel, because the D-Bus structure has four fields whatever they hold.
  QString iconName;
  QList<SniPixmap> pixmaps;
  QString title;
  QString text;
};
// A menu entry with its children, (ia{sv}av), and one without, (ia{sv}).
struct MenuLayout {
  // 0 is the root, the menu itself. Entries count from 1 in the order Layout() meets them.
  int id = 0;
  QVariantMap properties;
  QList<MenuLayout> children;
};
// One element of the GetGroupProperties answer, (ia{sv}): an entry's properties without its
// children, which MenuLayout would bring along.
struct MenuEntryProperties {
  int id = 0;
  QVariantMap properties;
};
// These stand outside the namespaces with the types and their stream operators, because
// argument-dependent lookup finds the operators in the namespace of the type. QVariant::fromValue
// and qDBusRegisterMetaType rely on these types being known.
Q_DECLARE_METATYPE(SniPixmap)
Q_DECLARE_METATYPE(SniToolTip)
Q_DECLARE_METATYPE(MenuLayout)
Q_DECLARE_METATYPE(MenuEntryProperties)

QDBusArgument& operator<<(QDBusArgument& out, const MenuLayout& m) {
  // The order of the writes is the wire signature (ia{sv}av). Changing the order or the types here
  // changes the signature that panels see and breaks the match with kMenuIntrospection.
  out.beginStructure();
  out << m.id << m.properties;
  // The element type is named up front so that an entry without children still sends an empty
  // array of variants; the signature must not depend on whether there is an element.
  out.beginArray(QMetaType::fromType<QDBusVariant>());
  // A D-Bus signature can't contain itself, so each child is wrapped in a variant. Marshalling
  // that variant comes back to this operator for the child, which is how the tree goes down to any
  // depth.
  for (const MenuLayout& child : m.children) out << QDBusVariant(QVariant::fromValue(child));
  out.endArray();
  out.endStructure();
  return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, MenuLayout& m) {
  // Registering a type with Qt D-Bus takes a reading operator beside the writing one. It must open
  // and close the same structure and take the fields in the order they were written.
  in.beginStructure();
  in >> m.id >> m.properties;
  in.beginArray();
  while (!in.atEnd()) {
    QDBusVariant child;
    in >> child;
  }
  in.endArray();
  in.endStructure();
  return in;
}
QDBusArgument& operator<<(QDBusArgument& out, const MenuEntryProperties& e) {
  // Gives (ia{sv}), the element type that kMenuIntrospection declares for GetGroupProperties.
  out.beginStructure();
  out << e.id << e.properties;
  out.endStructure();
  return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, MenuEntryProperties& e) {
  in.beginStructure();
  in >> e.id >> e.properties;
  in.endStructure();
  return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const SniPixmap& p) {
  // Gives (iiay). The bytes must already be in network order: a QByteArray goes out as it is,
  // without the byte swapping that an array of integers would get.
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
  // Gives (sa(iiay)ss). The list of pictures uses the SniPixmap operator, so QList<SniPixmap> has
  // to be registered as well as SniPixmap.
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

// Used both as the interface that calls are matched against and as the sender interface of the
// item's signals.
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
// The same path serves for each item. This works because an item has a bus connection of its own,
// so two items don't compete for the path.
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
// The watcher's bus name and its interface name are the same string, so Register() passes this
// constant for both.
const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kIntrospectable = QStringLiteral("org.freedesktop.DBus.Introspectable");
// The menu, for panels that draw it themselves (com.canonical.dbusmenu): the program's
// own menu, which it opens at a right click; the menu it opens then goes to the panel
// instead of the screen, and a click on an entry opens it again and chooses the entry.
const QString kMenuPath = QStringLiteral("/MenuBar");
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");
constexpr int kMenuWithinMs = 2000;  // how long the program may take to open its menu
// Limits the wait for the watcher's answer. The call is asynchronous, so the main thread goes on
// in the meantime.
constexpr int kWatcherTimeoutMs = 5000;

// Describes what AnswerMenu() accepts. The two have to be kept in step by hand: the argument types
// here are the signatures compared there ("iias", "aias", "is", "isvu", "i"), and a call whose
// signature differs ends as UnknownMethod.
const char kMenuIntrospection[] =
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
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg name="revision" type="u"/>
      <arg name="parent" type="i"/>
    </signal>
  </interface>
</node>
)xml";

// A menu text as dbusmenu has it: its access key marked with '_' rather than '&'.
QString MenuLabel(const std::string& ansi) {
  const QString text = QString::fromStdString(AnsiToUtf8(ansi));
  QString out;
  // Examples: "&Open" gives "_Open", "A&&B" gives "A&B", and "a_b" gives "a__b", since a single
  // '_' would mark an access key.
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    // A '&' at the very end has nothing to mark and falls through to the last branch, which copies
    // it. The bound also keeps text[i] valid after the step forward.
    if (c == QLatin1Char('&') && i + 1 < text.size()) {
      ++i;
      if (text[i] != QLatin1Char('&')) out += QLatin1Char('_');
      // The marked character can itself be '_', so it is doubled here too: "&_x" becomes "___x",
      // one mark and one escaped underscore.
      out += text[i] == QLatin1Char('_') ? QStringLiteral("__") : QString(text[i]);
    } else if (c == QLatin1Char('_')) {
      out += QStringLiteral("__");
    } else {
      out += c;
    }
  }
  return out;
}

// Describes what Answer() accepts and what Properties() returns. A property added there needs its
// line here with the same type, and the other way round.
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

// Makes one picture for each entry of kSizes, ready to send as a(iiay). A null icon gives an empty
// list, and the panel is then left with IconName.
QList<SniPixmap> Pixmaps(const QIcon& icon) {
  QList<SniPixmap> out;
  if (icon.isNull()) return out;
  // The largest picture the icon has, scaled to each size.
  QSize largest;
  // Largest by area. Scaling down from one large source keeps more detail than scaling up from a
  // small one.
  for (const QSize& s : icon.availableSizes())
    if (s.width() * s.height() > largest.width() * largest.height()) largest = s;
  // An icon can report no sizes of its own, as a scalable one may; 48 is then asked for, the
  // largest entry of kSizes.
  if (largest.isEmpty()) largest = QSize(48, 48);
  // The fixed 32-bit format is what lets the loop below read a row as quint32 values.
  const QImage source = icon.pixmap(largest).toImage().convertToFormat(QImage::Format_ARGB32);
  for (const int size : kSizes) {
    // The aspect ratio is kept, so a 64 by 32 source asked for 16 gives 16 by 8. The scaled image
    // is converted again because smooth scaling may return another format.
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
      // Rows are fetched one at a time through constScanLine, while the output pointer runs on
      // without a gap from row to row.
      const auto* row = reinterpret_cast<const quint32*>(image.constScanLine(y));
      // A pixel is the number 0xAARRGGBB, and big-endian order puts alpha first on any machine:
      // 0xFF102030 is written as FF 10 20 30.
      for (int x = 0; x < image.width(); ++x, to += 4) qToBigEndian(row[x], to);
    }
    out.append(p);
  }
  return out;
}

int gCount = 0;                                  // items made, for their names
std::map<int, StatusNotifierItem::Impl*> gLive;  // main thread: items by number

}  // namespace

// The state behind one item. It is read and changed on the main thread. Work that finishes later
// (posted answers, timers, a menu being taken) holds the item's number and looks it up in gLive,
// because the item may have been destroyed in between.
struct StatusNotifierItem::Impl {
  // Receives the raw D-Bus calls for one path. It holds no pointer to the item, just its number,
  // so a call that comes in while the item is being destroyed has nothing stale to follow.
  class Object : public QDBusVirtualObject {
   public:
    Object(int number, bool menu) : number_(number), menu_(menu) {}
    // Empty because handleMessage() takes each method call itself, Introspect included; the XML is
    // sent by Answer() and AnswerMenu().
    QString introspect(const QString&) const override { return QString(); }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
      // Returning false leaves the message to Qt.
      if (message.type() != QDBusMessage::MethodCallMessage) return false;
      const int number = number_;
      const bool menu = menu_;
      // The message is copied into the closure, since the reference is not to be relied on once
      // this function has returned and the closure may run later.
      const QDBusMessage call = message;
      auto answer = [number, menu, call] {
        // An item that was destroyed before the closure ran is no longer in the map, and the call
        // is dropped.
        const auto live = gLive.find(number);
        if (live == gLive.end()) return;
        if (menu)
          live->second->AnswerMenu(call);
        else
          live->second->Answer(call);
      };
      if (detail::OnMainThread())
        answer();
      else
        Post(answer);
      // True tells Qt that the call is dealt with, although the reply may still be to come.
      // Answer() and AnswerMenu() therefore have to send their replies, errors included,
      // themselves.
      return true;
    }

   private:
    int number_;
    bool menu_;  // the menu's object rather than the item's
  };

  // With `id` this names the tray icon in the owner's terms; clicks and wheel turns are posted
  // under this pair.
  HWND hwnd = nullptr;
  UINT id = 0;
  // Comes from gCount, which just goes up, so a number is not reused and a late closure can't
  // reach a newer item by mistake.
  int number = 0;
  QString connectionName;
  QString service;  // our name on the bus
  // Owned here: registering an object on a connection does not pass it to Qt, so it has to outlive
  // its registration.
  std::unique_ptr<Object> object;
  std::unique_ptr<Object> menuObject;
  // The menu as the program last opened it for the panel.
  std::vector<detail::MenuNode> menu;
  // Filled by Layout() and emptied by WholeLayout(), so it matches the layout built last.
  // Separators and submenus have no entry in it.
  std::map<int, UINT_PTR> commands;  // the entries' ids on the bus -> the menu's commands
  // Goes up in MenuChanged() and is sent with LayoutUpdated and with GetLayout replies, which lets
  // a panel tell an old layout from a new one.
  uint revision = 1;
  std::vector<QDBusMessage> layoutCalls;  // GetLayout calls that wait for the menu
  // True from the moment the menu is asked for a layout until it has come or the time is up.
  // Further GetLayout calls in that span join the waiting list instead of opening the menu again.
  bool menuAsked = false;
  bool connected = false;
  // True while our name is held on the bus. Signals and the registration with the watcher depend
  // on it.
  bool shown = false;
  // Kept for its cache key, which Update() compares to see whether the picture has changed.
  QIcon picture;
  QString iconName;
  QString tip;
  QList<SniPixmap> pixmaps;

  // Looks the connection up by name, so it is of use after Connect() has succeeded; the callers
  // check `shown` or `connected` first.
  QDBusConnection Bus() const { return QDBusConnection(connectionName); }

  // Builds the full set anew for a Get as well as a GetAll, so the two can't disagree. The value
  // types decide the wire types: the empty overlay and attention pictures are still given as
  // QList<SniPixmap>, so that they go out as a(iiay).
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
        {QStringLiteral("Menu"), QVariant::fromValue(QDBusObjectPath(kMenuPath))},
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
    // Before the item is shown no signal is needed: the current values are there to be read once a
    // host learns of the item.
    if (!shown) return;
    Bus().send(QDBusMessage::createSignal(kItemPath, kItemInterface, QLatin1String(member)));
  }

  // Where a click was: the pointer, which the menu opens at.
  static QPoint At() { return QCursor::pos(); }

  void Click(UINT down, UINT up) {
    // The pointer is read once, so that the press and the release carry the same place. The
    // coordinates a host sends with Activate or ContextMenu are not used.
    const QPoint at = At();
    detail::PostTrayMouse(hwnd, id, down, at.x(), at.y());
    detail::PostTrayMouse(hwnd, id, up, at.x(), at.y());
  }

  // Scroll: hosts send either notches of the wheel (120 each, positive away from the user)
  // or a step count (1 per notch); a vertical turn is the wheel over the icon.
  void Scroll(int delta, const QString& orientation) {
    if (orientation.compare(QLatin1String("vertical"), Qt::CaseInsensitive) != 0 || delta == 0)
      return;
    // Examples: 240 gives 2 steps and -120 gives -1, while 1 gives 1 and -1 gives -1. The division
    // drops a part of a notch, so 180 gives 1.
    const int steps = std::abs(delta) >= WHEEL_DELTA ? delta / WHEEL_DELTA : (delta > 0 ? 1 : -1);
    const QPoint at = At();
    detail::PostTrayWheel(hwnd, id, steps * WHEEL_DELTA, at.x(), at.y());
  }

  // Picks the reply by interface, member and signature, sends it, and then does what was asked. An
  // empty interface is accepted for Introspect and the item's own methods because D-Bus lets a
  // caller leave it out.
  void Answer(const QDBusMessage& call) {
    const QString interface = call.interface();
    const QString member = call.member();
    const QList<QVariant> args = call.arguments();
    const QString signature = call.signature();
    QDBusMessage reply;
    // The action is set aside here and run after the reply is sent, so that the host is not kept
    // waiting for it.
    std::function<void()> then;
    auto error = [&](const char* name, const QString& text) {
      return call.createErrorReply(QLatin1String(name), text);
    };
    if ((interface == kIntrospectable || interface.isEmpty()) &&
        member == QLatin1String("Introspect")) {
      reply = call.createReply(QString::fromUtf8(kIntrospection));
    } else if (interface == kProperties && member == QLatin1String("Get") &&
               signature == QLatin1String("ss")) {
      // The signature test in the condition ensures that there are two arguments, so args[0] and
      // args[1] exist.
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
      // Checked apart from the name, so that wrong arguments give InvalidArgs rather than
      // UnknownMethod.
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
    // A caller may ask for no reply. The action below still runs then.
    if (call.isReplyRequired()) Bus().send(reply);
    if (then) then();
  }

  // --- the menu

  void MenuChanged() {
    if (!shown) return;
    // Raised before the signal is built, so the signal and later GetLayout replies carry the same
    // new number. While the item is hidden the number stays as it is.
    ++revision;
    QDBusMessage signal =
        QDBusMessage::createSignal(kMenuPath, kMenuInterface, QStringLiteral("LayoutUpdated"));
    // The parent 0 says that the whole menu may have changed. The arguments must stay uint and int
    // to match the declared "u" and "i".
    signal << revision << 0;
    Bus().send(signal);
  }

  // Turns the menu tree into bus entries, numbering them depth first, and notes the command of
  // each entry that can be chosen. For Open, More (with A and B) and Quit the numbers are 1, 2, 3,
  // 4 and 5. The same tree gives the same numbers each time.
  MenuLayout Layout(const std::vector<detail::MenuNode>& nodes, int* next, int id) {
    MenuLayout layout;
    layout.id = id;
    if (id == 0)
      layout.properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    for (const detail::MenuNode& n : nodes) {
      MenuLayout child;
      // The number is taken before going into the submenu, so a parent has a lower number than its
      // children and `next` runs on across all levels.
      const int childId = ++*next;
      if (n.flags & MF_POPUP) {
        // This replaces the whole child, so its own properties have to be added afterwards.
        child = Layout(n.submenu, next, childId);
        child.properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
      }
      child.id = childId;
      if (n.flags & MF_SEPARATOR) {
        child.properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
      } else {
        child.properties.insert(QStringLiteral("label"), MenuLabel(n.text));
        // Only the disabled state is sent; an entry without the property counts as enabled in
        // dbusmenu.
        if (n.flags & (MF_GRAYED | MF_DISABLED))
          child.properties.insert(QStringLiteral("enabled"), false);
        if (n.flags & MF_CHECKED) {
          child.properties.insert(QStringLiteral("toggle-type"), QStringLiteral("checkmark"));
          child.properties.insert(QStringLiteral("toggle-state"), 1);
        }
        // An entry that opens a submenu has no command of its own to choose.
        if (!(n.flags & MF_POPUP)) commands[childId] = n.id;
      }
      layout.children.append(child);
    }
    return layout;
  }

  MenuLayout WholeLayout() {
    // Numbers of an earlier menu must not survive: a shorter menu would otherwise leave commands
    // under numbers that no longer exist.
    commands.clear();
    int next = 0;
    return Layout(menu, &next, 0);
  }

  // The entry with that id and its children, in the whole layout.
  static const MenuLayout* Find(const MenuLayout& layout, int id) {
    // The root has the number 0, so asking for 0 gives the whole menu. The pointer leads into the
    // layout passed in and is good as long as that layout is.
    if (layout.id == id) return &layout;
    for (const MenuLayout& child : layout.children)
      if (const MenuLayout* found = Find(child, id)) return found;
    return nullptr;
  }

  void AnswerLayouts() {
    // Built once for all waiting calls, which so get the same tree and revision and differ only in
    // the part they asked for.
    const MenuLayout whole = WholeLayout();
    for (const QDBusMessage& call : layoutCalls) {
      // Only GetLayout calls with the signature "iias" are put in the list, so the first argument
      // exists and is a number.
      const int parent = call.arguments().at(0).toInt();
      const MenuLayout* part = Find(whole, parent);
      QDBusMessage reply =
          part ? call.createReply(QVariantList{revision, QVariant::fromValue(*part)})
               : call.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                       QStringLiteral("no menu entry %1").arg(parent));
      Bus().send(reply);
    }
    layoutCalls.clear();
  }

  // Opens the program's menu for the panel (and chooses the entry with that id).
  void AskForMenu(std::optional<int> choose) {
    // The bus number is turned into the program's command before the menu is opened again. When
    // the new tree arrives, AnswerLayouts() clears and refills `commands`, and the number could
    // then stand for another entry.
    std::optional<UINT_PTR> command;
    if (choose) {
      const auto it = commands.find(*choose);
      // The number belongs to no entry that can be chosen, so no menu is opened.
      if (it == commands.end()) return;
      command = it->second;
    }
    // Only requests for a layout are merged. A choice opens the menu each time, or a click would
    // be lost.
    if (!choose) {
      if (menuAsked) return;
      menuAsked = true;
    }
    const int me = number;
    // Set up before the click is posted, so that the menu the click opens finds its taker waiting.
    TakeNextMenu(
        [me, command](const std::vector<detail::MenuNode>& tree) -> std::optional<UINT_PTR> {
          const auto live = gLive.find(me);
          if (live == gLive.end()) return std::nullopt;
          Impl& d = *live->second;
          d.menu = tree;
          d.menuAsked = false;
          // Must come after `menu` is replaced, since it builds the layout from it. It also serves
          // a choice: GetLayout calls that are waiting get the tree that has just come.
          d.AnswerLayouts();
          return command;
        },
        kMenuWithinMs);
    // The program sees an ordinary right click on its icon and opens its menu as it would for the
    // user.
    Click(WM_RBUTTONDOWN, WM_RBUTTONUP);
    if (!choose) {
      // A program that opened no menu: the panel hears of the menu as it was.
      QTimer::singleShot(kMenuWithinMs + 100, [me] {
        const auto live = gLive.find(me);
        // Nothing is left to do when the tree came in time, because the taker cleared the flag.
        // Otherwise, after 2100 ms, the waiting calls are answered from the last known menu, which
        // is empty if none was ever taken.
        if (live == gLive.end() || !live->second->menuAsked) return;
        DropMenuTaker();
        live->second->menuAsked = false;
        live->second->AnswerLayouts();
      });
    }
  }

  // Works like Answer(), with one difference: a GetLayout call leaves `reply` unset and is
  // answered later by AnswerLayouts().
  void AnswerMenu(const QDBusMessage& call) {
    const QString interface = call.interface();
    const QString member = call.member();
    const QList<QVariant> args = call.arguments();
    const QString signature = call.signature();
    const bool ours = interface == kMenuInterface || interface.isEmpty();
    QDBusMessage reply;
    std::function<void()> then;
    auto error = [&](const char* name, const QString& text) {
      return call.createErrorReply(QLatin1String(name), text);
    };
    // Version is written 3u because the property is declared as "u"; a plain 3 would go out as a
    // signed number.
    const QVariantMap properties = {
        {QStringLiteral("Version"), 3u},
        {QStringLiteral("TextDirection"), QStringLiteral("ltr")},
        {QStringLiteral("Status"), QStringLiteral("normal")},
        {QStringLiteral("IconThemePath"), QStringList()},
    };
    if ((interface == kIntrospectable || interface.isEmpty()) &&
        member == QLatin1String("Introspect")) {
      reply = call.createReply(QString::fromUtf8(kMenuIntrospection));
    } else if (interface == kProperties && member == QLatin1String("Get") &&
               signature == QLatin1String("ss")) {
      reply = args[0].toString() == kMenuInterface && properties.contains(args[1].toString())
                  ? call.createReply(
                        QVariant::fromValue(QDBusVariant(properties.value(args[1].toString()))))
                  : error("org.freedesktop.DBus.Error.UnknownProperty", args[1].toString());
    } else if (interface == kProperties && member == QLatin1String("GetAll") &&
               signature == QLatin1String("s")) {
      reply = args[0].toString() == kMenuInterface
                  ? call.createReply(properties)
                  : error("org.freedesktop.DBus.Error.UnknownInterface", args[0].toString());
    } else if (ours && member == QLatin1String("GetLayout") && signature == QLatin1String("iias")) {
      // Answered once the program has opened its menu.
      layoutCalls.push_back(call);
      // The call is already in the list when this runs, so AnswerLayouts() finds it. If the menu
      // is being asked for already, AskForMenu() returns at once and the call waits for that
      // answer.
      then = [this] { AskForMenu(std::nullopt); };
    } else if (ours && member == QLatin1String("GetGroupProperties") &&
               signature == QLatin1String("aias")) {
      // Uses the menu as last taken and does not open it. Before the first layout has come, the
      // menu is empty and so is the answer.
      const MenuLayout whole = WholeLayout();
      const QList<int> ids = qdbus_cast<QList<int>>(args[0]);
      QList<MenuEntryProperties> out;
      std::function<void(const MenuLayout&)> walk = [&](const MenuLayout& m) {
        // An empty list of ids means all entries. Numbers that don't exist are passed over: asking
        // for 3 and 9 in a menu of five entries returns just 3. The root is left out.
        if (m.id != 0 && (ids.isEmpty() || ids.contains(m.id))) out.append({m.id, m.properties});
        for (const MenuLayout& child : m.children) walk(child);
      };
      walk(whole);
      reply = call.createReply(QVariant::fromValue(out));
    } else if (ours && member == QLatin1String("GetProperty") && signature == QLatin1String("is")) {
      const MenuLayout whole = WholeLayout();
      // Points into `whole`, which must therefore stay alive until the reply is made.
      const MenuLayout* entry = Find(whole, args[0].toInt());
      reply = entry && entry->properties.contains(args[1].toString())
                  ? call.createReply(QVariant::fromValue(
                        QDBusVariant(entry->properties.value(args[1].toString()))))
                  : error("org.freedesktop.DBus.Error.InvalidArgs", args[1].toString());
    } else if (ours && member == QLatin1String("Event") && signature == QLatin1String("isvu")) {
      const int entry = args[0].toInt();
      // Checked against the commands of the layout built last. The root has no command but is let
      // through, so that events about the menu as a whole are accepted.
      if (!commands.count(entry) && entry != 0) {
        reply = error("org.freedesktop.DBus.Error.InvalidArgs",
                      QStringLiteral("no menu entry %1").arg(entry));
      } else {
        reply = call.createReply();
        // Other events, and a click on the root, are acknowledged and change nothing.
        if (args[1].toString() == QLatin1String("clicked") && entry != 0)
          then = [this, entry] { AskForMenu(entry); };
      }
    } else if (ours && member == QLatin1String("AboutToShow") && signature == QLatin1String("i")) {
      reply = call.createReply(false);  // GetLayout reads the menu as it is
    } else {
      reply =
          error("org.freedesktop.DBus.Error.UnknownMethod", interface + QLatin1Char('.') + member);
    }
    TRACE_CALL("win32", "status notifier item %u menu: %s.%s from %s: %s", id,
               interface.toUtf8().constData(), member.toUtf8().constData(),
               call.service().toUtf8().constData(),
               reply.type() == QDBusMessage::ErrorMessage ? reply.errorName().toUtf8().constData()
                                                          : "done");
    // A default QDBusMessage has the type InvalidMessage, which marks the GetLayout call that is
    // still waiting; sending it here would answer the panel with nothing.
    if (reply.type() != QDBusMessage::InvalidMessage && call.isReplyRequired()) Bus().send(reply);
    if (then) then();
  }

  bool Connect() {
    // The connection outlives hiding the item, so a second Show(true) comes out here. It is closed
    // in the destructor.
    if (connected) return true;
    // A named connection of the item's own rather than the shared session bus, so that each item
    // can register the same two paths.
    QDBusConnection bus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
    if (!bus.isConnected()) {  // a connection to the bus itself, not a call to a program
      TRACE_CALL("win32", "status notifier item %u: no session bus: %s", id,
                 bus.lastError().message().toUtf8().constData());
      QDBusConnection::disconnectFromBus(connectionName);
      return false;
    }
    // The objects exist before they are registered, since calls may arrive from then on.
    object = std::make_unique<Object>(number, false);
    menuObject = std::make_unique<Object>(number, true);
    // SingleNode covers the path itself and not the paths below it.
    if (!bus.registerVirtualObject(kItemPath, object.get(), QDBusConnection::SingleNode) ||
        !bus.registerVirtualObject(kMenuPath, menuObject.get(), QDBusConnection::SingleNode)) {
      TRACE_CALL("win32", "status notifier item %u: the bus refused the object", id);
      // Drops the name along with any path that was registered, so that a later attempt starts
      // with a new connection.
      QDBusConnection::disconnectFromBus(connectionName);
      return false;
    }
    connected = true;
    return true;
  }

  // Gives the watcher our bus name. It can be called again for an item that is shown; a hidden one
  // holds no name on the bus that a watcher could look up.
  void Register() {
    if (!shown) return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        kWatcher, kWatcherPath, kWatcher, QStringLiteral("RegisterStatusNotifierItem"));
    call << service;
    auto* watch = new QDBusPendingCallWatcher(Bus().asyncCall(call, kWatcherTimeoutMs));
    // Copies, because the item may be destroyed before the watcher answers.
    const UINT icon = id;
    const QString name = service;
    QObject::connect(watch, &QDBusPendingCallWatcher::finished, [watch, icon, name] {
      // The watcher object has no parent, so it has to free itself. An error is traced and nothing
      // else: `shown` stays true and the item keeps its name.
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

// Sets up names and numbers without touching the bus; the connection is made at the first
// Show(true).
StatusNotifierItem::StatusNotifierItem(HWND hwnd, UINT id) : impl_(std::make_unique<Impl>()) {
  // Runs once per process, at the first item, and so before any of these types is sent. The lists
  // have to be registered separately from their elements.
  static const bool typesKnown = [] {
    qDBusRegisterMetaType<SniPixmap>();
    qDBusRegisterMetaType<QList<SniPixmap>>();
    qDBusRegisterMetaType<SniToolTip>();
    qDBusRegisterMetaType<MenuLayout>();
    qDBusRegisterMetaType<MenuEntryProperties>();
    qDBusRegisterMetaType<QList<MenuEntryProperties>>();
    return true;
  }();
  (void)typesKnown;
  impl_->hwnd = hwnd;
  impl_->id = id;
  impl_->number = ++gCount;
  impl_->connectionName = QStringLiteral("status-notifier-item-%1").arg(impl_->number);
  // The process id keeps two programs apart and the number keeps two items of one program apart.
  // The second item of process 4321 is org.kde.StatusNotifierItem-4321-2.
  impl_->service =
      QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(getpid()).arg(impl_->number);
  gLive[impl_->number] = impl_.get();
}

StatusNotifierItem::~StatusNotifierItem() {
  // First of all, so that answers still queued, timers and menu takers find no item from here on.
  gLive.erase(impl_->number);
  if (impl_->connected) {
    QDBusConnection bus = impl_->Bus();
    // Both paths are taken off the connection before the Impl, and the objects with it, is freed.
    bus.unregisterObject(kItemPath);
    bus.unregisterObject(kMenuPath);
    if (impl_->shown) bus.unregisterService(impl_->service);
    QDBusConnection::disconnectFromBus(impl_->connectionName);
  }
}

void StatusNotifierItem::Update(const QIcon& picture, const QString& iconName, const QString& tip) {
  Impl& d = *impl_;
  // The cache key tells whether it is the same icon object or a copy of it, not whether the
  // pictures look alike: an equal icon that was loaded anew counts as changed.
  const bool newIcon = picture.cacheKey() != d.picture.cacheKey() || iconName != d.iconName;
  const bool newTip = tip != d.tip;
  if (newIcon) {
    d.picture = picture;
    d.iconName = iconName;
    // Done before the signal, because a host reads the properties in answer to it. Scaling happens
    // here, on a change, and not at each read.
    d.pixmaps = Pixmaps(picture);
    d.Signal("NewIcon");
    // The selection moved: a panel that keeps the menu reads it again.
    d.MenuChanged();
  }
  if (newTip) {
    d.tip = tip;
    d.Signal("NewToolTip");
  }
}

// On failure the item stays hidden and nothing is thrown, so a caller learns the result from
// Shown() and may try again.
void StatusNotifierItem::Show(bool shown) {
  Impl& d = *impl_;
  if (shown == d.shown) return;
  if (shown) {
    if (!d.Connect()) return;
    // The name has to be ours before the watcher is told of it, because the watcher finds the item
    // by that name.
    if (!d.Bus().registerService(d.service)) {
      TRACE_CALL("win32", "status notifier item %u: the bus gave no name %s", d.id,
                 d.service.toUtf8().constData());
      return;
    }
    // Set before Register(), which does nothing while it is false.
    d.shown = true;
    d.Register();
  } else {
    // The watcher drops the item when its name leaves the bus.
    d.Bus().unregisterService(d.service);
    d.shown = false;
  }
}

// True means that the name is held on the bus. Whether the watcher accepted the item is not known
// here.
bool StatusNotifierItem::Shown() const { return impl_->shown; }

void StatusNotifierItem::Register() { impl_->Register(); }

// Fixed when the item is made, so it can be read whether the item is shown or not.
QString StatusNotifierItem::Service() const { return impl_->service; }

// Ten calls in one run of the program's code lead to one LayoutUpdated for each item that is
// shown.
void MenusChanged() {
  static bool pending = false;  // main thread
  if (pending || gLive.empty()) return;
  pending = true;
  // The program changes a menu entry by entry: the panel hears once, after the run.
  QTimer::singleShot(0, [] {
    // Cleared before the signals go out, so that a change made from here on schedules a new round.
    pending = false;
    for (auto& [number, item] : gLive) item->MenuChanged();
  });
}

}  // namespace win32::view
