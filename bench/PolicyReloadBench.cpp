// What a reload of a large policy costs in memory: a document whose policy lists
// 100,000 keywords, stored as the agent stores it, is loaded, loaded again in its
// place, and loaded again while a scan holds the load before it. Sizes are of the
// whole process, above what it held before the first load, in MiB: run it alone
// (--benchmark_filter=ReloadMemory).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "bench/PeakResident.h"
#include "bench/ScratchFolder.h"
#include "src/dlp/cap/Dictionaries.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/discovery/PersistentScanCache.h"
#include "src/util/EncryptedFileWriter.h"
#include "tests/dlp/cap/PolicyDocument.h"

namespace {

// One report policy with `keywords` distinct keywords, stored encrypted at `path`.
bool storeKeywordDocument(const std::string& path, std::size_t keywords) {
  std::vector<std::string> words;
  words.reserve(keywords);
  for (std::size_t i = 0; i < keywords; ++i) words.push_back("keyword" + std::to_string(i * 7919 % 1000003) + "x");
  qvp_test::PolicyDocument document;
  document.policy("Words", {{"kind", "0"},
                            {"policy-action", "report"},
                            {"content", qvp_test::soapItem("wordlist", "report")},
                            {"word-list", qvp_test::soapStrings(words)}});
  return qvp::EncryptedFileWriter::writeFile(path,
                                             qvp_test::familyReply("Reprovision", "ContentFilteringResponse", document));
}

void BM_ReloadMemory(benchmark::State& state) {
  const std::string root = qvp_bench::memoryScratchFolder("reload");
  if (root.empty()) {
    state.SkipWithError("no scratch folder");
    return;
  }
  // The load's host side (the discovery cache, the dictionary folder) lies
  // below a private root.
  setenv("QVP_ROOT", root.c_str(), 1);
  std::error_code ignored;
  std::filesystem::create_directories(root + "/private/etc/qvp", ignored);
  const std::string path = root + "/private/etc/qvp/reprovision.db";
  if (!storeKeywordDocument(path, static_cast<std::size_t>(state.range(0)))) {
    state.SkipWithError("the document was not stored");
    return;
  }
  for (auto _ : state) {
    cf::ScannerConfig config(nullptr);
    const double before = qvp_bench::residentMiB();
    qvp_bench::resetPeakResident();
    if (!config.loadConfig(path.c_str(), false, nullptr)) state.SkipWithError("the document did not load");
    state.counters["first_load_peak"] = qvp_bench::peakResidentSinceResetMiB() - before;
    state.counters["after_first_load"] = qvp_bench::residentMiB() - before;

    qvp_bench::resetPeakResident();
    if (!config.reload()) state.SkipWithError("the reload failed");
    state.counters["reload_peak"] = qvp_bench::peakResidentSinceResetMiB() - before;
    state.counters["after_reload"] = qvp_bench::residentMiB() - before;

    {
      cf::PolicySet policies;
      config.getPoliciesList(policies);
      const cf::ScanContext scan("bench", policies, &config, cf::FILE_OPERATION_TRANSFER, nullptr, nullptr, nullptr,
                                 cf::ProcessInfo("bench"), nullptr, nullptr);
      if (!config.reload()) state.SkipWithError("the reload failed");
      state.counters["while_a_scan_holds_the_old"] = qvp_bench::residentMiB() - before;
    }
    state.counters["once_the_scan_ended"] = qvp_bench::residentMiB() - before;
  }
  scan_persist::PersistentScanCache::deleteInstanceForTesting();
  cf::resetFirstPolicyLoadForTesting();
  unsetenv("QVP_ROOT");
  std::filesystem::remove_all(root, ignored);
}
BENCHMARK(BM_ReloadMemory)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
