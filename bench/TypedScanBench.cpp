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
#include "bench/ScratchFolder.h"
#include "bench/TypedScan.h"

namespace {

constexpr int ORDINARY_FILES = 10000;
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

// The text of ordinary file `i`, about `size` bytes, of one of six kinds.
std::string ordinaryFile(int i, std::size_t size) {
  const std::string prose = qvp_bench::englishText(size, 100 + static_cast<std::uint64_t>(i));
  std::string text;
  switch (i % 6) {
    case 0:
      return prose + (i % 12 == 0 ? " card 4111 1111 1111 1111\n" : "\n");
    case 1:
      for (int line = 0; text.size() < size; ++line) {
        text += "static int step_" + std::to_string(line) + "(int value) { return value * " + std::to_string(line) +
                "; }\n";
      }
      return text;
    case 2:
      for (int row = 0; text.size() < size; ++row) {
        text += std::to_string(row) + "," + std::to_string(row * 7) + ",customer " + std::to_string(row) + "\n";
      }
      return text;
    case 3:
      text = "[";
      for (int row = 0; text.size() < size; ++row) text += "{\"id\": " + std::to_string(row) + "},";
      return text + "{}]\n";
    case 4:
      return "<html><body><p>" + prose + "</p></body></html>\n";
    default:
      return "From: a@example.com\nTo: b@example.com\nSubject: minutes\n\n" + prose;
  }
}

const std::vector<std::string>& ordinaryFiles() {
  static ScratchFiles tree("typed-tree");
  if (tree.paths.empty()) {
    for (int i = 0; i < ORDINARY_FILES; ++i) {
      const std::size_t size = 1024u << (i % 7);  // 1 KiB to 64 KiB
      tree.paths.push_back(tree.folder + "/file" + std::to_string(i) + (i % 6 == 1 ? ".c" : ".txt"));
      writeFile(tree.paths.back(), ordinaryFile(i, size));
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

// The files scanned by `threads` threads side by side, each taking the next
// file: the elapsed seconds, and in `busy` the processor seconds the process
// used meanwhile.
double scanSideBySide(int threads, double& busy) {
  const std::vector<std::string>& paths = poolFiles();
  std::atomic<std::size_t> next{0};
  const double processorStart = processSeconds();
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> scanners;
  for (int t = 0; t < threads; ++t) {
    scanners.emplace_back([&] {
      qvp_bench::TypedScan scan;
      for (std::size_t i = next++; i < paths.size(); i = next++) scan.scan(paths[i]);
    });
  }
  for (auto& scanner : scanners) scanner.join();
  busy = processSeconds() - processorStart;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// On a machine that others load, elapsed time depends on the cores they leave
// free; "four_threads_busy_cores" (processor time over elapsed time while four
// threads scan) shows whether the threads ran side by side at all, and
// "processor_of_one_thread" what a file costs four threads against one.
void BM_ScannersSideBySide(benchmark::State& state) {
  double ignored = 0;
  scanSideBySide(1, ignored);  // the files made and cached before timing
  double one = 0;
  double four = 0;
  double oneBusy = 0;
  double fourBusy = 0;
  for (auto _ : state) {
    double busy = 0;
    one += scanSideBySide(1, busy);
    oneBusy += busy;
    const double elapsed = scanSideBySide(4, busy);
    fourBusy += busy;
    four += elapsed;
    state.SetIterationTime(elapsed);
  }
  const double files = static_cast<double>(POOL_FILES * state.iterations());
  state.counters["one_thread_files_per_s"] = one > 0 ? files / one : 0;
  state.counters["four_threads_files_per_s"] = four > 0 ? files / four : 0;
  state.counters["of_one_thread"] = four > 0 ? one / four : 0;
  state.counters["four_threads_busy_cores"] = four > 0 ? fourBusy / four : 0;
  state.counters["processor_of_one_thread"] = oneBusy > 0 ? fourBusy / oneBusy : 0;
}
BENCHMARK(BM_ScannersSideBySide)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
