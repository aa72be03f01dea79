// Scanned text as the e-mail address check sees it: the input lower-cased as a
// search does, given exactly its bytes, and the check called at every "@" as the
// keyword list would. The first byte's low bit picks a reporting or a blocking
// policy.
//
// A report lies inside the text and holds the "@" it was called for, with at most
// 62 bytes before it, no other "@", a dotted domain whose top-level label has 2
// to 6 bytes, and 8 bytes or more in all. A call reports at most once, and ends
// the search exactly when its report blocked.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "src/dlp/cap/LowerCase.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/detect/WordList.h"

namespace {

struct Report {
  // What the report showed, copied: the reporting may hand over a copy of its own.
  std::string text;
  unsigned long length;
  const unsigned char* matchStart;
};

bool recordReport(cf::ScanContext&, cf::ThreatType type, const char* typeName, const char* text,
                  unsigned long length, const char* ruleName, ActionType, const char*, void* userData, bool,
                  unsigned long long, const cf::ThreatLocation& location, const contextual::MatchInfo&) {
  FUZZ_REQUIRE(type == cf::THREAT_EMAIL);
  FUZZ_REQUIRE(std::strcmp(typeName, "e-mail") == 0);
  FUZZ_REQUIRE(ruleName[0] == '\0');
  static_cast<std::vector<Report>*>(userData)->push_back(Report{std::string(text, length), length, location.matchStart});
  return true;
}

void requireAddressAround(const Report& report, const std::vector<unsigned char>& text, std::size_t at) {
  const unsigned char* start = report.matchStart;
  FUZZ_REQUIRE(start >= text.data() && start + report.length <= text.data() + text.size());
  FUZZ_REQUIRE(std::memcmp(report.text.data(), start, report.length) == 0);
  const std::size_t first = static_cast<std::size_t>(start - text.data());
  const std::size_t end = first + report.length;
  FUZZ_REQUIRE(first < at && at - first <= 62 && at + 1 < end);
  FUZZ_REQUIRE(report.length >= 8);
  std::size_t lastDot = 0;
  for (std::size_t i = first; i < end; ++i) {
    FUZZ_REQUIRE(text[i] != '@' || i == at);
    if (text[i] == '.' && i > at) lastDot = i;
  }
  FUZZ_REQUIRE(lastDot != 0 && end - lastDot >= 3 && end - lastDot <= 7);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qvp_fuzz::usePrivateRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const bool blocking = size > 0 && (data[0] & 1) != 0;
  const cf::ConfigActionType action = blocking ? cf::CONFIG_ACTION_BLOCK : cf::CONFIG_ACTION_REPORT;
  auto policy = std::make_shared<cf::ScannerPolicy>("fuzz");
  policy->setPolicyAction(action);
  policy->setScanEmail(action);
  cf::PolicyActionList policies;
  policies.emplace_back(policy, action);

  const char* begin = reinterpret_cast<const char*>(data);
  const std::string loweredText = cf::toLowerCase(begin, begin + size);
  // Exact-size copies, so that a read past either end leaves the allocation.
  const std::vector<unsigned char> text(loweredText.begin(), loweredText.end());
  const std::vector<unsigned char> source(data, data + size);

  std::vector<Report> reports;
  cf::ScanContext context("fuzz", cf::PolicySet{policy}, nullptr, cf::FILE_OPERATION_TRANSFER, recordReport,
                          &reports, nullptr, cf::ProcessInfo("fuzz"), nullptr, nullptr);
  cf::MatchHandlerParam param{};
  param.text = text.data();
  param.textLength = text.size();
  param.source = source.data();
  param.sourceLength = source.size();
  param.context = &context;

  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '@') continue;
    AC_MATCH match{};
    match.position = at + 1;
    const std::size_t before = reports.size();
    const bool ended = cf::WordList::emailDetect(&param, &match, policies, action);
    FUZZ_REQUIRE(reports.size() <= before + 1);
    const bool reported = reports.size() == before + 1;
    if (reported) requireAddressAround(reports.back(), text, at);
    FUZZ_REQUIRE(ended == (reported && (blocking || context.stopRequested)));
    FUZZ_REQUIRE(param.result == (ended && blocking ? 1 : 0));
    if (ended) break;
  }
  return 0;
}
