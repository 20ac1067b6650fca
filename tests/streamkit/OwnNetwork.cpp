#include "tests/streamkit/OwnNetwork.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "tests/streamkit/Process.h"

namespace streamkit {
namespace {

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

}  // namespace

std::string EnterOwnNetwork(const std::vector<std::string>& hostNames) {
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
  std::string hosts = "127.0.0.1 localhost\n::1 localhost\n";
  if (!hostNames.empty()) {
    hosts += "127.0.0.1";
    for (const std::string& name : hostNames) hosts += " " + name;
    hosts += "\n";
  }
  const std::string hostsFile = dir->File("hosts");
  if (!WriteFile(hostsFile, hosts)) return gProblem = "cannot write the hosts file";
  chmod(hostsFile.c_str(), 0644);
  if (mount(hostsFile.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
    return gProblem = Failed("putting the hosts file over /etc/hosts");
  return gProblem = "";
}

const std::string& OwnNetworkProblem() { return gProblem; }

int RunAllTestsShowingSkips() {
  const int status = RUN_ALL_TESTS();
  if (status == 0 && ::testing::UnitTest::GetInstance()->skipped_test_count() > 0)
    return kSkippedStatus;
  return status;
}

}  // namespace streamkit
