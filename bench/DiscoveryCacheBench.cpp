// Lookups in the discovery cache's database of 100,000 files, by path (with the
// value rows: change time, inode and, for every tenth, OCR text, as the OCR
// step asks) and by content hash (as network DLP asks),
// in a private root on a memory file system (/dev/shm, else /tmp) so that the
// database's own work is measured rather than the disk's. Reported as lookups
// per second; the target on one core is at least 20,000 of each.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/ScratchFolder.h"
#include "src/dlp/cap/discovery/PersistentScanCache.h"

namespace {

const int RECORDS = 100000;

std::string pathOf(int index) {
  return "/Users/ann/Documents/folder" + std::to_string(index % 100) + "/scan" + std::to_string(index) + ".png";
}

std::string hashOf(int index) {
  char text[33];
  const unsigned value = static_cast<unsigned>(index);
  snprintf(text, sizeof(text), "%08x%08x%08x%08x", value, value * 7919u, value ^ 0x5a5a5a5au, value * 104729u);
  return text;
}

// A cache of RECORDS files below a fresh folder, every tenth with OCR text.
struct FilledCache {
  FilledCache() {
    dir = qvp_bench::memoryScratchFolder("discoverybench");
    if (dir.empty()) return;
    cache.reset(new scan_persist::PersistentScanCache(dir));
    qvp::DbConnection& database = cache->database();
    database.beginTransaction();
    for (int i = 0; i < RECORDS; ++i) {
      scan_persist::FileInfo info;
      info.setFileName(pathOf(i));
      info.setLastWriteTime("2026-12-16 07:00:00");
      info.setFileSize(1000 + i);
      info.setMimeType("image/png");
      info.setScanCount(1);
      info.setScanDate("2026-12-16 07:00:00");
      info.setContentHash(hashOf(i));
      info.setChangeTime("2026-12-16 07:00:00.123456789");
      info.setInode(static_cast<uint64_t>(4000000 + i));
      if (i % 10 == 0) info.setOcrText("Invoice number " + std::to_string(i));
      cache->setInfo(info);
    }
    database.commitTransaction();
  }
  ~FilledCache() {
    cache.reset();
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  std::string dir;
  std::unique_ptr<scan_persist::PersistentScanCache> cache;
};

// Paths and hashes looked up in an order unrelated to the rows' order.
int lookupIndex(int64_t count) { return static_cast<int>((count * 7919) % RECORDS); }

void BM_DiscoveryCacheGetInfo(benchmark::State& state) {
  FilledCache filled;
  if (!filled.cache || !filled.cache->getInfo(pathOf(0))) {
    state.SkipWithError("no database");
    return;
  }
  int64_t lookups = 0;
  int64_t found = 0;
  for (auto _ : state) {
    const std::string path = pathOf(lookupIndex(lookups++));
    found += filled.cache->getInfo(path) ? 1 : 0;
  }
  state.counters["lookups"] = benchmark::Counter(static_cast<double>(lookups), benchmark::Counter::kIsRate);
  state.counters["missed"] = static_cast<double>(lookups - found);
}
BENCHMARK(BM_DiscoveryCacheGetInfo);

void BM_DiscoveryCacheGetBasicInfoByHash(benchmark::State& state) {
  FilledCache filled;
  if (!filled.cache || !filled.cache->getBasicInfoByHash(hashOf(0))) {
    state.SkipWithError("no database");
    return;
  }
  int64_t lookups = 0;
  int64_t found = 0;
  for (auto _ : state) {
    const std::string hash = hashOf(lookupIndex(lookups++));
    found += filled.cache->getBasicInfoByHash(hash) ? 1 : 0;
  }
  state.counters["lookups"] = benchmark::Counter(static_cast<double>(lookups), benchmark::Counter::kIsRate);
  state.counters["missed"] = static_cast<double>(lookups - found);
}
BENCHMARK(BM_DiscoveryCacheGetBasicInfoByHash);

}  // namespace
