// Scanned text through the keyword list with every built-in table loaded for a
// policy that enables every keyword-anchored detector and its word list: every
// hit reaches its check, which reads around it and reports.
//
// No check reads outside the buffer or its lower-cased copy (the sanitizers
// watch), and a search of a reporting policy never claims a block.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>

#include "fuzz/FuzzSupport.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/ScannerPolicy.h"
#include "src/dlp/cap/detect/WordList.h"
#include "src/dlp/cap/contextual_scan/MatchInfo.h"

namespace {

bool ignoreThreat(cf::ScanContext&, cf::ThreatType, const char*, const char*, unsigned long, const char*, ActionType,
                  const char*, void*, bool, unsigned long long, const cf::ThreatLocation&,
                  const contextual::MatchInfo&) {
  return true;
}

struct LoadedList {
  LoadedList() : policy(std::make_shared<cf::ScannerPolicy>("Fuzz")) {
    policy->setPolicyAction(cf::CONFIG_ACTION_REPORT);
    policy->applyContentActions([](const char*, const char*) -> const char* { return "report"; });
    std::istringstream words("invoice\nSalary list\n\xCE\xA4\xCE\xB9\xCE\xBC\xCE\xAE\n");
    list.load(words, policy, cf::WORD_CATEGORY_WORD_LIST, "");
    std::istringstream drugs("aspirin\n");
    list.load(drugs, policy, cf::WORD_CATEGORY_HIPAA_DRUGS, "");
    list.buildIndex();
  }

  std::shared_ptr<cf::ScannerPolicy> policy;
  cf::WordList list;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const LoadedList loaded;
  cf::ScanContext context("fuzz", cf::PolicySet{loaded.policy}, nullptr, cf::FILE_OPERATION_TRANSFER, ignoreThreat,
                          nullptr, nullptr, cf::ProcessInfo("fuzz"), nullptr, nullptr);
  FUZZ_REQUIRE(loaded.list.searchBuffer(reinterpret_cast<const char*>(data), size, context) == 0);
  return 0;
}
