#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "PlatformTestInterface.h"
#include "support/FsEventsPeer.h"
#include "support/TempRoot.h"
// Last: it maps open, ioctl and geteuid.
#include <sys/fsevents.h>

namespace {

using qvp_test::FsEventsPeer;
using qvp_test::TempRoot;

int cloneOf(int device, int32_t events = FSE_MAX_EVENTS) {
  int8_t list[FSE_MAX_EVENTS];
  memset(list, FSE_REPORT, sizeof(list));
  int32_t stream = -1;
  fsevent_clone_args clone = {list, events, 4096, &stream};
  return ioctl(device, FSEVENTS_CLONE, &clone) == 0 ? stream : -1;
}

TEST(FsEventsDevice, ACloneReadsWhatThePeerWritesAfterTheDeviceIsClosed) {
  TempRoot root;
  FsEventsPeer peer;
  ASSERT_TRUE(peer.isListening());
  const std::string path = root.path("/dev/fsevents");
  const int device = open(path.c_str(), O_RDONLY);
  ASSERT_GE(device, 0) << strerror(errno);
  const int stream = cloneOf(device);
  ASSERT_GE(stream, 0) << strerror(errno);
  close(device);
  EXPECT_EQ(ioctl(stream, FSEVENTS_WANT_EXTENDED_INFO, nullptr), 0);
  ASSERT_TRUE(peer.acceptConnection());
  ASSERT_TRUE(peer.write("records"));
  char bytes[16] = {};
  EXPECT_EQ(::read(stream, bytes, sizeof(bytes)), 7);
  EXPECT_STREQ(bytes, "records");
  // A shut-down stream ends a read at once.
  shutdown(stream, SHUT_RDWR);
  EXPECT_EQ(::read(stream, bytes, sizeof(bytes)), 0);
  close(stream);
}

TEST(FsEventsDevice, BadCloneArgumentsAndOtherFilesAreRefused) {
  TempRoot root;
  FsEventsPeer peer;
  const int device = open(root.path("/dev/fsevents").c_str(), O_RDONLY);
  ASSERT_GE(device, 0);
  EXPECT_EQ(cloneOf(device, 0), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(cloneOf(device, FSE_MAX_EVENTS + 1), -1);
  close(device);

  root.writeFile("/dev/plain", "x");
  const int plain = open(root.path("/dev/plain").c_str(), O_RDONLY);
  ASSERT_GE(plain, 0) << "an ordinary file opens as ever";
  EXPECT_EQ(cloneOf(plain), -1);
  EXPECT_EQ(errno, ENOTTY) << "the system answers requests on other files";
  close(plain);
  EXPECT_EQ(open(root.path("/dev/none").c_str(), O_RDONLY), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(FsEventsDevice, TestsMayPlayAnotherEffectiveUser) {
  const uid_t real = (geteuid)();
  qvp_platform::setEffectiveUserId(501);
  EXPECT_EQ(geteuid(), 501u);
  qvp_platform::setEffectiveUserId(-1);
  EXPECT_EQ(geteuid(), real);
}

}  // namespace
