#include <errno.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "PlatformTestInterface.h"
#include "support/TempRoot.h"

#include <sys/kern_event.h>

namespace {

using qvp_test::TempRoot;

static_assert(sizeof(struct kern_event_msg) == 28, "an event message with one data word is 28 bytes");
static_assert(offsetof(struct kern_event_msg, event_code) == 20, "the event code is at byte 20");

struct FilterCase {
  uint32_t vendor;
  uint32_t eventClass;
  uint32_t subclass;
  int error;  // 0: accepted
};

TEST(KernelEvents, FilterAcceptsOnlyApplesNetworkClass) {
  TempRoot root;
  const FilterCase cases[] = {
      {KEV_VENDOR_APPLE, KEV_NETWORK_CLASS, KEV_ANY_SUBCLASS, 0},
      {KEV_VENDOR_APPLE, KEV_NETWORK_CLASS, KEV_DL_SUBCLASS, 0},
      {KEV_VENDOR_APPLE, 2, KEV_ANY_SUBCLASS, EINVAL},
      {KEV_ANY_VENDOR, KEV_NETWORK_CLASS, KEV_ANY_SUBCLASS, EINVAL},
  };
  for (const FilterCase& filter : cases) {
    const int fd = socket(PF_SYSTEM, SOCK_RAW, SYSPROTO_EVENT);
    ASSERT_GE(fd, 0);
    struct kev_request request = {filter.vendor, filter.eventClass, filter.subclass};
    errno = 0;
    EXPECT_EQ(ioctl(fd, SIOCSKEVFILT, &request), filter.error == 0 ? 0 : -1) << filter.vendor << "/" << filter.eventClass;
    if (filter.error != 0) {
      EXPECT_EQ(errno, filter.error);
    }
    close(fd);
  }
}

TEST(KernelEvents, FilterIsRefusedOnOtherSockets) {
  TempRoot root;
  const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  struct kev_request request = {KEV_VENDOR_APPLE, KEV_NETWORK_CLASS, KEV_ANY_SUBCLASS};
  errno = 0;
  EXPECT_EQ(ioctl(fd, SIOCSKEVFILT, &request), -1);
  EXPECT_EQ(errno, ENOTTY);
  close(fd);
}

TEST(KernelEvents, OnlyRawSocketsAreOffered) {
  TempRoot root;
  errno = 0;
  EXPECT_EQ(socket(PF_SYSTEM, SOCK_DGRAM, SYSPROTO_EVENT), -1);
  EXPECT_EQ(errno, EPROTOTYPE);
}

TEST(KernelEvents, SocketReceivesTheEventsThatThePlayedKernelSends) {
  TempRoot root;
  EXPECT_FALSE(qvp_platform::sendKernelEvent(13));  // nobody listens yet
  const int fd = socket(PF_SYSTEM, SOCK_RAW, SYSPROTO_EVENT);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(qvp_platform::sendKernelEvent(13));
  struct kern_event_msg event;
  memset(&event, 0, sizeof(event));
  ASSERT_EQ(recv(fd, &event, sizeof(event), 0), static_cast<ssize_t>(sizeof(event)));
  EXPECT_EQ(event.total_size, sizeof(event));
  EXPECT_EQ(event.vendor_code, static_cast<uint32_t>(KEV_VENDOR_APPLE));
  EXPECT_EQ(event.kev_class, static_cast<uint32_t>(KEV_NETWORK_CLASS));
  EXPECT_EQ(event.event_code, static_cast<uint32_t>(KEV_DL_LINK_ON));
  close(fd);
}

TEST(KernelEvents, SocketCanBeMadeUnavailable) {
  TempRoot root;
  qvp_platform::setKernelEventsAvailable(false);
  errno = 0;
  EXPECT_EQ(socket(PF_SYSTEM, SOCK_RAW, SYSPROTO_EVENT), -1);
  EXPECT_EQ(errno, EPROTONOSUPPORT);
  qvp_platform::setKernelEventsAvailable(true);
  const int fd = socket(PF_SYSTEM, SOCK_RAW, SYSPROTO_EVENT);
  EXPECT_GE(fd, 0);
  close(fd);
}

TEST(KernelEvents, ArmedSelectFailsOnceAndOnlyOnAKernelEventSocket) {
  TempRoot root;
  const int events = socket(PF_SYSTEM, SOCK_RAW, SYSPROTO_EVENT);
  ASSERT_GE(events, 0);
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  qvp_platform::failNextKernelEventSelect(EBADF);
  auto waitOn = [](int fd) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    struct timeval timeout = {0, 1000};
    return select(fd + 1, &readable, nullptr, nullptr, &timeout);
  };
  EXPECT_EQ(waitOn(pipeEnds[0]), 0);  // not a kernel-event socket: waits
  errno = 0;
  EXPECT_EQ(waitOn(events), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(waitOn(events), 0);  // once only
  close(pipeEnds[0]);
  close(pipeEnds[1]);
  close(events);
}

}  // namespace
