// The buffer scan over 8 MiB of lower-case English prose, in the 64 KiB pieces the
// filter chain hands over, with one reporting policy that looks for every card
// brand and holds 16,000 keywords (and, for comparison, cards only): the path every
// piece of extracted text takes. Threats found go to a callback that only counts
// them.

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/EnglishText.h"
#include "bench/PeakResident.h"
#include "bench/RealisticPolicy.h"
#include "bench/ScanBench.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/ScanPipeline.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/ScannerPolicy.h"

namespace {

constexpr std::size_t TEXT_SIZE = 8u << 20;
constexpr std::size_t KEYWORD_COUNT = 16000;

std::shared_ptr<cf::ScannerPolicy> cardsPolicy(bool withKeywords) {
  auto policy = std::make_shared<cf::ScannerPolicy>("Bench");
  policy->setPolicyAction(cf::CONFIG_ACTION_REPORT);
  policy->setScanCc(cf::ScannerPolicy::CC_ALL | (cf::ScannerPolicy::CC_ALL << 1));
  if (!withKeywords) return policy;
  policy->applyContentActions([](const char* contentKey, const char* entryKey) -> const char* {
    return entryKey == nullptr && std::strcmp(contentKey, "wordlist") == 0 ? "report" : nullptr;
  });
  return policy;
}

// Argument 1: cards and 16,000 keywords; 0: cards only, for comparison.
void BM_ScanBufferCardsAndKeywords(benchmark::State& state) {
  static const std::string text = qvp_bench::englishText(TEXT_SIZE);
  const bool withKeywords = state.range(0) != 0;
  std::string wordList;
  if (withKeywords) {
    for (const std::string& keyword : qvp_bench::englishKeywords(KEYWORD_COUNT)) wordList += keyword + "\n";
  }
  const auto policy = cardsPolicy(withKeywords);
  if (withKeywords && policy->getUseWordList() == cf::CONFIG_ACTION_IGNORE) {
    state.SkipWithError("the policy does not enable its word list");
    return;
  }
  cf::ScannerConfig config(nullptr);
  config.installPolicies({{policy, wordList}});

  std::uint64_t threats = 0;
  for (auto _ : state) {
    // A fresh context per pass: counts and thresholds belong to one scan.
    cf::ScanContext context("bench", cf::PolicySet{policy}, &config, cf::FILE_OPERATION_TRANSFER,
                            qvp_bench::countThreat, &threats, nullptr, cf::ProcessInfo("bench"), nullptr, nullptr);
    qvp_bench::forEachPiece(text, [&](const char* piece, std::size_t length) {
      benchmark::DoNotOptimize(cf::scanBuffer(piece, length, config, context));
    });
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["threats_per_pass"] =
      benchmark::Counter(static_cast<double>(threats) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ScanBufferCardsAndKeywords)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);


// Files made once per run in a private folder under /tmp and removed at exit.
class BenchFiles {
 public:
  BenchFiles() {
    char pattern[] = "/tmp/qvp_scan_bench.XXXXXX";
    if (mkdtemp(pattern) != nullptr) dir_ = pattern;
  }
  ~BenchFiles() {
    for (const std::string& path : made_) std::remove(path.c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  // The 50 MiB prose file, plain or gzip-compressed.
  const std::string& prose(bool compressed) {
    std::string& path = compressed ? gzipProse_ : plainProse_;
    if (!path.empty() || dir_.empty()) return path;
    const std::string text = qvp_bench::englishText(FILE_SIZE);
    path = dir_ + (compressed ? "/prose.txt.gz" : "/prose.txt");
    if (compressed) {
      gzFile out = gzopen(path.c_str(), "wb");
      gzwrite(out, text.data(), static_cast<unsigned>(text.size()));
      gzclose(out);
    } else {
      std::FILE* out = std::fopen(path.c_str(), "wb");
      std::fwrite(text.data(), 1, text.size(), out);
      std::fclose(out);
    }
    made_.push_back(path);
    return path;
  }
  // A 1 GiB file of realistic text that repeats one 1 MiB block.
  const std::string& large() {
    if (!large_.empty() || dir_.empty()) return large_;
    const std::string block = qvp_bench::realisticText(1u << 20);
    large_ = dir_ + "/large.txt";
    std::FILE* out = std::fopen(large_.c_str(), "wb");
    for (int i = 0; i < 1024; ++i) std::fwrite(block.data(), 1, block.size(), out);
    std::fclose(out);
    made_.push_back(large_);
    return large_;
  }

  static constexpr std::size_t FILE_SIZE = 50u << 20;

 private:
  std::string dir_;
  std::string plainProse_;
  std::string gzipProse_;
  std::string large_;
  std::vector<std::string> made_;
};

BenchFiles& benchFiles() {
  static BenchFiles files;
  return files;
}

// A whole-file scan as data at rest scans it (no byte limit), with cards and
// keywords. Argument 0: the 50 MiB prose file; 1: its gzip; bytes are counted
// as the text they hold.
void BM_ScanFileByPath(benchmark::State& state) {
  const bool compressed = state.range(0) != 0;
  const std::string& path = benchFiles().prose(compressed);
  std::string wordList;
  for (const std::string& keyword : qvp_bench::englishKeywords(KEYWORD_COUNT)) wordList += keyword + "\n";
  const auto policy = cardsPolicy(true);
  cf::ScannerConfig config(nullptr);
  config.installPolicies({{policy, wordList}});

  std::uint64_t threats = 0;
  qvp_bench::resetPeakResident();
  for (auto _ : state) {
    cf::ScanContext context(path, cf::PolicySet{policy}, &config, cf::FILE_OPERATION_DISCOVERY_SCAN,
                            qvp_bench::countThreat, &threats, nullptr, cf::ProcessInfo("bench"), nullptr, nullptr);
    benchmark::DoNotOptimize(cf::scanFileByPath(context, config));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BenchFiles::FILE_SIZE));
  state.counters["peak_rss_mib"] = qvp_bench::peakResidentSinceResetMiB();
}
BENCHMARK(BM_ScanFileByPath)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Memory stays bounded whatever the size: one pass over 1 GiB under the
// realistic policy, and the peak resident size of the whole process during it.
void BM_ScanFileByPathLargeFile(benchmark::State& state) {
  const std::string& path = benchFiles().large();
  const auto policy = qvp_bench::realisticPolicy();
  cf::ScannerConfig config(nullptr);
  qvp_bench::installRealisticPolicy(config, policy, qvp_bench::realisticWordList());
  std::uint64_t threats = 0;
  qvp_bench::resetPeakResident();
  for (auto _ : state) {
    cf::ScanContext context(path, cf::PolicySet{policy}, &config, cf::FILE_OPERATION_DISCOVERY_SCAN,
                            qvp_bench::countThreat, &threats, nullptr, cf::ProcessInfo("bench"), nullptr, nullptr);
    benchmark::DoNotOptimize(cf::scanFileByPath(context, config));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) << 30);
  state.counters["peak_rss_mib"] = qvp_bench::peakResidentSinceResetMiB();
  state.counters["threats"] = static_cast<double>(threats);
}
BENCHMARK(BM_ScanFileByPathLargeFile)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
