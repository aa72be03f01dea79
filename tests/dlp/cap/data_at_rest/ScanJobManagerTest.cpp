// The job runner: the server's orders create, resume, stop and clear jobs on one
// job thread, through the statuses of "scan_jobs.db".

#include "src/dlp/cap/data_at_rest/ScanJobManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dlp/cap/data_at_rest/ScanJobTestSupport.h"

namespace {

using qvp::ScanJobManager;
using qvp_test::ScanJobTest;

// Two files with a card each and one without.
class ScanJobRunner : public ScanJobTest {
 protected:
  void SetUp() override {
    ScanJobTest::SetUp();
    root.writeFile("/Users/ann/Documents/memo.txt", qvp_test::memoWithCard());
    root.writeFile("/Users/bob/notes.txt", qvp_test::memoWithCard("4012888888881881"));
    root.writeFile("/Users/bob/plain.txt", "Nothing to see here.\n");
  }
};

TEST_F(ScanJobRunner, FirstCleanOrderRunsItsJobToTheEnd) {
  storeOrder("1", "hash-1");
  auto manager = makeManager("hash-1", false);
  waitIdle(*manager);

  const std::string job = sql("select id, status, length(date_received), length(date_finished), policy_hash"
                              " from scan_job");
  EXPECT_EQ(job, "1|5|19|19|hash-1\n") << "job 1, done, both times in the base services' UTC form";
  EXPECT_FALSE(root.exists("/private/etc/qvp/sdr.db")) << "a finished order is deleted";
  EXPECT_EQ(sql("select count(*), sum(scan_count), sum(threat_count) from cap_file"), "3|3|2\n");
  EXPECT_EQ(manager->getSdrInfo().progressPercent.load(), 100.0);

  const std::vector<qvp_test::JobReport> all = reports.all();
  ASSERT_EQ(all.size(), 2u);
  for (const qvp_test::JobReport& report : all) {
    EXPECT_EQ(report.operation, cf::FILE_OPERATION_DISCOVERY_SCAN);
    EXPECT_EQ(report.type, cf::THREAT_FILE_LEVEL);
    EXPECT_EQ(report.ruleName, "VISA|scan-7") << "the rule name carries the server's scan id";
    EXPECT_EQ(report.policyName, "Cards");
    EXPECT_FALSE(report.hideNotifications);
    EXPECT_EQ(report.position3, -1);
    EXPECT_EQ(sql("select file_name from cap_file where id=" + std::to_string(report.objectId)), report.path + "\n")
        << "the object id is the file's record";
  }
  EXPECT_EQ(sql("select count(*) from cap_threat where scan_job_id=1 and policy_name='Cards'"), "2\n");
  EXPECT_TRUE(logHas("SDR action (old -> new): 'empty scan action' -> 'startCleanDiscover', scanId is: scan-7"));
  EXPECT_TRUE(logHas("New scan job: #1 added"));
}

// An order whose policies cannot be read is not scanned under other policies (or
// none) and reported as done: no job is made, and the administrator is told.
TEST_F(ScanJobRunner, AnOrderWhosePoliciesCannotBeReadMakesNoJob) {
  qvp_test::PolicyDocument document;
  document.global("sdr_action", "1").global("sdr_scan_id", "scan-7").global("Cards", "garbage");
  storeDocument(document, "hash-1");
  auto manager = makeManager("hash-1", false);
  waitIdle(*manager);

  EXPECT_EQ(sql("select count(*) from scan_job"), "0\n");
  EXPECT_TRUE(reports.all().empty());
  EXPECT_EQ(services.integrityFailures,
            std::vector<std::string>{
                "Data-at-rest policies|the policy \"Cards\" (holds text where entries belong) cannot be read: the 0 "
                "policies in force stay"});
  EXPECT_TRUE(logHas("Failed to load data at rest policies from: "));
}

// A damaged jobs database no longer ends data at rest for good: it is moved
// aside at open and made anew, and the next order runs on the new one.
TEST_F(ScanJobRunner, ADamagedDatabaseIsMovedAsideAndMadeAnew) {
  const struct {
    const char* name;
    std::function<void()> damage;
  } cases[] = {
      {"no database at all", [&] { root.writeFile("/private/etc/qvp/scan_jobs.db", std::string(8192, 'x'), 0644); }},
      {"truncated",
       [&] {
         makeManager("hash-0", false).reset();
         std::string rows = "begin;";
         for (int i = 0; i < 3000; ++i) {
           rows += "insert into cap_file (hash_key, file_name, last_write_time, scan_job_id) values (" +
                   std::to_string(i) + ", '/Users/someone/file-number-" + std::to_string(i) +
                   "-with-a-long-name.txt', '2020-01-01 00:00:00', 1);";
         }
         sql(rows + "commit;");
         struct stat status;
         ASSERT_EQ(stat(databasePath().c_str(), &status), 0);
         ASSERT_EQ(truncate(databasePath().c_str(), status.st_size / 2), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reports.clear();
    unlink(databasePath().c_str());
    unlink((databasePath() + ".damaged").c_str());
    c.damage();
    const size_t linesBefore = logCount("is damaged");
    storeOrder("1", "hash-1");
    auto manager = makeManager("hash-1", false);
    waitIdle(*manager);
    EXPECT_EQ(logCount("is damaged"), linesBefore + 1) << root.logText();
    EXPECT_TRUE(logHas("ERROR  The jobs database " + databasePath() + " is damaged"));
    struct stat aside;
    ASSERT_EQ(stat((databasePath() + ".damaged").c_str(), &aside), 0);
    EXPECT_EQ(aside.st_mode & 07777, 0600u);
    EXPECT_EQ(reports.findings().size(), 2u) << "both cards found on the new database";
    EXPECT_EQ(sql("select status from scan_job"), "5\n");
    manager.reset();
    // A sound database is left as it is.
    makeManager("hash-1", false).reset();
    EXPECT_EQ(logCount("is damaged"), linesBefore + 1);
  }
}

TEST_F(ScanJobRunner, AFinishedOrderStartsNothingAfterARestart) {
  storeOrder("1", "hash-1");
  {
    auto first = makeManager("hash-1", false);
    waitIdle(*first);
  }
  auto restarted = makeManager("hash-1", true);
  waitIdle(*restarted);
  EXPECT_EQ(sql("select count(*) from scan_job"), "1\n");
  EXPECT_EQ(logCount("SDR action (old -> new)"), 1u) << "the deleted order reads as empty";
}

// A job whose agent stopped in some phase, with the order still stored.
struct InterruptedJob {
  const char* name;
  int storedStatus;
  // Whether the restart scans the files on disk again (discovery repeated) or
  // only the one recorded file.
  bool discoversAgain;
  int finalStatus;
  const char* logLine;
};

class ScanJobRestart : public ScanJobRunner, public ::testing::WithParamInterface<InterruptedJob> {};

TEST_P(ScanJobRestart, ResumesThePhaseItStoppedIn) {
  const InterruptedJob& interrupted = GetParam();
  storeOrder("1", "hash-1");
  {
    // The database as the interrupted job left it: one record of a file that
    // has gone, and the memo recorded and never scanned.
    auto creator = makeManager("hash-1", false, [] {
      ScanJobManager::Settings settings = withoutPauses();
      settings.startThread = [](std::thread&, std::function<void()>) { return false; };
      return settings;
    }());
  }
  const std::string memo = users("/ann/Documents/memo.txt");
  sql("update scan_job set status=" + std::to_string(interrupted.storedStatus) +
      "; insert into cap_file (hash_key, file_name, last_write_time, file_size, scan_job_id) values"
      " (1, '" + users("/gone.txt") + "', '2020-01-01 00:00:00', 3, 1),"
      " (2, '" + memo + "', '2020-01-01 00:00:00', 3, 1)");
  reports.clear();

  auto restarted = makeManager("hash-1", true);
  waitIdle(*restarted);
  EXPECT_EQ(sql("select id, status from scan_job"), "1|" + std::to_string(interrupted.finalStatus) + "\n")
      << "the same job, no new one";
  EXPECT_TRUE(logHas(interrupted.logLine)) << interrupted.logLine;
  if (interrupted.finalStatus != 5) return;
  const size_t expectedReports = interrupted.discoversAgain ? 2 : 1;
  EXPECT_EQ(reports.all().size(), expectedReports);
  EXPECT_EQ(sql("select count(*) from cap_file where file_name like '%gone.txt'"),
            interrupted.discoversAgain ? "0\n" : "1\n")
      << "a repeated discovery first drops the records of the cut one";
}

INSTANTIATE_TEST_SUITE_P(
    Phases, ScanJobRestart,
    ::testing::Values(InterruptedJob{"new", 0, true, 5, "discovery of 3 files on"},
                      InterruptedJob{"discovering", 1, true, 5, "discovery of 3 files on"},
                      InterruptedJob{"processing", 2, false, 5, "Start processing discovered files. job #1"},
                      InterruptedJob{"paused", 3, false, 5, "Start processing discovered files. job #1"},
                      InterruptedJob{"stopped", 4, false, 4, "Can't start scan job having status: 4!"}),
    [](const ::testing::TestParamInfo<InterruptedJob>& info) { return std::string(info.param.name); });

TEST_F(ScanJobRunner, AnUnknownOrderResumesTheLastJobOfThePolicy) {
  storeOrder("1", "hash-1");
  makeManager("hash-1", false, [] {
    ScanJobManager::Settings settings = withoutPauses();
    settings.startThread = [](std::thread&, std::function<void()>) { return false; };
    return settings;
  }()).reset();
  sql("update scan_job set status=2; insert into cap_file (hash_key, file_name, last_write_time, file_size,"
      " scan_job_id) values (7, '" + users("/bob/notes.txt") + "', '2020-01-01 00:00:00', 3, 1)");

  storeOrder("1x", "hash-1");
  auto manager = makeManager("hash-1", false);
  waitIdle(*manager);
  EXPECT_TRUE(logHas("Unknown SDR action: 'startCleanDiscover'"));
  EXPECT_EQ(sql("select id, status from scan_job"), "1|5\n");
  EXPECT_EQ(reports.findings(), std::vector<std::string>{"credit-card/visa | 4012888888881881 | VISA|scan-7 | Cards"})
      << "processing resumed over the recorded file alone";
}

TEST_F(ScanJobRunner, AJobThreadThatCannotBeMadeIsNotListedAndStartsLater) {
  int refusals = 1;
  ScanJobManager::Settings settings = withoutPauses();
  settings.startThread = [&refusals](std::thread& thread, std::function<void()> body) {
    if (refusals-- > 0) return false;
    thread = std::thread(std::move(body));
    return true;
  };
  storeOrder("2", "hash-1");
  auto manager = makeManager("hash-1", false, settings);
  EXPECT_TRUE(logHas("Failed to create thread!"));
  EXPECT_FALSE(manager->isBusy()) << "nothing listed";
  EXPECT_EQ(sql("select id, status, date_finished from scan_job"), "1|1|\n")
      << "the job keeps the status it was started with";
  EXPECT_EQ(sql("select count(*) from cap_file"), "0\n");

  // The next order starts the same job; no "already running" refusal.
  EXPECT_TRUE(manager->loadPolicy("hash-1", false));
  waitIdle(*manager);
  EXPECT_FALSE(logHas("Can't start a scan job if one is already running!"));
  EXPECT_EQ(sql("select id, status from scan_job"), "1|5\n");
  EXPECT_EQ(reports.all().size(), 2u);
}

// A job held in its first scan until the test lets it go: the thread starter
// wraps the body, and the reports of files wait until then.
class HeldJob : public ScanJobRunner {
 protected:
  static bool holdingRecord(cf::ScanContext& context, cf::ThreatType type, const char* threatName, const char* text,
                            unsigned long length, const char* ruleName, ActionType action, const char* policyName,
                            void* userData, bool hide, unsigned long long objectId,
                            const cf::ThreatLocation& location, const contextual::MatchInfo& matchInfo) {
    auto* self = static_cast<HeldJob*>(userData);
    // Only the scan of a file is held: the clearing's report goes straight on.
    if (!context.notAFile) {
      std::unique_lock<std::mutex> guard(self->gateLock_);
      self->held_ = true;
      self->gateChanged_.notify_all();
      // Held until released, or until the manager is told to stop when the
      // test waits for that: the stop flag reaches the scan through its context.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!self->released_ && !(self->untilStopped_ && context.stopOrdered()) &&
             std::chrono::steady_clock::now() < deadline) {
        self->gateChanged_.wait_for(guard, std::chrono::milliseconds(5));
      }
    }
    return qvp_test::JobReports::record(context, type, threatName, text, length, ruleName, action, policyName,
                                        &self->reports, hide, objectId, location, matchInfo);
  }
  std::unique_ptr<ScanJobManager> makeHeldManager(const std::string& hash) {
    return std::make_unique<ScanJobManager>(folder().c_str(), hash.c_str(), &HeldJob::holdingRecord, this, false,
                                            &services, withoutPauses());
  }
  void waitHeld() {
    std::unique_lock<std::mutex> guard(gateLock_);
    ASSERT_TRUE(gateChanged_.wait_for(guard, std::chrono::seconds(20), [this] { return held_; }));
  }
  void release() {
    std::lock_guard<std::mutex> guard(gateLock_);
    released_ = true;
    gateChanged_.notify_all();
  }

  std::mutex gateLock_;
  std::condition_variable gateChanged_;
  bool held_ = false;
  bool released_ = false;
  // The held report goes on once a stop has been ordered.
  bool untilStopped_ = false;
};

TEST_F(HeldJob, ANewPolicyDuringAJobIsCarriedOutWhenItEnds) {
  storeOrder("1", "hash-1");
  auto manager = makeHeldManager("hash-1");
  waitHeld();
  ASSERT_TRUE(manager->isBusy());

  // Re-provisioning stores a new policy and its hash, then hands it over.
  qvp_test::PolicyDocument document;
  document.global("sdr_action", "2").global("sdr_scan_id", "scan-8").policy("Numbers", ssnPolicy());
  storeDocument(document, "hash-2");
  root.writeFile("/Users/carl/ssn.txt", "Employee SSN: 123-45-6789\n");
  EXPECT_FALSE(manager->loadPolicy("hash-2", false)) << "refused while the job runs";
  EXPECT_TRUE(logHas("Scan data at rest is in progress, only STOP and CLEAR commands are accepted! Got: 1"));

  release();
  waitIdle(*manager);
  EXPECT_EQ(sql("select id, status, policy_hash from scan_job"), "1|5|hash-1\n2|5|hash-2\n")
      << "the kept order ran without a restart";
  EXPECT_FALSE(root.exists("/private/etc/qvp/sdr.db")) << "deleted by the job of its own policy";
  const std::vector<std::string> findings = reports.findings();
  ASSERT_EQ(findings.size(), 3u);
  EXPECT_EQ(findings[2], "ssn/us | 123-45-6789 | |scan-8 | Numbers") << "the second job ran under its own policy";
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(findings[i].substr(findings[i].find(" | VISA")), " | VISA|scan-7 | Cards") << "the first job's own";
  }
}

TEST_F(HeldJob, AStopWaitsForTheJobAndKeepsTheDatabase) {
  untilStopped_ = true;
  storeOrder("1", "hash-1");
  auto manager = makeHeldManager("hash-1");
  waitHeld();
  storeOrder("3", "hash-1");
  // The stop waits for the job thread, which ends at its next check.
  EXPECT_TRUE(manager->loadPolicy("hash-1", false));
  EXPECT_FALSE(manager->isBusy());
  EXPECT_EQ(sql("select id, status from scan_job"), "1|2\n") << "stopped in processing, left to resume there";
  EXPECT_NE(sql("select count(*) from cap_file"), "0\n");
  EXPECT_TRUE(root.exists("/private/etc/qvp/sdr.db"));
  for (const qvp_test::JobReport& report : reports.all()) EXPECT_NE(report.operation, cf::FILE_OPERATION_DISCOVERY_START);
}

TEST_F(HeldJob, AStopAndClearEmptiesTheDatabaseAndTellsTheEventsLog) {
  untilStopped_ = true;
  storeOrder("1", "hash-1");
  auto manager = makeHeldManager("hash-1");
  waitHeld();
  storeOrder("4", "hash-1");
  EXPECT_TRUE(manager->loadPolicy("hash-1", false));
  EXPECT_FALSE(manager->isBusy());
  EXPECT_EQ(sql("select (select count(*) from scan_job) + (select count(*) from cap_file) +"
                " (select count(*) from cap_threat) + (select count(*) from dr_action)"),
            "0\n");
  std::vector<qvp_test::JobReport> clearing;
  for (const qvp_test::JobReport& report : reports.all()) {
    if (report.operation == cf::FILE_OPERATION_DISCOVERY_START) clearing.push_back(report);
  }
  ASSERT_EQ(clearing.size(), 1u);
  EXPECT_EQ(clearing[0].type, cf::THREAT_FILE_LEVEL);
  EXPECT_EQ(clearing[0].path, "");
  EXPECT_TRUE(clearing[0].hideNotifications);
  EXPECT_EQ(clearing[0].objectId, 0u);
  EXPECT_TRUE(logHas("'startCleanDiscover' -> 'stopAndClearActions'"));
}

TEST_F(ScanJobRunner, OnlyTheClearingIsReportedToTheEventsLog) {
  storeOrder("1", "hash-1");
  auto manager = makeManager("hash-1", false);
  waitIdle(*manager);
  for (const qvp_test::JobReport& report : reports.all()) {
    EXPECT_NE(report.operation, cf::FILE_OPERATION_DISCOVERY_START) << "a job start deletes no events";
  }
}

TEST_F(ScanJobRunner, RacingStopsLeaveNoThreadBehind) {
  // Many small files, so that the orders land in every phase of the job.
  for (int i = 0; i < 200; ++i) root.writeFile("/Users/many/f" + std::to_string(i) + ".txt", "plain text\n");
  storeOrder("1", "hash-0");
  auto manager = makeManager("hash-0", false);
  for (int round = 1; round <= 20; ++round) {
    // Every order is a new policy, as the server sends them.
    const std::string stop = "hash-stop-" + std::to_string(round);
    storeOrder(round % 5 == 4 ? "4" : "3", stop);
    std::thread commander([&] { manager->loadPolicy(stop.c_str(), false); });
    commander.join();
    EXPECT_FALSE(manager->isBusy());
    const std::string start = "hash-" + std::to_string(round);
    storeOrder(round % 2 == 0 ? "2" : "1", start);
    manager->loadPolicy(start.c_str(), false);
  }
  manager.reset();
  SUCCEED() << "the destructor joined the last job";
}

TEST_F(ScanJobRunner, ProgressIsOneWhileAJobStartsAndHundredAtRest) {
  std::atomic<double> seen{-1.0};
  ScanJobManager* current = nullptr;
  ScanJobManager::Settings settings = withoutPauses();
  settings.startThread = [&](std::thread& thread, std::function<void()> body) {
    seen = current->getSdrInfo().progressPercent.load();
    thread = std::thread(std::move(body));
    return true;
  };
  auto manager = makeManager("hash-1", false, settings);
  current = manager.get();
  EXPECT_EQ(manager->getSdrInfo().progressPercent.load(), 100.0) << "no order yet";
  storeOrder("2", "hash-1");
  EXPECT_TRUE(manager->loadPolicy("hash-1", false));
  waitIdle(*manager);
  EXPECT_EQ(seen.load(), 1.0);
  EXPECT_EQ(manager->getSdrInfo().progressPercent.load(), 100.0);
}

}  // namespace
