#include "src/base/server/CloudLookup.h"

#include <SystemConfiguration/SystemConfiguration.h>
#include <curl/curl.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "src/base/server/CurlTls.h"
#include "src/base/server/TransferBounds.h"
#include "src/util/Logger.h"

namespace {

// Used when the administrator has not set "clientcheck_url".
const char* const BUILT_IN_LOOKUP_BASE = "https://clientcheck.drelvane.com";
const char* const LOOKUP_PATH_FORMAT = "%s/clientcheck/index.php?usercode=%s&myqvp_version=2";
const size_t LOOKUP_URL_SIZE = 512;
const size_t INITIAL_BUFFER_CAPACITY = 36;
const long TRANSFER_TIMEOUT_SECONDS = 25;
const long MAX_REDIRECTIONS = 4;
const char* const ERROR_ANSWER_PREFIX = "error:";

// One transfer attempt; the buffer only ever holds the answer of the last one.
CURLcode performInto(CURL* curl, autoBuffer* buffer, qvp::BoundedSink& sink) {
  buffer->length = 0;
  sink.restart();
  return curl_easy_perform(curl);
}

// The answer between its leading and trailing white space; `text` is NUL-terminated.
char* trimmed(char* text) {
  while (*text != '\0' && isspace(static_cast<unsigned char>(*text))) ++text;
  size_t length = strlen(text);
  while (length > 0 && isspace(static_cast<unsigned char>(text[length - 1]))) text[--length] = '\0';
  return text;
}

// Reads the one-line answer "host:port" or "error:..." into the caller's fields.
void parseAnswer(char* answer, int* found, char* server, size_t serverSize, char* port, size_t portSize) {
  char* text = trimmed(answer);
  if (strncmp(text, ERROR_ANSWER_PREFIX, strlen(ERROR_ANSWER_PREFIX)) == 0) return;
  char* lineEnd = strchr(text, '\n');
  if (lineEnd != nullptr) *lineEnd = '\0';
  char* colon = strchr(text, ':');
  if (colon == nullptr) return;
  const size_t hostLength = static_cast<size_t>(colon - text);
  if (hostLength >= serverSize) return;
  memcpy(server, text, hostLength);
  server[hostLength] = '\0';
  const char* portText = colon + 1;
  if (atoi(portText) < 1) return;
  snprintf(port, portSize, "%s", portText);
  *found = 1;
}

bool hasText(const char* text) { return text != nullptr && text[0] != '\0'; }

}  // namespace

const char* autoBufferInit(autoBuffer* buffer) {
  buffer->data = static_cast<char*>(malloc(INITIAL_BUFFER_CAPACITY));
  buffer->length = 0;
  buffer->capacity = buffer->data != nullptr ? INITIAL_BUFFER_CAPACITY : 0;
  return buffer->data;
}

void autoBufferFree(autoBuffer* buffer) {
  free(buffer->data);
  buffer->data = nullptr;
  buffer->length = 0;
  buffer->capacity = 0;
}

void autoBufferAppend(autoBuffer* buffer, const void* data, size_t length) {
  if (buffer->capacity - buffer->length < length) {
    // A quarter more than needed, so that a reply arriving in many pieces is
    // copied only a few times.
    const size_t capacity = length + buffer->capacity + buffer->capacity / 4;
    char* grown = static_cast<char*>(malloc(capacity));
    if (grown == nullptr) return;
    if (buffer->length > 0) memcpy(grown, buffer->data, buffer->length);
    free(buffer->data);
    buffer->data = grown;
    buffer->capacity = capacity;
  }
  if (length > 0) memcpy(buffer->data + buffer->length, data, length);
  buffer->length += length;
}

size_t curl_write_reply1(void* data, size_t size, size_t count, void* buffer) {
  autoBuffer* reply = static_cast<autoBuffer*>(buffer);
  const size_t bytes = size * count;
  const size_t before = reply->length;
  autoBufferAppend(reply, data, bytes);
  // Anything short of the whole piece makes libcurl abandon the transfer.
  return reply->length - before;
}

int downloadUrlToBuffer(const char* url, autoBuffer* buffer, const proxySetting* proxy, unsigned* httpStatus,
                        const char* caFile) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return -1;
  char errorText[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(curl, CURLOPT_URL, url);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // The answer is one line "host:port": anything longer is not the service.
  qvp::BoundedSink sink;
  sink.limit = qvp::LOOKUP_ANSWER_CAP;
  sink.deliver = [buffer](const char* data, size_t length) {
    return curl_write_reply1(const_cast<char*>(data), 1, length, buffer) == length;
  };
  qvp::boundTransfer(curl, sink);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, TRANSFER_TIMEOUT_SECONDS);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, TRANSFER_TIMEOUT_SECONDS);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, MAX_REDIRECTIONS);
  // The answer names the server to trust: it must come over verified TLS, also
  // after a redirect.
  qvp::restrictProtocols(curl, "https");
  qvp::applyPeerVerification(curl, caFile != nullptr ? caFile : "");
  // A service that holds the lookup must not hold the daemon's stop.
  qvp::endTransferOnStop(curl);

  CURLcode result;
  if (proxy != nullptr && hasText(proxy->host) && hasText(proxy->port)) {
    char proxyAddress[sizeof proxy->host + sizeof proxy->port + 1];
    snprintf(proxyAddress, sizeof proxyAddress, "%s:%s", proxy->host, proxy->port);
    curl_easy_setopt(curl, CURLOPT_PROXY, proxyAddress);
    result = performInto(curl, buffer, sink);
    if (result != CURLE_OK) {
      QLOG_DEBUG("Download through the proxy %s failed (%d, %s); trying without a proxy", proxyAddress,
                 static_cast<int>(result), errorText);
      curl_easy_setopt(curl, CURLOPT_PROXY, "");
      errorText[0] = '\0';
      result = performInto(curl, buffer, sink);
    }
  } else {
    // Only the system's proxy counts, not proxy variables of the environment the
    // daemon happened to be started from.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    result = performInto(curl, buffer, sink);
  }

  if (result == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (httpStatus != nullptr) *httpStatus = static_cast<unsigned>(status);
  } else if (!qvp::reportBoundedFailure(curl, result, &sink)) {
    QLOG_DEBUG("Download failed (%d, %s)", static_cast<int>(result), errorText);
  }
  curl_easy_cleanup(curl);
  return static_cast<int>(result);
}

int getHTTPSProxySetting(proxySetting* proxy) {
  proxy->host[0] = '\0';
  proxy->port[0] = '\0';
  CFDictionaryRef proxies = SCDynamicStoreCopyProxies(nullptr);
  if (proxies == nullptr) return 0;

  int result = 0;
  const void* enable = CFDictionaryGetValue(proxies, kSCPropNetProxiesHTTPEnable);
  const void* host = CFDictionaryGetValue(proxies, kSCPropNetProxiesHTTPProxy);
  const void* port = CFDictionaryGetValue(proxies, kSCPropNetProxiesHTTPPort);
  long long enabled = 0;
  int portNumber = 0;
  if (enable != nullptr && CFGetTypeID(enable) == CFNumberGetTypeID() &&
      CFNumberGetValue(static_cast<CFNumberRef>(enable), kCFNumberLongLongType, &enabled) && enabled != 0 &&
      host != nullptr && CFGetTypeID(host) == CFStringGetTypeID() &&
      CFStringGetCString(static_cast<CFStringRef>(host), proxy->host, sizeof proxy->host, kCFStringEncodingASCII) &&
      port != nullptr && CFGetTypeID(port) == CFNumberGetTypeID() &&
      CFNumberGetValue(static_cast<CFNumberRef>(port), kCFNumberIntType, &portNumber)) {
    snprintf(proxy->port, sizeof proxy->port, "%d", portNumber);
    result = 1;
  } else {
    proxy->host[0] = '\0';
  }
  CFRelease(proxies);
  return result;
}

int getMyQvpServerForIdWithCaFile(const char* userCode, int* found, char* server, size_t serverSize, char* port,
                                  size_t portSize, unsigned* httpStatus, const char* lookupBase, const char* caFile) {
  *found = 0;
  if (serverSize > 0) server[0] = '\0';
  if (portSize > 0) port[0] = '\0';
  *httpStatus = 0;

  char url[LOOKUP_URL_SIZE];
  snprintf(url, sizeof url, LOOKUP_PATH_FORMAT, hasText(lookupBase) ? lookupBase : BUILT_IN_LOOKUP_BASE,
           userCode != nullptr ? userCode : "");

  proxySetting proxy;
  const bool useProxy = getHTTPSProxySetting(&proxy) == 1 && hasText(proxy.host) && hasText(proxy.port);

  autoBuffer answer;
  autoBufferInit(&answer);
  const int result = downloadUrlToBuffer(url, &answer, useProxy ? &proxy : nullptr, httpStatus, caFile);
  if (result != 0 || *httpStatus < 200 || *httpStatus > 299) {
    autoBufferFree(&answer);
    return 0;
  }
  const char end = '\0';
  const size_t received = answer.length;
  autoBufferAppend(&answer, &end, 1);
  if (answer.length == received) {  // no memory for the terminator
    autoBufferFree(&answer);
    return 0;
  }
  parseAnswer(answer.data, found, server, serverSize, port, portSize);
  autoBufferFree(&answer);
  return 1;
}

int getMyQvpServerForId(const char* userCode, int* found, char* server, size_t serverSize, char* port, size_t portSize,
                        unsigned* httpStatus, const char* lookupBase) {
  return getMyQvpServerForIdWithCaFile(userCode, found, server, serverSize, port, portSize, httpStatus, lookupBase,
                                       nullptr);
}
