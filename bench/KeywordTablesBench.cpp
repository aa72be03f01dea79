// The keyword list with the built-in tables loaded: the category-0 load of a
// policy that enables every keyword-anchored detector plus freezing the list; the
// search of 8 MiB of English prose in the 64 KiB pieces the filter chain hands
// over with every table, plain and dense with addresses, IBANs, SWIFT codes,
// phone numbers and e-mail addresses; and the same search with only the phone,
// date and address detectors, over prose with a phone number, a date or an
// address every 200 bytes. Threats found go to a callback that only counts them.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/EnglishText.h"
#include "bench/ScanBench.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/ScannerPolicy.h"
#include "src/dlp/cap/detect/WordList.h"

namespace {

constexpr std::size_t TEXT_SIZE = 8u << 20;
// In the dense text one finding follows every this many bytes of prose.
constexpr std::size_t DENSE_SPACING = 256;
constexpr std::size_t PHONE_DATE_ADDRESS_SPACING = 200;

const std::vector<std::string> DENSE_FINDINGS = {
    "221B Baker Street, London NW1 6XE", "GB82 WEST 1234 5698 7654 32", "DE89370400440532013000",
    "DEUTDEFF500", "+44 20 7946 0958", "ann.smith@example.com", "15 Main Street, Springfield, Illinois IL 62701",
    "May 12, 2024",
};

// Phone numbers, dates and addresses of the kinds the keyword checks look for.
const std::vector<std::string> PHONE_DATE_ADDRESS_FINDINGS = {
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
    "\xe6\x9d\xb1\xe4\xba\xac\xe9\x83\xbd\xe5\x8d\x83\xe4\xbb\xa3\xe7\x94\xb0\xe5\x8c\xba\xe4\xb8\xb8\xe3\x81\xae"
    "\xe5\x86\x85"
    "1-2-3",
    "0212 123 45 67",
};

// A reporting policy whose detectors named by `enables` (content keys) report.
template <typename Enables>
std::shared_ptr<cf::ScannerPolicy> reportingPolicy(Enables enables) {
  auto policy = std::make_shared<cf::ScannerPolicy>("Bench");
  policy->setPolicyAction(cf::CONFIG_ACTION_REPORT);
  policy->applyContentActions([enables](const char* contentKey, const char*) -> const char* {
    return enables(std::string(contentKey)) ? "report" : nullptr;
  });
  return policy;
}

std::shared_ptr<cf::ScannerPolicy> everyDetectorPolicy() {
  return reportingPolicy([](const std::string&) { return true; });
}

std::shared_ptr<cf::ScannerPolicy> phoneDateAddressPolicy() {
  return reportingPolicy([](const std::string& key) {
    return key == "phone-number-localized" || key == "cap_date" || key == "address";
  });
}

void loadTables(cf::WordList& list, const std::shared_ptr<const cf::ScannerPolicy>& policy) {
  std::istringstream noWords;
  list.load(noWords, policy, cf::WORD_CATEGORY_WORD_LIST, "");
  list.buildIndex();
}

// Searches `text` once per iteration, a fresh scan each time (counts and
// thresholds belong to one scan).
void searchPasses(benchmark::State& state, const std::shared_ptr<const cf::ScannerPolicy>& policy,
                  const std::string& text) {
  cf::WordList list;
  loadTables(list, policy);
  std::uint64_t threats = 0;
  for (auto _ : state) {
    cf::ScanContext context("bench", cf::PolicySet{policy}, nullptr, cf::FILE_OPERATION_TRANSFER,
                            qvp_bench::countThreat, &threats, nullptr, cf::ProcessInfo("bench"), nullptr, nullptr);
    qvp_bench::forEachPiece(text, [&](const char* piece, std::size_t length) {
      benchmark::DoNotOptimize(list.searchBuffer(piece, length, context));
    });
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["keywords"] = static_cast<double>(list.words().size());
  state.counters["threats_per_pass"] =
      benchmark::Counter(static_cast<double>(threats) / static_cast<double>(state.iterations()));
}

void BM_LoadEveryKeywordTable(benchmark::State& state) {
  const auto policy = everyDetectorPolicy();
  std::size_t keywords = 0;
  for (auto _ : state) {
    cf::WordList list;
    loadTables(list, policy);
    keywords = list.words().size();
  }
  state.counters["keywords"] = static_cast<double>(keywords);
}
BENCHMARK(BM_LoadEveryKeywordTable)->Unit(benchmark::kMillisecond);

// Argument 0: plain prose; 1: prose dense with findings.
void BM_SearchWithEveryKeywordTable(benchmark::State& state) {
  static const std::string plain = qvp_bench::englishText(TEXT_SIZE);
  static const std::string dense = qvp_bench::proseWithFindings(DENSE_FINDINGS, DENSE_SPACING, TEXT_SIZE);
  searchPasses(state, everyDetectorPolicy(), state.range(0) != 0 ? dense : plain);
}
BENCHMARK(BM_SearchWithEveryKeywordTable)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SearchPhonesDatesAndAddresses(benchmark::State& state) {
  static const std::string text =
      qvp_bench::proseWithFindings(PHONE_DATE_ADDRESS_FINDINGS, PHONE_DATE_ADDRESS_SPACING, TEXT_SIZE);
  searchPasses(state, phoneDateAddressPolicy(), text);
}
BENCHMARK(BM_SearchPhonesDatesAndAddresses)->Unit(benchmark::kMillisecond);

}  // namespace
