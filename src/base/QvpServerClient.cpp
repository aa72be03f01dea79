#include "src/base/QvpServerClient.h"

#include "src/util/Logger.h"

namespace qvp {

QvpServerClient::QvpServerClient(const std::string& server, const std::string& command, long port,
                                 CommunicationMonitor* monitor)
    : port_(port), url_("https://" + server + "/" + command), monitor_(monitor) {
  QLOG_INFO("Using server: %s:%ld", server.c_str(), port);
}

void QvpServerClient::initCertData(const std::string& certPath, const std::string& certPass) {
  if (certPath.empty()) {
    certContext_.reset();
  } else {
    certContext_.reset(new CertificateContext(certPath, certPass));
  }
}

}  // namespace qvp
