#pragma once

// A whole file scanned as a data-at-rest job scans it, typing included: opened,
// its first bytes typed, read through the real filter chain (every member typed
// as it starts) and its text searched for payment cards by one reporting policy.
// Timed in this thread's processor time, beside the command users would run on
// the same file.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "bench/ChainBench.h"
#include "bench/ScanBench.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/ScanPipeline.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/ScannerPolicy.h"

namespace qvp_bench {

class TypedScan {
 public:
  TypedScan() : policy_(std::make_shared<cf::ScannerPolicy>("Bench")), config_(nullptr) {
    policy_->setPolicyAction(cf::CONFIG_ACTION_REPORT);
    policy_->setScanCc(cf::ScannerPolicy::CC_ALL | (cf::ScannerPolicy::CC_ALL << 1));
    config_.installPolicies({{policy_, ""}});
  }

  // The processor seconds the whole scan of `path` took.
  double scan(const std::string& path) {
    const double start = threadSeconds();
    cf::ScanContext context(path, cf::PolicySet{policy_}, &config_, cf::FILE_OPERATION_DISCOVERY_SCAN, countThreat,
                            &threats, nullptr, cf::ProcessInfo("bench"), nullptr, nullptr);
    cf::scanFileByPath(context, config_);
    return threadSeconds() - start;
  }

  std::uint64_t threats = 0;

 private:
  std::shared_ptr<cf::ScannerPolicy> policy_;
  cf::ScannerConfig config_;
};

// Scans `path` typed at each iteration beside `reference`, which runs the
// command users would run and gives its processor seconds (negative when it
// failed), and reports the command's time over the scan's as `counter`. False,
// with the benchmark skipped as `failure`, when the command failed.
inline bool scanTypedBeside(benchmark::State& state, const std::string& path, const std::function<double()>& reference,
                            const char* failure, const char* counter) {
  TypedScan scan;
  double chainSeconds = 0;
  double referenceSeconds = 0;
  for (auto _ : state) {
    const double elapsed = scan.scan(path);
    state.SetIterationTime(elapsed);
    chainSeconds += elapsed;
    const double seconds = reference();
    if (seconds < 0) {
      state.SkipWithError(failure);
      return false;
    }
    referenceSeconds += seconds;
  }
  if (chainSeconds > 0) state.counters[counter] = referenceSeconds / chainSeconds;
  return true;
}

}  // namespace qvp_bench
