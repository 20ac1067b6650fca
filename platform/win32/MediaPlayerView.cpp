// The MPRIS interfaces over Qt's D-Bus module; see MediaPlayer.h.
//
// One virtual object answers every call at /org/mpris/MediaPlayer2 (the project builds
// without moc, so no adaptor classes): the two interfaces' methods, their properties
// through org.freedesktop.DBus.Properties, and Introspect.
//
// What a radio makes of the player interface: it has stations, not tracks, so there is
// nothing to seek, no position and no rate: CanSeek is false, Position 0, Rate and its
// bounds 1.0, and a Set of Rate changes nothing; Seek and SetPosition do nothing, OpenUri
// is not supported (no URI schemes). Volume is the program's own volume, read and set. A
// call whose arguments do not fit its method is refused with InvalidArgs, whatever it asks.
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QVariantMap>
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "platform/trace/Trace.h"
#include "platform/win32/DesktopView.h"
#include "platform/win32/MediaPlayer.h"

namespace win32::mpris {
namespace {

const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kRoot = QStringLiteral("org.mpris.MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kIntrospectable = QStringLiteral("org.freedesktop.DBus.Introspectable");
const QString kNoTrack = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");

const char kIntrospection[] =
    R"(<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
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
    <signal name="PropertiesChanged">
      <arg name="interface_name" type="s"/>
      <arg name="changed_properties" type="a{sv}"/>
      <arg name="invalidated_properties" type="as"/>
    </signal>
  </interface>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg name="Offset" type="x" direction="in"/></method>
    <method name="SetPosition">
      <arg name="TrackId" type="o" direction="in"/>
      <arg name="Position" type="x" direction="in"/>
    </method>
    <method name="OpenUri"><arg name="Uri" type="s" direction="in"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="readwrite"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="readwrite"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>
)";

QString Q(const std::string& utf8) { return QString::fromStdString(utf8); }
std::string S(const QString& text) { return text.toStdString(); }

// What is published. Main thread.
struct Published {
  Player player;
  std::function<void(Command)> onCommand;
  QString busName;
  State state;
  double volume = 1.0;
  std::unique_ptr<QDBusVirtualObject> object;
};
Published* gPublished = nullptr;

QVariantMap Metadata(const State& state) {
  QVariantMap map;
  if (state.trackId.empty()) {
    map.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(kNoTrack)));
    return map;
  }
  map.insert(QStringLiteral("mpris:trackid"),
             QVariant::fromValue(QDBusObjectPath(Q(state.trackId))));
  map.insert(QStringLiteral("xesam:title"), Q(state.title));
  map.insert(QStringLiteral("xesam:album"), Q(state.album));
  return map;
}

QVariantMap RootProperties(const Player& player) {
  return {
      {QStringLiteral("CanQuit"), true},
      {QStringLiteral("CanRaise"), false},
      {QStringLiteral("HasTrackList"), false},
      {QStringLiteral("Identity"), Q(player.identity)},
      {QStringLiteral("DesktopEntry"), Q(player.desktopEntry)},
      {QStringLiteral("SupportedUriSchemes"), QStringList()},
      {QStringLiteral("SupportedMimeTypes"), QStringList()},
  };
}

QVariantMap PlayerProperties(const State& state, double volume) {
  return {
      {QStringLiteral("PlaybackStatus"), Q(state.status)},
      {QStringLiteral("Rate"), 1.0},
      {QStringLiteral("Metadata"), Metadata(state)},
      {QStringLiteral("Volume"), volume},
      {QStringLiteral("Position"), qlonglong(0)},
      {QStringLiteral("MinimumRate"), 1.0},
      {QStringLiteral("MaximumRate"), 1.0},
      {QStringLiteral("CanGoNext"), true},
      {QStringLiteral("CanGoPrevious"), true},
      {QStringLiteral("CanPlay"), true},
      {QStringLiteral("CanPause"), true},
      {QStringLiteral("CanSeek"), false},
      {QStringLiteral("CanControl"), true},
  };
}

// The properties of an interface, nothing for an interface we do not have.
std::optional<QVariantMap> PropertiesOf(const QString& interface) {
  if (interface == kRoot) return RootProperties(gPublished->player);
  if (interface == kPlayer) return PlayerProperties(gPublished->state, gPublished->volume);
  return std::nullopt;
}

std::optional<Command> CommandOf(const QString& member) {
  static const std::pair<const char*, Command> kCommands[] = {
      {"Next", Command::Next}, {"Previous", Command::Previous}, {"Pause", Command::Pause},
      {"Stop", Command::Stop}, {"Play", Command::Play},         {"PlayPause", Command::PlayPause},
  };
  for (const auto& [name, command] : kCommands)
    if (member == QLatin1String(name)) return command;
  return std::nullopt;
}

QDBusMessage Error(const QDBusMessage& call, const char* name, const QString& text) {
  return call.createErrorReply(QLatin1String(name), text);
}

// A call whose arguments do not fit the method: the error to answer it with, nothing for
// a call that fits (or a method we do not have, which finds no answer further on).
std::optional<QDBusMessage> WrongArguments(const QDBusMessage& call) {
  struct Method {
    const QString& interface;
    const char* member;
    const char* signature;
  };
  static const Method kMethods[] = {
      {kIntrospectable, "Introspect", ""},
      {kProperties, "Get", "ss"},
      {kProperties, "GetAll", "s"},
      {kProperties, "Set", "ssv"},
      {kRoot, "Raise", ""},
      {kRoot, "Quit", ""},
      {kPlayer, "Next", ""},
      {kPlayer, "Previous", ""},
      {kPlayer, "Pause", ""},
      {kPlayer, "PlayPause", ""},
      {kPlayer, "Stop", ""},
      {kPlayer, "Play", ""},
      {kPlayer, "Seek", "x"},
      {kPlayer, "SetPosition", "ox"},
      {kPlayer, "OpenUri", "s"},
  };
  const QString interface = call.interface();
  for (const Method& m : kMethods) {
    if (call.member() != QLatin1String(m.member) ||
        !(interface == m.interface || interface.isEmpty()))
      continue;
    if (call.signature() != QLatin1String(m.signature))
      return Error(call, "org.freedesktop.DBus.Error.InvalidArgs",
                   QStringLiteral("%1 takes \"%2\", not \"%3\"")
                       .arg(call.member(), QLatin1String(m.signature), call.signature()));
    break;
  }
  // The player's numbers are doubles.
  const QList<QVariant> args = call.arguments();
  if (interface == kProperties && call.member() == QLatin1String("Set") && args.size() == 3 &&
      args[0].toString() == kPlayer &&
      (args[1].toString() == QLatin1String("Volume") ||
       args[1].toString() == QLatin1String("Rate")) &&
      args[2].value<QDBusVariant>().variant().metaType().id() != QMetaType::Double)
    return Error(call, "org.freedesktop.DBus.Error.InvalidArgs",
                 args[1].toString() + QStringLiteral(" is a double"));
  return std::nullopt;
}

// Answers one call; main thread, with something published. A command runs after its
// answer went out, so that a client that waits for the answer also sees what the
// command changed come after it (and Quit answers before the program ends).
void Answer(const QDBusMessage& call, const QDBusConnection& bus) {
  QDBusConnection connection = bus;
  const QString interface = call.interface();
  const QString member = call.member();
  const QList<QVariant> args = call.arguments();
  std::optional<Command> command;
  std::optional<double> volume;  // a Set of Volume, taken before the answer
  QDBusMessage reply;
  if (const auto refused = WrongArguments(call)) {
    reply = *refused;
  } else if (interface == kIntrospectable ||
             (interface.isEmpty() && member == QLatin1String("Introspect"))) {
    reply = call.createReply(QString::fromUtf8(kIntrospection));
  } else if (interface == kProperties && member == QLatin1String("Get") && args.size() == 2) {
    const auto props = PropertiesOf(args[0].toString());
    const QString name = args[1].toString();
    if (!props)
      reply = Error(call, "org.freedesktop.DBus.Error.UnknownInterface", args[0].toString());
    else if (!props->contains(name))
      reply = Error(call, "org.freedesktop.DBus.Error.UnknownProperty", name);
    else
      reply = call.createReply(QVariant::fromValue(QDBusVariant(props->value(name))));
  } else if (interface == kProperties && member == QLatin1String("GetAll") && args.size() == 1) {
    const auto props = PropertiesOf(args[0].toString());
    reply = props ? call.createReply(*props)
                  : Error(call, "org.freedesktop.DBus.Error.UnknownInterface", args[0].toString());
  } else if (interface == kProperties && member == QLatin1String("Set") && args.size() == 3) {
    const auto props = PropertiesOf(args[0].toString());
    const QString name = args[1].toString();
    if (!props) {
      reply = Error(call, "org.freedesktop.DBus.Error.UnknownInterface", args[0].toString());
    } else if (!props->contains(name)) {
      reply = Error(call, "org.freedesktop.DBus.Error.UnknownProperty", name);
    } else if (args[0].toString() == kPlayer && name == QLatin1String("Volume")) {
      const QVariant value = args[2].value<QDBusVariant>().variant();
      if (value.metaType().id() != QMetaType::Double || std::isnan(value.toDouble())) {
        reply = Error(call, "org.freedesktop.DBus.Error.InvalidArgs",
                      QStringLiteral("Volume is a double (d)"));
      } else {
        volume = std::clamp(value.toDouble(), 0.0, 1.0);
        TRACE_CALL("win32", "mpris: Set Volume %g", *volume);
        reply = call.createReply();
      }
    } else if (args[0].toString() == kPlayer && name == QLatin1String("Rate")) {
      // A radio has none: the value stays 1.0, as MPRIS allows.
      TRACE_CALL("win32", "mpris: Set %s ignored", S(name).c_str());
      reply = call.createReply();
    } else {
      reply = Error(call, "org.freedesktop.DBus.Error.PropertyReadOnly", name);
    }
  } else if ((interface == kRoot || interface.isEmpty()) && member == QLatin1String("Quit")) {
    command = Command::Quit;
    reply = call.createReply();
  } else if ((interface == kRoot || interface.isEmpty()) && member == QLatin1String("Raise")) {
    reply = call.createReply();  // CanRaise is false: nothing to raise
  } else if ((interface == kPlayer || interface.isEmpty()) && (command = CommandOf(member))) {
    reply = call.createReply();
  } else if ((interface == kPlayer || interface.isEmpty()) &&
             (member == QLatin1String("Seek") || member == QLatin1String("SetPosition"))) {
    reply = call.createReply();  // CanSeek is false: a live station has no position to move
  } else if ((interface == kPlayer || interface.isEmpty()) && member == QLatin1String("OpenUri")) {
    // SupportedUriSchemes is empty: the radio plays its own stations, no address given.
    reply = Error(call, "org.freedesktop.DBus.Error.NotSupported",
                  QStringLiteral("the player opens no addresses"));
  } else {
    reply = Error(call, "org.freedesktop.DBus.Error.UnknownMethod",
                  interface + QLatin1Char('.') + member);
  }
  TRACE_CALL("win32", "mpris: %s.%s from %s: %s", S(interface).c_str(), S(member).c_str(),
             S(call.service()).c_str(),
             reply.type() == QDBusMessage::ErrorMessage ? S(reply.errorName()).c_str() : "done");
  // A volume is taken before the answer, so that a client reads it back once answered
  // (its PropertiesChanged comes before the answer too).
  if (volume && gPublished->player.onVolume) {
    const auto onVolume = gPublished->player.onVolume;
    onVolume(*volume);
  }
  if (!call.isReplyRequired()) reply = QDBusMessage();
  if (reply.type() != QDBusMessage::InvalidMessage) connection.send(reply);
  if (command && gPublished->onCommand) {
    // Its own copy: Quit may withdraw what is published.
    const auto onCommand = gPublished->onCommand;
    onCommand(*command);
  }
}

class PlayerObject : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override {
    // Qt asks for the inside of the <node> of our path; we answer Introspect ourselves.
    return QString();
  }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.type() != QDBusMessage::MethodCallMessage) return false;
    if (detail::OnMainThread()) {
      if (gPublished) Answer(message, connection);
      return true;
    }
    // Qt may hand calls to a virtual object on its own thread: the program's state is
    // the main thread's.
    const QDBusMessage call = message;
    const QDBusConnection bus = connection;
    view::Post([call, bus] {
      if (gPublished) Answer(call, bus);
    });
    return true;
  }
};

}  // namespace

bool Publish(const Player& player, std::function<void(Command)> onCommand, std::string* why,
             std::string* busName) {
  if (gPublished) {
    if (why) *why = "published already";
    return false;
  }
  // Without a desktop the program has said so already.
  if (!view::Start()) return false;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    if (why) {
      const QString error = bus.lastError().message();
      *why = "there is no session bus" + (error.isEmpty() ? std::string() : " (" + S(error) + ")");
    }
    return false;
  }
  auto published = std::make_unique<Published>();
  published->player = player;
  published->onCommand = std::move(onCommand);
  published->object = std::make_unique<PlayerObject>();
  if (!bus.registerVirtualObject(kPath, published->object.get(), QDBusConnection::SingleNode)) {
    if (why) *why = "the bus refused the object " + S(kPath);
    return false;
  }
  // A second copy of the program takes a name of its own, as MPRIS has it.
  const QString first = kRoot + QLatin1Char('.') + Q(player.program);
  for (const QString& name :
       {first, first + QStringLiteral(".instance") + QString::number(getpid())}) {
    if (bus.registerService(name)) {
      published->busName = name;
      break;
    }
  }
  if (published->busName.isEmpty()) {
    bus.unregisterObject(kPath);
    if (why) *why = "the bus gave none of the names " + S(first) + "[.instance<pid>]";
    return false;
  }
  TRACE_CALL("win32", "mpris: %s on the session bus at %s", S(published->busName).c_str(),
             S(kPath).c_str());
  if (busName) *busName = S(published->busName);
  gPublished = published.release();
  return true;
}

void SetState(const State& state) {
  if (!gPublished || gPublished->state == state) return;
  const State before = gPublished->state;
  gPublished->state = state;
  QVariantMap changed;
  if (before.status != state.status)
    changed.insert(QStringLiteral("PlaybackStatus"), Q(state.status));
  if (before.trackId != state.trackId || before.title != state.title || before.album != state.album)
    changed.insert(QStringLiteral("Metadata"), Metadata(state));
  QDBusMessage signal =
      QDBusMessage::createSignal(kPath, kProperties, QStringLiteral("PropertiesChanged"));
  signal << kPlayer << changed << QStringList();
  QDBusConnection::sessionBus().send(signal);
  TRACE_CALL("win32", "mpris: PlaybackStatus %s, track %s, title %s, album %s",
             state.status.c_str(), state.trackId.empty() ? "-" : state.trackId.c_str(),
             detail::TraceUtf8(state.title).c_str(), detail::TraceUtf8(state.album).c_str());
}

void SetVolume(double volume) {
  if (!gPublished || gPublished->volume == volume) return;
  gPublished->volume = volume;
  QVariantMap changed;
  changed.insert(QStringLiteral("Volume"), volume);
  QDBusMessage signal =
      QDBusMessage::createSignal(kPath, kProperties, QStringLiteral("PropertiesChanged"));
  signal << kPlayer << changed << QStringList();
  QDBusConnection::sessionBus().send(signal);
  TRACE_CALL("win32", "mpris: Volume %g", volume);
}

void Withdraw() {
  if (!gPublished) return;
  std::unique_ptr<Published> published(gPublished);
  gPublished = nullptr;
  QDBusConnection bus = QDBusConnection::sessionBus();
  bus.unregisterObject(kPath);
  bus.unregisterService(published->busName);
  TRACE_CALL("win32", "mpris: %s left the session bus", S(published->busName).c_str());
}

}  // namespace win32::mpris
