#include "src/base/server/HttpDownload.h"

#include <curl/curl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "com/ProxyInfo.h"
#include "src/base/server/CurlTls.h"
#include "src/base/server/QvpServerClient.h"
#include "src/base/server/TovmiraKit.h"
#include "src/base/server/ZipUnpacker.h"
#include "src/util/DefaultQvpEncryptedStream.h"
#include "src/util/FileUtil.h"
#include "src/util/Logger.h"
#include "src/util/OptionsStore.h"
#include "src/util/TempFiles.h"

namespace qvp {

namespace {

const long CONNECT_TIMEOUT_SECONDS = 30;
const long MAX_TIMEOUT_SECONDS = 180;
// What a negative time-out stands for.
const long DEFAULT_TIMEOUT_SECONDS = 30;
const long MAX_REDIRECTS = 4;

const long KIT_DOWNLOAD_TIMEOUT_SECONDS = 180;
const char KIT_ARCHIVE_NAME[] = "Tovmiras.zip";

std::atomic<long> g_lastTimeout{0};

// 0 means no limit for libcurl.
long transferTimeout(long requested) {
  if (requested < 0) return DEFAULT_TIMEOUT_SECONDS;
  if (requested > MAX_TIMEOUT_SECONDS) return MAX_TIMEOUT_SECONDS;
  return requested;
}

// The proxy of the setting "proxy_info" when it parses, answers and is valid;
// otherwise the transfer goes direct, also past any proxy of the environment, so
// that the route is always this code's decision.
void chooseRoute(CURL* curl, const OptionsStore* options, bool useProxy) {
  if (options != nullptr && useProxy) {
    std::string text;
    options->getOptionString("proxy_info", text, "");
    ProxyInfo proxy(ProxyInfo::HTTPS);
    if (!text.empty() && proxy.fromString(text, *options) && proxy.isProxyReachable() && proxy.valid()) {
      detail::addProxyServerToCurlRequest(curl, proxy);
      return;
    }
  }
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
}

// The transfer into an open temporary file, through the stored-file encryption
// with `encrypt`. True when the transfer succeeded and every byte reached the file.
// One transfer into `stream`, bounded by `maxBytes`; with `spaceFolder` the body
// is bound for a file there, whose file system must have room first.
bool boundedDownload(const std::string& url, std::ostream& stream, const OptionsStore* options, long timeoutSeconds,
                     bool useProxy, uint64_t maxBytes, const std::string& spaceFolder) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    QLOG_ERROR("Failed to initialize cURL request.");
    return false;
  }
  char errorBuffer[CURL_ERROR_SIZE] = {};
  const long timeout = transferTimeout(timeoutSeconds);
  g_lastTimeout = timeout;
  BoundedSink sink;
  sink.limit = maxBytes;
  sink.spaceFolder = spaceFolder;
  sink.deliver = [&stream](const char* data, size_t length) {
    http_download::curlWriteReplyDataCallback(const_cast<char*>(data), 1, length, &stream);
    // A stream that cannot keep the bytes (a full disk) ends the transfer.
    return static_cast<bool>(stream);
  };
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  boundTransfer(curl, sink);
  endTransferOnStop(curl);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, CONNECT_TIMEOUT_SECONDS);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  chooseRoute(curl, options, useProxy);
  applyPeerVerification(curl, options != nullptr ? caFileSetting(*options) : "");
  // What the server hands out is only taken over verified TLS, also after a
  // redirect.
  restrictProtocols(curl, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, MAX_REDIRECTS);

  QLOG_INFO("Attempting to download file from: %s", url.c_str());
  const bool downloaded = http_download::performTransfer(curl, errorBuffer, true, &sink);
  if (downloaded) QLOG_DEBUG("Successfully downloaded file");
  curl_easy_cleanup(curl);
  return downloaded;
}

// The transfer into an open temporary file in `folder`, through the stored-file
// encryption with `encrypt`. True when the transfer succeeded and every byte
// reached the file.
bool transferIntoFile(const std::string& url, std::ofstream& file, const OptionsStore* options, long timeoutSeconds,
                      bool useProxy, bool encrypt, uint64_t maxBytes, const std::string& folder) {
  bool transferred = false;
  if (!encrypt) {
    transferred = boundedDownload(url, file, options, timeoutSeconds, useProxy, maxBytes, folder);
  } else {
    DefaultQvpEncryptedStream::Key key;
    if (options == nullptr) {
      key = DefaultQvpEncryptedStream::builtInKey();
    } else if (!DefaultQvpEncryptedStream::keyFromSettings(*options, key)) {
      return false;
    }
    DefaultQvpEncryptedStream encrypted(file, key);
    transferred = boundedDownload(url, encrypted, options, timeoutSeconds, useProxy, maxBytes, folder);
    if (encrypted.finalize() < 0) transferred = false;
  }
  file.close();
  // The last buffered bytes only reach the disk at the close.
  if (transferred && file.fail()) {
    QLOG_ERROR("failed to write temporary file.");
    return false;
  }
  return transferred;
}

}  // namespace

bool downloadFile(const std::string& url, std::ostream& stream, const OptionsStore* options, long timeoutSeconds,
                  bool useProxy, uint64_t maxBytes) {
  return boundedDownload(url, stream, options, timeoutSeconds, useProxy, maxBytes, "");
}

bool downloadFile(const std::string& url, const std::string& destination, const OptionsStore* options,
                  long timeoutSeconds, bool useProxy, bool encrypt) {
  return downloadFile(url, destination, options, timeoutSeconds, useProxy, encrypt, DOWNLOAD_CAP);
}

bool downloadFile(const std::string& url, const std::string& destination, const OptionsStore* options,
                  long timeoutSeconds, bool useProxy, bool encrypt, uint64_t maxBytes) {
  std::string folder;
  if (!file_util::makeTempDir(nullptr, folder)) {
    QLOG_ERROR("Failed to create directory.");
    return false;
  }
  QLOG_DEBUG("created temporary directory: %s", folder.c_str());

  std::string temporary;
  FILE* created = file_util::getTempFileAndName(folder.c_str(), temporary);
  if (created == nullptr) {
    QLOG_ERROR("failed to get temporary file.");
    file_util::removeDirectory(folder);
    return false;
  }
  fclose(created);
  QLOG_DEBUG("created temporary file: %s", temporary.c_str());

  std::ofstream file(temporary, std::ios::binary | std::ios::out | std::ios::trunc);
  if (!file.is_open()) {
    QLOG_ERROR("failed to open temporary file.");
    unlink(temporary.c_str());
    file_util::removeDirectory(folder);
    return false;
  }

  if (!transferIntoFile(url, file, options, timeoutSeconds, useProxy, encrypt, maxBytes, folder)) {
    unlink(temporary.c_str());
    file_util::removeDirectory(folder);
    return false;
  }

  if (rename(temporary.c_str(), destination.c_str()) == 0) return true;
  int error = errno;
  if (error == EXDEV) {
    std::string movedTo = destination;
    if (file_util::moveFile(temporary, movedTo, true, false, false) == 0) return true;
    error = errno;
  }
  QLOG_DEBUG("Failed to move the file to the desired location, error %d, %s", error, strerror(error));
  return false;
}

bool downloadTovmiraFile(const std::string& url, const std::string& folder, const OptionsStore* options,
                         uint64_t maxBytes) {
  std::string workFolder;
  if (!file_util::makeTempDir(nullptr, workFolder)) {
    QLOG_ERROR("Failed to create directory.");
    return false;
  }
  const std::string archive = workFolder + KIT_ARCHIVE_NAME;
  QLOG_DEBUG("Download file with url: %s and path: %s", url.c_str(), archive.c_str());

  bool downloaded = downloadFile(url, archive, options, KIT_DOWNLOAD_TIMEOUT_SECONDS, false, false, maxBytes);
  if (!downloaded && options != nullptr) {
    downloaded = downloadFile(url, archive, options, KIT_DOWNLOAD_TIMEOUT_SECONDS, true, false, maxBytes);
  }
  // The kit is unpacked in a folder of its own that nobody else can write to, so
  // only the archive's members can be installed.
  std::string unpacked;
  if (!downloaded || !file_util::makeTempDir(workFolder.c_str(), unpacked)) {
    file_util::removeDirectory(workFolder);
    return false;
  }

  // What the archive unpacks to is counted before anything is unpacked, and the
  // daemon unpacks it with the reader that counted it.
  const bool unpackedWhole = unpackZipWithinLimits(archive, unpacked, "Tovmira kit");
  if (unlink(archive.c_str()) != 0) {
    const int error = errno;
    QLOG_ERROR("unlink failed, errno: %d, %s", error, strerror(error));
  }

  const bool installed = unpackedWhole && installKitMembers(unpacked, folder);
  // The extracted copies, and whatever else the archive held, go with the folder.
  file_util::removeDirectory(workFolder);
  return installed;
}

namespace http_download {

size_t curlWriteReplyDataCallback(void* data, size_t size, size_t count, void* stream) {
  const size_t length = size * count;
  static_cast<std::ostream*>(stream)->write(static_cast<const char*>(data), static_cast<std::streamsize>(length));
  return length;
}

bool performTransfer(CURL* curl, const char* errorBuffer, bool noStatusMeansOk, const BoundedSink* sink) {
  const CURLcode result = curl_easy_perform(curl);
  if (result != CURLE_OK) {
    reportBoundedFailure(curl, result, sink);
    QLOG_ERROR("download package CURL error: %d,%s", static_cast<int>(result), errorBuffer);
    return false;
  }
  long status = 0;
  if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = 0;
  if (status == 0 && noStatusMeansOk) status = 200;
  if (status >= 200 && status <= 299) return true;
  QLOG_ERROR("download package HTTP code: %ld", status);
  return false;
}

long lastTimeoutForTesting() { return g_lastTimeout; }

}  // namespace http_download

}  // namespace qvp
