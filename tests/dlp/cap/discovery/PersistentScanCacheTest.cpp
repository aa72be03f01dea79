#include "src/dlp/cap/discovery/PersistentScanCache.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/DbTestSupport.h"
#include "src/util/DateTime.h"
#include "support/ChildProcess.h"
#include "support/FileProbes.h"
#include "support/TempRoot.h"
#include "support/WaitUntil.h"

namespace {

using scan_persist::FileInfo;
using scan_persist::IFileInfo;
using scan_persist::PersistentScanCache;
using qvp_test::TempRoot;

// A cache over its own database below a private root, read back with sqlite3.
class DiscoveryCache : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.enableLog();
    qvp_test::makeDirectories(root_.path("/private/etc/qvp"));
    cache_.reset(new PersistentScanCache(root_.path("/private/etc/qvp")));
  }

  std::string databasePath() const { return root_.path("/private/etc/qvp/discovery.db"); }
  std::string sql(const std::string& statement) const { return qvp_test::runSqliteTool(databasePath(), statement); }
  std::string log() const { return root_.logText(); }

  TempRoot root_;
  std::unique_ptr<PersistentScanCache> cache_;
};

FileInfo record(const std::string& path, const std::string& hash = "", const std::string& ocrText = "") {
  FileInfo info;
  info.setFileName(path);
  info.setLastWriteTime("2019-03-07 14:05:09");
  info.setFileSize(1234);
  info.setAttributes(33188);
  info.setMimeType("image/png");
  info.setScanCount(1);
  info.setScanDate("2019-03-08 10:00:00");
  info.setContentHash(hash);
  info.setOcrText(ocrText);
  return info;
}

// The UTC text of `seconds` after `base`.
std::string shifted(const std::string& base, long seconds) {
  qvp::DateTime time(base.c_str());
  time.addSeconds(seconds);
  std::string text;
  return time.toString(text, false, '-', ':');
}

TEST_F(DiscoveryCache, DatabaseHoldsItsFiveSchemaObjectsOwnerOnly) {
  EXPECT_EQ(
      "table|file_obj|CREATE TABLE file_obj (\n"
      "id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
      "hash_key INTEGER NOT NULL,\n"
      "file_name TEXT NOT NULL,\n"
      "last_write_time TIMESTAMP NOT NULL,\n"
      "file_size INTEGER,\n"
      "device INTEGER NULL,\n"
      "file_attributes INTEGER DEFAULT 0,\n"
      "mime_type TEXT NOT NULL,\n"
      "scan_count INTEGER DEFAULT 0,\n"
      "scan_date TIMESTAMP DEFAULT NULL,\n"
      "content_hash TEXT DEFAULT NULL\n"
      ")\n"
      "index|idx_file_obj_hash_key|CREATE INDEX idx_file_obj_hash_key ON file_obj (hash_key)\n"
      "index|idx_file_obj_content_hash|CREATE INDEX idx_file_obj_content_hash ON file_obj (content_hash)\n"
      "table|file_obj_value|CREATE TABLE file_obj_value (\n"
      "id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
      "file_id INTEGER NOT NULL, /* references id in file_obj */\n"
      "attribute_id INTEGER NULL,\n"
      "attribute_name TEXT NULL,\n"
      "string_val TEXT\n"
      ")\n"
      "index|idx_file_obj_value_file_id|CREATE INDEX idx_file_obj_value_file_id ON file_obj_value (file_id)\n",
      sql("SELECT type, name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY rowid;"));
  EXPECT_EQ("600\n", qvp_test::runToEnd("/usr/bin/stat", {"-c", "%a", databasePath()}).output);

  // Opened again, the schema is found as it should be: nothing is recreated.
  cache_->setInfo(record("/kept"));
  cache_.reset(new PersistentScanCache(root_.path("/private/etc/qvp/")));
  EXPECT_TRUE(cache_->getInfo("/kept"));
}

TEST_F(DiscoveryCache, ProcessCacheKeepsItsDatabaseInTheSettingsFolder) {
  PersistentScanCache::deleteInstanceForTesting();
  PersistentScanCache* cache = PersistentScanCache::instance();
  EXPECT_EQ(root_.path("/private/etc/qvp/"), cache->databaseFolder());
  cache->setInfo(record("/Users/ann/a.png"));
  EXPECT_EQ("/Users/ann/a.png\n", sql("SELECT file_name FROM file_obj;"));
  PersistentScanCache::deleteInstanceForTesting();
}

TEST_F(DiscoveryCache, StoredRecordReadsBackWithEveryColumnAndItsText) {
  const std::string path = "/Users/ann/Pictures/scan.png";
  FileInfo info = record(path, "0cc175b9c0f1b6a831c399e269772661", "Invoice 42");
  info.setDevice(16777220);
  info.setOwner("not stored");
  info.setChangeTime("2019-03-07 14:05:09.123456789");
  info.setInode(18446744073709551615u);
  cache_->setInfo(info);
  EXPECT_EQ(0, info.rowId()) << "the stored record keeps row id 0";

  const std::string key = std::to_string(qvp::pathHashKey(path));
  EXPECT_EQ("1|" + key + "|" + path +
                "|2019-03-07 14:05:09|1234|16777220|33188|image/png|1|2019-03-08 10:00:00|"
                "0cc175b9c0f1b6a831c399e269772661\n",
            sql("SELECT * FROM file_obj;"));
  EXPECT_EQ("1|1|7||Invoice 42\n2|1|10||2019-03-07 14:05:09.123456789\n3|1|11||18446744073709551615\n",
            sql("SELECT * FROM file_obj_value;"));

  const std::unique_ptr<IFileInfo> found = cache_->getInfo(path);
  ASSERT_TRUE(found);
  const FileInfo& cached = dynamic_cast<const FileInfo&>(*found);
  EXPECT_EQ(1, cached.rowId());
  EXPECT_EQ(qvp::pathHashKey(path), cached.hashKey());
  EXPECT_EQ(path, cached.fileName());
  EXPECT_EQ("2019-03-07 14:05:09", cached.lastWriteTime());
  EXPECT_EQ(1234, cached.fileSize());
  EXPECT_EQ(16777220, cached.device());
  EXPECT_EQ(33188u, cached.attributes());
  EXPECT_EQ("image/png", cached.mimeType());
  EXPECT_EQ(1, cached.scanCount());
  EXPECT_EQ("2019-03-08 10:00:00", cached.scanDate());
  EXPECT_EQ("0cc175b9c0f1b6a831c399e269772661", cached.contentHash());
  EXPECT_EQ("Invoice 42", cached.ocrText());
  EXPECT_EQ("2019-03-07 14:05:09.123456789", cached.changeTime());
  EXPECT_EQ(18446744073709551615u, cached.inode());
  EXPECT_EQ("", cached.owner());
  EXPECT_EQ(log().find("Unexpected file property"), std::string::npos) << log();

  // Stored again unchanged, no row is rewritten; a change rewrites its own row.
  FileInfo again = cached;
  cache_->setInfo(again);
  again.setInode(977);
  cache_->setInfo(again);
  EXPECT_EQ("1|1|7||Invoice 42\n2|1|10||2019-03-07 14:05:09.123456789\n3|1|11||977\n",
            sql("SELECT * FROM file_obj_value;"));

  EXPECT_FALSE(cache_->getInfo("/Users/ann/Pictures/other.png"));
}

TEST_F(DiscoveryCache, RecordWithARowIdUpdatesItsRowAndKeyComesFromTheName) {
  cache_->setInfo(record("/a.png", "", "old text"));
  std::unique_ptr<IFileInfo> found = cache_->getInfo("/a.png");
  ASSERT_TRUE(found);
  FileInfo changed = dynamic_cast<const FileInfo&>(*found);
  changed.setFileName("/b.png");
  changed.setHashKey(0);
  changed.setLastWriteTime("2020-01-01 00:00:00");
  changed.setFileSize(99);
  changed.setMimeType("image/tiff");
  changed.setScanCount(4);
  changed.setScanDate("2020-01-02 00:00:00");
  changed.setContentHash("abc");
  changed.setOcrText("new text");
  cache_->setInfo(changed);
  EXPECT_EQ("1|" + std::to_string(qvp::pathHashKey("/b.png")) +
                "|/b.png|2020-01-01 00:00:00|99|0|33188|image/tiff|4|2020-01-02 00:00:00|abc\n",
            sql("SELECT * FROM file_obj;"));
  EXPECT_EQ("1|1|7||new text\n", sql("SELECT * FROM file_obj_value;"));

  // A record's own non-zero key is written as it is.
  changed.setHashKey(77);
  EXPECT_TRUE(cache_->updateRecord(changed));
  EXPECT_EQ("77\n", sql("SELECT hash_key FROM file_obj;"));
  EXPECT_EQ(2, cache_->addRecord(record("/c.png")));
}

TEST_F(DiscoveryCache, PathsThatDifferOnlyInCaseAreTwoRecords) {
  cache_->setInfo(record("/Users/ann/Scan.png", "", "upper"));
  cache_->setInfo(record("/Users/ann/scan.png", "", "lower"));
  EXPECT_EQ("2\n", sql("SELECT count(*) FROM file_obj;"));
  EXPECT_EQ("upper", cache_->getInfo("/Users/ann/Scan.png")->getProperty(scan_persist::FILE_PROPERTY_OCR_TEXT));
  EXPECT_EQ("lower", cache_->getInfo("/Users/ann/scan.png")->getProperty(scan_persist::FILE_PROPERTY_OCR_TEXT));
  EXPECT_FALSE(cache_->getInfo("/USERS/ANN/SCAN.PNG"));
}

TEST_F(DiscoveryCache, EmptiedTextDeletesItsRowAndStoringAgainAddsNone) {
  cache_->setInfo(record("/a.png", "", "some text"));
  std::unique_ptr<IFileInfo> found = cache_->getInfo("/a.png");
  found->setProperty(scan_persist::FILE_PROPERTY_OCR_TEXT, "");
  cache_->setInfo(*found);
  EXPECT_EQ("0\n", sql("SELECT count(*) FROM file_obj_value;"));
  cache_->setInfo(*found);
  EXPECT_EQ("0\n", sql("SELECT count(*) FROM file_obj_value;"));
  EXPECT_EQ("", cache_->getInfo("/a.png")->getProperty(scan_persist::FILE_PROPERTY_OCR_TEXT));
  EXPECT_EQ("1\n", sql("SELECT count(*) FROM file_obj;"));
}

TEST_F(DiscoveryCache, RecordFetchedByHashCarriesNoTextAndStoredAgainLosesIt) {
  cache_->setInfo(record("/a.png", "900150983cd24fb0d6963f7d28e17f72", "recognised text"));
  std::unique_ptr<FileInfo> byHash = cache_->getBasicInfoByHash("900150983cd24fb0d6963f7d28e17f72");
  ASSERT_TRUE(byHash);
  EXPECT_EQ("/a.png", byHash->fileName());
  EXPECT_EQ("", byHash->ocrText());
  EXPECT_EQ("1\n", sql("SELECT count(*) FROM file_obj_value;"));
  cache_->setInfo(*byHash);
  EXPECT_EQ("0\n", sql("SELECT count(*) FROM file_obj_value;"));
  EXPECT_FALSE(cache_->getBasicInfoByHash("00000000000000000000000000000000"));
}

TEST_F(DiscoveryCache, HashesLookedUpTogetherAnswerInTheirOrderWithTheirCounts) {
  cache_->setInfo(record("/first.png", "900150983cd24fb0d6963f7d28e17f72"));
  cache_->setInfo(record("/second.png", "900150983cd24fb0d6963f7d28e17f72"));
  cache_->setInfo(record("/memo.txt", "d41d8cd98f00b204e9800998ecf8427e"));
  const auto found = cache_->getBasicInfoByHashes(
      {"d41d8cd98f00b204e9800998ecf8427e", "00000000000000000000000000000000", "900150983cd24fb0d6963f7d28e17f72",
       "d41d8cd98f00b204e9800998ecf8427e"});
  ASSERT_EQ(4u, found.size());
  ASSERT_TRUE(found[0].info);
  EXPECT_EQ("/memo.txt", found[0].info->fileName());
  EXPECT_EQ(1, found[0].count);
  EXPECT_FALSE(found[1].info);
  EXPECT_EQ(0, found[1].count);
  ASSERT_TRUE(found[2].info);
  EXPECT_EQ(2, found[2].count);
  ASSERT_TRUE(found[3].info);
  EXPECT_EQ("/memo.txt", found[3].info->fileName());
  // The caller tells of duplicates where it uses them.
  EXPECT_EQ(std::string::npos, log().find("multiple cached items"));
  EXPECT_TRUE(cache_->getBasicInfoByHashes({}).empty());
}

TEST_F(DiscoveryCache, DuplicateContentsGiveOneRecordAndAWarning) {
  cache_->setInfo(record("/first.png", "900150983cd24fb0d6963f7d28e17f72"));
  cache_->setInfo(record("/second.png", "900150983cd24fb0d6963f7d28e17f72"));
  std::unique_ptr<FileInfo> byHash = cache_->getBasicInfoByHash("900150983cd24fb0d6963f7d28e17f72");
  ASSERT_TRUE(byHash);
  EXPECT_TRUE(byHash->fileName() == "/first.png" || byHash->fileName() == "/second.png") << byHash->fileName();
  EXPECT_NE(std::string::npos,
            log().find("WARN   multiple cached items found for hash: 900150983cd24fb0d6963f7d28e17f72, using first"));
}

TEST_F(DiscoveryCache, TwoRowsOfOnePathAreReportedAndTheFirstIsUsed) {
  cache_->setInfo(record("/a.png", "first"));
  const std::string key = std::to_string(qvp::pathHashKey("/a.png"));
  sql("INSERT INTO file_obj (hash_key, file_name, last_write_time, mime_type, content_hash) VALUES (" + key +
      ", '/a.png', '2001-01-01 00:00:00', 'text/plain', 'second');");
  const std::unique_ptr<IFileInfo> found = cache_->getInfo("/a.png");
  ASSERT_TRUE(found);
  EXPECT_EQ("first", found->getProperty(scan_persist::FILE_PROPERTY_CONTENT_HASH));
  EXPECT_NE(std::string::npos, log().find("ERROR  Database is inconsistent 2 cached items found for file: /a.png"));
}

TEST_F(DiscoveryCache, ValueRowsOfOtherPropertiesAreLoggedAndIgnored) {
  cache_->setInfo(record("/a.png", "", "text"));
  sql("INSERT INTO file_obj_value (file_id, attribute_id, attribute_name, string_val) VALUES (1, 12, 'colour', 'red');");
  const std::unique_ptr<IFileInfo> found = cache_->getInfo("/a.png");
  ASSERT_TRUE(found);
  EXPECT_EQ("text", found->getProperty(scan_persist::FILE_PROPERTY_OCR_TEXT));
  EXPECT_NE(std::string::npos, log().find("INFO   Unexpected file property: 12 or 'colour', value: 'red'"));
  // Stored again, a row of no property has an empty value: it goes.
  cache_->setInfo(*found);
  EXPECT_EQ("7|text\n", sql("SELECT attribute_id, string_val FROM file_obj_value;"));
}

TEST_F(DiscoveryCache, CleanUpDropsRecordsNotScannedForAWeekWithTheirText) {
  const std::string passStart = "2026-12-16 07:00:00";
  struct Case {
    const char* path;
    std::string scanDate;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"/eight-days.png", shifted(passStart, -8 * 86400), false},
      {"/six-days.png", shifted(passStart, -6 * 86400), true},
      {"/never-scanned.png", "", false},
      {"/just-before-a-week.png", shifted(passStart, -7 * 86400 - 1), false},
      {"/exactly-a-week.png", shifted(passStart, -7 * 86400), true},
      {"/this-pass.png", passStart, true},
  };
  for (const Case& c : cases) {
    FileInfo info = record(c.path, "", std::string("text of ") + c.path);
    info.setScanDate(c.scanDate);
    cache_->setInfo(info);
  }
  EXPECT_TRUE(cache_->removeStaleRecords(passStart));
  std::string kept;
  std::string keptText;
  for (const Case& c : cases) {
    EXPECT_EQ(c.kept, static_cast<bool>(cache_->getInfo(c.path))) << c.path;
    if (c.kept) kept += std::string(c.path) + "\n";
    if (c.kept) keptText += std::string("text of ") + c.path + "\n";
  }
  EXPECT_EQ(kept, sql("SELECT file_name FROM file_obj ORDER BY id;"));
  EXPECT_EQ(keptText, sql("SELECT string_val FROM file_obj_value ORDER BY id;"));
}

TEST_F(DiscoveryCache, CleanUpThatCannotDeleteIsReported) {
  sql("DROP TABLE file_obj;");
  EXPECT_FALSE(cache_->removeStaleRecords("2026-12-16 07:00:00"));
  EXPECT_NE(std::string::npos,
            log().find("ERROR  OCR: could not delete the files that don't exist anymore on PC from the database"));
}

// Waits until the clock that stamps change times has passed the change time of
// `path`, so that a change made now gets a later one.
void letTheChangeClockPass(const std::string& path) {
  struct stat status;
  ASSERT_EQ(lstat(path.c_str(), &status), 0);
  for (int i = 0; i < 1000; ++i) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (now.tv_sec > status.st_ctim.tv_sec ||
        (now.tv_sec == status.st_ctim.tv_sec && now.tv_nsec > status.st_ctim.tv_nsec)) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST_F(DiscoveryCache, CachedRecordMatchesItsFileOnlyWhileNobodyReplacedOrRewroteIt) {
  const char KEPT_TIME[] = "@1551967509";
  auto setTime = [](const std::string& path, const char* time) {
    ASSERT_EQ(0, qvp_test::runToEnd("/usr/bin/touch", {"-d", time, path}).exitCode);
  };
  struct Case {
    const char* name;
    // Changes the file at the agent's path given (if at all), keeping its time or not.
    std::function<void(const std::string&)> change;
    bool matches;
  };
  const Case cases[] = {
      {"left alone", [](const std::string&) {}, true},
      {"rewritten with another size, its time set back",
       [&](const std::string& absolute) {
         root_.writeFile(absolute, "rewritten, longer");
         setTime(root_.path(absolute), KEPT_TIME);
       },
       false},
      {"rewritten with the same size, its time set back",
       [&](const std::string& absolute) {
         root_.writeFile(absolute, "ORIGINAL");
         setTime(root_.path(absolute), KEPT_TIME);
       },
       false},
      {"replaced by a file of the same size and time",
       [&](const std::string& absolute) {
         root_.writeFile("/Users/ann/replacement.png", "replaced");
         setTime(root_.path("/Users/ann/replacement.png"), KEPT_TIME);
         ASSERT_EQ(0, rename(root_.path("/Users/ann/replacement.png").c_str(), root_.path(absolute).c_str()));
       },
       false},
      {"given another time", [&](const std::string& absolute) { setTime(root_.path(absolute), "@1551967510"); },
       false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string absolute = "/Users/ann/a" + std::to_string(n++) + ".png";
    const std::string path = root_.path(absolute);
    root_.writeFile(absolute, "original");
    setTime(path, KEPT_TIME);
    FileInfo stored;
    stored.updateFromPath(path);
    cache_->setInfo(stored);
    letTheChangeClockPass(path);

    c.change(absolute);
    FileInfo fresh;
    fresh.updateFromPath(path);
    const std::unique_ptr<IFileInfo> cached = cache_->getInfo(path);
    ASSERT_TRUE(cached);
    EXPECT_EQ(*cached == fresh, c.matches);
  }

  // A record stored before change times were kept matches its file no more.
  root_.writeFile("/Users/ann/older.png", "original");
  qvp::DbFile older;
  older.updateWithData(root_.path("/Users/ann/older.png").c_str(), -1);
  cache_->setInfo(FileInfo(older));
  FileInfo fresh;
  fresh.updateFromPath(root_.path("/Users/ann/older.png"));
  EXPECT_FALSE(*cache_->getInfo(root_.path("/Users/ann/older.png")) == fresh);
}

// A record of another kind, which the cache cannot store.
class OtherRecord : public IFileInfo {
 public:
  std::string getProperty(scan_persist::FileProperty) const override { return "/x"; }
  void setProperty(scan_persist::FileProperty, const std::string&) override {}
  bool operator==(const IFileInfo&) const override { return false; }
};

TEST_F(DiscoveryCache, OnlyItsOwnRecordsAreStored) {
  cache_->setInfo(OtherRecord());
  EXPECT_EQ("0\n", sql("SELECT count(*) FROM file_obj;"));
  EXPECT_NE(std::string::npos, log().find("ERROR  PersistentScanCache::setInfo is implemented just for FileInfo !"));
}

TEST_F(DiscoveryCache, DatabaseThatCannotBeOpenedFindsNothingAndKeepsNothing) {
  PersistentScanCache missing(root_.path("/no/such/folder"));
  missing.setInfo(record("/a.png", "abc", "text"));
  EXPECT_FALSE(missing.getInfo("/a.png"));
  EXPECT_FALSE(missing.getBasicInfoByHash("abc"));
  EXPECT_EQ(0, missing.addRecord(record("/a.png")));
  EXPECT_FALSE(missing.updateRecord(record("/a.png")));
  EXPECT_FALSE(missing.removeStaleRecords("2026-12-16 07:00:00"));
}

TEST_F(DiscoveryCache, DamagedDatabaseIsMovedAsideOwnerOnlyAndMadeAnew) {
  const std::string folder = root_.path("/private/etc/qvp/");
  struct Case {
    const char* name;
    std::function<void()> damage;
  };
  const Case cases[] = {
      {"no database at all",
       [&] { root_.writeFile("/private/etc/qvp/discovery.db", std::string(8192, 'x')); }},
      {"a damaged page",
       [&] {
         for (int i = 0; i < 40; ++i) {
           cache_->setInfo(record("/f" + std::to_string(i) + ".png", "h", std::string(400, 'a' + i % 26)));
         }
         cache_.reset();
         std::string content = qvp_test::contentOf(databasePath());
         ASSERT_GT(content.size(), 3 * 4096u);
         for (size_t at = 4096; at < content.size(); at += 4096) content.replace(at, 64, std::string(64, '\x7f'));
         root_.writeFile("/private/etc/qvp/discovery.db", content);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cache_.reset(new PersistentScanCache(folder));
    c.damage();
    cache_.reset();
    // One earlier damaged file lies there already; only the newest is kept.
    root_.writeFile("/private/etc/qvp/discovery.db.corrupt-20190307-140509", "older");
    const size_t logBefore = log().size();
    cache_.reset(new PersistentScanCache(folder));

    std::vector<std::string> aside;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("discovery.db.corrupt-", 0) == 0) aside.push_back(name);
    }
    ASSERT_EQ(aside.size(), 1u) << ::testing::PrintToString(aside);
    EXPECT_NE(aside[0], "discovery.db.corrupt-20190307-140509");
    struct stat status;
    ASSERT_EQ(stat((folder + aside[0]).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    const std::string logged = log().substr(logBefore);
    EXPECT_EQ(logged.find("ERROR"), logged.rfind("ERROR")) << "one ERROR line\n" << logged;
    EXPECT_NE(logged.find("ERROR  " + databasePath() + " is damaged"), std::string::npos) << logged;
    EXPECT_NE(logged.find("moved aside as " + aside[0] + " and created anew"), std::string::npos) << logged;

    cache_->setInfo(record("/after.png", "", "text"));
    ASSERT_TRUE(cache_->getInfo("/after.png"));
    EXPECT_EQ(cache_->getInfo("/after.png")->getProperty(scan_persist::FILE_PROPERTY_OCR_TEXT), "text");
    EXPECT_EQ("ok\n", sql("PRAGMA quick_check;"));
    qvp_test::removeTree(folder + aside[0]);
  }
}

TEST_F(DiscoveryCache, SoundDatabaseIsKeptAsItIs) {
  cache_->setInfo(record("/kept.png", "", "text"));
  cache_.reset(new PersistentScanCache(root_.path("/private/etc/qvp")));
  EXPECT_TRUE(cache_->getInfo("/kept.png"));
  EXPECT_EQ(log().find("damaged"), std::string::npos) << log();
}

TEST_F(DiscoveryCache, SoundDatabaseHeldUnderAnExclusiveLockAtOpenIsKept) {
  const std::string folder = root_.path("/private/etc/qvp/");
  cache_->setInfo(record("/kept.png", "", "text"));
  cache_.reset();
  qvp_test::SqliteReader holder(databasePath());
  ASSERT_EQ("1", holder.ask("BEGIN EXCLUSIVE;\nSELECT count(*) FROM file_obj;\n")) << "the lock is held";
  const size_t logBefore = log().size();

  std::future<PersistentScanCache*> opened =
      std::async(std::launch::async, [folder] { return new PersistentScanCache(folder); });
  // Released once the check has met the lock: the cache's own statements wait
  // for it meanwhile, as for any lock.
  const bool warned = qvp_test::waitUntil(
      [&] { return log().find("is locked by another process", logBefore) != std::string::npos; }, 20000);
  holder.send("COMMIT;\n");
  EXPECT_EQ(0, holder.finish());
  cache_.reset(opened.get());

  EXPECT_TRUE(warned);
  const std::string logged = log().substr(logBefore);
  EXPECT_NE(logged.find("WARN   " + databasePath() + " is locked by another process: kept as it is"),
            std::string::npos)
      << logged;
  EXPECT_EQ(logged.find("damaged"), std::string::npos) << logged;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    EXPECT_EQ(entry.path().filename().string().find("corrupt"), std::string::npos) << entry.path();
  }
  ASSERT_TRUE(cache_->getInfo("/kept.png"));
  EXPECT_EQ("text", cache_->getInfo("/kept.png")->getProperty(scan_persist::FILE_PROPERTY_OCR_TEXT));
}

TEST_F(DiscoveryCache, WriteWaitsForAReaderInAnotherProcess) {
  cache_->setInfo(record("/before.png"));
  qvp_test::SqliteReader reader(databasePath());
  ASSERT_EQ("1", reader.ask("BEGIN;\nSELECT count(*) FROM file_obj;\n")) << "the reader holds its lock";

  const auto start = std::chrono::steady_clock::now();
  std::thread release([&reader] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    reader.send("COMMIT;\n");
  });
  cache_->setInfo(record("/during.png", "", "text"));
  const auto waited = std::chrono::steady_clock::now() - start;
  release.join();
  EXPECT_EQ(0, reader.finish());

  EXPECT_GE(waited, std::chrono::milliseconds(250)) << "the write waited for the reader";
  EXPECT_TRUE(cache_->getInfo("/during.png"));
  EXPECT_EQ("/before.png\n/during.png\n", sql("SELECT file_name FROM file_obj ORDER BY id;"));
  EXPECT_EQ("1\n", sql("SELECT count(*) FROM file_obj_value;"));
  EXPECT_EQ(std::string::npos, log().find("Failed to execute statement"));
}

}  // namespace
