// https for the tests: a certificate authority made for the test, a server certificate
// it signed for "localhost", and stunnel4 in front of a plain server on loopback.
//
//   streamkit::TestCa ca(dir.Path());                 // ca.pem, localhost.pem, rogue.pem
//   streamkit::TlsFront front;
//   front.Start(ca, ca.ServerCert(), ice.Port(), dir.Path());
//   open("https://localhost:" + std::to_string(front.Port()) + "/a.mp3", ca.CaFile());
#pragma once

#include <string>

#include "tests/streamkit/Process.h"

namespace streamkit {

class TestCa {
 public:
  // Makes the files in `folder` with the openssl command line; Ok() tells whether it could.
  explicit TestCa(const std::string& folder);
  bool Ok() const { return ok_; }
  const std::string& Error() const { return error_; }

  // The authority's certificate (PEM): what a client trusts.
  std::string CaFile() const { return folder_ + "/ca.pem"; }
  // A certificate and key for "localhost" (not for 127.0.0.1), signed by the authority.
  std::string ServerCert() const { return folder_ + "/localhost"; }
  // A certificate and key for "localhost" that signed itself: trusted by no one.
  std::string RogueCert() const { return folder_ + "/rogue"; }

 private:
  std::string folder_;
  bool ok_ = false;
  std::string error_;
};

// stunnel4 taking TLS on a free loopback port and passing the plain stream on to
// `targetPort`. `cert` is one of TestCa's certificates (its .pem and .key).
class TlsFront {
 public:
  bool Start(const std::string& cert, int targetPort, const std::string& folder);
  int Port() const { return port_; }
  std::string Url(const std::string& host, const std::string& path) const {
    return "https://" + host + ":" + std::to_string(port_) + path;
  }
  const std::string& Error() const { return error_; }

 private:
  Process stunnel_;
  int port_ = -1;
  std::string error_;
};

}  // namespace streamkit
