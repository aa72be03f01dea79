// The regular-expression registry with ten expressions (the three built-in kinds
// and seven typical custom ones) over 8 MiB of English prose with an address, a
// link or a number every 500 bytes, in the 64 KiB pieces the filter chain hands
// over. Threats found go to a callback that only counts them. Beside it, in the
// same run, Vectorscan runs the same expressions in one block-mode database that
// reports where each match starts, over the same pieces; the registry's speed as
// a fraction of Vectorscan's is the counter "of_vectorscan".
//
// Also: the registry with 4, 10, 100 and 500 expressions (the realistic policy's
// four, then the ten above, then project codes of their own prefix each) over
// 8 MiB of the realistic policy's text in 256 KiB pieces, with the first places
// of their start filters found the way the registry chooses for the count, each
// filter alone, or all in one pass; and finding those places alone, both ways,
// for counts around where the registry changes from one way to the other.

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/RealisticPolicy.h"
#include "bench/ScanBench.h"
#include "bench/VectorscanYardstick.h"
#include "src/dlp/cap/detect/RegexHolder.h"
#include "src/dlp/cap/detect/RegexStartFilters.h"
#include "src/dlp/cap/detect/RegularExpressions.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/ScannerPolicy.h"

namespace {

constexpr std::size_t TEXT_SIZE = 8u << 20;
constexpr std::size_t FINDING_SPACING = 500;

const cf::RegularExpressions::ExpressionList EXPRESSIONS = {
    {R"(\b(?:\d{1,3}\.){3}\d{1,3}\b)", "IPv4"},
    {R"(\b(?:[0-9a-f]{1,4}:){7}[0-9a-f]{1,4}\b)", "IPv6"},
    {R"(https?://[^\s"'<>]+)", "URL"},
    {R"(\bPRJ-\d{4}-[A-Z]{3}\b)", "Project code"},
    {R"(\b[A-Z]{2}\d{6}[A-D]\b)", "Staff number"},
    {R"((?i)\bconfidential\b)", "Marking"},
    {R"(\b\d{3}-\d{3}-\d{4}\b)", "Phone"},
    {R"(\bACCT[ -]?\d{8,12}\b)", "Account"},
    {R"((?i)\bpassword\s*[:=]\s*\S+)", "Password"},
    {R"(\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\.[A-Z]{2,}\b)", "Mail"},
};

const std::vector<std::string> FINDINGS = {
    "10.0.12.7", "https://intranet.example.com/hr/salaries", "PRJ-2024-ABC", "QA123456B", "555-123-4567",
    "ACCT 1234567890", "password: hunter2", "CONFIDENTIAL",
};

const std::string& searchedText() {
  static const std::string prose = qvp_bench::proseWithFindings(FINDINGS, FINDING_SPACING, TEXT_SIZE);
  return prose;
}

// The expressions' texts, as Vectorscan takes them.
std::vector<std::string> expressionTexts() {
  std::vector<std::string> texts;
  for (const auto& expression : EXPRESSIONS) texts.push_back(expression.first);
  return texts;
}

// Vectorscan's best speed over a few passes, in bytes per second of processor time.
double vectorscanBytesPerSecond(const qvp_bench::VectorscanYardstick& vectorscan, const std::string& searched) {
  double best = 0;
  for (int pass = 0; pass < 5; ++pass) {
    const double start = qvp_bench::threadSeconds();
    benchmark::DoNotOptimize(vectorscan.searchPieces(searched));
    best = std::max(best, static_cast<double>(searched.size()) / (qvp_bench::threadSeconds() - start));
  }
  return best;
}

// A policy that reports the registry's matches.
std::shared_ptr<cf::ScannerPolicy> reportingPolicy() {
  auto policy = std::make_shared<cf::ScannerPolicy>("Bench");
  policy->setPolicyAction(cf::CONFIG_ACTION_REPORT);
  policy->applyContentActions([](const char* contentKey, const char*) -> const char* {
    return std::string(contentKey) == "regex" ? "report" : nullptr;
  });
  return policy;
}

void BM_RegExpSearchTenExpressions(benchmark::State& state) {
  const std::string& text = searchedText();
  const auto policy = reportingPolicy();
  if (policy->getScanRegExp() == cf::CONFIG_ACTION_IGNORE) {
    state.SkipWithError("the policy does not enable regular expressions");
    return;
  }
  // The ten expressions in one Vectorscan block-mode database, multi-line as the
  // registry compiles them, each match reported with its leftmost start. Vectorscan
  // reports every end of a match where PCRE reports each leftmost match once, so
  // the match counts differ; only the speeds are compared.
  static const qvp_bench::VectorscanYardstick vectorscan(expressionTexts(), HS_FLAG_SOM_LEFTMOST | HS_FLAG_MULTILINE,
                                                         qvp_bench::VectorscanYardstick::Patterns::EXPRESSIONS);
  if (!vectorscan.ready()) {
    state.SkipWithError("Vectorscan could not compile the expressions");
    return;
  }
  cf::RegularExpressions registry;
  registry.setRegExpContainer(EXPRESSIONS, policy);

  const double yardstick = vectorscanBytesPerSecond(vectorscan, text);
  std::uint64_t threats = 0;
  const double start = qvp_bench::threadSeconds();
  for (auto _ : state) {
    cf::ScanContext context("bench", cf::PolicySet{policy}, nullptr, cf::FILE_OPERATION_TRANSFER,
                            qvp_bench::countThreat, &threats, nullptr, cf::ProcessInfo("bench"), nullptr, nullptr);
    qvp_bench::forEachPiece(text, [&](const char* piece, std::size_t length) {
      benchmark::DoNotOptimize(registry.regExpSearch(piece, length, context));
    });
  }
  const double elapsed = qvp_bench::threadSeconds() - start;

  const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(text.size());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["threats_per_pass"] =
      benchmark::Counter(static_cast<double>(threats) / static_cast<double>(state.iterations()));
  state.counters["vectorscan_matches_per_pass"] = static_cast<double>(vectorscan.searchPieces(text));
  state.counters["of_vectorscan"] = bytes / elapsed / yardstick;
}
BENCHMARK(BM_RegExpSearchTenExpressions)->Unit(benchmark::kMillisecond);

constexpr std::size_t REALISTIC_PIECE_SIZE = 256u << 10;

const std::string& realisticText() {
  static const std::string text = qvp_bench::realisticText(TEXT_SIZE);
  return text;
}

// The first `count` of: the realistic policy's four, the ten above, then project
// codes of three letters and four digits.
cf::RegularExpressions::ExpressionList expressionsOfCount(std::size_t count) {
  cf::RegularExpressions::ExpressionList expressions = qvp_bench::realisticExpressions();
  expressions.insert(expressions.end(), EXPRESSIONS.begin(), EXPRESSIONS.end());
  if (expressions.size() < count) {
    for (const std::string& prefix : qvp_bench::codePrefixes(count - expressions.size())) {
      expressions.emplace_back("\\b" + prefix + "-[0-9]{4}\\b", "Code " + prefix);
    }
  }
  expressions.resize(count);
  return expressions;
}

const cf::StartPlacesWay WAYS[] = {cf::StartPlacesWay::BY_COUNT, cf::StartPlacesWay::EACH_ALONE,
                                   cf::StartPlacesWay::ONE_PASS};

// Argument 0: how many expressions; 1: how their first places are found (0 the
// way the registry chooses, 1 each filter alone, 2 all in one pass).
void BM_RegExpSearchStartPlaces(benchmark::State& state) {
  const std::string& text = realisticText();
  const auto policy = reportingPolicy();
  cf::RegularExpressions registry;
  registry.setRegExpContainer(expressionsOfCount(static_cast<std::size_t>(state.range(0))), policy);
  cf::setStartPlacesWayForTesting(WAYS[state.range(1)]);

  std::uint64_t threats = 0;
  for (auto _ : state) {
    cf::ScanContext context("bench", cf::PolicySet{policy}, nullptr, cf::FILE_OPERATION_TRANSFER,
                            qvp_bench::countThreat, &threats, nullptr, cf::ProcessInfo("bench"), nullptr, nullptr);
    qvp_bench::forEachPiece(
        text,
        [&](const char* piece, std::size_t length) {
          benchmark::DoNotOptimize(registry.regExpSearch(piece, length, context));
        },
        REALISTIC_PIECE_SIZE);
  }
  cf::setStartPlacesWayForTesting(cf::StartPlacesWay::BY_COUNT);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["threats_per_pass"] =
      benchmark::Counter(static_cast<double>(threats) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_RegExpSearchStartPlaces)
    ->ArgsProduct({{4, 10, 100, 500}, {0, 1, 2}})
    ->ArgNames({"expressions", "way"})
    ->Unit(benchmark::kMillisecond);

// The first places alone, found each filter alone (argument 1: 1) or all in one
// pass (2), for the first `expressions` of the same list (argument 0) over the
// same text: what the two ways cost apart from the searches that follow, which
// are the same for both.
void BM_RegexFirstPlaces(benchmark::State& state) {
  const std::string& text = realisticText();
  std::vector<std::unique_ptr<cf::pcre_cpp::RegexHolder>> holders;
  std::vector<const cf::RegexStartFilter*> filters;
  for (const auto& expression : expressionsOfCount(static_cast<std::size_t>(state.range(0)))) {
    holders.push_back(std::make_unique<cf::pcre_cpp::RegexHolder>(expression.first, cf::REGEX_SEARCH_OPTIONS, true));
    filters.push_back(holders.back()->startFilter());
  }
  const cf::RegexStartFilters startFilters(filters);
  const bool onePass = state.range(1) == 2;
  for (auto _ : state) {
    qvp_bench::forEachPiece(
        text,
        [&](const char* piece, std::size_t length) {
          const auto* bytes = reinterpret_cast<const unsigned char*>(piece);
          benchmark::DoNotOptimize(onePass ? startFilters.firstPlacesInOnePass(bytes, length)
                                           : startFilters.firstPlacesEachAlone(bytes, length));
        },
        REALISTIC_PIECE_SIZE);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["filters"] = static_cast<double>(
      std::count_if(filters.begin(), filters.end(), [](const cf::RegexStartFilter* f) { return f != nullptr; }));
}
BENCHMARK(BM_RegexFirstPlaces)
    ->ArgsProduct({{4, 6, 8, 10, 12, 16, 24, 32, 48, 64, 100, 500}, {1, 2}})
    ->ArgNames({"expressions", "way"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
