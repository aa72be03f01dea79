#include "fsevent/FileShadower.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <boost/thread/locks.hpp>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/DevicesList.h"
#include "app/QvpDevice.h"
#include "fsevent/FsEvent.h"
#include "src/base/QvpContext.h"
#include "src/util/OptionsStore.h"
#include "support/HostileFiles.h"
#include "support/MountedDisks.h"
#include "support/TempRoot.h"

namespace {

using qvp::FileShadower;
using qvp::FsEvent;
using qvp_test::TempRoot;

const char SHADOW_FOLDER[] = "/private/var/tmp/qvp/shadow";
const char PRIVATE_FOLDER[] = "/private/var/tmp/qvp";

struct stat statusOf(const std::string& path) {
  struct stat status = {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status;
}

// The agent context, built but not initialised, with file tracing and shadowing
// on, files up to 1 MB, and a shadower whose sleep is recorded and whose clock
// the test moves.
struct Agent {
  Agent() {
    context.reset(new qvp::QvpContext);
    set("mode.tracing", "1");
    set("mode.shadowing", "1");
    set("shadowing.size.max", "1000");
    shadower = makeShadower();
  }

  std::unique_ptr<FileShadower> makeShadower() {
    std::unique_ptr<FileShadower> made(new FileShadower(*context));
    made->setSleep([this](unsigned seconds) { sleeps.push_back(seconds); });
    made->setClock([this] { return now.load(); });
    return made;
  }
  void set(const char* key, const std::string& value) {
    context->options().setOptionString(key, value.c_str(), false);
  }
  // A user's file below the private root; its full path.
  std::string userFile(const std::string& name, const std::string& content) const {
    root.writeFile("/Users/ann/" + name, content);
    return root.path("/Users/ann/" + name);
  }
  static FsEvent event(const std::string& path, int type = 6) {
    FsEvent made;
    made.path = path;
    made.eventType = type;
    return made;
  }
  void shadow(const std::string& path, long long logId, int type = 6) {
    shadower->handleFile(event(path, type), logId);
  }

  std::string shadowPath(const std::string& name) const { return root.path(SHADOW_FOLDER) + "/" + name; }
  std::string copyOf(const std::string& name) const { return root.readFile(std::string(SHADOW_FOLDER) + "/" + name); }
  // The names in the shadow folder, sorted.
  std::vector<std::string> copies() const { return namesIn(root.path(SHADOW_FOLDER)); }
  static std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    DIR* open = opendir(folder.c_str());
    if (open == nullptr) return names;
    while (const dirent* entry = readdir(open)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(open);
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string option(const char* key) const {
    std::string value;
    context->options().getOptionString(key, value, "");
    return value;
  }
  // Whether a log line holds `text`, at `level` when given ("ERROR").
  bool logged(const std::string& text, const char* level = nullptr) const {
    std::istringstream lines(root.logText());
    for (std::string line; std::getline(lines, line);) {
      if (line.find(text) == std::string::npos) continue;
      if (level == nullptr || line.find(std::string(" ") + level + " ") != std::string::npos) return true;
    }
    return false;
  }
  void recordRecovered(const std::string& source, const std::string& recovered, long time) {
    boost::unique_lock<boost::shared_mutex> lock(context->recoveredFilesLock());
    context->recoveredFiles().emplace(source, std::make_pair(recovered, time));
  }

  TempRoot root;
  std::string logFile = root.enableLog();
  std::unique_ptr<qvp::QvpContext> context;
  std::vector<unsigned> sleeps;
  std::atomic<time_t> now{1700000000};
  std::unique_ptr<FileShadower> shadower;
};

void setModificationTime(const std::string& path, time_t modified) {
  const timespec times[2] = {{modified, 0}, {modified, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A file of `size` bytes without writing them.
std::string sparseFile(const Agent& agent, const std::string& name, off_t size) {
  const std::string path = agent.userFile(name, "");
  EXPECT_EQ(truncate(path.c_str(), size), 0) << path;
  return path;
}

}  // namespace

TEST(FileShadower, MakesItsFolderPrivateToTheDaemon) {
  Agent agent;
  for (const char* folder : {PRIVATE_FOLDER, SHADOW_FOLDER}) {
    const struct stat status = statusOf(agent.root.path(folder));
    EXPECT_TRUE(S_ISDIR(status.st_mode)) << folder;
    EXPECT_EQ(status.st_mode & 07777, 0700u) << folder;
    EXPECT_EQ(status.st_uid, geteuid()) << folder;
  }
  EXPECT_EQ(FileShadower::folder(), agent.root.path(SHADOW_FOLDER));
}

TEST(FileShadower, AnOpenFolderOfTheDaemonIsMadePrivateAgain) {
  Agent agent;
  ASSERT_EQ(chmod(agent.root.path(PRIVATE_FOLDER).c_str(), 0755), 0);
  ASSERT_EQ(chmod(agent.root.path(SHADOW_FOLDER).c_str(), 0777), 0);
  agent.makeShadower();
  EXPECT_EQ(statusOf(agent.root.path(PRIVATE_FOLDER)).st_mode & 07777, 0700u);
  EXPECT_EQ(statusOf(agent.root.path(SHADOW_FOLDER)).st_mode & 07777, 0700u);
}

TEST(FileShadower, CopiesTheDataAloneUnderTheRowIdInHexadecimal) {
  Agent agent;
  const std::string path = agent.userFile("report.txt", std::string(3000, 'r'));
  ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  setModificationTime(path, 1000);
  agent.shadow(path, 26);
  EXPECT_EQ(agent.copies(), std::vector<std::string>({"1a"}));
  EXPECT_EQ(agent.copyOf("1a"), std::string(3000, 'r'));
  const struct stat copy = statusOf(agent.shadowPath("1a"));
  EXPECT_EQ(copy.st_mode & 07777, 0600u);
  EXPECT_NE(copy.st_mtime, 1000);
  EXPECT_TRUE(agent.logged("File shadower accepting file: " + path));
}

TEST(FileShadower, ALaterCopyUnderTheSameIdReplacesTheEarlierAndIsPrivate) {
  Agent agent;
  std::ofstream(agent.shadowPath("ff")) << std::string(5000, 'o');
  ASSERT_EQ(chmod(agent.shadowPath("ff").c_str(), 0644), 0);
  agent.shadow(agent.userFile("new.txt", std::string(1500, 'n')), 255);
  EXPECT_EQ(agent.copyOf("ff"), std::string(1500, 'n'));
  EXPECT_EQ(statusOf(agent.shadowPath("ff")).st_mode & 07777, 0600u);
}

namespace {

struct SizeCase {
  const char* minimum;  // in units of 1000 bytes, null for the default
  const char* maximum;
  off_t size;
  bool accepted;
};

}  // namespace

TEST(FileShadower, AcceptsOnlySizesWithinTheLimits) {
  const SizeCase cases[] = {
      {nullptr, nullptr, 1000, false},  // the default largest size is 0
      {nullptr, "5000", 5000000, true},
      {nullptr, "5000", 5000001, false},
      {nullptr, "5000", 999, false},
      {nullptr, "5000", 1000, true},
      {"0", "5000", 0, false},  // an empty file never
      {"0", "5000", 1, true},
      {"2", "5000", 1999, false},
      {"2", "5000", 2000, true},
  };
  for (const SizeCase& c : cases) {
    Agent agent;
    if (c.minimum != nullptr) agent.set("shadowing.size.min", c.minimum);
    if (c.maximum != nullptr) {
      agent.set("shadowing.size.max", c.maximum);
    } else {
      agent.context->options().removeOption("shadowing.size.max", false);
    }
    const FsEvent event = Agent::event(sparseFile(agent, "sized.bin", c.size));
    EXPECT_EQ(agent.shadower->acceptFile(event), c.accepted)
        << "min " << (c.minimum ? c.minimum : "default") << ", max " << (c.maximum ? c.maximum : "default")
        << ", size " << c.size;
  }
}

TEST(FileShadower, AFileOfTheLargestSizeIsCopiedWhole) {
  Agent agent;
  agent.set("shadowing.size.max", "5000");
  const std::string path = agent.userFile("large.bin", std::string(5000000, 'x'));
  agent.shadow(path, 1);
  agent.shadow(sparseFile(agent, "larger.bin", 5000001), 2);
  EXPECT_EQ(agent.copies(), std::vector<std::string>({"1"}));
  EXPECT_EQ(agent.copyOf("1"), std::string(5000000, 'x'));
}

namespace {

struct ExtensionCase {
  const char* excluded;
  const char* path;
  bool accepted;
};

}  // namespace

TEST(FileShadower, ExcludedExtensionsAreComparedLowerCasedWithTheirSeparator) {
  const ExtensionCase cases[] = {
      {".tmp;.log;", "/Users/ann/a.TMP", false},
      {".tmp;.log;", "/Users/ann/a.log", false},
      {".tmp;.log;", "/Users/ann/archive.tar.Log", false},
      {".tmp;.log;", "/Users/ann/a.tmpx", true},
      {".tmp;.log;", "/Users/ann/a.tm", true},
      {".tmp;.log;", "/Users/ann/README", true},
      {".tmp;.log;", "/Users/ann.tmp/notes", true},  // the last dot is a folder's
      {".TMP;", "/Users/ann/a.TMP", true},          // the list itself is not lower-cased
      {".tmp", "/Users/ann/a.tmp", true},           // each entry needs its ';'
      {"*", "/Users/ann/a.tmp", true},
      {"", "/Users/ann/a.tmp", true},
      {"*.tmp;", "/Users/ann/a.tmp", false},
  };
  for (const ExtensionCase& c : cases) {
    EXPECT_EQ(FileShadower::isAcceptedExtesion(c.excluded, c.path), c.accepted)
        << "excluded \"" << c.excluded << "\", path " << c.path;
  }
}

TEST(FileShadower, AnExcludedExtensionIsRefusedWithItsReason) {
  Agent agent;
  agent.set("exclude.extensions", ".tmp;.log;");
  const std::string refused = agent.userFile("a.TMP", std::string(2000, 't'));
  const std::string accepted = agent.userFile("a.tmpx", std::string(2000, 'x'));
  agent.shadow(refused, 1);
  agent.shadow(accepted, 2);
  EXPECT_EQ(agent.copies(), std::vector<std::string>({"2"}));
  EXPECT_TRUE(agent.logged("File shadower rejects file: " + refused + ", reason: extension is whitelisted"));
}

namespace {

struct TypeCase {
  int type;
  std::map<std::string, std::string> settings;
  bool networkShare;
  bool accepted;
};

}  // namespace

TEST(FileShadower, EventTypesAndTheirSwitches) {
  const std::map<std::string, std::string> allOn = {
      {"mode.tracing", "1"}, {"mode.nstracing", "1"}, {"mode.shadowing", "1"}, {"mode.cap_shadowing", "1"}};
  const std::map<std::string, std::string> allOff = {
      {"mode.tracing", "0"}, {"mode.nstracing", "0"}, {"mode.shadowing", "0"}, {"mode.cap_shadowing", "0"}};
  auto with = [](std::map<std::string, std::string> settings, const std::map<std::string, std::string>& changes) {
    for (const auto& change : changes) settings[change.first] = change.second;
    return settings;
  };
  const TypeCase cases[] = {
      {6, with(allOff, {{"mode.tracing", "1"}, {"mode.shadowing", "1"}}), false, true},
      {24, with(allOff, {{"mode.tracing", "1"}, {"mode.shadowing", "1"}}), false, true},
      {25, with(allOff, {{"mode.tracing", "1"}, {"mode.shadowing", "1"}}), false, true},
      {6, with(allOn, {{"mode.shadowing", "0"}}), false, false},
      {6, with(allOn, {{"mode.tracing", "0"}}), false, false},
      // A rename, a delete, an offline copy or another producer's event: never.
      {8, allOn, false, false},
      {9, allOn, false, false},
      {26, allOn, false, false},
      {27, allOn, false, false},
      {35, allOn, false, false},
      // Content findings follow their own switch alone.
      {28, with(allOff, {{"mode.cap_shadowing", "1"}}), false, true},
      {29, with(allOff, {{"mode.cap_shadowing", "1"}}), false, true},
      {28, with(allOn, {{"mode.cap_shadowing", "0"}}), false, false},
      {29, with(allOn, {{"mode.cap_shadowing", "0"}}), false, false},
      // A network share needs its own tracing switch.
      {6, with(allOn, {{"mode.nstracing", "0"}}), true, false},
      {6, with(allOn, {{"mode.tracing", "0"}}), true, true},
      {6, with(allOn, {{"mode.shadowing", "0"}}), true, false},
  };
  qvp::QvpDevice share;
  share.setDeviceType(DEVICE_TYPE_NETWORK_SHARE);
  qvp::QvpDevice usbStorage;
  usbStorage.setDeviceType(DEVICE_TYPE_USB_STORAGE);
  for (const TypeCase& c : cases) {
    Agent agent;
    for (const auto& setting : c.settings) agent.set(setting.first.c_str(), setting.second);
    FsEvent event = Agent::event(agent.userFile("typed.txt", std::string(2000, 'd')), c.type);
    event.device = c.networkShare ? &share : &usbStorage;
    std::string settings;
    for (const auto& setting : c.settings) settings += setting.first + "=" + setting.second + " ";
    EXPECT_EQ(agent.shadower->acceptFile(event), c.accepted)
        << "type " << c.type << (c.networkShare ? " on a network share, " : ", ") << settings;
  }
}

TEST(FileShadower, RepeatedEventsForAnUnchangedFileAreCopiedOnce) {
  Agent agent;
  const std::string path = agent.userFile("draft.txt", std::string(2000, '1'));
  setModificationTime(path, 1000);
  agent.shadow(path, 1);
  agent.now += 59;
  agent.shadow(path, 2);
  EXPECT_EQ(agent.copies(), std::vector<std::string>({"1"}));

  agent.userFile("draft.txt", std::string(2000, '2'));
  setModificationTime(path, 2000);
  agent.shadow(path, 3);
  EXPECT_EQ(agent.copies(), std::vector<std::string>({"1", "3"}));
  EXPECT_EQ(agent.copyOf("1"), std::string(2000, '1'));
  EXPECT_EQ(agent.copyOf("3"), std::string(2000, '2'));
}

TEST(FileShadower, AFileIsForgottenOnlyAtTheCleanUpAfterTheWindow) {
  for (const time_t waited : {60, 61}) {
    Agent agent;
    const std::string path = agent.userFile("draft.txt", "d");
    const FsEvent event = Agent::event(path);
    ASSERT_TRUE(agent.shadower->shouldShadow(event));
    agent.now += waited;
    // Calls 2 to 101 find the file remembered; the 102nd cleans up first.
    for (int call = 2; call <= 101; ++call) ASSERT_FALSE(agent.shadower->shouldShadow(event)) << "call " << call;
    EXPECT_EQ(agent.shadower->shouldShadow(event), waited > 60) << "waited " << waited;
  }
}

TEST(FileShadower, CleanUpForgetsOnlyFilesSeenMoreThanAMinuteAgo) {
  Agent agent;
  const FsEvent old = Agent::event(agent.userFile("old.txt", "o"));
  ASSERT_TRUE(agent.shadower->shouldShadow(old));
  agent.now += 30;
  const FsEvent recent = Agent::event(agent.userFile("recent.txt", "r"));
  ASSERT_TRUE(agent.shadower->shouldShadow(recent));
  agent.now += 31;
  agent.shadower->cleanupOldEntries();
  EXPECT_TRUE(agent.shadower->shouldShadow(old));
  EXPECT_FALSE(agent.shadower->shouldShadow(recent));
}

TEST(FileShadower, AFileThatCannotBeExaminedIsRememberedWithinTheSameSecond) {
  Agent agent;
  const FsEvent missing = Agent::event(agent.root.path("/Users/ann/gone.txt"));
  EXPECT_TRUE(agent.shadower->shouldShadow(missing));
  EXPECT_FALSE(agent.shadower->shouldShadow(missing));
  agent.now += 1;
  EXPECT_TRUE(agent.shadower->shouldShadow(missing));
  EXPECT_TRUE(agent.logged("stat failed, errno: 2, file '" + missing.path + "'"));
}

TEST(FileShadower, ConcurrentCallersShadowEachFileOnce) {
  Agent agent;
  std::vector<FsEvent> events;
  for (int file = 0; file < 40; ++file) {
    events.push_back(Agent::event(agent.userFile("file" + std::to_string(file), "f")));
  }
  std::vector<std::atomic<int>> accepted(events.size());
  std::vector<std::thread> threads;
  for (int thread = 0; thread < 3; ++thread) {
    threads.emplace_back([&, thread] {
      for (int round = 0; round < 5; ++round) {
        for (size_t index = 0; index < events.size(); ++index) {
          // Each thread walks the files from another starting point.
          const size_t file = (index + static_cast<size_t>(thread) * 13) % events.size();
          if (agent.shadower->shouldShadow(events[file])) ++accepted[file];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t file = 0; file < events.size(); ++file) EXPECT_EQ(accepted[file].load(), 1) << "file " << file;
}

TEST(FileShadower, ABlockedFileIsCopiedFromItsNewestRecoveredCopy) {
  Agent agent;
  agent.set("mode.cap_shadowing", "1");
  const std::string blocked = agent.root.path("/Users/ann/blocked.docx");
  const std::string older = agent.userFile("recovered/older", std::string(1200, 'o'));
  const std::string newer = agent.userFile("recovered/newer", std::string(1300, 'n'));
  agent.recordRecovered(agent.root.path("/Users/ann/other.docx"), agent.userFile("recovered/other", "x"), 300);
  agent.recordRecovered(blocked, older, 100);
  agent.recordRecovered(blocked, newer, 200);

  FsEvent event = Agent::event(blocked, 29);
  event.setFileSize(1300);
  agent.shadower->handleFile(event, 1);
  EXPECT_EQ(agent.copyOf("1"), std::string(1300, 'n'));
  EXPECT_EQ(agent.sleeps, std::vector<unsigned>({5}));

  ASSERT_EQ(unlink(newer.c_str()), 0);
  agent.now += 1;  // another stat failure key
  agent.shadower->handleFile(event, 2);
  EXPECT_EQ(agent.copyOf("2"), std::string(1200, 'o'));
  EXPECT_EQ(agent.copies(), std::vector<std::string>({"1", "2"}));
  EXPECT_TRUE(agent.logged("Recovered file: " + newer + ", time: 200"));
}

TEST(FileShadower, ABlockedFileWithoutARecoveredCopyIsLogged) {
  Agent agent;
  const std::string blocked = agent.root.path("/Users/ann/blocked.docx");
  agent.recordRecovered(agent.root.path("/Users/ann/other.docx"), agent.userFile("recovered/other", "x"), 300);
  FsEvent event = Agent::event(blocked);
  event.setFileSize(2000);
  agent.shadower->handleFile(event, 1);
  EXPECT_TRUE(agent.copies().empty());
  EXPECT_EQ(agent.sleeps, std::vector<unsigned>({5}));
  EXPECT_TRUE(agent.logged("The file " + blocked + " was not found in the recovery list", "ERROR"));
}

TEST(FileShadower, AFileThatIsNotRegularIsRefusedAndLeavesNothing) {
  Agent agent;
  const std::string folder = agent.root.path("/Users/ann/folder.txt");
  qvp_test::makeDirectories(folder);
  FsEvent event = Agent::event(folder);
  event.setFileSize(2000);
  agent.shadower->handleFile(event, 10);
  EXPECT_TRUE(agent.copies().empty());
  EXPECT_TRUE(agent.logged("Refused to open " + folder + ": it is a folder, not a regular file", "WARN"));
  EXPECT_EQ(agent.option("full_disk_access_prompt"), "");
}

namespace {

const char USB_DISK[] = "1\t781\t5567\tAB12\tSanDisk\tCruzer\t1";

// The USB disk of USB_DISK, registered as connected in the agent's device list
// with its medium mounted on "/Volumes/USB" (below the root).
const qvp::QvpDevice* mountDisk(Agent& agent, std::string& mountPoint) {
  mountPoint = agent.root.path("/Volumes/USB");
  return qvp_test::MountedDisks(agent.root).mount(*agent.context, USB_DISK, "disk3s1", mountPoint);
}

struct HostileCase {
  qvp_test::HostileFile kind;
  const char* warned;  // what the WARN line says
};

class FileShadowerRefuses : public ::testing::TestWithParam<HostileCase> {};

}  // namespace

// What a user can put on a traced device in place of the file a write event
// named, after the event was accepted: each is refused at once, nothing copied.
TEST_P(FileShadowerRefuses, HostileFilesOfADeviceQuicklyWithAWarnLine) {
  Agent agent;
  std::string mountPoint;
  const qvp::QvpDevice* device = mountDisk(agent, mountPoint);
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(agent.context->devicesList().mountPointHolding(*device, mountPoint + "/sub/file.txt"), mountPoint);
  const uint64_t largest = 1000 * 1000;  // shadowing.size.max of the agent
  const std::string path =
      qvp_test::makeHostileFile(GetParam().kind, mountPoint, "sub/file.txt", agent.root.path("/private/root"), largest);
  FsEvent event = Agent::event(path);
  event.device = device;
  // The size the file had when its event was accepted.
  event.setFileSize(2000);
  const auto start = std::chrono::steady_clock::now();
  agent.shadower->handleFile(event, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_TRUE(agent.copies().empty());
  EXPECT_TRUE(agent.logged(GetParam().warned, "WARN")) << agent.root.logText();
}

INSTANTIATE_TEST_SUITE_P(
    HostileKinds, FileShadowerRefuses,
    ::testing::Values(HostileCase{qvp_test::HostileFile::FIFO, "it is a FIFO, not a regular file"},
                      HostileCase{qvp_test::HostileFile::DEVICE, "it is a device, not a regular file"},
                      HostileCase{qvp_test::HostileFile::FOLDER, "it is a folder, not a regular file"},
                      HostileCase{qvp_test::HostileFile::LINK_TO_SECRET, "it is a link, not a regular file"},
                      HostileCase{qvp_test::HostileFile::SWAPPED_FOLDER, "it is a link, not a regular file"},
                      HostileCase{qvp_test::HostileFile::OVER_THE_CAP,
                                  "not shadowed: it holds more than 1000000 bytes"}),
    [](const ::testing::TestParamInfo<HostileCase>& info) {
      return std::string(qvp_test::hostileFileName(info.param.kind));
    });

TEST(FileShadower, AFileOfADeviceIsCopiedFromBelowItsMountPoint) {
  Agent agent;
  std::string mountPoint;
  const qvp::QvpDevice* device = mountDisk(agent, mountPoint);
  ASSERT_NE(device, nullptr);
  agent.root.writeFile("/Volumes/USB/sub/report.txt", std::string(2000, 'u'));
  FsEvent event = Agent::event(mountPoint + "/sub/report.txt");
  event.device = device;
  agent.shadower->handleFile(event, 3);
  EXPECT_EQ(agent.copies(), std::vector<std::string>({"3"}));
  EXPECT_EQ(agent.copyOf("3"), std::string(2000, 'u'));
}

// A file a user named in a request is copied from what that user opened, the
// descriptor of its event, whatever the path names by now.
TEST(FileShadower, AFileReadOnlyThroughItsDescriptorIsCopiedFromIt) {
  Agent agent;
  const std::string path = agent.userFile("named.txt", std::string(2000, 'a'));
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(descriptor, 0);
  FsEvent event = Agent::event(path, 24);
  event.setOpenedFile(std::make_shared<const qvp::FileDescriptor>(descriptor), 2000);
  // The path now names root's secret.
  ASSERT_EQ(unlink(path.c_str()), 0);
  agent.root.writeFile("/private/root/secret.txt", std::string(2000, 's'), 0600);
  ASSERT_EQ(symlink(agent.root.path("/private/root/secret.txt").c_str(), path.c_str()), 0);
  agent.shadower->handleFile(event, 4);
  EXPECT_EQ(agent.copies(), std::vector<std::string>({"4"}));
  EXPECT_EQ(agent.copyOf("4"), std::string(2000, 'a'));

  // Without a descriptor nothing is copied, whatever the path names.
  FsEvent withheld = Agent::event(path, 24);
  withheld.withholdContent();
  withheld.setFileSize(2000);
  agent.now += 100;
  agent.shadower->handleFile(withheld, 5);
  EXPECT_EQ(agent.copies(), std::vector<std::string>({"4"}));
}

namespace {

// Sets the immutable attribute of a file, which makes writing it fail with EPERM
// even for root, and clears it again so that the test's root can be removed.
class ImmutableFile {
 public:
  explicit ImmutableFile(const std::string& path) : path_(path) { set = change(true); }
  ~ImmutableFile() {
    if (set) change(false);
  }
  ImmutableFile(const ImmutableFile&) = delete;
  ImmutableFile& operator=(const ImmutableFile&) = delete;
  bool set = false;

 private:
  bool change(bool immutable) {
    const int descriptor = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return false;
    int flags = 0;
    bool changed = ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
    if (changed) {
      flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      changed = ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(descriptor);
    return changed;
  }
  std::string path_;
};

}  // namespace

TEST(FileShadower, AMissingPermissionIsReportedToTheHostServices) {
  Agent agent;
  std::ofstream(agent.shadowPath("7")) << "earlier";
  const ImmutableFile locked(agent.shadowPath("7"));
  if (!locked.set) GTEST_SKIP() << "this file system cannot make a file immutable";
  const std::string path = agent.userFile("secret.txt", std::string(2000, 's'));
  agent.shadow(path, 7);
  EXPECT_EQ(agent.option("full_disk_access_prompt"), "File Shadowing");
  EXPECT_TRUE(agent.logged("I/O error 1, call site: File Shadowing, file: '" + path + "'"));
  EXPECT_TRUE(agent.logged(
      "Failed to copy file: " + path + " -> " + agent.shadowPath("7") + ", errno: 1,Operation not permitted", "ERROR"));
}

namespace {

// Replaces the level `folder` of the shadow folder by a link to a folder of the
// daemon's user elsewhere; returns that folder.
std::string plantLink(const Agent& agent, const char* folder) {
  const std::string elsewhere = agent.root.path("/elsewhere");
  qvp_test::makeDirectories(elsewhere);
  chmod(elsewhere.c_str(), 0755);
  qvp_test::removeTree(agent.root.path(folder));
  EXPECT_EQ(symlink(elsewhere.c_str(), agent.root.path(folder).c_str()), 0) << folder;
  if (std::string(folder) == PRIVATE_FOLDER) qvp_test::makeDirectories(elsewhere + "/shadow");
  return elsewhere;
}

}  // namespace

// Anyone may create in the shared var/tmp folder: a link planted at a level of
// the shadow folder is moved aside (a WARN says so) and the daemon's own folder
// made in its place; nothing is written through the link, nor its target made
// private.
TEST(FileShadower, ALinkPlantedAtAPrivateLevelGivesWayAndNothingIsWrittenThroughIt) {
  for (const char* folder : {PRIVATE_FOLDER, SHADOW_FOLDER}) {
    Agent agent;
    const std::string elsewhere = plantLink(agent, folder);
    const std::vector<std::string> before = Agent::namesIn(elsewhere);
    agent.shadow(agent.userFile("report.txt", std::string(2000, 'r')), 1);
    EXPECT_EQ(Agent::namesIn(elsewhere), before) << folder;
    if (std::string(folder) == PRIVATE_FOLDER) {
      EXPECT_TRUE(Agent::namesIn(elsewhere + "/shadow").empty());
    }
    EXPECT_EQ(agent.copies(), std::vector<std::string>{"1"}) << folder;
    EXPECT_TRUE(agent.logged("Agent folder \"" + agent.root.path(folder) + "\" is a symbolic link; moved aside to \"",
                             "WARN"))
        << folder << agent.root.logText();
    EXPECT_EQ(statusOf(elsewhere).st_mode & 07777, 0755u) << folder;
    EXPECT_EQ(statusOf(agent.root.path(folder)).st_mode & 07777, 0700u) << folder;
  }
}

TEST(FileShadower, ALinkPlantedBeforeStartGivesWayToo) {
  Agent agent;
  const std::string elsewhere = plantLink(agent, SHADOW_FOLDER);
  const std::unique_ptr<FileShadower> shadower = agent.makeShadower();
  shadower->handleFile(Agent::event(agent.userFile("report.txt", std::string(2000, 'r'))), 1);
  EXPECT_TRUE(Agent::namesIn(elsewhere).empty());
  EXPECT_EQ(statusOf(elsewhere).st_mode & 07777, 0755u);
  EXPECT_EQ(agent.copies(), std::vector<std::string>{"1"});
}

// A level another user made first (before the first start, say) no longer
// switches shadowing off for good: it is moved aside, untouched, with a WARN
// that names its owner, and the daemon's own folder takes its place.
TEST(FileShadower, AFolderOfAnotherUserGivesWay) {
  for (const char* folder : {PRIVATE_FOLDER, SHADOW_FOLDER}) {
    Agent agent;
    agent.root.writeFile(std::string(folder) + "/theirs", "a user's file");
    ASSERT_EQ(chown(agent.root.path(folder).c_str(), 1, 1), 0);
    agent.shadow(agent.userFile("report.txt", std::string(2000, 'r')), 1);
    EXPECT_EQ(agent.copies(), std::vector<std::string>{"1"}) << folder;
    EXPECT_EQ(statusOf(agent.root.path(folder)).st_uid, geteuid()) << folder;
    EXPECT_TRUE(agent.logged("Agent folder \"" + agent.root.path(folder) + "\" belongs to user 1; moved aside to \"",
                             "WARN"))
        << folder << agent.root.logText();
    EXPECT_FALSE(agent.logged("no file is shadowed")) << folder;
  }
}
