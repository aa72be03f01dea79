// The XML tokenizer and the Office XML text filter over any bytes. The first two
// bytes choose how the rest is fed: the chunk size and the output size of every
// call. Each input runs through the plain tokenizer and through the Office filter
// whose parent holds a small shared-string table. Every call must take input
// or give out text, write no more than its output size (bytes after it stay
// untouched) and return a count that is not negative.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "src/dlp/cap/extract/AutodetectOfficeXmlDataFilter.h"
#include "src/dlp/cap/extract/IdFilter.h"
#include "src/dlp/cap/extract/XmlDataFilter.h"

namespace {

const size_t CHUNK_SIZES[] = {1, 2, 3, 7, 16, 100, 4096, 65536};
const size_t OUTPUT_SIZES[] = {1, 2, 5, 16, 64, 1000, 65536};
constexpr size_t GUARD = 16;
constexpr char GUARD_BYTE = '\x5A';

void runFilter(cf::DataFilter& filter, const std::string& input, size_t chunk, size_t outSize) {
  std::vector<char> out(outSize + GUARD, GUARD_BYTE);
  for (size_t offset = 0; offset < input.size(); offset += chunk) {
    const char* cursor = input.data() + offset;
    const char* const end = input.data() + std::min(input.size(), offset + chunk);
    while (cursor < end) {
      const char* const before = cursor;
      cf::FilterChainState state;
      const int n = filter.update(cursor, end, out.data(), outSize, state);
      FUZZ_REQUIRE(n >= 0);
      FUZZ_REQUIRE(static_cast<size_t>(n) <= outSize);
      // A call may only give out text it decoded earlier; one that neither
      // reads nor writes would be called forever.
      FUZZ_REQUIRE(cursor <= end && (cursor > before || n > 0));
      FUZZ_REQUIRE(state.flags == 0);
      for (size_t i = 0; i < GUARD; ++i) FUZZ_REQUIRE(out[outSize + i] == GUARD_BYTE);
    }
  }
  // The chain calls the last update until it gives nothing: text decoded
  // earlier comes out there, a piece per call, and then it ends.
  // Its text is never longer than the longest shared string per input byte.
  const size_t mostCalls = (input.size() + 1) * 301;
  for (size_t calls = 0;; ++calls) {
    FUZZ_REQUIRE(calls <= mostCalls);
    cf::FilterChainState state;
    const int n = filter.finalUpdate(out.data(), outSize, state);
    FUZZ_REQUIRE(n >= 0 && static_cast<size_t>(n) <= outSize);
    for (size_t i = 0; i < GUARD; ++i) FUZZ_REQUIRE(out[outSize + i] == GUARD_BYTE);
    if (n == 0) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qvp_fuzz::usePrivateRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t chunk = CHUNK_SIZES[data[0] % (sizeof(CHUNK_SIZES) / sizeof(CHUNK_SIZES[0]))];
  const size_t outSize = OUTPUT_SIZES[data[1] % (sizeof(OUTPUT_SIZES) / sizeof(OUTPUT_SIZES[0]))];
  const std::string input(reinterpret_cast<const char*>(data) + 2, size - 2);

  cf::XmlDataFilter tokenizer{cf::FilterSettings()};
  runFilter(tokenizer, input, chunk, outSize);

  cf::IdFilter parent{cf::FilterSettings()};
  parent.setStringTable({"", "one", std::string(300, 'L'), "three"});
  cf::AutodetectOfficeXmlDataFilter office(cf::FilterSettings(), &parent);
  runFilter(office, input, chunk, outSize);
  cf::AutodetectOfficeXmlDataFilter orphan(cf::FilterSettings(), nullptr);
  runFilter(orphan, input, chunk, outSize);

  // Markup tests on the same bytes, with and without a terminator after them.
  for (const char* mime : {static_cast<const char*>(nullptr), "text/plain", "text/html", "application/xml"}) {
    cf::isSgmlContent(input.data(), input.size(), mime);
  }
  cf::isValidHttpsMailContent(input.data(), input.size());
  return 0;
}
