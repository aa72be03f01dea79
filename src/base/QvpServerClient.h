#pragma once

#include <memory>
#include <string>

namespace qvp {

class CommunicationMonitor;

// The client certificate a server request presents.
class CertificateContext {
 public:
  CertificateContext(const std::string& certFile, const std::string& certPass)
      : certFile_(certFile), certPass_(certPass) {}
  const char* GetCertFile() const { return certFile_.c_str(); }
  const char* GetCertPass() const { return certPass_.c_str(); }
  const char* GetCertType() const { return "PEM"; }

 private:
  std::string certFile_;
  std::string certPass_;
};

// The HTTPS client of the management server. This build has no transport: it
// knows its server and certificate but sends no request.
class QvpServerClient {
 public:
  QvpServerClient(const std::string& server, const std::string& command, long port,
                  CommunicationMonitor* monitor);

  // An empty path removes the client certificate; any other path replaces it.
  void initCertData(const std::string& certPath, const std::string& certPass);

  const std::string& url() const { return url_; }
  long port() const { return port_; }
  CommunicationMonitor* monitor() const { return monitor_; }
  const CertificateContext* certContext() const { return certContext_.get(); }

 private:
  long port_;
  std::string url_;
  std::unique_ptr<CertificateContext> certContext_;
  CommunicationMonitor* monitor_;
};

}  // namespace qvp
