// The regular-expression registry with ten expressions (the three built-in kinds
// and seven typical custom ones) over 8 MiB of English prose with an address, a
// link or a number every 500 bytes, in the 64 KiB pieces the filter chain hands
// over. Threats found go to a callback that only counts them. Beside it, in the
// same run, Vectorscan runs the same expressions in one block-mode database that
// reports where each match starts, over the same pieces; the registry's speed as
// a fraction of Vectorscan's is the counter "of_vectorscan".

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/ScanBench.h"
#include "bench/VectorscanYardstick.h"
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

void BM_RegExpSearchTenExpressions(benchmark::State& state) {
  const std::string& text = searchedText();
  auto policy = std::make_shared<cf::ScannerPolicy>("Bench");
  policy->setPolicyAction(cf::CONFIG_ACTION_REPORT);
  policy->applyContentActions([](const char* contentKey, const char*) -> const char* {
    return std::string(contentKey) == "regex" ? "report" : nullptr;
  });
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

}  // namespace
