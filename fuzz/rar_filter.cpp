// The RAR filter over any bytes: the input is handed over as one chunk, then
// finalUpdate runs until it has nothing more. Whatever the bytes, every call keeps
// to its output buffer and the filter leaves no temporary file or folder behind.


#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/FilterDrive.h"
#include "fuzz/FuzzSupport.h"
#include "src/dlp/cap/extract/RarDataFilter.h"

namespace {

constexpr size_t OUT_SIZE = 65536;

bool isEmptyFolder(const std::string& folder) {
  std::error_code error;
  return std::filesystem::is_empty(folder, error) && !error;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qvp_fuzz::usePrivateTempFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<char> out(OUT_SIZE);
  {
    cf::RarDataFilter filter(cf::FilterSettings(0));
    qvp_fuzz::offerInput(filter, bytes, {bytes.size()}, out, qvp_fuzz::AfterFailure::DROP_INPUT,
                         [](int written, const char* before, const char* cursor, cf::FilterChainState&) {
                           // The filter only spools while it is fed.
                           FUZZ_REQUIRE(written == 0 && cursor > before);
                         });
    qvp_fuzz::drainOutput(filter, out, 1000000, [](int, cf::FilterChainState&) {});
    // The end of the archive removed the spooled file and the extraction folder.
    FUZZ_REQUIRE(isEmptyFolder(qvp_fuzz::usePrivateTempFolder()));
  }
  FUZZ_REQUIRE(isEmptyFolder(qvp_fuzz::usePrivateTempFolder()));
  return 0;
}
