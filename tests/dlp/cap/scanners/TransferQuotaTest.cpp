#include "src/dlp/cap/scanners/TransferQuota.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "db/DbTestSupport.h"
#include "src/util/OptionsStore.h"
#include "support/TempRoot.h"

namespace {

using qvp::TransferQuota;
using qvp_test::countOf;
using qvp_test::runSqliteTool;

const char SETTINGS_FILE[] = "/private/etc/qvp/options.ini";
const char DATABASE_FOLDER[] = "/private/etc/qvp";
const char DATABASE_FILE[] = "/private/etc/qvp/transfers.db";
// A period starts here in these tests (2026-01-01 00:00:00 UTC).
constexpr time_t PERIOD_START = 1767225600;
constexpr int64_t MEBIBYTE = 1048576;

const qvp::TransferType FILES = qvp::TRANSFER_FILES;
const qvp::TransferType BYTES = qvp::TRANSFER_BYTES;
const int OFF = TransferQuota::STATUS_NOT_COUNTED;
const int WITHIN = TransferQuota::STATUS_WITHIN_LIMIT;
const int FILE_LIMIT = TransferQuota::STATUS_FILE_LIMIT_EXCEEDED;
const int DATA_LIMIT = TransferQuota::STATUS_DATA_LIMIT_EXCEEDED;
const int EXPIRED = TransferQuota::STATUS_PERIOD_EXPIRED;

// What a check gives: the status and the amount (-1 when left alone).
std::pair<int, int64_t> outcome(int status, int64_t amount) { return {status, amount}; }

// The quota over a real settings store and database below a private root, on a
// clock the test sets. `settings` are "options.ini" lines written before the
// store loads them.
struct Quota {
  explicit Quota(const std::string& settings = "") {
    root.writeFile(SETTINGS_FILE, settings);
    options.reset(new qvp::OptionsStore);
    start();
  }
  ~Quota() {
    quota.reset();
    options.reset();
  }

  void start() {
    quota.reset(new TransferQuota(*options, folder.c_str()));
    quota->setClock([this] { return now; });
  }
  // The daemon ends (storing the rows) and starts again over the same files.
  void restart() {
    quota.reset();
    start();
  }

  void set(const char* key, const char* value) { options->setOptionString(key, value, false); }
  std::string volatileOption(const char* key) const {
    std::string value;
    options->getVolatileOption(key, value, "<absent>");
    return value;
  }
  // The status and the amount it gave (-1 when left alone).
  std::pair<int, int64_t> check(qvp::TransferType transfer) {
    int64_t amount = -1;
    const int status = quota->checkTransferredDataStatus(transfer, amount);
    return {status, amount};
  }
  void countFiles(qvp::DataType channel, int files) {
    for (int i = 0; i < files; ++i) quota->updateTransferredData(FILES, channel, 0);
  }
  // What sqlite3 prints for `sql` on "transfers.db".
  std::string sql(const std::string& statement) const { return runSqliteTool(database, statement); }
  // Replaces whatever rows the database holds by those `inserts` make, while the
  // quota is down.
  void replaceRows(const std::string& inserts) {
    quota.reset();
    sql("delete from transferred_data; delete from transferred_files; " + inserts);
    start();
  }
  std::string storedData() const { return sql("select app_data, ns_data, usb_data from transferred_data;"); }
  std::string storedFiles() const { return sql("select app_files, ns_files, usb_files from transferred_files;"); }
  // Both rows stored now, as the device checker does on its passes.
  void store() {
    EXPECT_TRUE(quota->writeTransfersToDb());
    EXPECT_TRUE(quota->writeFilesToDb());
  }
  size_t logCount(const std::string& text) const { return countOf(root.logText(), text); }

  qvp_test::TempRoot root;
  std::string logFile = root.enableLog();
  std::string folder = root.path(DATABASE_FOLDER);
  std::string database = root.path(DATABASE_FILE);
  time_t now = PERIOD_START;
  std::unique_ptr<qvp::OptionsStore> options;
  std::unique_ptr<TransferQuota> quota;
};

// --- The database --------------------------------------------------------------

TEST(TransferQuotaDatabase, IsMadeOwnerOnlyWithBothTablesAsDefined) {
  Quota q;
  struct stat status;
  ASSERT_EQ(stat(q.database.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  // SQLite keeps the kind words upper-case; the schema check compares without case.
  EXPECT_EQ(q.sql("select sql from sqlite_master where name = 'transferred_data';"),
            "CREATE TABLE transferred_data (\nid INTEGER NOT NULL,\napp_data INTEGER NOT NULL,\n"
            "ns_data INTEGER NOT NULL,\nusb_data INTEGER NOT NULL,\ntime_interval INTEGER NOT NULL,\n"
            "start_time INTEGER NOT NULL,\nPRIMARY KEY(id)\n)\n");
  EXPECT_EQ(q.sql("select sql from sqlite_master where name = 'transferred_files';"),
            "CREATE TABLE transferred_files (\nid INTEGER NOT NULL,\napp_files INTEGER NOT NULL,\n"
            "ns_files INTEGER NOT NULL,\nusb_files INTEGER NOT NULL,\ntime_interval INTEGER NOT NULL,\n"
            "start_time INTEGER NOT NULL,\nPRIMARY KEY(id)\n)\n");
  EXPECT_EQ(q.sql("select count(*) from transferred_data; select count(*) from transferred_files;"), "0\n0\n")
      << "a new database holds no row until one is stored";
}

TEST(TransferQuotaDatabase, StoresEachRowAsIdOneWithThePeriod) {
  Quota q("app.data.transfers=1\nusb.data.transfers=1\nns.file.transfers=1\nusb.file.transfers=1\n");
  q.quota->clearTransferredData(false);
  q.quota->updateTransferredData(BYTES, qvp::DATA_APPLICATION, 5000000000LL);
  q.quota->updateTransferredData(BYTES, qvp::DATA_USB_STORAGE, 3);
  q.countFiles(qvp::DATA_NETWORK_SHARE, 2);
  q.countFiles(qvp::DATA_USB_STORAGE, 1);

  // Statements are traced on connections opened while the trace lives.
  qvp_test::SqlTrace trace;
  q.restart();
  q.store();
  q.store();
  EXPECT_EQ(q.sql("select * from transferred_data;"), "1|5000000000|0|3|0|1767225600\n");
  EXPECT_EQ(q.sql("select * from transferred_files;"), "1|0|2|1|0|1767225600\n");
  EXPECT_EQ(trace.count("insert or replace into transferred_data (id, app_data, ns_data, usb_data, time_interval, "
                        "start_time)  values (1,?,?,?,?,?)"),
            2u);
  EXPECT_EQ(trace.count("insert or replace into transferred_files (id, app_files, ns_files, usb_files, "
                        "time_interval, start_time)  values (1,?,?,?,?,?)"),
            2u);
  // Twice by the test, once as the first quota ended.
  EXPECT_EQ(q.logCount("DEBUG  Commit to DB transferred data: CAP: 5000000000, NS: 0 USB: 3  ["), 3u)
      << q.root.logText();
  EXPECT_EQ(q.logCount("DEBUG  Commit to DB transferred files: APP: 0, NS: 2 USB: 1 ["), 3u);
}

TEST(TransferQuotaDatabase, CountersAndPeriodComeBackAfterARestart) {
  Quota q("app.data.transfers=1\nns.data.transfers=1\napp.file.transfers=1\nusb.file.transfers=1\n"
          "transfers.interval=2\nmax.files.transferred=3\n");
  q.quota->clearTransferredData(false);
  q.quota->updateTransferredData(BYTES, qvp::DATA_APPLICATION, 1000);
  q.quota->updateTransferredData(BYTES, qvp::DATA_NETWORK_SHARE, 24);
  q.countFiles(qvp::DATA_APPLICATION, 3);
  q.countFiles(qvp::DATA_USB_STORAGE, 1);
  ASSERT_EQ(q.sql("select count(*) from transferred_data;"), "0\n") << "counting alone stores nothing";

  // Ending stores both rows; sqlite3 reads them while the agent is down.
  q.quota.reset();
  EXPECT_EQ(q.sql("select * from transferred_data;"), "1|1000|24|0|0|1767225600\n");
  EXPECT_EQ(q.sql("select * from transferred_files;"), "1|3|0|1|0|1767225600\n");

  q.now = PERIOD_START + 3600;
  q.start();
  EXPECT_EQ(q.logCount("does not match"), 0u) << "the tables are kept as they are";
  EXPECT_EQ(q.check(BYTES), outcome(DATA_LIMIT, int64_t{1024}));
  EXPECT_EQ(q.check(FILES), outcome(FILE_LIMIT, int64_t{4}));
  q.countFiles(qvp::DATA_USB_STORAGE, 1);
  EXPECT_EQ(q.check(FILES), outcome(FILE_LIMIT, int64_t{5})) << "counting goes on from the stored values";

  // The period began before the restart: it ends two hours after that.
  q.now = PERIOD_START + 2 * 3600;
  EXPECT_EQ(q.check(BYTES).first, EXPIRED);
  q.restart();
  EXPECT_EQ(q.sql("select * from transferred_data;"), "1|0|0|0|0|1767232800\n");
}

TEST(TransferQuotaDatabase, FileRowGivesThePeriodAndTheLengthIsWrittenBackAsRead) {
  Quota q("app.file.transfers=1\ntransfers.interval=1\n");
  q.replaceRows("insert into transferred_data values (1, 10, 20, 30, 7, 100);"
                "insert into transferred_files values (1, 1, 2, 3, 9, " +
                std::to_string(PERIOD_START) + ");");
  EXPECT_EQ(q.check(FILES), outcome(WITHIN, int64_t{-1})) << "the period of the file row is running";
  q.store();
  EXPECT_EQ(q.sql("select * from transferred_data;"), "1|10|20|30|9|1767225600\n");
  EXPECT_EQ(q.sql("select * from transferred_files;"), "1|1|2|3|9|1767225600\n");
}

TEST(TransferQuotaDatabase, OnlyTheDataRowStoredGivesItsPeriod) {
  Quota q("app.data.transfers=1\ntransfers.interval=1\nmax.data.transferred=1\n");
  q.replaceRows("insert into transferred_data values (1, 10, 0, 0, 0, " + std::to_string(PERIOD_START) + ");");
  EXPECT_EQ(q.check(BYTES), outcome(WITHIN, int64_t{-1}));
  EXPECT_EQ(q.quota->readFilesFromDb(), false) << "no row";
  EXPECT_EQ(q.quota->readDataFromDb(), true);
}

TEST(TransferQuotaDatabase, StoredExtremesNeitherWrapRoundNorOverflow) {
  Quota q("app.data.transfers=1\nusb.data.transfers=1\nns.data.transfers=1\napp.file.transfers=1\n"
          "ns.file.transfers=1\nmax.files.transferred=-1\n");
  q.replaceRows(
      "insert into transferred_data values (1, 9223372036854775807, 9223372036854775807, 5, 0, 0);"
      "insert into transferred_files values (1, -9223372036854775808, 4294967296, 0, 0, 0);");
  q.quota->updateTransferredData(BYTES, qvp::DATA_APPLICATION, 1);
  EXPECT_EQ(q.check(BYTES), outcome(DATA_LIMIT, INT64_MAX)) << "the total stops at the largest number";
  EXPECT_EQ(q.check(FILES), outcome(WITHIN, int64_t{-1})) << "-2147483648 + 2147483647 files";

  // A period that began at the earliest time there is has ended, in either kind.
  q.set("transfers.interval", "1");
  q.replaceRows("insert into transferred_files values (1, 0, 0, 0, 0, -9223372036854775808);");
  EXPECT_EQ(q.check(FILES).first, EXPIRED);
  q.replaceRows("insert into transferred_files values (1, 0, 0, 0, 0, 9223372036854775807);");
  EXPECT_EQ(q.check(BYTES).first, WITHIN) << "one to begin after now has not";
}

TEST(TransferQuotaDatabase, UnopenableDatabaseLeavesACounterInMemory) {
  // A link where the database should be is not followed: its target stays as it is.
  Quota q("app.data.transfers=1\n");
  q.quota.reset();
  ASSERT_EQ(unlink(q.database.c_str()), 0);
  q.root.writeFile("/private/etc/qvp/elsewhere", "kept");
  ASSERT_EQ(symlink(q.root.path("/private/etc/qvp/elsewhere").c_str(), q.database.c_str()), 0);
  q.start();

  q.quota->updateTransferredData(BYTES, qvp::DATA_APPLICATION, 9);
  EXPECT_EQ(q.check(BYTES), outcome(DATA_LIMIT, int64_t{9})) << "counted in memory";
  EXPECT_FALSE(q.quota->writeTransfersToDb());
  EXPECT_FALSE(q.quota->writeFilesToDb());
  EXPECT_FALSE(q.quota->readDataFromDb());
  EXPECT_EQ(q.logCount("ERROR  Failed to update 'transferred_data'"), 1u) << q.root.logText();
  EXPECT_EQ(q.logCount("ERROR  Failed to update 'transferred_files'"), 1u);
  q.quota.reset();
  EXPECT_EQ(q.root.readFile("/private/etc/qvp/elsewhere"), "kept");
}

// --- Counting --------------------------------------------------------------------

struct CountCase {
  const char* name;
  const char* settings;
  int transfer;
  int data;
  int64_t size;
  bool accepted;
  const char* storedData;   // app|ns|usb
  const char* storedFiles;  // app|ns|usb
};

std::ostream& operator<<(std::ostream& out, const CountCase& c) { return out << c.name; }

class TransferQuotaChannels : public ::testing::TestWithParam<CountCase> {};

TEST_P(TransferQuotaChannels, AddsToTheSwitchedOnChannelOnly) {
  const CountCase& c = GetParam();
  Quota q(c.settings);
  EXPECT_EQ(q.quota->updateTransferredData(static_cast<qvp::TransferType>(c.transfer),
                                           static_cast<qvp::DataType>(c.data), c.size),
            c.accepted);
  q.store();
  EXPECT_EQ(q.storedData(), std::string(c.storedData) + "\n");
  EXPECT_EQ(q.storedFiles(), std::string(c.storedFiles) + "\n");
}

const char ALL_SWITCHES[] =
    "app.data.transfers=1\nusb.data.transfers=1\nns.data.transfers=1\n"
    "app.file.transfers=1\nusb.file.transfers=1\nns.file.transfers=1\n";

INSTANTIATE_TEST_SUITE_P(
    ByChannelAndSwitch, TransferQuotaChannels,
    ::testing::Values(
        CountCase{"ApplicationBytes", "app.data.transfers=1\n", 1, 1, 700, true, "700|0|0", "0|0|0"},
        CountCase{"UsbBytes", "usb.data.transfers=1\n", 1, 2, 700, true, "0|0|700", "0|0|0"},
        CountCase{"ShareBytes", "ns.data.transfers=1\n", 1, 3, 700, true, "0|700|0", "0|0|0"},
        CountCase{"ApplicationFile", "app.file.transfers=1\n", 0, 1, 700, true, "0|0|0", "1|0|0"},
        CountCase{"UsbFile", "usb.file.transfers=1\n", 0, 2, 700, true, "0|0|0", "0|0|1"},
        CountCase{"ShareFile", "ns.file.transfers=1\n", 0, 3, 700, true, "0|0|0", "0|1|0"},
        CountCase{"BytesNeedTheDataSwitch", "app.file.transfers=1\n", 1, 1, 700, true, "0|0|0", "0|0|0"},
        CountCase{"FilesNeedTheFileSwitch", "app.data.transfers=1\n", 0, 1, 700, true, "0|0|0", "0|0|0"},
        CountCase{"AnotherChannelsSwitch", "usb.data.transfers=1\nns.data.transfers=1\n", 1, 1, 700, true, "0|0|0",
                  "0|0|0"},
        CountCase{"SwitchTwoCountsNothing", "usb.data.transfers=2\n", 1, 2, 700, true, "0|0|0", "0|0|0"},
        CountCase{"UnknownTransferType", ALL_SWITCHES, 2, 1, 700, true, "0|0|0", "0|0|0"},
        CountCase{"OtherDeviceClass", ALL_SWITCHES, 0, 6, 700, false, "0|0|0", "0|0|0"},
        CountCase{"NoChannel", ALL_SWITCHES, 1, 0, 700, false, "0|0|0", "0|0|0"},
        CountCase{"NegativeSizeTakesNothingBack", ALL_SWITCHES, 1, 1, -700, true, "0|0|0", "0|0|0"}),
    [](const ::testing::TestParamInfo<CountCase>& info) { return std::string(info.param.name); });

TEST(TransferQuotaCounting, LogsEachChannelsNewTotal) {
  Quota q(ALL_SWITCHES);
  q.quota->updateTransferredData(BYTES, qvp::DATA_APPLICATION, 10);
  q.quota->updateTransferredData(BYTES, qvp::DATA_USB_STORAGE, 20);
  q.quota->updateTransferredData(BYTES, qvp::DATA_NETWORK_SHARE, 30);
  q.countFiles(qvp::DATA_APPLICATION, 1);
  q.countFiles(qvp::DATA_USB_STORAGE, 1);
  q.countFiles(qvp::DATA_NETWORK_SHARE, 1);
  EXPECT_EQ(q.logCount("DEBUG  Updating APP transferred data, size: 10, transferred data (total) is: 10 ["), 1u)
      << q.root.logText();
  EXPECT_EQ(q.logCount("DEBUG  Updating USB transferred data, size: 20, transferred data (total) is: 30 ["), 1u);
  EXPECT_EQ(q.logCount("DEBUG  Updating NS transferred data, size: 30, transferred data (total) is: 60  ["), 1u);
  EXPECT_EQ(q.logCount("DEBUG  Updating APP transferred files, total count is: 1 ["), 1u);
  EXPECT_EQ(q.logCount("DEBUG  Updating USB transferred files, total count is: 2 ["), 1u);
  EXPECT_EQ(q.logCount("DEBUG  Updating NS transferred files, total count is: 3 ["), 1u);
}

TEST(TransferQuotaCounting, AFileCounterStopsAtItsLargestValue) {
  Quota q("usb.file.transfers=1\nmax.files.transferred=2147483646\n");
  q.replaceRows("insert into transferred_files values (1, 0, 0, 2147483647, 0, 0);");
  q.countFiles(qvp::DATA_USB_STORAGE, 1);
  EXPECT_EQ(q.check(FILES), outcome(FILE_LIMIT, int64_t{2147483647})) << "not wrapped round to below zero";
}

TEST(TransferQuotaCounting, ThreadsCountingAtOnceLoseNothing) {
  Quota q("app.file.transfers=1\nusb.data.transfers=1\nmax.files.transferred=0\n");
  constexpr int THREADS = 4;
  constexpr int TRANSFERS = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&q] {
      for (int i = 0; i < TRANSFERS; ++i) {
        q.quota->updateTransferredData(FILES, qvp::DATA_APPLICATION, 0);
        q.quota->updateTransferredData(BYTES, qvp::DATA_USB_STORAGE, 3);
        int64_t amount = 0;
        q.quota->checkTransferredDataStatus(FILES, amount);
      }
    });
  }
  // Stores meanwhile, as the device checker may.
  threads.emplace_back([&q] {
    for (int i = 0; i < 20; ++i) q.quota->writeFilesToDb();
  });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(q.check(FILES), outcome(FILE_LIMIT, int64_t{THREADS * TRANSFERS}));
  EXPECT_EQ(q.check(BYTES), outcome(DATA_LIMIT, int64_t{THREADS * TRANSFERS * 3}));
}

// --- Status -------------------------------------------------------------------------

TEST(TransferQuotaStatus, WithoutADataLimitTheFirstByteExceedsIt) {
  Quota q("app.data.transfers=1\n");
  EXPECT_EQ(q.check(BYTES), outcome(WITHIN, int64_t{-1})) << "nothing counted is not above 0 MiB";
  q.quota->updateTransferredData(BYTES, qvp::DATA_APPLICATION, 1);
  EXPECT_EQ(q.check(BYTES), outcome(DATA_LIMIT, int64_t{1}));
}

TEST(TransferQuotaStatus, TheDataLimitItselfIsWithinIt) {
  Quota q("app.data.transfers=1\nmax.data.transferred=10\n");
  q.quota->updateTransferredData(BYTES, qvp::DATA_APPLICATION, 10 * MEBIBYTE);
  EXPECT_EQ(q.check(BYTES), outcome(WITHIN, int64_t{-1}));
  q.quota->updateTransferredData(BYTES, qvp::DATA_APPLICATION, 1);
  EXPECT_EQ(q.check(BYTES), outcome(DATA_LIMIT, 10 * MEBIBYTE + 1));
}

TEST(TransferQuotaStatus, TheDataLimitIsReadAsAnUnsignedNumber) {
  // "-1" is the largest limit, 4294967295 MiB; beyond the signed range too.
  for (const char* limit : {"-1", "4294967295"}) {
    SCOPED_TRACE(limit);
    Quota q(std::string("app.data.transfers=1\nmax.data.transferred=") + limit + "\n");
    q.quota->updateTransferredData(BYTES, qvp::DATA_APPLICATION, 4294967295LL * MEBIBYTE);
    EXPECT_EQ(q.check(BYTES).first, WITHIN);
    q.quota->updateTransferredData(BYTES, qvp::DATA_APPLICATION, 1);
    EXPECT_EQ(q.check(BYTES), outcome(DATA_LIMIT, 4294967295LL * MEBIBYTE + 1));
  }
}

TEST(TransferQuotaStatus, WithoutAFileLimitEveryCountedFileIsWithinIt) {
  Quota q("app.file.transfers=1\nns.file.transfers=1\n");
  q.replaceRows("insert into transferred_files values (1, 2147483646, 0, 0, 0, 0);");
  q.countFiles(qvp::DATA_APPLICATION, 1);
  EXPECT_EQ(q.check(FILES), outcome(WITHIN, int64_t{-1})) << "2147483647 files";
  q.countFiles(qvp::DATA_NETWORK_SHARE, 1);
  EXPECT_EQ(q.check(FILES), outcome(FILE_LIMIT, int64_t{2147483648LL}));
}

TEST(TransferQuotaStatus, TheFileLimitItselfIsWithinIt) {
  Quota q("usb.file.transfers=1\nmax.files.transferred=3\n");
  q.countFiles(qvp::DATA_USB_STORAGE, 3);
  EXPECT_EQ(q.check(FILES), outcome(WITHIN, int64_t{-1}));
  q.countFiles(qvp::DATA_USB_STORAGE, 1);
  EXPECT_EQ(q.check(FILES), outcome(FILE_LIMIT, int64_t{4}));
}

TEST(TransferQuotaStatus, ASwitchOtherThanOneStillAddsWhatIsCounted) {
  Quota q("usb.data.transfers=1\n");
  q.quota->updateTransferredData(BYTES, qvp::DATA_USB_STORAGE, 5);
  q.set("usb.data.transfers", "2");
  q.quota->updateTransferredData(BYTES, qvp::DATA_USB_STORAGE, 5);
  EXPECT_EQ(q.check(BYTES), outcome(DATA_LIMIT, int64_t{5})) << "not counted, but summed";
  q.set("usb.data.transfers", "0");
  q.set("app.data.transfers", "1");
  EXPECT_EQ(q.check(BYTES), outcome(WITHIN, int64_t{-1})) << "a switch of 0 leaves its channel out";
}

struct SwitchesCase {
  const char* settings;
  int transfer;
  int status;
};

class TransferQuotaSwitches : public ::testing::TestWithParam<SwitchesCase> {};

TEST_P(TransferQuotaSwitches, DecideWhetherAKindIsCountedAtAll) {
  const SwitchesCase& c = GetParam();
  Quota q(std::string(c.settings) + "transfers.interval=1\n");
  q.quota->clearTransferredData(false);
  EXPECT_EQ(q.check(static_cast<qvp::TransferType>(c.transfer)), outcome(c.status, int64_t{-1}));
}

INSTANTIATE_TEST_SUITE_P(
    BySum, TransferQuotaSwitches,
    ::testing::Values(SwitchesCase{"", 0, OFF}, SwitchesCase{"", 1, OFF},
                      SwitchesCase{"app.data.transfers=1\n", 0, OFF},
                      SwitchesCase{"app.file.transfers=1\n", 1, OFF},
                      SwitchesCase{"app.data.transfers=1\nusb.data.transfers=-1\n", 1, OFF},
                      SwitchesCase{"ns.data.transfers=-3\nusb.data.transfers=4\n", 1, WITHIN},
                      SwitchesCase{"ns.file.transfers=1\n", 0, WITHIN},
                      SwitchesCase{"usb.file.transfers=5\n", 0, WITHIN}, SwitchesCase{ALL_SWITCHES, 2, 5},
                      SwitchesCase{ALL_SWITCHES, -1, 5}, SwitchesCase{"", 7, 5}));

// --- The period -------------------------------------------------------------------

TEST(TransferQuotaPeriod, BytesEndAtTheLastSecondAndFilesOneLater) {
  Quota q("app.data.transfers=1\napp.file.transfers=1\ntransfers.interval=1\n");
  q.quota->clearTransferredData(false);
  q.quota->updateTransferredData(BYTES, qvp::DATA_APPLICATION, 1);
  q.countFiles(qvp::DATA_APPLICATION, 1);

  q.now = PERIOD_START + 3599;
  EXPECT_EQ(q.check(BYTES).first, DATA_LIMIT);
  q.now = PERIOD_START + 3600;
  EXPECT_EQ(q.check(FILES).first, WITHIN);
  EXPECT_EQ(q.check(BYTES).first, EXPIRED);
  EXPECT_EQ(q.check(BYTES).first, WITHIN) << "a new period began with empty counters";
  EXPECT_EQ(q.logCount("DEBUG  Interval is 3600, diff is: 3600 ["), 2u) << q.root.logText();
  EXPECT_EQ(q.logCount("DEBUG  Interval is 3600, diff is: 0 ["), 1u);

  // The next period began at the expiry: the files see it end a second later.
  q.now = PERIOD_START + 7200;
  EXPECT_EQ(q.check(FILES).first, WITHIN);
  q.now = PERIOD_START + 7201;
  EXPECT_EQ(q.check(FILES).first, EXPIRED);
}

TEST(TransferQuotaPeriod, ExpiryClearsWithoutStoringAndStartsTheNextPeriodNow) {
  Quota q("usb.file.transfers=1\ntransfers.interval=3\nmax.files.transferred=0\n");
  q.quota->clearTransferredData(true);
  q.countFiles(qvp::DATA_USB_STORAGE, 2);
  q.store();
  q.options->setVolatileOption("is_block_transfers", "1");
  q.options->setVolatileOption("limit.reached.delivered", "1");

  q.now = PERIOD_START + 5 * 3600;
  EXPECT_EQ(q.check(FILES), outcome(EXPIRED, int64_t{-1}));
  EXPECT_EQ(q.sql("select * from transferred_files;"), "1|0|0|2|0|1767225600\n") << "not stored";
  EXPECT_EQ(q.volatileOption("is_block_transfers"), "0");
  EXPECT_EQ(q.volatileOption("limit.reached.delivered"), "0");
  q.countFiles(qvp::DATA_USB_STORAGE, 1);
  q.now = PERIOD_START + 8 * 3600;
  EXPECT_EQ(q.check(FILES), outcome(FILE_LIMIT, int64_t{1})) << "three hours from the expiry, not more";
}

TEST(TransferQuotaPeriod, ANewDatabaseStartsItsFirstPeriodAtTheFirstCheck) {
  Quota q("app.data.transfers=1\ntransfers.interval=1\n");
  q.quota->updateTransferredData(BYTES, qvp::DATA_APPLICATION, 100);
  EXPECT_EQ(q.check(BYTES).first, EXPIRED);
  q.store();
  EXPECT_EQ(q.sql("select * from transferred_data;"), "1|0|0|0|0|1767225600\n");
}

TEST(TransferQuotaPeriod, WithoutAnIntervalCountersNeverExpire) {
  Quota q("app.data.transfers=1\n");
  q.quota->updateTransferredData(BYTES, qvp::DATA_APPLICATION, 100);
  q.now = PERIOD_START * 2;
  EXPECT_EQ(q.check(BYTES), outcome(DATA_LIMIT, int64_t{100}));
}

// --- Clearing ---------------------------------------------------------------------

struct ClearCase {
  const char* name;
  int transfer;
  int data;
  bool stored;
};

std::ostream& operator<<(std::ostream& out, const ClearCase& c) { return out << c.name; }

class TransferQuotaClearRequests : public ::testing::TestWithParam<ClearCase> {};

TEST_P(TransferQuotaClearRequests, ZeroesEveryCounterAndMarksTransfersUnblocked) {
  const ClearCase& c = GetParam();
  Quota q(std::string(ALL_SWITCHES) + "max.files.transferred=0\n");
  q.quota->updateTransferredData(BYTES, qvp::DATA_NETWORK_SHARE, 50);
  q.countFiles(qvp::DATA_USB_STORAGE, 2);
  q.options->setVolatileOption("is_block_transfers", "1");
  q.options->setVolatileOption("limit.reached.delivered", "1");
  q.now = PERIOD_START + 60;

  EXPECT_TRUE(q.quota->updateTransferredData(static_cast<qvp::TransferType>(c.transfer),
                                             static_cast<qvp::DataType>(c.data), 999));
  EXPECT_EQ(q.volatileOption("is_block_transfers"), "0");
  EXPECT_EQ(q.volatileOption("limit.reached.delivered"), "0");
  EXPECT_EQ(q.logCount("DEBUG  Transferred data&files were cleared ["), 1u);
  EXPECT_EQ(q.sql("select * from transferred_data; select * from transferred_files;"),
            c.stored ? "1|0|0|0|0|1767225660\n1|0|0|0|0|1767225660\n" : "");
  EXPECT_EQ(q.check(FILES).first, WITHIN);
  EXPECT_EQ(q.check(BYTES).first, WITHIN);
}

INSTANTIATE_TEST_SUITE_P(ByDataType, TransferQuotaClearRequests,
                         ::testing::Values(ClearCase{"ClearFiles", 0, 4, false}, ClearCase{"ClearBytes", 1, 4, false},
                                           ClearCase{"ClearAnyType", 9, 4, false},
                                           ClearCase{"ClearAndStore", 0, 5, true},
                                           ClearCase{"ClearAndStoreAnyType", -2, 5, true}),
                         [](const ::testing::TestParamInfo<ClearCase>& info) { return std::string(info.param.name); });

TEST(TransferQuotaClearing, ADirectClearStoresOnlyWhenAsked) {
  Quota q("app.file.transfers=1\n");
  q.countFiles(qvp::DATA_APPLICATION, 4);
  q.quota->clearTransferredData(false);
  EXPECT_EQ(q.sql("select count(*) from transferred_files;"), "0\n");
  q.countFiles(qvp::DATA_APPLICATION, 4);
  q.now = PERIOD_START + 7;
  q.quota->clearTransferredData(true);
  EXPECT_EQ(q.sql("select * from transferred_files;"), "1|0|0|0|0|1767225607\n");
}

}  // namespace
