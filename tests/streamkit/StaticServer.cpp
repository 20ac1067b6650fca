/*
 * Serves files over loopback HTTP from a scratch folder, where a test puts fixed files and ffmpeg
 * keeps rewriting live HLS playlists. Start creates the folder and picks the port that the other
 * calls build on, so it comes first. Both start calls wait for real output, and on failure leave
 * the program's log or start error in error_.
 */
#include "tests/streamkit/StaticServer.h"

#include <sys/stat.h>

#include <algorithm>

namespace streamkit {

bool StaticServer::Start() {
  dir_ = std::make_unique<ScratchDir>("orvane-static");
  port_ = FreePort();
  const std::string www = dir_->File("www");
  ::mkdir(www.c_str(), 0755);
  if (!server_.Start({"python3", "-m", "http.server", std::to_string(port_), "--bind",
                      "127.0.0.1", "--directory", www},
                     dir_->File("server.log"))) {
    error_ = "cannot start python3: " + server_.StartError();
    return false;
  }
  // A server that dies ends the wait too, so a failed start need not use up the limit; the
  // IsRunning check after it tells a death from an answer.
  if (!WaitUntil([&] { return HttpGet(port_, "/").status == 200 || !server_.IsRunning(); }) ||
      !server_.IsRunning()) {
    error_ = "the static server did not come up: " + ReadFile(dir_->File("server.log"));
    Stop();
    return false;
  }
  return true;
}

void StaticServer::Stop() {
  for (Process& m : muxers_) m.Kill();
  muxers_.clear();
  server_.Kill();
}

bool StaticServer::Put(const std::string& name, const std::string& body) const {
  return WriteFile(dir_->File("www/" + name), body);
}

bool StaticServer::StartHls(const std::string& name, int frequency) {
  const std::string folder = dir_->File("www/" + name);
  ::mkdir(folder.c_str(), 0755);
  const std::string log = dir_->File("hls-" + name + ".log");
  Process muxer;
  if (!muxer.Start({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re", "-f",
                    "lavfi", "-i", "sine=frequency=" + std::to_string(frequency) +
                    ":sample_rate=44100", "-ac", "2", "-c:a", "aac", "-b:a", "96k", "-f", "hls",
                    "-hls_time", "1", "-hls_list_size", "5", "-hls_flags", "delete_segments",
                    "-hls_segment_filename", folder + "/seg%05d.ts", folder + "/index.m3u8"},
                   log)) {
    error_ = "cannot start ffmpeg: " + muxer.StartError();
    return false;
  }
  const std::string playlist = folder + "/index.m3u8";
  // The playlist has one #EXTINF tag per segment, and -re holds ffmpeg to real time, so three
  // segments take about three seconds.
  const bool live = WaitUntil([&] {
    const std::string text = ReadFile(playlist);
    size_t segments = 0;
    for (size_t at = text.find("#EXTINF"); at != std::string::npos;
         at = text.find("#EXTINF", at + 1))
      ++segments;
    return segments >= 3 || !muxer.IsRunning();
  });
  if (!live || !muxer.IsRunning()) {
    error_ = "the HLS stream did not start: " + ReadFile(log);
    return false;
  }
  // Until this move the local Process owns ffmpeg and kills it on the early returns; afterwards it
  // lives until Stop.
  muxers_.push_back(std::move(muxer));
  return true;
}

std::string StaticServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace streamkit
