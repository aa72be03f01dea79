#include "src/dlp/cap/data_at_rest/DirIterator.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <limits.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "db/DbTestSupport.h"
#include "support/ChildProcess.h"
#include "support/LongPathTree.h"
#include "support/TempRoot.h"

namespace {

using qvp::DbFile;
using qvp::DirIterator;
using qvp_test::TempRoot;
using qvp_test::LongPathTree;

// Every path the walk yields, in walk order.
std::vector<std::string> walk(const std::string& root, bool recursive, DirIterator::IgnoreCallback ignore = nullptr,
                              void* userData = nullptr) {
  std::vector<std::string> paths;
  for (DirIterator files(root.c_str(), ignore, userData, recursive); files.hasNext();) {
    paths.push_back(files.next()->fileName());
  }
  return paths;
}

std::vector<std::string> sorted(std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end());
  return paths;
}

class DirIteratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = root_.path("/walk");
    root_.writeFile("/walk/a.txt", "a");
    root_.writeFile("/walk/sub/b.txt", "bb");
    root_.writeFile("/walk/sub/deeper/c.txt", "ccc");
    qvp_test::makeDirectories(base_ + "/empty");
    ASSERT_EQ(0, symlink((base_ + "/a.txt").c_str(), (base_ + "/link.txt").c_str()));
    ASSERT_EQ(0, symlink((base_ + "/sub").c_str(), (base_ + "/linked-folder").c_str()));
    ASSERT_EQ(0, mkfifo((base_ + "/pipe").c_str(), 0600));
  }

  TempRoot root_;
  std::string base_;
};

TEST_F(DirIteratorTest, RecursiveWalkYieldsRegularFilesOfEveryLevelOnly) {
  EXPECT_EQ(sorted({base_ + "/a.txt", base_ + "/sub/b.txt", base_ + "/sub/deeper/c.txt"}),
            sorted(walk(base_, true)));
  // A trailing '/' on the root changes nothing.
  EXPECT_EQ(sorted({base_ + "/a.txt", base_ + "/sub/b.txt", base_ + "/sub/deeper/c.txt"}),
            sorted(walk(base_ + "/", true)));
}

TEST_F(DirIteratorTest, FlatWalkStaysInTheRootFolder) {
  EXPECT_EQ(std::vector<std::string>{base_ + "/a.txt"}, walk(base_, false));
}

TEST_F(DirIteratorTest, SubfolderFilesComeTogetherDepthFirst) {
  const std::vector<std::string> paths = walk(base_, true);
  ASSERT_EQ(3u, paths.size());
  // The two files below "sub" are handed out one after the other.
  const auto b = std::find(paths.begin(), paths.end(), base_ + "/sub/b.txt") - paths.begin();
  const auto c = std::find(paths.begin(), paths.end(), base_ + "/sub/deeper/c.txt") - paths.begin();
  EXPECT_EQ(1, std::abs(static_cast<int>(b - c)));
}

TEST_F(DirIteratorTest, IgnoredPathsAreSkippedAndIgnoredFoldersNotEntered) {
  struct Seen {
    std::vector<std::string> asked;
  } seen;
  auto ignoreSub = [](const char* path, void* userData) {
    static_cast<Seen*>(userData)->asked.push_back(path);
    const std::string text(path);
    return text.size() >= 4 && text.compare(text.size() - 4, 4, "/sub") == 0;
  };
  EXPECT_EQ(std::vector<std::string>{base_ + "/a.txt"}, walk(base_, true, ignoreSub, &seen));
  EXPECT_NE(seen.asked.end(), std::find(seen.asked.begin(), seen.asked.end(), base_ + "/sub"));
  EXPECT_EQ(seen.asked.end(), std::find(seen.asked.begin(), seen.asked.end(), base_ + "/sub/b.txt"));
}

TEST_F(DirIteratorTest, MissingOrEmptyFolderYieldsNothing) {
  const std::string logFile = root_.enableLog();
  EXPECT_TRUE(walk(base_ + "/empty", true).empty());
  EXPECT_TRUE(walk(base_ + "/missing", true).empty());
  EXPECT_NE(std::string::npos, root_.logText().find("opendir failed: 2, "));
  EXPECT_NE(std::string::npos, root_.logText().find("for: " + base_ + "/missing/"));
}

TEST_F(DirIteratorTest, RecordCarriesSizeAndUtcModificationTime) {
  const qvp_test::RunResult touched =
      qvp_test::runToEnd("/usr/bin/touch", {"-d", "@1551967509", base_ + "/sub/deeper/c.txt"});
  ASSERT_EQ(0, touched.exitCode);
  DirIterator files((base_ + "/sub/deeper").c_str(), nullptr, nullptr, true);
  ASSERT_TRUE(files.hasNext());
  const DbFile* file = files.next();
  EXPECT_EQ(base_ + "/sub/deeper/c.txt", file->fileName());
  EXPECT_EQ("2019-03-07 14:05:09", file->lastWriteTime());
  EXPECT_EQ(3, file->fileSize());
  EXPECT_FALSE(files.hasNext());
}

// ---- Against find(1) and python3 as oracles

// The regular files below `root` as `find -type f` lists them (links are not
// followed); `maxDepth` limits the levels as find's -maxdepth does.
std::set<std::string> findFiles(const std::string& root, int maxDepth = -1) {
  std::vector<std::string> arguments = {root};
  if (maxDepth >= 0) {
    arguments.push_back("-maxdepth");
    arguments.push_back(std::to_string(maxDepth));
  }
  arguments.insert(arguments.end(), {"-type", "f", "-print0"});
  const qvp_test::RunResult run = qvp_test::runToEnd("/usr/bin/find", arguments);
  std::set<std::string> files;
  size_t start = 0;
  for (size_t end; (end = run.output.find('\0', start)) != std::string::npos; start = end + 1) {
    files.insert(run.output.substr(start, end - start));
  }
  return files;
}

// The entries of a folder in the order its directory stream gives them, by python3.
std::vector<std::string> streamOrder(const std::string& folder) {
  const qvp_test::RunResult run =
      qvp_test::runToEnd("/usr/bin/python3", {"-c", "import os, sys\nfor n in os.listdir(sys.argv[1]): print(n)", folder});
  std::vector<std::string> names;
  size_t start = 0;
  for (size_t end; (end = run.output.find('\n', start)) != std::string::npos; start = end + 1) {
    names.push_back(run.output.substr(start, end - start));
  }
  return names;
}

// Every record the walk yields, by path; a path yielded twice fails the test.
std::map<std::string, DbFile> walkRecords(const std::string& root, bool recursive,
                                          DirIterator::EntryHook hook = nullptr) {
  std::map<std::string, DbFile> records;
  for (DirIterator files(root.c_str(), nullptr, nullptr, recursive, std::move(hook)); files.hasNext();) {
    const DbFile* file = files.next();
    EXPECT_TRUE(records.emplace(file->fileName(), *file).second) << "yielded twice: " << file->fileName();
  }
  return records;
}

std::set<std::string> pathsOf(const std::map<std::string, DbFile>& records) {
  std::set<std::string> paths;
  for (const auto& record : records) paths.insert(record.first);
  return paths;
}

struct TreeCase {
  const char* name;
  std::vector<std::string> files;    // below the root, with their folders
  std::vector<std::string> folders;  // further (empty) folders
  std::vector<std::pair<std::string, std::string>> links;  // link below the root -> target below the root
  const char* rootSuffix;  // appended to the root as the walk is given it
  bool recursive;
};

TEST(DirIteratorTree, YieldsTheRegularFilesFindLists) {
  const std::vector<TreeCase> cases = {
      {"empty root", {}, {}, {}, "", true},
      {"empty root with slash", {}, {}, {}, "/", true},
      {"root without slash", {"a/x", "a/b/y", "a/z"}, {}, {}, "", true},
      {"root with slash", {"a/x", "a/b/y", "a/z"}, {}, {}, "/", true},
      {"flat", {"a/x", "a/b/y", "a/z", "top"}, {}, {}, "", false},
      {"only empty folders",
       {"q/file", "z"},
       {"e1/e2/e3", "e1/e4", "e5", "q/e6/e7"},
       {},
       "",
       true},
      {"links to a file and a folder",
       {"f", "sub/g", "outside/h"},
       {},
       {{"lf", "f"}, {"ld", "sub"}, {"sub/up", ".."}, {"dangling", "missing"}},
       "",
       true},
  };
  for (const TreeCase& c : cases) {
    TempRoot root;
    const std::string base = root.path("/tree");
    qvp_test::makeDirectories(base);
    for (const std::string& file : c.files) root.writeFile("/tree/" + file, file);
    for (const std::string& folder : c.folders) qvp_test::makeDirectories(base + "/" + folder);
    for (const auto& link : c.links) {
      ASSERT_EQ(0, symlink((base + "/" + link.second).c_str(), (base + "/" + link.first).c_str())) << c.name;
    }
    const std::set<std::string> expected = findFiles(base, c.recursive ? -1 : 1);
    EXPECT_EQ(expected.size(), c.recursive ? c.files.size() : 1u) << c.name;
    EXPECT_EQ(expected, pathsOf(walkRecords(base + c.rootSuffix, c.recursive))) << c.name;
    if (c.files.empty()) {
      DirIterator files((base + c.rootSuffix).c_str(), nullptr, nullptr, c.recursive);
      EXPECT_FALSE(files.hasNext()) << c.name;
    }
  }
}

TEST(DirIteratorTree, SubfolderFilesComeWhereTheSubfolderIsMet) {
  TempRoot root;
  root.writeFile("/a/x", "x");
  root.writeFile("/a/b/y", "y");
  root.writeFile("/a/z", "z");
  const std::string a = root.path("/a");
  std::vector<std::string> expected;
  for (const std::string& name : streamOrder(a)) expected.push_back(a + "/" + (name == "b" ? "b/y" : name));
  ASSERT_EQ(3u, expected.size());
  EXPECT_EQ(expected, walk(a, true));
  expected.erase(std::find(expected.begin(), expected.end(), a + "/b/y"));
  EXPECT_EQ(expected, walk(a, false));
}

TEST(DirIteratorTree, RecordsCarryKeyTimeAndSizeOfTheirOwnFile) {
  TempRoot root;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"/t/one", "1"}, {"/t/two", "22"}, {"/t/sub/three", "333"}, {"/t/sub/four", ""}};
  long stamp = 1551967509;
  for (const auto& file : files) {
    root.writeFile(file.first, file.second);
    ASSERT_EQ(0, qvp_test::runToEnd("/usr/bin/touch", {"-d", "@" + std::to_string(stamp), root.path(file.first)})
                     .exitCode);
    stamp += 86400 * 40 + 3601;
  }
  const std::map<std::string, DbFile> records = walkRecords(root.path("/t"), true);
  ASSERT_EQ(files.size(), records.size());
  for (const auto& file : files) {
    const std::string path = root.path(file.first);
    const DbFile& record = records.at(path);
    std::string byDate = qvp_test::runToEnd("/usr/bin/date", {"-u", "-r", path, "+%Y-%m-%d %H:%M:%S"}).output;
    byDate.pop_back();
    EXPECT_EQ(byDate, record.lastWriteTime()) << path;
    EXPECT_EQ(static_cast<int64_t>(file.second.size()), record.fileSize()) << path;
    EXPECT_EQ(qvp::pathHashKey(path), record.hashKey()) << path;
    EXPECT_NE(0, record.hashKey()) << path;
  }
}

TEST(DirIteratorTree, DescendsAtMost128LevelsAndLogsTheFirstFolderSkipped) {
  TempRoot root;
  root.enableLog();
  std::string folder = root.path("/deep");
  for (int level = 0; level <= 130; ++level) {
    root.writeFile(folder.substr(root.dir().size()) + "/f", "f");
    root.writeFile(folder.substr(root.dir().size()) + "/g", "g");
    folder += "/d";
  }
  const std::set<std::string> yielded = pathsOf(walkRecords(root.path("/deep"), true));
  // The root's files are at find's depth 1, those 128 levels below at 129.
  EXPECT_EQ(findFiles(root.path("/deep"), 129), yielded);
  EXPECT_EQ(2u * 129, yielded.size());
  EXPECT_EQ(2u * 131, findFiles(root.path("/deep")).size());

  std::string skipped = root.path("/deep");
  for (int level = 1; level <= 129; ++level) skipped += "/d";
  const std::string log = root.logText();
  EXPECT_NE(std::string::npos, log.find("Folder nested deeper than 128 levels not walked: " + skipped + " ["));
  EXPECT_EQ(1u, qvp_test::countOf(log, "nested deeper than"));
  DirIterator walk(root.path("/deep").c_str(), nullptr, nullptr, true);
  while (walk.hasNext()) walk.next();
  EXPECT_EQ(1u, walk.foldersNotWalked()) << "the folder not entered counts as not walked";
}

TEST(DirIteratorTree, FileBelowAPathLongerThanPathMaxHasItsRealTimeAndSize) {
  TempRoot root;
  root.writeFile("/long/near.txt", "near");
  const LongPathTree tree(root.path("/long"));
  ASSERT_GT(tree.filePath().size(), static_cast<size_t>(PATH_MAX));
  const std::map<std::string, DbFile> records = walkRecords(root.path("/long"), true);
  ASSERT_EQ(2u, records.size());
  ASSERT_EQ(1u, records.count(tree.filePath()));
  const DbFile& deep = records.at(tree.filePath());
  EXPECT_EQ("2019-03-07 14:05:09", deep.lastWriteTime());
  EXPECT_EQ(7, deep.fileSize());
  EXPECT_EQ(qvp::pathHashKey(tree.filePath()), deep.hashKey());
  EXPECT_EQ(4, records.at(root.path("/long/near.txt")).fileSize());
}

TEST(DirIteratorTree, FolderWhosePathIsLongerThanPathMaxIsWalked) {
  TempRoot root;
  root.enableLog();
  qvp_test::makeDirectories(root.path("/long"));
  const LongPathTree tree(root.path("/long"));
  const std::string folder = tree.filePath().substr(0, tree.filePath().rfind('/'));
  ASSERT_GT(folder.size(), static_cast<size_t>(PATH_MAX));
  const std::map<std::string, DbFile> records = walkRecords(folder, false);
  ASSERT_EQ(1u, records.count(tree.filePath()));
  EXPECT_EQ(7, records.at(tree.filePath()).fileSize());
  EXPECT_EQ(std::string::npos, root.logText().find("opendir failed"));
  DbFile record;
  record.updateWithData(tree.filePath().c_str(), -1);
  EXPECT_EQ("2019-03-07 14:05:09", record.lastWriteTime());
  EXPECT_EQ(7, record.fileSize());
}

// ---- Changes between reading an entry and using it

TEST(DirIteratorRace, SubfolderSwappedForALinkIsNotEntered) {
  TempRoot root;
  root.enableLog();
  root.writeFile("/a/x", "x");
  root.writeFile("/a/b/y", "y");
  root.writeFile("/a/z", "z");
  root.writeFile("/secret/key", "k");
  const std::string a = root.path("/a");
  int swaps = 0;
  const std::map<std::string, DbFile> records =
      walkRecords(a, true, [&](const std::string& path, unsigned char& type) {
        // Once: the link may be read as a new entry of the folder afterwards.
        if (path != a + "/b" || type != DT_DIR) return;
        ASSERT_EQ(0, rename(path.c_str(), root.path("/moved-b").c_str()));
        ASSERT_EQ(0, symlink(root.path("/secret").c_str(), path.c_str()));
        ++swaps;
      });
  EXPECT_EQ(1, swaps);
  EXPECT_EQ((std::set<std::string>{a + "/x", a + "/z"}), pathsOf(records));
  EXPECT_NE(std::string::npos, root.logText().find("for: " + a + "/b/ ["));
}

// A folder that cannot be opened hides the files in it: the walk counts it
// (a link, which the walk never follows, is no folder of it).
TEST(DirIteratorRace, FoldersThatCannotBeOpenedAreCounted) {
  TempRoot root;
  root.writeFile("/a/x", "x");
  root.writeFile("/a/b/y", "y");
  root.writeFile("/a/c/z", "z");
  root.writeFile("/secret/key", "k");
  const std::string a = root.path("/a");
  const auto drained = [](DirIterator& walk) {
    while (walk.hasNext()) walk.next();
    return walk.foldersNotWalked();
  };
  DirIterator swapped(a.c_str(), nullptr, nullptr, true, [&](const std::string& path, unsigned char& type) {
    if (path != a + "/b" || type != DT_DIR) return;
    ASSERT_EQ(0, rename(path.c_str(), root.path("/moved-b").c_str()));
    ASSERT_EQ(0, symlink(root.path("/secret").c_str(), path.c_str()));
  });
  EXPECT_EQ(1u, drained(swapped));
  DirIterator afterwards(a.c_str(), nullptr, nullptr, true);
  EXPECT_EQ(0u, drained(afterwards)) << "the link is passed over, not counted";
  DirIterator missing(root.path("/missing").c_str(), nullptr, nullptr, true);
  EXPECT_EQ(1u, drained(missing));
}

TEST(DirIteratorRace, EntriesWithoutATypeAreTypedByTheirStatus) {
  TempRoot root;
  root.writeFile("/t/f", "f");
  root.writeFile("/t/sub/g", "gg");
  root.writeFile("/t/sub/deeper/h", "hhh");
  const std::string base = root.path("/t");
  ASSERT_EQ(0, symlink((base + "/f").c_str(), (base + "/link-to-file").c_str()));
  ASSERT_EQ(0, symlink((base + "/sub").c_str(), (base + "/link-to-folder").c_str()));
  ASSERT_EQ(0, mkfifo((base + "/pipe").c_str(), 0600));
  int untyped = 0;
  const std::map<std::string, DbFile> records = walkRecords(base, true, [&](const std::string&, unsigned char& type) {
    type = DT_UNKNOWN;
    ++untyped;
  });
  EXPECT_EQ(8, untyped);
  EXPECT_EQ(findFiles(base), pathsOf(records));
  EXPECT_EQ(3, records.at(base + "/sub/deeper/h").fileSize());
}

TEST(DirIteratorRace, FileRemovedBeforeItsStatusHasNoTimeAndSize) {
  TempRoot root;
  for (int i = 0; i < 6; ++i) root.writeFile("/t/file" + std::to_string(i), std::string(10 + i, 'x'));
  const std::string base = root.path("/t");
  // The second file met goes, so the record before it has a time and size the
  // walk might wrongly hand on.
  int filesMet = 0;
  std::string removed;
  const std::map<std::string, DbFile> records =
      walkRecords(base, true, [&](const std::string& path, unsigned char& type) {
        ASSERT_EQ(DT_REG, type);
        if (++filesMet == 2) {
          removed = path;
          ASSERT_EQ(0, unlink(path.c_str()));
        }
      });
  ASSERT_EQ(6u, records.size());
  for (const auto& record : records) {
    if (record.first == removed) {
      EXPECT_EQ("", record.second.lastWriteTime());
      EXPECT_EQ(0, record.second.fileSize());
      EXPECT_EQ(qvp::pathHashKey(removed), record.second.hashKey());
    } else {
      EXPECT_EQ(10 + (record.first.back() - '0'), record.second.fileSize()) << record.first;
      EXPECT_FALSE(record.second.lastWriteTime().empty()) << record.first;
    }
  }
}

TEST(DirIteratorRace, FileSwappedForALinkBeforeItsStatusIsNotYielded) {
  TempRoot root;
  root.writeFile("/t/plain", "p");
  root.writeFile("/t/swapped", "s");
  root.writeFile("/secret", "0123456789");
  const std::string base = root.path("/t");
  const std::map<std::string, DbFile> records =
      walkRecords(base, true, [&](const std::string& path, unsigned char& type) {
    if (path != base + "/swapped" || type != DT_REG) return;
    ASSERT_EQ(0, unlink(path.c_str()));
    ASSERT_EQ(0, symlink(root.path("/secret").c_str(), path.c_str()));
  });
  EXPECT_EQ(std::set<std::string>{base + "/plain"}, pathsOf(records));
}

}  // namespace
