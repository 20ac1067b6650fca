// The radio's own interface beside MPRIS, and the command line's side of both; see
// RadioRemote.h.
#include "platform/win32/RadioRemote.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <memory>

#include "platform/trace/Trace.h"
#include "platform/win32/DesktopView.h"

namespace win32::remote {
namespace {

// Lets one process choose a station in another over the session bus. In the running program, Serve
// registers an object at kPath; its handleMessage brings each method call to the main thread,
// where Answer runs the handler and replies. On the command line, Send turns a Command into a
// single blocking call, to MPRIS or to this interface, and the reply into an Outcome. Both sides
// share kNoSuchStation, the error name by which Send tells a refusal from other failures.
const QString kPath = QStringLiteral("/org/orvane/Radio");
const QString kInterface = QStringLiteral("org.orvane.Radio");
const QString kNoSuchStation = QStringLiteral("org.orvane.Radio.Error.NoSuchStation");
const QString kMprisPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kMprisRoot = QStringLiteral("org.mpris.MediaPlayer2");
const QString kMprisPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");

const char kIntrospection[] =
    R"(<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node>
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect"><arg name="xml_data" type="s" direction="out"/></method>
  </interface>
  <interface name="org.orvane.Radio">
    <method name="SelectStation"><arg name="number" type="i" direction="in"/></method>
  </interface>
</node>
)";

std::string S(const QString& text) { return text.toStdString(); }

// Null while nothing is served; Serve, Withdraw and Answer all go by this pointer.
std::function<std::string(int32_t)>* gOnStation = nullptr;  // main thread
std::unique_ptr<QDBusVirtualObject> gObject;                // main thread

void Answer(const QDBusMessage& call, QDBusConnection bus) {
  // A call that handleMessage posted can get its turn after Withdraw, when there is no handler
  // left to ask.
  if (!gOnStation) return;
  const QString member = call.member();
  const QString interface = call.interface();
  QDBusMessage reply;
  // D-Bus lets a caller leave the interface out, so an empty one is accepted and the member name
  // decides.
  if (member == QLatin1String("Introspect") &&
      (interface.isEmpty() || interface == QLatin1String("org.freedesktop.DBus.Introspectable"))) {
    reply = call.createReply(QString::fromUtf8(kIntrospection));
  } else if (member == QLatin1String("SelectStation") &&
             (interface.isEmpty() || interface == kInterface) && call.signature() == "i") {
    // The signature was compared with "i" above, so there is exactly one argument and it is a
    // 32-bit integer.
    const int32_t number = call.arguments().at(0).toInt();
    // Its own copy: the handler may withdraw the interface.
    const auto onStation = *gOnStation;
    // An empty string means the station was taken; any other text is the reason for the refusal
    // and travels as the error's message.
    const std::string refusal = onStation(number);
    reply = refusal.empty()
                ? call.createReply()
                : call.createErrorReply(kNoSuchStation, QString::fromStdString(refusal));
    TRACE_CALL("win32", "remote: SelectStation(%d) from %s: %s", number, S(call.service()).c_str(),
               refusal.empty() ? "done" : refusal.c_str());
  } else {
    reply = call.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                  interface + QLatin1Char('.') + member + QLatin1Char('(') +
                                      call.signature() + QLatin1Char(')'));
  }
  // A caller may mark its call as wanting no reply; then the work is done but nothing is sent.
  if (call.isReplyRequired()) bus.send(reply);
}

class RadioObject : public QDBusVirtualObject {
 public:
  // Stays empty because handleMessage takes every method call, Introspect included, and Answer
  // replies to that one with kIntrospection.
  QString introspect(const QString&) const override { return QString(); }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.type() != QDBusMessage::MethodCallMessage) return false;
    // The handler and the globals belong to the main thread, so a call that arrives on another
    // thread is posted there. Returning true tells Qt that the message is taken, even though the
    // reply follows later.
    if (detail::OnMainThread()) {
      Answer(message, connection);
      return true;
    }
    const QDBusMessage call = message;
    const QDBusConnection bus = connection;
    view::Post([call, bus] { Answer(call, bus); });
    return true;
  }
};

}  // namespace

bool Serve(std::function<std::string(int32_t number)> onStation) {
  // One handler at a time: a second Serve fails until Withdraw has run.
  if (gOnStation || !view::Active()) return false;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  auto object = std::make_unique<RadioObject>();
  // The globals are set only after registration succeeds, so a failure leaves nothing behind and
  // Serve can be tried again. SingleNode covers this path alone, not paths below it.
  if (!bus.registerVirtualObject(kPath, object.get(), QDBusConnection::SingleNode)) return false;
  gObject = std::move(object);
  gOnStation = new std::function<std::string(int32_t)>(std::move(onStation));
  TRACE_CALL("win32", "remote: %s at %s", S(kInterface).c_str(), S(kPath).c_str());
  return true;
}

void Withdraw() {
  if (!gOnStation) return;
  delete gOnStation;
  gOnStation = nullptr;
  // The path is unregistered before the object is destroyed, so the bus does not keep a path that
  // leads to a deleted object.
  QDBusConnection::sessionBus().unregisterObject(kPath);
  gObject.reset();
}

Outcome Send(const std::string& program, const Command& command) {
  // The bus wants an application object; the command line has none of its own. It
  // lives as long as the process: the bus's thread may still use what it registered
  // when an object on the stack would be gone.
  static int argc = 1;
  // QCoreApplication keeps referring to argc and argv after its constructor returns, hence the
  // static storage.
  static char name[] = "orvane";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);

  // For the program "orvane" this gives "org.mpris.MediaPlayer2.orvane". SelectStation goes to the
  // same bus name, only with its own path and interface.
  const QString service = kMprisRoot + QLatin1Char('.') + QString::fromStdString(program);
  // A connection of its own, closed before the answer goes back: nothing of the bus is
  // left running while the process ends.
  const QString connection = QStringLiteral("orvane-command");
  // Declared before the connection object, so it is destroyed after it and closes the named
  // connection on every way out, once the returned Outcome has been built.
  struct Closer {
    QString name;
    ~Closer() { QDBusConnection::disconnectFromBus(name); }
  } closer{connection};
  QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connection);
  if (!bus.isConnected())
    return {Reach::NotRunning, "no " + program + " runs here: there is no session bus (" +
                                   S(bus.lastError().message()) + ")"};
  QDBusMessage call;
  switch (command.request) {
    case Request::Next:
      call = QDBusMessage::createMethodCall(service, kMprisPath, kMprisPlayer, "Next");
      break;
    case Request::Previous:
      call = QDBusMessage::createMethodCall(service, kMprisPath, kMprisPlayer, "Previous");
      break;
    case Request::Pause:
      call = QDBusMessage::createMethodCall(service, kMprisPath, kMprisPlayer, "Pause");
      break;
    case Request::Play:
      call = QDBusMessage::createMethodCall(service, kMprisPath, kMprisPlayer, "Play");
      break;
    case Request::Quit:
      call = QDBusMessage::createMethodCall(service, kMprisPath, kMprisRoot, "Quit");
      break;
    case Request::Station:
      call = QDBusMessage::createMethodCall(service, kPath, kInterface, "SelectStation");
      call << int(command.station);
      break;
  }
  // Without this the bus could start a program that offers the service, and a command meant for a
  // running one would launch it instead of reporting NotRunning.
  call.setAutoStartService(false);
  // orvanelite connects to a station on its main thread: give it the time a station
  // may take to answer.
  const QDBusMessage reply = bus.call(call, QDBus::Block, 30000);
  if (reply.type() == QDBusMessage::ReplyMessage) return {Reach::Done, ""};
  const QString error = reply.errorName();
  // These two errors mean that nobody owns the name; any other error, a timeout included, comes
  // from a call that was addressed to an owner or failed otherwise, and ends as Refused or Failed.
  if (error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
      error == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
    return {Reach::NotRunning,
            "no " + program + " runs on this session bus (nobody holds " + S(service) + ")"};
  // The handler's own text is passed on unchanged, without the error name that the Failed case
  // adds.
  if (error == kNoSuchStation) return {Reach::Refused, S(reply.errorMessage())};
  return {Reach::Failed, "the running " + program + " did not take the command: " +
                             S(reply.errorMessage()) + " (" + S(error) + ")"};
}

}  // namespace win32::remote
