// The search context over 600-byte windows of ordinary English prose, each with
// one finding near its end: a method-0 entity (US social security numbers, tried
// at every digit) and a method-2 entity (IBANs, found through the keyword list).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/EnglishText.h"
#include "src/dlp/cap/SearchContext.h"

namespace {

constexpr std::size_t WINDOW_SIZE = 600;
constexpr std::size_t WINDOW_COUNT = 64;

std::vector<std::string> windows(const std::string& finding) {
  const std::string prose = qvp_bench::englishText(WINDOW_SIZE * WINDOW_COUNT);
  std::vector<std::string> result;
  for (std::size_t i = 0; i < WINDOW_COUNT; ++i) {
    std::string window = prose.substr(i * WINDOW_SIZE, WINDOW_SIZE - finding.size() - 1);
    window += ' ';
    window += finding;
    result.push_back(window);
  }
  return result;
}

// Argument 0: "SSN/USA" (method 0); 1: "IBAN" (method 2).
void BM_SearchContextWindow(benchmark::State& state) {
  const bool iban = state.range(0) != 0;
  const std::string entity = iban ? "IBAN" : "SSN/USA";
  const std::vector<std::string> texts = windows(iban ? "DE89 3704 0044 0532 0130 00" : "536-90-4399");
  cf::SearchContext::Instance();  // built once, outside the timing
  std::size_t found = 0;
  std::size_t next = 0;
  for (auto _ : state) {
    const std::string& text = texts[next++ % texts.size()];
    const cf::ThreatLocation location =
        cf::searchContextThreat(entity, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    if (location.matchLength != 0) ++found;
  }
  state.counters["found_share"] =
      benchmark::Counter(static_cast<double>(found) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_SearchContextWindow)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
