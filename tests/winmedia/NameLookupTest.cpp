// A close while the runtime is stuck in a name lookup, where no interrupt reaches it.
// The suite runs in a network of its own with only loopback, and its resolver asks a
// name server of the test's own on 127.0.0.1 that reads every question and never
// answers.
#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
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

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "audio/winmedia/TWMStreamedIn.h"
#include "audio/winmedia/WmaReader.h"
#include "tests/streamkit/Process.h"

namespace {

std::string gProblem = "not tried";

std::string Failed(const std::string& what) { return what + ": " + std::strerror(errno); }

size_t ThreadCount() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// A name server that hears every question and answers none.
class SilentNameServer {
 public:
  SilentNameServer() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(53);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      problem_ = Failed("binding 127.0.0.1:53");
      return;
    }
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
          char buf[512];
          if (recv(fd_, buf, sizeof buf, 0) > 0) ++questions_;
        }
      }
    });
  }
  ~SilentNameServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  const std::string& Problem() const { return problem_; }
  int Questions() const { return questions_; }

 private:
  int fd_ = -1;
  std::string problem_;
  std::atomic<bool> stop_{false};
  std::atomic<int> questions_{0};
  std::thread thread_;
};

std::string EnterOwnNetwork() {
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return Failed("unshare");
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return Failed("making the mounts private");
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  if (fd < 0 || ioctl(fd, SIOCGIFFLAGS, &ifr) != 0) return Failed("reading the flags of lo");
  ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
  const bool up = ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  close(fd);
  if (!up) return Failed("bringing lo up");
  static std::unique_ptr<streamkit::ScratchDir> dir;  // lives as long as the mounts
  dir = std::make_unique<streamkit::ScratchDir>("orvane-lookup");
  // One try of two seconds: a thread left in the lookup ends soon after.
  const std::string resolv = dir->File("resolv.conf");
  const std::string hosts = dir->File("hosts");
  if (!streamkit::WriteFile(resolv, "nameserver 127.0.0.1\noptions timeout:2 attempts:1\n") ||
      !streamkit::WriteFile(hosts, "127.0.0.1 localhost\n"))
    return "cannot write the resolver files";
  chmod(resolv.c_str(), 0644);
  chmod(hosts.c_str(), 0644);
  if (mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
    return Failed("putting resolv.conf in place");
  if (mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
    return Failed("putting hosts in place");
  return "";
}

class CountingCallback final : public com::Object<IWMReaderCallback> {
 public:
  HRESULT OnStatus(WMT_STATUS, HRESULT, WMT_ATTR_DATATYPE, BYTE*, void*) override {
    ++calls;
    return S_OK;
  }
  HRESULT OnSample(DWORD, QWORD, QWORD, DWORD, INSSBuffer*, void*) override {
    ++calls;
    return S_OK;
  }
  std::atomic<int> calls{0};
};

class NameLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gProblem.empty()) GTEST_SKIP() << "no network of our own: " << gProblem;
    ASSERT_TRUE(wmf_runtime_loaded);
    dns_ = std::make_unique<SilentNameServer>();
    ASSERT_EQ(dns_->Problem(), "");
    base_ = ThreadCount();  // with the name server's thread (and any of the tools')
  }
  void TearDown() override { dns_.reset(); }

  size_t base_ = 0;
  std::unique_ptr<SilentNameServer> dns_;
};

TEST_F(NameLookup, CloseReturnsWhileTheLookupHangsAndNothingIsReportedAfter) {
  com::ComPtr<IWMReader> reader;
  ASSERT_EQ(WMCreateReader(nullptr, WMT_RIGHT_PLAYBACK, reader.put()), S_OK);
  auto cb = com::Make<CountingCallback>();
  ASSERT_EQ(reader->Open(u"http://station.test/live", cb.get(), nullptr), S_OK);
  ASSERT_TRUE(streamkit::WaitUntil([&] { return dns_->Questions() > 0; }));
  // The lookup runs for two seconds yet; the close does not wait for it.
  EXPECT_EQ(reader->Close(), S_OK);
  EXPECT_GT(ThreadCount(), base_) << "the lookup had already ended: nothing was shown";
  reader = nullptr;
  const int calls = cb->calls;
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(streamkit::WaitUntil([&] { return ThreadCount() <= base_; }));
  EXPECT_EQ(cb->calls, calls) << "a report came after the close";
}

TEST_F(NameLookup, TheInputGivesUpAtItsLimitAndClosesPromptly) {
  TWMStreamedIn in(nullptr);
  in.EnableHTTP = in.EnableTCP = in.EnableUDP = true;
  in.MaxWaitMilliseconds = 500;
  in.SetFileName("http://station.test/live");
  EXPECT_FALSE(in.CheckStream());
  in.SetFileName("");
  EXPECT_TRUE(streamkit::WaitUntil([&] { return ThreadCount() <= base_; }));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  gProblem = EnterOwnNetwork();
  wmf_load_runtime();
  return RUN_ALL_TESTS();
}
