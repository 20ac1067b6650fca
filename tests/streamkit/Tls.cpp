/*
 * Makes short-lived certificates with the openssl command line and puts stunnel4 as a TLS endpoint
 * in front of a plain port. TestCa does its work in the constructor, leaving pairs of .pem and
 * .key files. TlsFront takes such a pair as a path without extension, writes a configuration
 * around it and waits until the port accepts.
 */
#include "tests/streamkit/Tls.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace streamkit {
namespace {

// Output is appended to the log, so the error text also shows what earlier commands printed.
bool Run(const std::string& command, const std::string& log, std::string* error) {
  if (std::system((command + " >>" + log + " 2>&1").c_str()) == 0) return true;
  *error = "failed: " + command + "\n" + ReadFile(log);
  return false;
}

// A bare TCP connect, closed without a TLS handshake: it shows that the port listens, not that the
// certificate works.
bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

}  // namespace

TestCa::TestCa(const std::string& folder) : folder_(folder) {
  const std::string f = folder + "/";
  const std::string log = f + "openssl.log";
  const std::string days = " -days 2";
  // The order matters: the authority's key pair must exist before it can sign localhost.csr, and
  // the extension file before -extfile reads it. The first failing step skips the rest and leaves
  // ok_ false.
  ok_ = Run("openssl req -x509 -newkey rsa:2048 -nodes -subj '/CN=Orvane Test CA'" + days +
                " -keyout " + f + "ca.key -out " + f + "ca.pem",
            log, &error_) &&
        Run("openssl req -newkey rsa:2048 -nodes -subj '/CN=localhost' -keyout " + f +
                "localhost.key -out " + f + "localhost.csr",
            log, &error_) &&
        WriteFile(f + "localhost.ext", "subjectAltName=DNS:localhost\n") &&
        Run("openssl x509 -req -in " + f + "localhost.csr -CA " + f + "ca.pem -CAkey " + f +
                "ca.key -CAcreateserial -out " + f + "localhost.pem -extfile " + f +
                "localhost.ext" + days,
            log, &error_) &&
        Run("openssl req -x509 -newkey rsa:2048 -nodes -subj '/CN=localhost'" + days +
                " -addext subjectAltName=DNS:localhost -keyout " + f + "rogue.key -out " + f +
                "rogue.pem",
            log, &error_);
}

bool TlsFront::Start(const std::string& cert, int targetPort, const std::string& folder) {
  port_ = FreePort();
  // The port in the names keeps the files of several fronts in one folder apart.
  const std::string conf = folder + "/stunnel-" + std::to_string(port_) + ".conf";
  // Running in the foreground keeps stunnel in the process group that Process kills; the empty pid
  // setting means no pid file.
  const std::string text =
      "foreground = yes\npid =\n[https]\naccept = 127.0.0.1:" + std::to_string(port_) +
      "\nconnect = 127.0.0.1:" + std::to_string(targetPort) + "\ncert = " + cert +
      ".pem\nkey = " + cert + ".key\n";
  if (!WriteFile(conf, text)) {
    error_ = "cannot write " + conf;
    return false;
  }
  const std::string log = folder + "/stunnel-" + std::to_string(port_) + ".log";
  if (!stunnel_.Start({"stunnel4", conf}, log)) {
    error_ = "cannot start stunnel4";
    return false;
  }
  if (!WaitUntil([&] { return Accepts(port_); }, std::chrono::seconds(30))) {
    error_ = "stunnel4 does not listen: " + ReadFile(log);
    return false;
  }
  return true;
}

}  // namespace streamkit
