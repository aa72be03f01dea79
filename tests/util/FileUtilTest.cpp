#include "src/util/FileUtil.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "src/util/SafeOpen.h"
#include "support/Codesign.h"
#include "support/TempRoot.h"
#include "support/TextPatterns.h"

namespace {

using qvp::file_util::moveFile;
using qvp_test::installCodesign;
using qvp_test::TempRoot;

struct stat statusOf(const std::string& path) {
  struct stat status = {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status;
}

bool exists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

void setTimes(const std::string& path, time_t accessed, time_t modified) {
  const timespec times[2] = {{accessed, 0}, {modified, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A private folder on another file system (a RAM disk), removed afterwards; empty
// when there is none.
class OtherFileSystemFolder {
 public:
  explicit OtherFileSystemFolder(const std::string& near) {
    struct stat shm;
    struct stat here;
    if (stat("/dev/shm", &shm) != 0 || !S_ISDIR(shm.st_mode) || stat(near.c_str(), &here) != 0 ||
        shm.st_dev == here.st_dev) {
      return;
    }
    std::string pattern = "/dev/shm/qvp-move-test-XXXXXX";
    if (mkdtemp(&pattern[0]) != nullptr) path_ = pattern;
  }
  ~OtherFileSystemFolder() {
    if (!path_.empty()) qvp_test::removeTree(path_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(MoveFile, MovesWithinOneFolderAndAcrossFolders) {
  TempRoot root;
  root.writeFile("/one/a.txt", "first", 0640);
  std::string destination = root.path("/one/b.txt");
  EXPECT_EQ(moveFile(root.path("/one/a.txt"), destination, true, false, false), 0);
  EXPECT_EQ(destination, root.path("/one/b.txt"));
  EXPECT_FALSE(root.exists("/one/a.txt"));
  EXPECT_EQ(root.readFile("/one/b.txt"), "first");
  EXPECT_EQ(statusOf(destination).st_mode & 07777, 0640u);

  qvp_test::makeDirectories(root.path("/two"));
  destination = root.path("/two/c.txt");
  EXPECT_EQ(moveFile(root.path("/one/b.txt"), destination, false, false, false), 0);
  EXPECT_EQ(destination, root.path("/two/c.txt")) << "a free name is kept";
  EXPECT_FALSE(root.exists("/one/b.txt"));
  EXPECT_EQ(root.readFile("/two/c.txt"), "first");
}

TEST(MoveFile, ExistingDestinationIsReplacedOnlyWithOverwrite) {
  TempRoot root;
  root.writeFile("/one/new.doc", "new");
  root.writeFile("/two/report.doc", "old");

  std::string destination = root.path("/two/report.doc");
  EXPECT_EQ(moveFile(root.path("/one/new.doc"), destination, false, false, false), 0);
  EXPECT_TRUE(qvp_test::matchesPattern(destination, ".*/two/report-[A-Za-z0-9]{8}\\.doc")) << destination;
  EXPECT_EQ(root.readFile("/two/report.doc"), "old") << "the existing file is left alone";
  EXPECT_EQ(root.readFile(destination.substr(root.dir().size())), "new");
  EXPECT_FALSE(root.exists("/one/new.doc"));

  root.writeFile("/one/new.doc", "newer");
  destination = root.path("/two/report.doc");
  EXPECT_EQ(moveFile(root.path("/one/new.doc"), destination, true, false, false), 0);
  EXPECT_EQ(destination, root.path("/two/report.doc"));
  EXPECT_EQ(root.readFile("/two/report.doc"), "newer");
}

TEST(MoveFile, WithoutAFreeNameNothingIsMovedAndErrnoIsEexist) {
  TempRoot root;
  root.writeFile("/work/source", "moving");
  root.writeFile("/work/target", "staying");
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
  ASSERT_EQ(chdir(root.path("/work").c_str()), 0);
  // A bare name has neither '.' nor '/', so no free name can be made from it.
  std::string destination = "target";
  errno = 0;
  const int result = moveFile("source", destination, false, false, false);
  const int error = errno;
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(error, EEXIST);
  EXPECT_EQ(destination, "target");
  EXPECT_EQ(root.readFile("/work/source"), "moving");
  EXPECT_EQ(root.readFile("/work/target"), "staying");
}

TEST(MoveFile, TouchSetsTheTimesToNowAndOtherwiseTheyAreKept) {
  TempRoot root;
  root.writeFile("/a", "x");
  root.writeFile("/b", "y");
  setTimes(root.path("/a"), 1000000000, 1000000000);
  setTimes(root.path("/b"), 1000000000, 1000000000);
  std::string kept = root.path("/kept");
  std::string touched = root.path("/touched");
  const time_t before = time(nullptr);
  EXPECT_EQ(moveFile(root.path("/a"), kept, true, false, false), 0);
  EXPECT_EQ(moveFile(root.path("/b"), touched, true, true, false), 0);
  EXPECT_EQ(statusOf(kept).st_mtime, 1000000000);
  EXPECT_GE(statusOf(touched).st_mtime, before);
  EXPECT_GE(statusOf(touched).st_atime, before);
}

TEST(MoveFile, MissingSourceFailsAndMovingAFileOntoItselfKeepsIt) {
  TempRoot root;
  std::string destination = root.path("/b");
  errno = 0;
  EXPECT_EQ(moveFile(root.path("/missing"), destination, true, false, false), -1);
  EXPECT_EQ(errno, ENOENT);

  root.writeFile("/same", "kept");
  destination = root.path("/same");
  EXPECT_EQ(moveFile(root.path("/same"), destination, true, false, false), 0);
  EXPECT_EQ(root.readFile("/same"), "kept");
}

TEST(MoveFile, MovesAcrossFileSystems) {
  TempRoot root;
  OtherFileSystemFolder other(root.dir());
  if (other.path().empty()) GTEST_SKIP() << "no second file system at /dev/shm";
  std::string content(200000, 'q');
  content += "end";
  root.writeFile("/file.bin", content, 0604);
  setTimes(root.path("/file.bin"), 1000000000, 1100000000);

  std::string destination = other.path() + "/file.bin";
  ASSERT_EQ(moveFile(root.path("/file.bin"), destination, false, false, false), 0);
  EXPECT_FALSE(root.exists("/file.bin"));
  const struct stat moved = statusOf(destination);
  EXPECT_EQ(moved.st_mode & 07777, 0604u);
  EXPECT_EQ(moved.st_mtime, 1100000000);
  EXPECT_EQ(moved.st_size, static_cast<off_t>(content.size()));

  // And back, onto an existing name without overwrite.
  root.writeFile("/file.bin", "existing");
  std::string back = root.path("/file.bin");
  ASSERT_EQ(moveFile(destination, back, false, false, false), 0);
  EXPECT_NE(back, root.path("/file.bin"));
  EXPECT_EQ(root.readFile("/file.bin"), "existing");
  EXPECT_EQ(root.readFile(back.substr(root.dir().size())), content);
  EXPECT_FALSE(exists(destination));
}

TEST(CopyDirRecursive, CopiesTheFolderContentsWithTheirModes) {
  TempRoot root;
  root.writeFile("/src/top.txt", "top", 0600);
  root.writeFile("/src/sub/inner.txt", "inner", 0755);
  root.writeFile("/src/sub/deeper/last.txt", "last");
  qvp_test::makeDirectories(root.path("/dst"));
  EXPECT_EQ(qvp::file_util::copyDirRecursive(root.path("/src"), root.path("/dst")), 0);
  EXPECT_EQ(root.readFile("/dst/top.txt"), "top");
  EXPECT_EQ(root.readFile("/dst/sub/inner.txt"), "inner");
  EXPECT_EQ(root.readFile("/dst/sub/deeper/last.txt"), "last");
  EXPECT_FALSE(root.exists("/dst/src")) << "the contents, not the folder itself";
  EXPECT_EQ(statusOf(root.path("/dst/top.txt")).st_mode & 07777, 0600u);
  EXPECT_EQ(statusOf(root.path("/dst/sub/inner.txt")).st_mode & 07777, 0755u);
  EXPECT_EQ(root.readFile("/src/top.txt"), "top") << "the source stays";

  EXPECT_EQ(qvp::file_util::copyDirRecursive(root.path("/src/"), root.path("/fresh")), 0);
  EXPECT_EQ(root.readFile("/fresh/sub/inner.txt"), "inner") << "a missing destination is created";
}

TEST(CopyDirRecursive, MissingSourceIsLogged) {
  TempRoot root;
  root.enableLog();
  EXPECT_LT(qvp::file_util::copyDirRecursive(root.path("/missing"), root.path("/dst")), 0);
  EXPECT_NE(root.logText().find("Failed to copy directory : " + root.path("/missing") + " -> " + root.path("/dst") +
                                ", errno: 2, No such file or directory"),
            std::string::npos)
      << root.logText();
}

TEST(FileAttributes, TypesLookAtThePathItself) {
  TempRoot root;
  root.writeFile("/folder/file", "12345");
  ASSERT_EQ(symlink(root.path("/folder").c_str(), root.path("/link").c_str()), 0);
  const struct {
    const char* name;
    std::string path;
    bool directory;
    bool regular;
  } cases[] = {
      {"folder", root.path("/folder"), true, false},
      {"file", root.path("/folder/file"), false, true},
      {"link to a folder", root.path("/link"), false, false},
      {"missing", root.path("/missing"), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qvp::file_util::pathIsDirectory(c.path.c_str()), c.directory) << c.name;
    EXPECT_EQ(qvp::file_util::isRegularFile(c.path.c_str()), c.regular) << c.name;
  }
  EXPECT_FALSE(qvp::file_util::isRegularFile(nullptr));
  EXPECT_FALSE(qvp::file_util::pathIsDirectory(nullptr));
}

TEST(FileAttributes, SizeAndModificationTime) {
  TempRoot root;
  root.enableLog();
  root.writeFile("/file", std::string(1234, 'z'));
  setTimes(root.path("/file"), 1000000000, 1200000000);
  EXPECT_EQ(qvp::file_util::getFileSize(root.path("/file").c_str()), 1234);
  const timespec modified = qvp::file_util::getFileMtime(root.path("/file").c_str());
  EXPECT_EQ(modified.tv_sec, 1200000000);
  EXPECT_EQ(modified.tv_nsec, 0);

  EXPECT_EQ(qvp::file_util::getFileSize(root.path("/missing").c_str()), -1);
  EXPECT_NE(root.logText().find("stat failed for: \"" + root.path("/missing") + "\" errno: 2, No such file"),
            std::string::npos);
  const timespec none = qvp::file_util::getFileMtime(root.path("/missing").c_str());
  EXPECT_EQ(none.tv_sec, 0);
  EXPECT_EQ(none.tv_nsec, 0);
}

TEST(FileAttributes, UpdateFileTimeSetsModificationAndKeepsAccess) {
  TempRoot root;
  root.enableLog();
  root.writeFile("/file", "x");
  setTimes(root.path("/file"), 1000000000, 1000000000);
  EXPECT_TRUE(qvp::file_util::updateFileTime(root.path("/file").c_str(), 1300000000));
  EXPECT_EQ(statusOf(root.path("/file")).st_mtime, 1300000000);
  EXPECT_EQ(statusOf(root.path("/file")).st_atime, 1000000000);

  EXPECT_FALSE(qvp::file_util::updateFileTime(nullptr, 1));
  EXPECT_FALSE(qvp::file_util::updateFileTime(root.path("/missing").c_str(), 1));
  EXPECT_NE(root.logText().find("Invalid file: '" + root.path("/missing") + "', skip changing file time"),
            std::string::npos);
}

TEST(ChangeMode, AppliesSymbolicAndOctalModeTexts) {
  TempRoot root;
  root.enableLog();
  const mode_t previousMask = umask(022);
  const struct {
    mode_t start;
    const char* text;
    mode_t expected;
  } cases[] = {
      {0644, "u+x", 0744}, {0666, "go-w", 0644}, {0600, "755", 0755},  {0755, "a=r", 0444},
      {0600, "+x", 0711},  {0640, "o=g", 0644},  {0700, "u-x,g+rx", 0650}, {0644, "u+s", 04644},
  };
  for (const auto& c : cases) {
    root.writeFile("/file", "", c.start);
    EXPECT_TRUE(qvp::file_util::changeMode(root.path("/file").c_str(), c.text)) << c.text;
    EXPECT_EQ(statusOf(root.path("/file")).st_mode & 07777, c.expected) << c.text;
  }
  umask(previousMask);
  EXPECT_NE(root.logText().find("Changing mode: 0644 -> 0744 for file: " + root.path("/file")), std::string::npos)
      << root.logText();
}

TEST(ChangeMode, UnchangedModeDoesNothingAndErrorsAreLogged) {
  TempRoot root;
  root.enableLog();
  root.writeFile("/file", "", 0644);
  EXPECT_TRUE(qvp::file_util::changeMode(root.path("/file").c_str(), "u+r"));
  EXPECT_EQ(root.logText().find("Changing mode"), std::string::npos);

  EXPECT_FALSE(qvp::file_util::changeMode(root.path("/file").c_str(), "u+q"));
  EXPECT_FALSE(qvp::file_util::changeMode(root.path("/file").c_str(), "888"));
  EXPECT_NE(root.logText().find("setmode failed. errno: 22, Invalid argument"), std::string::npos);
  EXPECT_EQ(statusOf(root.path("/file")).st_mode & 07777, 0644u);

  EXPECT_FALSE(qvp::file_util::changeMode(root.path("/missing").c_str(), "u+x"));
  EXPECT_NE(root.logText().find("stat failed for: \"" + root.path("/missing") + "\" errno: 2,"), std::string::npos);
}

// The mode reaches the file that was opened, whatever now stands at its path.
TEST(ChangeModeOfOpenFile, AppliesTheModeTextToTheOpenFile) {
  TempRoot root;
  root.enableLog();
  root.writeFile("/file", "", 0644);
  const int descriptor = open(root.path("/file").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  ASSERT_GE(descriptor, 0);
  ASSERT_EQ(rename(root.path("/file").c_str(), root.path("/moved").c_str()), 0);
  root.writeFile("/file", "", 0644);

  EXPECT_TRUE(qvp::file_util::changeModeOfOpenFile(descriptor, root.path("/file"), "a+x"));
  EXPECT_EQ(statusOf(root.path("/moved")).st_mode & 07777, 0755u);
  EXPECT_EQ(statusOf(root.path("/file")).st_mode & 07777, 0644u);
  EXPECT_NE(root.logText().find("Changing mode: 0644 -> 0755 for file: " + root.path("/file")), std::string::npos);

  EXPECT_FALSE(qvp::file_util::changeModeOfOpenFile(descriptor, root.path("/file"), "u+q"));
  EXPECT_NE(root.logText().find("setmode failed. errno: 22, Invalid argument"), std::string::npos);
  close(descriptor);
  EXPECT_FALSE(qvp::file_util::changeModeOfOpenFile(descriptor, root.path("/file"), "a+x"));
  EXPECT_NE(root.logText().find("stat failed for: \"" + root.path("/file") + "\" errno: 9,"), std::string::npos);
}

TEST(SetModeNoFollow, GivesAFileOrFolderTheModeAndTellsTheOneBefore) {
  TempRoot root;
  const struct {
    bool folder;
    mode_t start;
    mode_t wanted;
  } cases[] = {
      {false, 0644, 0600}, {false, 0666, 0600}, {false, 0600, 0600}, {false, 04755, 0700},
      {true, 0755, 0700},  {true, 0775, 0700},  {true, 0700, 0700},
  };
  for (const auto& c : cases) {
    const std::string path = root.path(c.folder ? "/folder" : "/file");
    if (c.folder) {
      qvp_test::makeDirectories(path);
    } else {
      root.writeFile("/file", "kept");
    }
    ASSERT_EQ(chmod(path.c_str(), c.start), 0);
    mode_t previous = 0;
    EXPECT_TRUE(qvp::file_util::setModeNoFollow(c.folder ? path + "/" : path, c.wanted, &previous)) << path;
    EXPECT_EQ(previous, c.start) << path;
    EXPECT_EQ(statusOf(path).st_mode & 07777, c.wanted) << path;
  }
  EXPECT_EQ(root.readFile("/file"), "kept");
}

TEST(SetModeNoFollow, NeverActsThroughALinkOrOnAnythingButAFileOrFolder) {
  TempRoot root;
  root.writeFile("/target", "", 0644);
  qvp_test::makeDirectories(root.path("/target-folder"));
  ASSERT_EQ(chmod(root.path("/target-folder").c_str(), 0755), 0);
  ASSERT_EQ(symlink(root.path("/target").c_str(), root.path("/link").c_str()), 0);
  ASSERT_EQ(symlink(root.path("/target-folder").c_str(), root.path("/folder-link").c_str()), 0);
  // Nobody writes into this FIFO: an open that waited for a writer would hang.
  ASSERT_EQ(mkfifo(root.path("/fifo").c_str(), 0644), 0);
  const struct {
    const char* path;
    int error;
  } cases[] = {
      {"/link", ELOOP},
      {"/folder-link", ELOOP},
      {"/folder-link/", ELOOP},  // a trailing '/' would follow the link
      {"/fifo", EINVAL},
      {"/missing", ENOENT},
  };
  for (const auto& c : cases) {
    errno = 0;
    EXPECT_FALSE(qvp::file_util::setModeNoFollow(root.path(c.path), 0600)) << c.path;
    EXPECT_EQ(errno, c.error) << c.path;
  }
  EXPECT_EQ(statusOf(root.path("/target")).st_mode & 07777, 0644u);
  EXPECT_EQ(statusOf(root.path("/target-folder")).st_mode & 07777, 0755u);
  EXPECT_EQ(statusOf(root.path("/fifo")).st_mode & 07777, 0644u);
}

int levelsOf(const std::string& absolutePath) {
  return static_cast<int>(std::count(absolutePath.begin(), absolutePath.end(), '/'));
}

TEST(CreateDirectory, CreatesEveryLevelWithTheMode) {
  TempRoot root;
  const std::string path = root.path("/a/b/c");
  EXPECT_TRUE(qvp::file_util::createDirectory(path, 0, 0700));
  EXPECT_TRUE(S_ISDIR(statusOf(path).st_mode));
  EXPECT_EQ(statusOf(path).st_mode & 07777, 0700u);
  EXPECT_TRUE(qvp::file_util::createDirectory(path + "/", 0, 0700)) << "existing levels are no error";
  EXPECT_TRUE(qvp::file_util::createDirectory(root.path("/x/y/"), 0, 0755));
  EXPECT_TRUE(S_ISDIR(statusOf(root.path("/x/y")).st_mode));
  EXPECT_TRUE(qvp::file_util::createDirectory("/", 0, 0755));
}

TEST(CreateDirectory, SkippedLevelsAreNeverTried) {
  TempRoot root;
  root.enableLog();
  // Every level down to and including "/a/" is skipped.
  const int skip = levelsOf(root.dir()) + 1;
  const std::string path = root.path("/a/b/c");
  EXPECT_FALSE(qvp::file_util::createDirectory(path, skip, 0755)) << "\"/a/\" is not made, so \"/a/b/\" cannot be";
  EXPECT_FALSE(root.exists("/a"));
  EXPECT_NE(root.logText().find("Failed to create dir: \"" + root.path("/a/b/") + "\", errno: 2,"),
            std::string::npos)
      << root.logText();

  qvp_test::makeDirectories(root.path("/a"));
  EXPECT_TRUE(qvp::file_util::createDirectory(path, skip, 0755));
  EXPECT_TRUE(root.exists("/a/b/c"));
}

TEST(CreateDirectory, RelativePathIsRefusedWithoutTouchingTheDisk) {
  TempRoot root;
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
  ASSERT_EQ(chdir(root.dir().c_str()), 0);
  const bool created = qvp::file_util::createDirectory("rel/sub", 0, 0755);
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_FALSE(created);
  EXPECT_FALSE(root.exists("/rel"));
  EXPECT_FALSE(qvp::file_util::createDirectory("", 0, 0755));
}

struct Seen {
  std::vector<std::pair<std::string, int>> entries;
  std::vector<bool> hadStatus;
  std::string stopIn;
};

bool record(const std::string& path, int type, const struct stat* status, void* userData) {
  auto* seen = static_cast<Seen*>(userData);
  seen->entries.emplace_back(path, type);
  seen->hadStatus.push_back(status != nullptr);
  return seen->stopIn.empty() || path.compare(0, seen->stopIn.size(), seen->stopIn) != 0;
}

int typeOf(const Seen& seen, const std::string& path) {
  for (const auto& entry : seen.entries) {
    if (entry.first == path) return entry.second;
  }
  return -1;
}

size_t positionOf(const Seen& seen, const std::string& path) {
  for (size_t i = 0; i < seen.entries.size(); ++i) {
    if (seen.entries[i].first == path) return i;
  }
  return seen.entries.size();
}

TEST(EnumerateDirectory, ReportsEntriesWithTheirTypes) {
  TempRoot root;
  root.writeFile("/top/file", "x");
  root.writeFile("/top/sub/inner", "y");
  ASSERT_EQ(symlink("file", root.path("/top/link").c_str()), 0);
  const std::string top = root.path("/top");

  Seen plain;
  qvp::file_util::enumerateDirectory(top, record, &plain, 0);
  EXPECT_EQ(plain.entries.size(), 3u);
  EXPECT_EQ(typeOf(plain, top + "/file"), 8);
  EXPECT_EQ(typeOf(plain, top + "/sub"), 4);
  EXPECT_EQ(typeOf(plain, top + "/link"), 10) << "the directory entry's own code for a link";
  EXPECT_EQ(std::count(plain.hadStatus.begin(), plain.hadStatus.end(), true), 0);

  Seen withStatus;
  qvp::file_util::enumerateDirectory(top + "/", record, &withStatus, qvp::file_util::ENUMERATE_WITH_STATUS);
  EXPECT_EQ(withStatus.entries.size(), 3u);
  EXPECT_EQ(typeOf(withStatus, top + "/file"), 8) << "no doubled '/'";
  EXPECT_EQ(typeOf(withStatus, top + "/sub"), 4);
  EXPECT_EQ(typeOf(withStatus, top + "/link"), 0);
  EXPECT_EQ(std::count(withStatus.hadStatus.begin(), withStatus.hadStatus.end(), true), 3);
}

TEST(EnumerateDirectory, RecursionReportsAFolderAfterItsContents) {
  TempRoot root;
  root.writeFile("/top/sub/deeper/file", "x");
  root.writeFile("/top/sub/other", "y");
  const std::string top = root.path("/top");
  Seen seen;
  qvp::file_util::enumerateDirectory(top, record, &seen, qvp::file_util::ENUMERATE_RECURSIVE);
  EXPECT_EQ(seen.entries.size(), 4u);
  EXPECT_LT(positionOf(seen, top + "/sub/deeper/file"), positionOf(seen, top + "/sub/deeper"));
  EXPECT_LT(positionOf(seen, top + "/sub/deeper"), positionOf(seen, top + "/sub"));
  EXPECT_LT(positionOf(seen, top + "/sub/other"), positionOf(seen, top + "/sub"));

  Seen none;
  qvp::file_util::enumerateDirectory(root.path("/missing"), record, &none, qvp::file_util::ENUMERATE_RECURSIVE);
  EXPECT_TRUE(none.entries.empty());
}

TEST(EnumerateDirectory, FalseEndsOnlyTheFolderItWasReturnedIn) {
  TempRoot root;
  for (const char* name : {"/top/sub/a", "/top/sub/b", "/top/sub/c", "/top/x", "/top/y"}) root.writeFile(name, "");
  const std::string top = root.path("/top");
  Seen seen;
  seen.stopIn = top + "/sub/";
  qvp::file_util::enumerateDirectory(top, record, &seen, qvp::file_util::ENUMERATE_RECURSIVE);
  size_t inSub = 0;
  for (const auto& entry : seen.entries) {
    if (entry.first.compare(0, seen.stopIn.size(), seen.stopIn) == 0) ++inSub;
  }
  EXPECT_EQ(inSub, 1u) << "the walk of sub ends at its first entry";
  EXPECT_NE(typeOf(seen, top + "/sub"), -1);
  EXPECT_NE(typeOf(seen, top + "/x"), -1);
  EXPECT_NE(typeOf(seen, top + "/y"), -1);
}

// The relative paths and sizes of the regular files a no-follow walk reports,
// sorted.
std::vector<std::pair<std::string, long long>> walkedFiles(const std::string& folder, bool recursive) {
  std::vector<std::pair<std::string, long long>> files;
  const bool opened = qvp::file_util::walkRegularFilesNoFollow(
      folder,
      [&files](const qvp::file_util::WalkedFile& file) {
        EXPECT_EQ(file.relativePath.substr(file.relativePath.size() - file.name.size()), file.name);
        files.emplace_back(file.relativePath, static_cast<long long>(file.status.st_size));
        return true;
      },
      recursive);
  EXPECT_TRUE(opened) << folder;
  std::sort(files.begin(), files.end());
  return files;
}

// A tree with links planted to a file and a folder outside it, and a FIFO.
struct PlantedTree {
  TempRoot root;
  std::string top = root.path("/top");
  PlantedTree() {
    root.writeFile("/top/1a", "abc");
    root.writeFile("/top/sub/deeper/2b", "defgh");
    root.writeFile("/outside/target", "0123456789");
    root.writeFile("/outside/folder/inner", "0123456789");
    EXPECT_EQ(symlink(root.path("/outside/target").c_str(), (top + "/fileLink").c_str()), 0);
    EXPECT_EQ(symlink(root.path("/outside/folder").c_str(), (top + "/folderLink").c_str()), 0);
    EXPECT_EQ(symlink(root.path("/outside/folder").c_str(), (top + "/sub/nestedLink").c_str()), 0);
    EXPECT_EQ(mkfifo((top + "/fifo").c_str(), 0600), 0);
  }
};

TEST(WalkRegularFilesNoFollow, ReportsOnlyRegularFilesAndNeverEntersLinks) {
  PlantedTree tree;
  const std::vector<std::pair<std::string, long long>> recursive = {{"1a", 3}, {"sub/deeper/2b", 5}};
  EXPECT_EQ(walkedFiles(tree.top, true), recursive);
  const std::vector<std::pair<std::string, long long>> flat = {{"1a", 3}};
  EXPECT_EQ(walkedFiles(tree.top, false), flat);
}

TEST(WalkRegularFilesNoFollow, RefusesAFolderThatIsALinkOrMissing) {
  PlantedTree tree;
  const std::string linkedTop = tree.root.path("/linkedTop");
  ASSERT_EQ(symlink(tree.top.c_str(), linkedTop.c_str()), 0);
  int calls = 0;
  const auto count = [&calls](const qvp::file_util::WalkedFile&) { return ++calls, true; };
  EXPECT_FALSE(qvp::file_util::walkRegularFilesNoFollow(linkedTop, count, true));
  EXPECT_TRUE(errno == ELOOP || errno == ENOTDIR) << errno;
  EXPECT_FALSE(qvp::file_util::walkRegularFilesNoFollow(tree.root.path("/missing"), count, true));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(qvp::file_util::walkRegularFilesNoFollow(tree.top + "/1a", count, true));
  EXPECT_EQ(calls, 0);
}

TEST(WalkRegularFilesNoFollow, FalseFromTheCallbackEndsTheWholeWalk) {
  TempRoot root;
  for (const char* name : {"/top/a/1", "/top/a/2", "/top/b/3", "/top/4", "/top/5"}) root.writeFile(name, "");
  int calls = 0;
  EXPECT_TRUE(qvp::file_util::walkRegularFilesNoFollow(
      root.path("/top"), [&calls](const qvp::file_util::WalkedFile&) { return ++calls < 2; }, true));
  EXPECT_EQ(calls, 2);
}

TEST(WalkRegularFilesNoFollow, RemovesFilesRelativeToTheirOpenFolder) {
  PlantedTree tree;
  EXPECT_TRUE(qvp::file_util::walkRegularFilesNoFollow(
      tree.top,
      [](const qvp::file_util::WalkedFile& file) {
        EXPECT_EQ(qvp::file_util::removeWalkedFile(file), 0) << file.relativePath;
        return true;
      },
      true));
  EXPECT_FALSE(tree.root.exists("/top/1a"));
  EXPECT_FALSE(tree.root.exists("/top/sub/deeper/2b"));
  EXPECT_TRUE(tree.root.exists("/top/fileLink"));
  EXPECT_EQ(tree.root.readFile("/outside/target"), "0123456789");
  EXPECT_EQ(tree.root.readFile("/outside/folder/inner"), "0123456789");
}

// Every entry of a walk that sees everything, with its kind, in walk order.
std::vector<std::pair<std::string, qvp::file_util::FileKind>> walkedEntries(const std::string& folder) {
  std::vector<std::pair<std::string, qvp::file_util::FileKind>> entries;
  EXPECT_TRUE(qvp::file_util::walkEveryEntryNoFollow(folder, [&entries](const qvp::file_util::WalkedFile& entry) {
    entries.emplace_back(entry.relativePath, qvp::file_util::fileKindOf(entry.status.st_mode));
    return true;
  })) << folder;
  return entries;
}

TEST(WalkEveryEntryNoFollow, ReportsEveryKindAndNeverEntersLinks) {
  using qvp::file_util::FileKind;
  PlantedTree tree;
  std::vector<std::pair<std::string, FileKind>> entries = walkedEntries(tree.top);

  // A folder comes before what it holds.
  const auto at = [&entries](const std::string& path) {
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].first == path) return static_cast<int>(i);
    }
    return -1;
  };
  EXPECT_LT(at("sub"), at("sub/deeper"));
  EXPECT_LT(at("sub/deeper"), at("sub/deeper/2b"));
  EXPECT_LT(at("sub"), at("sub/nestedLink"));
  std::sort(entries.begin(), entries.end());
  const std::vector<std::pair<std::string, FileKind>> expected = {
      {"1a", FileKind::REGULAR},         {"fifo", FileKind::FIFO},
      {"fileLink", FileKind::LINK},      {"folderLink", FileKind::LINK},
      {"sub", FileKind::FOLDER},         {"sub/deeper", FileKind::FOLDER},
      {"sub/deeper/2b", FileKind::REGULAR}, {"sub/nestedLink", FileKind::LINK},
  };
  EXPECT_EQ(entries, expected);
}

TEST(WalkEveryEntryNoFollow, RefusesAFolderThatIsALinkOrMissingAndStopsWhenAsked) {
  PlantedTree tree;
  const std::string linkedTop = tree.root.path("/linkedTop");
  ASSERT_EQ(symlink(tree.top.c_str(), linkedTop.c_str()), 0);
  int calls = 0;
  const auto count = [&calls](const qvp::file_util::WalkedFile&) { return ++calls, true; };
  EXPECT_FALSE(qvp::file_util::walkEveryEntryNoFollow(linkedTop, count));
  EXPECT_TRUE(errno == ELOOP || errno == ENOTDIR) << errno;
  EXPECT_FALSE(qvp::file_util::walkEveryEntryNoFollow(tree.root.path("/missing"), count));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(calls, 0);

  EXPECT_TRUE(qvp::file_util::walkEveryEntryNoFollow(
      tree.top, [&calls](const qvp::file_util::WalkedFile&) { return ++calls < 2; }));
  EXPECT_EQ(calls, 2);
}

TEST(RemoveFileNoFollow, RemovesBelowTheFolderButNeverThroughALink) {
  PlantedTree tree;
  EXPECT_EQ(qvp::file_util::removeFileNoFollow(tree.top, "sub/deeper/2b"), 0);
  EXPECT_FALSE(tree.root.exists("/top/sub/deeper/2b"));

  EXPECT_EQ(qvp::file_util::removeFileNoFollow(tree.top, "folderLink/inner"), -1);
  EXPECT_TRUE(errno == ELOOP || errno == ENOTDIR) << errno;
  EXPECT_EQ(qvp::file_util::removeFileNoFollow(tree.top, "sub/nestedLink/inner"), -1);
  EXPECT_EQ(qvp::file_util::removeFileNoFollow(tree.top, "../outside/target"), -1);
  EXPECT_EQ(qvp::file_util::removeFileNoFollow(tree.top, "1a/x"), -1);
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_TRUE(tree.root.exists("/outside/folder/inner"));
  EXPECT_TRUE(tree.root.exists("/outside/target"));

  // A link itself is removed as an entry; its target stays.
  EXPECT_EQ(qvp::file_util::removeFileNoFollow(tree.top, "fileLink"), 0);
  EXPECT_FALSE(tree.root.exists("/top/fileLink"));
  EXPECT_EQ(tree.root.readFile("/outside/target"), "0123456789");
  // A folder given as the walked one must not be a link either.
  ASSERT_EQ(symlink(tree.top.c_str(), tree.root.path("/linkedTop").c_str()), 0);
  EXPECT_EQ(qvp::file_util::removeFileNoFollow(tree.root.path("/linkedTop"), "1a"), -1);
  EXPECT_TRUE(tree.root.exists("/top/1a"));
}

namespace {

// An open folder, closed at the end of the test.
struct OpenFolder {
  explicit OpenFolder(const std::string& path) : descriptor(open(path.c_str(), O_RDONLY | O_DIRECTORY)) {
    EXPECT_GE(descriptor, 0) << path;
  }
  ~OpenFolder() {
    if (descriptor >= 0) close(descriptor);
  }
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  int descriptor;
};

}  // namespace

TEST(CopyFileDataIntoFolder, CopiesTheDataWithTheGivenModeAndNothingElse) {
  TempRoot root;
  root.writeFile("/source/report", std::string(200000, 'r'), 0755);
  setTimes(root.path("/source/report"), 1000, 2000);
  root.writeFile("/copies/old", "an earlier, longer copy", 0644);
  const OpenFolder copies(root.path("/copies"));
  for (const char* name : {"new", "old"}) {
    ASSERT_EQ(qvp::file_util::copyFileDataIntoFolder(root.path("/source/report"), copies.descriptor, name, 0600), 0)
        << name;
    EXPECT_EQ(root.readFile(std::string("/copies/") + name), std::string(200000, 'r')) << name;
    const struct stat status = statusOf(root.path(std::string("/copies/") + name));
    EXPECT_EQ(status.st_mode & 07777, 0600u) << name;
    EXPECT_NE(status.st_mtime, 2000) << name;
  }
}

TEST(CopyFileDataIntoFolder, NeitherEndIsReachedThroughALink) {
  PlantedTree tree;
  tree.root.writeFile("/copies/placeholder", "");
  const OpenFolder copies(tree.root.path("/copies"));
  EXPECT_EQ(qvp::file_util::copyFileDataIntoFolder(tree.top + "/fileLink", copies.descriptor, "fromLink", 0600), -1);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_FALSE(tree.root.exists("/copies/fromLink"));

  ASSERT_EQ(symlink(tree.root.path("/outside/target").c_str(), tree.root.path("/copies/toLink").c_str()), 0);
  EXPECT_EQ(qvp::file_util::copyFileDataIntoFolder(tree.top + "/1a", copies.descriptor, "toLink", 0600), -1);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(tree.root.readFile("/outside/target"), "0123456789");
  EXPECT_EQ(statusOf(tree.root.path("/outside/target")).st_mode & 07777, 0644u);
}

TEST(CopyFileDataIntoFolder, OnlyARegularFileIsCopiedAndAFailedCopyLeavesNothing) {
  PlantedTree tree;
  const OpenFolder copies(tree.top);
  // A FIFO without a writer would block a plain open.
  EXPECT_EQ(qvp::file_util::copyFileDataIntoFolder(tree.top + "/fifo", copies.descriptor, "fromFifo", 0600), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(qvp::file_util::copyFileDataIntoFolder(tree.top + "/sub", copies.descriptor, "fromFolder", 0600), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(qvp::file_util::copyFileDataIntoFolder(tree.top + "/missing", copies.descriptor, "fromNothing", 0600),
            -1);
  EXPECT_EQ(errno, ENOENT);
  // The target cannot be made: a folder already has its name.
  EXPECT_EQ(qvp::file_util::copyFileDataIntoFolder(tree.top + "/1a", copies.descriptor, "sub", 0600), -1);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_TRUE(qvp::file_util::pathIsDirectory((tree.top + "/sub").c_str()));
  for (const char* name : {"fromFifo", "fromFolder", "fromNothing"}) EXPECT_FALSE(exists(tree.top + "/" + name));
}

TEST(CopyOpenFileIntoFolder, CopiesFromTheStartUpToTheCapAndNothingBeyondIt) {
  TempRoot root;
  root.writeFile("/source/report", std::string(5000, 'r'));
  root.writeFile("/copies/placeholder", "");
  const OpenFolder copies(root.path("/copies"));
  const struct {
    const char* name;
    uint64_t cap;
    bool copied;
  } cases[] = {
      {"underCap", 5001, true},
      {"atCap", 5000, true},
      {"overCap", 4999, false},
      {"noRoom", 0, false},
  };
  for (const auto& c : cases) {
    const int in = open(root.path("/source/report").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(in, 0);
    // The offset of a shared descriptor does not matter: the copy reads from the start.
    ASSERT_EQ(lseek(in, 1234, SEEK_SET), 1234);
    errno = 0;
    EXPECT_EQ(qvp::file_util::copyOpenFileIntoFolder(in, copies.descriptor, c.name, 0600, c.cap), c.copied ? 0 : -1)
        << c.name;
    if (c.copied) {
      EXPECT_EQ(root.readFile(std::string("/copies/") + c.name), std::string(5000, 'r')) << c.name;
      EXPECT_EQ(statusOf(root.path(std::string("/copies/") + c.name)).st_mode & 07777, 0600u) << c.name;
    } else {
      EXPECT_EQ(errno, EFBIG) << c.name;
      EXPECT_FALSE(root.exists(std::string("/copies/") + c.name)) << c.name;
    }
    EXPECT_EQ(lseek(in, 0, SEEK_CUR), 1234) << c.name;
    close(in);
  }
}

TEST(CopyOpenFileIntoFolder, AFileHoldingMoreThanItsSizeSaysIsCutOffAtTheCap) {
  TempRoot root;
  root.writeFile("/copies/placeholder", "");
  const OpenFolder copies(root.path("/copies"));
  // A process status file: a regular file of size 0 that holds far more, as a
  // file that grows after it was examined does.
  const int in = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(in, 0);
  struct stat status;
  ASSERT_EQ(fstat(in, &status), 0);
  ASSERT_TRUE(S_ISREG(status.st_mode));
  ASSERT_EQ(status.st_size, 0);
  EXPECT_EQ(qvp::file_util::copyOpenFileIntoFolder(in, copies.descriptor, "grown", 0600, 100), -1);
  EXPECT_EQ(errno, EFBIG);
  EXPECT_FALSE(root.exists("/copies/grown"));
  close(in);
}

// A hole holds no data: a copy of a sparse file writes only the ranges that
// do, and its holes cost the copy's volume nothing.
TEST(CopyOpenFileData, CopiesOnlyTheRangesThatHoldDataAndStopsWhenAsked) {
  TempRoot root;
  const std::string data(65536, 'd');
  const uint64_t size = 128ull << 20;
  root.writeFile("/copies/placeholder", "");
  const int in = open(root.path("/copies/sparse").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(in, 0);
  ASSERT_EQ(pwrite(in, data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
  ASSERT_EQ(pwrite(in, data.data(), data.size(), 64 << 20), static_cast<ssize_t>(data.size()));
  ASSERT_EQ(ftruncate(in, static_cast<off_t>(size)), 0);
  if (static_cast<uint64_t>(statusOf(root.path("/copies/sparse")).st_blocks) * 512 >= size) {
    close(in);
    GTEST_SKIP() << "the file system keeps no holes";
  }
  const int out = open(root.path("/copies/copy").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(out, 0);
  int blocks = 0;
  EXPECT_TRUE(qvp::file_util::copyOpenFileData(in, out, UINT64_MAX, [&] { return ++blocks > 0; }));
  EXPECT_EQ(blocks, 2) << "one block for each range that holds data";
  const struct stat copy = statusOf(root.path("/copies/copy"));
  EXPECT_EQ(static_cast<uint64_t>(copy.st_size), size);
  EXPECT_LT(static_cast<uint64_t>(copy.st_blocks) * 512, 1ull << 20);
  std::string read(data.size(), '\0');
  ASSERT_EQ(pread(out, &read[0], read.size(), 64 << 20), static_cast<ssize_t>(read.size()));
  EXPECT_EQ(read, data);
  ASSERT_EQ(pread(out, &read[0], read.size(), 32 << 20), static_cast<ssize_t>(read.size()));
  EXPECT_EQ(read, std::string(data.size(), '\0'));

  // Asked to stop after its first block, it stops there.
  ASSERT_EQ(ftruncate(out, 0), 0);
  EXPECT_FALSE(qvp::file_util::copyOpenFileData(in, out, UINT64_MAX, [] { return false; }));
  EXPECT_EQ(errno, ECANCELED);
  EXPECT_EQ(statusOf(root.path("/copies/copy")).st_size, static_cast<off_t>(data.size()));
  // Data past the cap is refused, holes or not.
  EXPECT_FALSE(qvp::file_util::copyOpenFileData(in, out, (64 << 20) + 100));
  EXPECT_EQ(errno, EFBIG);
  close(in);
  close(out);
}

TEST(CopyOpenFileIntoFolder, OnlyARegularFileIsCopied) {
  TempRoot root;
  root.writeFile("/copies/placeholder", "");
  const OpenFolder copies(root.path("/copies"));
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  EXPECT_EQ(qvp::file_util::copyOpenFileIntoFolder(ends[0], copies.descriptor, "fromPipe", 0600, 100), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(qvp::file_util::copyOpenFileIntoFolder(copies.descriptor, copies.descriptor, "fromFolder", 0600, 100),
            -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_FALSE(root.exists("/copies/fromPipe"));
  EXPECT_FALSE(root.exists("/copies/fromFolder"));
  close(ends[0]);
  close(ends[1]);
}

TEST(RemoveDirectory, RemovesTheWholeTree) {
  TempRoot root;
  root.writeFile("/top/a", "");
  root.writeFile("/top/sub/deeper/b", "");
  ASSERT_EQ(symlink(root.path("/outside").c_str(), root.path("/top/link").c_str()), 0);
  root.writeFile("/outside/kept", "");
  EXPECT_TRUE(qvp::file_util::removeDirectory(root.path("/top")));
  EXPECT_FALSE(root.exists("/top"));
  EXPECT_TRUE(root.exists("/outside/kept")) << "a link is removed, not followed";
}

// The names in `folder` that a replacement's temporary file would have.
std::vector<std::string> temporaryFilesIn(const std::string& folder) {
  std::vector<std::string> names;
  qvp::file_util::walkRegularFilesNoFollow(
      folder,
      [&names](const qvp::file_util::WalkedFile& file) {
        if (file.name.find(".tmp-") != std::string::npos) names.push_back(file.name);
        return true;
      },
      false);
  return names;
}

TEST(WriteFileReplacing, ReplacesTheContentWholeWithTheMode) {
  TempRoot root;
  root.writeFile("/data/settings.json", std::string(5000, 'o'), 0600);
  qvp::file_util::ReplaceStep step = qvp::file_util::ReplaceStep::CREATE;
  ASSERT_TRUE(qvp::file_util::writeFileReplacing(root.path("/data/settings.json"), "new\n", 0644, &step));
  EXPECT_EQ(step, qvp::file_util::ReplaceStep::NONE);
  EXPECT_EQ(root.readFile("/data/settings.json"), "new\n");
  EXPECT_EQ(statusOf(root.path("/data/settings.json")).st_mode & 07777, 0644u);
  EXPECT_TRUE(temporaryFilesIn(root.path("/data")).empty());

  ASSERT_TRUE(qvp::file_util::writeFileReplacing(root.path("/data/fresh"), "", 0600));
  EXPECT_EQ(root.readFile("/data/fresh"), "");
  EXPECT_EQ(statusOf(root.path("/data/fresh")).st_mode & 07777, 0600u);
}

TEST(WriteFileReplacing, AMissingFolderFailsAtCreation) {
  TempRoot root;
  qvp::file_util::ReplaceStep step = qvp::file_util::ReplaceStep::NONE;
  EXPECT_FALSE(qvp::file_util::writeFileReplacing(root.path("/missing/file"), "x", 0644, &step));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(step, qvp::file_util::ReplaceStep::CREATE);
  EXPECT_FALSE(root.exists("/missing"));
}

TEST(WriteFileReplacing, AFailedRenameLeavesTheTargetAndNoTemporaryFile) {
  TempRoot root;
  // A folder that is not empty cannot be replaced by a file.
  root.writeFile("/data/target/kept", "kept");
  qvp::file_util::ReplaceStep step = qvp::file_util::ReplaceStep::NONE;
  EXPECT_FALSE(qvp::file_util::writeFileReplacing(root.path("/data/target"), "x", 0644, &step));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(step, qvp::file_util::ReplaceStep::RENAME);
  EXPECT_EQ(root.readFile("/data/target/kept"), "kept");
  EXPECT_TRUE(temporaryFilesIn(root.path("/data")).empty());
}

TEST(WriteFileReplacing, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  TempRoot root;
  root.writeFile("/data/file", "old content");
  const std::string path = root.path("/data/file");
  // A file size limit below the content makes the write fail with EFBIG part way.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {100, 100};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(100);
    qvp::file_util::ReplaceStep step = qvp::file_util::ReplaceStep::NONE;
    const bool written = qvp::file_util::writeFileReplacing(path, std::string(1000, 'n'), 0644, &step);
    _exit(written ? 101 : (errno == EFBIG && step == qvp::file_util::ReplaceStep::WRITE ? 0 : 102));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(root.readFile("/data/file"), "old content");
  EXPECT_TRUE(temporaryFilesIn(root.path("/data")).empty());
}

TEST(WriteNewFile, CreatesTheFileWholeWithTheMode) {
  TempRoot root;
  qvp_test::makeDirectories(root.path("/data"));
  ASSERT_TRUE(qvp::file_util::writeNewFile(root.path("/data/settings.json"), "{\"a\":1}", 0644));
  EXPECT_EQ(root.readFile("/data/settings.json"), "{\"a\":1}");
  EXPECT_EQ(statusOf(root.path("/data/settings.json")).st_mode & 07777, 0644u);
  EXPECT_EQ(statusOf(root.path("/data/settings.json")).st_nlink, 1u) << "the temporary name is gone";
  EXPECT_TRUE(temporaryFilesIn(root.path("/data")).empty());
}

// A file written under the name by someone else, even a moment before the link,
// stays as it is.
TEST(WriteNewFile, NeverReplacesAFileOfThatName) {
  TempRoot root;
  root.writeFile("/data/settings.json", "written by the engine", 0600);
  errno = 0;
  EXPECT_FALSE(qvp::file_util::writeNewFile(root.path("/data/settings.json"), "default", 0644));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(root.readFile("/data/settings.json"), "written by the engine");
  EXPECT_EQ(statusOf(root.path("/data/settings.json")).st_mode & 07777, 0600u);
  EXPECT_TRUE(temporaryFilesIn(root.path("/data")).empty());

  // Nor a link of that name, followed or not.
  ASSERT_EQ(symlink(root.path("/data/elsewhere").c_str(), root.path("/data/link").c_str()), 0);
  EXPECT_FALSE(qvp::file_util::writeNewFile(root.path("/data/link"), "default", 0644));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_FALSE(root.exists("/data/elsewhere"));
}

TEST(WriteNewFile, AMissingFolderFails) {
  TempRoot root;
  errno = 0;
  EXPECT_FALSE(qvp::file_util::writeNewFile(root.path("/missing/file"), "x", 0644));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(root.exists("/missing"));
}

TEST(ReplaceWithTemporaryFile, AFailureClosesAndRemovesTheTemporaryFile) {
  TempRoot root;
  root.writeFile("/data/target/kept", "kept");
  std::string temporaryPath;
  const int descriptor = qvp::file_util::createTemporaryBeside(root.path("/data/target"), temporaryPath);
  ASSERT_GE(descriptor, 0);
  EXPECT_EQ(temporaryPath.compare(0, root.path("/data/target.tmp-").size(), root.path("/data/target.tmp-")), 0)
      << temporaryPath;
  EXPECT_EQ(statusOf(temporaryPath).st_mode & 07777, 0600u);
  qvp::file_util::ReplaceStep step = qvp::file_util::ReplaceStep::NONE;
  EXPECT_FALSE(
      qvp::file_util::replaceWithTemporaryFile(descriptor, temporaryPath, root.path("/data/target"), 0644, &step));
  EXPECT_EQ(step, qvp::file_util::ReplaceStep::RENAME);
  EXPECT_FALSE(exists(temporaryPath));
}

// The temporary file of a replacement is as hard to guess as any other: eight
// random characters, none a placeholder left by the system call.
TEST(ReplaceWithTemporaryFile, TheTemporaryFileHasEightRandomCharacters) {
  TempRoot root;
  root.writeFile("/data/target", "");
  const std::string prefix = root.path("/data/target.tmp-");
  std::set<std::string> uniqueParts;
  bool allBeginWithXX = true;
  for (int i = 0; i < 10; ++i) {
    std::string temporaryPath;
    const int descriptor = qvp::file_util::createTemporaryBeside(root.path("/data/target"), temporaryPath);
    ASSERT_GE(descriptor, 0);
    close(descriptor);
    ASSERT_EQ(temporaryPath.compare(0, prefix.size(), prefix), 0) << temporaryPath;
    const std::string unique = temporaryPath.substr(prefix.size());
    EXPECT_TRUE(qvp_test::matchesPattern(unique, "[A-Za-z0-9]{8}")) << temporaryPath;
    uniqueParts.insert(unique);
    allBeginWithXX = allBeginWithXX && unique.compare(0, 2, "XX") == 0;
  }
  EXPECT_EQ(uniqueParts.size(), 10u);
  EXPECT_FALSE(allBeginWithXX) << "a placeholder was left";
}

// What a kill between creating a temporary file and renaming it leaves is
// removed; nothing else is, however it is named.
TEST(RemoveStaleTemporaries, RemovesOnlyTheWritersOwnLeftOvers) {
  TempRoot root;
  root.writeFile("/data/options.ini", "kept");
  root.writeFile("/data/options.ini.tmp-Ab3dE6gH", "left by a kill");
  root.writeFile("/data/reprovision.db.tmp-00000000", "left by a kill");
  root.writeFile("/data/secret", "a link's target");
  ASSERT_EQ(symlink(root.path("/data/secret").c_str(), root.path("/data/link.tmp-Ab3dE6gH").c_str()), 0);
  ASSERT_EQ(mkdir(root.path("/data/folder.tmp-Ab3dE6gH").c_str(), 0700), 0);
  root.writeFile("/data/linked.tmp-Ab3dE6gH", "a file with another name");
  ASSERT_EQ(link(root.path("/data/linked.tmp-Ab3dE6gH").c_str(), root.path("/data/other-name").c_str()), 0);
  root.writeFile("/data/short.tmp-Ab3d", "not the writer's name");
  root.writeFile("/data/options.ini.tmp-Ab3dE6gH.bak", "not the writer's name");
  root.writeFile("/data/odd.tmp-Ab3dE6g!", "not the writer's name");
  root.writeFile("/data/foreign.tmp-Ab3dE6gH", "another user's");
  if (geteuid() == 0) {
    ASSERT_EQ(chown(root.path("/data/foreign.tmp-Ab3dE6gH").c_str(), 65534, 65534), 0);
  }
  root.enableLog();

  EXPECT_EQ(qvp::file_util::removeStaleTemporaries(root.path("/data/")), 2u);
  EXPECT_FALSE(root.exists("/data/options.ini.tmp-Ab3dE6gH"));
  EXPECT_FALSE(root.exists("/data/reprovision.db.tmp-00000000"));
  for (const char* kept : {"/data/options.ini", "/data/secret", "/data/link.tmp-Ab3dE6gH", "/data/folder.tmp-Ab3dE6gH",
                           "/data/linked.tmp-Ab3dE6gH", "/data/short.tmp-Ab3d", "/data/options.ini.tmp-Ab3dE6gH.bak",
                           "/data/odd.tmp-Ab3dE6g!"}) {
    EXPECT_TRUE(root.exists(kept)) << kept;
  }
  if (geteuid() == 0) {
    EXPECT_TRUE(root.exists("/data/foreign.tmp-Ab3dE6gH"));
  }
  EXPECT_NE(root.logText().find("Removed the temporary file " + root.path("/data/options.ini.tmp-Ab3dE6gH") +
                                " of a write that did not finish"),
            std::string::npos)
      << root.logText();
  EXPECT_EQ(qvp::file_util::removeStaleTemporaries(root.path("/missing/")), 0u);
}

// In a folder another program writes too, only the named files' leftovers go.
TEST(RemoveStaleTemporaries, NamedFilesLimitWhatIsRemoved) {
  TempRoot root;
  root.writeFile("/shared/settings.json.tmp-Ab3dE6gH", "left by a kill");
  root.writeFile("/shared/settings.json.bak.tmp-Ab3dE6gH", "another file's");
  root.writeFile("/shared/ca.key.tmp-Ab3dE6gH", "being saved by the setup tool");
  root.writeFile("/shared/json.tmp-Ab3dE6gH", "another file's");
  EXPECT_EQ(qvp::file_util::removeStaleTemporaries(root.path("/shared/"), {"settings.json"}), 1u);
  EXPECT_FALSE(root.exists("/shared/settings.json.tmp-Ab3dE6gH"));
  for (const char* kept :
       {"/shared/settings.json.bak.tmp-Ab3dE6gH", "/shared/ca.key.tmp-Ab3dE6gH", "/shared/json.tmp-Ab3dE6gH"}) {
    EXPECT_TRUE(root.exists(kept)) << kept;
  }
}

// Runs removeDirectory as an unprivileged user, in a child process when this
// test runs as root. The result, or -1 when it could not run.
int removeAsUnprivileged(const std::string& path, uid_t uid, gid_t gid) {
  if (getuid() != 0) return qvp::file_util::removeDirectory(path) ? 1 : 0;
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(gid) != 0 || setuid(uid) != 0) _exit(3);
    _exit(qvp::file_util::removeDirectory(path) ? 1 : 0);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) == 3 ? -1 : WEXITSTATUS(status);
}

TEST(RemoveDirectory, AFileThatCannotBeRemovedKeepsItAndTheFoldersAbove) {
  TempRoot root;
  root.enableLog();
  root.writeFile("/top/locked/keep", "");
  root.writeFile("/top/free", "");
  uid_t uid = getuid();
  gid_t gid = getgid();
  if (uid == 0) {
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user \"nobody\"";
    uid = nobody->pw_uid;
    gid = nobody->pw_gid;
    ASSERT_EQ(chmod(root.dir().c_str(), 0755), 0);
    ASSERT_EQ(chown(root.path("/top").c_str(), uid, gid), 0);
    ASSERT_EQ(chown(root.path("/top/free").c_str(), uid, gid), 0);
    ASSERT_EQ(chmod(root.path("/var/log/qvpclient.log").c_str(), 0666), 0);
  }
  // Nobody but root may change the locked folder.
  ASSERT_EQ(chmod(root.path("/top/locked").c_str(), 0555), 0);
  const int removed = removeAsUnprivileged(root.path("/top"), uid, gid);
  chmod(root.path("/top/locked").c_str(), 0755);
  ASSERT_NE(removed, -1) << "could not run as another user";
  EXPECT_EQ(removed, 0);
  EXPECT_TRUE(root.exists("/top/locked/keep"));
  EXPECT_TRUE(root.exists("/top/locked"));
  EXPECT_TRUE(root.exists("/top"));
  EXPECT_NE(root.logText().find("Failed to remove file: '" + root.path("/top/locked/keep") + "', errno: 13"),
            std::string::npos)
      << root.logText();
  EXPECT_NE(root.logText().find("Failed to remove directory: '" + root.path("/top") + "', errno: "),
            std::string::npos)
      << root.logText();
}

TEST(CheckAppSignature, MatchesAnAuthorityLineOfTheSignature) {
  TempRoot root;
  installCodesign(root, 0);
  const struct {
    const char* expected;
    bool result;
  } cases[] = {
      {"Authority=Developer ID Application: Varnholt Ltd (AB12CD34EF)", true},
      {"Authority=Developer ID Application: Varnholt", true},
      {"Authority=Apple Root CA", true},
      {"Authority=Developer ID Application: Someone Else", false},
      {"Authority=Developer ID Application: Varnholt Ltd (AB12CD34EF) and more", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qvp::file_util::checkAppSignature("/Applications/Tovmira.app", c.expected), c.result) << c.expected;
  }
  EXPECT_EQ(root.readFile("/usr/bin/codesign.args"), "[-d]\n[--verbose=2]\n[/Applications/Tovmira.app]\n");
}

TEST(CheckAppSignature, NonZeroExitIsFalseEvenWithAMatchingLine) {
  TempRoot root;
  root.enableLog();
  installCodesign(root, 1);
  EXPECT_FALSE(qvp::file_util::checkAppSignature("/Applications/Tovmira.app", "Authority=Apple Root CA"));
  EXPECT_NE(root.logText().find("Command returned exit status: 1"), std::string::npos);
}

TEST(CheckAppSignature, ThePathReachesTheToolAsOneArgument) {
  TempRoot root;
  installCodesign(root, 0);
  const std::string path = root.path("/My \"App\" $(touch pwned) `touch pwned2`'s.app");
  EXPECT_TRUE(qvp::file_util::checkAppSignature(path, "Authority=Apple Root CA"));
  EXPECT_EQ(root.readFile("/usr/bin/codesign.args"), "[-d]\n[--verbose=2]\n[" + path + "]\n");
  EXPECT_FALSE(exists("pwned"));
  EXPECT_FALSE(exists("pwned2"));
  EXPECT_FALSE(root.exists("/pwned"));
}

TEST(CheckAppSignature, MissingToolIsFalse) {
  TempRoot root;
  EXPECT_FALSE(qvp::file_util::checkAppSignature("/Applications/Tovmira.app", "Authority=Apple Root CA"));
}

}  // namespace
