// A real icecast2 on a free loopback port, fed by the ffmpeg command line with endless
// sine tones, one mount per tone:
//
//   streamkit::IcecastServer ice;
//   ASSERT_TRUE(ice.Start({{"/a.mp3", streamkit::Codec::Mp3, 440},
//                          {"/b.ogg", streamkit::Codec::OggVorbis, 1000, 48000, 1}}))
//       << ice.Error();
//   play(ice.Url("/a.mp3"));
//
// Start returns once every mount is live. Everything it started (server and feeders)
// is killed by Stop or the destructor, also when a test fails. Icecast refuses to run
// as root, so as root the server runs as "nobody" (setpriv) in its scratch folder.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/streamkit/Process.h"
#include "tests/streamkit/Tones.h"

namespace streamkit {

struct Mount {
  std::string name;  // "/tone.mp3"
  Codec codec = Codec::Mp3;
  int frequency = 440;
  int rate = 44100;
  int channels = 2;
  std::string streamName;  // icy-name header the server hands out (default: the mount)
  std::string title;       // title tag of Ogg streams (empty: none)
};

// More of the server, when a test needs it: fixed loopback ports to listen on besides
// its free one (a station's own port: below 1024 only where the test may bind there),
// and request paths that play a mount under another name ({"/", "/live.mp3"}).
struct IcecastOptions {
  std::vector<int> extraPorts;
  std::vector<std::pair<std::string, std::string>> aliases;
};

class IcecastServer {
 public:
  IcecastServer() = default;
  ~IcecastServer() { Stop(); }
  IcecastServer(const IcecastServer&) = delete;
  IcecastServer& operator=(const IcecastServer&) = delete;

  bool Start(const std::vector<Mount>& mounts, const IcecastOptions& options = {});
  void Stop();
  // Ends the feeder of one mount: listeners see their stream end.
  void StopMount(const std::string& mount);

  int Port() const { return port_; }
  std::string Url(const std::string& mount) const;
  // Sets the in-band title (ICY StreamTitle) of an MP3 mount through the admin interface.
  bool SetTitle(const std::string& mount, const std::string& title);
  // Why Start failed, with the end of the server's log.
  const std::string& Error() const { return error_; }

 private:
  bool MountLive(const std::string& mount) const;

  std::unique_ptr<ScratchDir> dir_;
  Process server_;
  std::vector<std::pair<std::string, Process>> feeders_;
  int port_ = -1;
  std::string sourcePassword_, adminPassword_;
  std::string error_;
};

}  // namespace streamkit
