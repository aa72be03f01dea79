#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "src/dlp/cap/extract/DataFilter.h"
#include "src/dlp/cap/extract/FilterChain.h"
#include "src/dlp/cap/extract/ScanProviderInterface.h"
#include "support/ChildProcess.h"
#include "support/FileProbes.h"

namespace filter_test {

// The chunk sizes at which streams are fed: odd ones and the engine's own reads.
constexpr size_t CHUNK_SIZES[] = {1, 7, 4096, 65536, 256 * 1024};

inline std::string readFile(const std::string& path) { return qvp_test::contentOf(path); }

inline void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Runs a fixed shell script in `dir` (fixture names only, no outside text); true
// when it exits with 0.
inline bool shell(const std::string& dir, const std::string& script) {
  const qvp_test::RunResult result = qvp_test::runToEnd("/bin/sh", {"-c", "cd '" + dir + "' && " + script}, 60000);
  return result.exitCode == 0;
}

inline bool contains(const char* data, size_t len, const char* text) {
  const size_t length = std::strlen(text);
  return std::search(data, data + len, text, text + length) != data + len;
}

// A ZIP archive's type as a type detector tells it from the member names of an
// Office package (or the "mimetype" member of an OpenDocument one).
inline std::string sniffZipMime(const char* data, size_t len) {
  if (contains(data, len, "mimetypeapplication/vnd.oasis.opendocument.text")) {
    return "application/vnd.oasis.opendocument.text";
  }
  if (contains(data, len, "[Content_Types].xml")) {
    if (contains(data, len, "word/")) return "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    if (contains(data, len, "xl/")) return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
    if (contains(data, len, "ppt/")) return "application/vnd.openxmlformats-officedocument.presentationml.presentation";
  }
  return "application/zip";
}

// Whether the first line is a mail header field a type detector knows a message by.
inline bool startsLikeMail(const char* data, size_t len) {
  static const char* const fields[] = {"From:", "To:", "Subject:", "Received:", "Return-Path:", "Message-ID:",
                                       "MIME-Version:"};
  for (const char* field : fields) {
    const size_t length = std::strlen(field);
    if (len >= length && std::memcmp(data, field, length) == 0) return true;
  }
  return false;
}

// A compound file's type as a type detector tells it from the stream names in its
// directory (UTF-16 names, so the bytes alternate with zeros).
inline std::string sniffCompoundFileMime(const char* data, size_t len) {
  auto hasStream = [&](const char* name) {
    std::string wide;
    for (const char* c = name; *c != '\0'; ++c) wide += std::string(1, *c) + '\0';
    return std::search(data, data + len, wide.begin(), wide.end()) != data + len;
  };
  if (hasStream("WordDocument")) return "application/msword";
  if (hasStream("Workbook") || hasStream("Book")) return "application/vnd.ms-excel";
  if (hasStream("PowerPoint Document")) return "application/vnd.ms-powerpoint";
  return "application/x-ole-storage";
}

// A MIME type as a type detector would give it for the first bytes of an item.
inline std::string sniffMime(const char* data, size_t len) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
  if (len >= 4 && std::memcmp(data, "PK\x03\x04", 4) == 0) return sniffZipMime(data, len);
  if (len >= 5 && std::memcmp(data, "%PDF-", 5) == 0) return "application/pdf";
  if (len >= 8 && std::memcmp(data, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) == 0) {
    return sniffCompoundFileMime(data, len);
  }
  if (len >= 5 && std::memcmp(data, "{\\rtf", 5) == 0) return "text/rtf";
  if (startsLikeMail(data, len)) return "message/rfc822";
  const size_t bom = len >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
  if (len >= bom + 5 && std::memcmp(data + bom, "<?xml", 5) == 0) return "application/xml";
  if (len >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B) return "application/gzip";
  if (len >= 262 && std::memcmp(data + 257, "ustar", 5) == 0) return "application/x-tar";
  if (len >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
    return "text/plain";
  }
  if (std::memchr(data, 0, len) != nullptr) return "application/octet-stream";
  return "text/plain";
}

struct ProviderEvent {
  std::string kind;
  std::string item;  // the chain's item path ("//") at the call
  std::string data;
};

// Records what the chain hands over. Every chunk must be framed by 4 spaces before
// it and 4 spaces and 4 zero bytes after it. A call after a stop is counted as an
// error.
class RecordingProvider : public cf::ScanProviderInterface {
 public:
  cf::ScanProviderSettings wanted{5, cf::FilterSettings(cf::FilterSettings::EXTRACT_METADATA)};
  std::string stopOnKind;    // "begin", "mime", "after", "data" or "metadata": that call returns 1
  std::string stopOnMarker;  // the call whose data (or item name) holds it stops
  std::string text;
  std::string metadata;
  std::vector<ProviderEvent> events;
  int callsAfterStop = 0;
  bool stopped = false;
  // The reasons of content left unread, in order.
  std::vector<std::string> cutShort;

  int beforeBeginNewItem(const cf::FilterChain& chain) override {
    return record("begin", chain, chain.getCurrentItemName("//"));
  }
  int getNewItemMimeType(const char* data, size_t len, const cf::FilterChain& chain, std::string& mime,
                         cf::FilePropertiesCheckOptions options) override {
    EXPECT_EQ(options.blockedFileType, 0);
    EXPECT_NE(options.fileSize, 0);
    EXPECT_NE(options.whitelistedLocation, 0);
    EXPECT_NE(options.blacklistedNames, 0);
    checkFraming(data, len);
    mime = sniffMime(data, len);
    return record("mime", chain, mime);
  }
  int afterBeginNewItem(const cf::FilterChain& chain, const cf::FilterSettings&) override {
    return record("after", chain, "");
  }
  int scanData(const char* data, size_t len, const cf::FilterChain& chain) override {
    checkFraming(data, len);
    if (!stopped) text.append(data, len);
    return record("data", chain, std::string(data, len));
  }
  int scanMetadata(const char* data, size_t len, const cf::FilterChain& chain) override {
    checkFraming(data, len);
    if (!stopped) metadata.append(data, len);
    return record("metadata", chain, std::string(data, len));
  }
  cf::ScanProviderSettings getSettings() const override { return wanted; }
  void scanCutShort(const std::string& reason, const cf::FilterChain&) override { cutShort.push_back(reason); }

  std::vector<std::string> itemsBegun() const {
    std::vector<std::string> names;
    for (const auto& event : events) {
      if (event.kind == "begin") names.push_back(event.item);
    }
    return names;
  }
  size_t count(const std::string& kind) const {
    return static_cast<size_t>(
        std::count_if(events.begin(), events.end(), [&](const ProviderEvent& e) { return e.kind == kind; }));
  }

 private:
  int record(const std::string& kind, const cf::FilterChain& chain, const std::string& data) {
    if (stopped) {
      ++callsAfterStop;
      return 1;
    }
    events.push_back({kind, chain.getCurrentItemName("//"), data});
    const bool stop = kind == stopOnKind &&
                      (stopOnMarker.empty() || data.find(stopOnMarker) != std::string::npos ||
                       events.back().item.find(stopOnMarker) != std::string::npos);
    if (stop) stopped = true;
    return stop ? 1 : 0;
  }

  static void checkFraming(const char* data, size_t len) {
    if (len == 0) return;
    EXPECT_EQ(std::memcmp(data - 4, "    ", 4), 0) << "no spaces before a chunk of " << len;
    EXPECT_EQ(std::memcmp(data + len, "    \0\0\0\0", 8), 0) << "no trailer after a chunk of " << len;
  }
};

// Feeds `bytes` to a new stream of the chain in chunks of `chunk` bytes, the last
// one marked final, until the chain stops or fails. Returns the last result.
inline int feed(cf::FilterChain& chain, cf::ScanProviderInterface& provider, const std::string& bytes,
                const std::string& mime, size_t chunk) {
  if (bytes.empty()) return chain.processBytes(bytes.data(), 0, mime, 0, provider, true);
  int result = 0;
  for (size_t offset = 0; offset < bytes.size();) {
    const size_t n = std::min(chunk, bytes.size() - offset);
    const bool last = offset + n == bytes.size();
    result = chain.processBytes(bytes.data() + offset, n, mime, offset, provider, last);
    offset += n;
    if (result == 1 || result == -1) break;
  }
  return result;
}

// Feeds `bytes` through a new chain whose scan may decompress at most `budget`
// bytes, with metadata; `provider` records what the chain gave it.
inline void feedWithBudget(RecordingProvider& provider, const std::string& bytes, const std::string& mime,
                           size_t chunk, uint64_t budget) {
  cf::FilterSettings::Limits limits;
  limits.expansionBudget = budget;
  provider.wanted.settings = cf::FilterSettings(cf::FilterSettings::EXTRACT_METADATA, limits);
  cf::FilterChain chain;
  feed(chain, provider, bytes, mime, chunk);
}

struct FilterItem {
  std::string name;
  std::string data;
  bool base64 = false;  // announced as Base64 text
};

struct FilterRun {
  std::string output;    // everything that is not metadata
  std::string metadata;
  std::vector<FilterItem> items;  // output split at every announced item
  int failures = 0;
  int calls = 0;
  bool stalled = false;
  // The causes of content the filter left unread, in order.
  std::vector<std::string> skipped;
};

// Drives one filter as a chain level does: each chunk of `chunk` bytes is offered
// until it is consumed (a failure drops the rest of the chunk), then finalUpdate
// runs until it returns 0 or less (unless `finish` is false, for input that goes
// on in a later run). A call that neither reads, writes nor flags anything counts
// as a stall and ends the run.
inline FilterRun runFilter(cf::DataFilter& filter, const std::string& input, size_t chunk, size_t outSize = 65536,
                           bool finish = true) {
  FilterRun run;
  std::vector<char> out(outSize + 8);
  auto take = [&](int n, const cf::FilterChainState& state) {
    if (state.contentSkipped()) run.skipped.push_back(state.skipCause);
    if (state.newItem()) run.items.push_back({filter.itemName(), "", state.base64Content()});
    if (n <= 0) return;
    EXPECT_LE(static_cast<size_t>(n), outSize);
    if (state.metadataOutput()) {
      run.metadata.append(out.data(), static_cast<size_t>(n));
      return;
    }
    run.output.append(out.data(), static_cast<size_t>(n));
    if (!run.items.empty()) run.items.back().data.append(out.data(), static_cast<size_t>(n));
  };

  for (size_t offset = 0; offset < input.size(); offset += chunk) {
    const char* cursor = input.data() + offset;
    const char* end = input.data() + std::min(input.size(), offset + chunk);
    while (cursor < end) {
      cf::FilterChainState state;
      const char* before = cursor;
      const int n = filter.update(cursor, end, out.data(), outSize, state);
      ++run.calls;
      if (n < 0) {
        ++run.failures;
        break;
      }
      if (n == 0 && cursor == before && (state.flags & cf::FilterChainState::CALL_FLAGS) == 0) {
        run.stalled = true;
        return run;
      }
      take(n, state);
    }
  }
  for (int guard = 0; finish && guard < 100000; ++guard) {
    cf::FilterChainState state;
    const int n = filter.finalUpdate(out.data(), outSize, state);
    if (n < 0) ++run.failures;
    take(n, state);
    if (n <= 0) break;
  }
  return run;
}

}  // namespace filter_test
