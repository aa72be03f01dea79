// The PDF filter over any bytes with metadata on, driven as a chain level drives
// it: each chunk is offered until it is consumed, then finalUpdate runs until it
// has nothing more. Nothing may be left in the temporary folder afterwards.
//
// The chunk size and output size come from the end of the input
// (FuzzedDataProvider); the rest is the document.

#include <dirent.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "src/dlp/cap/PdfDataFilter.h"

namespace {

std::string g_tempFolder;

size_t temporaryFiles() {
  size_t count = 0;
  if (DIR* dir = opendir(g_tempFolder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (std::string(entry->d_name).rfind("qvp-", 0) == 0) ++count;
    }
    closedir(dir);
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qvp_fuzz::usePrivateRoot();
  // The filter's spool files go below the private root, where they can be counted.
  g_tempFolder = qvp_fuzz::rootedPath("/tmp");
  qvp_fuzz::writeFileAt(g_tempFolder + "/.keep", "");
  setenv("TMPDIR", g_tempFolder.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const size_t chunk = input.ConsumeBool() ? input.ConsumeIntegralInRange<size_t>(1, 64)
                                           : input.ConsumeIntegralInRange<size_t>(1, 300000);
  const size_t outSize = input.ConsumeBool() ? input.ConsumeIntegralInRange<size_t>(1, 64) : 65536;
  const std::string bytes = input.ConsumeRemainingBytesAsString();

  {
    cf::PdfDataFilter filter{cf::FilterSettings(cf::FilterSettings::EXTRACT_METADATA)};
    std::vector<char> out(outSize);
    bool failed = false;
    for (size_t offset = 0; offset < bytes.size() && !failed; offset += chunk) {
      const char* cursor = bytes.data() + offset;
      const char* end = bytes.data() + std::min(bytes.size(), offset + chunk);
      while (cursor < end) {
        cf::FilterChainState state;
        const char* before = cursor;
        const int written = filter.update(cursor, end, out.data(), outSize, state);
        FUZZ_REQUIRE(written <= 0);
        FUZZ_REQUIRE(cursor >= before && cursor <= end);
        if (written < 0) {
          failed = true;
          break;
        }
        FUZZ_REQUIRE(cursor > before);
      }
    }
    bool metadataEnded = false;
    for (int guard = 0;; ++guard) {
      FUZZ_REQUIRE(guard < 100000000);
      cf::FilterChainState state;
      const int written = filter.finalUpdate(out.data(), outSize, state);
      FUZZ_REQUIRE(written <= static_cast<int>(outSize));
      if (written <= 0) break;
      // The metadata block comes first, whole.
      if (!state.metadataOutput()) metadataEnded = true;
      FUZZ_REQUIRE(!(metadataEnded && state.metadataOutput()));
    }
  }
  FUZZ_REQUIRE(temporaryFiles() == 0);
  return 0;
}
