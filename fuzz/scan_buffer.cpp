// The buffer scan over any text: the keyword list, the identifier cascades and
// threat reporting together, with a policy that reports every card brand, the
// phone numbers of four countries (written with their country code or without)
// and looks for a few keywords (including "@", for e-mail), and the threshold at 2 so
// that counting, de-duplication and the callback all run.
//
// Every reported finding must be bytes of the scanned text, or of its lower-cased
// copy for what the keyword search found (threat reporting hands over its own
// copies of the findings it collected), and a scan of a policy that only reports
// never blocks.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "src/dlp/cap/LowerCase.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/ScanPipeline.h"
#include "src/dlp/cap/ScannerConfig.h"

namespace {

struct ScannedText {
  const char* begin;
  const char* end;
  std::string lowerCased;
};

bool holds(const char* begin, const char* end, const char* text, unsigned long length) {
  return std::search(begin, end, text, text + length) != end;
}

bool checkReport(cf::ScanContext&, cf::ThreatType, const char*, const char* text, unsigned long length,
                 const char*, ActionType action, const char*, void* userData, bool, unsigned long long,
                 const cf::ThreatLocation&, const contextual::MatchInfo&) {
  const auto* scanned = static_cast<const ScannedText*>(userData);
  FUZZ_REQUIRE(length > 0);
  const std::string& lowered = scanned->lowerCased;
  FUZZ_REQUIRE(holds(scanned->begin, scanned->end, text, length) ||
               holds(lowered.data(), lowered.data() + lowered.size(), text, length));
  FUZZ_REQUIRE(action == ACTION_TYPE_REPORT);
  return false;
}

cf::ScannerConfig& configuration() {
  static cf::ScannerConfig* config = [] {
    auto* made = new cf::ScannerConfig(nullptr);
    auto policy = std::make_shared<cf::ScannerPolicy>("Reports");
    policy->setScanCc(cf::ScannerPolicy::CC_ALL | (cf::ScannerPolicy::CC_ALL << 1));
    policy->setScanEmail(cf::CONFIG_ACTION_REPORT);
    policy->setScanUsPhone(cf::CONFIG_ACTION_REPORT);
    policy->setScanIndiaPhone(cf::CONFIG_ACTION_REPORT);
    policy->setScanUkrainePhone(cf::CONFIG_ACTION_REPORT);
    policy->setScanGermanLocalPhone(cf::CONFIG_ACTION_REPORT);
    policy->setPolicyAction(cf::CONFIG_ACTION_REPORT);
    policy->setThreatThreshold(2, false);
    made->installPolicies({{policy, "invoice\nconfidential\nSTRASSE\nİstanbul\n"}});
    return made;
  }();
  return *config;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qvp_fuzz::usePrivateRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  cf::ScannerConfig& config = configuration();
  cf::PolicySet policies;
  config.getPoliciesList(policies);
  // An allocation of exactly the input's size, so a read past it is caught.
  const std::vector<char> text(data, data + size);
  ScannedText scanned{text.data(), text.data() + text.size(), cf::toLowerCase(text.data(), text.data() + text.size())};
  cf::ScanContext context("fuzz", policies, &config, cf::FILE_OPERATION_TRANSFER, checkReport, &scanned, nullptr,
                          cf::ProcessInfo("fuzz"), nullptr, nullptr);
  FUZZ_REQUIRE(!cf::scanBuffer(text.data(), text.size(), config, context));
  return 0;
}
