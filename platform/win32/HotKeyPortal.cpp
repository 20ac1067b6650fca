// Global shortcuts of the desktop portal for the hot keys of a session where keys
// cannot be grabbed; see HotKeyPortal.h.
//
// One exchange per key, all of it on the main thread's event loop, each step started by
// the answer to the one before:
//   1. the session bus name org.orvane.HotKey.Mod<m>.Key<vk> (RequestName, do not
//      queue): the key is one program's, as a grab is; a second copy of the radio
//      finds it taken and runs without the key
//   2. the portal's GlobalShortcuts version (a Properties.Get, which may start the
//      portal): whether there is one, and which connection it is (the sender every
//      signal taken from it must come from)
//   3. CreateSession, answered by a Response on its request object
//   4. BindShortcuts with the one shortcut and its preferred trigger ("LOGO+1"),
//      answered by a Response with the shortcuts the desktop bound
// then each Activated of the shortcut in that session posts the key's WM_HOTKEY.
#include "platform/win32/HotKeyPortal.h"

#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QObject>
#include <QVariantMap>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/trace/Trace.h"
#include "platform/win32/DesktopView.h"
#include "platform/win32/Detail.h"

namespace win32::portal {
namespace {

struct Names {
  std::string id;
  std::string description;
  std::string otherwise;
};

std::mutex gNamesLock;
std::map<std::pair<UINT, UINT>, Names> gNames;  // --- protected by gNamesLock

Names NamesOf(UINT modifiers, UINT vk) {
  std::lock_guard guard(gNamesLock);
  const auto it = gNames.find({modifiers, vk});
  if (it != gNames.end()) return it->second;
  char id[32];
  std::snprintf(id, sizeof id, "hotkey-%x-%x", modifiers, vk);
  return {id, "Hot key", ""};
}

}  // namespace

void NameShortcut(UINT modifiers, UINT vk, const std::string& id, const std::string& description,
                  const std::string& otherwise) {
  std::lock_guard guard(gNamesLock);
  gNames[{modifiers & (MOD_ALT | MOD_CONTROL | MOD_SHIFT | MOD_WIN), vk}] = {id, description,
                                                                             otherwise};
}

}  // namespace win32::portal

// One shortcut as the portal takes and gives it: (sa{sv}).
struct PortalShortcut {
  QString id;
  QVariantMap properties;
};
using PortalShortcuts = QList<PortalShortcut>;
Q_DECLARE_METATYPE(PortalShortcut)
Q_DECLARE_METATYPE(PortalShortcuts)

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
  argument.beginStructure();
  argument << shortcut.id << shortcut.properties;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
  argument.beginStructure();
  argument >> shortcut.id >> shortcut.properties;
  argument.endStructure();
  return argument;
}

namespace win32::view {
namespace {

const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");
const QString kBus = QStringLiteral("org.freedesktop.DBus");
const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");

std::string S(const QString& text) { return text.toStdString(); }

// The trigger as the portal writes it (the XDG shortcut names): "LOGO+1".
QString Trigger(UINT modifiers, UINT vk) {
  QString out;
  if (modifiers & MOD_CONTROL) out += QStringLiteral("CTRL+");
  if (modifiers & MOD_ALT) out += QStringLiteral("ALT+");
  if (modifiers & MOD_SHIFT) out += QStringLiteral("SHIFT+");
  if (modifiers & MOD_WIN) out += QStringLiteral("LOGO+");
  if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z'))
    out += QChar(char16_t(vk));
  else if (vk >= VK_F1 && vk <= VK_F12)
    out += QStringLiteral("F") + QString::number(vk - VK_F1 + 1);
  else
    out += QString::number(vk);
  return out;
}

enum class Stage { Claiming, Finding, Creating, Binding, Bound, Gone };

// One key asked of the portal. Main thread.
struct Shortcut {
  UINT modifiers = 0;
  UINT vk = 0;
  portal::Names names;
  QString claim;    // the bus name that holds the key for us, once we own it
  QString portal;   // the portal's connection (unique name)
  QString session;  // the session's object, once created
  QString request;  // the request object whose Response is awaited
  Stage stage = Stage::Claiming;
};

std::vector<std::shared_ptr<Shortcut>> gShortcuts;  // main thread
int gTokens = 0;                                    // main thread
std::atomic<bool> gSaidNoKey{false};                // the program said it has no key

// The one line that says the program runs without its hot key.
void SayNoKey(const portal::Names& names, const std::string& why) {
  if (gSaidNoKey.exchange(true)) return;
  std::string line =
      std::string(program_invocation_short_name) + ": no global hot key (" + why + ")";
  if (!names.otherwise.empty()) line += "; " + names.otherwise;
  line += "\n";
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line.data(), line.size());
}

QDBusConnection Bus() { return QDBusConnection::sessionBus(); }

class Listener;
Listener* TheListener();

void StopListening(Shortcut& s);

// Lets go of what the exchange holds: the session, the request it waits for, the name.
void LetGo(Shortcut& s) {
  StopListening(s);
  QDBusConnection bus = Bus();
  if (!s.session.isEmpty()) {
    bus.asyncCall(
        QDBusMessage::createMethodCall(s.portal, s.session, kSession, QStringLiteral("Close")));
    s.session.clear();
  }
  if (!s.claim.isEmpty()) {
    QDBusMessage release =
        QDBusMessage::createMethodCall(kBus, kBusPath, kBus, QStringLiteral("ReleaseName"));
    release << s.claim;
    bus.asyncCall(release);
    s.claim.clear();
  }
  s.stage = Stage::Gone;
}

// The portal did not give the key: the program runs without it, and says so once.
void Refuse(const std::shared_ptr<Shortcut>& s, const std::string& why) {
  if (s->stage == Stage::Gone) return;
  LetGo(*s);
  const bool registered = detail::ForgetRefusedHotKey(s->modifiers, s->vk);
  TRACE_CALL("win32", "portal: no global shortcut %s: %s", s->names.id.c_str(), why.c_str());
  if (registered) SayNoKey(s->names, why);
}

// Calls `method` and hands the answer (or the error) to `then`, on the main thread.
void Ask(const QDBusMessage& call, std::function<void(const QDBusMessage&)> then) {
  auto* watch = new QDBusPendingCallWatcher(Bus().asyncCall(call));
  QObject::connect(watch, &QDBusPendingCallWatcher::finished, [watch, then = std::move(then)] {
    watch->deleteLater();
    then(watch->reply());
  });
}

std::string ErrorOf(const QDBusMessage& reply) {
  return S(reply.errorMessage()) + " (" + S(reply.errorName()) + ")";
}

// The path of the request object the portal makes for `token`, known before the call
// so that its Response cannot come before we listen for it.
QString RequestPath(const QString& token) {
  QString sender = Bus().baseService().mid(1);
  sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  return kPortalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

QString NewToken() { return QStringLiteral("orvane_hotkey_") + QString::number(++gTokens); }

void ListenForResponse(Shortcut& s, const QString& path);
void Created(const std::shared_ptr<Shortcut>& s, uint code, const QVariantMap& results);
void Bound(const std::shared_ptr<Shortcut>& s, uint code, const QVariantMap& results);

// Calls a portal method that answers through a request object.
void Request(const std::shared_ptr<Shortcut>& s, QDBusMessage call, const QString& token) {
  const QString predicted = RequestPath(token);
  ListenForResponse(*s, predicted);
  Ask(call, [s, predicted, stage = s->stage, method = call.member()](const QDBusMessage& reply) {
    if (s->stage == Stage::Gone) return;
    if (reply.type() != QDBusMessage::ReplyMessage) {
      Refuse(s, "the desktop portal refused " + S(method) + ": " + ErrorOf(reply));
      return;
    }
    // A portal older than the request paths tells the one it made; unless its Response
    // has come already and the exchange went on.
    const QString path = qvariant_cast<QDBusObjectPath>(reply.arguments().value(0)).path();
    if (s->stage == stage && s->request == predicted && !path.isEmpty() && path != predicted)
      ListenForResponse(*s, path);
  });
}

void CreateSession(const std::shared_ptr<Shortcut>& s) {
  s->stage = Stage::Creating;
  const QString token = NewToken();
  QDBusMessage call = QDBusMessage::createMethodCall(s->portal, kPortalPath, kShortcuts,
                                                     QStringLiteral("CreateSession"));
  call << QVariantMap{{QStringLiteral("handle_token"), token},
                      {QStringLiteral("session_handle_token"), NewToken()}};
  Request(s, call, token);
}

void Created(const std::shared_ptr<Shortcut>& s, uint code, const QVariantMap& results) {
  // A string by the interface, an object path from some portals.
  const QVariant handle = results.value(QStringLiteral("session_handle"));
  const QString session = handle.userType() == qMetaTypeId<QDBusObjectPath>()
                              ? qvariant_cast<QDBusObjectPath>(handle).path()
                              : handle.toString();
  if (code != 0 || session.isEmpty()) {
    Refuse(s, code == 1   ? "the desktop declined a shortcut session"
              : code == 0 ? "the desktop portal gave no session"
                          : "the desktop portal could not make a shortcut session");
    return;
  }
  s->session = session;
  s->stage = Stage::Binding;
  const QString token = NewToken();
  QVariantMap properties{
      {QStringLiteral("description"), QString::fromStdString(s->names.description)},
      {QStringLiteral("preferred_trigger"), Trigger(s->modifiers, s->vk)}};
  PortalShortcuts shortcuts{{QString::fromStdString(s->names.id), properties}};
  QDBusMessage call = QDBusMessage::createMethodCall(s->portal, kPortalPath, kShortcuts,
                                                     QStringLiteral("BindShortcuts"));
  call << QVariant::fromValue(QDBusObjectPath(session)) << QVariant::fromValue(shortcuts)
       << QString() << QVariantMap{{QStringLiteral("handle_token"), token}};
  TRACE_CALL("win32", "portal: session %s, binding %s (\"%s\", %s)", S(session).c_str(),
             s->names.id.c_str(), s->names.description.c_str(),
             S(Trigger(s->modifiers, s->vk)).c_str());
  Request(s, call, token);
}

void Bound(const std::shared_ptr<Shortcut>& s, uint code, const QVariantMap& results) {
  if (code != 0) {
    Refuse(s, code == 1 ? "the desktop declined the shortcut"
                        : "the desktop portal could not bind the shortcut");
    return;
  }
  const auto bound = qdbus_cast<PortalShortcuts>(results.value(QStringLiteral("shortcuts")));
  for (const PortalShortcut& shortcut : bound) {
    if (shortcut.id != QString::fromStdString(s->names.id)) continue;
    s->stage = Stage::Bound;
    TRACE_CALL(
        "win32", "portal: shortcut %s bound to %s", s->names.id.c_str(),
        S(shortcut.properties.value(QStringLiteral("trigger_description")).toString()).c_str());
    return;
  }
  Refuse(s, "the desktop bound no shortcut");
}

class Listener : public QObject {
  Q_OBJECT
 public Q_SLOTS:
  void OnResponse(uint code, const QVariantMap& results, const QDBusMessage& message) {
    for (const auto& s : gShortcuts) {
      if (s->stage == Stage::Gone || s->request != message.path()) continue;
      if (message.service() != s->portal) return;  // only the portal answers for it
      StopListening(*s);
      if (s->stage == Stage::Creating)
        Created(s, code, results);
      else if (s->stage == Stage::Binding)
        Bound(s, code, results);
      return;
    }
  }
  void OnActivated(const QDBusObjectPath& session, const QString& id, qulonglong,
                   const QVariantMap&, const QDBusMessage& message) {
    for (const auto& s : gShortcuts) {
      if (s->stage != Stage::Bound || s->session != session.path() ||
          id != QString::fromStdString(s->names.id) || message.service() != s->portal)
        continue;
      TRACE_CALL("win32", "portal: shortcut %s activated", s->names.id.c_str());
      detail::PostHotKey(s->modifiers, s->vk);
    }
  }
};

Listener* TheListener() {
  static Listener* listener = nullptr;
  if (!listener) {
    listener = new Listener;  // for the life of the process
    // Every sender: the portal's is checked on each signal (naming the portal here
    // would have the bus asked for its owner while we wait).
    Bus().connect(
        QString(), kPortalPath, kShortcuts, QStringLiteral("Activated"), listener,
        SLOT(OnActivated(QDBusObjectPath, QString, qulonglong, QVariantMap, QDBusMessage)));
  }
  return listener;
}

void ListenForResponse(Shortcut& s, const QString& path) {
  StopListening(s);
  s.request = path;
  Bus().connect(QString(), path, kRequest, QStringLiteral("Response"), TheListener(),
                SLOT(OnResponse(uint, QVariantMap, QDBusMessage)));
}

void StopListening(Shortcut& s) {
  if (s.request.isEmpty()) return;
  Bus().disconnect(QString(), s.request, kRequest, QStringLiteral("Response"), TheListener(),
                   SLOT(OnResponse(uint, QVariantMap, QDBusMessage)));
  s.request.clear();
}

void FindPortal(const std::shared_ptr<Shortcut>& s) {
  s->stage = Stage::Finding;
  QDBusMessage call = QDBusMessage::createMethodCall(
      kPortal, kPortalPath, QStringLiteral("org.freedesktop.DBus.Properties"),
      QStringLiteral("Get"));
  call << kShortcuts << QStringLiteral("version");
  Ask(call, [s](const QDBusMessage& reply) {
    if (s->stage == Stage::Gone) return;
    if (reply.type() != QDBusMessage::ReplyMessage) {
      Refuse(s, "the desktop portal offers no global shortcuts: " + ErrorOf(reply));
      return;
    }
    s->portal = reply.service();
    TRACE_CALL("win32", "portal: GlobalShortcuts version %u at %s",
               qvariant_cast<QDBusVariant>(reply.arguments().value(0)).variant().toUInt(),
               S(s->portal).c_str());
    CreateSession(s);
  });
}

void Begin(const std::shared_ptr<Shortcut>& s) {
  if (!Bus().isConnected()) {
    Refuse(s, "there is no session bus");
    return;
  }
  TheListener();
  const QString claim =
      QStringLiteral("org.orvane.HotKey.Mod%1.Key%2").arg(s->modifiers).arg(s->vk);
  QDBusMessage call =
      QDBusMessage::createMethodCall(kBus, kBusPath, kBus, QStringLiteral("RequestName"));
  call << claim << uint(4);  // DBUS_NAME_FLAG_DO_NOT_QUEUE
  Ask(call, [s, claim](const QDBusMessage& reply) {
    const uint result = reply.arguments().value(0).toUInt();
    if (s->stage == Stage::Gone) {
      // Released meanwhile: give the name back too.
      if (result == 1) {
        QDBusMessage release =
            QDBusMessage::createMethodCall(kBus, kBusPath, kBus, QStringLiteral("ReleaseName"));
        release << claim;
        Bus().asyncCall(release);
      }
      return;
    }
    if (reply.type() != QDBusMessage::ReplyMessage || (result != 1 && result != 4)) {
      Refuse(s, reply.type() != QDBusMessage::ReplyMessage
                    ? "the session bus refused the name " + S(claim) + ": " + ErrorOf(reply)
                    : "another program holds the key");
      return;
    }
    s->claim = claim;
    FindPortal(s);
  });
}

}  // namespace

bool AskPortalForKey(UINT modifiers, UINT vk) {
  // Whether there is a bus to ask on, without connecting here: the exchange connects,
  // on the main thread's event loop.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const portal::Names names = portal::NamesOf(modifiers, vk);
  if (!(address && *address) &&
      !(runtime && *runtime && access((std::string(runtime) + "/bus").c_str(), F_OK) == 0)) {
    SayNoKey(names, "there is no session bus to ask the desktop portal on");
    return false;
  }
  Post([modifiers, vk, names] {
    static const bool registered = [] {
      qDBusRegisterMetaType<PortalShortcut>();
      qDBusRegisterMetaType<PortalShortcuts>();
      return true;
    }();
    (void)registered;
    auto s = std::make_shared<Shortcut>();
    s->modifiers = modifiers;
    s->vk = vk;
    s->names = names;
    gShortcuts.push_back(s);
    Begin(s);
  });
  return true;
}

void ReleasePortalKey(UINT modifiers, UINT vk) {
  // At once on the main thread (the program may be ending: its loop runs no more tasks),
  // and nothing here waits.
  const auto release = [modifiers, vk] {
    for (auto it = gShortcuts.begin(); it != gShortcuts.end();) {
      if ((*it)->modifiers == modifiers && (*it)->vk == vk) {
        if ((*it)->stage != Stage::Gone) {
          TRACE_CALL("win32", "portal: shortcut %s given back", (*it)->names.id.c_str());
          LetGo(**it);
        }
        it = gShortcuts.erase(it);
      } else {
        ++it;
      }
    }
  };
  if (detail::OnMainThread())
    release();
  else
    Post(release);
}

}  // namespace win32::view

#include "HotKeyPortal.moc"
