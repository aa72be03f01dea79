#include "src/util/SharedFolders.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "PlatformTestInterface.h"
#include "support/OtherUser.h"
#include "support/TempRoot.h"

namespace {

using qvp::file_util::prepareFolderBelowShared;
using qvp_test::TempRoot;

const std::vector<std::string> LEVELS = {"/QVP", "/Quarantine"};
const char SUBJECT[] = "Test folder refused";

struct NoUmask {
  NoUmask() : saved(umask(0)) {}
  ~NoUmask() { umask(saved); }
  mode_t saved;
};

mode_t modeOf(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 ? status.st_mode : 0;
}

TEST(SharedFolders, MissingLevelsAreMadeWithTheModeAsked) {
  NoUmask noUmask;
  TempRoot root;
  qvp_test::makeDirectories(root.path("/Users/Shared"));
  std::string path;
  ASSERT_TRUE(prepareFolderBelowShared(LEVELS, 0700, SUBJECT, path));
  EXPECT_EQ(path, root.path("/Users/Shared/QVP/Quarantine"));
  EXPECT_EQ(modeOf(root.path("/Users/Shared/QVP")), S_IFDIR | 0700);
  EXPECT_EQ(modeOf(path), S_IFDIR | 0700);
  // A second call finds everything in place.
  EXPECT_TRUE(prepareFolderBelowShared(LEVELS, 0700, SUBJECT, path));
}

// Anyone may create in the shared folder: whatever stands at a level and is not
// a folder of the daemon's that only it may write to is moved aside (renamed
// with the time, WARN) and the level made anew. Nothing is made through a link.
TEST(SharedFolders, UntrustedLevelsAreMovedAsideAndMadeAnew) {
  const struct {
    const char* name;
    const char* level;
    void (*plant)(const TempRoot& root);
    const char* why;
  } cases[] = {
      {"a link at a level", "/Users/Shared/QVP",
       [](const TempRoot& root) {
         qvp_test::makeDirectories(root.path("/elsewhere"));
         ASSERT_EQ(symlink(root.path("/elsewhere").c_str(), root.path("/Users/Shared/QVP").c_str()), 0);
       },
       "is a symbolic link"},
      {"a file at a level", "/Users/Shared/QVP", [](const TempRoot& root) { root.writeFile("/Users/Shared/QVP", "x"); },
       "is not a folder"},
      {"a folder of another user", "/Users/Shared/QVP",
       [](const TempRoot& root) {
         qvp_test::makeDirectories(root.path("/Users/Shared/QVP/Quarantine"));
         ASSERT_EQ(chown(root.path("/Users/Shared/QVP").c_str(), 65534, 65534), 0);
       },
       "belongs to user 65534"},
      {"an inner folder of another user", "/Users/Shared/QVP/Quarantine",
       [](const TempRoot& root) {
         qvp_test::makeDirectories(root.path("/Users/Shared/QVP/Quarantine"));
         ASSERT_EQ(chmod(root.path("/Users/Shared/QVP").c_str(), 0700), 0);
         ASSERT_EQ(chown(root.path("/Users/Shared/QVP/Quarantine").c_str(), 65534, 65534), 0);
       },
       "belongs to user 65534"},
      {"a folder everyone may write to", "/Users/Shared/QVP",
       [](const TempRoot& root) {
         qvp_test::makeDirectories(root.path("/Users/Shared/QVP"));
         ASSERT_EQ(chmod(root.path("/Users/Shared/QVP").c_str(), 0777), 0);
       },
       "is writable by others"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (geteuid() != 0) GTEST_SKIP() << "another user's folder needs root";
    NoUmask noUmask;
    TempRoot root;
    root.enableLog();
    qvp_test::makeDirectories(root.path("/Users/Shared"));
    c.plant(root);
    std::string path;
    EXPECT_TRUE(prepareFolderBelowShared(LEVELS, 0700, SUBJECT, path));
    EXPECT_EQ(path, root.path("/Users/Shared/QVP/Quarantine"));
    for (const char* level : {"/Users/Shared/QVP", "/Users/Shared/QVP/Quarantine"}) {
      struct stat status;
      ASSERT_EQ(lstat(root.path(level).c_str(), &status), 0);
      EXPECT_EQ(status.st_mode, S_IFDIR | 0700u) << level;
      EXPECT_EQ(status.st_uid, 0u) << level;
    }
    EXPECT_FALSE(root.exists("/elsewhere/Quarantine"));
    const std::string moved = "WARN   Agent folder \"" + root.path(c.level) + "\" " + c.why + "; moved aside to \"" +
                              root.path(c.level) + ".";
    EXPECT_NE(root.logText().find(moved), std::string::npos) << root.logText();
  }
}

// The shared folder as a Mac has it: every user may create in it, and the sticky
// bit keeps them from moving or removing what root made there.
void makeSharedFolderOpenToAll(const TempRoot& root) {
  qvp_test::makeDirectories(root.path("/Users/Shared"));
  ASSERT_EQ(chmod(root.dir().c_str(), 0755), 0);
  ASSERT_EQ(chmod(root.path("/Users").c_str(), 0755), 0);
  ASSERT_EQ(chmod(root.path("/Users/Shared").c_str(), 01777), 0);
}

bool isTheDaemonsOwnFolder(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == 0 &&
         (status.st_mode & 07777) == 0700;
}

// Another user who makes the agent's folder in a loop, hoping to make it first
// between two steps of the agent, never wins: the agent's folder is made under a
// random name and renamed into place, trading places with the user's.
TEST(SharedFolders, AUserPlantingTheLevelInALoopNeverWins) {
  if (geteuid() != 0) GTEST_SKIP() << "another user can be played only by root";
  NoUmask noUmask;
  TempRoot root;
  root.enableLog();
  makeSharedFolderOpenToAll(root);
  const std::string level = root.path("/Users/Shared/QVP");
  const pid_t planter = fork();
  ASSERT_GE(planter, 0);
  if (planter == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(qvp_test::OTHER_USER_ID) != 0 || setuid(qvp_test::OTHER_USER_ID) != 0) {
      _exit(1);
    }
    for (;;) mkdir(level.c_str(), 0777);
  }
  const int PREPARATIONS = 100;
  int failures = 0;
  for (int i = 0; i < PREPARATIONS; ++i) {
    std::string path;
    if (!prepareFolderBelowShared(LEVELS, 0700, SUBJECT, path) || !isTheDaemonsOwnFolder(path) ||
        !isTheDaemonsOwnFolder(level)) {
      ++failures;
    }
    // Gone again, so that the next preparation races the planter once more.
    rmdir(root.path("/Users/Shared/QVP/Quarantine").c_str());
    rmdir(level.c_str());
  }
  kill(planter, SIGKILL);
  waitpid(planter, nullptr, 0);
  EXPECT_EQ(failures, 0) << root.logText().substr(0, 8192);
  const std::string log = root.logText();
  size_t movedAside = 0;
  for (size_t at = log.find("belongs to user 65534; moved aside"); at != std::string::npos;
       at = log.find("belongs to user 65534; moved aside", at + 1)) {
    ++movedAside;
  }
  RecordProperty("planted_levels_moved_aside", static_cast<int>(movedAside));
}

// The names a level is moved aside to cannot be guessed, so names made ahead of
// time (here every name the time and a counter would give for the next seconds)
// cannot keep the agent from moving a planted level aside.
TEST(SharedFolders, NamesMadeAheadCannotKeepAPlantedLevelInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "another user's folder needs root";
  NoUmask noUmask;
  TempRoot root;
  root.enableLog();
  makeSharedFolderOpenToAll(root);
  const std::string level = root.path("/Users/Shared/QVP");
  qvp_test::makeDirectories(level);
  ASSERT_EQ(chown(level.c_str(), qvp_test::OTHER_USER_ID, qvp_test::OTHER_USER_ID), 0);
  const time_t now = time(nullptr);
  for (time_t second = now - 1; second <= now + 10; ++second) {
    tm local;
    localtime_r(&second, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, ".%Y%m%d-%H%M%S", &local);
    for (int counter = 0; counter < 100; ++counter) {
      root.writeFile("/Users/Shared/QVP" + std::string(stamp) + (counter == 0 ? "" : "-" + std::to_string(counter)), "");
    }
  }
  std::string path;
  EXPECT_TRUE(prepareFolderBelowShared(LEVELS, 0700, SUBJECT, path)) << root.logText();
  EXPECT_TRUE(isTheDaemonsOwnFolder(level));
  EXPECT_TRUE(isTheDaemonsOwnFolder(path));
  EXPECT_NE(root.logText().find("WARN   Agent folder \"" + level + "\" belongs to user 65534; moved aside to \"" + level +
                                "."),
            std::string::npos)
      << root.logText();
}

TEST(SharedFolders, WithoutTheSharedFolderNothingIsMade) {
  TempRoot root;
  root.enableLog();
  std::string path;
  EXPECT_FALSE(prepareFolderBelowShared(LEVELS, 0700, SUBJECT, path));
  EXPECT_FALSE(root.exists("/Users/Shared"));
  EXPECT_NE(root.logText().find(std::string("ERROR  ") + SUBJECT + ": \""), std::string::npos) << root.logText();
}

// A level that stays another user's after it was made (the daemon played as
// another user than the one who makes folders) is refused, never used.
TEST(SharedFolders, LevelThatCannotBeMadeTheDaemonsIsRefused) {
  TempRoot root;
  root.enableLog();
  qvp_test::makeDirectories(root.path("/Users/Shared"));
  qvp_platform::setEffectiveUserId(static_cast<long long>(getuid()) + 1);
  std::string path;
  const bool prepared = prepareFolderBelowShared(LEVELS, 0700, SUBJECT, path);
  qvp_platform::setEffectiveUserId(-1);
  EXPECT_FALSE(prepared);
  EXPECT_NE(root.logText().find("\" belongs to user"), std::string::npos) << root.logText();
}

}  // namespace

namespace {

using qvp::file_util::FixedName;
using qvp::file_util::putAtFixedName;

// A fixed name "/tmp/entry" of the private root and an entry "made" beside it.
struct FixedNameCase {
  FixedNameCase() {
    root.enableLog();
    folder = open(root.path("/tmp").c_str(), O_RDONLY | O_DIRECTORY);
    target.folder = folder;
    target.folderPath = root.path("/tmp");
    target.name = "entry";
    target.subject = "Test entry";
    root.writeFile("/tmp/made", "the daemon's");
    root.writeFile("/etc/protected", "root's own text");
  }
  ~FixedNameCase() { close(folder); }
  TempRoot root;
  int folder = -1;
  FixedName target;
};

TEST(FixedNames, WhatStandsAtTheNameGivesWayAndIsNamedWithItsOwner) {
  const struct {
    const char* name;
    std::function<void(const TempRoot&)> plant;
    const char* warned;  // after "Test entry <path> was "; empty: no WARN
  } cases[] = {
      {"nothing", [](const TempRoot&) {}, ""},
      {"a link", [](const TempRoot& root) { symlink(root.path("/etc/protected").c_str(), root.path("/tmp/entry").c_str()); },
       "a link of user 0; removed"},
      {"a folder with a file in it", [](const TempRoot& root) { root.writeFile("/tmp/entry/inside", "x"); },
       "a folder of user 0; moved aside to "},
      // Root's own file under a second name: only that name goes.
      {"a hard link to a file of root's",
       [](const TempRoot& root) { link(root.path("/etc/protected").c_str(), root.path("/tmp/entry").c_str()); },
       "a regular file with 2 names of user 0; removed"},
      {"a FIFO", [](const TempRoot& root) { mkfifo(root.path("/tmp/entry").c_str(), 0666); },
       "a FIFO of user 0; removed"},
      // A stale socket of an earlier run is the daemon's own kind: it goes quietly.
      {"a regular file of the daemon's own kind", [](const TempRoot& root) { root.writeFile("/tmp/entry", "old"); },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FixedNameCase fixed;
    c.plant(fixed.root);
    ASSERT_TRUE(putAtFixedName(fixed.target, "made", S_IFREG, nullptr)) << fixed.root.logText();
    EXPECT_EQ(fixed.root.readFile("/tmp/entry"), "the daemon's");
    const std::string log = fixed.root.logText();
    if (c.warned[0] == '\0') {
      EXPECT_EQ(log.find("WARN"), std::string::npos) << log;
      EXPECT_FALSE(fixed.root.exists("/tmp/made"));
    } else {
      EXPECT_NE(log.find("WARN   Test entry " + fixed.root.path("/tmp/entry") + " was " + c.warned), std::string::npos)
          << log;
    }
    EXPECT_EQ(fixed.root.readFile("/etc/protected"), "root's own text");
  }
}

// Another instance's lock file keeps its place when found in use: the entry
// made goes back to its random name, and the caller learns that the name is
// taken.
TEST(FixedNames, AnEntryInUseStays) {
  FixedNameCase fixed;
  fixed.root.writeFile("/tmp/entry", "another instance's");
  std::string asked;
  EXPECT_FALSE(putAtFixedName(fixed.target, "made", S_IFREG, [&](int, const std::string& name, const struct stat&) {
    asked = name;
    return true;
  }));
  EXPECT_EQ(asked, "made") << "asked about under its random name, once it left the fixed one";
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(fixed.root.readFile("/tmp/entry"), "another instance's");
  EXPECT_EQ(fixed.root.readFile("/tmp/made"), "the daemon's");
}

}  // namespace
