#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/events/TovmiraTestSupport.h"
#include "support/StuckWork.h"
#include "support/WaitUntil.h"

namespace {

using qvp_test::applicationSection;
using qvp_test::inodeOf;
using qvp_test::readTextFile;
using qvp_test::stickEvent;
using qvp_test::stickLine;
using qvp_test::writeTextFile;

// A right-1 stick whose volume "KEY" carries the application.
struct RightOneStick : qvp_test::TovmiraAgent {
  std::string volume = mount("KEY", "disk3s1");
  std::string settingsFile = volume + "/.Tovmira Settings/Settings.ini";

  RightOneStick() {
    qvp_test::makeDirectories(volume + "/Tovmira.app/Contents/MacOS");
    connect(stickLine("1"), {"disk3s1"});
  }
  bool write() { return log().writeTovmiraSettings(stickEvent(1, 1)); }
  void setTracing(int online, int offline) {
    options.setOptionInt("tv.filetracing", online, false);
    options.setOptionInt("tv.filetracingoffline", offline, false);
  }
  void setMetadata(const std::string& text) { writeTextFile(volume + "/.Metadata/metadata.txt", text); }
};

TEST(TovmiraSettings, TracingOptionsBecomeTheApplicationsKeys) {
  const struct {
    int online, offline;
    const char* section;
  } cases[] = {
      // A missing key reads as "false": only "true" needs writing.
      {0, 0, nullptr},
      {1, 0, "IFTE=true\n"},
      {0, 7, "FTOD=true\n"},
      {-1, 1, "IFTE=true\nFTOD=true\n"},
  };
  for (const auto& c : cases) {
    RightOneStick s;
    s.setTracing(c.online, c.offline);
    EXPECT_TRUE(s.write()) << s.root.logText();
    if (c.section == nullptr) {
      EXPECT_EQ(access(s.settingsFile.c_str(), F_OK), -1);
    } else {
      EXPECT_EQ(applicationSection(s.settingsFile), c.section) << c.online << "," << c.offline;
    }
    struct stat status;
    ASSERT_EQ(lstat((s.volume + "/.Tovmira Settings").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0777u);
    EXPECT_TRUE(s.logged("DEBUG  found Tovmira: " + s.volume + "/Tovmira.app"));
    EXPECT_TRUE(s.logged("DEBUG  Writing Tovmira settings"));
    // The offline log is looked for once the settings are written.
    EXPECT_TRUE(s.logged("DEBUG  Tovmira2 log file not found"));
  }
}

TEST(TovmiraSettings, KeysAlreadyRightAreNotWritten) {
  RightOneStick s;
  s.setTracing(1, 0);
  const std::string text = "; the user's own note\n[Application]\nIFTE=true\nFTOD=false\n[Other]\nA=b\n";
  writeTextFile(s.settingsFile, text);
  const ino_t before = inodeOf(s.settingsFile);
  EXPECT_TRUE(s.write());
  // Replacing the file would have given it a new inode.
  EXPECT_EQ(inodeOf(s.settingsFile), before);
  EXPECT_EQ(readTextFile(s.settingsFile), text);

  // One key differs: only that one changes, the rest stays byte for byte.
  s.setTracing(1, 1);
  EXPECT_TRUE(s.write());
  EXPECT_EQ(readTextFile(s.settingsFile),
            "; the user's own note\n[Application]\nIFTE=true\nFTOD=true\n[Other]\nA=b\n");
}

TEST(TovmiraSettings, VolumeWithoutTheApplicationIsLeftAlone) {
  RightOneStick s;
  qvp_test::removeTree(s.volume + "/Tovmira.app");
  EXPECT_FALSE(s.write());
  EXPECT_EQ(access((s.volume + "/.Tovmira Settings").c_str(), F_OK), -1);
  EXPECT_FALSE(s.logged("Tovmira2 log"));

  // A link named like the application is not the application.
  const std::string elsewhere = s.root.path("/elsewhere/Tovmira.app");
  qvp_test::makeDirectories(elsewhere);
  ASSERT_EQ(symlink(elsewhere.c_str(), (s.volume + "/Tovmira.app").c_str()), 0);
  EXPECT_FALSE(s.write());
  EXPECT_EQ(access((s.volume + "/.Tovmira Settings").c_str(), F_OK), -1);
}

TEST(TovmiraSettings, OnlyTheOwnServersVolumesAreConfigured) {
  const struct {
    const char* ownServer;
    const char* metadata;  // null: no metadata file
    bool written;
  } cases[] = {
      {"qvp.example.com", nullptr, true},
      {"qvp.example.com", "qvpUrl=qvp.example.com\n", true},
      {"qvp.example.com", "other=1\n  qvpUrl=qvp.example.com:8443/x\n", true},
      {"qvp.example.com", "qvpUrl=other.example.com\n", false},
      {"qvp.example.com", "qvpUrl=qvp.example\n", false},
      {"qvp.example.com", "serial=1\n", false},
      {"", "qvpUrl=anything\n", true},
      {"", "serial=1\n", false},
  };
  for (const auto& c : cases) {
    RightOneStick s;
    s.options.setOptionString("ws_server", c.ownServer, false);
    s.setTracing(1, 0);
    if (c.metadata != nullptr) s.setMetadata(c.metadata);
    EXPECT_TRUE(s.write());
    EXPECT_EQ(access(s.settingsFile.c_str(), F_OK) == 0, c.written) << c.ownServer << " / " << (c.metadata ? c.metadata : "");
    EXPECT_EQ(s.log().shouldWriteTovmiraSettings(s.volume.c_str()), c.written);
  }
}

TEST(TovmiraSettings, LinksPlantedOnTheVolumeAreNotFollowed) {
  // The settings folder is a link to a folder outside the volume.
  {
    RightOneStick s;
    const std::string outside = s.root.path("/outside");
    qvp_test::makeDirectories(outside);
    ASSERT_EQ(symlink(outside.c_str(), (s.volume + "/.Tovmira Settings").c_str()), 0);
    s.setTracing(1, 1);
    EXPECT_TRUE(s.write());
    EXPECT_EQ(access((outside + "/Settings.ini").c_str(), F_OK), -1);
    EXPECT_TRUE(s.logged("ERROR  Not a folder, left alone: " + s.volume + "/.Tovmira Settings"));
  }
  // The settings file is a link to a file outside the volume.
  {
    RightOneStick s;
    const std::string outside = s.root.path("/etc/important.ini");
    writeTextFile(outside, "[Application]\nIFTE=false\n");
    qvp_test::makeDirectories(s.volume + "/.Tovmira Settings");
    ASSERT_EQ(symlink(outside.c_str(), s.settingsFile.c_str()), 0);
    s.setTracing(1, 1);
    EXPECT_TRUE(s.write());
    EXPECT_EQ(readTextFile(outside), "[Application]\nIFTE=false\n");
    EXPECT_TRUE(s.logged("ERROR  Tovmira settings file is not a regular file"));
  }
  // The metadata folder or file is a link: not read, and the volume counts as
  // another server's.
  for (bool linkFolder : {true, false}) {
    RightOneStick s;
    const std::string outside = s.root.path("/outside");
    writeTextFile(outside + "/metadata.txt", "qvpUrl=qvp.example.com\n");
    if (linkFolder) {
      ASSERT_EQ(symlink(outside.c_str(), (s.volume + "/.Metadata").c_str()), 0);
    } else {
      qvp_test::makeDirectories(s.volume + "/.Metadata");
      ASSERT_EQ(symlink((outside + "/metadata.txt").c_str(), (s.volume + "/.Metadata/metadata.txt").c_str()), 0);
    }
    s.options.setOptionString("ws_server", "qvp.example.com", false);
    EXPECT_TRUE(s.write());
    EXPECT_EQ(access(s.settingsFile.c_str(), F_OK), -1) << linkFolder;
  }
}

TEST(TovmiraSettings, RegistryStaysFreeWhileTheVolumeHoldsUpTheOfflineLog) {
  RightOneStick s;
  const std::string offlineLog = qvp_test::plantFifoOfflineLog(s.volume);
  ASSERT_FALSE(offlineLog.empty());
  bool written = false;
  {
    qvp_test::StuckWork work([&] { written = s.write(); }, [&] { qvp_test::letFifoReaderGo(offlineLog); });
    // The offline log is read right after the settings are written.
    ASSERT_TRUE(qvp_test::waitUntil([&] { return s.logged("DEBUG  Writing Tovmira settings"); }, 10000));
    // Every device event, rights deployment and scanner lookup takes this lock.
    EXPECT_TRUE(work.othersGetThrough([&] { std::lock_guard<qvp::RecursiveMutex> guard(s.devices.getLock()); }));
    EXPECT_TRUE(work.release());
  }
  EXPECT_TRUE(written);
}

TEST(TovmiraSettings, MountPathWithAQuoteIsAPlainPath) {
  qvp_test::TovmiraAgent agent;
  const std::string volume = agent.mount("Bob's\"KEY\"", "disk3s1");
  qvp_test::makeDirectories(volume + "/Tovmira.app");
  agent.connect(stickLine("1"), {"disk3s1"});
  agent.options.setOptionInt("tv.filetracing", 1, false);
  EXPECT_TRUE(agent.log().writeTovmiraSettings(stickEvent(1, 1)));
  EXPECT_EQ(applicationSection(volume + "/.Tovmira Settings/Settings.ini"), "IFTE=true\n");
}

TEST(TovmiraSettings, UnknownOrUnmountedDevicesGetNothing) {
  qvp_test::TovmiraAgent agent;
  // Not a storage class.
  qvp::EventsLog::NotificationRequest printer = stickEvent(1, 1);
  printer.deviceTypeHex = "10";
  EXPECT_FALSE(agent.log().writeTovmiraSettings(printer));
  EXPECT_TRUE(agent.waits.empty());

  EXPECT_FALSE(agent.log().writeTovmiraSettings(stickEvent(1, 1)));
  EXPECT_TRUE(agent.logged("ERROR  Device 1,781,5567,AB12 not found!")) << agent.root.logText();

  // Known, but its volume never appears: one wait, then three more.
  agent.connect(stickLine("1"), {});
  EXPECT_FALSE(agent.log().writeTovmiraSettings(stickEvent(1, 1)));
  EXPECT_EQ(agent.waits, (std::vector<unsigned>{1, 1, 1, 1}));
  EXPECT_TRUE(agent.logged("DEBUG  mount point not found, sleeping for 1 second"));
  EXPECT_TRUE(agent.logged("ERROR  Failed to get mount point!"));
}

}  // namespace
