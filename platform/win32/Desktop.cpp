// The desktop view's connection: the Qt application, the wake-up of the main thread's
// message loop, the tasks run on the main thread, and the X11 events we listen to
// (hot keys; the tray host's arrival).
#include <QtGui/qguiapplication_platform.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QEvent>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "platform/trace/Trace.h"
#include "platform/vcl/FormsDesktop.h"
#include "platform/win32/DesktopQt.h"

namespace win32::view {
namespace {

std::atomic<bool> gActive{false};
std::atomic<xcb_connection_t*> gConnection{nullptr};
std::atomic<uint32_t> gRoot{0};
xcb_atom_t gManagerAtom = 0;    // main thread
xcb_atom_t gTraySelection = 0;  // main thread

const QEvent::Type kWakeEvent = QEvent::Type(QEvent::User + 1);
const QEvent::Type kTaskEvent = QEvent::Type(QEvent::User + 2);

// Lives on the main thread and takes the events other threads post to it.
class Pump : public QObject {
 public:
  std::atomic<bool> wakePending{false};
  std::mutex lock;
  std::deque<std::function<void()>> tasks;  // --- protected by lock

  bool event(QEvent* e) override {
    if (e->type() == kWakeEvent) {
      wakePending = false;
      detail::DispatchWhileModal();
      return true;
    }
    if (e->type() == kTaskEvent) {
      for (;;) {
        std::function<void()> task;
        {
          std::lock_guard guard(lock);
          if (tasks.empty()) break;
          task = std::move(tasks.front());
          tasks.pop_front();
        }
        task();
      }
      return true;
    }
    return QObject::event(e);
  }
};

Pump* gPump = nullptr;  // made once by Start, never freed

class XEvents : public QAbstractNativeEventFilter {
 public:
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    auto* ev = static_cast<const xcb_generic_event_t*>(message);
    const uint8_t kind = ev->response_type & 0x7F;
    if (kind == XCB_KEY_PRESS || kind == XCB_KEY_RELEASE) return HandleKeyEvent(message);
    if (kind == XCB_CLIENT_MESSAGE) {
      auto* cm = reinterpret_cast<const xcb_client_message_event_t*>(ev);
      // A new tray host announces itself with MANAGER on the root window. Qt sees the
      // message after us; the icons are made again once it has.
      if (gManagerAtom && cm->type == gManagerAtom && cm->format == 32 &&
          cm->data.data32[1] == gTraySelection)
        Post([] { detail::TrayHostReturned(); });
    }
    return false;
  }
};

xcb_atom_t Intern(xcb_connection_t* c, const std::string& name) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.c_str()), nullptr);
  const xcb_atom_t atom = r ? r->atom : 0;
  free(r);
  return atom;
}

std::string ProgramName() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  std::string name = n > 0 ? std::string(path, size_t(n)) : std::string("orvane");
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Whether Qt can run on a desktop here, before Qt tries and ends the process. Without
// one the window system keeps its model and draws nothing.
bool DesktopReachable() {
  std::string why;
  const forms::DesktopReach reach = forms::ReachDesktop(&why);
  if (reach == forms::DesktopReach::None)
    std::fprintf(stderr, "%s: %s; running without tray icons\n", ProgramName().c_str(),
                 why.c_str());
  return reach == forms::DesktopReach::Display;
}

void ListenToX11() {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection()) return;
  xcb_connection_t* c = x11->connection();
  int screen = 0;
  char* host = nullptr;
  int display = 0;
  if (xcb_parse_display(nullptr, &host, &display, &screen)) free(host);
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return;
  gRoot = it.data->root;
  gManagerAtom = Intern(c, "MANAGER");
  gTraySelection = Intern(c, "_NET_SYSTEM_TRAY_S" + std::to_string(screen));
  gConnection = c;
  static XEvents* filter = new XEvents;  // for the life of the application
  qApp->installNativeEventFilter(filter);
}

// A desktop whose tray speaks StatusNotifierItem: a new watcher on the session bus is
// a panel that restarted. The items are still on the bus; the view says what becomes
// of them.
void ListenToStatusNotifierWatcher() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  auto* watcher = new QDBusServiceWatcher(QStringLiteral("org.kde.StatusNotifierWatcher"), bus,
                                          QDBusServiceWatcher::WatchForRegistration, gPump);
  QObject::connect(watcher, &QDBusServiceWatcher::serviceRegistered, gPump,
                   [] { Post([] { StatusNotifierWatcherCame(); }); });
}

}  // namespace

bool Start() {
  static bool started = false;
  if (started) return gActive;
  started = true;
  if (QCoreApplication* app = QCoreApplication::instance()) {
    // Someone made the application already (the forms of the class library): use it
    // when it can show widgets on a desktop.
    const QString platform = QGuiApplication::platformName();
    if (!qobject_cast<QApplication*>(app) || platform == QLatin1String("offscreen") ||
        platform == QLatin1String("minimal"))
      return false;
  } else {
    if (!DesktopReachable()) return false;
    static std::string name = ProgramName();
    static int argc = 1;
    static char* argv[] = {name.data(), nullptr};
    auto* created = new QApplication(argc, argv);  // for the life of the process
    created->setQuitOnLastWindowClosed(false);
  }
  gPump = new Pump;
  ListenToX11();
  ListenToStatusNotifierWatcher();
  gActive = true;
  TRACE_CALL("win32", "desktop: Qt %s on \"%s\"", qVersion(),
             QGuiApplication::platformName().toUtf8().constData());
  return true;
}

bool XEmbedTrayRuns() {
  xcb_connection_t* c = XConnection();
  if (!c || !gTraySelection) return false;
  xcb_get_selection_owner_reply_t* r =
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, gTraySelection), nullptr);
  const bool owned = r && r->owner != XCB_NONE;
  free(r);
  return owned;
}

bool Active() { return gActive; }
bool IsX11() { return gConnection.load() != nullptr; }
xcb_connection_t* XConnection() { return gConnection.load(); }
uint32_t XRoot() { return gRoot.load(); }

void Wake() {
  if (!gPump) return;
  if (!gPump->wakePending.exchange(true))
    QCoreApplication::postEvent(gPump, new QEvent(kWakeEvent));
}

void ProcessEvents(bool wait) {
  QCoreApplication::processEvents(wait ? QEventLoop::WaitForMoreEvents : QEventLoop::AllEvents);
  // Objects Qt let go of meanwhile (balloons, menus) are freed here, as an event loop would.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void Post(std::function<void()> task) {
  if (!gPump) return;
  {
    std::lock_guard guard(gPump->lock);
    gPump->tasks.push_back(std::move(task));
  }
  QCoreApplication::postEvent(gPump, new QEvent(kTaskEvent));
}

bool CursorPos(POINT* point) {
  const QPoint p = QCursor::pos();
  point->x = p.x();
  point->y = p.y();
  return true;
}

bool SetCursorPos(int x, int y) {
  QCursor::setPos(x, y);
  return true;
}

}  // namespace win32::view
