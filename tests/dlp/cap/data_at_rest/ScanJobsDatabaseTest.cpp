#include "src/dlp/cap/data_at_rest/ScanJobsDatabase.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "db/DbTestSupport.h"
#include "src/db/DbConnection.h"
#include "support/TempRoot.h"

namespace {

using qvp_test::runSqliteTool;

class ScanJobsDatabase : public ::testing::Test {
 protected:
  std::string path() const { return root.path("/scan_jobs.db"); }
  std::string sql(const std::string& query) const { return runSqliteTool(path(), query); }

  qvp_test::TempRoot root;
};

TEST_F(ScanJobsDatabase, AFreshFileGetsTheEightObjectsWithTheirTexts) {
  { qvp::DbConnection database(path(), qvp::LOCAL_SCAN_JOBS_DB); }
  EXPECT_EQ(sql("select type, name from sqlite_master where name not like 'sqlite_%' order by rowid"),
            "table|cap_file\nindex|idx_cap_file_hash_key\ntable|cap_threat\ntable|scan_job\ntable|dr_action\n"
            "table|file_actions\nview|user_remediation_view\nview|user_remediation_history\n");
  for (const qvp::DbObjectInfo* object = qvp::LOCAL_SCAN_JOBS_DB; object->name != nullptr; ++object) {
    std::string stored = sql(std::string("select sql from sqlite_master where name='") + object->name + "'");
    EXPECT_EQ(stored, std::string(object->createSql) + "\n") << object->name;
  }
  EXPECT_EQ(sql("select sql from sqlite_master where name='cap_file'"),
            "CREATE TABLE cap_file (\nid INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\nhash_key INTEGER NOT NULL,\n"
            "file_name TEXT NOT NULL,\nlast_write_time TIMESTAMP NOT NULL,\nfile_size INTEGER,\n"
            "device_number INTEGER,\nfile_attributes INTEGER,\nowner TEXT DEFAULT NULL,\n"
            "content_hash TEXT DEFAULT NULL,\nscan_count INTEGER DEFAULT 0, /* how many times was this scanned */\n"
            "scan_job_id INTEGER NOT NULL, /* references id in scan_job\nlast job which found this file */\n"
            "threat_count INTEGER DEFAULT 0, /* no. of threats found */\nscan_date TIMESTAMP DEFAULT NULL\n)\n");
  struct stat status;
  ASSERT_EQ(stat(path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u) << "findings keep matched text in clear";
}

TEST_F(ScanJobsDatabase, TheIndexAsDiscoveryRebuildsItIsKeptAtTheNextOpen) {
  { qvp::DbConnection database(path(), qvp::LOCAL_SCAN_JOBS_DB); }
  sql(std::string(qvp::DROP_HASH_KEY_INDEX) + "; " + qvp::CREATE_HASH_KEY_INDEX +
      "; insert into cap_file (hash_key, file_name, last_write_time, scan_job_id) values (1, '/a', '', 1)");
  { qvp::DbConnection database(path(), qvp::LOCAL_SCAN_JOBS_DB); }
  EXPECT_EQ(sql("select sql from sqlite_master where name='idx_cap_file_hash_key'"),
            std::string(qvp::CREATE_HASH_KEY_INDEX) + "\n")
      << "the same words: not rebuilt";
  EXPECT_EQ(sql("select count(*) from cap_file"), "1\n");

  // An index that a stopped discovery left dropped comes back.
  sql(qvp::DROP_HASH_KEY_INDEX);
  { qvp::DbConnection database(path(), qvp::LOCAL_SCAN_JOBS_DB); }
  EXPECT_EQ(sql("select count(*) from sqlite_master where name='idx_cap_file_hash_key'"), "1\n");
}

TEST_F(ScanJobsDatabase, DeletingAFileKeepsItsFindings) {
  { qvp::DbConnection database(path(), qvp::LOCAL_SCAN_JOBS_DB); }
  sql("insert into cap_file (hash_key, file_name, last_write_time, scan_job_id) values (1, '/a', '', 1);"
      "insert into cap_threat (file_id, threat_name, matched_text, policy_name, scan_job_id)"
      " values (1, 'ssn/us', '123-45-6789', 'P', 1);"
      "delete from cap_file where id=1");
  EXPECT_EQ(sql("select file_id, matched_text from cap_threat"), "1|123-45-6789\n");
}

TEST_F(ScanJobsDatabase, TheViewsListPendingAndCompletedActionsPerFinding) {
  { qvp::DbConnection database(path(), qvp::LOCAL_SCAN_JOBS_DB); }
  sql("insert into cap_file (hash_key, file_name, last_write_time, scan_job_id, threat_count) values"
      " (1, '/a', '', 1, 1), (2, '/b', '', 1, 1);"
      "insert into cap_threat (file_id, threat_name, matched_text, scan_job_id) values (1, 'n', 't1', 1),"
      " (2, 'n', 't2', 1);"
      "insert into dr_action (obj_id, action, date_received, completed) values (1, '3', '', 1), (2, '1', '', 0)");
  EXPECT_EQ(sql("select file_name, action, completed from user_remediation_view"), "/b|1|0\n");
  EXPECT_EQ(sql("select file_name, action, completed from user_remediation_history"), "/a|3|1\n");
}

}  // namespace
