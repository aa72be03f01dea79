// Scanned text around a keyword hit, as the IBAN and SWIFT checks see it: the
// IBAN check at the input's start for every country, and the SWIFT check for a
// unit ending at every position, each given exactly the input's bytes.
//
// An accepted IBAN never claims more bytes than it was given; neither check reads
// past the input (the sanitizers watch).

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "src/dlp/cap/detect/IbanDetector.h"
#include "src/dlp/cap/detect/SwiftBankDetect.h"
#include "src/dlp/cap/detect/WordList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<char> text(data, data + size);
  for (unsigned type = 0; type < cf::IbanDetector::COUNTRY_COUNT; ++type) {
    std::size_t length = size;
    if (cf::IbanDetector::validateIban(text.data(), length, type)) FUZZ_REQUIRE(length <= size);
  }

  std::vector<unsigned char> lowered(data, data + size);
  for (unsigned char& byte : lowered) byte = static_cast<unsigned char>(std::tolower(byte));
  const std::vector<unsigned char> source(data, data + size);
  cf::MatchHandlerParam param{};
  param.text = lowered.data();
  param.textLength = lowered.size();
  param.source = source.data();
  param.sourceLength = source.size();
  for (std::size_t end = 0; end <= size; ++end) {
    AC_MATCH match{};
    match.position = end;
    cf::SwiftBankDetect::validateSwiftBank(&param, &match, cf::PolicyActionList(), cf::CONFIG_ACTION_REPORT);
  }
  return 0;
}
