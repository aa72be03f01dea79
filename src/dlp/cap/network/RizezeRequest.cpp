#include "src/dlp/cap/network/RizezeRequest.h"

#include <cstring>
#include <memory>
#include <vector>

#include "src/dlp/cap/JsonText.h"
#include "src/dlp/cap/network/PartsMd5ScanProvider.h"
#include "src/dlp/cap/discovery/PersistentScanCache.h"
#include "src/dlp/cap/network/SpooledRequest.h"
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

// Why a request whose spool could not be read is not judged.
constexpr char UNREADABLE_SPOOL[] = "the spooled request is unreadable";

std::string headerBlockTooLong() {
  return "its header block is over " + std::to_string(RizEzeTransferInfo::HEADER_BLOCK_LIMIT) + " bytes";
}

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

RizEzeTransferInfo::RizEzeTransferInfo(const std::string& beginning, HeaderBlockOnly)
    : request(&beginning), fileName(DEFAULT_FILE_NAME), processName(DEFAULT_PROCESS_NAME) {
  size_t blockEnd = 0;
  readHeaderBlock(blockEnd);
  bodyOffset = blockEnd;
  readTransferInfo();
  setFlag(PARSED);
}

RizEzeTransferInfo::RizEzeTransferInfo(const SpooledRequest& request)
    : spooled(&request), fileName(DEFAULT_FILE_NAME), processName(DEFAULT_PROCESS_NAME) {
  parseRequest();
  setFlag(PARSED);
}

bool RizEzeTransferInfo::parseRequest() {
  size_t bodyOffset = 0;
  if (spooled != nullptr) {
    if (!readSpooledHeaderBlock(bodyOffset)) {
      readTransferInfo();
      contentLength = static_cast<size_t>(spooled->size());
      return true;
    }
  } else if (!readHeaderBlock(bodyOffset)) {
    readTransferInfo();
    return true;
  }
  readTransferInfo();
  this->bodyOffset = bodyOffset != 0 ? bodyOffset : (spooled != nullptr ? spooled->size() : request->size());
  if (chooseContent(bodyOffset)) refineProcessName();
  if (spooled != nullptr && refusal.empty() &&
      !spooled->read(contentOffset, std::min<uint64_t>(contentLength, CONTENT_BEGINNING_SIZE), contentBeginning_)) {
    refusal = UNREADABLE_SPOOL;
  }
  return true;
}

bool RizEzeTransferInfo::readHeaderBlock(size_t& bodyOffset) {
  const std::string& text = *request;
  const size_t blockEnd = text.find(HEADER_BLOCK_END);
  if (blockEnd == std::string::npos) return true;
  bodyOffset = blockEnd + HEADER_BLOCK_END_LENGTH;
  if (bodyOffset > HEADER_BLOCK_LIMIT) {
    refusal = headerBlockTooLong();
    return false;
  }
  const cf::rfc822::StringRange block{text.data(), text.data() + bodyOffset};
  cf::rfc822::forEachMessageHeaderField(block, httpHeaderCallback, this);
  return true;
}

bool RizEzeTransferInfo::readSpooledHeaderBlock(size_t& bodyOffset) {
  std::string block;
  if (!spooled->read(0, HEADER_BLOCK_LIMIT, block)) {
    refusal = UNREADABLE_SPOOL;
    return false;
  }
  const size_t blockEnd = block.find(HEADER_BLOCK_END);
  if (blockEnd != std::string::npos) {
    bodyOffset = blockEnd + HEADER_BLOCK_END_LENGTH;
    const cf::rfc822::StringRange fields{block.data(), block.data() + bodyOffset};
    cf::rfc822::forEachMessageHeaderField(fields, httpHeaderCallback, this);
    return true;
  }
  // Without a blank line anywhere the request has no header block, as in
  // memory; one that ends past the limit is not read whole.
  bool failed = false;
  const uint64_t from = block.size() - std::min(block.size(), HEADER_BLOCK_END_LENGTH - 1);
  const uint64_t later = spooled->find(from, spooled->size() - from, HEADER_BLOCK_END, false, failed);
  if (failed) {
    refusal = UNREADABLE_SPOOL;
    return false;
  }
  if (later != SpooledRequest::NOT_FOUND) {
    refusal = headerBlockTooLong();
    return false;
  }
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
  const uint64_t requestSize = spooled != nullptr ? spooled->size() : request->size();
  const char* text = spooled != nullptr ? nullptr : request->data();
  content = text;
  contentOffset = 0;
  contentLength = static_cast<size_t>(requestSize);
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
  content = text != nullptr ? text + bodyOffset : nullptr;
  contentOffset = bodyOffset;
  contentLength = static_cast<size_t>(requestSize - bodyOffset);
  hashBody();
  const std::unique_ptr<scan_persist::FileInfo> known =
      scan_persist::PersistentScanCache::instance()->getBasicInfoByHash(contentMd5);
  if (known) {
    fileName = known->fileName();
    setFlag(KNOWN_CONTENT);
  }
  return true;
}

void RizEzeTransferInfo::hashBody() {
  if (spooled == nullptr) {
    Md5::compute(content, contentLength, contentMd5);
    return;
  }
  Md5 md5;
  const bool read = spooled->forEachPiece(contentOffset, contentLength, SpooledRequest::READ_SIZE,
                                          [&md5](const char* data, size_t count, uint64_t) {
                                            md5.update(data, count);
                                            return true;
                                          });
  if (!read) refusal = UNREADABLE_SPOOL;
  md5.finalize(contentMd5, true);
}

std::string_view RizEzeTransferInfo::contentBeginning() const {
  if (spooled != nullptr) return contentBeginning_;
  return content != nullptr ? std::string_view(content, contentLength) : std::string_view();
}

bool RizEzeTransferInfo::contentEndsWith(char last) const {
  if (contentLength == 0) return false;
  if (spooled == nullptr) return content[contentLength - 1] == last;
  std::string byte;
  return spooled->read(contentOffset + contentLength - 1, 1, byte) && byte.size() == 1 && byte[0] == last;
}

bool RizEzeTransferInfo::contentContains(const std::string& piece, bool stopAtNul) const {
  if (spooled == nullptr) {
    if (content == nullptr) return false;
    std::string_view searched(content, contentLength);
    if (stopAtNul) searched = searched.substr(0, std::min(searched.size(), searched.find('\0')));
    return searched.find(piece) != std::string_view::npos;
  }
  bool failed = false;
  return spooled->find(contentOffset, contentLength, piece, stopAtNul, failed) != SpooledRequest::NOT_FOUND;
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
    if (spooled == nullptr) {
      chain.processBytes(request->data(), request->size(), std::string(), 0, hashes, true);
    } else {
      // The same chain fed a read at a time: its filters stream.
      const uint64_t size = spooled->size();
      const auto feed = [&](const char* data, size_t count, uint64_t offset) {
        const int result = chain.processBytes(data, count, std::string(), offset, hashes, offset + count == size);
        return result == 0;
      };
      const bool read = spooled->forEachPiece(0, size, SpooledRequest::READ_SIZE, feed);
      if (!read) refusal = UNREADABLE_SPOOL;
    }
  }
  hashes.finalizeCurrentPart();
  weighBatch();

  if (found) setFlag(KNOWN_CONTENT);
  if (bestSize <= SMALL_PART_SIZE && partCount > MANY_PARTS) setFlag(MANY_SMALL_PARTS);
}

void RizEzeTransferInfo::refineProcessName() { processName = refinedProcessName(); }

std::string RizEzeTransferInfo::refinedProcessName() const {
  if (!isWebProxyAppName(processName)) return processName;
  const std::string application = getAppIdFromUserAgentString(userAgent, "");
  return application.empty() ? processName : application;
}

}  // namespace qvp
