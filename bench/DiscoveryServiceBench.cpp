// The discovery cache's service storing files: the background walk of a folder
// of 5,000 small files (target: at least 2,000 files stored per second; one
// commit per 100 files), and the same files queued as priority hash jobs (one
// commit each, so the disk's speed: reported without a target). The files lie on
// a memory file system, the database in the program's folder (the build
// folder), and images would be read by a stand-in OCR engine. A third run walks
// 100,000 files and reports how far the peak resident size grows past its value
// after the first 10,000 (target: less than 32 MiB; the walk keeps one file in
// hand). A fourth queues 100,000 hash jobs while the service is held inside a
// read (target: all of them in under 1 s: queueing takes the same time however
// long the queue).

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/PeakResident.h"
#include "bench/ScratchFolder.h"
#include "src/dlp/cap/discovery/PersistentScanCache.h"
#include "src/util/ProgramLocation.h"

namespace {

using scan_persist::PersistentScanCache;
using Served = PersistentScanCache::Served;

// The stand-in OCR engine: a fixed text at once.
class FixedTextReader : public scan_persist::ImageTextReader {
 public:
  ocr_core::ImageText readImage(const std::string&, std::string, const ocr_core::StopCheck&) override {
    return ocr_core::ImageText{"Invoice 48213", true};
  }
};

scan_persist::ImageTextReaderFactory fixedTextFactory() {
  return [] { return std::unique_ptr<scan_persist::ImageTextReader>(new FixedTextReader); };
}

// A folder of `count` small text files on a memory file system, made once.
struct FileFolder {
  explicit FileFolder(int count) {
    dir = qvp_bench::memoryScratchFolder("discoveryfiles");
    if (dir.empty()) return;
    for (int i = 0; i < count; ++i) {
      std::ofstream(dir + "/note" + std::to_string(i) + ".txt") << "Meeting note " << i << " for the plan.\n";
    }
    files = count;
  }
  ~FileFolder() {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  std::string path(int index) const { return dir + "/note" + std::to_string(index) + ".txt"; }
  std::string dir;
  int files = 0;
};

// Counts what the service served and wakes the benchmark at a goal.
struct ServedCounter {
  std::mutex lock;
  std::condition_variable changed;
  int priorityJobs = 0;
  int backgroundFiles = 0;
  int passes = 0;
  std::function<void(int)> onBackgroundFile;

  PersistentScanCache::ServedObserver observer() {
    return [this](Served what, const std::string&) {
      std::lock_guard<std::mutex> guard(lock);
      if (what == Served::PRIORITY_JOB) ++priorityJobs;
      if (what == Served::BACKGROUND_FILE) {
        ++backgroundFiles;
        if (onBackgroundFile) onBackgroundFile(backgroundFiles);
      }
      if (what == Served::BACKGROUND_PASS) ++passes;
      changed.notify_all();
    };
  }
  template <typename Condition>
  void waitUntil(Condition condition) {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [&] { return condition(*this); });
  }
};

// A running service over a fresh database in the program's folder.
struct RunningService {
  explicit RunningService(ServedCounter& counter) {
    dir = qvp::getProgramPath() + "qvp-discoveryservice-XXXXXX";
    if (mkdtemp(&dir[0]) == nullptr) {
      dir.clear();
      return;
    }
    cache.reset(new PersistentScanCache(dir, fixedTextFactory()));
    cache->setServedObserver(counter.observer());
    cache->start();
  }
  ~RunningService() {
    cache.reset();
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  std::string dir;
  std::unique_ptr<PersistentScanCache> cache;
};

const int WALKED_FILES = 5000;

// Times `serve`, which hands a fresh service the files of `folder` and returns
// how many it stored, once per iteration; reports the files stored per second.
template <typename Serve>
void timeStoredFiles(benchmark::State& state, const FileFolder& folder, Serve serve) {
  if (folder.files == 0) {
    state.SkipWithError("no scratch folder");
    return;
  }
  int64_t stored = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ServedCounter counter;
    RunningService service(counter);
    if (!service.cache) {
      state.SkipWithError("no database folder");
      return;
    }
    state.ResumeTiming();
    stored += serve(*service.cache, counter);
  }
  state.counters["files"] = benchmark::Counter(static_cast<double>(stored), benchmark::Counter::kIsRate);
}

void BM_DiscoveryBackgroundWalk(benchmark::State& state) {
  static FileFolder folder(WALKED_FILES);
  timeStoredFiles(state, folder, [](PersistentScanCache& cache, ServedCounter& counter) {
    cache.pushBackgroundScanLocationJob(folder.dir);
    counter.waitUntil([](const ServedCounter& served) { return served.passes > 0; });
    return counter.backgroundFiles;
  });
}
BENCHMARK(BM_DiscoveryBackgroundWalk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_DiscoveryPriorityHashJobs(benchmark::State& state) {
  static FileFolder folder(WALKED_FILES);
  timeStoredFiles(state, folder, [](PersistentScanCache& cache, ServedCounter& counter) {
    for (int i = 0; i < folder.files; ++i) cache.priorityHashJob(folder.path(i));
    counter.waitUntil([](const ServedCounter& served) { return served.priorityJobs >= WALKED_FILES; });
    // The walk the last job started is cut short, not measured.
    cache.stop();
    return counter.priorityJobs;
  });
}
BENCHMARK(BM_DiscoveryPriorityHashJobs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_DiscoveryWalkMemory(benchmark::State& state) {
  const int files = 100000;
  const int settled = 10000;
  static FileFolder folder(files);
  if (folder.files == 0) {
    state.SkipWithError("no scratch folder");
    return;
  }
  double growth = 0;
  for (auto _ : state) {
    ServedCounter counter;
    double atSettled = 0;
    counter.onBackgroundFile = [&atSettled, settled](int served) {
      if (served != settled) return;
      qvp_bench::resetPeakResident();
      atSettled = qvp_bench::peakResidentSinceResetMiB();
    };
    RunningService service(counter);
    if (!service.cache) {
      state.SkipWithError("no database folder");
      return;
    }
    service.cache->pushBackgroundScanLocationJob(folder.dir);
    counter.waitUntil([](const ServedCounter& served) { return served.passes > 0; });
    growth = qvp_bench::peakResidentSinceResetMiB() - atSettled;
  }
  state.counters["peak_growth_MiB"] = growth;
}
BENCHMARK(BM_DiscoveryWalkMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// A reader that holds the service inside its first read until released.
class HeldReader : public scan_persist::ImageTextReader {
 public:
  struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
  };
  explicit HeldReader(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  ocr_core::ImageText readImage(const std::string&, std::string, const ocr_core::StopCheck&) override {
    std::unique_lock<std::mutex> guard(gate_->lock);
    gate_->entered = true;
    gate_->changed.notify_all();
    gate_->changed.wait(guard, [this] { return gate_->released; });
    return ocr_core::ImageText{std::string(), true};
  }

 private:
  std::shared_ptr<Gate> gate_;
};

void BM_DiscoveryQueueHashJobs(benchmark::State& state) {
  const int jobs = 100000;
  std::vector<std::string> paths;
  paths.reserve(jobs);
  for (int i = 0; i < jobs; ++i) paths.push_back("/Users/ann/Documents/queued/file" + std::to_string(i) + ".txt");
  for (auto _ : state) {
    state.PauseTiming();
    std::string dir = qvp::getProgramPath() + "qvp-discoveryqueue-XXXXXX";
    if (mkdtemp(&dir[0]) == nullptr) {
      state.SkipWithError("no database folder");
      return;
    }
    // An image the held reader is asked for first keeps the queue from draining.
    const std::string image = dir + "/held.png";
    std::ofstream(image) << std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\x08\0\0\0\0", 25);
    auto gate = std::make_shared<HeldReader::Gate>();
    {
      PersistentScanCache cache(dir, [gate] { return std::unique_ptr<scan_persist::ImageTextReader>(new HeldReader(gate)); });
      cache.start();
      cache.priorityOcrScan(image, 1, nullptr);
      {
        std::unique_lock<std::mutex> guard(gate->lock);
        gate->changed.wait(guard, [&gate] { return gate->entered; });
      }
      state.ResumeTiming();
      for (const std::string& path : paths) cache.priorityHashJob(path);
      state.PauseTiming();
      cache.stop();
      {
        std::lock_guard<std::mutex> guard(gate->lock);
        gate->released = true;
        gate->changed.notify_all();
      }
    }
    std::filesystem::remove_all(dir);
    state.ResumeTiming();
  }
  state.counters["jobs"] = benchmark::Counter(static_cast<double>(jobs) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DiscoveryQueueHashJobs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
