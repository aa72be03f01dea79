// The directory walk of discovery over 100,000 files in 100 folders, made below
// the build folder (the benchmark's working folder) and walked once before the
// timing so that the file system's cache is warm. Reported as files per second;
// the target on one core is at least 100,000.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bench/ScratchFolder.h"
#include "src/dlp/cap/data_at_rest/DirIterator.h"

namespace {

const int FOLDERS = 100;
const int FILES_PER_FOLDER = 1000;

// The tree, made in the working folder and removed afterwards.
struct WalkTree {
  WalkTree() {
    std::string folder = "qvp-walkbench-XXXXXX";
    if (mkdtemp(&folder[0]) == nullptr) return;
    root = std::filesystem::absolute(folder).string();
    if (!qvp_bench::makeEmptyFileTree(root, FOLDERS, FILES_PER_FOLDER)) return;
    complete = true;
  }
  ~WalkTree() {
    if (!root.empty()) std::filesystem::remove_all(root);
  }

  std::string root;
  bool complete = false;
};

int64_t walkAll(const std::string& root) {
  int64_t files = 0;
  for (qvp::DirIterator walk(root.c_str(), nullptr, nullptr, true); walk.hasNext();) {
    benchmark::DoNotOptimize(walk.next());
    ++files;
  }
  return files;
}

void BM_DirectoryWalkWarmCache(benchmark::State& state) {
  const WalkTree tree;
  if (!tree.complete) {
    state.SkipWithError("could not make the tree in the working folder");
    return;
  }
  if (walkAll(tree.root) != FOLDERS * FILES_PER_FOLDER) {
    state.SkipWithError("the walk did not yield every file");
    return;
  }
  int64_t files = 0;
  for (auto _ : state) files += walkAll(tree.root);
  state.counters["files"] = benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DirectoryWalkWarmCache)->Unit(benchmark::kMillisecond);

}  // namespace
