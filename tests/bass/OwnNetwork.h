// A network of the suite's own, with only loopback, whose name server (on 127.0.0.1:53)
// never answers, except "no such name" for names that begin with "unknown".
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/streamkit/Process.h"

namespace basstest {

// Moves the process into a network and mount namespace of its own with only loopback,
// and puts a resolv.conf, hosts and nsswitch.conf of its own in place. Empty when done,
// else why not (the suite then skips what needs it).
std::string EnterOwnNetwork();

class NameServer {
 public:
  NameServer();
  ~NameServer();
  NameServer(const NameServer&) = delete;
  NameServer& operator=(const NameServer&) = delete;

  const std::string& Problem() const { return problem_; }
  // Whether a query for `name` came.
  bool WasAsked(const std::string& name) const;

 private:
  void Serve();

  int fd_ = -1;
  std::string problem_;
  std::atomic<bool> stopping_{false};  // atomic: read by the server's thread
  std::thread thread_;
  mutable std::mutex lock_;
  std::vector<std::string> asked_;  // --- protected by lock_
};

// What the stall suite's main sets up for its tests.
inline constexpr int kNetTimeoutMs = 1500;  // ORVANE_BASS_NET_TIMEOUT of the suite
extern std::string gNetworkProblem;         // empty when the own network is there
extern NameServer* gNames;
extern streamkit::ScratchDir* gDir;
extern std::string gToneMp3;  // a few seconds of MP3
std::string TracePath();      // the suite's call trace

}  // namespace basstest
