// The regular-expression registry with ten expressions (the three built-in kinds
// and seven typical custom ones) over 8 MiB of English prose with an address, a
// link or a number every 500 bytes, in the 64 KiB pieces the filter chain hands
// over. Threats found go to a callback that only counts them.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/ScanBench.h"
#include "src/dlp/cap/RegularExpressions.h"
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

void BM_RegExpSearchTenExpressions(benchmark::State& state) {
  static const std::string text = qvp_bench::proseWithFindings(FINDINGS, FINDING_SPACING, TEXT_SIZE);
  auto policy = std::make_shared<cf::ScannerPolicy>("Bench");
  policy->setPolicyAction(cf::CONFIG_ACTION_REPORT);
  policy->applyContentActions([](const char* contentKey, const char*) -> const char* {
    return std::string(contentKey) == "regex" ? "report" : nullptr;
  });
  if (policy->getScanRegExp() == cf::CONFIG_ACTION_IGNORE) {
    state.SkipWithError("the policy does not enable regular expressions");
    return;
  }
  cf::RegularExpressions registry;
  registry.setRegExpContainer(EXPRESSIONS, policy);

  std::uint64_t threats = 0;
  for (auto _ : state) {
    cf::ScanContext context("bench", cf::PolicySet{policy}, nullptr, cf::FILE_OPERATION_TRANSFER,
                            qvp_bench::countThreat, &threats, nullptr, cf::ProcessInfo("bench"), nullptr, nullptr);
    qvp_bench::forEachPiece(text, [&](const char* piece, std::size_t length) {
      benchmark::DoNotOptimize(registry.regExpSearch(piece, length, context));
    });
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["threats_per_pass"] =
      benchmark::Counter(static_cast<double>(threats) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_RegExpSearchTenExpressions)->Unit(benchmark::kMillisecond);

}  // namespace
