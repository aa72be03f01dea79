#include "src/base/FileWhiteList.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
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

TEST(FileWhiteList, RunsTheDeleteAndEachInsertAsSeparateStatements) {
  Store store;
  qvp_test::SqlTrace trace;
  DbConnection db(store.dbPath);
  FileWhiteList list;
  ASSERT_TRUE(list.initialize(&db));
  list.insert("a", "x");
  list.insert("b", "");
  const size_t before = trace.statements().size();

  ASSERT_TRUE(list.save());
  const std::vector<std::string> all = trace.statements();
  const std::vector<std::string> saved(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  const std::string insert =
      "INSERT OR REPLACE INTO file_rights\n(item_type, item_name, item_data, access_right)\nvalues (?,?,?,?);";
  EXPECT_EQ(saved, (std::vector<std::string>{"DELETE FROM file_rights where item_type=1", insert, insert}));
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
