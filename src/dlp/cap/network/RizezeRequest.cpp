#include "src/dlp/cap/network/RizezeRequest.h"

#include <cstring>
#include <memory>
#include <vector>

#include "src/dlp/cap/JsonText.h"
#include "src/dlp/cap/network/PartsMd5ScanProvider.h"
#include "src/dlp/cap/discovery/PersistentScanCache.h"
#include "src/dlp/cap/extract/FilterChain.h"
#include "src/dlp/cap/extract/Rfc822HeaderFields.h"
#include "src/util/BrowserAppNames.h"
#include "src/util/Logger.h"
#include "src/util/Md5.h"
#include "src/util/StringUtils.h"

namespace qvp {

namespace {

constexpr char HEADER_BLOCK_END[] = "\r\n\r\n";
constexpr size_t HEADER_BLOCK_END_LENGTH = 4;

// Multipart bodies whose every part is at most this long, with more parts than
// MANY_PARTS, are form fields rather than an upload.
constexpr uint32_t SMALL_PART_SIZE = 399;
constexpr size_t MANY_PARTS = 20;
// Parts whose hashes are looked up in one discovery-cache transaction.
constexpr size_t LOOKUP_BATCH = 256;

bool sameIgnoringCase(const std::string& name, const char* expected) {
  const size_t length = std::strlen(expected);
  if (name.size() != length) return false;
  for (size_t i = 0; i < length; ++i) {
    unsigned char a = static_cast<unsigned char>(name[i]);
    unsigned char b = static_cast<unsigned char>(expected[i]);
    if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

bool contains(const std::string& text, const char* piece) { return text.find(piece) != std::string::npos; }

void readContentType(RizEzeTransferInfo& info, const std::string& value) {
  info.contentType = value;
  const bool multipart =
      str::startsWith(value, "multipart/") &&
      (contains(value, "boundary") || contains(value, "alternative") || contains(value, "mixed"));
  if (multipart) {
    info.setFlag(RizEzeTransferInfo::MULTIPART);
  } else {
    info.clearFlag(RizEzeTransferInfo::MULTIPART);
  }
  if (str::startsWith(value, "application/x-www-form-urlencoded")) {
    info.setFlag(RizEzeTransferInfo::FORM_URL_ENCODED);
  } else {
    info.clearFlag(RizEzeTransferInfo::FORM_URL_ENCODED);
  }
}

// The text of a string member, empty when the member is absent or no string.
std::string stringMember(const Json::Value& object, const char* key) {
  const Json::Value* member = jsonStringMember(object, key);
  return member != nullptr ? member->asString() : std::string();
}

}  // namespace

bool httpHeaderCallback(const std::string& name, const std::string& value, void* info) {
  RizEzeTransferInfo& transfer = *static_cast<RizEzeTransferInfo*>(info);
  if (sameIgnoringCase(name, "Content-Type")) {
    readContentType(transfer, value);
  } else if (sameIgnoringCase(name, "X-QVP-TransferInfo")) {
    Json::Value parsed;
    if (parseJsonText(value, parsed) && parsed.isObject()) {
      transfer.transferInfo = std::move(parsed);
    } else {
      transfer.transferInfo = Json::Value();
    }
  } else if (name == "X-Goog-Upload-File-Name") {
    transfer.fileName += " [";
    transfer.fileName += value;
    transfer.fileName += "]";
  } else if (name == "X-Goog-Upload-Offset") {
    transfer.setFlag(RizEzeTransferInfo::UPLOAD_OFFSET);
  } else if (sameIgnoringCase(name, "User-Agent")) {
    transfer.userAgent = value;
  } else if (name == "To") {
    transfer.email.to = value;
    transfer.setFlag(RizEzeTransferInfo::MAIL);
  } else if (name == "From") {
    transfer.email.from = value;
    transfer.setFlag(RizEzeTransferInfo::MAIL);
  } else if (name == "Subject") {
    transfer.email.subject = value;
    transfer.setFlag(RizEzeTransferInfo::MAIL);
  } else if (sameIgnoringCase(name, "CC")) {
    transfer.email.cc = value;
    transfer.setFlag(RizEzeTransferInfo::MAIL);
  } else if (name == "Content-Transfer-Encoding") {
    transfer.contentTransferEncoding = value;
  } else if (name == "Content-Disposition") {
    transfer.contentDisposition = value;
  } else if (sameIgnoringCase(name, "ClientInfo")) {
    if (contains(value, "clientName=skype")) transfer.setFlag(RizEzeTransferInfo::SKYPE_CLIENT);
  }
  return true;
}

RizEzeTransferInfo::RizEzeTransferInfo(const std::string& request)
    : request(&request), fileName(DEFAULT_FILE_NAME), processName(DEFAULT_PROCESS_NAME) {
  parseRequest();
  setFlag(PARSED);
}

bool RizEzeTransferInfo::parseRequest() {
  const std::string& text = *request;
  const size_t blockEnd = text.find(HEADER_BLOCK_END);
  size_t bodyOffset = 0;
  if (blockEnd != std::string::npos) {
    bodyOffset = blockEnd + HEADER_BLOCK_END_LENGTH;
    const cf::rfc822::StringRange block{text.data(), text.data() + bodyOffset};
    cf::rfc822::forEachMessageHeaderField(block, httpHeaderCallback, this);
  }
  readTransferInfo();
  if (chooseContent(bodyOffset)) refineProcessName();
  return true;
}

void RizEzeTransferInfo::readTransferInfo() {
  if (!transferInfo.isObject()) return;
  for (const char* key : {"http_host", "sni", "dsthost_str", "ssl_names"}) {
    destination = stringMember(transferInfo, key);
    if (!destination.empty()) break;
  }
  const std::string method = stringMember(transferInfo, "http_method");
  if (method == "POST") setFlag(POST);
  if (method == "PUT") setFlag(PUT);
  uri = stringMember(transferInfo, "http_uri");
  if (const Json::Value* process = jsonObjectMember(transferInfo, "lproc")) {
    processName = stringMember(*process, "exec_path");
    const size_t slash = processName.find_last_of("/\\");
    if (slash != std::string::npos) processName.erase(0, slash + 1);
  }
}

bool RizEzeTransferInfo::chooseContent(size_t bodyOffset) {
  const std::string& text = *request;
  content = text.data();
  contentLength = text.size();
  if (hasFlag(MULTIPART)) {
    chooseMultipartHash();
    return true;
  }
  // A single file sent inline in Base64: the whole request is scanned, so that its
  // header block tells the chain to decode it.
  if (contentTransferEncoding == "base64" && str::startsWith(contentDisposition, "inline") &&
      contains(contentDisposition, "filename")) {
    return false;
  }
  content = text.data() + bodyOffset;
  contentLength = text.size() - bodyOffset;
  Md5::compute(content, contentLength, contentMd5);
  const std::unique_ptr<scan_persist::FileInfo> known =
      scan_persist::PersistentScanCache::instance()->getBasicInfoByHash(contentMd5);
  if (known) {
    fileName = known->fileName();
    setFlag(KNOWN_CONTENT);
  }
  return true;
}

void RizEzeTransferInfo::chooseMultipartHash() {
  const scan_persist::PersistentScanCache& cache = *scan_persist::PersistentScanCache::instance();
  // The largest part is taken as the content (the later of equal ones); a part
  // the cache knows gives its file name, and then only larger parts are still
  // looked at. Parts are weighed a batch at a time, in body order, so that a form
  // of many thousand fields is looked up in few database transactions; no more
  // than a batch is ever kept.
  uint32_t bestSize = 0;
  bool searching = true;
  bool found = false;
  size_t partCount = 0;
  std::vector<cf::PartsMd5ScanProvider::PartHash> batch;
  batch.reserve(LOOKUP_BATCH);
  const auto weighBatch = [&]() {
    std::vector<std::string> hashes;
    hashes.reserve(batch.size());
    for (const auto& part : batch) hashes.push_back(part.md5);
    // Every part of the batch is looked up, even those the weighing below will
    // pass over: the answers are only read where a lookup is due.
    const std::vector<scan_persist::PersistentScanCache::HashLookup> lookups = cache.getBasicInfoByHashes(hashes);
    for (size_t i = 0; i < batch.size(); ++i) {
      const cf::PartsMd5ScanProvider::PartHash& part = batch[i];
      ++partCount;
      if (part.size >= bestSize) {
        contentMd5 = part.md5;
        QLOG_DEBUG("choosing hash of part: %d,%s size: %u, hash: %s", part.index, part.name.c_str(), part.size,
                   part.md5.c_str());
        bestSize = part.size;
        searching = true;
      } else if (!searching) {
        continue;
      }
      if (part.size == 0 || !lookups[i].info) continue;
      if (lookups[i].count > 1) {
        QLOG_WARN("multiple cached items found for hash: %s, using first", part.md5.c_str());
      }
      fileName = lookups[i].info->fileName();
      contentMd5 = part.md5;
      found = true;
      searching = false;
    }
    batch.clear();
  };
  cf::PartsMd5ScanProvider hashes;
  hashes.setPartSink([&](cf::PartsMd5ScanProvider::PartHash&& part) {
    batch.push_back(std::move(part));
    if (batch.size() == LOOKUP_BATCH) weighBatch();
  });
  {
    cf::FilterChain chain;
    chain.processBytes(request->data(), request->size(), std::string(), 0, hashes, true);
  }
  hashes.finalizeCurrentPart();
  weighBatch();

  if (found) setFlag(KNOWN_CONTENT);
  if (bestSize <= SMALL_PART_SIZE && partCount > MANY_PARTS) setFlag(MANY_SMALL_PARTS);
}

void RizEzeTransferInfo::refineProcessName() {
  if (!isWebProxyAppName(processName)) return;
  const std::string application = getAppIdFromUserAgentString(userAgent, "");
  if (!application.empty()) processName = application;
}

}  // namespace qvp
