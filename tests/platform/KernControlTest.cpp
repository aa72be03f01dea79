#include <errno.h>
#include <gtest/gtest.h>
#include <sys/kern_control.h>
#include <sys/socket.h>
#include <sys/sys_domain.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "PlatformTestInterface.h"
#include "support/TempRoot.h"

namespace {

using qvp_platform::KernelControlPeer;
using qvp_test::TempRoot;

const char CONTROL[] = "com.example.control";

static_assert(sizeof(struct sockaddr_ctl) == 32, "a control address is 32 bytes");

// A kernel-control socket connected to `name`, or -1 with errno set.
int connectTo(const char* name) {
  const int fd = socket(PF_SYSTEM, SOCK_STREAM, SYSPROTO_CONTROL);
  if (fd < 0) return -1;
  ctl_info info;
  memset(&info, 0, sizeof(info));
  strncpy(info.ctl_name, name, sizeof(info.ctl_name) - 1);
  struct sockaddr_ctl address;
  memset(&address, 0, sizeof(address));
  if (ioctl(fd, CTLIOCGINFO, &info) == 0) {
    address.sc_len = sizeof(address);
    address.sc_family = AF_SYSTEM;
    address.ss_sysaddr = AF_SYS_CONTROL;
    address.sc_id = info.ctl_id;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) return fd;
  }
  const int error = errno;
  close(fd);
  errno = error;
  return -1;
}

TEST(KernelControl, ControlExistsWhileItsPeerListens) {
  TempRoot root;
  const int fd = socket(PF_SYSTEM, SOCK_DGRAM, SYSPROTO_CONTROL);
  ASSERT_GE(fd, 0);
  ctl_info info;
  memset(&info, 0, sizeof(info));
  strcpy(info.ctl_name, CONTROL);
  errno = 0;
  EXPECT_EQ(ioctl(fd, CTLIOCGINFO, &info), -1);
  EXPECT_EQ(errno, ENOENT);
  uint32_t id = 0;
  {
    KernelControlPeer peer(CONTROL);
    ASSERT_TRUE(peer.isListening());
    ASSERT_EQ(ioctl(fd, CTLIOCGINFO, &info), 0);
    id = info.ctl_id;
    EXPECT_NE(id, 0u);
    ASSERT_EQ(ioctl(fd, CTLIOCGINFO, &info), 0);
    EXPECT_EQ(info.ctl_id, id) << "a control keeps its id";
  }
  errno = 0;
  EXPECT_EQ(ioctl(fd, CTLIOCGINFO, &info), -1);
  EXPECT_EQ(errno, ENOENT);
  close(fd);
}

TEST(KernelControl, PeerRecordsTheOptionsSetInOrder) {
  TempRoot root;
  KernelControlPeer peer(CONTROL);
  const int fd = connectTo(CONTROL);
  ASSERT_GE(fd, 0) << strerror(errno);
  const char text[] = "/Volumes/KEY\t0000\t0002";
  const uint32_t flags = 8;
  EXPECT_EQ(setsockopt(fd, SYSPROTO_CONTROL, 4, text, sizeof(text)), 0);
  EXPECT_EQ(setsockopt(fd, SYSPROTO_CONTROL, 6, &flags, sizeof(flags)), 0);
  close(fd);
  const auto options = peer.receivedOptions();
  ASSERT_EQ(options.size(), 2u);
  EXPECT_EQ(options[0].option, 4);
  EXPECT_EQ(options[0].value, std::string(text, sizeof(text)));
  EXPECT_EQ(options[1].option, 6);
  EXPECT_EQ(options[1].value, std::string("\x08\0\0\0", 4));
  EXPECT_EQ(peer.connectionCount(), 1u);
}

TEST(KernelControl, PeerCanRefuseAnOption) {
  TempRoot root;
  KernelControlPeer peer(CONTROL);
  peer.failOption(2, ECANCELED);
  const int fd = connectTo(CONTROL);
  ASSERT_GE(fd, 0);
  const int verdict = 1;
  errno = 0;
  EXPECT_EQ(setsockopt(fd, SYSPROTO_CONTROL, 2, &verdict, sizeof(verdict)), -1);
  EXPECT_EQ(errno, ECANCELED);
  peer.failOption(2, 0);
  EXPECT_EQ(setsockopt(fd, SYSPROTO_CONTROL, 2, &verdict, sizeof(verdict)), 0);
  close(fd);
  EXPECT_EQ(peer.receivedOptions().size(), 2u);
}

TEST(KernelControl, GettingAnOptionTakesTheNextQueuedValue) {
  TempRoot root;
  KernelControlPeer peer(CONTROL);
  peer.queueOptionValue(1, "first request");
  peer.queueOptionValue(1, "0123456789");
  const int fd = connectTo(CONTROL);
  ASSERT_GE(fd, 0);
  char value[64];
  socklen_t length = sizeof(value);
  ASSERT_EQ(getsockopt(fd, SYSPROTO_CONTROL, 1, value, &length), 0);
  EXPECT_EQ(std::string(value, length), "first request");
  length = 4;
  ASSERT_EQ(getsockopt(fd, SYSPROTO_CONTROL, 1, value, &length), 0);
  EXPECT_EQ(std::string(value, length), "0123") << "cut to the caller's room";
  length = sizeof(value);
  errno = 0;
  EXPECT_EQ(getsockopt(fd, SYSPROTO_CONTROL, 1, value, &length), -1);
  EXPECT_EQ(errno, ENODATA);
  close(fd);
}

TEST(KernelControl, ConnectionFailsWhenTheControlWentAway) {
  TempRoot root;
  const int fd = socket(PF_SYSTEM, SOCK_STREAM, SYSPROTO_CONTROL);
  ASSERT_GE(fd, 0);
  ctl_info info;
  memset(&info, 0, sizeof(info));
  strcpy(info.ctl_name, CONTROL);
  {
    KernelControlPeer peer(CONTROL);
    ASSERT_EQ(ioctl(fd, CTLIOCGINFO, &info), 0);
  }
  struct sockaddr_ctl address;
  memset(&address, 0, sizeof(address));
  address.sc_len = sizeof(address);
  address.sc_family = AF_SYSTEM;
  address.ss_sysaddr = AF_SYS_CONTROL;
  address.sc_id = info.ctl_id;
  errno = 0;
  EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), -1);
  EXPECT_EQ(errno, ENOENT);
  const int value = 1;
  errno = 0;
  EXPECT_EQ(setsockopt(fd, SYSPROTO_CONTROL, 3, &value, sizeof(value)), -1);
  EXPECT_EQ(errno, ENOTCONN);
  close(fd);
}

TEST(KernelControl, SettingAfterThePeerEndedFailsNotConnected) {
  TempRoot root;
  int fd = -1;
  {
    KernelControlPeer peer(CONTROL);
    fd = connectTo(CONTROL);
    ASSERT_GE(fd, 0);
  }
  const int value = 1;
  errno = 0;
  EXPECT_EQ(setsockopt(fd, SYSPROTO_CONTROL, 3, &value, sizeof(value)), -1);
  EXPECT_EQ(errno, ENOTCONN);
  close(fd);
}

TEST(KernelControl, OnlyKnownProtocolsExistInTheSystemDomain) {
  errno = 0;
  EXPECT_EQ(socket(PF_SYSTEM, SOCK_STREAM, 3), -1);
  EXPECT_EQ(errno, EPROTONOSUPPORT);
  TempRoot root;
  KernelControlPeer invalid("../escape");
  EXPECT_FALSE(invalid.isListening());
  EXPECT_FALSE(root.exists("/var/run/escape"));
}

TEST(KernelControl, OtherSocketCallsReachTheSystem) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const int size = 65536;
  EXPECT_EQ(setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof(size)), 0);
  int type = 0;
  socklen_t length = sizeof(type);
  EXPECT_EQ(getsockopt(pair[0], SOL_SOCKET, SO_TYPE, &type, &length), 0);
  EXPECT_EQ(type, SOCK_STREAM);
  int pending = -1;
  EXPECT_EQ(ioctl(pair[0], FIONREAD, &pending), 0);
  EXPECT_EQ(pending, 0);
  ctl_info info;
  memset(&info, 0, sizeof(info));
  errno = 0;
  EXPECT_EQ(ioctl(pair[0], CTLIOCGINFO, &info), -1) << "not a kernel-control socket";
  EXPECT_EQ(errno, ENOTTY);
  close(pair[0]);
  close(pair[1]);
}

}  // namespace
