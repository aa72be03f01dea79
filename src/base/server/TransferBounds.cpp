#include "src/base/server/TransferBounds.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "src/base/DaemonGlobals.h"
#include "src/util/Logger.h"

namespace qvp {

namespace {

std::atomic<transfer_bounds::FreeSpaceProbe> g_freeSpaceProbe{nullptr};

int64_t statvfsFreeSpace(const std::string& folder) {
  struct statvfs status;
  if (statvfs(folder.c_str(), &status) != 0) return -1;
  return static_cast<int64_t>(status.f_bavail) * static_cast<int64_t>(status.f_frsize);
}

// The scheme of `url` ("http" of "http://host/"), or the whole address when it
// has none.
std::string schemeOf(const std::string& url) {
  const size_t colon = url.find(':');
  return colon == std::string::npos ? url : url.substr(0, colon);
}

// `url` without the "user:password@" an address may carry, so that no secret
// reaches the log.
std::string withoutUserInfo(const std::string& url) {
  const size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos) return url;
  const size_t hostStart = schemeEnd + 3;
  const size_t pathStart = url.find_first_of("/?#", hostStart);
  const size_t at = url.rfind('@', pathStart == std::string::npos ? std::string::npos : pathStart);
  if (at == std::string::npos || at < hostStart) return url;
  return url.substr(0, hostStart) + url.substr(at + 1);
}

// Before the first byte of a body meant for a file: the announced size, else the
// cap, must fit beside the margin.
bool roomForBody(CURL* curl, const BoundedSink& sink) {
  curl_off_t announced = -1;
  if (curl != nullptr && curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK) {
    announced = -1;
  }
  const uint64_t needed = announced >= 0 ? static_cast<uint64_t>(announced) : sink.limit;
  return hasRoomFor(sink.spaceFolder, needed);
}

}  // namespace

void boundTransfer(CURL* curl, BoundedSink& sink) {
  sink.curl = curl;
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, boundedWriteCallback);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.limit));
}

size_t boundedWriteCallback(void* data, size_t size, size_t count, void* sinkRecord) {
  BoundedSink& sink = *static_cast<BoundedSink*>(sinkRecord);
  const size_t length = size * count;
  if (!sink.started) {
    sink.started = true;
    if (!sink.spaceFolder.empty() && !roomForBody(sink.curl, sink)) {
      sink.noSpace = true;
      return 0;
    }
  }
  if (length > sink.limit - sink.received) {
    sink.exceeded = true;
    return 0;
  }
  if (length > 0 && !sink.deliver(static_cast<const char*>(data), length)) return 0;
  sink.received += length;
  return length;
}

void appendWithinCap(std::string& text, const char* data, size_t length, const BoundedSink& sink) {
  if (text.size() + length > text.capacity()) {
    curl_off_t announced = -1;
    if (sink.curl == nullptr ||
        curl_easy_getinfo(sink.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK) {
      announced = -1;
    }
    uint64_t room = announced >= 0 ? std::min<uint64_t>(static_cast<uint64_t>(announced), sink.limit) : sink.limit;
    room = std::max<uint64_t>(room, text.size() + length);
    text.reserve(static_cast<size_t>(room));
  }
  text.append(data, length);
}

namespace {

int abortWhenStopping(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  if (!g_isStopQvpInProgress) return 0;
  QLOG_DEBUG("The agent is stopping: transfer ended");
  return 1;
}

}  // namespace

void endTransferOnStop(CURL* curl) {
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abortWhenStopping);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, nullptr);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
}

void restrictProtocols(CURL* curl, const char* protocols) {
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
}

bool reportBoundedFailure(CURL* curl, CURLcode result, const BoundedSink* sink) {
  const char* effective = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || effective == nullptr) effective = "";
  const std::string shown = withoutUserInfo(effective);
  const char* address = shown.c_str();
  if (result == CURLE_UNSUPPORTED_PROTOCOL) {
    QLOG_ERROR("Refused to transfer %s: the scheme \"%s\" is not allowed", address, schemeOf(shown).c_str());
    return true;
  }
  const bool overCap = result == CURLE_FILESIZE_EXCEEDED || (sink != nullptr && sink->exceeded);
  // hasRoomFor has said why already.
  if (sink != nullptr && sink->noSpace) return true;
  if (overCap && sink != nullptr) {
    QLOG_ERROR("Refused the reply of %s: it is larger than %llu bytes", address,
               static_cast<unsigned long long>(sink->limit));
    return true;
  }
  return false;
}

bool hasRoomFor(const std::string& folder, uint64_t bytes) {
  const transfer_bounds::FreeSpaceProbe probe = g_freeSpaceProbe.load();
  const int64_t free = probe != nullptr ? probe(folder) : statvfsFreeSpace(folder);
  if (free < 0) {
    const int error = errno;
    QLOG_ERROR("Cannot tell the free space of %s: %d, %s", folder.c_str(), error, strerror(error));
    return false;
  }
  if (static_cast<uint64_t>(free) >= bytes && static_cast<uint64_t>(free) - bytes >= FREE_SPACE_MARGIN) return true;
  QLOG_ERROR("Not enough free space in %s for a download of %llu bytes: %lld bytes free", folder.c_str(),
             static_cast<unsigned long long>(bytes), static_cast<long long>(free));
  return false;
}

namespace transfer_bounds {
void setFreeSpaceProbeForTesting(FreeSpaceProbe probe) { g_freeSpaceProbe = probe; }
}  // namespace transfer_bounds

}  // namespace qvp
