#pragma once

#include <memory>
#include <string>

#include "support/HttpsPeer.h"

namespace qvp_test {

class ChildProcess;

// An FTP server on 127.0.0.1 at a free port, run as a python3 child for the
// lifetime of the object: one user, USER:PASSWORD, with full rights on the home
// folder "<folder>/home". Plain FTP only, or with TLS offered (a server
// certificate for 127.0.0.1 signed by the test CA in "<folder>/certificates").
// A throttle limits uploads to that many bytes a second, so a test can act while
// one is under way.
class FtpPeer {
 public:
  enum class Security { PLAIN_ONLY, TLS_OFFERED };

  static const char USER[];
  static const char PASSWORD[];

  explicit FtpPeer(const std::string& folder, Security security = Security::PLAIN_ONLY,
                   long throttleBytesPerSecond = 0);
  ~FtpPeer();
  FtpPeer(const FtpPeer&) = delete;
  FtpPeer& operator=(const FtpPeer&) = delete;

  bool started() const { return port_ > 0; }
  int port() const { return port_; }
  // "ftp://127.0.0.1:<port>" followed by `path`.
  std::string url(const std::string& path) const;
  // "user:password", as an FTP upload carries them.
  std::string credentials() const;
  // The server's folder for the user's `relativePath` ("" for the home folder).
  std::string homePath(const std::string& relativePath = "") const;
  // Empty for a plain-only server.
  const TestCertificates& certificates() const { return certificates_; }

 private:
  std::string folder_;
  TestCertificates certificates_;
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
};

}  // namespace qvp_test
