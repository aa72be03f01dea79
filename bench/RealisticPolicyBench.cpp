// The whole engine under a realistic policy (bench/RealisticPolicy.h) over 64 MiB
// of mixed-case prose: the buffer scan in the 256 KiB pieces a file read hands
// over, and in one call as clipboard text and uploads arrive. Each figure is
// taken beside Vectorscan matching the same 16,000 keywords as caseless literals
// over the same text in the same run, reported as the counter "of_vectorscan";
// the one-call figure is also given as a fraction of the pieces' speed measured
// beside it ("of_pieces"). Speeds are bytes per second of this thread's
// processor time. Also: how long the policy takes to load.

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/RealisticPolicy.h"
#include "bench/ScanBench.h"
#include "bench/VectorscanYardstick.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/ScanPipeline.h"
#include "src/dlp/cap/ScannerConfig.h"

namespace {

constexpr std::size_t TEXT_SIZE = 64u << 20;
constexpr std::size_t PIECE_SIZE = 256u << 10;

const std::string& text() {
  static const std::string realistic = qvp_bench::realisticText(TEXT_SIZE);
  return realistic;
}

double secondsOf(const std::function<void()>& pass) {
  const double start = qvp_bench::threadSeconds();
  pass();
  return qvp_bench::threadSeconds() - start;
}

double bestBytesPerSecond(const std::function<void()>& pass, int passes) {
  double best = 0;
  for (int i = 0; i < passes; ++i) best = std::max(best, static_cast<double>(TEXT_SIZE) / secondsOf(pass));
  return best;
}

// The policy loaded once for the run.
struct LoadedPolicy {
  std::shared_ptr<cf::ScannerPolicy> policy = qvp_bench::realisticPolicy();
  cf::ScannerConfig config{nullptr};
  LoadedPolicy() { qvp_bench::installRealisticPolicy(config, policy, qvp_bench::realisticWordList()); }
};

LoadedPolicy& loaded() {
  static LoadedPolicy policy;
  return policy;
}

// One pass over the text in `pieceSize` pieces (the whole text in one call when
// it is at least the text's size) with a fresh context; the threats it found.
std::uint64_t scanPass(std::size_t pieceSize) {
  LoadedPolicy& built = loaded();
  std::uint64_t threats = 0;
  cf::ScanContext context("bench", cf::PolicySet{built.policy}, &built.config, cf::FILE_OPERATION_TRANSFER,
                          qvp_bench::countThreat, &threats, nullptr, cf::ProcessInfo("bench"), nullptr, nullptr);
  const std::string& searched = text();
  for (std::size_t offset = 0; offset < searched.size(); offset += pieceSize) {
    const std::size_t length = std::min(pieceSize, searched.size() - offset);
    benchmark::DoNotOptimize(cf::scanBuffer(searched.data() + offset, length, built.config, context));
  }
  return threats;
}

// Argument 0: 256 KiB pieces; 1: one 64 MiB call; 2: one call searched for
// keywords whole, without windows, for comparison.
void BM_ScanBufferRealisticPolicy(benchmark::State& state) {
  const bool oneCall = state.range(0) != 0;
  loaded().config.setKeywordSearchWindow(state.range(0) == 2 ? 0 : cf::ScannerConfig::DEFAULT_KEYWORD_SEARCH_WINDOW);
  const std::size_t pieceSize = oneCall ? TEXT_SIZE : PIECE_SIZE;
  static const qvp_bench::VectorscanYardstick vectorscan(qvp_bench::realisticKeywords(), HS_FLAG_CASELESS,
                                                         qvp_bench::VectorscanYardstick::Patterns::LITERALS);
  if (!vectorscan.ready()) {
    state.SkipWithError("Vectorscan could not compile the keywords");
    return;
  }
  const std::string& searched = text();
  loaded();
  const double vectorscanSpeed =
      bestBytesPerSecond([&] { benchmark::DoNotOptimize(vectorscan.search(searched)); }, 3);
  // The pieces' speed beside the one call, in the same run.
  const double piecesSpeed = oneCall ? bestBytesPerSecond([] { benchmark::DoNotOptimize(scanPass(PIECE_SIZE)); }, 2) : 0;

  std::uint64_t threats = 0;
  double seconds = 0;
  for (auto _ : state) {
    seconds += secondsOf([&] { threats += scanPass(pieceSize); });
  }
  const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(TEXT_SIZE);
  const double speed = bytes / seconds;
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["threats_per_pass"] = static_cast<double>(threats) / static_cast<double>(state.iterations());
  state.counters["vectorscan_mb_s"] = vectorscanSpeed / 1e6;
  state.counters["of_vectorscan"] = speed / vectorscanSpeed;
  if (oneCall) state.counters["of_pieces"] = speed / piecesSpeed;
}
BENCHMARK(BM_ScanBufferRealisticPolicy)->Arg(0)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond);

// Loading the policy with its 16,000 keywords and four expressions, as a policy
// load does: the keyword automaton is built anew each time.
void BM_LoadRealisticPolicy(benchmark::State& state) {
  const std::string wordList = qvp_bench::realisticWordList();
  const auto policy = qvp_bench::realisticPolicy();
  cf::ScannerConfig config(nullptr);
  for (auto _ : state) qvp_bench::installRealisticPolicy(config, policy, wordList);
  state.counters["keywords"] = static_cast<double>(qvp_bench::realisticKeywords().size());
}
BENCHMARK(BM_LoadRealisticPolicy)->Unit(benchmark::kMillisecond);

}  // namespace
