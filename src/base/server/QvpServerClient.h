#pragma once

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <string>

#include "com/ProxyInfo.h"
#include "src/base/events/EventTypes.h"
#include "src/base/server/FtpInfo.h"
#include "src/base/server/TransferBounds.h"

namespace qvp {

class CommunicationMonitor;
class OptionsStore;
class UploadFileStream;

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

// The agent's only channel to the management server: HTTPS POSTs of SOAP or JSON
// documents with the client certificate the server issued, through the saved
// proxy when a direct transfer fails. One instance per thread: the copy
// constructor makes the client of another thread.
class QvpServerClient {
 public:
  // `options` (not owned, may be null) gives the CA bundle ("ws_cafile") that
  // the server's certificate is verified against, and the key of the saved
  // proxy's password.
  QvpServerClient(const std::string& server, const std::string& command, long port, CommunicationMonitor* monitor,
                  const OptionsStore* options = nullptr);
  QvpServerClient(const QvpServerClient& other);
  QvpServerClient& operator=(const QvpServerClient&) = delete;
  ~QvpServerClient();

  // An empty path removes the client certificate; any other path replaces it.
  // Either way no TLS session of the old certificate survives.
  void initCertData(const std::string& certPath, const std::string& certPass);
  // Replaces the path of the URL: a verb beginning with '/' replaces the first
  // '/' after the host too.
  void setVerb(const std::string& verb);
  // The last transfer failed in a way that the client certificate may cause.
  bool hasCertProblem() const;
  bool hasCertContext() const { return certContext_ != nullptr; }

  // One POST; `name` names the request in the log. `httpCode` is 0 when no reply
  // came, 200 for a reply of the expected content type whatever its status, else
  // the reply's status. `timeoutSeconds` above 300 is 300; negative or 0
  // (which libcurl takes as no limit) is 30.
  bool sendRequest(const char* name, const std::string& body, std::string& reply, long& httpCode, long timeoutSeconds,
                   bool json);

  // File uploads: start (an upload id), the parts of 512 KiB in order, end; SOAP
  // on the command URL, or JSON to the alternative log URL when one is given.
  // Every part goes as one multipart POST. `stop` ends an upload between parts.
  bool sendUpload(const char* name, const std::string& body, std::string& reply, long& httpCode,
                  const UploadFileStream* stream, const char* jsonPath);
  bool uploadStart(std::string& uploadId, long& httpCode);
  bool uploadFile(const std::string& path, const std::string& uploadId, const std::atomic<bool>& stop, long& httpCode,
                  const std::string& alternativeLogUrl);
  bool uploadEnd(const std::string& uploadId, const std::string& fileName, long& httpCode, const char* logId,
                 EventType eventType);
  bool uploadStart2(const std::string& alternativeLogUrl, const std::string& machineName, std::string& uploadId,
                    long& httpCode);
  bool uploadEnd2(const std::string& alternativeLogUrl, const std::string& uploadId, const std::string& fileName,
                  long& httpCode, const char* logId, EventType eventType);
  bool uploadFilePart(const UploadFileStream& stream, const std::string& uploadId, long& httpCode);
  bool uploadFilePart2(const std::string& alternativeLogUrl, const UploadFileStream& stream,
                       const std::string& uploadId, long& httpCode);
  // Uploads `localPath` to the FTP(S) server; an FtpUploadResult. `remoteUrl`
  // receives where the file went.
  unsigned remoteServerFileUpload(const std::string& localPath, const FtpInfo& ftp, std::string& remoteUrl);

  const std::string& url() const { return url_; }
  long port() const { return port_; }
  // The alternative log URL is used for one request at a time, then put back.
  void setUrl(const std::string& url) { url_ = url; }
  void setPort(long port) { port_ = port; }
  // What one reply may bring, in bytes (SERVER_REPLY_CAP unless set).
  void setReplyCap(uint64_t cap) { replyCap_ = cap; }
  CommunicationMonitor* monitor() const { return monitor_; }
  const CertificateContext* certContext() const { return certContext_.get(); }
  const ProxyInfo* proxyInfo() const { return proxyInfo_.get(); }
  int lastCurlCode() const { return lastCurlCode_; }
  // The time-out, in seconds, handed to libcurl by the last request.
  long lastTimeoutForTesting() const { return lastTimeout_; }

 private:
  void applyProxyFallback();
  // A reset (or new) easy handle set up for one POST to `url` with the reply
  // into `reply`: port, time-outs, no signals, client certificate, verification,
  // proxy, error buffer, https only and the reply cap. False (with `initFailure` logged) without a handle.
  bool prepareTransfer(const std::string& url, std::string& reply, long timeoutSeconds, const char* initFailure);

  long port_;
  std::string url_;
  CURL* curl_ = nullptr;
  std::unique_ptr<CertificateContext> certContext_;
  CommunicationMonitor* monitor_;
  std::unique_ptr<ProxyInfo> proxyInfo_;
  const OptionsStore* options_;
  int lastCurlCode_ = 0;
  int errorCount_ = 0;
  long lastTimeout_ = 0;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
  uint64_t replyCap_ = SERVER_REPLY_CAP;
  // What the current request's reply may bring.
  BoundedSink replySink_;
};

namespace detail {
// The header line naming the agent on every request to the management server.
extern const char USER_AGENT_HEADER[];
// `contentType` (may be null) is of the media type `expected`.
bool hasContentType(const char* contentType, const char* expected);
size_t curlWriteReplyDataCallback(void* data, size_t size, size_t count, void* reply);
void addSslContextToCurlRequest(CURL* curl, const CertificateContext* context, const std::string& caFile);
void addProxyServerToCurlRequest(CURL* curl, const ProxyInfo& proxy);
}  // namespace detail

}  // namespace qvp
