// VLC's stream output serving a Windows Media file over MMS-over-HTTP (ASF), on a free
// loopback port, run as the unprivileged user "nobody" when the tests run as root:
//
//   streamkit::MmsServer mms;
//   ASSERT_TRUE(mms.Start(wmaFile)) << mms.Error();
//   play("mms://127.0.0.1:" + std::to_string(mms.Port()) + "/");
//
// The file plays in a loop; VLC drops its listeners when it starts the file again, so
// a file longer than the test's use of it keeps them. Stop (or the destructor)
// ends VLC.
#pragma once

#include <memory>
#include <string>

#include "tests/streamkit/Process.h"

namespace streamkit {

class MmsServer {
 public:
  MmsServer() = default;
  ~MmsServer() { Stop(); }
  MmsServer(const MmsServer&) = delete;
  MmsServer& operator=(const MmsServer&) = delete;

  // Serves a copy of the WMA (ASF) file; returns once the port takes connections. A
  // `title` (plain ASCII, no quotes) goes into the ASF header VLC sends, as a station's
  // title does.
  bool Start(const std::string& wmaFile, const std::string& title = "");
  void Stop();
  int Port() const { return port_; }
  // "scheme://127.0.0.1:PORT/rest"
  std::string Url(const std::string& scheme, const std::string& rest = "") const;
  const std::string& Error() const { return error_; }

 private:
  std::unique_ptr<ScratchDir> dir_;
  Process vlc_;
  int port_ = -1;
  std::string error_;
};

}  // namespace streamkit
