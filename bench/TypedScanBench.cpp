// Typing at the scale of a data-at-rest job and of the scanner pool: a tree of
// ordinary files (prose, source code, CSV, JSON, HTML and mail of 1 to 64 KiB,
// some with card numbers) each scanned whole as a job scans it, typing
// included, in files per second of this thread's processor time; and 1,000 text
// files of 10 KB scanned by one thread, then by four side by side, in files per
// second of elapsed time (the counter "of_one_thread" is four threads' rate as a
// multiple of one's).

#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/EnglishText.h"
#include "bench/OrdinaryFiles.h"
#include "bench/ScratchFolder.h"
#include "bench/TypedScan.h"

namespace {

constexpr int POOL_FILES = 1000;
constexpr std::size_t POOL_FILE_SIZE = 10000;

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Files made once in a memory folder for the whole program, removed when it
// exits (the tree alone is about 180 MB of the machine's memory).
struct ScratchFiles {
  explicit ScratchFiles(const std::string& name) : folder(qvp_bench::memoryScratchFolder(name)) {}
  ScratchFiles(const ScratchFiles&) = delete;
  ScratchFiles& operator=(const ScratchFiles&) = delete;
  ~ScratchFiles() {
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }
  const std::string folder;
  std::vector<std::string> paths;
};

// Seconds of processor time the whole process has used, every thread included.
double processSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

const std::vector<std::string>& ordinaryFiles() {
  static ScratchFiles tree("typed-tree");
  if (tree.paths.empty()) {
    for (int i = 0; i < qvp_bench::ORDINARY_FILES; ++i) {
      tree.paths.push_back(tree.folder + "/" + qvp_bench::ordinaryFileName(i));
      writeFile(tree.paths.back(), qvp_bench::ordinaryFile(i, qvp_bench::ordinaryFileSize(i)));
    }
  }
  return tree.paths;
}

void BM_DataAtRestScanOfOrdinaryFiles(benchmark::State& state) {
  const std::vector<std::string>& paths = ordinaryFiles();
  qvp_bench::TypedScan scan;
  double seconds = 0;
  for (auto _ : state) {
    double pass = 0;
    for (const std::string& path : paths) pass += scan.scan(path);
    state.SetIterationTime(pass);
    seconds += pass;
  }
  state.counters["files_per_s"] = seconds > 0 ? static_cast<double>(paths.size() * state.iterations()) / seconds : 0;
  state.counters["threats"] = static_cast<double>(scan.threats);
}
BENCHMARK(BM_DataAtRestScanOfOrdinaryFiles)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

const std::vector<std::string>& poolFiles() {
  static ScratchFiles pool("typed-pool");
  if (pool.paths.empty()) {
    for (int i = 0; i < POOL_FILES; ++i) {
      pool.paths.push_back(pool.folder + "/file" + std::to_string(i) + ".txt");
      writeFile(pool.paths.back(), qvp_bench::englishText(POOL_FILE_SIZE, 500 + static_cast<std::uint64_t>(i)));
    }
  }
  return pool.paths;
}

// Seconds this thread has spent waiting for a core while it was ready to run
// (the scheduler's own account), or 0 where the system does not keep it.
double secondsWaitingForACore() {
  std::ifstream stats("/proc/thread-self/schedstat");
  unsigned long long running = 0;
  unsigned long long waiting = 0;
  if (!(stats >> running >> waiting)) return 0;
  return static_cast<double>(waiting) / 1e9;
}

// How `threads` threads scanned the files side by side.
struct SideBySide {
  double elapsed = 0;  // seconds from the first thread's start to the last one's end
  double busy = 0;     // processor seconds the process used meanwhile
  // Each thread's elapsed seconds less those it waited for a core, summed: what
  // the threads would have taken on cores of their own, running or blocked
  // (on a lock, on the disk), never waiting for someone else's process.
  double ownSeconds = 0;
  double waited = 0;  // the threads' seconds spent waiting for a core, summed
};

// The files scanned by `threads` threads side by side, each taking the next file.
SideBySide scanSideBySide(int threads) {
  const std::vector<std::string>& paths = poolFiles();
  std::atomic<std::size_t> next{0};
  std::vector<double> own(threads, 0);
  std::vector<double> waited(threads, 0);
  SideBySide result;
  const double processorStart = processSeconds();
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> scanners;
  for (int t = 0; t < threads; ++t) {
    scanners.emplace_back([&, t] {
      const auto threadStart = std::chrono::steady_clock::now();
      const double waitedBefore = secondsWaitingForACore();
      qvp_bench::TypedScan scan;
      for (std::size_t i = next++; i < paths.size(); i = next++) scan.scan(paths[i]);
      waited[t] = secondsWaitingForACore() - waitedBefore;
      own[t] = std::chrono::duration<double>(std::chrono::steady_clock::now() - threadStart).count() - waited[t];
    });
  }
  for (auto& scanner : scanners) scanner.join();
  result.busy = processSeconds() - processorStart;
  result.elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (int t = 0; t < threads; ++t) {
    result.ownSeconds += own[t];
    result.waited += waited[t];
  }
  return result;
}

// On a machine that others load, elapsed time depends on the cores they leave
// free; "four_threads_busy_cores" (processor time over elapsed time while four
// threads scan) shows whether the threads ran side by side at all, and
// "processor_of_one_thread" what a file costs four threads against one.
// "of_one_thread_on_own_cores" takes out the time each thread waited for a core
// (the scheduler's account): four threads' rate as a multiple of one's had each
// had a core of its own, with every wait of their own (locks, the disk) still
// counted; "four_threads_waited" is the share of the threads' time spent
// waiting for a core, which the plain "of_one_thread" pays.
void BM_ScannersSideBySide(benchmark::State& state) {
  scanSideBySide(1);  // the files made and cached before timing
  SideBySide one;
  SideBySide four;
  for (auto _ : state) {
    const SideBySide oneRun = scanSideBySide(1);
    const SideBySide fourRun = scanSideBySide(4);
    one.elapsed += oneRun.elapsed;
    one.busy += oneRun.busy;
    one.ownSeconds += oneRun.ownSeconds;
    four.elapsed += fourRun.elapsed;
    four.busy += fourRun.busy;
    four.ownSeconds += fourRun.ownSeconds;
    four.waited += fourRun.waited;
    state.SetIterationTime(fourRun.elapsed);
  }
  const double files = static_cast<double>(POOL_FILES * state.iterations());
  state.counters["one_thread_files_per_s"] = one.elapsed > 0 ? files / one.elapsed : 0;
  state.counters["four_threads_files_per_s"] = four.elapsed > 0 ? files / four.elapsed : 0;
  state.counters["of_one_thread"] = four.elapsed > 0 ? one.elapsed / four.elapsed : 0;
  state.counters["four_threads_busy_cores"] = four.elapsed > 0 ? four.busy / four.elapsed : 0;
  state.counters["processor_of_one_thread"] = one.busy > 0 ? four.busy / one.busy : 0;
  // Four threads on cores of their own share the files evenly: each takes a
  // quarter of their summed own time.
  state.counters["of_one_thread_on_own_cores"] = four.ownSeconds > 0 ? one.ownSeconds / (four.ownSeconds / 4) : 0;
  state.counters["four_threads_waited"] =
      four.ownSeconds + four.waited > 0 ? four.waited / (four.ownSeconds + four.waited) : 0;
}
BENCHMARK(BM_ScannersSideBySide)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
