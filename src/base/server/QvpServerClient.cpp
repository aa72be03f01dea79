#include "src/base/server/QvpServerClient.h"

#include <strings.h>

#include <cstring>

#include "src/base/server/CommunicationMonitor.h"
#include "src/base/server/CurlTls.h"
#include "src/util/Logger.h"

namespace qvp {

namespace {

const long DEFAULT_TIMEOUT_SECONDS = 30;
const long MAX_TIMEOUT_SECONDS = 300;
// Failed transfers in a row after which a proxy is given up.
const int PROXY_ERROR_LIMIT = 8;
// The server's way of refusing the client certificate.
const int CERTIFICATE_REFUSED = CURLE_SSL_CERTPROBLEM;

const char JSON_CONTENT_TYPE[] = "application/json";
const char SOAP_CONTENT_TYPE[] = "application/soap+xml";

long clampedTimeout(long timeoutSeconds) {
  if (timeoutSeconds <= 0) return DEFAULT_TIMEOUT_SECONDS;
  if (timeoutSeconds > MAX_TIMEOUT_SECONDS) return MAX_TIMEOUT_SECONDS;
  return timeoutSeconds;
}

}  // namespace

namespace detail {

const char USER_AGENT_HEADER[] = "User-Agent: QVPClient/1.8.1.3 (Macintosh; Mac OS X;)";

// Media types are case-insensitive; parameters such as a charset may follow.
bool hasContentType(const char* contentType, const char* expected) {
  return contentType != nullptr && strncasecmp(contentType, expected, strlen(expected)) == 0;
}

size_t curlWriteReplyDataCallback(void* data, size_t size, size_t count, void* reply) {
  const size_t length = size * count;
  static_cast<std::string*>(reply)->append(static_cast<const char*>(data), length);
  return length;
}

void addSslContextToCurlRequest(CURL* curl, const CertificateContext* context, const std::string& caFile) {
  if (context != nullptr) {
    // The certificate file holds the key too, under the pass phrase.
    curl_easy_setopt(curl, CURLOPT_SSLCERTTYPE, context->GetCertType());
    curl_easy_setopt(curl, CURLOPT_SSLCERT, context->GetCertFile());
    curl_easy_setopt(curl, CURLOPT_KEYPASSWD, context->GetCertPass());
  } else {
    QLOG_INFO("Sending a request with no certificate context.");
  }
  applyPeerVerification(curl, caFile);
}

void addProxyServerToCurlRequest(CURL* curl, const ProxyInfo& proxy) {
  curl_easy_setopt(curl, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.host().c_str());
  curl_easy_setopt(curl, CURLOPT_PROXYPORT, static_cast<long>(proxy.port()));
  if (proxy.needsAuth()) {
    curl_easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
    curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxy.user().c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxy.password().c_str());
  }
}

}  // namespace detail

QvpServerClient::QvpServerClient(const std::string& server, const std::string& command, long port,
                                 CommunicationMonitor* monitor, const OptionsStore* options)
    : port_(port), url_("https://" + server + "/" + command), monitor_(monitor), options_(options) {
  curl_ = curl_easy_init();
  if (curl_ == nullptr) QLOG_ERROR("Failed to initialize cURL request.");
  QLOG_INFO("Using server: %s:%ld", server.c_str(), port);
}

// The copy serves another thread: it shares nothing that changes, and opens its
// own connections from its first request on.
QvpServerClient::QvpServerClient(const QvpServerClient& other)
    : port_(other.port_),
      url_(other.url_),
      certContext_(other.certContext_ ? new CertificateContext(*other.certContext_) : nullptr),
      monitor_(other.monitor_),
      proxyInfo_(other.proxyInfo_ ? new ProxyInfo(*other.proxyInfo_) : nullptr),
      options_(other.options_) {}

QvpServerClient::~QvpServerClient() {
  if (curl_ != nullptr) curl_easy_cleanup(curl_);
}

void QvpServerClient::initCertData(const std::string& certPath, const std::string& certPass) {
  // A new handle at the next request, so no TLS session of the old certificate is
  // resumed.
  if (curl_ != nullptr) {
    lastCurlCode_ = 0;
    curl_easy_cleanup(curl_);
    curl_ = nullptr;
  }
  if (certPath.empty()) {
    certContext_.reset();
  } else {
    certContext_.reset(new CertificateContext(certPath, certPass));
  }
}

void QvpServerClient::setVerb(const std::string& verb) {
  const size_t scheme = url_.find("://");
  const size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t slash = url_.find('/', hostStart);
  if (slash == std::string::npos) {
    url_ += verb[0] == '/' ? verb : "/" + verb;
  } else if (!verb.empty() && verb[0] == '/') {
    url_ = url_.substr(0, slash) + verb;
  } else {
    url_ = url_.substr(0, slash + 1) + verb;
  }
}

bool QvpServerClient::hasCertProblem() const {
  // An untrusted server (peer verification, 60) is not among them: it must never
  // make the agent give up its certificate and register again.
  return lastCurlCode_ == CURLE_SSL_CONNECT_ERROR || lastCurlCode_ == CURLE_GOT_NOTHING ||
         lastCurlCode_ == CERTIFICATE_REFUSED;
}

bool QvpServerClient::prepareTransfer(const std::string& url, std::string& reply, long timeoutSeconds,
                                      const char* initFailure) {
  if (curl_ != nullptr) {
    curl_easy_reset(curl_);
  } else {
    curl_ = curl_easy_init();
    if (curl_ == nullptr) {
      QLOG_ERROR("%s", initFailure);
      return false;
    }
  }
  curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl_, CURLOPT_PORT, port_);
  replySink_ = BoundedSink();
  replySink_.limit = replyCap_;
  replySink_.deliver = [this, &reply](const char* data, size_t length) {
    appendWithinCap(reply, data, length, replySink_);
    return true;
  };
  boundTransfer(curl_, replySink_);
  endTransferOnStop(curl_);
  // The server hands out policies and software: never over anything but
  // verified TLS, redirects included.
  restrictProtocols(curl_, "https");
  curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT, timeoutSeconds);
  curl_easy_setopt(curl_, CURLOPT_TIMEOUT, timeoutSeconds);
  curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
  detail::addSslContextToCurlRequest(curl_, certContext_.get(), options_ != nullptr ? caFileSetting(*options_) : "");
  if (proxyInfo_ && proxyInfo_->valid()) {
    detail::addProxyServerToCurlRequest(curl_, *proxyInfo_);
  } else {
    // The route is this client's decision alone: no proxy from the environment.
    curl_easy_setopt(curl_, CURLOPT_PROXY, "");
  }
  errorBuffer_[0] = '\0';
  curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, errorBuffer_);
  return true;
}

bool QvpServerClient::sendRequest(const char* name, const std::string& body, std::string& reply, long& httpCode,
                                  long timeoutSeconds, bool json) {
  reply.clear();
  httpCode = 0;
  lastTimeout_ = clampedTimeout(timeoutSeconds);
  if (!prepareTransfer(url_, reply, lastTimeout_, "Failed to initialize cURL request.")) return false;
  curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_slist* headers =
      curl_slist_append(nullptr, json ? "Content-Type: application/json" : "Content-Type: text/xml; charset=utf-8");
  headers = curl_slist_append(headers, detail::USER_AGENT_HEADER);
  curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers);

  lastCurlCode_ = curl_easy_perform(curl_);
  bool accepted = false;
  if (lastCurlCode_ == CURLE_OK) {
    errorCount_ = 0;
    long status = 0;
    const char* contentType = nullptr;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl_, CURLINFO_CONTENT_TYPE, &contentType);
    httpCode = status;
    QLOG_DEBUG("%s HTTP %ld %.20s (%zu/%zu)", name, status, contentType != nullptr ? contentType : "", body.size(),
               reply.size());
    if (status == 401 || status == 403) lastCurlCode_ = CERTIFICATE_REFUSED;
    if (!detail::hasContentType(contentType, json ? JSON_CONTENT_TYPE : SOAP_CONTENT_TYPE)) {
      QLOG_ERROR("Invalid reply content type: %s, HTTP code: %ld", contentType != nullptr ? contentType : "(none)",
                 status);
    } else {
      // Callers judge the reply by its content; the status only says it came.
      if (status != 200) QLOG_ERROR("HTTP error, code: %ld", status);
      httpCode = 200;
      accepted = true;
    }
  } else {
    ++errorCount_;
    reportBoundedFailure(curl_, static_cast<CURLcode>(lastCurlCode_), &replySink_);
    QLOG_ERROR("Failed to send '%s' request cURL error is: %d, %s URL: %s", name, lastCurlCode_, errorBuffer_,
               url_.c_str());
    applyProxyFallback();
  }

  curl_slist_free_all(headers);
  // The header list is gone: the handle must not point at it on its next use.
  curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, nullptr);
  if (monitor_ != nullptr) monitor_->onConversation(lastCurlCode_, static_cast<int>(httpCode));
  return accepted;
}

void QvpServerClient::applyProxyFallback() {
  if (!proxyInfo_) {
    // Even when nothing usable is saved, the empty proxy stays installed so the
    // setting is not read again after every failure.
    proxyInfo_.reset(new ProxyInfo(ProxyInfo::HTTPS));
    if (monitor_ != nullptr) {
      ComCommandCallbacks read;
      read.command = ComCommandCallbacks::READ_PROXY_SETTINGS;
      monitor_->communicationHelperCommand(read);
      if (!read.data.empty() && options_ != nullptr && proxyInfo_->fromString(read.data, *options_) &&
          !proxyInfo_->isProxyReachable()) {
        proxyInfo_.reset();
      }
    }
  }

  if (lastCurlCode_ == CURLE_RECV_ERROR && proxyInfo_) {
    QLOG_DEBUG("CURLE_RECV_ERROR, resetting proxy data.");
    proxyInfo_.reset();
    if (monitor_ != nullptr) {
      ComCommandCallbacks save;
      save.command = ComCommandCallbacks::SAVE_PROXY_SETTINGS;
      monitor_->communicationHelperCommand(save);
    }
  } else if (errorCount_ >= PROXY_ERROR_LIMIT && proxyInfo_) {
    QLOG_DEBUG("%d errors through proxy, resetting proxy data.", errorCount_);
    proxyInfo_.reset();
    errorCount_ = 0;
  }
}

}  // namespace qvp
