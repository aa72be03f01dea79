// The OLE document filter over any bytes in its Word, Excel and PowerPoint modes,
// and in the mode whose reader the directory picks (printable strings when it
// names no document): the input is spooled, read as a compound file and delivered. Every piece fits the
// output, metadata pieces all come before text pieces, and delivery ends.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "src/dlp/cap/extract/FilterChainState.h"
#include "src/dlp/cap/extract/FilterSettings.h"
#include "src/dlp/cap/extract/OleDocDataFilter.h"

namespace {

constexpr size_t OUTPUT_SIZE = 4096;
constexpr int MAX_PIECES = 1 << 20;

void runMode(const uint8_t* data, size_t size, cf::OleDocFilterMode mode) {
  cf::OleDocDataFilter filter(cf::FilterSettings(cf::FilterSettings::EXTRACT_METADATA), mode);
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The filter spools its input to a temporary file.
  qvp_fuzz::usePrivateTempFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  runMode(data, size, cf::OleDocFilterMode::WORD);
  runMode(data, size, cf::OleDocFilterMode::EXCEL);
  runMode(data, size, cf::OleDocFilterMode::POWERPOINT);
  runMode(data, size, cf::OleDocFilterMode::BY_DIRECTORY);
  return 0;
}
