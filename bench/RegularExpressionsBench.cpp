// The regular-expression registry with ten expressions (the three built-in kinds
// and seven typical custom ones) over 8 MiB of English prose with an address, a
// link or a number every 500 bytes, in the 64 KiB pieces the filter chain hands
// over. Threats found go to a callback that only counts them. Beside it, in the
// same run, Vectorscan runs the same expressions in one block-mode database that
// reports where each match starts, over the same pieces; the registry's speed as
// a fraction of Vectorscan's is the counter "of_vectorscan".

#include <benchmark/benchmark.h>
#include <hs.h>

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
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

const std::string& searchedText() {
  static const std::string prose = qvp_bench::proseWithFindings(FINDINGS, FINDING_SPACING, TEXT_SIZE);
  return prose;
}

int countVectorscanMatch(unsigned int, unsigned long long, unsigned long long, unsigned int, void* param) {
  ++*static_cast<std::uint64_t*>(param);
  return 0;
}

// The ten expressions in one Vectorscan block-mode database, multi-line as the
// registry compiles them, each match reported with its leftmost start. Vectorscan
// reports every end of a match where PCRE reports each leftmost match once, so
// the match counts differ; only the speeds are compared.
class VectorscanExpressions {
 public:
  VectorscanExpressions() {
    std::vector<const char*> expressions;
    std::vector<unsigned> flags;
    std::vector<unsigned> ids;
    for (std::size_t i = 0; i < EXPRESSIONS.size(); ++i) {
      expressions.push_back(EXPRESSIONS[i].first.c_str());
      flags.push_back(HS_FLAG_SOM_LEFTMOST | HS_FLAG_MULTILINE);
      ids.push_back(static_cast<unsigned>(i));
    }
    hs_compile_error_t* error = nullptr;
    if (hs_compile_multi(expressions.data(), flags.data(), ids.data(), static_cast<unsigned>(expressions.size()),
                         HS_MODE_BLOCK, nullptr, &database_, &error) != HS_SUCCESS) {
      std::fprintf(stderr, "vectorscan: %s\n", error ? error->message : "compile failed");
      hs_free_compile_error(error);
      database_ = nullptr;
      return;
    }
    hs_alloc_scratch(database_, &scratch_);
  }
  ~VectorscanExpressions() {
    hs_free_scratch(scratch_);
    hs_free_database(database_);
  }
  VectorscanExpressions(const VectorscanExpressions&) = delete;
  VectorscanExpressions& operator=(const VectorscanExpressions&) = delete;

  bool ready() const { return database_ != nullptr && scratch_ != nullptr; }

  // Matches over the whole text, searched in the registry's pieces.
  std::uint64_t searchPieces(const std::string& searched) const {
    std::uint64_t matches = 0;
    qvp_bench::forEachPiece(searched, [&](const char* piece, std::size_t length) {
      hs_scan(database_, piece, static_cast<unsigned>(length), 0, scratch_, countVectorscanMatch, &matches);
    });
    return matches;
  }

 private:
  hs_database_t* database_ = nullptr;
  hs_scratch_t* scratch_ = nullptr;
};

// Seconds of processor time this thread has used: on a busy machine the time the
// thread waited for its core does not count against either engine.
double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Vectorscan's best speed over a few passes, in bytes per second of processor time.
double vectorscanBytesPerSecond(const VectorscanExpressions& vectorscan, const std::string& searched) {
  double best = 0;
  for (int pass = 0; pass < 5; ++pass) {
    const double start = threadSeconds();
    benchmark::DoNotOptimize(vectorscan.searchPieces(searched));
    best = std::max(best, static_cast<double>(searched.size()) / (threadSeconds() - start));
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
  static const VectorscanExpressions vectorscan;
  if (!vectorscan.ready()) {
    state.SkipWithError("Vectorscan could not compile the expressions");
    return;
  }
  cf::RegularExpressions registry;
  registry.setRegExpContainer(EXPRESSIONS, policy);

  const double yardstick = vectorscanBytesPerSecond(vectorscan, text);
  std::uint64_t threats = 0;
  const double start = threadSeconds();
  for (auto _ : state) {
    cf::ScanContext context("bench", cf::PolicySet{policy}, nullptr, cf::FILE_OPERATION_TRANSFER,
                            qvp_bench::countThreat, &threats, nullptr, cf::ProcessInfo("bench"), nullptr, nullptr);
    qvp_bench::forEachPiece(text, [&](const char* piece, std::size_t length) {
      benchmark::DoNotOptimize(registry.regExpSearch(piece, length, context));
    });
  }
  const double elapsed = threadSeconds() - start;

  const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(text.size());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["threats_per_pass"] =
      benchmark::Counter(static_cast<double>(threats) / static_cast<double>(state.iterations()));
  state.counters["vectorscan_matches_per_pass"] = static_cast<double>(vectorscan.searchPieces(text));
  state.counters["of_vectorscan"] = bytes / elapsed / yardstick;
}
BENCHMARK(BM_RegExpSearchTenExpressions)->Unit(benchmark::kMillisecond);

}  // namespace
