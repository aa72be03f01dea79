#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "db/DbTestSupport.h"
#include "src/db/DbConnection.h"
#include "src/db/DbSchema.h"
#include "support/TempRoot.h"

namespace {

using qvp::DbConnection;
using qvp::DbObjectInfo;
using qvp::DbSchema;
using qvp_test::countOf;
using qvp_test::databasePath;
using qvp_test::runSqliteTool;
using qvp_test::TempRoot;

const std::vector<std::string> MAIN_TABLES = {
    "device_rights",     "devices",  "events_log",     "shadowing_events", "file_rights",
    "offline_passwords", "settings", "event_sequence", "cf_settings",      "cf_list"};

std::string storedSql(const std::string& path, const std::string& name) {
  return runSqliteTool(path, "select sql from sqlite_master where name='" + name + "';");
}

std::string storedInstanceId(const std::string& path) {
  return runSqliteTool(path, "select val || '|' || type from settings where key='instanceId';");
}

bool isDigits(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
  }
  return true;
}

TEST(DbSchema, FreshDatabaseGetsTheTenTablesInOrderLoggedOneByOne) {
  TempRoot root;
  root.enableLog();
  const std::string path = databasePath(root);
  {
    DbConnection connection(path);
    ASSERT_TRUE(connection.isConnected());
  }
  std::string expectedNames;
  for (const std::string& name : MAIN_TABLES) expectedNames += name + "\n";
  EXPECT_EQ(runSqliteTool(path,
                          "select name from sqlite_master where type='table' and name not like 'sqlite%' "
                          "order by rowid;"),
            expectedNames);

  const std::string log = root.logText();
  for (const std::string& name : MAIN_TABLES) {
    EXPECT_EQ(countOf(log, "INFO   Created table: " + name + " ["), 1u) << name;
  }
  EXPECT_EQ(countOf(log, "does not match"), 0u);
}

TEST(DbSchema, StoredDefinitionsAreTheListedTexts) {
  TempRoot root;
  const std::string path = databasePath(root);
  { DbConnection connection(path); }
  size_t count = 0;
  for (const DbObjectInfo* object = DbSchema::dbSchema_; object->name != nullptr; ++object, ++count) {
    EXPECT_STREQ(object->type, "table");
    std::string expected = object->createSql;
    // SQLite keeps the text without its semicolon and with the leading keywords
    // in upper case.
    ASSERT_EQ(expected.back(), ';');
    expected.pop_back();
    for (size_t i = 0; i < std::string("create table").size(); ++i) expected[i] = std::toupper(expected[i]);
    EXPECT_EQ(storedSql(path, object->name), expected + "\n") << object->name;
  }
  EXPECT_EQ(count, MAIN_TABLES.size());
  EXPECT_EQ(storedSql(path, "settings"),
            "CREATE TABLE settings (\nkey TEXT NOT NULL PRIMARY KEY,\nval TEXT NOT "
            "NULL,\ntype TEXT NULL\n)\n");
}

TEST(DbSchema, ReopeningCreatesNothingDropsNothingAndKeepsTheInstanceId) {
  TempRoot root;
  root.enableLog();
  const std::string path = databasePath(root);
  { DbConnection connection(path); }
  const std::string firstId = storedInstanceId(path);
  runSqliteTool(path,
                "insert into devices (device_type,vendor_id,product_id,serial_number) values (1,2,3,'s');"
                "insert into cf_settings (name) values ('n');"
                "insert into cf_list values (1,'x');"
                "insert into events_log (event_type,event_time,field_size) values (5,'2020-01-01',0);");
  const size_t logMark = root.logText().size();
  { DbConnection connection(path); }

  const std::string log = root.logText().substr(logMark);
  EXPECT_EQ(countOf(log, "Created table"), 0u) << log;
  EXPECT_EQ(countOf(log, "does not match"), 0u) << log;
  EXPECT_EQ(countOf(log, "DB instance ID initialized"), 0u) << log;
  EXPECT_EQ(runSqliteTool(path,
                          "select (select count(*) from devices) || (select count(*) from cf_settings) || "
                          "(select count(*) from cf_list) || (select count(*) from events_log);"),
            "1111\n");
  EXPECT_EQ(storedInstanceId(path), firstId);
}

TEST(DbSchema, TableWhoseWordsDifferIsDroppedAndRecreatedEmpty) {
  struct Case {
    const char* description;
    const char* table;
    const char* storedCreate;
    const char* insert;
    bool kept;
  };
  const Case cases[] = {
      {"extra column", "devices",
       "CREATE TABLE devices (device_type INTEGER NOT NULL, vendor_id INTEGER NOT NULL, product_id INTEGER NOT NULL, "
       "serial_number TEXT NOT NULL, access_right INTEGER DEFAULT '0' NOT NULL, connected INTEGER DEFAULT '0' NOT "
       "NULL, vendor_name TEXT NULL, product_name TEXT NULL, description TEXT NULL, device_size INTEGER DEFAULT '0' "
       "NULL, user_description TEXT NULL, device_class TEXT NULL, device_data TEXT NULL, last_connect_time "
       "TIMESTAMP NULL, extra TEXT NULL, PRIMARY KEY (device_type,vendor_id,product_id,serial_number))",
       "insert into devices (device_type,vendor_id,product_id,serial_number) values (1,2,3,'s');", false},
      {"missing column", "file_rights",
       "CREATE TABLE file_rights (item_type INTEGER DEFAULT '1' NOT NULL, item_name TEXT NOT NULL, access_right "
       "INTEGER DEFAULT '1' NOT NULL)",
       "insert into file_rights (item_name) values ('f');", false},
      {"renamed column", "offline_passwords",
       "CREATE TABLE offline_passwords (password TEXT NOT NULL PRIMARY KEY, created INTEGER NOT NULL, device_info "
       "TEXT NULL, is_global INTEGER DEFAULT '0')",
       "insert into offline_passwords (password, created) values ('p', 1);", false},
      {"changed default number", "file_rights",
       "CREATE TABLE file_rights (item_type INTEGER DEFAULT '2' NOT NULL, item_name TEXT NOT NULL, item_data TEXT "
       "NULL, access_right INTEGER DEFAULT '1' NOT NULL)",
       "insert into file_rights (item_name) values ('f');", false},
      {"blanks, line breaks and letter case", "event_sequence",
       "create   table EVENT_SEQUENCE(seq_name text not null primary key,\n\n  SEQ_VAL integer NOT NULL)",
       "insert into event_sequence values ('q', 1);", true},
      {"quotes and parentheses", "file_rights",
       "CREATE TABLE \"file_rights\" (item_type INTEGER DEFAULT 1 NOT NULL, item_name TEXT NOT NULL, item_data "
       "TEXT NULL, access_right INTEGER DEFAULT (1) NOT NULL)",
       "insert into file_rights (item_name) values ('f');", true},
  };
  for (const Case& testCase : cases) {
    TempRoot root;
    root.enableLog();
    const std::string path = databasePath(root);
    { DbConnection connection(path); }
    const std::string table = testCase.table;
    runSqliteTool(path, "DROP TABLE " + table + "; " + testCase.storedCreate + ";");
    runSqliteTool(path, testCase.insert);
    const std::string before = storedSql(path, table);
    const size_t logMark = root.logText().size();
    { DbConnection connection(path); }

    const std::string log = root.logText().substr(logMark);
    const std::string rows = runSqliteTool(path, "select count(*) from " + table + ";");
    if (testCase.kept) {
      EXPECT_EQ(countOf(log, "does not match"), 0u) << testCase.description;
      EXPECT_EQ(countOf(log, "Created table"), 0u) << testCase.description;
      EXPECT_EQ(rows, "1\n") << testCase.description;
      EXPECT_EQ(storedSql(path, table), before) << testCase.description;
    } else {
      EXPECT_EQ(countOf(log, "WARN   Table: " + table + " does not match ["), 1u) << testCase.description << log;
      EXPECT_EQ(countOf(log, "INFO   Created table: " + table + " ["), 1u) << testCase.description;
      EXPECT_EQ(countOf(log, "Created table"), 1u) << testCase.description;
      EXPECT_EQ(rows, "0\n") << testCase.description;
      bool mismatch = true;
      DbConnection check(path);
      for (const DbObjectInfo* object = DbSchema::dbSchema_; object->name != nullptr; ++object) {
        if (table == object->name) {
          EXPECT_TRUE(DbSchema::objectExists(check, object->name, object->createSql, mismatch));
        }
      }
      EXPECT_FALSE(mismatch) << testCase.description;
    }
  }
}

TEST(DbSchema, LowerCaseContentFilterTextsAreNotRepaired) {
  TempRoot root;
  root.enableLog();
  const std::string path = databasePath(root);
  // The tables as the agent's own lower-case texts create them, with a row each.
  runSqliteTool(path, std::string(DbSchema::dbSchema_[8].createSql) + DbSchema::dbSchema_[9].createSql +
                          "insert into cf_settings (name) values ('n'); insert into cf_list values (7,'v');");
  { DbConnection connection(path); }
  const std::string log = root.logText();
  EXPECT_EQ(countOf(log, "cf_settings does not match"), 0u) << log;
  EXPECT_EQ(countOf(log, "cf_list does not match"), 0u) << log;
  EXPECT_EQ(countOf(log, "Created table: cf_"), 0u) << log;
  EXPECT_EQ(runSqliteTool(path, "select name, setting_type from cf_settings; select * from cf_list;"),
            "n|scalar\n7|v\n");
}

TEST(DbSchema, ObjectsOutsideTheListAreLeftAlone) {
  TempRoot root;
  const std::string path = databasePath(root);
  runSqliteTool(path, "create table extra (a); insert into extra values (1);");
  { DbConnection connection(path); }
  EXPECT_EQ(runSqliteTool(path, "select count(*) from extra;"), "1\n");
}

TEST(DbSchema, OwnListIsCheckedInOrderWithoutAnInstanceId) {
  static const DbObjectInfo OBJECTS[] = {
      {"jobs", "table", "CREATE TABLE jobs (id INTEGER PRIMARY KEY, name TEXT);"},
      {"jobs_by_name", "index", "CREATE INDEX jobs_by_name ON jobs (name);"},
      {nullptr, nullptr, nullptr},
  };
  TempRoot root;
  root.enableLog();
  const std::string path = root.dir() + "/jobs.db";
  runSqliteTool(path,
                "CREATE TABLE jobs (id INTEGER PRIMARY KEY, name TEXT); CREATE INDEX jobs_by_name ON jobs (id);"
                "insert into jobs values (1, 'a');");
  DbConnection connection(path, OBJECTS);
  ASSERT_TRUE(connection.isConnected());

  const std::string log = root.logText();
  EXPECT_EQ(countOf(log, "Table: jobs_by_name does not match"), 1u) << log;
  EXPECT_EQ(countOf(log, "Created table: jobs_by_name"), 1u) << log;
  EXPECT_EQ(countOf(log, "Table: jobs does not match"), 0u) << log;
  EXPECT_EQ(storedSql(path, "jobs_by_name"), "CREATE INDEX jobs_by_name ON jobs (name)\n");
  EXPECT_EQ(runSqliteTool(path, "select count(*) from jobs;"), "1\n");
  EXPECT_EQ(runSqliteTool(path, "select count(*) from sqlite_master where name='settings';"), "0\n");
  EXPECT_TRUE(DbSchema::initializeSchema(connection, OBJECTS));
}

TEST(DbSchema, FailedCreateIsCountedAndTheNextObjectStillMade) {
  static const DbObjectInfo OBJECTS[] = {
      {"broken", "table", "CREATE TABLE broken (;"},
      {"fine", "table", "CREATE TABLE fine (a INTEGER);"},
      {nullptr, nullptr, nullptr},
  };
  TempRoot root;
  root.enableLog();
  const std::string path = root.dir() + "/own.db";
  DbConnection connection(path, OBJECTS);
  ASSERT_TRUE(connection.isConnected());
  const size_t logMark = root.logText().size();
  EXPECT_FALSE(DbSchema::initializeSchema(connection, OBJECTS));
  const std::string log = root.logText().substr(logMark);
  EXPECT_EQ(countOf(log, "ERROR  Failed to create table: broken ["), 1u) << log;
  EXPECT_EQ(countOf(log, "Created table: fine"), 0u) << log;
  EXPECT_EQ(runSqliteTool(path, "select name from sqlite_master;"), "fine\n");
}

TEST(DbSchema, ObjectExistsReportsMissingAndMismatch) {
  TempRoot root;
  const std::string path = databasePath(root);
  DbConnection connection(path);
  bool mismatch = true;
  EXPECT_FALSE(DbSchema::objectExists(connection, "no_such_table", "CREATE TABLE no_such_table (a);", mismatch));
  EXPECT_FALSE(mismatch);
  EXPECT_TRUE(DbSchema::objectExists(connection, "cf_list", "CREATE TABLE cf_list (other INTEGER);", mismatch));
  EXPECT_TRUE(mismatch);
  EXPECT_TRUE(DbSchema::objectExists(connection, "cf_list", DbSchema::dbSchema_[9].createSql, mismatch));
  EXPECT_FALSE(mismatch);
}

TEST(DbSchema, CompareQueriesLooksOnlyAtWordCharacters) {
  struct Case {
    const char* first;
    const char* second;
    bool equal;
  };
  const Case cases[] = {
      {"CREATE TABLE a (x INTEGER)", "create table a(x integer);", true},
      {"a  b\nc", "abc", true},
      {"DEFAULT '0'", "DEFAULT 0", true},
      {"f(a, b)", "F A B", true},
      {"", " ;()", true},
      {"a_b", "ab", false},
      {"abc", "abcd", false},
      {"abcd", "abc", false},
      {"x INTEGER", "x TEXT", false},
      {"DEFAULT 0", "DEFAULT 1", false},
  };
  for (const Case& testCase : cases) {
    EXPECT_EQ(DbSchema::compareQueries(testCase.first, testCase.second), testCase.equal)
        << "\"" << testCase.first << "\" vs \"" << testCase.second << "\"";
  }
}

TEST(DbSchema, FreshInstanceIdIsADecimalNumberWithEmptyType) {
  TempRoot root;
  root.enableLog();
  const std::string path = databasePath(root);
  { DbConnection connection(path); }
  const std::string stored = storedInstanceId(path);
  ASSERT_GE(stored.size(), 3u);
  ASSERT_EQ(stored.substr(stored.size() - 2), "|\n");
  const std::string id = stored.substr(0, stored.size() - 2);
  EXPECT_TRUE(isDigits(id)) << id;
  EXPECT_LE(id.size(), 20u);
  EXPECT_EQ(countOf(root.logText(), "INFO   DB instance ID initialized to: " + id + " ["), 1u) << root.logText();
}

TEST(DbSchema, InstanceIdIsKeptOnlyWhenMadeOfDigits) {
  struct Case {
    const char* stored;
    bool kept;
  };
  const Case cases[] = {
      {"12345", true}, {"0007", true},  {"18446744073709551615", true}, {"12a45", false}, {"abc", false},
      {"", false},     {" 123", false},
  };
  for (const Case& testCase : cases) {
    TempRoot root;
    const std::string path = databasePath(root);
    { DbConnection connection(path); }
    runSqliteTool(path, std::string("update settings set val='") + testCase.stored + "' where key='instanceId';");
    DbConnection connection(path);
    std::string id = "left over";
    EXPECT_TRUE(DbSchema::assureInstallInstanceId(connection, id)) << testCase.stored;
    if (testCase.kept) {
      EXPECT_EQ(id, testCase.stored);
    } else {
      EXPECT_TRUE(isDigits(id)) << testCase.stored << " became " << id;
      EXPECT_NE(id, testCase.stored);
    }
    EXPECT_EQ(storedInstanceId(path), id + "|\n") << testCase.stored;
  }
}

}  // namespace
