#include "src/dlp/cap/data_at_rest/DbFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "db/DbTestSupport.h"
#include "src/db/DbConnection.h"
#include "src/db/DbStatement.h"
#include "support/ChildProcess.h"
#include "support/TempRoot.h"

namespace {

using qvp::DbFile;
using qvp_test::TempRoot;

// A database whose schema the test makes itself.
const qvp::DbObjectInfo NO_OBJECTS[] = {{nullptr, nullptr, nullptr}};

// zlib.crc32 of each path's bytes, by python3.
std::vector<int64_t> crc32ByPython(const std::vector<std::string>& paths) {
  std::vector<std::string> arguments = {
      "-c", "import os, sys, zlib\nfor p in sys.argv[1:]: print(zlib.crc32(os.fsencode(p)))"};
  arguments.insert(arguments.end(), paths.begin(), paths.end());
  const qvp_test::RunResult run = qvp_test::runToEnd("/usr/bin/python3", arguments);
  std::vector<int64_t> keys;
  size_t start = 0;
  for (size_t end; (end = run.output.find('\n', start)) != std::string::npos; start = end + 1) {
    keys.push_back(std::stoll(run.output.substr(start, end - start)));
  }
  return keys;
}

// `date -u -r` of a file in the record's form.
std::string modificationTimeByDate(const std::string& path) {
  std::string out = qvp_test::runToEnd("/usr/bin/date", {"-u", "-r", path, "+%Y-%m-%d %H:%M:%S"}).output;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(DbFile, HashKeyIsTheCrc32OfThePathBytes) {
  const std::vector<std::string> paths = {"", "/", "/Users/ann/Documents/report.docx", "/Users/Ann/Documents/report.docx",
                                          "/tmp/caf\xc3\xa9", "/tmp/raw\xff\x01name",
                                          std::string(5000, 'p')};
  const std::vector<int64_t> expected = crc32ByPython(paths);
  ASSERT_EQ(paths.size(), expected.size());
  EXPECT_EQ(0, expected[0]) << "the empty path has key 0";
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(expected[i], qvp::pathHashKey(paths[i])) << i;
    DbFile file;
    file.updateWithData(paths[i].c_str(), -1);
    EXPECT_EQ(expected[i], file.hashKey()) << i;
  }
}

TEST(DbFile, UpdateWithDataReadsTheFileWithoutFollowingALink) {
  TempRoot root;
  root.writeFile("/data/file.txt", "12345");
  ASSERT_EQ(0, qvp_test::runToEnd("/usr/bin/touch", {"-d", "@1551967509", root.path("/data/file.txt")}).exitCode);
  ASSERT_EQ(0, symlink(root.path("/data/file.txt").c_str(), root.path("/data/link").c_str()));

  DbFile file(3);
  file.setDevice(9);
  EXPECT_TRUE(file.updateWithData(root.path("/data/file.txt").c_str(), -1));
  EXPECT_EQ(root.path("/data/file.txt"), file.fileName());
  EXPECT_EQ("2019-03-07 14:05:09", file.lastWriteTime());
  EXPECT_EQ(modificationTimeByDate(root.path("/data/file.txt")), file.lastWriteTime());
  EXPECT_EQ(5, file.fileSize());
  EXPECT_EQ(0, file.device());
  EXPECT_EQ(3, file.scanJobId());

  // The link's own status: its size is the length of the target's path.
  file.updateWithData(root.path("/data/link").c_str(), -1);
  EXPECT_EQ(static_cast<int64_t>(root.path("/data/file.txt").size()), file.fileSize());
}

TEST(DbFile, UnreadablePathKeepsTimeAndSize) {
  DbFile file(7);
  EXPECT_EQ(7, file.scanJobId());
  EXPECT_TRUE(file.updateWithData("/no/such/file/anywhere", -1));
  EXPECT_EQ("/no/such/file/anywhere", file.fileName());
  EXPECT_EQ("", file.lastWriteTime());
  EXPECT_EQ(0, file.fileSize());
}

TEST(DbFile, RecordReadFromATableKeepsItsTimeAndSizeWhenTheFileIsGone) {
  DbFile file;
  file.setLastWriteTime("2020-01-02 03:04:05");
  file.setFileSize(77);
  EXPECT_TRUE(file.updateWithData("/no/such/file/anywhere", -1));
  EXPECT_EQ("2020-01-02 03:04:05", file.lastWriteTime());
  EXPECT_EQ(77, file.fileSize());
}

TEST(DbFile, StatusOrNoneGivesTimeAndSizeOrNothing) {
  DbFile file;
  file.setLastWriteTime("2020-01-02 03:04:05");
  file.setFileSize(77);
  struct stat status = {};
  status.st_mtim.tv_sec = 1551967509;
  status.st_mtim.tv_nsec = 999999999;
  status.st_size = 12;
  file.updateWithStatus("/a/b", &status);
  EXPECT_EQ("/a/b", file.fileName());
  EXPECT_EQ(qvp::pathHashKey("/a/b"), file.hashKey());
  EXPECT_EQ("2019-03-07 14:05:09", file.lastWriteTime());
  EXPECT_EQ(12, file.fileSize());

  file.updateWithStatus("/a/c", nullptr);
  EXPECT_EQ("/a/c", file.fileName());
  EXPECT_EQ("", file.lastWriteTime());
  EXPECT_EQ(0, file.fileSize());
}

TEST(DbFile, UpdateFromDbRowReadsThirteenColumnsByPosition) {
  TempRoot root;
  const std::string path = root.path("/rows.db");
  qvp_test::runSqliteTool(path,
                          "CREATE TABLE cap_file (id INTEGER, hash_key INTEGER, file_name TEXT, last_write_time TEXT, "
                          "file_size INTEGER, device_number INTEGER, file_attributes INTEGER, owner TEXT, "
                          "content_hash TEXT, scan_count INTEGER, scan_job_id INTEGER, threat_count INTEGER, "
                          "scan_date TEXT);"
                          "INSERT INTO cap_file VALUES (9000000000, 4294967295, '/Users/ann/a.txt', "
                          "'2019-03-07 14:05:09', 8000000000, 16777220, 4294967295, 'ann', "
                          "'0cc175b9c0f1b6a831c399e269772661', 3, 7000000000, 2, '2019-03-08 10:00:00');");
  qvp::DbConnection connection(path, NO_OBJECTS);
  qvp::DbStatement select = connection.createStatement("SELECT * FROM cap_file");
  DbFile file;
  ASSERT_TRUE(file.updateFromDbRow(select.uniqueResult()));
  EXPECT_EQ(9000000000, file.rowId());
  EXPECT_EQ(4294967295, file.hashKey());
  EXPECT_EQ("/Users/ann/a.txt", file.fileName());
  EXPECT_EQ("2019-03-07 14:05:09", file.lastWriteTime());
  EXPECT_EQ(8000000000, file.fileSize());
  EXPECT_EQ(16777220, file.device());
  EXPECT_EQ(4294967295u, file.attributes());
  EXPECT_EQ("ann", file.owner());
  EXPECT_EQ("0cc175b9c0f1b6a831c399e269772661", file.contentHash());
  EXPECT_EQ(3, file.scanCount());
  EXPECT_EQ(7000000000, file.scanJobId());
  EXPECT_EQ(2, file.threatCount());
  EXPECT_EQ("2019-03-08 10:00:00", file.scanDate());

  // No further row: nothing read, the record unchanged.
  EXPECT_FALSE(file.updateFromDbRow(select.uniqueResult()));
  EXPECT_EQ("/Users/ann/a.txt", file.fileName());
}

}  // namespace
