/*
 * Moves the process into network and mount namespaces of its own, then lays prepared files over
 * the system's name lookup files so that chosen names lead to loopback. EnterOwnNetwork stops at
 * the first step that fails and leaves the reason in gProblem, which OwnNetworkProblem hands out
 * later. A NameServer belongs after it, so that port 53 is the new network's; its thread records
 * the questions under a lock while the tests read them.
 */
#include "tests/streamkit/OwnNetwork.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <tuple>

#include "tests/streamkit/Process.h"

namespace streamkit {
namespace {

// Not empty at first, so a program that never called EnterOwnNetwork does not look as if it had
// succeeded.
std::string gProblem = "not tried";

std::string Failed(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string BringLoopbackUp() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Failed("socket");
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  std::string problem;
  if (ioctl(fd, SIOCGIFFLAGS, &ifr) != 0) {
    problem = Failed("reading the flags of lo");
  } else {
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    if (ioctl(fd, SIOCSIFFLAGS, &ifr) != 0) problem = Failed("bringing lo up");
  }
  close(fd);
  return problem;
}

std::string PutOver(const ScratchDir& dir, const std::string& name, const std::string& text,
                    const std::string& target) {
  const std::string file = dir.File(name);
  if (!WriteFile(file, text)) return "cannot write " + file;
  // Other users, such as a server running as nobody, must be able to read the file through the
  // mount.
  chmod(file.c_str(), 0644);
  if (mount(file.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
    return Failed("putting " + name + " over " + target);
  return "";
}

// The name asked in a DNS query ("\x07unknown\x04test\x00" -> "unknown.test"); empty
// when malformed. *end is where the question ends.
std::string QueryName(const uint8_t* p, size_t n, size_t* end) {
  std::string name;
  // The question starts after the 12-byte DNS header.
  size_t i = 12;
  while (i < n && p[i] != 0) {
    const size_t len = p[i];
    // A length above 63 is not a plain label, and a label must end inside the packet.
    if (len > 63 || i + 1 + len > n) return "";
    if (!name.empty()) name += '.';
    name.append(reinterpret_cast<const char*>(p + i + 1), len);
    i += 1 + len;
  }
  // Five bytes must remain: one zero, two of type, two of class. For "unknown.test" the zero is at
  // 25, so the question ends at 30.
  if (i + 5 > n) return "";
  *end = i + 5;  // the zero label, the type and the class
  return name;
}

}  // namespace

std::string EnterOwnNetwork(const std::vector<std::string>& hostNames,
                            const std::optional<LoopbackResolver>& resolver) {
  // Moves only the calling thread; threads and children made later inherit the namespaces, while
  // an already running thread would stay in the old network.
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
    return gProblem = Failed("unshare(CLONE_NEWNET | CLONE_NEWNS)");
  // From here on nothing mounted leaves this process and its children.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return gProblem = Failed("making the mounts private");
  if (std::string problem = BringLoopbackUp(); !problem.empty()) return gProblem = problem;
  // A stream server that runs unprivileged may take a station's port 80 too: this
  // network is ours alone.
  const int sysctl = open("/proc/sys/net/ipv4/ip_unprivileged_port_start", O_WRONLY | O_CLOEXEC);
  const bool lowPortsOpen = sysctl >= 0 && write(sysctl, "0\n", 2) == 2;
  if (sysctl >= 0) close(sysctl);
  if (!lowPortsOpen) return gProblem = Failed("opening the low ports of the own network");
  static std::unique_ptr<ScratchDir> dir;  // lives as long as the mount
  dir = std::make_unique<ScratchDir>("orvane-own-net");
  // The whole hosts file is covered, so localhost has to be listed again.
  std::string hosts = "127.0.0.1 localhost\n::1 localhost\n";
  if (!hostNames.empty()) {
    hosts += "127.0.0.1";
    for (const std::string& name : hostNames) hosts += " " + name;
    hosts += "\n";
  }
  std::vector<std::tuple<std::string, std::string, std::string>> files = {
      {"hosts", hosts, "/etc/hosts"}};
  if (resolver) {
    files.emplace_back(
        "resolv.conf",
        "nameserver 127.0.0.1\noptions timeout:" + std::to_string(resolver->timeoutSeconds) +
            " attempts:" + std::to_string(resolver->attempts) + "\n",
        "/etc/resolv.conf");
    // Limits lookups to the hosts file and DNS, so no other configured source answers first.
    files.emplace_back("nsswitch.conf", "hosts: files dns\n", "/etc/nsswitch.conf");
  }
  for (const auto& [name, text, target] : files)
    if (std::string problem = PutOver(*dir, name, text, target); !problem.empty())
      return gProblem = problem;
  return gProblem = "";
}

NameServer::NameServer() {
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(53);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    problem_ = Failed("binding the name server to 127.0.0.1:53");
    return;
  }
  thread_ = std::thread([this] { Serve(); });
}

// Serve notices the flag within about 50 ms, its poll timeout. The socket is closed only after the
// join, as the thread still uses it until then.
NameServer::~NameServer() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) close(fd_);
}

void NameServer::Serve() {
  while (!stopping_.load()) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    uint8_t q[1500];
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    const ssize_t n = recvfrom(fd_, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 12) continue;
    size_t end = 0;
    const std::string name = QueryName(q, size_t(n), &end);
    {
      // Recorded before any reply, so a client that has its answer will find the name in WasAsked.
      // A malformed question counts too, as an empty name.
      std::lock_guard guard(lock_);
      asked_.push_back(name);
    }
    if (name.rfind("unknown", 0) != 0) continue;  // silent: the resolver waits and waits
    q[2] = 0x81;                                  // an answer to a recursive query
    q[3] = 0x83;                                  // recursion available; no such name
    // Clears the answer, authority and additional counts. The reply ends after the question, so
    // extra records of the query are cut off and must not be counted.
    std::memset(q + 6, 0, 6);
    sendto(fd_, q, end, 0, reinterpret_cast<sockaddr*>(&from), fromLen);
  }
}

bool NameServer::WasAsked(const std::string& name) const {
  std::lock_guard guard(lock_);
  for (const std::string& n : asked_)
    if (n == name) return true;
  return false;
}

size_t NameServer::Questions() const {
  std::lock_guard guard(lock_);
  return asked_.size();
}

const std::string& OwnNetworkProblem() { return gProblem; }

int RunAllTestsShowingSkips() {
  const int status = RUN_ALL_TESTS();
  // A failure keeps its own status; skips matter only when it is 0.
  if (status == 0 && ::testing::UnitTest::GetInstance()->skipped_test_count() > 0)
    return kSkippedStatus;
  return status;
}

}  // namespace streamkit
