#include "src/base/events/EventsLog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/DevicesList.h"
#include "app/NetworkShareManager.h"
#include "app/QvpDevice.h"
#include "db/DbTestSupport.h"
#include "fsevent/FsEvent.h"
#include "src/base/events/EventParameters.h"
#include "src/db/DbConnection.h"
#include "src/dlp/cap/discovery/PersistentScanCache.h"
#include "src/util/InstanceIds.h"
#include "src/util/OptionsStore.h"
#include "src/util/OtpUtils.h"
#include "support/EventsLogHarness.h"
#include "support/Md5Sum.h"
#include "support/TempRoot.h"
#include "support/TextPatterns.h"
#include "support/WaitUntil.h"

namespace {

using qvp::CfEventProxy;
using qvp::Event;
using qvp::EventParameters;
using qvp::FsEvent;
using qvp::QvpDevice;
using qvp_test::EventsLogHarness;
using qvp_test::TempRoot;

// Every column but the id, the time and the two host names; NULL shows as "NULL".
const char STORED_COLUMNS[] =
    "event_type, event_state, device_type, vendor_id, product_id, ifnull(serial_number, 'NULL'), device_right, "
    "ifnull(vendor_name, 'NULL'), ifnull(product_name, 'NULL'), ifnull(file_name, 'NULL'), "
    "ifnull(file_size, 'NULL'), ifnull(file_type, 'NULL'), device_size, ifnull(event_data, 'NULL'), field_size, "
    "hide_notif, ifnull(file_hash, 'NULL')";

// An events log over a real database below a private root. `keptTypes` becomes
// the server's type filter before the log is made.
struct Log : qvp_test::AgentStore {
  explicit Log(const char* keptTypes = qvp_test::ALL_EVENT_TYPES) : keptTypes_(keptTypes) {}


  qvp::EventsLog& log() {
    if (!harness) harness.reset(new EventsLogHarness(options, db, devices, nullptr, keptTypes_));
    return **harness;
  }
  std::string rows(const std::string& columns = STORED_COLUMNS) const { return qvp_test::eventRows(dbPath, columns); }
  void run(const std::string& sql) const { qvp_test::runSqliteTool(dbPath, sql); }
  bool logged(const std::string& text) const { return root.logText().find(text) != std::string::npos; }
  const qvp::StateMachine& stateMachine() const { return harness->stateMachine; }

  std::unique_ptr<EventsLogHarness> harness;

 private:
  const char* keptTypes_;
};

QvpDevice device(const char* line) {
  QvpDevice record;
  EXPECT_TRUE(record.update(qvp::DeviceString(line), false)) << line;
  return record;
}

std::string deviceCode(const QvpDevice& record) {
  std::string code;
  otp_utils::getOtpDeviceCode(record.getDeviceType(), record.getVendorId(), record.getProductId(),
                              record.getSerialNumber().c_str(), code);
  return code;
}

FsEvent fileEvent(int type, const std::string& path, int64_t size = 0) {
  FsEvent event;
  event.eventType = type;
  event.path = path;
  event.setFileSize(size);
  return event;
}

// A discovery cache that knows no file until its hash job for it ran.
class HashingCache : public scan_persist::IPersistentScanCache {
 public:
  class Info : public scan_persist::IFileInfo {
   public:
    explicit Info(std::string hash) : hash_(std::move(hash)) {}
    std::string getProperty(scan_persist::FileProperty property) const override {
      return property == scan_persist::FILE_PROPERTY_CONTENT_HASH ? hash_ : "";
    }
    void setProperty(scan_persist::FileProperty, const std::string&) override {}
    bool operator==(const IFileInfo&) const override { return false; }

   private:
    std::string hash_;
  };

  std::unique_ptr<scan_persist::IFileInfo> getInfo(const std::string& path) const override {
    ++lookups;
    if (hashed != path) return nullptr;
    return std::unique_ptr<scan_persist::IFileInfo>(new Info("cachedhash"));
  }
  void setInfo(const scan_persist::IFileInfo&) override {}
  bool priorityHashJob(const std::string& path) override {
    if (!running) return false;
    jobs.push_back(path);
    if (answers) hashed = path;
    return true;
  }

  // A cache without a running service queues no job.
  bool running = true;
  bool answers = true;
  std::string hashed;
  mutable int lookups = 0;
  std::vector<std::string> jobs;
};

TEST(EventsLog, DeviceEventStoresTheDeviceAndItsOfflinePasswordCode) {
  Log log;
  const QvpDevice disk = device("1\t781\t5567\tAB12\tSanDisk\tCruzer\t0");

  const long long id = log.log().addEvent(Event(qvp::EVENT_DEVICE_CONNECTED, &disk, nullptr));
  ASSERT_GT(id, 0);
  // No finding: hide_notif is not bound and takes its default 0.
  EXPECT_EQ(log.rows(), "1|0|1|1921|21863|AB12|0|SanDisk|Cruzer||0||0|" + deviceCode(disk) + "|190|0|\n");
  EXPECT_EQ(log.rows("event_id"), std::to_string(id) + "\n");

  std::string computer;
  std::string user;
  qvp::InstanceIds().getComputerName(log.options, computer, true);
  qvp::InstanceIds().getUserName(log.options, user, true);
  EXPECT_EQ(log.rows("computer_name, user_name"), computer + "|" + user + "\n");
  EXPECT_TRUE(qvp_test::matchesPattern(log.rows("event_time"), "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\n"));
}

TEST(EventsLog, NamedHostAndUserParametersReplaceTheConsoleOnes) {
  Log log;
  EventParameters parameters;
  parameters.set("computer_name", "ann-laptop");
  parameters.set("logged_user", "ann");

  ASSERT_GT(log.log().addEvent(Event(qvp::EVENT_DEVICE_CONNECTED, &parameters)), 0);
  EXPECT_EQ(log.rows("computer_name, user_name, device_type, serial_number, event_data, file_name, file_size"),
            "ann-laptop|ann|0||||0\n");
}

TEST(EventsLog, ShareEventWithoutProductNameTakesTheShareOfTheFile) {
  Log log;
  const std::string docs = log.root.path("/Volumes/docs");
  qvp_test::makeDirectories(docs);
  log.root.writeFile("/proc/self/mounts", "/dev/sda1 / ext4 rw 0 0\n//ann@srv/docs " + docs + " smbfs rw 0 0\n");
  log.shares.refreshMountedNetShareDevs(nullptr, nullptr, DEVICE_RIGHT_ANY);

  const QvpDevice unnamed = device("1d\t0\t0\t\t\t\t1");
  const QvpDevice withSerial = device("1d\t0\t0\tSHARE-1\t\t\t1");
  const QvpDevice named = device("1d\t0\t0\t\tAcme\tTeamDocs\t1");
  FsEvent onShare = fileEvent(qvp::EVENT_FILE_MODIFIED, docs + "/plan.txt", 12);
  for (const QvpDevice* record : {&unnamed, &withSerial, &named}) {
    onShare.device = record;
    ASSERT_GT(log.log().addEvent(Event(&onShare, nullptr)), 0);
  }
  // Without a file event the share stays unnamed.
  ASSERT_GT(log.log().addEvent(Event(qvp::EVENT_DEVICE_CONNECTED, &unnamed, nullptr)), 0);

  EXPECT_EQ(log.rows("event_type, device_type, serial_number, product_name, file_name, file_size, file_type"),
            "6|29|srv/docs|srv/docs|" + docs + "/plan.txt|12|txt\n" +
                "6|29|SHARE-1|srv/docs|" + docs + "/plan.txt|12|txt\n" +
                "6|29||TeamDocs|" + docs + "/plan.txt|12|txt\n"
                "1|29||||0|\n");
}

TEST(EventsLog, OfflinePasswordEventStoresTheCodeAndJustificationWithoutSizeOrHash) {
  Log log;
  const QvpDevice disk = device("1\t781\t5567\tAB12\tSanDisk\tCruzer\t0");
  EventParameters parameters;
  parameters.set("otp", "K7Q2-99XA");
  parameters.set("justification", "customer visit");
  ASSERT_GT(log.log().addEvent(Event(qvp::EVENT_OFFLINE_PASSWORD_USED, &disk, &parameters)), 0);

  EventParameters bare;
  bare.set("otp", "K7Q2-99XB");
  ASSERT_GT(log.log().addEvent(Event(qvp::EVENT_OFFLINE_PASSWORD_USED, &bare)), 0);

  EXPECT_EQ(log.rows("file_name, ifnull(file_size, 'NULL'), file_type, ifnull(file_hash, 'NULL'), event_data"),
            "K7Q2-99XA|NULL|customer visit|NULL|" + deviceCode(disk) + "\nK7Q2-99XB|NULL||NULL|\n");
}

TEST(EventsLog, IntegrityFailureSplitsItemAndDetailAtTheFirstBar) {
  const struct {
    const char* path;
    const char* stored;  // file_name|file_size|file_type|file_hash
  } cases[] = {
      {"/Library/Qvp/qvpd|Installation file missing", "/Library/Qvp/qvpd|0|Installation file missing|\n"},
      {"item|detail|more", "item|0|detail|more|\n"},
      {"no bar at all", "|0||\n"},
  };
  for (const auto& test : cases) {
    Log log;
    const FsEvent integrity = fileEvent(qvp::EVENT_INTEGRITY_FAILURE, test.path);
    ASSERT_GT(log.log().addEvent(Event(&integrity, nullptr)), 0) << test.path;
    EXPECT_EQ(log.rows("file_name, file_size, file_type, file_hash"), test.stored) << test.path;
  }
  Log log;
  const FsEvent integrity = fileEvent(qvp::EVENT_INTEGRITY_FAILURE, "/etc/qvp.ini|Full disk access required");
  log.log().addEvent(Event(&integrity, nullptr));
  EXPECT_TRUE(log.logged("Integrity check failure: /etc/qvp.ini info: Full disk access required"));
}

// A content finding as the events dispatcher hands it over.
struct Finding {
  CfEventProxy proxy;
  FsEvent file;

  Finding(int type, const char* rule, unsigned long long objectId = 0) {
    proxy.threatName = "credit-card";
    proxy.matchedText = "4111111XXXXXXXXX";
    proxy.processName = "Mail";
    proxy.policyName = "PCI";
    proxy.ruleName = rule;
    proxy.objectId = objectId;
    proxy.hideNotifications = true;
    proxy.noFileContent = true;
    file = fileEvent(type, "/Users/ann/cards.txt", 40);
  }
};

TEST(EventsLog, ContentFindingsStoreTheirDetailsByType) {
  const struct {
    int type;
    const char* rule;
    const char* stored;  // serial_number|vendor_name|product_name|file_type|event_data|hide_notif
  } cases[] = {
      {28, "Cards", "|||credit-card|4111111XXXXXXXXX|Mail|PCI|Cards||1\n"},
      {29, "Cards|17", "|||credit-card|4111111XXXXXXXXX|Mail|PCI|Cards|17||1\n"},
      {31, "Cards|17", "9001|||credit-card|4111111XXXXXXXXX|Mail|PCI|Cards|17|1\n"},
      {31, "Cards", "9001|||credit-card|4111111XXXXXXXXX|Mail|PCI|Cards||1\n"},
      {32, "Access denied", "9001|credit-card|4111111XXXXXXXXX|credit-card|4111111XXXXXXXXX|Mail|PCI|Access denied|"
                            "Access denied|1\n"},
  };
  for (const auto& test : cases) {
    Log log;
    Finding finding(test.type, test.rule, 9001);
    ASSERT_GT(log.log().addEvent(Event(test.type, &finding.proxy, &finding.file, nullptr)), 0) << test.type;
    EXPECT_EQ(log.rows("serial_number, vendor_name, product_name, file_type, event_data, hide_notif"), test.stored)
        << test.type << " " << test.rule;
    EXPECT_EQ(log.rows("device_type, file_name, file_size"), "0|/Users/ann/cards.txt|40\n");
  }
}

TEST(EventsLog, UserInformationAndShadowResultsStoreTheirParameters) {
  Log log;
  const QvpDevice disk = device("1\t781\t5567\tAB12\tSanDisk\tCruzer\t0");
  EventParameters user;
  user.set("user.employeeId", "E-204");
  user.set("user.phone", "+41 55 000");
  user.set("user.email", "ann@example.org");
  user.set("user.team", "Finance");
  // A user event keeps its team where a device event keeps the device code.
  ASSERT_GT(log.log().addEvent(Event(qvp::EVENT_USER_INFORMATION, &disk, &user)), 0);
  EventParameters noTeam;
  noTeam.set("user.phone", "+41 55 001");
  ASSERT_GT(log.log().addEvent(Event(qvp::EVENT_USER_INFORMATION, &noTeam)), 0);

  EventParameters shadow;
  shadow.set("fileName", "/Volumes/USB/plan.docx");
  shadow.set("result", "stored");
  shadow.set("originalLogId", "41");
  shadow.set("originalEventType", "6");
  ASSERT_GT(log.log().addEvent(Event(qvp::EVENT_SHADOW_COPY_STORED, &shadow)), 0);
  ASSERT_GT(log.log().addEvent(Event(qvp::EVENT_SHADOW_COPY_NOT_STORED, &shadow)), 0);

  EXPECT_EQ(log.rows("event_type, serial_number, vendor_name, product_name, event_data, file_name, file_type, "
                     "file_hash"),
            "43|E-204|+41 55 000|ann@example.org|Finance|||\n"
            "43||+41 55 001|||||\n"
            "45||||stored|/Volumes/USB/plan.docx|6|41\n"
            "46||||stored|/Volumes/USB/plan.docx|6|41\n");
}

TEST(EventsLog, FileEventStoresPathSizeExtensionAndTheFileTime) {
  Log log;
  log.root.writeFile("/Volumes/USB/report.pdf", "0123456789");
  FsEvent renamed = fileEvent(qvp::EVENT_FILE_RENAMED, log.root.path("/Volumes/USB/report.pdf"));
  FsEvent modified = renamed;
  modified.eventType = qvp::EVENT_FILE_MODIFIED;
  modified.path = log.root.path("/Volumes/USB/gone.x");
  // Sizes are read from the file the first time they are asked for.
  FsEvent unread;
  unread.eventType = qvp::EVENT_FILE_RENAMED;
  unread.path = renamed.path;
  unread.time = qvp::DateTime("2026-03-04 05:06:07");
  for (const FsEvent* event : {&unread, &modified}) ASSERT_GT(log.log().addEvent(Event(event, nullptr)), 0);

  EXPECT_EQ(log.rows("event_type, file_name, file_size, file_type"),
            "8|" + renamed.path + "|10|pdf\n6|" + modified.path + "|0|\n");
  std::string modifiedTime;
  EXPECT_EQ(log.rows("event_time"),
            "2026-03-04 05:06:07\n" + modified.time.toString(modifiedTime, false, '-', ':') + "\n");
}

TEST(EventsLog, EmptyFilterStoresNothingAndTheServerListKeepsItsTypes) {
  Log log("");
  const QvpDevice disk = device("1\t781\t5567\tAB12\tSanDisk\tCruzer\t0");
  log.log();
  const int pendingBefore = log.stateMachine().pendingEvents();
  EXPECT_EQ(log.log().addEvent(Event(qvp::EVENT_DEVICE_CONNECTED, &disk, nullptr)), 0);
  EXPECT_EQ(log.rows(), "");
  EXPECT_EQ(log.stateMachine().wakeRequests(), 0u) << "a dropped event wakes nobody";
  EXPECT_EQ(log.stateMachine().pendingEvents(), pendingBefore) << "nor counts as pending";
  EXPECT_TRUE(log.logged("Setting monitored events list (size: '1')"));

  // Spaces around a type still match it.
  log.log().setEventLogFilters("1,2, 28,29");
  EXPECT_TRUE(log.logged("Setting monitored events list (size: '4')"));
  EXPECT_GT(log.log().addEvent(Event(qvp::EVENT_DEVICE_CONNECTED, &disk, nullptr)), 0);
  EXPECT_EQ(log.log().addEvent(Event(qvp::EVENT_DEVICE_ENABLED, &disk, nullptr)), 0);
  Finding finding(28, "Cards");
  EXPECT_GT(log.log().addEvent(Event(28, &finding.proxy, &finding.file, nullptr)), 0);
  EXPECT_EQ(log.rows("event_type"), "1\n28\n");
}

TEST(EventsLog, TheStoredFilterIsReadAtStart) {
  Log log(" 28");
  Finding finding(28, "Cards");
  EXPECT_GT(log.log().addEvent(Event(28, &finding.proxy, &finding.file, nullptr)), 0);
  EXPECT_EQ(log.log().addEvent(Event(29, &finding.proxy, &finding.file, nullptr)), 0);
  EXPECT_EQ(log.rows("event_type"), "28\n");
}

TEST(EventsLog, StartMarksRowsLeftNewOrNotifiedAsFailed) {
  Log log;
  log.run(
      "insert into events_log (event_type, event_time, event_state, field_size) values "
      "(1, '2026-01-01 00:00:00', 0, 190), (1, '2026-01-01 00:00:00', 1, 190), "
      "(1, '2026-01-01 00:00:00', 2, 190), (1, '2026-01-01 00:00:00', 3, 190);");
  log.log();
  EXPECT_EQ(log.rows("event_state"), "3\n3\n2\n3\n");
  EXPECT_FALSE(log.log().instanceId().empty());
  EXPECT_EQ(log.log().instanceId().find_first_not_of("0123456789"), std::string::npos);
}

TEST(EventsLog, MemberOfAnArchiveIsHashedAsItsContainerWithoutTheCache) {
  Log log;
  log.root.writeFile("/Users/ann/bundle.zip", "not really a zip, but bytes to hash");
  HashingCache cache;
  log.log().setHashSource({&cache, [](std::chrono::milliseconds) { FAIL() << "no wait for a member"; }});
  const std::string container = log.root.path("/Users/ann/bundle.zip");
  const FsEvent member = fileEvent(qvp::EVENT_FILE_MODIFIED, container + "*[inner/plan.docx]", 5);

  ASSERT_GT(log.log().addEvent(Event(&member, nullptr)), 0);
  EXPECT_EQ(log.rows("file_hash"), qvp_test::md5sumOf(container) + "\n");
  EXPECT_EQ(cache.lookups, 0);
  EXPECT_TRUE(cache.jobs.empty());
}

TEST(EventsLog, PlainFileHashComesFromTheCacheAfterOnePriorityJob) {
  Log log;
  log.root.writeFile("/Users/ann/plan.txt", "plan");
  const std::string path = log.root.path("/Users/ann/plan.txt");
  HashingCache cache;
  std::vector<std::chrono::milliseconds> waits;
  log.log().setHashSource({&cache, [&waits](std::chrono::milliseconds wait) { waits.push_back(wait); }});

  const FsEvent file = fileEvent(qvp::EVENT_FILE_MODIFIED, path, 4);
  ASSERT_GT(log.log().addEvent(Event(&file, nullptr)), 0);
  EXPECT_EQ(cache.jobs, std::vector<std::string>{path});
  EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(200)});
  EXPECT_EQ(cache.lookups, 2);

  // Known at once: no job and no wait.
  ASSERT_GT(log.log().addEvent(Event(&file, nullptr)), 0);
  EXPECT_EQ(cache.jobs.size(), 1u);
  EXPECT_EQ(waits.size(), 1u);

  // A cache that never learns the file: the file is hashed here.
  cache.answers = false;
  cache.hashed.clear();
  ASSERT_GT(log.log().addEvent(Event(&file, nullptr)), 0);
  EXPECT_EQ(log.rows("file_hash"), "cachedhash\ncachedhash\n" + qvp_test::md5sumOf(path) + "\n");
}

TEST(EventsLog, CacheWithoutARunningServiceIsNotWaitedFor) {
  Log log;
  log.root.writeFile("/Users/ann/plan.txt", "plan");
  const std::string path = log.root.path("/Users/ann/plan.txt");
  HashingCache cache;
  cache.running = false;
  log.log().setHashSource({&cache, [](std::chrono::milliseconds) { FAIL() << "waited for a job never queued"; }});

  const FsEvent file = fileEvent(qvp::EVENT_FILE_MODIFIED, path, 4);
  ASSERT_GT(log.log().addEvent(Event(&file, nullptr)), 0);
  EXPECT_TRUE(cache.jobs.empty());
  EXPECT_EQ(cache.lookups, 1);
  EXPECT_EQ(log.rows("file_hash"), qvp_test::md5sumOf(path) + "\n");
}

TEST(EventsLog, TracedFileHashComesFromTheRunningDiscoveryService) {
  Log log;
  qvp_test::makeDirectories(log.root.path("/private/etc/qvp"));
  // Served, the pipe's record may already be gone again: the walk that follows
  // keeps no row of a file that is not regular.
  std::mutex servedLock;
  std::vector<std::string> served;
  scan_persist::PersistentScanCache cache(log.root.path("/private/etc/qvp"), [] {
    return std::unique_ptr<scan_persist::ImageTextReader>();
  });
  cache.setServedObserver([&](scan_persist::PersistentScanCache::Served, const std::string& path) {
    std::lock_guard<std::mutex> guard(servedLock);
    served.push_back(path);
  });
  ASSERT_TRUE(cache.start());
  log.root.writeFile("/Users/ann/cached.txt", "cached");
  log.root.writeFile("/Users/ann/plan.txt", "plan");
  const std::string cachedPath = log.root.path("/Users/ann/cached.txt");
  const std::string uncachedPath = log.root.path("/Users/ann/plan.txt");
  const std::string fifoPath = log.root.path("/Users/ann/pipe");
  ASSERT_EQ(mkfifo(fifoPath.c_str(), 0600), 0);
  scan_persist::FileInfo known;
  known.updateWithData(cachedPath.c_str(), -1);
  known.setContentHash("0123456789abcdef0123456789abcdef");
  cache.setInfo(known);

  std::vector<std::string> waitedFor;
  std::string current;
  log.log().setHashSource({&cache, [&](std::chrono::milliseconds) {
                             waitedFor.push_back(current);
                             EXPECT_TRUE(qvp_test::waitUntil([&] {
                               std::lock_guard<std::mutex> guard(servedLock);
                               return std::find(served.begin(), served.end(), current) != served.end();
                             }));
                           }});
  for (const std::string& path : {cachedPath, uncachedPath, fifoPath}) {
    current = path;
    const FsEvent file = fileEvent(qvp::EVENT_FILE_MODIFIED, path, 4);
    ASSERT_GT(log.log().addEvent(Event(&file, nullptr)), 0) << path;
  }

  // The cached file needs no job; the pipe is never opened for reading, so it has
  // no hash and holds nobody up.
  EXPECT_EQ(waitedFor, (std::vector<std::string>{uncachedPath, fifoPath}));
  EXPECT_EQ(log.rows("file_hash"),
            "0123456789abcdef0123456789abcdef\n" + qvp_test::md5sumOf(uncachedPath) + "\n\n");
  cache.stopAndWait();
}

TEST(EventsLog, NoHashIsComputedWhereNoneIsWanted) {
  Log log;
  log.root.writeFile("/Users/ann/plan.txt", "plan");
  const std::string path = log.root.path("/Users/ann/plan.txt");
  HashingCache cache;
  log.log().setHashSource({&cache, [](std::chrono::milliseconds) {}});

  Finding clipboard(28, "Cards");
  clipboard.file.path = path;
  EXPECT_FALSE(log.log().shouldSendHashForEvent(Event(28, &clipboard.proxy, &clipboard.file, nullptr)));
  ASSERT_GT(log.log().addEvent(Event(28, &clipboard.proxy, &clipboard.file, nullptr)), 0);

  const FsEvent deleted = fileEvent(qvp::EVENT_FILE_DELETED, path);
  ASSERT_GT(log.log().addEvent(Event(&deleted, nullptr)), 0);

  // The scanner's own hash of the content is taken as it is.
  EventParameters hashed;
  hashed.set("hash", "0123456789abcdef0123456789abcdef");
  Finding scanned(29, "Cards");
  scanned.proxy.noFileContent = false;
  scanned.file.path = path;
  EXPECT_FALSE(log.log().shouldSendHashForEvent(Event(29, &scanned.proxy, &scanned.file, &hashed)));
  ASSERT_GT(log.log().addEvent(Event(29, &scanned.proxy, &scanned.file, &hashed)), 0);

  const FsEvent action = fileEvent(qvp::EVENT_DATA_AT_REST_ACTION, path);
  EXPECT_FALSE(log.log().shouldSendHashForEvent(Event(32, nullptr, &action, nullptr)));
  EXPECT_FALSE(log.log().shouldSendHashForEvent(Event(qvp::EVENT_TRANSFER_LIMIT_REACHED, nullptr, &action, nullptr)));
  EXPECT_FALSE(log.log().shouldSendHashForEvent(Event(qvp::EVENT_DEVICE_CONNECTED, nullptr)));
  scanned.proxy.noFileContent = false;
  EXPECT_TRUE(log.log().shouldSendHashForEvent(Event(29, &scanned.proxy, &scanned.file, nullptr)));

  EXPECT_EQ(log.rows("file_hash"), "\n\n0123456789abcdef0123456789abcdef\n");
  EXPECT_EQ(cache.lookups, 0);
}

TEST(EventsLog, WakesTheServerThreadForEachKeptEvent) {
  Log log;
  const QvpDevice disk = device("1\t781\t5567\tAB12\tSanDisk\tCruzer\t0");
  log.log();
  const qvp::StateMachine& machine = log.stateMachine();
  const int pendingBefore = machine.pendingEvents();
  log.log().addEvent(Event(qvp::EVENT_DEVICE_CONNECTED, &disk, nullptr));
  EXPECT_EQ(machine.wakeRequests(), 1u);
  EXPECT_EQ(machine.pendingEvents(), pendingBefore + 1);
  EXPECT_EQ(machine.wakeFlags(), 0) << "a device event asks for an upload only";
  log.log().addEvent(Event(qvp::EVENT_USER_LOGGED_IN, nullptr));
  EXPECT_EQ(machine.wakeRequests(), 2u);
  EXPECT_EQ(machine.pendingEvents(), pendingBefore + 2);
  EXPECT_EQ(machine.wakeFlags(), qvp::StateMachine::WAKE_FULL_REPROVISIONING) << "a log-in asks for new policies";

  // A row that cannot be written still wakes the thread as one new event.
  log.run(
      "create trigger refuse before insert on events_log begin select raise(abort, 'refused'); end;");
  EXPECT_EQ(log.log().addEvent(Event(qvp::EVENT_USER_LOGGED_IN, nullptr)), -1);
  EXPECT_EQ(machine.wakeRequests(), 3u);
  EXPECT_EQ(machine.pendingEvents(), pendingBefore + 3);

  // Without a statement nothing is counted, but the thread still wakes.
  log.db.executeUpdate("drop trigger refuse; drop table events_log;");
  EXPECT_EQ(log.log().addEvent(Event(qvp::EVENT_DEVICE_CONNECTED, &disk, nullptr)), -1);
  EXPECT_EQ(machine.wakeRequests(), 4u);
  EXPECT_EQ(machine.pendingEvents(), pendingBefore + 3);
  EXPECT_TRUE(log.logged("failed to create insert event statement"));
}

// The entries of one source (a device's offline log) are kept all or none:
// stored again after a failure, none of them may already be there.
TEST(EventsLog, ABatchIsStoredAsOneUnitCommittedAtItsEnd) {
  // Sees the statements of connections opened after it.
  qvp_test::SqlTrace trace;
  Log log("6,9");
  log.root.writeFile("/Users/ann/a.txt", "a");
  const std::string path = log.root.path("/Users/ann/a.txt");
  HashingCache cache;
  // Files are hashed before the unit takes the connection: another thread still
  // writes meanwhile.
  std::vector<std::thread> writers;
  std::vector<bool> writtenDuringHashing;
  log.log().setHashSource({&cache, [&](std::chrono::milliseconds) {
                             auto done = std::make_shared<std::atomic<bool>>(false);
                             writers.emplace_back([&log, done] {
                               log.db.executeUpdate("insert into cf_list values (7, 'x');");
                               *done = true;
                             });
                             writtenDuringHashing.push_back(qvp_test::waitUntil([&] { return done->load(); }, 5000));
                           }});
  const qvp::StateMachine& machine = log.stateMachine();
  const unsigned long wakesBefore = machine.wakeRequests();
  const int pendingBefore = machine.pendingEvents();

  const FsEvent modified = fileEvent(qvp::EVENT_FILE_MODIFIED, path, 1);
  const FsEvent deleted = fileEvent(qvp::EVENT_FILE_DELETED, "/Volumes/SAFE/b.txt");
  const FsEvent renamed = fileEvent(qvp::EVENT_FILE_RENAMED, "/Volumes/SAFE/c.txt");  // not kept
  const size_t before = trace.statements().size();
  EXPECT_TRUE(log.log().addEvents({Event(&modified, nullptr), Event(&renamed, nullptr), Event(&deleted, nullptr)}));
  for (std::thread& writer : writers) writer.join();

  EXPECT_EQ(writtenDuringHashing, std::vector<bool>{true});
  EXPECT_EQ(log.rows("event_type, file_name, file_hash"), "6|" + path + "|cachedhash\n9|/Volumes/SAFE/b.txt|\n");
  std::vector<std::string> unit;
  const std::vector<std::string> statements = trace.statements();
  for (size_t index = before; index < statements.size(); ++index) {
    const std::string& statement = statements[index];
    if (statement.find("cf_list") != std::string::npos) continue;
    unit.push_back(statement.compare(0, 6, "INSERT") == 0 ? "INSERT" : statement);
  }
  EXPECT_EQ(unit, (std::vector<std::string>{"SAVEPOINT all_or_nothing;", "INSERT", "INSERT",
                                            "RELEASE SAVEPOINT all_or_nothing;"}));
  EXPECT_EQ(machine.wakeRequests(), wakesBefore + 1) << "one wake-up for the whole unit";
  EXPECT_EQ(machine.pendingEvents(), pendingBefore + 2);
}

TEST(EventsLog, ABatchWithARowThatCannotBeWrittenStoresNone) {
  Log log;
  log.run("insert into events_log (event_type, event_time, field_size) values (1, '2024-01-15 10:20:30', 190);");
  log.run(
      "create trigger refuse before insert on events_log when new.file_name = '/Volumes/SAFE/b.txt' "
      "begin select raise(abort, 'refused'); end;");
  log.log();
  const qvp::StateMachine& machine = log.stateMachine();
  const int pendingBefore = machine.pendingEvents();
  const FsEvent first = fileEvent(qvp::EVENT_FILE_DELETED, "/Volumes/SAFE/a.txt");
  const FsEvent refused = fileEvent(qvp::EVENT_FILE_DELETED, "/Volumes/SAFE/b.txt");
  const FsEvent last = fileEvent(qvp::EVENT_FILE_DELETED, "/Volumes/SAFE/c.txt");

  EXPECT_FALSE(log.log().addEvents({Event(&first, nullptr), Event(&refused, nullptr), Event(&last, nullptr)}));
  EXPECT_EQ(log.rows("event_id, event_type"), "1|1\n") << "the rows before the refused one are undone";
  EXPECT_EQ(machine.pendingEvents(), pendingBefore);

  // Nothing kept, nothing to store.
  EXPECT_TRUE(log.log().addEvents({}));
  // The unit is over: the connection stores as before.
  EXPECT_EQ(log.log().addEvent(Event(&last, nullptr)), 2);
}

TEST(EventsLog, CountsUnsentRowsAndDeletesSelectedOnes) {
  Log log;
  log.log();
  log.run(
      "insert into events_log (event_type, event_time, event_state, field_size) values "
      "(31, '2026-01-01 00:00:00', 0, 190), (32, '2026-01-01 00:00:00', 2, 190), "
      "(1, '2026-01-01 00:00:00', 3, 190), (31, '2026-01-01 00:00:00', 1, 190);");
  EXPECT_EQ(log.log().getLogItemsCount(""), 3);
  EXPECT_EQ(log.log().getLogItemsCount("WHERE event_type in (31,32)"), 2);

  log.log().deleteDbLogs(" WHERE event_type in (31,32)");
  EXPECT_EQ(log.rows("event_type"), "1\n");
  log.log().deleteDbLogs("");
  EXPECT_EQ(log.rows("event_type"), "");

  log.run("drop table events_log;");
  EXPECT_EQ(log.log().getLogItemsCount(""), 0);
}

TEST(EventsLog, PruningDeletesTheOldestRowsOnlyBeyondOneRowOfExcess) {
  const long long limit = 1LL << 20;
  const struct {
    long long firstRowSize;
    const char* kept;  // event ids left
  } cases[] = {
      {limit - 190 * 3, "1\n2\n3\n4\n"},  // exactly at the limit
      {limit - 190 * 2, "1\n2\n3\n4\n"},  // one row above it
      {limit - 190, "3\n4\n"},            // two rows above it
  };
  for (const auto& test : cases) {
    Log log;
    log.options.setOptionString("locallogsize", "1", false);
    log.log();
    log.run("insert into events_log (event_type, event_time, event_state, field_size) values "
            "(1, '2026-01-01 00:00:00', 2, " + std::to_string(test.firstRowSize) + "), "
            "(1, '2026-01-01 00:00:00', 0, 190), (1, '2026-01-01 00:00:00', 0, 190), "
            "(1, '2026-01-01 00:00:00', 0, 190);");
    log.log().pruneLogs();
    EXPECT_EQ(log.rows("event_id"), test.kept) << test.firstRowSize;
  }
  Log log;
  log.log();
  log.run("insert into events_log (event_type, event_time, event_state, field_size) values "
          "(1, '2026-01-01 00:00:00', 2, " + std::to_string(limit + 380) + ");");
  log.log().pruneLogs();
  EXPECT_TRUE(log.logged("logs size is: " + std::to_string(limit + 380) + " max size is: " + std::to_string(limit)));
  EXPECT_TRUE(log.logged("deleting 380 bytes worth of logs, 2 records"));
  EXPECT_FALSE(log.logged("is below 1")) << "no setting: the default, without a warning";
}

TEST(EventsLog, PruningTakesALimitBelowOneMegabyteAsOne) {
  const struct {
    const char* setting;
    const char* readAs;
  } cases[] = {{"0", "0"}, {"-3", "-3"}, {"none", "0"}};
  for (const auto& c : cases) {
    Log log;
    log.options.setOptionString("locallogsize", c.setting, false);
    log.log();
    log.run("insert into events_log (event_type, event_time, event_state, field_size) values "
            "(1, '2026-01-01 00:00:00', 0, 190), (1, '2026-01-01 00:00:00', 1, 190), "
            "(1, '2026-01-01 00:00:00', 2, 190);");
    log.log().pruneLogs();
    EXPECT_EQ(log.rows("event_id"), "1\n2\n3\n") << c.setting << ": unsent rows are kept";
    EXPECT_TRUE(log.logged("WARN   locallogsize " + std::string(c.readAs) + " is below 1, the log keeps up to 1 MiB"))
        << c.setting;
    EXPECT_TRUE(log.logged("logs size is: 570 max size is: 1048576")) << c.setting;
  }
}

// A console owned by uid 501, a notifier that is not running, and stand-ins of
// codesign and sudo that record their arguments.
struct NotifierHost {
  explicit NotifierHost(const TempRoot& root, const char* authority) : root_(root) {
    root.writeFile("/usr/bin/codesign",
                   std::string("#!/bin/sh\necho x >> \"$0.calls\"\necho 'Authority=") + authority + "' >&2\n", 0755);
    root.writeFile("/usr/bin/sudo", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >> \"$0.args\"\n",
                   0755);
  }
  void giveConsoleTo(uid_t uid) const {
    root_.writeFile("/dev/console", "");
    ASSERT_EQ(chown(root_.path("/dev/console").c_str(), uid, 0), 0) << "tests run as root";
  }
  std::string sudoArgs() const { return root_.exists("/usr/bin/sudo.args") ? root_.readFile("/usr/bin/sudo.args") : ""; }
  bool signatureChecked() const { return root_.exists("/usr/bin/codesign.calls"); }

 private:
  const TempRoot& root_;
};

TEST(EventsLog, NotifierStartsAsTheConsoleUserWhenItsSignatureIsTheMakers) {
  Log log;
  NotifierHost host(log.root, "Developer ID Application: Varnholt");
  host.giveConsoleTo(501);
  log.log().startQvpNotifierIfNotRunning();

  const std::string notifier = log.root.path("/Library/Varnholt/Drelvane/QvpNotifier.app");
  EXPECT_EQ(host.sudoArgs(), "[-u][#501][" + log.root.path("/usr/bin/open") + "][" + notifier + "]");
  EXPECT_TRUE(log.logged("NotifierAPP was started"));
}

TEST(EventsLog, NotifierWithAnotherSignatureIsNotStarted) {
  Log log;
  NotifierHost host(log.root, "Developer ID Application: Somebody Else");
  host.giveConsoleTo(501);
  log.log().startQvpNotifierIfNotRunning();

  EXPECT_EQ(host.sudoArgs(), "");
  EXPECT_TRUE(log.logged("NotifierAPP was corrupted"));
}

TEST(EventsLog, NotifierIsNotStartedWithoutAConsoleUser) {
  for (bool rootConsole : {false, true}) {
    Log log;
    NotifierHost host(log.root, "Developer ID Application: Varnholt");
    if (rootConsole) host.giveConsoleTo(0);
    log.log().startQvpNotifierIfNotRunning();

    EXPECT_FALSE(host.signatureChecked());
    EXPECT_EQ(host.sudoArgs(), "");
    EXPECT_FALSE(log.logged("NotifierAPP")) << "nothing is logged";
  }
}

}  // namespace
