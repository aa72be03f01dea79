#include "src/base/rights/FileWhiteList.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "db/DbTestSupport.h"
#include "src/db/DbConnection.h"
#include "support/TempRoot.h"

namespace {

using qvp::DbConnection;
using qvp::FileWhiteList;
using qvp_test::databasePath;
using qvp_test::runSqliteTool;
using qvp_test::TempRoot;

using Pairs = std::vector<std::pair<std::string, std::string>>;

const char STORED_ROWS[] =
    "select item_type, item_name, ifnull(item_data, 'NULL'), access_right from file_rights order by 1, 2, 3;";

// A private root with the log on and the path of the main database below it.
struct Store {
  TempRoot root;
  // On before the first log line, which chooses the log file.
  std::string logFile = root.enableLog();
  std::string dbPath = databasePath(root);

  std::string rows() const { return runSqliteTool(dbPath, STORED_ROWS); }
  void run(const std::string& sql) const { runSqliteTool(dbPath, sql); }
};

Pairs pairsOf(const FileWhiteList& list) {
  Pairs pairs;
  for (const FileWhiteList::WListItem& item : list.items()) pairs.emplace_back(item.name, item.data);
  return pairs;
}

TEST(FileWhiteList, ReloadsSavedItemsAfterRestartAndLogsTheirCount) {
  Store store;
  {
    DbConnection db(store.dbPath);
    FileWhiteList list;
    ASSERT_TRUE(list.initialize(&db));
    EXPECT_EQ(list.size(), 0u);
    list.insert("report.docx", "3f2a");
    list.insert("budget.xlsx", "");
    list.insert("budget.xlsx", "9c01");
    ASSERT_TRUE(list.save());
  }
  EXPECT_EQ(store.rows(), "1|budget.xlsx||1\n1|budget.xlsx|9c01|1\n1|report.docx|3f2a|1\n");

  DbConnection db(store.dbPath);
  FileWhiteList reloaded;
  ASSERT_TRUE(reloaded.initialize(&db));
  EXPECT_EQ(pairsOf(reloaded), (Pairs{{"budget.xlsx", ""}, {"budget.xlsx", "9c01"}, {"report.docx", "3f2a"}}));
  EXPECT_NE(store.root.logText().find("Loaded 0 white list items"), std::string::npos);
  EXPECT_NE(store.root.logText().find("Loaded 3 white list items"), std::string::npos);
}

TEST(FileWhiteList, KeepsOneItemOfADuplicateInsert) {
  FileWhiteList list;
  EXPECT_TRUE(list.insert("a", "x"));
  EXPECT_FALSE(list.insert("a", "x"));
  EXPECT_TRUE(list.insert("a", "y"));
  EXPECT_EQ(pairsOf(list), (Pairs{{"a", "x"}, {"a", "y"}}));

  list.clear();
  EXPECT_EQ(list.size(), 0u);
  EXPECT_TRUE(list.insert("a", "x"));
}

TEST(FileWhiteList, OrdersItemsByNameThenDataByteByByte) {
  struct Case {
    const char* message;
    FileWhiteList::WListItem first;
    FileWhiteList::WListItem second;
  };
  const Case cases[] = {
      {"same name: data decides", {"a", "x"}, {"a", "y"}},
      {"name decides before data", {"a", "z"}, {"b", "a"}},
      {"a prefix name comes first", {"ab", "z"}, {"abc", ""}},
      {"a prefix data comes first", {"a", "x"}, {"a", "xy"}},
      {"empty data comes first", {"a", ""}, {"a", "0"}},
      {"upper case before lower case", {"Z", ""}, {"a", ""}},
      {"bytes above 0x7f after ASCII", {"z", ""}, {"\xc3\xa9", ""}},
  };
  for (const Case& test : cases) {
    EXPECT_TRUE(test.first < test.second) << test.message;
    EXPECT_FALSE(test.second < test.first) << test.message;
    EXPECT_FALSE(test.first == test.second) << test.message;
  }
  const FileWhiteList::WListItem item("a", "x");
  EXPECT_FALSE(item < item);
  EXPECT_TRUE(item == FileWhiteList::WListItem("a", "x"));
}

TEST(FileWhiteList, SavingAnEmptyListDeletesOnlyItsOwnRows) {
  Store store;
  DbConnection db(store.dbPath);
  store.run(
      "insert into file_rights values (1, 'old.txt', 'aa', 1);"
      "insert into file_rights values (2, 'other.txt', 'bb', 0);"
      "insert into file_rights values (1, 'older.txt', NULL, 1);");
  FileWhiteList list;
  ASSERT_TRUE(list.initialize(&db));
  list.clear();

  EXPECT_TRUE(list.save());
  EXPECT_EQ(store.rows(), "2|other.txt|bb|0\n");
}

TEST(FileWhiteList, SavingReplacesItsRowsAndKeepsOtherTypes) {
  Store store;
  DbConnection db(store.dbPath);
  store.run(
      "insert into file_rights values (1, 'old.txt', 'aa', 1);"
      "insert into file_rights values (3, 'other.txt', 'bb', 5);");
  FileWhiteList list;
  ASSERT_TRUE(list.initialize(&db));
  list.clear();
  list.insert("new.txt", "cc");

  EXPECT_TRUE(list.save());
  EXPECT_EQ(store.rows(), "1|new.txt|cc|1\n3|other.txt|bb|5\n");
}

TEST(FileWhiteList, LoadsOnlyItsOwnRowsAndAddsToTheSet) {
  Store store;
  DbConnection db(store.dbPath);
  store.run(
      "insert into file_rights values (1, 'mine.txt', 'aa', 1);"
      "insert into file_rights values (1, 'mine.txt', 'aa', 1);"
      "insert into file_rights values (2, 'theirs.txt', 'bb', 1);"
      "insert into file_rights values (0, 'zero.txt', 'cc', 1);");
  FileWhiteList list;
  list.insert("kept.txt", "dd");

  ASSERT_TRUE(list.initialize(&db));
  EXPECT_EQ(pairsOf(list), (Pairs{{"kept.txt", "dd"}, {"mine.txt", "aa"}}));
  EXPECT_NE(store.root.logText().find("Loaded 2 white list items"), std::string::npos);
}

TEST(FileWhiteList, LoadsANullDataAsEmptyText) {
  Store store;
  DbConnection db(store.dbPath);
  store.run("insert into file_rights (item_type, item_name, item_data) values (1, 'blank.txt', NULL);");
  FileWhiteList list;

  ASSERT_TRUE(list.initialize(&db));
  EXPECT_EQ(pairsOf(list), (Pairs{{"blank.txt", ""}}));
}

TEST(FileWhiteList, NeedsAConnection) {
  Store store;
  FileWhiteList list;
  EXPECT_FALSE(list.initialize(nullptr));
  EXPECT_FALSE(list.load());
  list.insert("a", "x");

  EXPECT_FALSE(list.save());
  EXPECT_EQ(list.size(), 1u);
  EXPECT_NE(store.root.logText().find("Failed to save file white list."), std::string::npos);
}

TEST(FileWhiteList, FailsToLoadWithoutItsTable) {
  Store store;
  DbConnection db(store.dbPath);
  ASSERT_TRUE(db.executeUpdate("DROP TABLE file_rights;"));
  FileWhiteList list;

  EXPECT_FALSE(list.initialize(&db));
  EXPECT_EQ(store.root.logText().find("white list items"), std::string::npos);
}

TEST(FileWhiteList, ReadThatFailsPartWayAddsNothing) {
  Store store;
  DbConnection db(store.dbPath);
  // More rows than one page of the table holds.
  store.run(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
      "INSERT INTO file_rights SELECT 1, printf('stored-%040d.txt', i), 'aa', 1 FROM n;");
  const std::string whole = qvp_test::databaseFileBytes(store.dbPath);
  ASSERT_TRUE(qvp_test::damageLastPageOfTable(store.dbPath, "file_rights"));
  FileWhiteList list;
  list.insert("kept.txt", "dd");

  EXPECT_FALSE(list.initialize(&db));
  EXPECT_EQ(pairsOf(list), (Pairs{{"kept.txt", "dd"}}));
  EXPECT_NE(store.root.logText().find("ERROR  The stored white list could not be read whole (the read failed after "),
            std::string::npos)
      << store.root.logText();
  EXPECT_NE(store.root.logText().find(" items); the 1 items in force stay ["), std::string::npos);

  // The disk reads again: the set is still not the stored list, which a save
  // (the daemon's stop) must not replace by it.
  ASSERT_TRUE(qvp_test::restoreDatabaseFile(store.dbPath, whole));
  EXPECT_FALSE(list.save());
  EXPECT_NE(store.root.logText().find("ERROR  The stored white list was not read whole; it is not replaced ["),
            std::string::npos)
      << store.root.logText();
  EXPECT_EQ(runSqliteTool(store.dbPath, "select count(*) from file_rights;"), "600\n");
  // A whole list from the server may be stored in its place.
  list.replace({{"sent.txt", "ee"}});
  EXPECT_TRUE(list.save());
  EXPECT_EQ(store.rows(), "1|sent.txt|ee|1\n");
}

// An item that cannot be stored leaves the stored list as it was: a list
// without it would be read as whole at the next start.
TEST(FileWhiteList, AnItemThatCannotBeStoredLeavesTheStoredListWhole) {
  Store store;
  DbConnection db(store.dbPath);
  FileWhiteList list;
  ASSERT_TRUE(list.initialize(&db));
  list.insert("stored.txt", "aa");
  ASSERT_TRUE(list.save());
  ASSERT_TRUE(db.executeUpdate("CREATE TRIGGER refuse_bad BEFORE INSERT ON file_rights "
                               "WHEN NEW.item_name = 'bad.txt' BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  list.replace({{"bad.txt", "bb"}, {"good.txt", "cc"}});

  EXPECT_FALSE(list.save());
  EXPECT_EQ(store.rows(), "1|stored.txt|aa|1\n");
  EXPECT_EQ(pairsOf(list), (Pairs{{"bad.txt", "bb"}, {"good.txt", "cc"}})) << "the set in memory stays as set";
}

TEST(FileWhiteList, ReportsAFailedSaveAndKeepsTheSet) {
  Store store;
  DbConnection db(store.dbPath);
  FileWhiteList list;
  ASSERT_TRUE(list.initialize(&db));
  list.insert("a", "x");
  list.insert("b", "y");
  ASSERT_TRUE(db.executeUpdate("DROP TABLE file_rights;"));

  EXPECT_FALSE(list.save());
  EXPECT_EQ(pairsOf(list), (Pairs{{"a", "x"}, {"b", "y"}}));
  const std::string log = store.root.logText();
  EXPECT_EQ(qvp_test::countOf(log, "Failed to delete old items"), 1u);
  EXPECT_EQ(qvp_test::countOf(log, "Failed to save white list item"), 2u);
  EXPECT_EQ(qvp_test::countOf(log, "Failed to save file white list."), 1u);
}

std::vector<std::string> statementsSince(const qvp_test::SqlTrace& trace, size_t first) {
  const std::vector<std::string> all = trace.statements();
  return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(first), all.end());
}

TEST(FileWhiteList, SavesTheDeleteAndItsInsertsInOneTransaction) {
  const std::string begin = "SAVEPOINT all_or_nothing;";
  const std::string end = "RELEASE SAVEPOINT all_or_nothing;";
  const std::string del = "DELETE FROM file_rights where item_type=1";
  const std::string insert =
      "INSERT OR REPLACE INTO file_rights\n(item_type, item_name, item_data, access_right)\nvalues (?,?,?,?);";
  struct Case {
    const char* message;
    bool insideAnOuterTransaction;
    std::vector<std::string> statements;
  };
  const Case cases[] = {
      {"a transaction of its own", false, {begin, del, insert, insert, end}},
      {"part of the transaction already open", true, {"BEGIN;", begin, del, insert, insert, end, "COMMIT;"}},
  };
  for (const Case& test : cases) {
    Store store;
    qvp_test::SqlTrace trace;
    DbConnection db(store.dbPath);
    FileWhiteList list;
    ASSERT_TRUE(list.initialize(&db));
    list.insert("a", "x");
    list.insert("b", "");
    const size_t before = trace.statements().size();

    if (test.insideAnOuterTransaction) {
      ASSERT_TRUE(db.beginTransaction());
    }
    ASSERT_TRUE(list.save()) << test.message;
    if (test.insideAnOuterTransaction) {
      EXPECT_EQ(statementsSince(trace, before).back(), end) << "committed before the outer transaction";
      ASSERT_TRUE(db.commitTransaction());
    }
    EXPECT_EQ(statementsSince(trace, before), test.statements) << test.message;
    EXPECT_EQ(store.rows(), "1|a|x|1\n1|b||1\n") << test.message;
  }
}

// Waits up to `timeoutMs` for one byte on `fd`; whether it came.
bool byteArrives(int fd, int timeoutMs) {
  pollfd ready{fd, POLLIN, 0};
  char byte = 0;
  return poll(&ready, 1, timeoutMs) == 1 && read(fd, &byte, 1) == 1;
}

TEST(FileWhiteList, AProcessKilledBetweenTheDeleteAndTheInsertsKeepsThePreviousList) {
  Store store;
  { DbConnection schema(store.dbPath); }
  store.run(
      "insert into file_rights values (1, 'old-a.txt', 'aa', 1);"
      "insert into file_rights values (1, 'old-b.txt', NULL, 1);"
      "insert into file_rights values (2, 'other.txt', 'bb', 0);");
  const std::string stored = store.rows();
  ASSERT_EQ(stored, "1|old-a.txt|aa|1\n1|old-b.txt|NULL|1\n2|other.txt|bb|0\n");

  int paused[2];
  ASSERT_EQ(pipe(paused), 0);
  fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    // The child saves a new list and stops for good right after the delete.
    close(paused[0]);
    DbConnection db(store.dbPath);
    FileWhiteList list;
    if (!list.initialize(&db)) _exit(1);
    list.clear();
    list.insert("new.txt", "cc");
    list.setAfterDeleteHookForTesting([&paused] {
      const char byte = 'd';
      if (write(paused[1], &byte, 1) != 1) _exit(2);
      for (;;) pause();
    });
    list.save();
    _exit(3);
  }
  close(paused[1]);
  ASSERT_GT(child, 0);
  const bool reachedThePause = byteArrives(paused[0], 10000);
  close(paused[0]);
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);

  ASSERT_TRUE(reachedThePause) << "the child's save never got past its delete";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(store.rows(), stored);
}

TEST(FileWhiteList, SavesWhileAnotherThreadReplacesTheItems) {
  Store store;
  DbConnection db(store.dbPath);
  FileWhiteList list;
  ASSERT_TRUE(list.initialize(&db));

  // Re-provisioning on one thread, the way the server-communication thread
  // replaces the list, while this thread saves it as the stop routine does.
  std::atomic<bool> saving{true};
  std::atomic<int> rounds{0};
  std::thread provisioning([&] {
    while (saving) {
      const std::string round = std::to_string(rounds++);
      list.clear();
      for (const char* name : {"a.txt", "b.txt", "c.txt"}) list.insert(name, round);
      if (list.items().size() > 3 || list.size() > 3) ADD_FAILURE() << "more items than one round inserts";
    }
  });
  constexpr int SAVES = 20;
  int failedSaves = 0;
  for (int save = 0; save < SAVES; ++save) failedSaves += list.save() ? 0 : 1;
  // Keep saving until the other thread has replaced the list at least twice.
  while (rounds < 2) failedSaves += list.save() ? 0 : 1;
  saving = false;
  provisioning.join();

  EXPECT_EQ(failedSaves, 0);
  ASSERT_TRUE(list.save());
  std::string expected;
  for (const FileWhiteList::WListItem& item : list.items()) expected += "1|" + item.name + "|" + item.data + "|1\n";
  EXPECT_EQ(list.size(), 3u);
  EXPECT_EQ(store.rows(), expected);
}

// A list replaced while another thread reads it is seen whole, the old or the
// new one, never emptied or half filled.
TEST(FileWhiteList, ReplacedListIsNeverSeenEmptyOrHalfFilled) {
  FileWhiteList list;
  list.replace({{"a.txt", "0"}, {"b.txt", "0"}, {"c.txt", "0"}});
  std::atomic<bool> replacing{true};
  std::atomic<int> rounds{0};
  std::thread provisioning([&] {
    for (int round = 1; round <= 2000; ++round, ++rounds) {
      const std::string data = std::to_string(round);
      list.replace({{"a.txt", data}, {"b.txt", data}, {"c.txt", data}});
    }
    replacing = false;
  });
  int partial = 0;
  int reads = 0;
  while (replacing || reads < 10) {
    const FileWhiteList::Items seen = list.items();
    if (seen.size() != 3 || seen.begin()->data != seen.rbegin()->data) ++partial;
    ++reads;
  }
  provisioning.join();
  EXPECT_EQ(partial, 0) << "of " << reads << " reads";
  EXPECT_EQ(list.items().begin()->data, "2000");
}

TEST(FileWhiteList, StoresNamesAsDataNotAsSql) {
  Store store;
  DbConnection db(store.dbPath);
  FileWhiteList list;
  ASSERT_TRUE(list.initialize(&db));
  const std::string name = "x'); DROP TABLE file_rights; --";
  list.insert(name, "it's");

  ASSERT_TRUE(list.save());
  FileWhiteList reloaded;
  ASSERT_TRUE(reloaded.initialize(&db));
  EXPECT_EQ(pairsOf(reloaded), (Pairs{{name, "it's"}}));
}

}  // namespace
