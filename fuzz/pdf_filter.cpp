// The PDF filter over any bytes with metadata on, driven as a chain level drives
// it: each chunk is offered until it is consumed, then finalUpdate runs until it
// has nothing more. Nothing may be left in the temporary folder afterwards.
//
// The chunk size and output size come from the end of the input
// (FuzzedDataProvider); the rest is the document. Streams read whole stop at
// 1 MiB, so that a stream that inflates without end costs little.

#include <dirent.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/FilterDrive.h"
#include "fuzz/FuzzSupport.h"
#include "src/dlp/cap/extract/PdfDataFilter.h"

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
  // The filter's spool files go below the private root, where they can be counted.
  g_tempFolder = qvp_fuzz::usePrivateTempFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const size_t chunk = input.ConsumeBool() ? input.ConsumeIntegralInRange<size_t>(1, 64)
                                           : input.ConsumeIntegralInRange<size_t>(1, 300000);
  const size_t outSize = input.ConsumeBool() ? input.ConsumeIntegralInRange<size_t>(1, 64) : 65536;
  const std::string bytes = input.ConsumeRemainingBytesAsString();

  {
    cf::FilterSettings::Limits limits;
    limits.pdfStreamBytes = 1024 * 1024;
    cf::PdfDataFilter filter{cf::FilterSettings(cf::FilterSettings::EXTRACT_METADATA, limits)};
    std::vector<char> out(outSize);
    qvp_fuzz::offerInput(filter, bytes, {chunk}, out, qvp_fuzz::AfterFailure::DROP_INPUT,
                         [](int written, const char* before, const char* cursor, cf::FilterChainState&) {
                           // The filter only spools while it is fed.
                           FUZZ_REQUIRE(written == 0 && cursor > before);
                         });
    bool metadataEnded = false;
    qvp_fuzz::drainOutput(filter, out, 100000000, [&metadataEnded](int written, cf::FilterChainState& state) {
      if (written <= 0) return;
      // The metadata block comes first, whole.
      if (!state.metadataOutput()) metadataEnded = true;
      FUZZ_REQUIRE(!(metadataEnded && state.metadataOutput()));
    });
  }
  FUZZ_REQUIRE(temporaryFiles() == 0);
  return 0;
}
