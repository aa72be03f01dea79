#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "db/DbTestSupport.h"
#include "src/db/DbConnection.h"
#include "src/db/DbStatement.h"
#include "src/util/DateTime.h"
#include "support/TempRoot.h"

namespace {

using qvp::DbConnection;
using qvp::DbRowProxy;
using qvp::DbStatement;
using qvp_test::databasePath;
using qvp_test::runSqliteTool;
using qvp_test::SETTLE_TIME;
using qvp_test::TempRoot;
using qvp_test::updateInBackground;

TEST(DbStatement, BindsIntegersAndTextAndReadsThemBack) {
  TempRoot root;
  const std::string path = databasePath(root);
  DbConnection connection(path);
  ASSERT_TRUE(connection.executeUpdate("CREATE TABLE t (small INTEGER, big INTEGER, word TEXT, part TEXT);"));
  std::string kept = "borrowed";
  {
    DbStatement insert = connection.createStatement("insert into t values (?,?,?,?);");
    EXPECT_TRUE(insert.setInt(1, std::numeric_limits<int32_t>::min()));
    EXPECT_TRUE(insert.setInt64(2, INT64_C(9007199254740993)));
    EXPECT_TRUE(insert.setText(3, kept.c_str(), -1, false));
    EXPECT_TRUE(insert.setText(4, "abcdef", 3));
    EXPECT_TRUE(insert.execute());
    EXPECT_FALSE(insert.setInt(5, 1));
  }
  EXPECT_EQ(runSqliteTool(path, "select small, big, word, part, typeof(word) from t;"),
            "-2147483648|9007199254740993|borrowed|abc|text\n");

  DbStatement select = connection.createStatement("select small, big, word, part from t where word=?;");
  select.setText(1, "borrowed");
  const DbRowProxy row = select.uniqueResult();
  ASSERT_FALSE(row.isInvalid());
  EXPECT_EQ(row.getInt(0), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(row.getInt64(1), INT64_C(9007199254740993));
  EXPECT_STREQ(row.getText(2), "borrowed");
  EXPECT_STREQ(row.getText(3), "abc");
}

TEST(DbStatement, BoundTextIsDataNotSql) {
  TempRoot root;
  const std::string path = databasePath(root);
  DbConnection connection(path);
  DbStatement insert = connection.createStatement("insert into cf_list values (?,?);");
  insert.setInt(1, 1);
  insert.setText(2, "x'); DROP TABLE devices; --");
  EXPECT_TRUE(insert.execute());
  insert.close();
  EXPECT_EQ(runSqliteTool(path, "select item_val from cf_list; select count(*) from devices;"),
            "x'); DROP TABLE devices; --\n0\n");
}

TEST(DbStatement, NullColumnReadsAsEmptyText) {
  TempRoot root;
  DbConnection connection(databasePath(root));
  DbStatement select = connection.createStatement("select NULL, NULL;");
  const DbRowProxy row = select.uniqueResult();
  ASSERT_FALSE(row.isInvalid());
  ASSERT_NE(row.getText(0), nullptr);
  EXPECT_STREQ(row.getText(0), "");
  EXPECT_EQ(row.getInt(1), 0);
}

TEST(DbStatement, ExecuteAcceptsOnlyStatementsWithoutRows) {
  TempRoot root;
  root.enableLog();
  DbConnection connection(databasePath(root));
  DbStatement insert = connection.createStatement("insert into cf_list values (1,'a');");
  EXPECT_TRUE(insert.execute());
  insert.close();
  DbStatement select = connection.createStatement("select * from cf_list;");
  EXPECT_FALSE(select.execute());
  EXPECT_NE(root.logText().find("WARN   The statement returned data that will be ignored ["), std::string::npos)
      << root.logText();
  select.close();
  DbStatement duplicate = connection.createStatement("insert into cf_list values (1,'a');");
  EXPECT_FALSE(duplicate.execute());
  EXPECT_NE(root.logText().find("ERROR  Failed to execute statement, sqlite error: 19 ["), std::string::npos)
      << root.logText();
}

TEST(DbStatement, IterateWalksEveryRowThenReachesTheEnd) {
  TempRoot root;
  DbConnection connection(databasePath(root));
  ASSERT_TRUE(connection.executeUpdate(
      "insert into cf_list values (1,'a'); insert into cf_list values (2,'b'); insert into cf_list values (3,'c');"));
  DbStatement select = connection.createStatement("select list_id, item_val from cf_list where list_id>=? order by 1;");
  select.setInt(1, 2);
  std::vector<std::string> seen;
  for (DbStatement::Iterator row = select.iterate(); row != select.end(); ++row) {
    seen.push_back(std::to_string((*row).getInt(0)) + (*row).getText(1));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"2b", "3c"}));

  EXPECT_TRUE(select.reset());
  select.setInt(1, 9);
  EXPECT_FALSE(select.iterate() != select.end());
}

// Rows enough to fill several pages of the table `t`.
constexpr int ROWS_ON_SEVERAL_PAGES = 600;

void fillSeveralPages(DbConnection& connection) {
  ASSERT_TRUE(connection.executeUpdate(
      ("CREATE TABLE t (id INTEGER, word TEXT);"
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
       std::to_string(ROWS_ON_SEVERAL_PAGES) +
       ") INSERT INTO t SELECT i, printf('row %040d', i) FROM n;")
          .c_str()));
}

TEST(DbStatement, ReadThatFailsPartWayIsToldFromTheEndOfTheRows) {
  TempRoot root;
  root.enableLog();
  const std::string path = databasePath(root);
  DbConnection connection(path);
  fillSeveralPages(connection);

  DbStatement whole = connection.createStatement("select id from t;");
  int rows = 0;
  for (DbStatement::Iterator row = whole.iterate(); row != whole.end(); ++row) ++rows;
  EXPECT_EQ(rows, ROWS_ON_SEVERAL_PAGES);
  EXPECT_FALSE(whole.stepFailed()) << "the end of the rows is no failure";
  whole.close();
  DbStatement none = connection.createStatement("select id from t where id < 0;");
  EXPECT_TRUE(none.uniqueResult().isInvalid());
  EXPECT_FALSE(none.stepFailed()) << "no row is no failure";
  none.close();

  ASSERT_TRUE(qvp_test::damageLastPageOfTable(path, "t"));
  DbStatement cut = connection.createStatement("select id from t;");
  rows = 0;
  for (DbStatement::Iterator row = cut.iterate(); row != cut.end(); ++row) ++rows;
  EXPECT_GT(rows, 0) << "the pages before the damaged one are read";
  EXPECT_LT(rows, ROWS_ON_SEVERAL_PAGES);
  EXPECT_TRUE(cut.stepFailed());
  EXPECT_NE(root.logText().find("ERROR  Failed to execute statement, sqlite error: 11 ["), std::string::npos)
      << root.logText();
  cut.reset();
  EXPECT_FALSE(cut.stepFailed()) << "a new run starts afresh";
  cut.close();

  // A single-row read that meets the damage is told from one that finds no row.
  DbStatement last = connection.createStatement("select id from t where id = ?;");
  last.setInt(1, ROWS_ON_SEVERAL_PAGES);
  EXPECT_TRUE(last.uniqueResult().isInvalid());
  EXPECT_TRUE(last.stepFailed());
}

TEST(DbStatement, ResetKeepsTheBindings) {
  TempRoot root;
  const std::string path = databasePath(root);
  DbConnection connection(path);
  DbStatement insert = connection.createStatement("insert into cf_list values (?,?);");
  insert.setText(2, "same");
  for (int id = 1; id <= 3; ++id) {
    insert.setInt(1, id);
    EXPECT_TRUE(insert.execute());
    EXPECT_TRUE(insert.reset());
  }
  insert.close();
  EXPECT_EQ(runSqliteTool(path, "select group_concat(list_id || item_val) from cf_list;"), "1same,2same,3same\n");
}

TEST(DbStatement, NullStatementIsHarmless) {
  TempRoot root;
  root.enableLog();
  DbConnection connection(databasePath(root));
  DbStatement statement = connection.createStatement("not sql at all");
  ASSERT_TRUE(statement.isNull());
  EXPECT_FALSE(statement.setInt(1, 1));
  EXPECT_FALSE(statement.setInt64(1, 1));
  EXPECT_FALSE(statement.setText(1, "x"));
  EXPECT_FALSE(statement.setTimeStamp(1, qvp::DateTime(false), false));
  EXPECT_FALSE(statement.execute());
  EXPECT_NE(root.logText().find("ERROR  Failed to execute statement, sqlite error: 21 ["), std::string::npos);
  EXPECT_FALSE(statement.reset());
  EXPECT_TRUE(statement.uniqueResult().isInvalid());
  EXPECT_FALSE(statement.iterate() != statement.end());
  EXPECT_TRUE(statement.close());
  EXPECT_TRUE(statement.close());
}

TEST(DbStatement, TimeStampIsBoundAsUtcOrLocalText) {
  TempRoot root;
  DbConnection connection(databasePath(root));
  const qvp::DateTime moment("2019-12-31 23:59:59");
  std::string local;
  moment.toString(local, true, '-', ':');

  DbStatement select = connection.createStatement("select ?, ?, typeof(?1);");
  EXPECT_TRUE(select.setTimeStamp(1, moment, false));
  EXPECT_TRUE(select.setTimeStamp(2, moment, true));
  const DbRowProxy row = select.uniqueResult();
  EXPECT_STREQ(row.getText(0), "2019-12-31 23:59:59");
  EXPECT_EQ(std::string(row.getText(1)), local);
  EXPECT_STREQ(row.getText(2), "text");
}

TEST(DbStatement, MovedStatementCarriesTheLockOnce) {
  TempRoot root;
  DbConnection connection(databasePath(root));
  std::atomic<bool> done(false);
  std::thread other;
  {
    DbStatement first = connection.createStatement("select 1;");
    DbStatement second = std::move(first);
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(first.close());
    EXPECT_FALSE(second.isNull());
    other = updateInBackground(connection, "insert into cf_list values (1,'a');", done);
    std::this_thread::sleep_for(SETTLE_TIME);
    EXPECT_FALSE(done);
    EXPECT_EQ(second.uniqueResult().getInt(0), 1);
  }
  other.join();
  EXPECT_TRUE(done);
}

TEST(DbStatement, YieldLockLetsAnotherThreadIn) {
  TempRoot root;
  const std::string path = databasePath(root);
  DbConnection connection(path);
  DbStatement select = connection.createStatement("select 1;");
  std::atomic<bool> done(false);
  std::thread other = updateInBackground(connection, "insert into cf_list values (1,'a');", done);
  for (int attempt = 0; attempt < 200 && !done; ++attempt) select.yieldLock(5);
  EXPECT_TRUE(done);
  select.close();
  other.join();
  select.yieldLock(1);  // closed: nothing to release
  EXPECT_EQ(runSqliteTool(path, "select count(*) from cf_list;"), "1\n");
}

}  // namespace
