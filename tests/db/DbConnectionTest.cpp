#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "db/DbTestSupport.h"
#include "src/db/DbConnection.h"
#include "support/EnvironmentSetting.h"
#include "support/TempRoot.h"

namespace {

using qvp::DbConnection;
using qvp::DbStatement;
using qvp_test::countOf;
using qvp_test::databasePath;
using qvp_test::PreparedStatements;
using qvp_test::runSqliteTool;
using qvp_test::SETTLE_TIME;
using qvp_test::SqlTrace;
using qvp_test::TempRoot;
using qvp_test::updateInBackground;

TEST(DbConnection, OpenFailureLeavesItClosedAndLogsBothLines) {
  TempRoot root;
  root.enableLog();
  const std::string path = root.dir() + "/missing/folder/rights.s3db";
  DbConnection connection(path);
  EXPECT_FALSE(connection.isConnected());
  const std::string log = root.logText();
  EXPECT_NE(log.find("INFO   Connecting database: " + path + " ["), std::string::npos) << log;
  EXPECT_NE(log.find("ERROR  Failed to connect to the database: 14, unable to open database file ["), std::string::npos)
      << log;
  EXPECT_NE(log.find("ERROR  Failed to connect to the database: \"" + path + "\" ["), std::string::npos) << log;
  EXPECT_TRUE(connection.dissconnect());
}

mode_t modeOf(const std::string& path) {
  struct stat status = {};
  if (lstat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

TEST(DbConnection, NewDatabaseAndItsJournalAreOwnerOnlyUnderACommonUmask) {
  TempRoot root;
  qvp_test::UmaskSetting mask(022);
  const std::string path = databasePath(root);
  DbConnection connection(path);
  ASSERT_TRUE(connection.isConnected());
  EXPECT_EQ(modeOf(path), 0600u);

  // The journal lives while a write transaction is open.
  ASSERT_TRUE(connection.beginTransaction());
  ASSERT_TRUE(connection.executeUpdate("insert into cf_list values (1,'a');"));
  ASSERT_TRUE(root.exists("/rights.s3db-journal"));
  EXPECT_EQ(modeOf(path + "-journal"), 0600u);
  EXPECT_TRUE(connection.commitTransaction());
  EXPECT_EQ(runSqliteTool(path, "select count(*) from cf_list;"), "1\n");
}

TEST(DbConnection, ExistingDatabaseWithAnotherModeBecomesOwnerOnlyAndKeepsItsRows) {
  const mode_t modes[] = {0644, 0666, 0640, 0600};
  for (const mode_t mode : modes) {
    TempRoot root;
    root.enableLog();
    const std::string path = databasePath(root);
    ASSERT_EQ(runSqliteTool(path, "create table cf_list (list_id INTEGER NOT NULL, item_val TEXT NOT NULL, "
                                  "PRIMARY KEY(list_id, item_val)); insert into cf_list values (7,'kept');"),
              "");
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    DbConnection connection(path);
    ASSERT_TRUE(connection.isConnected()) << std::oct << mode;
    EXPECT_EQ(modeOf(path), 0600u) << std::oct << mode;
    EXPECT_EQ(runSqliteTool(path, "select * from cf_list;"), "7|kept\n") << std::oct << mode;
    char line[32];
    snprintf(line, sizeof(line), " (mode was 0%o) [", static_cast<unsigned>(mode));
    EXPECT_EQ(root.logText().find("INFO   Made private: " + path + line) != std::string::npos, mode != 0600)
        << root.logText();
  }
}

TEST(DbConnection, AnEmptyFileIsTakenAsANewDatabase) {
  TempRoot root;
  const std::string path = databasePath(root);
  root.writeFile("/rights.s3db", "", 0644);
  DbConnection connection(path);
  ASSERT_TRUE(connection.isConnected());
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_TRUE(connection.executeUpdate("insert into cf_list values (1,'a');"));
}

// A setting can name any path as the database: a file that is no database is
// not ours to change.
TEST(DbConnection, AFileThatIsNoDatabaseKeepsItsMode) {
  TempRoot root;
  root.writeFile("/hosts", "127.0.0.1 localhost\n", 0644);
  DbConnection connection(root.path("/hosts"));
  EXPECT_EQ(modeOf(root.path("/hosts")), 0644u);
  EXPECT_EQ(root.readFile("/hosts"), "127.0.0.1 localhost\n");
}

TEST(DbConnection, ALinkOrAnythingButARegularFileIsRefused) {
  TempRoot root;
  root.enableLog();
  const std::string target = root.path("/target.s3db");
  ASSERT_EQ(runSqliteTool(target, "create table t (a);"), "");
  ASSERT_EQ(chmod(target.c_str(), 0644), 0);
  ASSERT_EQ(symlink(target.c_str(), root.path("/link.s3db").c_str()), 0);
  // Nobody writes into this FIFO: an open that waited for a writer would hang.
  ASSERT_EQ(mkfifo(root.path("/fifo.s3db").c_str(), 0644), 0);
  qvp_test::makeDirectories(root.path("/folder.s3db"));
  const struct {
    const char* name;
    const char* kind;
  } cases[] = {{"/link.s3db", "link"}, {"/fifo.s3db", "FIFO"}, {"/folder.s3db", "folder"}};
  for (const auto& c : cases) {
    DbConnection connection(root.path(c.name));
    EXPECT_FALSE(connection.isConnected()) << c.name;
    const std::string log = root.logText();
    EXPECT_NE(log.find(std::string("ERROR  Failed to connect to the database: 14, it is a ") + c.kind +
                       ", not a regular file ["),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("ERROR  Failed to connect to the database: \"" + root.path(c.name) + "\" ["),
              std::string::npos)
        << log;
  }
  EXPECT_EQ(modeOf(target), 0644u) << "nothing acts through the link";
  EXPECT_EQ(runSqliteTool(target, "select name from sqlite_master;"), "t\n");
}

// Another user's file stays readable by them whatever mode it is given: it is
// never opened as the database, and left as it is.
TEST(DbConnection, AnotherUsersFileIsRefusedAndLeftAsItIs) {
  if (geteuid() != 0) GTEST_SKIP() << "another user's file needs root";
  TempRoot root;
  root.enableLog();
  const std::string path = databasePath(root);
  ASSERT_EQ(runSqliteTool(path, "create table t (a);"), "");
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  DbConnection connection(path);
  EXPECT_FALSE(connection.isConnected());
  EXPECT_NE(root.logText().find("ERROR  Failed to connect to the database: 14, " + path + " belongs to user 65534 ["),
            std::string::npos)
      << root.logText();
  EXPECT_EQ(modeOf(path), 0666u);
  EXPECT_EQ(runSqliteTool(path, "select name from sqlite_master;"), "t\n") << "no table was added";
}

TEST(DbConnection, UnopenedConnectionFailsEveryCallWithoutCrashing) {
  TempRoot root;
  root.enableLog();
  DbConnection connection(root.dir() + "/missing/rights.s3db");
  EXPECT_FALSE(connection.executeUpdate("CREATE TABLE t (a);"));
  DbStatement statement = connection.createStatement("select 1;");
  EXPECT_TRUE(statement.isNull());
  EXPECT_EQ(connection.lastInsertRowId(), 0);
  EXPECT_NE(root.logText().find("ERROR  Update query failed: 21, database is not open, CREATE TABLE t (a); ["),
            std::string::npos)
      << root.logText();
}

TEST(DbConnection, ExecuteUpdateRunsSeveralStatementsAndLogsFailures) {
  TempRoot root;
  root.enableLog();
  const std::string path = databasePath(root);
  DbConnection connection(path);
  EXPECT_TRUE(connection.executeUpdate("insert into cf_list values (1,'a'); insert into cf_list values (2,'b');"));
  EXPECT_EQ(runSqliteTool(path, "select count(*) from cf_list;"), "2\n");

  EXPECT_FALSE(connection.executeUpdate("insert into no_table values (1);"));
  EXPECT_NE(
      root.logText().find("ERROR  Update query failed: 1, no such table: no_table, insert into no_table values (1); ["),
      std::string::npos)
      << root.logText();
}

TEST(DbConnection, LastInsertRowIdIsTheNewRow) {
  TempRoot root;
  DbConnection connection(databasePath(root));
  ASSERT_TRUE(
      connection.executeUpdate("insert into events_log (event_type,event_time,field_size) values (1,'2020-01-01',0);"
                               "insert into events_log (event_type,event_time,field_size) values (2,'2020-01-01',0);"));
  EXPECT_EQ(connection.lastInsertRowId(), 2);
  DbStatement statement =
      connection.createStatement("insert into events_log (event_type,event_time,field_size) values (3,'x',0);");
  ASSERT_TRUE(statement.execute());
  EXPECT_EQ(connection.lastInsertRowId(), 3);
}

TEST(DbConnection, NestedPairsIssueOneBeginAndOneCommitOnTheLastCommit) {
  TempRoot root;
  const std::string path = databasePath(root);
  SqlTrace trace;
  DbConnection connection(path);

  EXPECT_TRUE(connection.beginTransaction());
  EXPECT_TRUE(connection.beginTransaction());
  EXPECT_TRUE(connection.executeUpdate("insert into cf_list values (1,'a');"));
  EXPECT_TRUE(connection.commitTransaction());
  EXPECT_EQ(trace.count("BEGIN;"), 1u);
  EXPECT_EQ(trace.count("COMMIT;"), 0u);
  // Still inside the outer transaction: another reader does not see the row yet.
  EXPECT_EQ(runSqliteTool(path, "select count(*) from cf_list;"), "0\n");

  EXPECT_TRUE(connection.commitTransaction());
  EXPECT_EQ(trace.count("BEGIN;"), 1u);
  EXPECT_EQ(trace.count("COMMIT;"), 1u);
  EXPECT_EQ(runSqliteTool(path, "select count(*) from cf_list;"), "1\n");
}

TEST(DbConnection, FailingStatementInsideATransactionDoesNotRollItBack) {
  TempRoot root;
  const std::string path = databasePath(root);
  DbConnection connection(path);
  ASSERT_TRUE(connection.beginTransaction());
  EXPECT_TRUE(connection.executeUpdate("insert into cf_list values (1,'a');"));
  EXPECT_FALSE(connection.executeUpdate("insert into cf_list values (1,'a');"));
  EXPECT_TRUE(connection.executeUpdate("insert into cf_list values (2,'b');"));
  EXPECT_TRUE(connection.commitTransaction());
  EXPECT_EQ(runSqliteTool(path, "select count(*) from cf_list;"), "2\n");
}

TEST(DbConnection, AllOrNothingKeepsTheStepsOnlyWhenTheyAllSucceeded) {
  const struct {
    bool secondInsertFails;
    bool stepsSucceed;
    const char* rows;
  } cases[] = {
      {false, true, "1|a\n2|b\n"},
      {true, false, "0|old\n"},   // a failed statement undoes the delete too
      {false, false, "0|old\n"},  // the steps said no: everything undone
  };
  for (const auto& test : cases) {
    TempRoot root;
    const std::string path = databasePath(root);
    DbConnection connection(path);
    ASSERT_TRUE(connection.executeUpdate("insert into cf_list values (0,'old');"));
    const bool kept = connection.runAllOrNothing([&] {
      bool ok = connection.executeUpdate("delete from cf_list;");
      ok = connection.executeUpdate("insert into cf_list values (1,'a');") && ok;
      ok = connection.executeUpdate(test.secondInsertFails ? "insert into cf_list values (1,'a');"
                                                           : "insert into cf_list values (2,'b');") &&
           ok;
      return ok && test.stepsSucceed;
    });
    EXPECT_EQ(kept, !test.secondInsertFails && test.stepsSucceed);
    EXPECT_EQ(runSqliteTool(path, "select * from cf_list order by 1;"), test.rows);
    // The connection is usable afterwards, outside any unit.
    EXPECT_TRUE(connection.executeUpdate("insert into cf_list values (9,'z');"));
    EXPECT_EQ(runSqliteTool(path, "select count(*) from cf_list where list_id = 9;"), "1\n");
  }
}

TEST(DbConnection, UnpairedCommitIsRefusedAndTheNextTransactionStillBegins) {
  TempRoot root;
  root.enableLog();
  SqlTrace trace;
  DbConnection connection(databasePath(root));
  EXPECT_FALSE(connection.commitTransaction());
  EXPECT_NE(root.logText().find("ERROR  "), std::string::npos);
  EXPECT_TRUE(connection.beginTransaction());
  EXPECT_TRUE(connection.commitTransaction());
  EXPECT_EQ(trace.count("BEGIN;"), 1u);
  EXPECT_EQ(trace.count("COMMIT;"), 1u);
}

TEST(DbConnection, OpenStatementBlocksAnotherThreadsUpdateUntilClosed) {
  TempRoot root;
  const std::string path = databasePath(root);
  DbConnection connection(path);
  DbStatement statement = connection.createStatement("select count(*) from cf_list;");
  ASSERT_FALSE(statement.isNull());

  std::atomic<bool> done(false);
  std::thread other = updateInBackground(connection, "insert into cf_list values (1,'a');", done);
  std::this_thread::sleep_for(SETTLE_TIME);
  EXPECT_FALSE(done);
  // The owning thread itself may go on using the connection.
  EXPECT_TRUE(connection.executeUpdate("insert into cf_list values (2,'b');"));

  EXPECT_TRUE(statement.close());
  other.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(runSqliteTool(path, "select count(*) from cf_list;"), "2\n");
}

// A transaction is its thread's alone: another thread's write neither waits for
// its commit unseen nor dies with it, but runs after it and commits by itself.
TEST(DbConnection, AnotherThreadsWriteWaitsForAnOpenTransactionAndCommitsOnItsOwn) {
  TempRoot root;
  const std::string path = databasePath(root);
  DbConnection connection(path);
  ASSERT_TRUE(connection.beginTransaction());
  ASSERT_TRUE(connection.beginTransaction());
  EXPECT_TRUE(connection.executeUpdate("insert into cf_list values (1,'a');"));

  std::atomic<bool> done(false);
  std::thread other = updateInBackground(connection, "insert into cf_list values (2,'b');", done);
  std::this_thread::sleep_for(SETTLE_TIME);
  EXPECT_FALSE(done);
  EXPECT_TRUE(connection.commitTransaction());
  std::this_thread::sleep_for(SETTLE_TIME);
  EXPECT_FALSE(done) << "the inner commit ends no transaction";
  EXPECT_EQ(runSqliteTool(path, "select count(*) from cf_list;"), "0\n");

  EXPECT_TRUE(connection.commitTransaction());
  other.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(runSqliteTool(path, "select list_id from cf_list order by 1;"), "1\n2\n");
  EXPECT_EQ(connection.transactionDepth(), 0);
}

// Another process reading the file (an administrator's sqlite3) holds its read
// lock across our write: the write waits for it rather than failing at once and
// losing its row.
TEST(DbConnection, AWriteWaitsForAnotherProcessReadingTheFile) {
  TempRoot root;
  const std::string path = databasePath(root);
  DbConnection connection(path);
  qvp_test::SqliteReader reader(path);
  ASSERT_EQ("0", reader.ask("BEGIN;\nSELECT count(*) FROM cf_list;\n")) << "the reader holds its lock";

  const auto start = std::chrono::steady_clock::now();
  std::thread release([&reader] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    reader.send("COMMIT;\n");
  });
  EXPECT_TRUE(connection.executeUpdate("insert into cf_list values (1,'a');"));
  const auto waited = std::chrono::steady_clock::now() - start;
  release.join();
  EXPECT_EQ(0, reader.finish());
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_EQ(runSqliteTool(path, "select count(*) from cf_list;"), "1\n");
}

TEST(DbConnection, FailedPrepareLogsAndReturnsANullStatementThatStillHoldsTheLock) {
  TempRoot root;
  root.enableLog();
  DbConnection connection(databasePath(root));
  std::atomic<bool> done(false);
  std::thread other;
  {
    DbStatement statement = connection.createStatement("selec nothing from;");
    EXPECT_TRUE(statement.isNull());
    EXPECT_NE(root.logText().find(
                  "ERROR  createStatement error: 1, near \"selec\": syntax error, query is: selec nothing from; ["),
              std::string::npos)
        << root.logText();
    other = updateInBackground(connection, "insert into cf_list values (1,'a');", done);
    std::this_thread::sleep_for(SETTLE_TIME);
    EXPECT_FALSE(done);
  }
  other.join();
  EXPECT_TRUE(done);
}

TEST(DbConnection, PreparesOnlyTheGivenLength) {
  TempRoot root;
  DbConnection connection(databasePath(root));
  const char text[] = "select 42; garbage that is not part of it";
  DbStatement statement = connection.createStatement(text, 10);
  ASSERT_FALSE(statement.isNull());
  EXPECT_EQ(statement.uniqueResult().getInt(0), 42);
}

TEST(DbConnection, DisconnectWithAnOpenStatementFailsAndKeepsTheHandle) {
  TempRoot root;
  root.enableLog();
  DbConnection connection(databasePath(root));
  DbStatement statement = connection.createStatement("select 1;");
  EXPECT_FALSE(connection.dissconnect());
  EXPECT_TRUE(connection.isConnected());
  const std::string log = root.logText();
  EXPECT_NE(log.find("INFO   Disconnecting from the database. ["), std::string::npos) << log;
  EXPECT_NE(log.find("ERROR  Failed to disconnect from the database. Error code: 5 ["), std::string::npos) << log;
  statement.close();
  EXPECT_TRUE(connection.dissconnect());
  EXPECT_FALSE(connection.isConnected());
  EXPECT_TRUE(connection.dissconnect());
}

TEST(DbConnection, ConnectingAgainIsRefusedWhileTheFirstFileHasOpenStatements) {
  TempRoot root;
  const std::string first = databasePath(root);
  DbConnection connection(first);
  DbStatement statement = connection.createStatement("select 1;");
  EXPECT_FALSE(connection.connect(root.dir() + "/second.s3db"));
  EXPECT_FALSE(root.exists("/second.s3db"));
  EXPECT_EQ(statement.uniqueResult().getInt(0), 1);
  statement.close();
  EXPECT_TRUE(connection.executeUpdate("insert into cf_list values (1,'a');"));
  EXPECT_EQ(runSqliteTool(first, "select count(*) from cf_list;"), "1\n");
}

TEST(DbConnection, ConnectingAgainClosesTheFirstFile) {
  TempRoot root;
  DbConnection connection(databasePath(root));
  const std::string second = root.dir() + "/second.s3db";
  ASSERT_TRUE(connection.connect(second));
  EXPECT_TRUE(connection.executeUpdate("insert into cf_list values (1,'a');"));
  EXPECT_EQ(runSqliteTool(second, "select count(*) from cf_list;"), "1\n");
  EXPECT_EQ(runSqliteTool(databasePath(root), "select count(*) from cf_list;"), "0\n");
}

// ---- Statements kept prepared between runs

TEST(DbConnection, RunsOfOneTextShareOnePreparedStatement) {
  TempRoot root;
  PreparedStatements prepared;
  DbConnection connection(databasePath(root));
  const std::string text = "select ? * 2;";
  for (int value = 1; value <= 3; ++value) {
    DbStatement statement = connection.createStatement(text.c_str());
    ASSERT_FALSE(statement.isNull());
    statement.setInt(1, value);
    EXPECT_EQ(statement.uniqueResult().getInt(0), value * 2);
  }
  EXPECT_EQ(prepared.count(text), 1u);
  EXPECT_EQ(prepared.runs(text), 3);
}

TEST(DbConnection, AKeptStatementComesBackWithoutBindings) {
  TempRoot root;
  DbConnection connection(databasePath(root));
  const char text[] = "select ?1 is null, ?2 is null;";
  {
    std::string borrowed = "gone after the first run";
    DbStatement statement = connection.createStatement(text);
    statement.setText(1, borrowed.c_str(), -1, false);
    statement.setInt(2, 7);
    const qvp::DbRowProxy row = statement.uniqueResult();
    EXPECT_EQ(row.getInt(0), 0);
    EXPECT_EQ(row.getInt(1), 0);
  }
  DbStatement statement = connection.createStatement(text);
  const qvp::DbRowProxy row = statement.uniqueResult();
  ASSERT_FALSE(row.isInvalid());
  EXPECT_EQ(row.getInt(0), 1);
  EXPECT_EQ(row.getInt(1), 1);
}

// A failed run is reported when the statement ends, as finalizing it reported,
// and the text's next use starts from a fresh statement that works.
TEST(DbConnection, AFailedStatementIsLoggedAndItsTextWorksAgain) {
  TempRoot root;
  root.enableLog();
  const std::string path = databasePath(root);
  PreparedStatements prepared;
  DbConnection connection(path);
  const std::string text = "insert into cf_list values (?,'a');";
  for (const int id : {1, 1, 2}) {
    DbStatement insert = connection.createStatement(text.c_str());
    ASSERT_FALSE(insert.isNull());
    insert.setInt(1, id);
    const bool inserted = insert.execute();
    EXPECT_EQ(insert.close(), inserted);
  }
  EXPECT_EQ(runSqliteTool(path, "select list_id from cf_list order by 1;"), "1\n2\n");
  const std::string log = root.logText();
  EXPECT_EQ(countOf(log, "ERROR  Failed to execute statement, sqlite error: 19 ["), 1u) << log;
  EXPECT_EQ(countOf(log, "ERROR  sqlite error: 19, failed to finalize statement ["), 1u) << log;
  EXPECT_EQ(prepared.count(text), 1u);
  EXPECT_EQ(prepared.runs(text), 1) << "the failed statement was not kept";
}

TEST(DbConnection, AKeptStatementFollowsAChangedTable) {
  TempRoot root;
  DbConnection connection(databasePath(root));
  ASSERT_TRUE(connection.executeUpdate("CREATE TABLE t (a TEXT); INSERT INTO t VALUES ('one');"));
  const char text[] = "select * from t;";
  {
    DbStatement select = connection.createStatement(text);
    EXPECT_STREQ(select.uniqueResult().getText(0), "one");
  }
  ASSERT_TRUE(connection.executeUpdate("DROP TABLE t; CREATE TABLE t (a TEXT, b TEXT); INSERT INTO t VALUES ('x', 'y');"));
  DbStatement select = connection.createStatement(text);
  const qvp::DbRowProxy row = select.uniqueResult();
  ASSERT_FALSE(row.isInvalid());
  EXPECT_STREQ(row.getText(0), "x");
  EXPECT_STREQ(row.getText(1), "y");
}

// Another process may change the schema between two runs as well.
TEST(DbConnection, AKeptStatementFollowsATableChangedByAnotherProcess) {
  TempRoot root;
  const std::string path = databasePath(root);
  DbConnection connection(path);
  const char text[] = "select count(*) from cf_list;";
  {
    DbStatement count = connection.createStatement(text);
    EXPECT_EQ(count.uniqueResult().getInt(0), 0);
  }
  runSqliteTool(path, "ALTER TABLE cf_list ADD COLUMN note TEXT; INSERT INTO cf_list VALUES (1, 'a', 'n');");
  DbStatement count = connection.createStatement(text);
  EXPECT_EQ(count.uniqueResult().getInt(0), 1);
}

// A statement whose table is gone fails when run, and the text's next use
// fails at preparation again, as every use did before the statement was kept.
TEST(DbConnection, AKeptStatementWhoseTableWentAwayFailsAndIsPreparedAgain) {
  TempRoot root;
  root.enableLog();
  DbConnection connection(databasePath(root));
  ASSERT_TRUE(connection.executeUpdate("CREATE TABLE t (a TEXT); INSERT INTO t VALUES ('one');"));
  const char text[] = "select a from t;";
  {
    DbStatement select = connection.createStatement(text);
    EXPECT_STREQ(select.uniqueResult().getText(0), "one");
  }
  ASSERT_TRUE(connection.executeUpdate("DROP TABLE t;"));
  {
    DbStatement select = connection.createStatement(text);
    EXPECT_TRUE(select.uniqueResult().isInvalid());
    EXPECT_FALSE(select.close());
  }
  const DbStatement select = connection.createStatement(text);
  EXPECT_TRUE(select.isNull());
  EXPECT_NE(root.logText().find("ERROR  createStatement error: 1, no such table: t, query is: select a from t; ["),
            std::string::npos)
      << root.logText();
}

// A statement left on a row holds a read lock on the file; kept, it holds none.
TEST(DbConnection, AKeptStatementLeavesTheFileFreeForAnotherProcess) {
  TempRoot root;
  const std::string path = databasePath(root);
  DbConnection connection(path);
  ASSERT_TRUE(connection.executeUpdate("insert into cf_list values (1,'a'); insert into cf_list values (2,'b');"));
  DbStatement select = connection.createStatement("select list_id from cf_list order by 1;");
  EXPECT_EQ(select.uniqueResult().getInt(0), 1);
  EXPECT_EQ(runSqliteTool(path, "insert into cf_list values (3,'c'); select count(*) from cf_list;"), "")
      << "the tool waits for no lock and is refused while the run is open";
  select.close();
  EXPECT_EQ(runSqliteTool(path, "insert into cf_list values (3,'c'); select count(*) from cf_list;"), "3\n");
}

TEST(DbConnection, TheSameTextOpenTwiceAtOnceGetsTwoStatements) {
  TempRoot root;
  PreparedStatements prepared;
  DbConnection connection(databasePath(root));
  ASSERT_TRUE(connection.executeUpdate("insert into cf_list values (1,'a'); insert into cf_list values (2,'b');"));
  const std::string text = "select item_val from cf_list where list_id>=? order by list_id;";
  std::string pairs;
  DbStatement outer = connection.createStatement(text.c_str());
  outer.setInt(1, 1);
  for (DbStatement::Iterator first = outer.iterate(); first != outer.end(); ++first) {
    DbStatement inner = connection.createStatement(text.c_str());
    inner.setInt(1, 2);
    for (DbStatement::Iterator second = inner.iterate(); second != inner.end(); ++second) {
      pairs += std::string((*first).getText(0)) + (*second).getText(0) + " ";
    }
  }
  EXPECT_EQ(pairs, "ab bb ");
  EXPECT_EQ(prepared.count(text), 2u) << "the open one, and the inner one kept";
  EXPECT_EQ(prepared.runs(text), 3) << "the second inner run reused the first one's statement";
  outer.close();
  EXPECT_EQ(prepared.count(text), 1u) << "one statement of a text is kept";
}

TEST(DbConnection, ThreadsTakeTheKeptStatementInTurn) {
  TempRoot root;
  PreparedStatements prepared;
  DbConnection connection(databasePath(root));
  const std::string text = "select ? + 1;";
  constexpr int RUNS = 300;
  std::atomic<int> wrong(0);
  std::vector<std::thread> threads;
  for (int thread = 0; thread < 4; ++thread) {
    threads.emplace_back([&connection, &text, &wrong, thread] {
      for (int run = 0; run < RUNS; ++run) {
        const int value = thread * RUNS + run;
        DbStatement statement = connection.createStatement(text.c_str());
        statement.setInt(1, value);
        if (statement.uniqueResult().getInt(0) != value + 1) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(prepared.count(text), 1u);
  EXPECT_EQ(prepared.runs(text), 4 * RUNS);
}

// Texts that carry numbers (limits, lists of row ids) are each a statement of
// their own: the least recently used ones make way.
TEST(DbConnection, KeepsAtMostThirtyTwoStatementsTheMostRecentlyUsed) {
  TempRoot root;
  PreparedStatements prepared;
  DbConnection connection(databasePath(root));
  for (int number = 1; number <= 40; ++number) {
    const std::string text = "select " + std::to_string(number) + ";";
    DbStatement statement = connection.createStatement(text.c_str());
    EXPECT_EQ(statement.uniqueResult().getInt(0), number);
    if (number == 40) {
      // Used again while the others arrived: it stays.
      DbStatement first = connection.createStatement("select 1;");
      EXPECT_EQ(first.uniqueResult().getInt(0), 1);
    }
  }
  EXPECT_EQ(prepared.total(), 32u);
  EXPECT_EQ(prepared.count("select 1;"), 1u);
  EXPECT_EQ(prepared.count("select 2;"), 0u);
  EXPECT_EQ(prepared.count("select 9;"), 0u);
  EXPECT_EQ(prepared.count("select 10;"), 1u);
  EXPECT_EQ(prepared.count("select 40;"), 1u);
}

TEST(DbConnection, DisconnectingDropsTheKeptStatements) {
  TempRoot root;
  PreparedStatements prepared;
  DbConnection connection(databasePath(root));
  connection.createStatement("select 1;").uniqueResult();
  ASSERT_EQ(prepared.count("select 1;"), 1u);
  EXPECT_TRUE(connection.dissconnect());
  EXPECT_FALSE(connection.isConnected());
}

// Pages the page cache lost are read from a mapping of the file rather than
// with a read call each.
TEST(DbConnection, ReadsTheFileThroughAMemoryMapping) {
  TempRoot root;
  DbConnection connection(databasePath(root));
  DbStatement setting = connection.createStatement("PRAGMA mmap_size;");
  EXPECT_EQ(setting.uniqueResult().getInt64(0), 268435456);
}

}  // namespace
