// The text-extraction chain over any bytes. The input also chooses how its
// content is fed: as a stream of its own or as the one member of a tar
// archive (so the chain meets it as an embedded item), with or without a MIME
// type for the stream and for items, at which chunk sizes, how deep filters may
// stack, and whether the provider stops the chain at some call.
//
// Seeds are laid out for LLVM's FuzzedDataProvider: numbers and choices are taken
// from the end of the input, texts from the front (each ended by a backslash and
// one more character), the rest last.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "src/dlp/cap/extract/FilterChain.h"
#include "src/dlp/cap/extract/ScanProviderInterface.h"

namespace {

const char* const MIME_TYPES[] = {
    "", "text/plain", "application/gzip", "application/x-tar", "application/octet-stream", "text/html",
};

// What the chain promises for every chunk: 4 spaces before it, and 4 spaces and
// 4 zero bytes after it; no chunk above the chain's chunk size.
void requireFraming(const char* data, size_t len) {
  if (len == 0) return;
  FUZZ_REQUIRE(len <= cf::FilterChain::CHUNK_SIZE);
  FUZZ_REQUIRE(std::memcmp(data - 4, "    ", 4) == 0);
  FUZZ_REQUIRE(std::memcmp(data + len, "    \0\0\0\0", 8) == 0);
}

class FuzzProvider : public cf::ScanProviderInterface {
 public:
  cf::ScanProviderSettings settings;
  std::string itemMime;  // given for every item; empty for none
  size_t stopAtCall = 0;  // 0: never stop

  int beforeBeginNewItem(const cf::FilterChain&) override { return answer(); }
  int getNewItemMimeType(const char* data, size_t len, const cf::FilterChain&, std::string& mime,
                         cf::FilePropertiesCheckOptions) override {
    requireFraming(data, len);
    mime = itemMime;
    return answer();
  }
  int afterBeginNewItem(const cf::FilterChain&, const cf::FilterSettings&) override { return answer(); }
  int scanData(const char* data, size_t len, const cf::FilterChain&) override {
    requireFraming(data, len);
    return answer();
  }
  int scanMetadata(const char* data, size_t len, const cf::FilterChain&) override {
    requireFraming(data, len);
    return answer();
  }
  cf::ScanProviderSettings getSettings() const override { return settings; }

  bool stopped() const { return stopped_; }

 private:
  // A provider that said stop is never called again.
  int answer() {
    FUZZ_REQUIRE(!stopped_);
    ++calls_;
    if (stopAtCall != 0 && calls_ == stopAtCall) stopped_ = true;
    return stopped_ ? 1 : 0;
  }

  size_t calls_ = 0;
  bool stopped_ = false;
};

// `content` as the one member of a ustar archive, named `name`.
std::string asTarMember(const std::string& name, const std::string& content) {
  char header[512] = {};
  std::snprintf(header, 100, "%s", name.empty() ? "item" : name.c_str());
  std::memcpy(header + 100, "0000644", 8);
  std::memcpy(header + 108, "0000000", 8);
  std::memcpy(header + 116, "0000000", 8);
  std::snprintf(header + 124, 12, "%011llo", static_cast<unsigned long long>(content.size()));
  std::memcpy(header + 136, "00000000000", 12);
  header[156] = '0';
  std::memcpy(header + 257, "ustar", 6);
  std::memcpy(header + 263, "00", 2);
  std::memset(header + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : header) sum += c;
  std::snprintf(header + 148, 8, "%06o", sum);
  std::string archive(header, sizeof(header));
  archive += content;
  archive.append((512 - content.size() % 512) % 512, '\0');
  archive.append(1024, '\0');
  return archive;
}

// One chunk size as the input gives it: odd small ones, the engine's own reads.
size_t chunkSize(FuzzedDataProvider& input) {
  switch (input.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: return input.ConsumeIntegralInRange<size_t>(1, 16);
    case 1: return input.ConsumeIntegralInRange<size_t>(1, 4096);
    case 2: return 65536;
    default: return 256 * 1024;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qvp_fuzz::usePrivateRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const bool asItem = input.ConsumeBool();
  const std::string streamMime = input.PickValueInArray(MIME_TYPES);
  FuzzProvider provider;
  provider.itemMime = input.PickValueInArray(MIME_TYPES);
  provider.settings.maxDepth = input.ConsumeIntegralInRange<uint32_t>(1, 6);
  provider.settings.settings = cf::FilterSettings(input.ConsumeBool() ? cf::FilterSettings::EXTRACT_METADATA : 0);
  provider.stopAtCall = input.ConsumeBool() ? input.ConsumeIntegralInRange<size_t>(1, 64) : 0;
  std::vector<size_t> chunks;
  for (int i = input.ConsumeIntegralInRange<int>(1, 4); i > 0; --i) chunks.push_back(chunkSize(input));
  const std::string name = asItem ? input.ConsumeRandomLengthString(99) : "";
  const std::string content = input.ConsumeRemainingBytesAsString();
  const std::string bytes = asItem ? asTarMember(name, content) : content;

  cf::FilterChain chain;
  if (bytes.empty()) {
    chain.processBytes(bytes.data(), 0, streamMime, 0, provider, true);
    return 0;
  }
  size_t next = 0;
  for (size_t offset = 0; offset < bytes.size();) {
    const size_t n = std::min(chunks[next++ % chunks.size()], bytes.size() - offset);
    const bool last = offset + n == bytes.size();
    const int result = chain.processBytes(bytes.data() + offset, n, streamMime, offset, provider, last);
    FUZZ_REQUIRE(result == 0 || result == 1 || result == -1);
    FUZZ_REQUIRE((result == 1) == provider.stopped());
    offset += n;
    if (result != 0) break;
  }
  return 0;
}
