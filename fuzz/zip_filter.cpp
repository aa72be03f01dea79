// The ZIP filter over any bytes, driven as a chain level drives it: each chunk is
// offered until it is consumed (a failure drops the rest of the chunk), then
// finalUpdate runs until it has nothing more. Every announced item also goes
// through the filter's own choice of a child filter, as the chain asks it, and the
// input is read as a workbook for its shared-string table.
//
// The chunk sizes and the metadata setting come from the end of the input
// (FuzzedDataProvider); the rest is the archive. The limits of expansion are
// small, so that members and tables that run into them are common.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FilterDrive.h"
#include "fuzz/FuzzSupport.h"
#include "src/dlp/cap/extract/XlsxSharedStrings.h"
#include "src/dlp/cap/extract/ZipDataFilter.h"

namespace {

constexpr size_t OUT_SIZE = 65536;
const char* const MIME_TYPES[] = {"", "text/plain", "application/xml", "text/xml", "application/zip"};

cf::FilterSettings::Limits smallLimits() {
  cf::FilterSettings::Limits limits;
  limits.expansionRatio = 20;
  limits.expansionRatioFrom = 64 * 1024;
  limits.sharedStrings = 1000;
  limits.sharedStringBytes = 64 * 1024;
  return limits;
}

// An item's first output as the chain hands it to the filter's choice.
void chooseChild(cf::ZipDataFilter& filter, const char* data, size_t len, const char* mime) {
  std::unique_ptr<cf::DataFilter> child =
      filter.makeChildFilter(data, len, mime, "outer.zip//" + filter.itemName(), filter.settings(), nullptr);
  (void)child;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qvp_fuzz::usePrivateRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const bool metadata = input.ConsumeBool();
  const char* mime = input.PickValueInArray(MIME_TYPES);
  std::vector<size_t> chunks;
  for (int i = input.ConsumeIntegralInRange<int>(1, 3); i > 0; --i) {
    chunks.push_back(input.ConsumeBool() ? input.ConsumeIntegralInRange<size_t>(1, 64)
                                         : input.ConsumeIntegralInRange<size_t>(1, 300000));
  }
  const std::string bytes = input.ConsumeRemainingBytesAsString();

  cf::ZipDataFilter filter(cf::FilterSettings(metadata ? cf::FilterSettings::EXTRACT_METADATA : 0, smallLimits()));
  std::vector<char> out(OUT_SIZE);
  qvp_fuzz::offerInput(filter, bytes, chunks, out, qvp_fuzz::AfterFailure::DROP_CHUNK,
                       [&](int written, const char* before, const char* cursor, cf::FilterChainState& state) {
                         // Every call reads, writes or announces something.
                         FUZZ_REQUIRE(written > 0 || cursor > before ||
                                      (state.flags & cf::FilterChainState::CALL_FLAGS) != 0);
                         FUZZ_REQUIRE(metadata || !state.metadataOutput());
                         if (state.newItem()) chooseChild(filter, out.data(), static_cast<size_t>(written), mime);
                       });
  qvp_fuzz::drainOutput(filter, out, 1000000, [&](int written, cf::FilterChainState& state) {
    if (state.newItem()) chooseChild(filter, out.data(), static_cast<size_t>(std::max(written, 0)), mime);
  });

  bool dropped = false;
  const std::vector<std::string> table =
      cf::extractXlsxSharedStringTable(bytes.data(), bytes.size(), smallLimits(), dropped);
  FUZZ_REQUIRE(table.size() <= smallLimits().sharedStrings);
  FUZZ_REQUIRE(!dropped || table.empty());
  return 0;
}
