#include "support/FtpPeer.h"

#include <cstdio>

#include "support/ChildProcess.h"
#include "support/TempRoot.h"
#include "support/WaitUntil.h"

#ifndef QVP_FTP_PEER_SCRIPT
#error "QVP_FTP_PEER_SCRIPT names tests/support/ftp_peer.py"
#endif

namespace qvp_test {

namespace {

const char PYTHON[] = "/usr/bin/python3";

}  // namespace

const char FtpPeer::USER[] = "uploader";
const char FtpPeer::PASSWORD[] = "upload secret";

FtpPeer::FtpPeer(const std::string& folder, Security security, long throttleBytesPerSecond) : folder_(folder) {
  makeDirectories(homePath());
  std::vector<std::string> arguments = {QVP_FTP_PEER_SCRIPT, "--home", homePath(), "--user", USER, "--password",
                                        PASSWORD};
  if (security == Security::TLS_OFFERED) {
    certificates_ = makeTestCertificates(folder_ + "/certificates");
    if (!certificates_.made) return;
    arguments.insert(arguments.end(), {"--cert", certificates_.serverCertificate, "--key", certificates_.serverKey});
  }
  if (throttleBytesPerSecond > 0) {
    arguments.insert(arguments.end(), {"--throttle", std::to_string(throttleBytesPerSecond)});
  }
  process_.reset(new ChildProcess(PYTHON, arguments));
  waitUntil(
      [this] {
        int port = 0;
        if (sscanf(process_->output().c_str(), "port %d\n", &port) == 1) port_ = port;
        return port_ > 0 || !process_->isRunning();
      },
      20000);
}

FtpPeer::~FtpPeer() = default;

std::string FtpPeer::url(const std::string& path) const { return "ftp://127.0.0.1:" + std::to_string(port_) + path; }

std::string FtpPeer::credentials() const { return std::string(USER) + ":" + PASSWORD; }

std::string FtpPeer::homePath(const std::string& relativePath) const {
  return folder_ + "/home" + (relativePath.empty() ? "" : "/" + relativePath);
}

}  // namespace qvp_test
