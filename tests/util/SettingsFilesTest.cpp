#include "src/util/SettingsFiles.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "src/util/ProgramLocation.h"
#include "support/InstalledAgent.h"
#include "support/TempRoot.h"

namespace {

using qvp_test::TempRoot;

const char DEVICE_FOLDER[] = "/Volumes/USB";
const char SETTINGS_FILE[] = "/Volumes/USB/Settings.ini";
const char TWO_SECTIONS[] = "[A]\nk=1\n[B]\nk=2\n";

std::set<std::string> entriesOf(const std::string& folder) {
  std::set<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  closedir(dir);
  return names;
}

mode_t modeOf(const std::string& path) {
  struct stat status = {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status.st_mode;
}

// ---------------------------------------------------------------- reading INI

struct ReadCase {
  const char* name;
  std::optional<std::string> content;  // no file when absent
  const char* section;
  const char* key;
  std::string expected;
};

TEST(PrivateProfileRead, FindsTheValueOrGivesTheDefault) {
  const std::vector<ReadCase> cases = {
      {"key of the second section", TWO_SECTIONS, "B", "k", "2"},
      {"key of the first section", TWO_SECTIONS, "A", "k", "1"},
      {"missing section", TWO_SECTIONS, "C", "k", "default"},
      {"missing key", TWO_SECTIONS, "B", "n", "default"},
      {"missing file", std::nullopt, "A", "k", "default"},
      {"blank before '=' belongs to the name", "[A]\nk = 1\n", "A", "k", "default"},
      {"name with its blank, value with its blank", "[A]\nk = 1\n", "A", "k ", " 1"},
      {"names are case-sensitive", "[A]\nK=1\n", "A", "k", "default"},
      {"sections are case-sensitive", "[a]\nk=1\n", "A", "k", "default"},
      {"the first match wins", "[A]\nk=1\nk=2\n[A]\nk=3\n", "A", "k", "1"},
      {"value after the first '='", "[A]\nk=a=b\n", "A", "k", "a=b"},
      {"lines are trimmed", "  [A]  \r\n\t k=1 \r\n", "A", "k", "1"},
      {"lines before the first header are the empty section", "k=0\n[A]\nk=1\n", "", "k", "0"},
      {"empty value", "[A]\nk=\n", "A", "k", ""},
      {"last line without newline", "[A]\nk=1", "A", "k", "1"},
  };
  for (const ReadCase& c : cases) {
    TempRoot root;
    if (c.content) root.writeFile(SETTINGS_FILE, *c.content);
    std::string value = "stale";
    qvp::getPrivateProfileString(c.section, c.key, "default", value, root.path(SETTINGS_FILE));
    EXPECT_EQ(value, c.expected) << c.name;
  }
}

// ---------------------------------------------------------------- writing INI

struct WriteCase {
  const char* name;
  std::optional<std::string> content;  // no file when absent
  const char* section;
  const char* key;
  const char* value;
  std::string expected;
};

TEST(PrivateProfileWrite, ChangesOnlyTheSettingAndKeepsEveryOtherLine) {
  const std::vector<WriteCase> cases = {
      {"new key goes after the section's last line", TWO_SECTIONS, "A", "n", "5", "[A]\nk=1\nn=5\n[B]\nk=2\n"},
      {"new section is appended after an empty line pair", TWO_SECTIONS, "C", "m", "7",
       "[A]\nk=1\n[B]\nk=2\n\n\n[C]\nm=7\n"},
      {"existing key is replaced", TWO_SECTIONS, "A", "k", "9", "[A]\nk=9\n[B]\nk=2\n"},
      {"other lines stay byte for byte", "; note \r\n[A]\n  k=1\nother = x \n\n[B]\nk=2", "A", "k", "9",
       "; note \r\n[A]\nk=9\nother = x \n\n[B]\nk=2\n"},
      {"every occurrence is replaced", "[A]\nk=1\n[B]\nk=2\n[A]\nk=3\n", "A", "k", "9",
       "[A]\nk=9\n[B]\nk=2\n[A]\nk=9\n"},
      {"insertion follows the last occurrence's last non-empty line", "[A]\nk=1\n\n[B]\nk=2\n[A]\nx=3\n\n\n", "A",
       "n", "5", "[A]\nk=1\n\n[B]\nk=2\n[A]\nx=3\nn=5\n\n\n"},
      {"key with a blank before '=' is another key", "[A]\nk = 1\n", "A", "k", "9", "[A]\nk = 1\nk=9\n"},
      {"keys of other sections stay", TWO_SECTIONS, "B", "k", "0", "[A]\nk=1\n[B]\nk=0\n"},
      {"section without settings gets the key after its header", "[A]\n\n[B]\nk=2\n", "A", "n", "5",
       "[A]\nn=5\n\n[B]\nk=2\n"},
      {"empty section before the first header", "k=1\n[A]\nx=2\n", "", "k", "5", "k=5\n[A]\nx=2\n"},
      {"missing file is created", std::nullopt, "A", "k", "v", "\n\n[A]\nk=v\n"},
      {"empty file", "", "A", "k", "v", "\n\n[A]\nk=v\n"},
  };
  for (const WriteCase& c : cases) {
    TempRoot root;
    qvp_test::makeDirectories(root.path(DEVICE_FOLDER));
    if (c.content) root.writeFile(SETTINGS_FILE, *c.content);
    qvp::writePrivateProfileString(c.section, c.key, c.value, root.path(SETTINGS_FILE));
    EXPECT_EQ(root.readFile(SETTINGS_FILE), c.expected) << c.name;
    EXPECT_EQ(entriesOf(root.path(DEVICE_FOLDER)), std::set<std::string>{"Settings.ini"})
        << c.name << ": no temporary file is left";
  }
}

TEST(PrivateProfileWrite, WrittenValueReadsBack) {
  TempRoot root;
  qvp_test::makeDirectories(root.path(DEVICE_FOLDER));
  const std::string file = root.path(SETTINGS_FILE);
  qvp::writePrivateProfileString("Device", "Locked", "1", file);
  qvp::writePrivateProfileString("Device", "Owner", "anna", file);
  qvp::writePrivateProfileString("Device", "Locked", "0", file);
  std::string locked;
  std::string owner;
  qvp::getPrivateProfileString("Device", "Locked", "", locked, file);
  qvp::getPrivateProfileString("Device", "Owner", "", owner, file);
  EXPECT_EQ(locked, "0");
  EXPECT_EQ(owner, "anna");
}

TEST(PrivateProfileWrite, KeepsTheModeOfTheOldFileAndGivesANewOne0644) {
  TempRoot root;
  root.writeFile(SETTINGS_FILE, TWO_SECTIONS, 0600);
  qvp::writePrivateProfileString("A", "k", "9", root.path(SETTINGS_FILE));
  EXPECT_EQ(modeOf(root.path(SETTINGS_FILE)) & 07777, 0600u);

  const mode_t oldMask = umask(077);
  qvp::writePrivateProfileString("A", "k", "9", root.path("/Volumes/USB/New.ini"));
  umask(oldMask);
  EXPECT_EQ(modeOf(root.path("/Volumes/USB/New.ini")) & 07777, 0644u);
}

// What lies at the settings path is not written through, whatever it points to.
struct RefusedTarget {
  const char* name;
  std::function<void(const TempRoot&)> setUp;
  std::function<void(const TempRoot&)> expectUntouched;
};

TEST(PrivateProfileWrite, RefusesLinksAndNonRegularFilesAndLogsError) {
  const std::string elsewhere = "/Users/anna/real";
  const std::vector<RefusedTarget> cases = {
      {"symbolic link to a file",
       [&](const TempRoot& root) {
         root.writeFile(elsewhere + "/Settings.ini", TWO_SECTIONS, 0600);
         qvp_test::makeDirectories(root.path(DEVICE_FOLDER));
         ASSERT_EQ(symlink(root.path(elsewhere + "/Settings.ini").c_str(), root.path(SETTINGS_FILE).c_str()), 0);
       },
       [&](const TempRoot& root) {
         EXPECT_EQ(root.readFile(elsewhere + "/Settings.ini"), TWO_SECTIONS);
         EXPECT_TRUE(S_ISLNK(modeOf(root.path(SETTINGS_FILE))));
         EXPECT_EQ(entriesOf(root.path(DEVICE_FOLDER)), std::set<std::string>{"Settings.ini"});
       }},
      {"file inside a symbolic link to a folder",
       [&](const TempRoot& root) {
         root.writeFile(elsewhere + "/Settings.ini", TWO_SECTIONS);
         qvp_test::makeDirectories(root.path("/Volumes"));
         ASSERT_EQ(symlink(root.path(elsewhere).c_str(), root.path(DEVICE_FOLDER).c_str()), 0);
       },
       [&](const TempRoot& root) {
         EXPECT_EQ(root.readFile(elsewhere + "/Settings.ini"), TWO_SECTIONS);
         EXPECT_EQ(entriesOf(root.path(elsewhere)), std::set<std::string>{"Settings.ini"});
       }},
      {"missing file inside a symbolic link to a folder",
       [&](const TempRoot& root) {
         qvp_test::makeDirectories(root.path(elsewhere));
         qvp_test::makeDirectories(root.path("/Volumes"));
         ASSERT_EQ(symlink(root.path(elsewhere).c_str(), root.path(DEVICE_FOLDER).c_str()), 0);
       },
       [&](const TempRoot& root) { EXPECT_TRUE(entriesOf(root.path(elsewhere)).empty()); }},
      {"named pipe",
       [&](const TempRoot& root) {
         qvp_test::makeDirectories(root.path(DEVICE_FOLDER));
         ASSERT_EQ(mkfifo(root.path(SETTINGS_FILE).c_str(), 0644), 0);
       },
       [&](const TempRoot& root) {
         EXPECT_TRUE(S_ISFIFO(modeOf(root.path(SETTINGS_FILE))));
         EXPECT_EQ(entriesOf(root.path(DEVICE_FOLDER)), std::set<std::string>{"Settings.ini"});
       }},
      {"folder",
       [&](const TempRoot& root) { qvp_test::makeDirectories(root.path(SETTINGS_FILE)); },
       [&](const TempRoot& root) {
         EXPECT_TRUE(S_ISDIR(modeOf(root.path(SETTINGS_FILE))));
         EXPECT_EQ(entriesOf(root.path(DEVICE_FOLDER)), std::set<std::string>{"Settings.ini"});
       }},
  };
  for (const RefusedTarget& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    root.enableLog();
    c.setUp(root);
    qvp::writePrivateProfileString("A", "k", "9", root.path(SETTINGS_FILE));
    c.expectUntouched(root);
    const std::string log = root.logText();
    EXPECT_NE(log.find(" ERROR  Settings file " + root.path(SETTINGS_FILE) + " not written"), std::string::npos)
        << log;
  }
}

// Runs `body` in a child process as an ordinary user, so that folder permissions
// apply even when the tests run as root. The child's exit code, or -1.
int runUnprivileged(const std::function<void()>& body) {
  const uid_t nobody = 65534;
  fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0 && (setgid(nobody) != 0 || setuid(nobody) != 0)) _exit(77);
    body();
    _exit(0);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(PrivateProfileWrite, FolderThatCannotBeWrittenKeepsTheOldFile) {
  TempRoot root;
  // The file itself may be written by anyone; only the folder refuses new entries,
  // so writing in place would succeed where the replacement must not.
  root.writeFile(SETTINGS_FILE, TWO_SECTIONS, 0666);
  ASSERT_EQ(chmod(root.path(DEVICE_FOLDER).c_str(), 0555), 0);
  ASSERT_EQ(chmod(root.dir().c_str(), 0755), 0);
  const std::string log = root.enableLog();
  ASSERT_EQ(chown(log.c_str(), 65534, 65534), 0);

  const int result =
      runUnprivileged([&] { qvp::writePrivateProfileString("A", "k", "9", root.path(SETTINGS_FILE)); });
  if (result == 77) GTEST_SKIP() << "cannot switch to an ordinary user";
  ASSERT_EQ(result, 0);
  EXPECT_EQ(root.readFile(SETTINGS_FILE), TWO_SECTIONS);
  EXPECT_EQ(entriesOf(root.path(DEVICE_FOLDER)), std::set<std::string>{"Settings.ini"});
  const std::string text = root.logText();
  EXPECT_NE(text.find(" ERROR  Settings file " + root.path(SETTINGS_FILE) + " not written"), std::string::npos)
      << text;
}

// ---------------------------------------------------------------- name=value files

struct FindCase {
  const char* name;
  std::optional<std::string> content;
  std::string prefix;
  bool found;
  std::string value;
};

TEST(FindSettingInFile, GivesTheRestOfTheFirstMatchingLine) {
  const std::vector<FindCase> cases = {
      {"blanks around the line", "  \t name=ABC  \n", "name=", true, "ABC"},
      {"line that is exactly the prefix", "name=\n", "name=", false, ""},
      {"prefix with blanks after it", "name=   \n", "name=", false, ""},
      {"first matching line wins", "other=1\nname=X\nname=Y\n", "name=", true, "X"},
      {"the prefix must begin the line", "myname=1\n", "name=", false, ""},
      {"value keeps its '='", "name=a=b\n", "name=", true, "a=b"},
      {"missing file", std::nullopt, "name=", false, ""},
  };
  for (const FindCase& c : cases) {
    TempRoot root;
    if (c.content) root.writeFile("/etc/agent.conf", *c.content);
    std::string value = "stale";
    EXPECT_EQ(qvp::findSettingInFile(c.prefix, value, root.path("/etc/agent.conf")), c.found) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
  }
}

// ---------------------------------------------------------------- property lists

TEST(FindSettingInPlistFile, TakesTheValueFromTheLineAfterTheKey) {
  const std::vector<FindCase> cases = {
      {"string value", "<dict>\n\t<key>Version</key>\n\t<string>1.2.3</string>\n</dict>\n", "Version", true,
       "1.2.3"},
      {"earlier keys are passed over",
       "<key>Name</key>\n<string>a</string>\n<key>Version</key>\n<string>9</string>\n", "Version", true, "9"},
      {"lines holding the setting are passed over", "<key>Version</key>\n<!-- Version -->\n<string>2</string>\n",
       "Version", true, "2"},
      {"empty value", "<key>Version</key>\n<string></string>\n", "Version", true, ""},
      {"value line without '>'", "<key>Version</key>\n1.2.3\n<string>4</string>\n", "Version", false, "stale"},
      {"'>' without a '<' after it", "<key>Version</key>\n<string>1.2.3\n</string>\n", "Version", false, "stale"},
      {"element without text", "<key>Enabled</key>\n<true/>\n", "Enabled", false, "stale"},
      {"key on the last line", "<key>Version</key>\n", "Version", false, "stale"},
      {"setting absent", "<key>Name</key>\n<string>a</string>\n", "Version", false, "stale"},
      {"missing file", std::nullopt, "Version", false, "stale"},
  };
  for (const FindCase& c : cases) {
    TempRoot root;
    if (c.content) root.writeFile("/Library/Preferences/agent.plist", *c.content);
    std::string value = "stale";
    EXPECT_EQ(qvp::findSettingInPlistFile(c.prefix, root.path("/Library/Preferences/agent.plist"), value), c.found)
        << c.name;
    EXPECT_EQ(value, c.value) << c.name;
  }
}

// ---------------------------------------------------------------- installation check

using qvp_test::INSTALLED_DEVICE_CONTROLLER;
using qvp_test::INSTALLED_KAUTH;
using qvp_test::INSTALLED_LAUNCH_DAEMON;
using qvp_test::INSTALLED_NOTIFIER_AGENT;
using qvp_test::INSTALLED_USB_HELPER;
using qvp_test::installAgentFiles;

std::string agentProgram() {
  return qvp::isServiceAppBundle() ? "/Library/Varnholt/Drelvane/DrelvaneClient.app"
                                   : "/Library/Varnholt/Drelvane/QvpClient";
}

TEST(CheckFilesIntegrity, TrueWhenEveryInstalledFileIsPresent) {
  TempRoot root;
  installAgentFiles(root);
  std::string message = "untouched";
  EXPECT_TRUE(qvp::checkFilesIntegrity(message));
  EXPECT_EQ(message, "untouched");
}

struct MissingCase {
  std::vector<std::string> removed;
  std::string message;
};

TEST(CheckFilesIntegrity, ReportsTheFirstMissingFileByItsBaseName) {
  const std::vector<MissingCase> cases = {
      {{agentProgram()}, agentProgram().substr(agentProgram().rfind('/') + 1) + "|Installation file missing"},
      {{INSTALLED_LAUNCH_DAEMON}, "com.varnholt.qvpclient.launchdaemon.plist|Installation file missing"},
      {{INSTALLED_NOTIFIER_AGENT}, "com.varnholt.qvp.notifier.plist|Installation file missing"},
      {{INSTALLED_DEVICE_CONTROLLER}, "QVPDeviceController.kext|Installation file missing"},
      {{INSTALLED_USB_HELPER}, "QVPUsbHelper.kext|Installation file missing"},
      {{INSTALLED_KAUTH}, "qvpkauth.kext|Installation file missing"},
      {{INSTALLED_KAUTH, INSTALLED_NOTIFIER_AGENT, INSTALLED_USB_HELPER},
       "com.varnholt.qvp.notifier.plist|Installation file missing"},
      {{"/Library"}, agentProgram().substr(agentProgram().rfind('/') + 1) + "|Installation file missing"},
  };
  for (const MissingCase& c : cases) {
    TempRoot root;
    installAgentFiles(root);
    for (const std::string& path : c.removed) qvp_test::removeTree(root.path(path));
    std::string message;
    EXPECT_FALSE(qvp::checkFilesIntegrity(message)) << c.message;
    EXPECT_EQ(message, c.message);
  }
}

}  // namespace
