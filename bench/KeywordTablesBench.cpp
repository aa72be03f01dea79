// The keyword list with every built-in table loaded: the category-0 load of a
// policy that enables every keyword-anchored detector plus freezing the list, and
// the search of 8 MiB of English prose in the 64 KiB pieces the filter chain hands
// over, plain and dense with addresses, IBANs, SWIFT codes, phone numbers and
// e-mail addresses; and the same search with only the phone, date and address
// detectors, over prose with a phone number, a date or an address every 200
// bytes. Threats found go to a callback that only counts them.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "bench/EnglishText.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/ScannerPolicy.h"
#include "src/dlp/cap/WordList.h"

namespace {

constexpr std::size_t TEXT_SIZE = 8u << 20;
constexpr std::size_t PIECE_SIZE = 65536;
// In the dense text one finding follows every this many bytes of prose.
constexpr std::size_t DENSE_SPACING = 256;

const char* const DENSE_FINDINGS[] = {
    "221B Baker Street, London NW1 6XE",  "GB82 WEST 1234 5698 7654 32", "DE89370400440532013000",
    "DEUTDEFF500",                       "+44 20 7946 0958",            "ann.smith@example.com",
    "15 Main Street, Springfield, Illinois IL 62701", "May 12, 2024",
};

bool countThreat(cf::ScanContext&, cf::ThreatType, const char*, const char*, unsigned long, const char*, ActionType,
                 const char*, void* userData, bool, unsigned long long, const cf::ThreatLocation&,
                 const contextual::MatchInfo&) {
  ++*static_cast<std::uint64_t*>(userData);
  return true;
}

// A reporting policy whose every detector reports.
std::shared_ptr<cf::ScannerPolicy> everyDetectorPolicy() {
  auto policy = std::make_shared<cf::ScannerPolicy>("Bench");
  policy->setPolicyAction(cf::CONFIG_ACTION_REPORT);
  policy->applyContentActions([](const char*, const char*) -> const char* { return "report"; });
  return policy;
}

void loadEveryTable(cf::WordList& list, const std::shared_ptr<const cf::ScannerPolicy>& policy) {
  std::istringstream noWords;
  list.load(noWords, policy, cf::WORD_CATEGORY_WORD_LIST, "");
  list.buildIndex();
}

void BM_LoadEveryKeywordTable(benchmark::State& state) {
  const auto policy = everyDetectorPolicy();
  std::size_t keywords = 0;
  for (auto _ : state) {
    cf::WordList list;
    loadEveryTable(list, policy);
    keywords = list.words().size();
  }
  state.counters["keywords"] = static_cast<double>(keywords);
}
BENCHMARK(BM_LoadEveryKeywordTable)->Unit(benchmark::kMillisecond);

std::string denseText() {
  const std::string prose = qvp_bench::englishText(TEXT_SIZE);
  std::string text;
  text.reserve(TEXT_SIZE + TEXT_SIZE / 8);
  std::size_t finding = 0;
  for (std::size_t offset = 0; offset < prose.size(); offset += DENSE_SPACING) {
    text.append(prose, offset, DENSE_SPACING);
    text += ' ';
    text += DENSE_FINDINGS[finding++ % (sizeof(DENSE_FINDINGS) / sizeof(DENSE_FINDINGS[0]))];
    text += ' ';
  }
  text.resize(TEXT_SIZE);
  return text;
}

// Argument 0: plain prose; 1: prose dense with findings.
void BM_SearchWithEveryKeywordTable(benchmark::State& state) {
  static const std::string plain = qvp_bench::englishText(TEXT_SIZE);
  static const std::string dense = denseText();
  const std::string& text = state.range(0) != 0 ? dense : plain;
  const auto policy = everyDetectorPolicy();
  cf::WordList list;
  loadEveryTable(list, policy);

  std::uint64_t threats = 0;
  for (auto _ : state) {
    cf::ScanContext context("bench", cf::PolicySet{policy}, nullptr, cf::FILE_OPERATION_TRANSFER, countThreat,
                            &threats, nullptr, cf::ProcessInfo("bench"), nullptr, nullptr);
    for (std::size_t offset = 0; offset < text.size(); offset += PIECE_SIZE) {
      const std::size_t length = std::min(PIECE_SIZE, text.size() - offset);
      benchmark::DoNotOptimize(list.searchBuffer(text.data() + offset, length, context));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["threats_per_pass"] =
      benchmark::Counter(static_cast<double>(threats) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_SearchWithEveryKeywordTable)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Phone numbers, dates and addresses of the kinds the keyword checks look for.
const char* const PHONE_DATE_ADDRESS_FINDINGS[] = {
    "+44 20 7946 0958",
    "010-1234-5678",
    "090-1234-5678",
    "June 5, 2019",
    "on 31 Jan 1999",
    "Springfield, IL 62704",
    "10115 Berlin",
    "ul. Dluga 12 00-950 Warszawa",
    "10 Downing Street, London SW1A 2AA",
    "calle 123a",
    "\xe6\x9d\xb1\xe4\xba\xac\xe9\x83\xbd\xe5\x8d\x83\xe4\xbb\xa3\xe7\x94\xb0\xe5\x8c\xba"
    "\xe4\xb8\xb8\xe3\x81\xae\xe5\x86\x85" "1-2-3",
    "0212 123 45 67",
};
constexpr std::size_t PHONE_DATE_ADDRESS_SPACING = 200;

// A reporting policy whose phone, date and address detectors report.
std::shared_ptr<cf::ScannerPolicy> phoneDateAddressPolicy() {
  auto policy = std::make_shared<cf::ScannerPolicy>("Bench");
  policy->setPolicyAction(cf::CONFIG_ACTION_REPORT);
  policy->applyContentActions([](const char* contentKey, const char*) -> const char* {
    const std::string key(contentKey);
    return key == "phone-number-localized" || key == "cap_date" || key == "address" ? "report" : nullptr;
  });
  return policy;
}

std::string phoneDateAddressText() {
  const std::string prose = qvp_bench::englishText(TEXT_SIZE);
  std::string text;
  text.reserve(TEXT_SIZE + TEXT_SIZE / 4);
  std::size_t finding = 0;
  const std::size_t findings = sizeof(PHONE_DATE_ADDRESS_FINDINGS) / sizeof(PHONE_DATE_ADDRESS_FINDINGS[0]);
  for (std::size_t offset = 0; offset < prose.size(); offset += PHONE_DATE_ADDRESS_SPACING) {
    text.append(prose, offset, PHONE_DATE_ADDRESS_SPACING);
    text += ' ';
    text += PHONE_DATE_ADDRESS_FINDINGS[finding++ % findings];
    text += ' ';
  }
  text.resize(TEXT_SIZE);
  return text;
}

void BM_SearchPhonesDatesAndAddresses(benchmark::State& state) {
  static const std::string text = phoneDateAddressText();
  const auto policy = phoneDateAddressPolicy();
  cf::WordList list;
  loadEveryTable(list, policy);

  std::uint64_t threats = 0;
  for (auto _ : state) {
    cf::ScanContext context("bench", cf::PolicySet{policy}, nullptr, cf::FILE_OPERATION_TRANSFER, countThreat,
                            &threats, nullptr, cf::ProcessInfo("bench"), nullptr, nullptr);
    for (std::size_t offset = 0; offset < text.size(); offset += PIECE_SIZE) {
      const std::size_t length = std::min(PIECE_SIZE, text.size() - offset);
      benchmark::DoNotOptimize(list.searchBuffer(text.data() + offset, length, context));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["keywords"] = static_cast<double>(list.words().size());
  state.counters["threats_per_pass"] =
      benchmark::Counter(static_cast<double>(threats) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_SearchPhonesDatesAndAddresses)->Unit(benchmark::kMillisecond);

}  // namespace
