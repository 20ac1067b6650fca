// Power and network notices; see SystemNotices.h.
#include "platform/win32/SystemNotices.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <utility>

#include "platform/trace/Trace.h"
#include "platform/win32/Detail.h"
#include "platform/win32/SystemNoticesView.h"
#include "platform/win32/WinUser.h"

namespace win32 {
namespace detail {

namespace {

const char kLogin[] = "org.freedesktop.login1";
const char kLoginPath[] = "/org/freedesktop/login1";
const char kLoginManager[] = "org.freedesktop.login1.Manager";

// A burst of network changes is told once, this long after its first notice.
constexpr int kSettleMs = 300;

// Reads the kernel's notices of links, addresses and routes on a thread of its own.
class NetworkWatch {
 public:
  NetworkWatch(HWND window, UINT message) : window_(window), message_(message) {}
  ~NetworkWatch() { Stop(); }

  bool Start() {
    // Non-blocking, since the inner loop in Run reads until recv has nothing left; a blocking
    // socket would hold the thread there, deaf to the wake pipe.
    fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd_ < 0) return false;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    // Binding with these groups is the subscription itself. The kernel then sends changes only,
    // not the present state.
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE |
                        RTMGRP_IPV6_ROUTE;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
      Stop();
      return false;
    }
    // Started last: the descriptors are set before the thread reads them, and a failed Start
    // leaves no thread to join.
    thread_ = std::thread([this] { Run(); });
    return true;
  }

  // Also cleans up after a half-done Start. The byte wakes poll, which may be waiting without
  // limit.
  void Stop() {
    if (thread_.joinable()) {
      const char byte = 0;
      (void)!::write(wake_[1], &byte, 1);
      thread_.join();
    }
    // Closed only after the join, as the thread still polls them until then. The exchange to -1
    // makes a second Stop harmless.
    for (int* fd : {&fd_, &wake_[0], &wake_[1]})
      if (*fd >= 0) ::close(std::exchange(*fd, -1));
  }

 private:
  void Run() {
    trace::SetThreadName("win32[network]");
    bool pending = false;  // a change waits to be told
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      // With nothing pending it waits without limit. Otherwise each wake-up by the socket starts
      // the wait afresh: notices at 0, 200 and 400 ms give one message at about 700 ms.
      if (::poll(fds, 2, pending ? kSettleMs : -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Looked at before the socket, so stopping drops a change still waiting to be told.
      if (fds[1].revents != 0) return;
      if (fds[0].revents == 0) {
        // The burst has settled.
        pending = false;
        TRACE_CALL("win32", "network: an interface, address or default route came: told");
        PostMessageA(window_, message_, 0, 0);
        continue;
      }
      alignas(nlmsghdr) char buffer[16384];
      for (;;) {
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        if (Read(buffer, size_t(n))) pending = true;
      }
    }
  }

  // Whether the notices in `data` tell of a network that may have come back.
  bool Read(const char* data, size_t size) {
    bool back = false;
    int left = int(size);
    // One datagram may hold several notices; NLMSG_NEXT takes each one's aligned length off
    // `left`.
    for (auto* h = reinterpret_cast<const nlmsghdr*>(data); NLMSG_OK(h, left);
         h = NLMSG_NEXT(h, left)) {
      switch (h->nlmsg_type) {
        case RTM_NEWADDR:
          back = true;
          break;
        case RTM_NEWROUTE: {
          const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(h));
          // A prefix length of 0 matches every destination, which makes it a default route; a
          // route to a /24 subnet has 24 and is passed over.
          if (route->rtm_dst_len == 0 && route->rtm_table == RT_TABLE_MAIN &&
              route->rtm_type == RTN_UNICAST)
            back = true;
          break;
        }
        case RTM_NEWLINK: {
          const auto* link = static_cast<const ifinfomsg*>(NLMSG_DATA(h));
          const bool up = (link->ifi_flags & IFF_UP) && (link->ifi_flags & IFF_RUNNING);
          // An index not seen before starts as false, so an interface whose first notice shows it
          // up counts as come back. Up, up, down, up gives true, false, false, true.
          bool& was = linkUp_[link->ifi_index];
          if (up && !was) back = true;
          was = up;
          break;
        }
        case RTM_DELLINK:
          // Forgotten, so that a later interface with the same index starts as down.
          linkUp_.erase(static_cast<const ifinfomsg*>(NLMSG_DATA(h))->ifi_index);
          break;
        default:
          break;
      }
    }
    return back;
  }

  const HWND window_;
  const UINT message_;
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  std::map<int, bool> linkUp_;  // the watch thread's
  std::thread thread_;
};

// Set only once Start has succeeded; its destructor joins the thread.
std::unique_ptr<NetworkWatch> Network;  // main thread
std::unique_ptr<SleepWatch> Sleep;      // main thread

}  // namespace

bool SleepWatch::Listen() {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) return false;
  // Qt finds the slot by this text at run time, so a renamed slot or changed argument still
  // compiles but no longer connects.
  return bus.connect(kLogin, kLoginPath, kLoginManager, "PrepareForSleep", this,
                     SLOT(PrepareForSleep(bool)));
}

// logind sends true before the sleep and false after it.
void SleepWatch::PrepareForSleep(bool start) {
  TRACE_CALL("win32", "logind: PrepareForSleep(%s)", start ? "true" : "false");
  PostMessageA(window_, WM_POWERBROADCAST, start ? PBT_APMSUSPEND : PBT_APMRESUMEAUTOMATIC, 0);
}

}  // namespace detail

// The old watches end first, so two never run together. Either half may fail without stopping the
// other.
void WatchSystemNotices(HWND window, UINT networkMessage) {
  EndSystemNotices();
  detail::EnsureStarted();
  auto network = std::make_unique<detail::NetworkWatch>(window, networkMessage);
  if (network->Start())
    detail::Network = std::move(network);
  else
    TRACE_CALL("win32", "network: no rtnetlink socket (%s): changes are not seen",
               std::strerror(errno));
  auto sleep = std::make_unique<detail::SleepWatch>(window);
  if (sleep->Listen())
    detail::Sleep = std::move(sleep);
  else
    TRACE_CALL("win32", "logind: no system bus: sleep and resume are not seen");
}

void EndSystemNotices() {
  // Once this returns the thread has ended and posts no more, though a message posted earlier may
  // still be in the queue.
  detail::Network.reset();
  detail::Sleep.reset();
}

}  // namespace win32
