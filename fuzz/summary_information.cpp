// The property-set reader over any bytes: every offset, count and length in the
// stream is outside input, so each read must stay inside the data, and the
// metadata handed out is whole lines of text.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "src/dlp/cap/extract/catdoc/SummaryInformation.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qvp_fuzz::usePrivateRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the input's length, so the sanitizer sees any read past it.
  std::vector<unsigned char> copy(data, data + size);
  std::string output;
  const bool usable = catdoc::get_document_summary_information(copy.data(), copy.size(), output);
  FUZZ_REQUIRE(usable || output.empty());
  FUZZ_REQUIRE(output.empty() || output.back() == '\n');
  return 0;
}
