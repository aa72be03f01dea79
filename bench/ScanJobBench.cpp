// The two phases of a data-at-rest job without their pauses, on a memory file
// system: discovery of 100,000 files in 100 folders into "scan_jobs.db", and
// processing of 100,000 records of files that an earlier job of the same policy
// saw unchanged and scanned (each is matched with its earlier record, which
// then stands for it; nothing is scanned). Reported as files and records per
// second; the targets on one core are at least 20,000 and 10,000. With the
// pauses of a real job (1 ms per record) processing stays near 1,000 a second,
// by design.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench/ScratchFolder.h"
#include "src/db/DbConnection.h"
#include "src/dlp/cap/data_at_rest/ScanJobManager.h"

namespace {

const int FOLDERS = 100;
const int FILES_PER_FOLDER = 1000;
const int FILES = FOLDERS * FILES_PER_FOLDER;

qvp::ScanJobManager::Settings withoutPauses() {
  qvp::ScanJobManager::Settings settings;
  settings.pacing.lockYield = std::chrono::milliseconds(0);
  settings.pacing.waitBeforeScan = std::chrono::milliseconds(0);
  return settings;
}

// A private root with "/Users" holding the files and an empty settings folder;
// removed afterwards.
struct JobTree {
  explicit JobTree(bool makeFiles) {
    root = qvp_bench::memoryScratchFolder("scanjobbench");
    if (root.empty()) return;
    setenv("QVP_ROOT", root.c_str(), 1);
    settings = root + "/private/etc/qvp/";
    std::filesystem::create_directories(settings);
    users = root + "/Users";
    std::filesystem::create_directories(users);
    if (makeFiles && !qvp_bench::makeEmptyFileTree(users, FOLDERS, FILES_PER_FOLDER)) return;
    complete = true;
  }
  ~JobTree() {
    if (!root.empty()) std::filesystem::remove_all(root);
    unsetenv("QVP_ROOT");
  }
  std::unique_ptr<qvp::ScanJobManager> manager() const {
    return std::make_unique<qvp::ScanJobManager>(settings.c_str(), "bench", nullptr, nullptr, false, nullptr,
                                                 withoutPauses());
  }

  std::string root;
  std::string settings;
  std::string users;
  bool complete = false;
};

void BM_ScanJobDiscovery(benchmark::State& state) {
  const JobTree tree(true);
  if (!tree.complete) {
    state.SkipWithError("could not make the tree");
    return;
  }
  auto manager = tree.manager();
  qvp::ScanJobManager::ThreadParam param;
  param.manager = manager.get();
  param.jobId = 1;
  qvp::DbConnection outside(tree.settings + "scan_jobs.db", qvp::LOCAL_SCAN_JOBS_DB);
  int64_t files = 0;
  for (auto _ : state) {
    const uint32_t found = manager->discoverFiles(tree.users, param, false);
    if (found != static_cast<uint32_t>(FILES)) state.SkipWithError("discovery missed files");
    files += found;
    state.PauseTiming();
    outside.executeUpdate("delete from cap_file");
    state.ResumeTiming();
  }
  state.counters["files"] = benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScanJobDiscovery)->Unit(benchmark::kMillisecond)->Iterations(3);

// Job 1 scanned every file; job 2, of the same policy, discovered them unchanged.
bool fillUnchangedRecords(const std::string& path, const std::string& users) {
  qvp::DbConnection database(path, qvp::LOCAL_SCAN_JOBS_DB);
  if (!database.executeUpdate("insert into scan_job (date_received, status, policy_hash) values"
                              " ('2026-01-01 00:00:00', 5, 'bench'), ('2026-01-02 00:00:00', 2, 'bench')")) {
    return false;
  }
  database.beginTransaction();
  {
    qvp::DbStatement insert = database.createStatement(
        "insert into cap_file (hash_key, file_name, last_write_time, file_size, device_number, file_attributes,"
        " content_hash, scan_count, scan_job_id, threat_count, scan_date) values (?,?,?,?,0,0,?,?,?,0,?)");
    for (int job = 1; job <= 2; ++job) {
      for (int i = 0; i < FILES; ++i) {
        const std::string file = users + "/folder" + std::to_string(i / FILES_PER_FOLDER) + "/document" +
                                 std::to_string(i % FILES_PER_FOLDER) + ".txt";
        insert.setInt64(1, qvp::pathHashKey(file));
        insert.setText(2, file.c_str());
        insert.setText(3, "2026-01-01 00:00:00");
        insert.setInt64(4, 1000 + i);
        insert.setText(5, job == 1 ? "0123456789abcdef0123456789abcdef" : "");
        insert.setInt(6, job == 1 ? 1 : 0);
        insert.setInt64(7, job);
        insert.setText(8, job == 1 ? "2026-01-01 01:00:00" : "");
        insert.execute();
        insert.reset();
      }
    }
  }
  database.commitTransaction();
  return true;
}

void BM_ScanJobProcessingUnchanged(benchmark::State& state) {
  const JobTree tree(false);
  if (!tree.complete) {
    state.SkipWithError("could not make the tree");
    return;
  }
  const std::string model = tree.root + "/model.db";
  const std::string live = tree.settings + "scan_jobs.db";
  if (!fillUnchangedRecords(model, tree.users)) {
    state.SkipWithError("could not fill the records");
    return;
  }
  int64_t records = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::copy_file(model, live, std::filesystem::copy_options::overwrite_existing);
    auto manager = tree.manager();
    qvp::ScanJobManager::ThreadParam param;
    param.manager = manager.get();
    param.jobId = 2;
    param.status = qvp::SCAN_JOB_FINISHED_DISCOVERY;
    param.policyHash = "bench";
    state.ResumeTiming();
    const uint32_t scanned = manager->processDiscoveredFiles(param);
    if (scanned != 0 || param.processedRecords != static_cast<uint64_t>(FILES)) {
      state.SkipWithError("processing scanned or missed records");
    }
    records += static_cast<int64_t>(param.processedRecords);
    state.PauseTiming();
    manager.reset();
    state.ResumeTiming();
  }
  state.counters["records"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScanJobProcessingUnchanged)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
