// The payment-card validator at every byte of any text.
//
// The validator must never read past the text it is given (the input is copied
// into an allocation of exactly its size), and a card it reports must be a part
// of the text that starts at the validator's position, of 12 to 22 bytes, begins
// and ends with a digit and holds only digits, spaces and hyphens.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/detect/dlp.h"

namespace {

struct Candidate {
  const unsigned char* start;
  std::size_t available;
};

bool checkReport(cf::ScanContext&, cf::ThreatType type, const char*, const char* text, unsigned long length,
                 const char*, ActionType, const char*, void* userData, bool, unsigned long long,
                 const cf::ThreatLocation&, const contextual::MatchInfo&) {
  const auto* candidate = static_cast<const Candidate*>(userData);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  FUZZ_REQUIRE(type == cf::THREAT_CREDIT_CARD);
  FUZZ_REQUIRE(bytes == candidate->start);
  FUZZ_REQUIRE(length >= 12 && length <= 22 && length <= candidate->available);
  FUZZ_REQUIRE(bytes[0] >= '0' && bytes[0] <= '6');
  FUZZ_REQUIRE(bytes[length - 1] >= '0' && bytes[length - 1] <= '9');
  for (unsigned long i = 0; i < length; ++i) {
    FUZZ_REQUIRE((bytes[i] >= '0' && bytes[i] <= '9') || bytes[i] == ' ' || bytes[i] == '-');
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto policy = [] {
    auto everyBrand = std::make_shared<cf::ScannerPolicy>("Cards");
    everyBrand->setScanCc(cf::ScannerPolicy::CC_ALL);
    return everyBrand;
  }();
  const std::vector<unsigned char> text(data, data + size);
  Candidate candidate{};
  cf::ScanContext context("fuzz", cf::PolicySet{policy}, nullptr, cf::FILE_OPERATION_TRANSFER, checkReport,
                          &candidate, nullptr, cf::ProcessInfo("fuzz"), nullptr, nullptr);
  for (std::size_t offset = 0; offset < text.size(); ++offset) {
    candidate = {text.data() + offset, text.size() - offset};
    const cf::ThreatLocation location{text.data(), text.data() + text.size(), candidate.start, 0, -1, -1, -1};
    const int result = dlp_is_valid_cc(candidate.start, candidate.available, cf::ScannerPolicy::CC_ALL, context,
                                       location);
    FUZZ_REQUIRE(result == 0 || result == 1);
  }
  return 0;
}
