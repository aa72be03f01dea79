#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PlatformTestInterface.h"
#include "app/DeviceStatusChecker.h"
#include "src/base/QvpContext.h"
#include "src/util/OptionsStore.h"
#include "support/OtherUser.h"
#include "support/CheckerAgent.h"
#include "support/InstalledAgent.h"
#include "support/TempRoot.h"

namespace {

using qvp_test::makeDirectories;
using qvp_test::TempRoot;

using qvp_test::CHECKER_SETTINGS_FILE;
const char SHARED[] = "/Users/Shared";
const char QVP[] = "/Users/Shared/QVP";
const char RECOVERED[] = "/Users/Shared/QVP/RecoveredFiles";
const char FOLDER[] = "/Users/Shared/QVP/RecoveredFiles/RemovableDevices";
const long DAY = 86400;
const size_t KIB = 1024;

// ---------------------------------------------------------------- integrity check

struct Agent : qvp_test::CheckerAgent {
  bool integrityCheck() { return checker().integrityCheck(context->eventsLog()); }
  std::string rows() const { return CheckerAgent::rows("event_type, file_name, file_type, file_size"); }
};

TEST(IntegrityCheck, MissingInstallationFileIsRecordedByItsName) {
  const struct {
    const char* removed;
    const char* row;
  } cases[] = {
      {qvp_test::INSTALLED_LAUNCH_DAEMON, "35|com.varnholt.qvpclient.launchdaemon.plist|Installation file missing|0\n"},
      {qvp_test::INSTALLED_USB_HELPER, "35|QVPUsbHelper.kext|Installation file missing|0\n"},
  };
  for (const auto& c : cases) {
    Agent agent;
    qvp_test::installAgentFiles(agent.root);
    qvp_test::removeTree(agent.root.path(c.removed));
    EXPECT_TRUE(agent.integrityCheck()) << c.removed;
    EXPECT_EQ(agent.rows(), c.row);
    const std::string name = std::string(c.row).substr(3, std::string(c.row).find('|', 3) - 3);
    EXPECT_NE(agent.root.logText().find("Sending an integrity event with the filename " + name +
                                        "|Installation file missing"),
              std::string::npos)
        << agent.root.logText();
  }
}

TEST(IntegrityCheck, CompleteInstallationRecordsNothing) {
  Agent agent;
  qvp_test::installAgentFiles(agent.root);
  EXPECT_FALSE(agent.integrityCheck());
  EXPECT_EQ(agent.rows(), "");
  EXPECT_EQ(agent.root.logText().find("Sending an integrity event"), std::string::npos);
}

// ---------------------------------------------------------------- recovered-files folder

// Folders get exactly the mode asked for while the object lives.
struct NoUmask {
  NoUmask() : saved(umask(0)) {}
  ~NoUmask() { umask(saved); }
  mode_t saved;
};

// The daemon's user as the checker sees it, restored afterwards.
struct PlayedUser {
  explicit PlayedUser(long long uid) { qvp_platform::setEffectiveUserId(uid); }
  ~PlayedUser() { qvp_platform::setEffectiveUserId(-1); }
};

struct Checker {
  explicit Checker(const std::string& settings = "") {
    root.writeFile(CHECKER_SETTINGS_FILE, settings);
    log = root.enableLog();
    options.reset(new qvp::OptionsStore);
  }
  void run() { checker.checkRecoveryFolders(*options); }
  bool logged(const std::string& text) const { return root.logText().find(text) != std::string::npos; }

  TempRoot root;
  std::string log;
  std::unique_ptr<qvp::OptionsStore> options;
  qvp::DeviceStatusChecker checker;
};

mode_t modeOf(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 ? status.st_mode : 0;
}

// A file of `kib` KiB of real bytes, modified `age` seconds ago.
void makeFile(const TempRoot& root, const std::string& absolutePath, size_t kib, long age) {
  root.writeFile(absolutePath, std::string(kib * KIB, 'x'));
  const time_t modified = time(nullptr) - age;
  const timeval times[2] = {{modified, 0}, {modified, 0}};
  ASSERT_EQ(utimes(root.path(absolutePath).c_str(), times), 0) << absolutePath;
}

TEST(RecoveryFolder, MissingFolderIsCreatedLevelByLevel) {
  NoUmask noUmask;
  const struct {
    const char* existing;  // the deepest level there before the run
  } cases[] = {{SHARED}, {QVP}, {RECOVERED}};
  for (const auto& c : cases) {
    Checker checker;
    makeDirectories(checker.root.path(c.existing));
    // Levels open to others would be moved aside: the ones above are the daemon's.
    for (const char* level : {QVP, RECOVERED}) {
      if (std::string(level).size() < std::string(c.existing).size()) chmod(checker.root.path(level).c_str(), 0755);
    }
    chmod(checker.root.path(c.existing).c_str(), 0700);
    checker.run();
    for (const char* level : {QVP, RECOVERED, FOLDER}) {
      const std::string path = checker.root.path(level);
      if (std::string(level) == c.existing) {
        EXPECT_EQ(modeOf(path), S_IFDIR | 0700) << level << ": an existing level keeps its mode";
      } else if (std::string(level).size() > std::string(c.existing).size()) {
        EXPECT_EQ(modeOf(path), S_IFDIR | 0775) << level << " after " << c.existing;
      }
    }
  }
}

TEST(RecoveryFolder, WithoutTheSharedFolderNothingIsCreated) {
  Checker checker;
  makeDirectories(checker.root.path("/Users"));
  checker.run();
  EXPECT_FALSE(checker.root.exists(QVP));
  EXPECT_TRUE(checker.logged("ERROR  Recovered-files folder skipped: \"" + checker.root.path(SHARED) +
                             "\" does not exist"))
      << checker.root.logText();
}

TEST(RecoveryFolder, ExistingFolderIsKeptWithinTheSettingsSizeAndAge) {
  struct Case {
    const char* settings;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      // 1 MiB and 2 days: the 2.5-day-old file goes by age, then the older of the
      // two 600 KiB files by size.
      {"remdev.size.max=1\nrecover.ret.days=2\n", {"young"}},
      // Defaults, 5000 MiB and 3 days: everything stays.
      {"", {"old", "sub/older", "young"}},
      // Not positive: the defaults.
      {"remdev.size.max=0\nrecover.ret.days=-1\n", {"old", "sub/older", "young"}},
  };
  for (const Case& c : cases) {
    Checker checker(c.settings);
    makeFile(checker.root, std::string(FOLDER) + "/old", 4, 5 * DAY / 2);
    makeFile(checker.root, std::string(FOLDER) + "/sub/older", 600, DAY);
    makeFile(checker.root, std::string(FOLDER) + "/young", 600, 3600);
    checker.run();
    std::vector<std::string> kept;
    for (const char* name : {"old", "sub/older", "young"}) {
      if (checker.root.exists(std::string(FOLDER) + "/" + name)) kept.push_back(name);
    }
    EXPECT_EQ(kept, c.kept) << c.settings;
  }
}

// Replaces `level` by a link to "/elsewhere", a real folder tree that holds an
// old file where the recovered-files folder would be; the planted file.
std::string linkLevel(const TempRoot& root, const std::string& level) {
  const std::string planted = "/elsewhere" + std::string(FOLDER).substr(level.size()) + "/old";
  makeFile(root, planted, 4, 30 * DAY);
  const std::string link = root.path(level);
  makeDirectories(link.substr(0, link.rfind('/')));
  EXPECT_EQ(symlink(root.path("/elsewhere").c_str(), link.c_str()), 0) << level;
  return planted;
}

TEST(RecoveryFolder, LinkedLevelSkipsTheDuty) {
  for (const char* level : {SHARED, QVP, RECOVERED, FOLDER}) {
    Checker checker("remdev.size.max=1\nrecover.ret.days=1\n");
    const std::string planted = linkLevel(checker.root, level);
    checker.run();
    EXPECT_TRUE(checker.root.exists(planted)) << level << ": pruned through the link";
    EXPECT_TRUE(checker.logged("ERROR  Recovered-files folder skipped: \"" + checker.root.path(level) +
                               "\" is a symbolic link"))
        << checker.root.logText();
  }
}

TEST(RecoveryFolder, LinkToAFolderThatDoesNotExistYetIsNotFollowed) {
  Checker checker;
  makeDirectories(checker.root.path(SHARED));
  ASSERT_EQ(symlink(checker.root.path("/elsewhere").c_str(), checker.root.path(QVP).c_str()), 0);
  checker.run();
  EXPECT_FALSE(checker.root.exists("/elsewhere"));
  EXPECT_TRUE(checker.logged("is a symbolic link")) << checker.root.logText();
}

// Anyone may create in the shared folder: a level that another user made
// first, or that others may write to, or that is no folder, is moved aside
// (renamed with the time) and made anew by the daemon; what it held is neither
// pruned nor used.
TEST(RecoveryFolder, LevelNotTheDaemonsOwnIsMovedAsideAndMadeAnew) {
  if (geteuid() != 0) GTEST_SKIP() << "another user's folder needs root";
  const struct {
    const char* name;
    const char* level;
    std::function<void(const TempRoot&)> plant;
    const char* why;
  } cases[] = {
      {"a file in the place of a level", RECOVERED, [](const TempRoot& root) { root.writeFile(RECOVERED, "a file"); },
       "is not a folder"},
      {"the agent's folder made by another user", QVP,
       [](const TempRoot& root) {
         makeFile(root, std::string(FOLDER) + "/old", 4, 30 * DAY);
         ASSERT_EQ(chown(root.path(QVP).c_str(), qvp_test::OTHER_USER_ID, qvp_test::OTHER_USER_ID), 0);
       },
       "belongs to user 65534"},
      {"an inner level made by another user", FOLDER,
       [](const TempRoot& root) {
         makeFile(root, std::string(FOLDER) + "/old", 4, 30 * DAY);
         ASSERT_EQ(chown(root.path(FOLDER).c_str(), qvp_test::OTHER_USER_ID, qvp_test::OTHER_USER_ID), 0);
       },
       "belongs to user 65534"},
      {"a level everyone may write to", RECOVERED,
       [](const TempRoot& root) {
         makeFile(root, std::string(FOLDER) + "/old", 4, 30 * DAY);
         ASSERT_EQ(chmod(root.path(RECOVERED).c_str(), 0777), 0);
       },
       "is writable by others"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Checker checker("remdev.size.max=1\nrecover.ret.days=1\n");
    makeDirectories(checker.root.path(SHARED));
    c.plant(checker.root);
    checker.run();
    const std::string level = checker.root.path(c.level);
    EXPECT_TRUE(checker.logged("WARN   Agent folder \"" + level + "\" " + c.why +
                               "; moved aside to \"" + level + "."))
        << checker.root.logText();
    struct stat status;
    ASSERT_EQ(lstat(checker.root.path(FOLDER).c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_uid, 0u);
    EXPECT_EQ(status.st_mode & 0002, 0u);
    EXPECT_FALSE(checker.root.exists(std::string(FOLDER) + "/old")) << "the new folder starts empty";
    // The moved-aside level keeps what it held.
    const std::string parent = level.substr(0, level.rfind('/'));
    const std::string name = level.substr(level.rfind('/') + 1);
    size_t asideCount = 0;
    if (DIR* folder = opendir(parent.c_str())) {
      while (const dirent* entry = readdir(folder)) {
        if (std::string(entry->d_name).rfind(name + ".", 0) == 0) ++asideCount;
      }
      closedir(folder);
    }
    EXPECT_EQ(asideCount, 1u);
  }
}

// The shared folder is everybody's: only its own levels must be the daemon's.
TEST(RecoveryFolder, SharedFolderOfAnotherUserIsAccepted) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  Checker checker;
  makeDirectories(checker.root.path(SHARED));
  ASSERT_EQ(chown(checker.root.path(SHARED).c_str(), geteuid() + 1, static_cast<gid_t>(-1)), 0);
  checker.run();
  EXPECT_TRUE(checker.root.exists(FOLDER)) << checker.root.logText();
  EXPECT_EQ(checker.root.logText().find("ERROR"), std::string::npos) << checker.root.logText();
}

}  // namespace
