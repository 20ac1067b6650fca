#include "tests/streamkit/SoundServer.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>

namespace streamkit {

SoundServer::SoundServer() : dir_(std::make_unique<ScratchDir>("orvane-pulse")) {
  socket_ = dir_->File("native");
  std::filesystem::create_directories(dir_->File("home"));
  std::filesystem::create_directories(dir_->File("runtime"));
  ::chmod(dir_->File("runtime").c_str(), 0700);
  // Clients never start a server of their own when ours is away.
  WriteFile(dir_->File("client.conf"), "autospawn = no\n");
}

Environment SoundServer::ClientEnvironment() const {
  return {{"PULSE_SERVER", Address()},
          {"PULSE_CLIENTCONFIG", dir_->File("client.conf")},
          {"PULSE_SINK", "cap"},
          {"SDL_AUDIODRIVER", "pulseaudio"},
          {"SDL_DISKAUDIOFILE", std::nullopt}};
}

std::vector<std::string> SoundServer::ClientVariables() const {
  std::vector<std::string> out;
  for (const auto& [name, value] : ClientEnvironment())
    out.push_back(name + "=" + value.value_or(""));
  return out;
}

bool SoundServer::Start() {
  error_.clear();
  std::filesystem::remove(socket_);
  const std::string log = dir_->File("pulseaudio.log");
  Launch launch;
  launch.environment = {{"HOME", dir_->File("home")},
                        {"XDG_RUNTIME_DIR", dir_->File("runtime")},
                        {"XDG_CONFIG_HOME", dir_->File("home")},
                        {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
                        {"DISPLAY", std::nullopt},
                        {"PULSE_SERVER", std::nullopt}};
  launch.folder = dir_->Path();
  const bool started =
      server_.Start({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                     "--use-pid-file=no", "--disallow-exit", "--log-target=stderr", "-L",
                     "module-null-sink sink_name=cap rate=44100 channels=2 format=s16le", "-L",
                     "module-native-protocol-unix auth-anonymous=1 socket=" + socket_},
                    log, launch);
  if (!started) {
    error_ = "pulseaudio: " + server_.StartError();
    return false;
  }
  Environment client = ClientEnvironment();
  const bool ready = WaitUntil(
      [&] {
        if (!server_.IsRunning()) return true;
        return RunToEnd({"pactl", "info"}, client, std::chrono::seconds(10)).status == 0;
      },
      std::chrono::seconds(30), std::chrono::milliseconds(50));
  if (!ready || !server_.IsRunning()) {
    const std::string text = ReadFile(log);
    error_ =
        "pulseaudio did not come up: " + text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
    server_.Kill();
    return false;
  }
  return true;
}

void SoundServer::Stop() { server_.Kill(); }

bool SoundServer::Running() const { return server_.IsRunning(); }

MonitorRecorder::MonitorRecorder(const SoundServer& server, const std::string& file) : file_(file) {
  Environment client = server.ClientEnvironment();
  thread_ = std::thread([this, client] {
    while (!stop_) {
      // One parec while the server is there; a new one once it is back. It asks for no
      // latency of its own, as a listener's recorder does: a low-latency client would
      // hold the sink at a short latency, and a new stream would then start at once,
      // where on a sink of its own it waits for the sink's long block to end.
      Process parec;
      if (parec.Start({"parec", "--device=cap.monitor", "--format=s16le", "--rate=44100",
                       "--channels=2", "--raw"},
                      file_, Launch{client, "", "/dev/null"})) {
        while (!stop_ && parec.IsRunning())
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
}

MonitorRecorder::~MonitorRecorder() {
  stop_ = true;
  thread_.join();
}

bool MonitorRecorder::WaitUntilRecording() const {
  return WaitUntil([&] {
    struct stat st {};
    return ::stat(file_.c_str(), &st) == 0 && st.st_size > 0;
  });
}

}  // namespace streamkit
