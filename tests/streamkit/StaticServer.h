// A plain static web server on a free loopback port (Python's http.server) over a
// scratch folder of its own, for playlists as a web site hands them out, and a live
// HLS stream of a tone written into that folder by ffmpeg's hls muxer:
//
//   streamkit::StaticServer web;
//   ASSERT_TRUE(web.Start()) << web.Error();
//   web.Put("radio.pls", "[playlist]\nFile1=" + ice.Url("/a.mp3") + "\n");
//   ASSERT_TRUE(web.StartHls("live", 440)) << web.Error();   // serves /live/index.m3u8
//   play(web.Url("/radio.pls"));  play(web.Url("/live/index.m3u8"));
//
// Content types come from the file's extension (.pls audio/x-scpls, .m3u audio/mpegurl,
// .m3u8 application/vnd.apple.mpegurl, .xspf application/xspf+xml, unknown ones
// application/octet-stream). Stop (or the destructor) ends the server and the muxers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/streamkit/Process.h"

namespace streamkit {

class StaticServer {
 public:
  StaticServer() = default;
  ~StaticServer() { Stop(); }
  StaticServer(const StaticServer&) = delete;
  StaticServer& operator=(const StaticServer&) = delete;

  // Returns once the server answers.
  bool Start();
  void Stop();
  // Writes a file the server hands out at "/<name>".
  bool Put(const std::string& name, const std::string& body) const;
  // A live HLS stream of a sine tone at "/<name>/index.m3u8": segments of a second,
  // five in the playlist, old ones deleted. Returns once the playlist lists three.
  bool StartHls(const std::string& name, int frequency);
  int Port() const { return port_; }
  std::string Url(const std::string& path) const;
  const std::string& Folder() const { return dir_->Path(); }
  const std::string& Error() const { return error_; }

 private:
  std::unique_ptr<ScratchDir> dir_;
  Process server_;
  std::vector<Process> muxers_;
  int port_ = -1;
  std::string error_;
};

}  // namespace streamkit
