// Suites whose program would reach out to the stations of its built-in lists (public
// hosts) run in a network of their own that has only loopback, and a mount namespace of
// their own where the stations' host names can be put on loopback.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace streamkit {

// Names that are not in the hosts file are asked of a name server on 127.0.0.1:53 (a
// NameServer of the suite's own), with the resolver's patience given here.
struct LoopbackResolver {
  int timeoutSeconds = 30;  // per question (the resolver allows 30 at the most)
  int attempts = 5;         // (at the most 5)
};

// Enters a network and mount namespace of the process's own, with only loopback up; the
// given host names resolve to 127.0.0.1 there, and ports below 1024 are open to every
// user. Without a resolver, names outside the hosts file are not found. Called first
// thing in main, before any thread exists. Returns why it could not ("" when it did).
std::string EnterOwnNetwork(const std::vector<std::string>& hostNames = {},
                            const std::optional<LoopbackResolver>& resolver = std::nullopt);

// "" once the process runs in its own network; else why not ("not tried" before).
const std::string& OwnNetworkProblem();

// A name server on 127.0.0.1:53 of the own network: it hears every question and answers
// none (a resolver waits as long as it is patient), except "no such name" for names
// that begin with "unknown".
class NameServer {
 public:
  NameServer();
  ~NameServer();
  NameServer(const NameServer&) = delete;
  NameServer& operator=(const NameServer&) = delete;

  // Why it could not start; "" when it serves.
  const std::string& Problem() const { return problem_; }
  bool WasAsked(const std::string& name) const;
  size_t Questions() const;

 private:
  void Serve();

  int fd_ = -1;
  std::string problem_;
  std::atomic<bool> stopping_{false};  // atomic: read by the server's thread
  std::thread thread_;
  mutable std::mutex lock_;
  std::vector<std::string> asked_;  // --- protected by lock_
};

// The exit status CTest reads as "skipped" (SKIP_RETURN_CODE of the suites).
constexpr int kSkippedStatus = 77;

// Runs the tests; when all that ran passed but some were skipped, the status is
// kSkippedStatus, so the skip shows in CTest's summary.
int RunAllTestsShowingSkips();

}  // namespace streamkit
