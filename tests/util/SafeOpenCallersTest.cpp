// The utility readers of files that others name (device settings, metadata and
// property lists, files hashed for the scanners and the events) against what a
// local user can put in the place of a regular file.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "src/util/FileHash.h"
#include "src/util/SettingsFiles.h"
#include "support/HostileFiles.h"
#include "support/Md5Sum.h"
#include "support/TempRoot.h"

namespace {

using qvp_test::HostileFile;
using qvp_test::TempRoot;

const size_t SETTINGS_CAP = 1024 * 1024;
const char MOUNT_POINT[] = "/Volumes/STICK";
// One folder level, as the device's settings, metadata and application lie.
const char RELATIVE_PATH[] = ".Tovmira Settings/Settings.ini";
// At the start of a file over the cap: what each reader would find in it.
const char SETTINGS_TEXT[] = "[Device]\nOwner=leaked\n<key>Owner</key>\n<string>leaked</string>\n";

std::string entriesOf(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir)) names.insert(entry->d_name);
    closedir(dir);
  }
  std::string listed;
  for (const std::string& name : names) listed += name + " ";
  return listed;
}

// The digest of a regular file, or "" when there is none at `path`.
std::string digestOf(const std::string& path) {
  struct stat status = {};
  return lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) ? qvp_test::md5sumOf(path) : "";
}

// Where the hostile file lies.
struct Scene {
  std::string path;          // as the caller is given it
  std::string folder;        // the folder that should hold it
  std::string secretFolder;  // root's own
};

// What a write could change: the entry itself (kind, inode, size and digest),
// the entries beside it, and root's secret folder.
std::string stateOf(const Scene& scene) {
  std::ostringstream state;
  struct stat status = {};
  if (lstat(scene.path.c_str(), &status) == 0) {
    state << std::oct << status.st_mode << std::dec << " " << status.st_ino << " " << status.st_size << " "
          << digestOf(scene.path);
  }
  state << " | " << entriesOf(scene.folder) << "| " << entriesOf(scene.secretFolder);
  for (const char* name : {"/secret.txt", "/Settings.ini"}) state << " " << digestOf(scene.secretFolder + name);
  return state.str();
}

// One reader of named files. `run` calls it on the path and tells what came
// out; `absent` is what comes out when the file is refused unread.
struct Caller {
  const char* name;
  std::function<std::string(const Scene& scene)> run;
  std::string absent;
  // Kinds that this caller reads on purpose: a whole path names its folders as
  // whoever named it resolved them, and a hash has no size cap (it reads the
  // size the file had when opened).
  std::set<HostileFile> read;
};

const std::vector<Caller>& callers() {
  static const std::vector<Caller> all = {
      {"getPrivateProfileString",
       [](const Scene& scene) {
         const std::string& path = scene.path;
         std::string value = "stale";
         qvp::getPrivateProfileString("Device", "Owner", "default", value, path);
         return value;
       },
       "default",
       {}},
      {"writePrivateProfileString",
       [](const Scene& scene) {
         const std::string before = stateOf(scene);
         qvp::writePrivateProfileString("Device", "Owner", "agent", scene.path);
         const std::string after = stateOf(scene);
         return after == before ? std::string("untouched") : "changed from " + before + " to " + after;
       },
       "untouched",
       {}},
      {"findSettingInFile",
       [](const Scene& scene) {
         const std::string& path = scene.path;
         std::string value = "stale";
         const bool found = qvp::findSettingInFile("Owner=", value, path) ||
                            qvp::findSettingInFile("root-only ", value, path);
         return (found ? "found " : "none ") + value;
       },
       "none ",
       {}},
      {"findSettingInPlistFile",
       [](const Scene& scene) {
         const std::string& path = scene.path;
         std::string value = "stale";
         const bool found = qvp::findSettingInPlistFile("Owner", path, value);
         return (found ? "found " : "none ") + value;
       },
       "none stale",
       {}},
      {"md5OfFile",
       [](const Scene& scene) {
         const std::string& path = scene.path;
         std::string digest = "unhashed";
         qvp::md5OfFile(path.c_str(), digest, true, 0);
         return digest;
       },
       "unhashed",
       {HostileFile::SWAPPED_FOLDER, HostileFile::OVER_THE_CAP}},
      {"getFileMd5Hash",
       [](const Scene& scene) {
         const std::string& path = scene.path;
         std::string digest = "stale";
         const bool hashed = qvp::getFileMd5Hash(path.c_str(), digest, true, 0);
         return (hashed ? "hashed " : "none ") + digest;
       },
       "none ",
       {HostileFile::SWAPPED_FOLDER, HostileFile::OVER_THE_CAP}},
  };
  return all;
}

TEST(SafeOpenCallers, RefuseWhatIsNotARegularFileOrOverTheCapQuicklyWithAWarnLine) {
  for (const Caller& caller : callers()) {
    for (const HostileFile kind : qvp_test::allHostileFiles()) {
      SCOPED_TRACE(std::string(caller.name) + " on " + qvp_test::hostileFileName(kind));
      TempRoot root;
      root.enableLog();
      Scene scene;
      scene.secretFolder = root.path("/private/var/root");
      scene.path =
          qvp_test::makeHostileFile(kind, root.path(MOUNT_POINT), RELATIVE_PATH, scene.secretFolder, SETTINGS_CAP);
      scene.folder = root.path(MOUNT_POINT) + "/.Tovmira Settings";
      const std::string& path = scene.path;
      if (kind == HostileFile::OVER_THE_CAP) {
        const int fd = open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, SETTINGS_TEXT, sizeof SETTINGS_TEXT - 1, 0), static_cast<ssize_t>(sizeof SETTINGS_TEXT - 1));
        close(fd);
      }
      const std::string outcome = qvp_test::withinOneSecond<std::string>([&] { return caller.run(scene); });
      const std::string log = root.logText();
      if (caller.read.count(kind) != 0) {
        EXPECT_EQ(outcome.substr(outcome.size() - 32), qvp_test::md5sumOf(path)) << outcome;
        EXPECT_FALSE(qvp_test::hasWarnLine(log, "not a regular file")) << log;
        continue;
      }
      EXPECT_EQ(outcome, caller.absent);
      const std::string refusal = kind == HostileFile::OVER_THE_CAP
                                      ? "pass the limit of " + std::to_string(SETTINGS_CAP)
                                      : qvp_test::hostileRefusal(kind);
      EXPECT_TRUE(qvp_test::hasWarnLine(log, refusal)) << log;
    }
  }
}

}  // namespace
