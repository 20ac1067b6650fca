// A PulseAudio server of the test's own, as a desktop's sound server: one null sink
// ("cap") whose monitor can be recorded, on a socket in a scratch folder. Programs
// that play through it with ClientEnvironment() are heard in a recording of the
// monitor, in real time, silence included.
//
//   streamkit::SoundServer pulse;
//   ASSERT_TRUE(pulse.Start()) << pulse.Error();
//   streamkit::MonitorRecorder rec(pulse, dir.File("played.raw"));  // s16le, 2 ch, 44100
//   ... start the program with pulse.ClientEnvironment() ...
//   pulse.Stop();  ...  pulse.Start();   // the server dies and returns on the same socket
//
// The server runs with anonymous access on its own socket only: no D-Bus, no
// autospawn, no modules beyond the sink and the socket.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "tests/streamkit/Process.h"

namespace streamkit {

class SoundServer {
 public:
  SoundServer();
  ~SoundServer() { Stop(); }
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  // Starts the server (again, after Stop) and returns once a client can play through it.
  bool Start();
  // Kills the server at once, as a crash or a restart of the desktop's sound server does.
  void Stop();
  bool Running() const;

  // The server's address, "unix:/.../native".
  std::string Address() const { return "unix:" + socket_; }
  // The variables that point a client (SDL, parec, pactl) at this server and nowhere else.
  Environment ClientEnvironment() const;
  // The same as "NAME=value" entries.
  std::vector<std::string> ClientVariables() const;
  // Why Start failed, with the end of the server's log.
  const std::string& Error() const { return error_; }

 private:
  std::unique_ptr<ScratchDir> dir_;
  std::string socket_;
  mutable Process server_;  // mutable: asking whether it runs reaps it once it ended
  std::string error_;
};

// Records the monitor of the server's sink into a file (raw s16le, 2 channels, 44100 Hz),
// appending; when the server goes and comes back, recording goes on where it stopped.
class MonitorRecorder {
 public:
  MonitorRecorder(const SoundServer& server, const std::string& file);
  ~MonitorRecorder();
  MonitorRecorder(const MonitorRecorder&) = delete;
  MonitorRecorder& operator=(const MonitorRecorder&) = delete;

  // Waits until the recording has begun (the monitor's silence reaches the file).
  bool WaitUntilRecording() const;

 private:
  const std::string file_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace streamkit
