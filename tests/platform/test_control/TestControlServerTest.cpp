// The kernel stand-in's test control served in this process, spoken to through
// the tests' client over its real socket.

#include <IOKit/IOKitLib.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "PlatformTestInterface.h"
#include "support/EnvironmentSetting.h"
#include "support/OtherUser.h"
#include "support/RightsPush.h"
#include "support/TempRoot.h"
#include "support/TestControlClient.h"

namespace {

using qvp_test::EnvironmentSetting;
using qvp_test::TempRoot;
using qvp_test::TestControl;

const char CONTROL_VARIABLE[] = "QVP_TEST_CONTROL";
const char SOCKET[] = "/var/run/qvp-test-control";

// Pushes rights lines to the storage filter as the daemon does.
kern_return_t pushRights(const std::vector<const char*>& lines) {
  io_service_t service = IOServiceGetMatchingService(
      kIOMasterPortDefault, IOServiceNameMatching("com_varnholt_driver_QVPDeviceRights"));
  if (service == IO_OBJECT_NULL) return kIOReturnNotFound;
  const kern_return_t result = qvp_test::pushRights(service, lines);
  IOObjectRelease(service);
  return result;
}

// Whether an IOMedia of the registry has the "BSD Name".
bool hasMediumNamed(const std::string& bsdName) {
  io_iterator_t media = IO_OBJECT_NULL;
  if (IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching("IOMedia"), &media) != KERN_SUCCESS) {
    return false;
  }
  bool found = false;
  while (io_object_t medium = IOIteratorNext(media)) {
    CFTypeRef name = IORegistryEntryCreateCFProperty(medium, CFSTR("BSD Name"), kCFAllocatorDefault, 0);
    char text[64] = "";
    if (name != nullptr && CFGetTypeID(name) == CFStringGetTypeID() &&
        CFStringGetCString(static_cast<CFStringRef>(name), text, sizeof(text), kCFStringEncodingUTF8)) {
      found = found || bsdName == text;
    }
    if (name != nullptr) CFRelease(name);
    IOObjectRelease(medium);
  }
  IOObjectRelease(media);
  return found;
}

// Connects to a Unix socket as user 65534 in a forked child: 0, or the errno.
// Nothing when the tests do not run as root.
int connectAsOtherUser(const std::string& path) {
  const pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(qvp_test::OTHER_USER_ID) != 0 || setuid(qvp_test::OTHER_USER_ID) != 0) {
      _exit(255);
    }
    sockaddr_un address;
    memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    const int result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 ? 0 : errno;
    _exit(result);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Sends raw bytes on one connection (then ends its writing side unless told
// otherwise) and reads everything until the control closes it.
std::string exchangeRaw(const std::string& path, const std::string& bytes, bool endWriting = true) {
  sockaddr_un address;
  memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return "no connection";
  }
  timeval limit = {10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  if (!bytes.empty()) (void)send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  if (endWriting) shutdown(fd, SHUT_WR);
  std::string received;
  char buffer[512];
  ssize_t size = 0;
  while ((size = recv(fd, buffer, sizeof(buffer), 0)) > 0) received.append(buffer, static_cast<size_t>(size));
  close(fd);
  return received;
}

class TestControlServer : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(qvp_platform::startTestControl()); }
  void TearDown() override {
    qvp_platform::stopTestControl();
    EXPECT_EQ(pushRights({}), kIOReturnSuccess);
  }

  TempRoot root;
  std::string socketPath = root.path(SOCKET);
  EnvironmentSetting variable{CONTROL_VARIABLE, socketPath.c_str()};
  TestControl control{socketPath};
};

TEST_F(TestControlServer, ServesItsSocketToRootOnlyWithMode0600) {
  ASSERT_TRUE(control.connect());
  struct stat status;
  ASSERT_EQ(lstat(socketPath.c_str(), &status), 0);
  EXPECT_TRUE(S_ISSOCK(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(status.st_uid, 0u);
  if (geteuid() == 0) {
    EXPECT_EQ(connectAsOtherUser(socketPath), EACCES) << "another user cannot connect";
  }
}

TEST_F(TestControlServer, PlugsListsAndUnplugsSticks) {
  EXPECT_EQ(control.send("list"), "end");
  EXPECT_EQ(control.send("plug usb-stick 0x781 0x5567 ZZ99"), "ok");
  EXPECT_EQ(control.send("plug usb-stick 0x0951 0x1690 AB12"), "ok");
  EXPECT_EQ(control.send("list"),
            "usb-stick 0x0781 0x5567 ZZ99 offered\n"
            "usb-stick 0x0951 0x1690 AB12 offered\n"
            "end");
  EXPECT_EQ(control.send("unplug ZZ99"), "ok");
  const std::vector<TestControl::Device> devices = control.list();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].kind, "usb-stick");
  EXPECT_EQ(devices[0].vendor, "0x0951");
  EXPECT_EQ(devices[0].product, "0x1690");
  EXPECT_EQ(devices[0].serial, "AB12");
  EXPECT_EQ(devices[0].state, "offered");
}

TEST_F(TestControlServer, ListsWhatTheStorageFilterMadeOfEachMedium) {
  ASSERT_EQ(pushRights({"1\t0\t0\t\t0"}), kIOReturnSuccess);
  EXPECT_EQ(control.send("plug usb-stick 0x781 0x5567 ZZ99"), "ok");
  EXPECT_EQ(control.stateOf("ZZ99"), "hidden");
  ASSERT_EQ(pushRights({"1\t0\t0\t\t0", "1\t781\t5567\tZZ99\ta"}), kIOReturnSuccess);
  EXPECT_EQ(control.stateOf("ZZ99"), "read-only");
  EXPECT_EQ(control.send("plug usb-stick 0x781 0x5567 AB12"), "ok");
  EXPECT_EQ(control.stateOf("AB12"), "hidden");
  EXPECT_EQ(control.stateOf("NONE"), "");
}

TEST_F(TestControlServer, TellsTheRightTheRightsTableGivesAStick) {
  EXPECT_EQ(control.send("right 0x781 0x5567 ZZ99"), "right 1") << "no rights: allowed";
  ASSERT_EQ(pushRights({"1\t0\t0\t\t0", "1\t781\t5567\tAB12\t1", "1\t781\t5567\tRO\ta"}), kIOReturnSuccess);
  EXPECT_EQ(control.send("right 0x781 0x5567 ZZ99"), "right 0");
  EXPECT_EQ(control.send("right 0x0781 0x5567 AB12"), "right 1");
  EXPECT_EQ(control.send("right 0x781 0x5567 RO"), "right 10");
  EXPECT_EQ(control.send("list"), "end") << "asking plugs nothing";
}

TEST_F(TestControlServer, PutsMediaIntoCardReadersAndTakesThemOut) {
  EXPECT_EQ(control.send("plug card-reader 0x05e3 0x0751 RDR1"), "ok");
  EXPECT_EQ(control.send("list"), "card-reader 0x05e3 0x0751 RDR1 empty\nend");
  EXPECT_EQ(control.send("insert RDR1 SD01"), "ok");
  EXPECT_EQ(control.send("list"),
            "card-reader 0x05e3 0x0751 RDR1 loaded\n"
            "medium 0x05e3 0x0751 SD01 offered\n"
            "end");
  EXPECT_EQ(control.send("insert RDR1 SD02"), "error reader RDR1 holds a medium");
  EXPECT_EQ(control.send("eject SD01"), "ok");
  EXPECT_EQ(control.send("list"), "card-reader 0x05e3 0x0751 RDR1 empty\nend");
  EXPECT_EQ(control.send("insert RDR1 SD02"), "ok");
  ASSERT_EQ(pushRights({"1\t5e3\t751\tRDR1\t0"}), kIOReturnSuccess);
  EXPECT_EQ(control.send("eject SD02"), "ok");
  EXPECT_EQ(control.send("insert RDR1 SD03"), "ok");
  EXPECT_EQ(control.stateOf("SD03"), "hidden") << "a card is known by its reader";
  EXPECT_EQ(control.send("unplug RDR1"), "ok");
  EXPECT_EQ(control.send("list"), "end");
}

TEST_F(TestControlServer, AnswersCommandsItCannotCarryOutWithAnError) {
  ASSERT_EQ(control.send("plug usb-stick 0x781 0x5567 ZZ99"), "ok");
  ASSERT_EQ(control.send("plug card-reader 0x5e3 0x751 RDR1"), "ok");
  ASSERT_EQ(control.send("insert RDR1 SD01"), "ok");
  const struct {
    const char* line;
    const char* reply;
  } cases[] = {
      {"frobnicate", "error unknown command frobnicate"},
      {"plug usb-stick 0781 0x5567 S", "error bad vendor 0781"},
      {"plug usb-stick 0x781 0x5567 ZZ99", "error serial ZZ99 in use"},
      {"plug card-reader 0x1 0x2 SD01", "error serial SD01 in use"},
      {"insert ZZ99 SD02", "error ZZ99 is no card reader"},
      {"insert NONE SD02", "error no device NONE"},
      {"insert RDR1 ZZ99", "error reader RDR1 holds a medium"},
      {"unplug NONE", "error no device NONE"},
      {"unplug SD01", "error SD01 is a medium: eject it"},
      {"eject ZZ99", "error ZZ99 is no medium"},
      {"eject NONE", "error no device NONE"},
      {"plug usb-stick 0x1 0x2 OUT /tmp/qvp-outside-the-root", "error mount point not below the platform root"},
  };
  for (const auto& c : cases) EXPECT_EQ(control.send(c.line), c.reply) << c.line;
  EXPECT_EQ(control.send("list"),
            "usb-stick 0x0781 0x5567 ZZ99 offered\n"
            "card-reader 0x05e3 0x0751 RDR1 loaded\n"
            "medium 0x05e3 0x0751 SD01 offered\n"
            "end")
      << "refused commands change nothing";
}

TEST_F(TestControlServer, ServesSeveralLinesOfOneConnectionInTurn) {
  EXPECT_EQ(exchangeRaw(socketPath, "plug usb-stick 0x1 0x2 S1\r\nlist\nunplug S1\n"),
            "ok\nusb-stick 0x0001 0x0002 S1 offered\nend\nok\n");
}

TEST_F(TestControlServer, ClosesAConnectionWhoseLineIsTooLong) {
  const std::string longLine(600, 'x');
  EXPECT_EQ(exchangeRaw(socketPath, longLine + "\nlist\n"), "error line too long\n");
  EXPECT_EQ(exchangeRaw(socketPath, "list " + std::string(508, 'x') + "\n"), "error line too long\n")
      << "a whole line of 513 bytes is too long too";
  EXPECT_EQ(control.send("list"), "end") << "the next connection is served";
}

TEST_F(TestControlServer, ClosesAConnectionWhoseTimeIsUp) {
  qvp_platform::setTestControlConnectionTime(200);
  EXPECT_EQ(exchangeRaw(socketPath, "list\n", false), "end\nerror connection time is up\n");
  EXPECT_EQ(exchangeRaw(socketPath, "li", false), "error connection time is up\n");
  qvp_platform::setTestControlConnectionTime(0);
  EXPECT_EQ(control.send("list"), "end");
}

TEST_F(TestControlServer, MountsAStickGivenAMountPointWhileItIsPlugged) {
  const std::string mountPoint = root.path("/Volumes/STICK");
  ASSERT_EQ(control.send("plug usb-stick 0x781 0x5567 AB12 " + mountPoint), "ok");
  struct stat status;
  EXPECT_EQ(stat(mountPoint.c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  const std::string table = root.readFile("/proc/self/mounts");
  EXPECT_NE(table.find(" " + mountPoint + " hfs rw 0 0\n"), std::string::npos) << table;
  struct statfs* mounted = nullptr;
  ASSERT_EQ(getmntinfo(&mounted, MNT_NOWAIT), 1);
  EXPECT_EQ(std::string(mounted[0].f_mntonname), mountPoint);
  const std::string bsdName = std::string(mounted[0].f_mntfromname).substr(5);
  EXPECT_EQ(std::string(mounted[0].f_mntfromname).substr(0, 9), "/dev/disk");

  EXPECT_TRUE(hasMediumNamed(bsdName)) << "the medium carries the name the mount table gives";

  ASSERT_EQ(control.send("unplug AB12"), "ok");
  EXPECT_EQ(root.readFile("/proc/self/mounts"), "");
}

TEST(TestControlStart, NothingListensWithoutTheVariable) {
  TempRoot root;
  EnvironmentSetting unset(CONTROL_VARIABLE, nullptr);
  EXPECT_FALSE(qvp_platform::startTestControl());
  EXPECT_FALSE(root.exists(SOCKET));
  EnvironmentSetting empty(CONTROL_VARIABLE, "");
  EXPECT_FALSE(qvp_platform::startTestControl());
}

// No daemon installed a sink for the stand-ins' lines here: they go to standard error.
TEST(TestControlStart, RefusesASocketPathNotBelowTheRootWithALogLine) {
  TempRoot root;
  ASSERT_EQ(symlink("/tmp", root.path("/out").c_str()), 0);
  const std::string outside = "/tmp/qvp-test-control-" + std::to_string(getpid());
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {outside, "not below the platform root"},
      {root.path("/var/../../qvp-test-control"), "not below the platform root"},
      {root.dir() + "-sibling/control", "not below the platform root"},
      {"relative/control", "not below the platform root"},
      {root.path("/out/qvp-test-control"), "leads out of the platform root"},
      {root.path("/" + std::string(120, 'x')), "path longer than a socket address holds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EnvironmentSetting variable(CONTROL_VARIABLE, c.path.c_str());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(qvp_platform::startTestControl());
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_NE(lines.find("The test control does not serve " + c.path + ": " + c.reason + "\n"), std::string::npos)
        << lines;
  }
  struct stat status;
  EXPECT_NE(lstat(outside.c_str(), &status), 0);
  EXPECT_NE(lstat("/tmp/qvp-test-control", &status), 0);
}

TEST(TestControlStart, RefusesARootThatIsNotPrivate) {
  TempRoot root;
  const std::string path = root.path(SOCKET);
  // The refusals are logged to standard error, as no daemon installed its sink here.
  testing::internal::CaptureStderr();
  {
    EnvironmentSetting outside(CONTROL_VARIABLE, "/tmp/qvp-test-control");
    EXPECT_FALSE(qvp_platform::startTestControl());
  }
  EnvironmentSetting variable(CONTROL_VARIABLE, path.c_str());
  {
    EnvironmentSetting noRoot("QVP_ROOT", nullptr);
    EXPECT_FALSE(qvp_platform::startTestControl());
  }
  {
    EnvironmentSetting systemRoot("QVP_ROOT", "/");
    EXPECT_FALSE(qvp_platform::startTestControl());
  }
  const std::string lines = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(root.exists(SOCKET));
  EXPECT_NE(lines.find(path + ": no private platform root\n"), std::string::npos) << lines;
}

TEST(TestControlStart, ReplacesAStaleSocketButNoOtherFile) {
  TempRoot root;
  const std::string path = root.path(SOCKET);
  EnvironmentSetting variable(CONTROL_VARIABLE, path.c_str());
  root.writeFile(SOCKET, "not a socket");
  EXPECT_FALSE(qvp_platform::startTestControl());
  EXPECT_EQ(root.readFile(SOCKET), "not a socket");
  ASSERT_EQ(unlink(path.c_str()), 0);

  const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address;
  memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  close(stale);
  ASSERT_TRUE(qvp_platform::startTestControl());
  TestControl control(path);
  EXPECT_EQ(control.send("list"), "end");
  qvp_platform::stopTestControl();
}

TEST(TestControlStart, StopRemovesTheSocketAndUnplugsWhatItPlugged) {
  TempRoot root;
  const std::string path = root.path(SOCKET);
  EnvironmentSetting variable(CONTROL_VARIABLE, path.c_str());
  ASSERT_TRUE(qvp_platform::startTestControl());
  TestControl control(path);
  ASSERT_EQ(control.send("plug usb-stick 0x781 0x5567 GONE " + root.path("/Volumes/GONE")), "ok");
  qvp_platform::stopTestControl();
  EXPECT_FALSE(root.exists(SOCKET));
  EXPECT_EQ(root.readFile("/proc/self/mounts"), "");
  io_service_t stick = IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceMatching("IOUSBHostDevice"));
  EXPECT_EQ(stick, IO_OBJECT_NULL) << "the stick was unplugged";
  if (stick != IO_OBJECT_NULL) IOObjectRelease(stick);
  ASSERT_TRUE(qvp_platform::startTestControl()) << "serves again when started again";
  EXPECT_EQ(control.send("list"), "end");
  qvp_platform::stopTestControl();
}

}  // namespace
