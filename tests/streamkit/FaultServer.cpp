/*
 * Plays out canned HTTP faults on a loopback port. The Reply factories only fill in fields; Serve
 * reads them and acts in a fixed order: wait, head, endless headers, body, silence, close. One
 * thread accepts connections and gives each its own thread, which copies its Reply under lock_ and
 * sends it without the lock. Routes, recorded requests, threads and open sockets are shared under
 * lock_, while the loops poll stopping_ so that Stop can join their threads. RefusingPort stands
 * apart and needs no server.
 */
#include "tests/streamkit/FaultServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/trace/Trace.h"
#include "tests/streamkit/Process.h"

namespace streamkit {

Reply Reply::Ok(const std::string& contentType, const std::string& body) {
  Reply r;
  r.head = "HTTP/1.0 200 OK\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  r.body = body;
  return r;
}

// Without a Content-Length the client learns of the end only when the connection closes.
Reply Reply::Live(const std::string& contentType, const std::string& body) {
  Reply r;
  r.head = "HTTP/1.0 200 OK\r\nContent-Type: " + contentType + "\r\nicy-name: Fault server\r\n\r\n";
  r.body = body;
  r.loop = true;
  return r;
}

Reply Reply::Stall() {
  Reply r;
  r.stallAfter = true;
  return r;
}

Reply Reply::StallAfterHeaders(const std::string& contentType) {
  Reply r;
  r.head = "HTTP/1.0 200 OK\r\nContent-Type: " + contentType + "\r\n\r\n";
  r.stallAfter = true;
  return r;
}

// Built on Live, so the body repeats until the count is reached and `bytes` may exceed the body's
// size.
Reply Reply::Drop(const std::string& contentType, const std::string& body, size_t bytes) {
  Reply r = Live(contentType, body);
  r.dropAfter = bytes;
  return r;
}

Reply Reply::Redirect(const std::string& location) {
  Reply r;
  r.head = "HTTP/1.0 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
  return r;
}

Reply Reply::Raw(const std::string& bytes) {
  Reply r;
  r.head = bytes;
  return r;
}

// The head lacks the closing blank line, so the client takes all that Serve sends next as more
// headers.
Reply Reply::EndlessHeaders() {
  Reply r;
  r.head = "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n";
  r.endlessHeaders = true;
  return r;
}

Reply Reply::Delayed(int ms, Reply then) {
  then.delayMs = ms;
  return then;
}

// The zeroed address asks for port 0, so the kernel picks a free one and getsockname reads it
// back. port_ stays -1 when a step fails.
FaultServer::FaultServer() {
  listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      listen(listenFd_, 64) == 0 &&
      getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread(&FaultServer::AcceptLoop, this);
}

// The path must have no query, because Serve cuts the request's path at '?' before the lookup.
// Setting a path again replaces its reply for later requests; one already being answered keeps its
// copy.
void FaultServer::Route(const std::string& path, Reply reply) {
  std::lock_guard guard(lock_);
  routes_[path] = std::move(reply);
}

void FaultServer::RouteOthers(Reply reply) {
  std::lock_guard guard(lock_);
  others_ = std::move(reply);
}

std::string FaultServer::Url(const std::string& pathAndQuery) const {
  return "http://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
}

std::vector<std::string> FaultServer::Requests() const {
  std::lock_guard guard(lock_);
  return requests_;
}

bool FaultServer::WaitForRequests(size_t n) const {
  return WaitUntil([&] { return Requests().size() >= n; });
}

void FaultServer::Stop() {
  // Makes a second call harmless, such as the destructor's after an explicit Stop.
  if (stopping_.exchange(true)) return;
  std::vector<std::thread> connections;
  {
    std::lock_guard guard(lock_);
    for (int fd : openFds_) shutdown(fd, SHUT_RDWR);  // wakes a blocked send or recv
  }
  // The acceptor ends first, so no connection thread can be added after the swap below.
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard guard(lock_);
    // Taken out under the lock but joined outside it: Serve needs lock_ to finish, so joining
    // while holding it would deadlock.
    connections.swap(connections_);
  }
  for (auto& t : connections) t.join();
  if (listenFd_ >= 0) close(listenFd_);
  listenFd_ = -1;
}

void FaultServer::AcceptLoop() {
  trace::SetThreadName("streamkit[http]");
  while (!stopping_.load()) {
    pollfd p{listenFd_, POLLIN, 0};
    // The timeout lets the loop see stopping_ within about 50 ms when no client comes.
    if (poll(&p, 1, 50) <= 0) continue;
    const int fd = accept(listenFd_, nullptr, nullptr);
    if (fd < 0) continue;
    std::lock_guard guard(lock_);
    openFds_.push_back(fd);
    connections_.emplace_back(&FaultServer::Serve, this, fd);
  }
}

// True once all bytes are handed to the socket, at once for size 0; false when the peer is gone or
// Stop cuts it short. MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that
// would end the test process.
bool FaultServer::SendAll(int fd, const char* data, size_t size) {
  while (size && !stopping_.load()) {
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
  }
  return size == 0;
}

void FaultServer::Serve(int fd) {
  // The request: up to the blank line, or whatever a non-HTTP client sent in a while.
  std::string request;
  // Bounds the wait for a client that never sends a blank line; what came by then is still
  // recorded.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!stopping_.load() && std::chrono::steady_clock::now() < until &&
         request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    request.append(buf, size_t(n));
  }
  std::string path;
  // "GET /a.mp3?x=1 HTTP/1.0" gives "/a.mp3". Anything but a GET leaves the path empty: it is
  // recorded, then closed without an answer.
  if (request.rfind("GET ", 0) == 0) {
    const size_t end = request.find(' ', 4);
    path = request.substr(4, end == std::string::npos ? std::string::npos : end - 4);
    if (const size_t q = path.find('?'); q != std::string::npos) path.resize(q);
  }
  Reply reply;
  bool known = false;
  {
    std::lock_guard guard(lock_);
    // Recorded before the delay and the answer, so a test can wait for a request that is then
    // stalled.
    requests_.push_back(request);
    if (auto it = routes_.find(path); it != routes_.end()) {
      reply = it->second;
      known = true;
    } else if (others_ && !path.empty()) {
      reply = *others_;
      known = true;
    }
  }
  if (!known && !path.empty())
    reply = Reply::Raw("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");

  const auto answerAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(reply.delayMs);
  while (!stopping_.load() && std::chrono::steady_clock::now() < answerAt)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  bool ok = path.empty() ? false : SendAll(fd, reply.head.data(), reply.head.size());
  if (ok && reply.endlessHeaders) {
    for (unsigned i = 0; ok && !stopping_.load(); ++i) {
      const std::string line =
          "X-Filler-" + std::to_string(i) + ": " + std::string(200, 'x') + "\r\n";
      ok = SendAll(fd, line.data(), line.size());
    }
  }
  size_t sent = 0;
  while (ok && !reply.body.empty()) {
    size_t n = reply.body.size();
    // With a 1000-byte body and dropAfter 2500 the rounds send 1000, 1000 and 500 bytes, then the
    // loop ends.
    if (reply.dropAfter != std::string::npos) n = std::min(n, reply.dropAfter - sent);
    ok = SendAll(fd, reply.body.data(), n);
    sent += n;
    if (!reply.loop || sent >= reply.dropAfter) break;
  }
  // Input is read and thrown away; the silence lasts until the client closes or Stop is called.
  if (ok && reply.stallAfter)
    while (!stopping_.load()) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        char buf[512];
        if (recv(fd, buf, sizeof buf, 0) <= 0) break;
      }
    }
  {
    std::lock_guard guard(lock_);
    // Removed before the close, since the system may reuse the number at once and Stop would then
    // shut down a stranger's descriptor.
    openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
  }
  close(fd);
}

// Each call holds one more port; returns -1 when none could be bound.
int RefusingPort() {
  // A socket bound and never listening refuses every connection, and holds the port
  // for the rest of the run, so no server of another test can take it meanwhile.
  static std::mutex lock;
  static std::vector<int> held;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    return -1;
  }
  std::lock_guard guard(lock);
  held.push_back(fd);
  return ntohs(addr.sin_port);
}

}  // namespace streamkit
