// The compound-file document readers over any bytes, one per input as the first
// byte picks it: the Word, Excel or PowerPoint reader's entry point over the
// rest read from memory, as the OLE document filter calls it in those modes; or
// the whole filter in the mode whose reader the directory picks (printable
// strings when it names no document), where the rest is spooled, read and
// delivered. Every piece fits the output, metadata pieces all come before text
// pieces, and delivery ends. One reader per input keeps each run short: each
// reader makes a large state of its own.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "src/dlp/cap/extract/FilterChainState.h"
#include "src/dlp/cap/extract/FilterSettings.h"
#include "src/dlp/cap/extract/OleDocDataFilter.h"
#include "src/dlp/cap/extract/catdoc/DocumentEntryPoints.h"
#include "tests/support/MemoryFile.h"

namespace {

constexpr size_t OUTPUT_SIZE = 4096;
constexpr int MAX_PIECES = 1 << 20;

void runFilterByDirectory(const uint8_t* data, size_t size) {
  cf::OleDocDataFilter filter(cf::FilterSettings(cf::FilterSettings::EXTRACT_METADATA),
                              cf::OleDocFilterMode::BY_DIRECTORY);
  static char out[OUTPUT_SIZE];
  const char* cursor = reinterpret_cast<const char*>(data);
  const char* end = cursor + size;
  while (cursor < end) {
    cf::FilterChainState state;
    const char* before = cursor;
    const int n = filter.update(cursor, end, out, sizeof(out), state);
    if (n < 0) return;
    FUZZ_REQUIRE(n == 0 && cursor > before);
  }
  bool textSeen = false;
  for (int pieces = 0;; ++pieces) {
    FUZZ_REQUIRE(pieces < MAX_PIECES);
    cf::FilterChainState state;
    const int n = filter.finalUpdate(out, sizeof(out), state);
    if (n <= 0) break;
    FUZZ_REQUIRE(static_cast<size_t>(n) <= sizeof(out));
    if (state.metadataOutput()) {
      FUZZ_REQUIRE(!textSeen);
    } else {
      textSeen = true;
    }
  }
  // Delivery has ended for good.
  cf::FilterChainState state;
  FUZZ_REQUIRE(filter.finalUpdate(out, sizeof(out), state) == 0);
}

using Reader = bool (*)(FILE* file, std::string& text, std::string* metadata);

void runReader(Reader reader, const uint8_t* data, size_t size) {
  const qvp_test::MemoryFile file(reinterpret_cast<const char*>(data), size);
  if (file.get() == nullptr) return;
  std::string text;
  std::string metadata;
  reader(file.get(), text, &metadata);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The filter spools its input to a temporary file.
  qvp_fuzz::usePrivateTempFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t* document = data + 1;
  const size_t documentSize = size - 1;
  switch (data[0] % 4) {
    case 0:
      runReader(catdoc::process_doc, document, documentSize);
      break;
    case 1:
      runReader(catdoc::process_xls, document, documentSize);
      break;
    case 2:
      runReader(catdoc::process_ppt, document, documentSize);
      break;
    default:
      runFilterByDirectory(document, documentSize);
      break;
  }
  return 0;
}
