// A small HTTP server of the tests' own on a free loopback port, for the faults a real
// station server rarely shows on demand: it answers each path with a Reply chosen by
// the test, and records every request it receives (HTTP or not).
//
//   streamkit::FaultServer http;
//   http.Route("/stall", streamkit::Reply::Stall());
//   http.Route("/tone.mp3", streamkit::Reply::Live("audio/mpeg", mp3Bytes));
//   open(http.Url("/stall"));
//
// Unknown paths get 404 (or the reply set for all others). Stop (or the destructor) closes
// every connection, also the stalled ones, and joins the server's threads.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace streamkit {

struct Reply {
  std::string head;                      // sent verbatim first (status line and headers)
  std::string body;                      // sent after the head
  bool loop = false;                     // send the body again and again (a live stream)
  size_t dropAfter = std::string::npos;  // close after this many body bytes
  bool stallAfter = false;               // after head and body, keep the connection silent
  bool endlessHeaders = false;           // after head, send header lines forever
  int delayMs = 0;                       // wait this long after the request before answering

  // 200 with the body, then close.
  static Reply Ok(const std::string& contentType, const std::string& body);
  // 200, then the body over and over until the client or the server goes.
  static Reply Live(const std::string& contentType, const std::string& body);
  // Accepts and reads the request, then never answers.
  static Reply Stall();
  // Sends 200 and the headers, then nothing.
  static Reply StallAfterHeaders(const std::string& contentType);
  // 200 and the first `bytes` of the body, then closes mid-stream.
  static Reply Drop(const std::string& contentType, const std::string& body, size_t bytes);
  // 302 to `location`.
  static Reply Redirect(const std::string& location);
  // Exactly these bytes, then close (garbage, broken answers).
  static Reply Raw(const std::string& bytes);
  // 200, then header lines that never end.
  static Reply EndlessHeaders();
  // `then`, after keeping the client waiting for `ms` milliseconds (a slow server).
  static Reply Delayed(int ms, Reply then);
};

class FaultServer {
 public:
  FaultServer();  // listens at once
  ~FaultServer() { Stop(); }
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  void Route(const std::string& path, Reply reply);
  // The reply for every path without a route of its own (instead of 404).
  void RouteOthers(Reply reply);
  int Port() const { return port_; }
  std::string Url(const std::string& pathAndQuery) const;
  // Every request received so far, raw (the request head, or the first bytes of a
  // non-HTTP client).
  std::vector<std::string> Requests() const;
  // Waits until at least n requests came.
  bool WaitForRequests(size_t n) const;
  void Stop();

 private:
  void AcceptLoop();
  void Serve(int fd);
  bool SendAll(int fd, const char* data, size_t size);

  int listenFd_ = -1;
  int port_ = -1;
  std::atomic<bool> stopping_{false};  // atomic: read by every connection thread
  std::thread acceptor_;
  mutable std::mutex lock_;
  // --- protected by lock_
  std::map<std::string, Reply> routes_;
  std::optional<Reply> others_;
  std::vector<std::string> requests_;
  std::vector<std::thread> connections_;
  std::vector<int> openFds_;
};

// A loopback port on which nothing listens: connections are refused.
int RefusingPort();

}  // namespace streamkit
