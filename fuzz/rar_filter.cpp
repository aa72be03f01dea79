// The RAR filter over any bytes: the input is handed over as one chunk, then
// finalUpdate runs until it has nothing more. Whatever the bytes, every call keeps
// to its output buffer and the filter leaves no temporary file or folder behind.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "src/dlp/cap/RarDataFilter.h"

namespace {

constexpr size_t OUT_SIZE = 65536;

// The folder that TMPDIR names for the whole run, below the private root.
const std::string& temporaryFolder() {
  static const std::string folder = qvp_fuzz::usePrivateRoot() + "/tmp/";
  return folder;
}

bool isEmptyFolder(const std::string& folder) {
  std::error_code error;
  return std::filesystem::is_empty(folder, error) && !error;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qvp_fuzz::usePrivateRoot();
  mkdir(temporaryFolder().c_str(), 0700);
  setenv("TMPDIR", temporaryFolder().c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<char> out(OUT_SIZE);
  {
    cf::RarDataFilter filter(cf::FilterSettings(0));
    const char* cursor = bytes.data();
    const char* end = cursor + bytes.size();
    while (cursor < end) {
      cf::FilterChainState state;
      const char* before = cursor;
      const int written = filter.update(cursor, end, out.data(), OUT_SIZE, state);
      FUZZ_REQUIRE(written <= 0);
      FUZZ_REQUIRE(cursor >= before && cursor <= end);
      if (written < 0) break;
      FUZZ_REQUIRE(cursor > before);
    }
    for (int guard = 0;; ++guard) {
      FUZZ_REQUIRE(guard < 1000000);
      cf::FilterChainState state;
      const int written = filter.finalUpdate(out.data(), OUT_SIZE, state);
      FUZZ_REQUIRE(written <= static_cast<int>(OUT_SIZE));
      if (written <= 0) break;
    }
    // The end of the archive removed the spooled file and the extraction folder.
    FUZZ_REQUIRE(isEmptyFolder(temporaryFolder()));
  }
  FUZZ_REQUIRE(isEmptyFolder(temporaryFolder()));
  return 0;
}
