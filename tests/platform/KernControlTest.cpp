#include <errno.h>
#include <gtest/gtest.h>
#include <sys/kern_control.h>
#include <sys/socket.h>
#include <sys/sys_domain.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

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

// What a get of `option` on `fd` gave: the value, or "errno <name>".
std::string getOption(int fd, int option, socklen_t room = 64) {
  std::string value(room, '\0');
  socklen_t length = room;
  errno = 0;
  if (getsockopt(fd, SYSPROTO_CONTROL, option, &value[0], &length) != 0) {
    return std::string("errno ") + strerrorname_np(errno);
  }
  value.resize(length);
  return value;
}

int setVerdict(int fd, int verdict) {
  return setsockopt(fd, SYSPROTO_CONTROL, KernelControlPeer::VERDICT_OPTION, &verdict, sizeof(verdict));
}

// Generous beside every held wait of these tests: a read answered at once is
// never near it.
const int LONG_WAIT_MS = 10000;

TEST(KernelControl, QueuedErrorsAnswerReadsInTurnWithValues) {
  TempRoot root;
  KernelControlPeer peer(CONTROL);
  peer.queueOptionError(1, ENODATA);
  peer.queueOptionValue(1, "record");
  peer.queueOptionError(1, EIO);
  peer.queueOptionError(7, EPERM);
  const int fd = connectTo(CONTROL);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(getOption(fd, 1), "errno ENODATA");
  EXPECT_EQ(getOption(fd, 1), "record");
  EXPECT_EQ(getOption(fd, 7), "errno EPERM") << "each option has its own queue";
  EXPECT_EQ(getOption(fd, 1), "errno EIO");
  EXPECT_EQ(getOption(fd, 1), "errno ENODATA") << "nothing queued";
  close(fd);
}

TEST(KernelControl, HeldRecordReadFailsWithEagainOnceItsWaitIsOver) {
  TempRoot root;
  KernelControlPeer peer(CONTROL);
  peer.holdRecordReads();
  const int fd = connectTo(CONTROL);
  ASSERT_GE(fd, 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(getOption(fd, KernelControlPeer::RECORD_OPTION), "errno EAGAIN");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(KernelControlPeer::RECORD_WAIT_MS));
  EXPECT_LT(waited, std::chrono::milliseconds(LONG_WAIT_MS));
  EXPECT_EQ(getOption(fd, 3), "errno ENODATA") << "only record reads are held";
  peer.queueOptionValue(KernelControlPeer::RECORD_OPTION, "queued first");
  EXPECT_EQ(getOption(fd, KernelControlPeer::RECORD_OPTION), "queued first") << "a queued record is not held";
  close(fd);
}

TEST(KernelControl, HeldReadsTakeRecordsInTheOrderTheyCameWhileOthersAreServed) {
  TempRoot root;
  KernelControlPeer peer(CONTROL);
  peer.holdRecordReads(LONG_WAIT_MS);
  const int first = connectTo(CONTROL);
  const int second = connectTo(CONTROL);
  const int other = connectTo(CONTROL);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  ASSERT_GE(other, 0);
  std::string firstGot;
  std::string secondGot;
  std::thread firstReader([&] { firstGot = getOption(first, KernelControlPeer::RECORD_OPTION); });
  ASSERT_TRUE(peer.waitForHeldReads(1, LONG_WAIT_MS));
  std::thread secondReader([&] { secondGot = getOption(second, KernelControlPeer::RECORD_OPTION); });
  ASSERT_TRUE(peer.waitForHeldReads(2, LONG_WAIT_MS));

  const int pid = 42;
  EXPECT_EQ(setsockopt(other, SYSPROTO_CONTROL, 3, &pid, sizeof(pid)), 0) << "not held up by the waiting reads";
  EXPECT_EQ(getOption(other, 5), "errno ENODATA");

  peer.queueOptionValue(KernelControlPeer::RECORD_OPTION, "/Volumes/USB/a.txt\nFinder\n2");
  firstReader.join();
  EXPECT_EQ(firstGot, "/Volumes/USB/a.txt\nFinder\n2");
  peer.queueOptionError(KernelControlPeer::RECORD_OPTION, EIO);
  secondReader.join();
  EXPECT_EQ(secondGot, "errno EIO") << "a queued errno answers a held read too";
  close(first);
  close(second);
  close(other);
}

TEST(KernelControl, ARecordQueuedAfterItsHeldReaderHungUpGoesToTheNextReader) {
  TempRoot root;
  KernelControlPeer peer(CONTROL);
  peer.holdRecordReads(LONG_WAIT_MS);
  const int gone = connectTo(CONTROL);
  ASSERT_GE(gone, 0);
  std::string goneGot;
  std::thread reader([&] { goneGot = getOption(gone, KernelControlPeer::RECORD_OPTION); });
  ASSERT_TRUE(peer.waitForHeldReads(1, LONG_WAIT_MS));
  ASSERT_EQ(shutdown(gone, SHUT_RDWR), 0);
  reader.join();
  EXPECT_EQ(goneGot, "errno ENOTCONN");
  peer.queueOptionValue(KernelControlPeer::RECORD_OPTION, "kept");

  const int next = connectTo(CONTROL);
  ASSERT_GE(next, 0);
  EXPECT_EQ(getOption(next, KernelControlPeer::RECORD_OPTION), "kept");
  close(gone);
  close(next);
}

TEST(KernelControl, VerdictsAreRecordedWithTheRecordTheyAnswer) {
  TempRoot root;
  KernelControlPeer peer(CONTROL);
  const int first = connectTo(CONTROL);
  const int second = connectTo(CONTROL);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  peer.queueOptionValue(1, std::string("/a\nFinder\n0\0", 12));
  peer.queueOptionValue(1, "/b\nFinder\n2");
  peer.queueOptionValue(1, "/c\nFinder\n3");
  peer.queueOptionValue(1, "0123456789");
  ASSERT_EQ(getOption(first, 1), std::string("/a\nFinder\n0\0", 12));
  ASSERT_EQ(getOption(second, 1), "/b\nFinder\n2");
  EXPECT_EQ(setVerdict(second, 1), 0);
  EXPECT_EQ(setVerdict(first, 0), 0);
  EXPECT_EQ(setVerdict(first, 1), 0) << "answers no record";
  peer.failOption(KernelControlPeer::VERDICT_OPTION, ECANCELED);
  ASSERT_EQ(getOption(first, 1), "/c\nFinder\n3");
  EXPECT_EQ(setVerdict(first, 1), -1);
  peer.failOption(KernelControlPeer::VERDICT_OPTION, 0);
  ASSERT_EQ(getOption(second, 1, 4), "0123");
  const char shortVerdict = 1;
  EXPECT_EQ(setsockopt(second, SYSPROTO_CONTROL, KernelControlPeer::VERDICT_OPTION, &shortVerdict, 1), 0);
  const int other = 5;
  EXPECT_EQ(setsockopt(second, SYSPROTO_CONTROL, 3, &other, sizeof(other)), 0) << "not a verdict";
  close(first);
  close(second);

  ASSERT_TRUE(peer.waitForVerdicts(5, LONG_WAIT_MS));
  const auto verdicts = peer.verdicts();
  ASSERT_EQ(verdicts.size(), 5u);
  const struct {
    std::string record;
    int verdict;
    int error;
  } expected[] = {
      {"/b\nFinder\n2", 1, 0},
      {std::string("/a\nFinder\n0\0", 12), 0, 0},
      {"", 1, 0},
      {"/c\nFinder\n3", 1, ECANCELED},
      {"0123", 1, 0},
  };
  for (size_t i = 0; i < verdicts.size(); ++i) {
    EXPECT_EQ(verdicts[i].record, expected[i].record) << i;
    EXPECT_EQ(verdicts[i].verdict, expected[i].verdict) << i;
    EXPECT_EQ(verdicts[i].error, expected[i].error) << i;
  }
  EXPECT_EQ(peer.receivedOptions().size(), 6u);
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
