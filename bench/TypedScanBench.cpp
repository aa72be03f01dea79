// Typing at the scale of a data-at-rest job and of the scanner pool: a tree of
// ordinary files (prose, source code, CSV, JSON, HTML and mail of 1 to 64 KiB,
// some with card numbers) each scanned whole as a job scans it, typing
// included, in files per second of this thread's processor time; and 1,000 text
// files of 10 KB scanned by one thread, then by four side by side, in files per
// second of elapsed time (the counter "of_one_thread" is four threads' rate as a
// multiple of one's).

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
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
  static const std::vector<std::string> paths = [] {
    std::vector<std::string> made;
    const std::string folder = qvp_bench::memoryScratchFolder("typed-tree");
    for (int i = 0; i < ORDINARY_FILES; ++i) {
      const std::size_t size = 1024u << (i % 7);  // 1 KiB to 64 KiB
      made.push_back(folder + "/file" + std::to_string(i) + (i % 6 == 1 ? ".c" : ".txt"));
      writeFile(made.back(), ordinaryFile(i, size));
    }
    return made;
  }();
  return paths;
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
  static const std::vector<std::string> paths = [] {
    std::vector<std::string> made;
    const std::string folder = qvp_bench::memoryScratchFolder("typed-pool");
    for (int i = 0; i < POOL_FILES; ++i) {
      made.push_back(folder + "/file" + std::to_string(i) + ".txt");
      writeFile(made.back(), qvp_bench::englishText(POOL_FILE_SIZE, 500 + static_cast<std::uint64_t>(i)));
    }
    return made;
  }();
  return paths;
}

// The files scanned by `threads` threads side by side, each taking the next
// file; the elapsed seconds.
double scanSideBySide(int threads) {
  const std::vector<std::string>& paths = poolFiles();
  std::atomic<std::size_t> next{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> scanners;
  for (int t = 0; t < threads; ++t) {
    scanners.emplace_back([&] {
      qvp_bench::TypedScan scan;
      for (std::size_t i = next++; i < paths.size(); i = next++) scan.scan(paths[i]);
    });
  }
  for (auto& scanner : scanners) scanner.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ScannersSideBySide(benchmark::State& state) {
  scanSideBySide(1);  // every thread's handles opened once before timing
  double one = 0;
  double four = 0;
  for (auto _ : state) {
    one += scanSideBySide(1);
    const double elapsed = scanSideBySide(4);
    four += elapsed;
    state.SetIterationTime(elapsed);
  }
  const double files = static_cast<double>(POOL_FILES * state.iterations());
  state.counters["one_thread_files_per_s"] = one > 0 ? files / one : 0;
  state.counters["four_threads_files_per_s"] = four > 0 ? files / four : 0;
  state.counters["of_one_thread"] = four > 0 ? one / four : 0;
}
BENCHMARK(BM_ScannersSideBySide)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
