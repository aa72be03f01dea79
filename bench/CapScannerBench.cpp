// The content scanner answering the file-authorization extension through the
// kernel-control stand-in's socket, one scanner, a small host over the real
// engine objects and one blocking card policy for removable devices; every
// request is timed from its queueing to its verdict. Cached plain-file requests
// (code 0, the file judged before): the target on one core is under 100 µs
// each. Device requests (code 2) on a 1 MiB text file without findings: each is
// scanned; the target is under 1 ms beyond cf::scanFileByPath alone on the same
// file, timed alongside (BM_ScanFileByPathAlone).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <boost/thread/shared_mutex.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "PlatformTestInterface.h"
#include "bench/ScratchFolder.h"
#include "src/dlp/cap/scanners/CapScanner.h"
#include "src/dlp/cap/scanners/CapScannerHost.h"
#include "src/dlp/cap/scanners/CapScannersPool.h"
#include "src/dlp/cap/ScanCache.h"
#include "src/dlp/cap/ScanPipeline.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/ScannerPolicy.h"
#include "src/dlp/cap/scanners/TransferQuota.h"
#include "src/util/OptionsStore.h"
#include "tests/dlp/cap/StoreServices.h"

namespace {

const char PROSE[] = "The quarterly meeting covered the new office plan, the hiring schedule and the budget.\n";

// A private root on a memory file system, the played extension and a host whose
// files below "<root>/Volumes/USB" lie on an allowed device.
class ScannerBench : public qvp::CapScannerHost {
 public:
  ScannerBench() : root_(makeRoot()), config_(&services_), quota_(services_.store, root_.c_str()), pool_(1) {
    std::filesystem::create_directories(root_ + "/Volumes/USB");
    std::filesystem::create_directories(root_ + "/Users/Shared");
    auto policy = std::make_shared<cf::ScannerPolicy>("Cards");
    policy->setPolicyAction(cf::CONFIG_ACTION_BLOCK);
    policy->setScanCc(cf::ScannerPolicy::VISA);
    cf::ScannerPolicy::TransferInfo transfer;
    transfer.removableStorage = cf::CONFIG_ACTION_BLOCK;
    policy->setTransferInfo(transfer);
    config_.installPolicies({{policy, ""}});
  }
  ~ScannerBench() override {
    pool_.RequestStop();
    pool_.Join();
    extension_.reset();
    std::filesystem::remove_all(root_);
    unsetenv("QVP_ROOT");
  }

  std::string writeFile(const std::string& name, size_t size) {
    const std::string path = root_ + "/Volumes/USB/" + name;
    std::ofstream file(path, std::ios::binary);
    std::string text;
    while (text.size() < size) text += PROSE;
    text.resize(size);
    file << text;
    return path;
  }

  void start() {
    extension_.reset(new qvp_platform::KernelControlPeer(qvp::QVPKAUTH_CONTROL_NAME));
    extension_->holdRecordReads();
    pool_.Create(*this);
    extension_->waitForOptions(1, 10000);  // the process id
  }

  // Queues one request and waits for its verdict; false when none came.
  bool request(const std::string& path, const char* code) {
    // Counted here: reading the stand-in's verdicts would copy them all.
    ++requests_;
    extension_->queueOptionValue(qvp::QVP_CAP_KCTL_FILE_AND_PROCESS_NAME,
                                 path + "\nFinder\n" + code + std::string(1, '\0'));
    return extension_->waitForVerdicts(requests_, 10000);
  }

  int scanAlone(const std::string& path) {
    cf::PolicySet policies;
    config_.getPoliciesList(policies);
    cf::ScanContext scan(path, policies, &config_, cf::FILE_OPERATION_TRANSFER, nullptr, nullptr, &services_,
                         cf::ProcessInfo("Storage Device"), nullptr, nullptr);
    return cf::scanFileByPath(scan, config_);
  }

  cf::ScannerConfig& scannerConfig() override { return config_; }
  qvp::ScanCache* scanCache() override { return &cache_; }
  qvp::TransferQuota& transferQuota() override { return quota_; }
  qvp::OptionsStore& options() override { return services_.store; }
  cf::DlpAppServicesInterface* hostServices() override { return &services_; }
  qvp::CapScannersPool& scannersPool() override { return pool_; }
  boost::shared_mutex& recoveredFilesLock() override { return recoveredLock_; }
  RecoveredFiles& recoveredFiles() override { return recovered_; }
  bool isAllowedDeviceFile(const std::string& path) const override {
    return path.rfind(root_ + "/Volumes/USB/", 0) == 0;
  }
  bool isNetworkShareFile(const std::string&) const override { return false; }
  int isCustomCapDevice(const std::string&) const override { return 0; }
  bool notifyUser(const std::string&) override { return true; }
  void queuePriorityHashJob(const std::string&) override {}
  cf::ThreatCallback threatCallback() override { return nullptr; }
  void* threatCallbackData() override { return nullptr; }

 private:
  static std::string makeRoot() {
    const std::string root = qvp_bench::memoryScratchFolder("capscannerbench");
    setenv("QVP_ROOT", root.c_str(), 1);
    return root;
  }

  std::string root_;
  qvp_test::StoreServices services_;
  cf::ScannerConfig config_;
  qvp::ScanCache cache_;
  qvp::TransferQuota quota_;
  qvp::CapScannersPool pool_;
  boost::shared_mutex recoveredLock_;
  RecoveredFiles recovered_;
  std::unique_ptr<qvp_platform::KernelControlPeer> extension_;
  size_t requests_ = 0;
};

void BM_CapScannerCachedPlainFileRequest(benchmark::State& state) {
  ScannerBench bench;
  const std::string path = bench.writeFile("plain.txt", 4096);
  bench.start();
  if (!bench.request(path, "0")) state.SkipWithError("no verdict");
  for (auto _ : state) {
    if (!bench.request(path, "0")) {
      state.SkipWithError("no verdict");
      break;
    }
  }
}
BENCHMARK(BM_CapScannerCachedPlainFileRequest)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_CapScannerDeviceRequestOnCleanMebibyte(benchmark::State& state) {
  ScannerBench bench;
  const std::string path = bench.writeFile("report.txt", 1 << 20);
  bench.start();
  for (auto _ : state) {
    if (!bench.request(path, "2")) {
      state.SkipWithError("no verdict");
      break;
    }
  }
}
BENCHMARK(BM_CapScannerDeviceRequestOnCleanMebibyte)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ScanFileByPathAlone(benchmark::State& state) {
  ScannerBench bench;
  const std::string path = bench.writeFile("report.txt", 1 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(bench.scanAlone(path));
}
BENCHMARK(BM_ScanFileByPathAlone)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
