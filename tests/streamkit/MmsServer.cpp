#include "tests/streamkit/MmsServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace streamkit {
namespace {

bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

}  // namespace

bool MmsServer::Start(const std::string& wmaFile, const std::string& title) {
  Stop();
  dir_ = std::make_unique<ScratchDir>("orvane-mms");
  // VLC runs as nobody: its folder and file must be readable to it.
  chmod(dir_->Path().c_str(), 0755);
  const std::string file = dir_->File("stream.wma");
  if (!WriteFile(file, ReadFile(wmaFile))) {
    error_ = "cannot copy " + wmaFile;
    return false;
  }
  chmod(file.c_str(), 0644);
  port_ = FreePort();
  std::vector<std::string> argv;
  if (geteuid() == 0) argv = {"runuser", "-u", "nobody", "--"};
  for (const char* a : {"cvlc", "--intf", "dummy", "--no-media-library", "--loop"})
    argv.emplace_back(a);
  argv.push_back(file);
  argv.push_back("--sout");
  // The ASF header's content description: VLC takes its title from the muxer's option.
  const std::string mux = title.empty() ? "asfh" : "asfh{title=\"" + title + "\"}";
  argv.push_back("#std{access=mmsh,mux=" + mux + ",dst=127.0.0.1:" + std::to_string(port_) + "}");
  if (!vlc_.Start(argv, dir_->File("vlc.log"))) {
    error_ = "cannot start cvlc";
    return false;
  }
  // The port opens before the stream's header is ready: wait for a listener to get data.
  const bool up = WaitUntil([&] {
    if (!vlc_.IsRunning()) return true;
    return Accepts(port_) && !HttpGet(port_, "/", {}, 64, std::chrono::seconds(2)).body.empty();
  });
  if (!up || !vlc_.IsRunning()) {
    error_ = "VLC did not come up: " + ReadFile(dir_->File("vlc.log"));
    Stop();
    return false;
  }
  return true;
}

void MmsServer::Stop() {
  vlc_.Kill();
  dir_.reset();
}

std::string MmsServer::Url(const std::string& scheme, const std::string& rest) const {
  return scheme + "://127.0.0.1:" + std::to_string(port_) + "/" + rest;
}

}  // namespace streamkit
