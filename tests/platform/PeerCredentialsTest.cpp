#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/TempRoot.h"

namespace {

struct Peer {
  int result;
  uid_t uid;
  gid_t gid;
  pid_t pid;
};

Peer peerOf(int fd) {
  Peer peer{-1, static_cast<uid_t>(-2), static_cast<gid_t>(-2), -2};
  peer.result = getpeereid(fd, &peer.uid, &peer.gid);
  socklen_t length = sizeof(peer.pid);
  if (getsockopt(fd, SOL_LOCAL, LOCAL_PEERPID, &peer.pid, &length) != 0) peer.pid = -1;
  EXPECT_EQ(length, sizeof(pid_t)) << "only the id is written";
  return peer;
}

TEST(PeerCredentials, NameTheProcessAtTheOtherEnd) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  const Peer peer = peerOf(ends[0]);
  EXPECT_EQ(peer.result, 0);
  EXPECT_EQ(peer.uid, geteuid());
  EXPECT_EQ(peer.gid, getegid());
  EXPECT_EQ(peer.pid, getpid());
  close(ends[0]);
  close(ends[1]);
}

// The ids are the connecting process's own, not the asker's: a child that takes
// another user id connects, and the listener sees that user and the child.
TEST(PeerCredentials, AreThoseOfTheConnectingProcess) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to take another user id";
  qvp_test::TempRoot root;
  ASSERT_EQ(chmod(root.dir().c_str(), 0755), 0);
  const std::string path = root.path("/tmp/peer");
  ASSERT_EQ(chmod(root.path("/tmp").c_str(), 01777), 0);
  const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  ASSERT_EQ(listen(listening, 1), 0);
  // A child that fails before connecting must not leave accept waiting.
  const timeval limit{10, 0};
  setsockopt(listening, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));

  const uid_t otherUser = 5555;
  const gid_t otherGroup = 5556;
  const pid_t child = fork();
  if (child == 0) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    const bool ok = setgroups(0, nullptr) == 0 && setgid(otherGroup) == 0 && setuid(otherUser) == 0 &&
                    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    char end;
    // Stays connected until the parent has asked.
    if (ok) (void)read(fd, &end, 1);
    _exit(ok ? 0 : 1);
  }
  const int connection = accept(listening, nullptr, nullptr);
  ASSERT_GE(connection, 0);
  const Peer peer = peerOf(connection);
  EXPECT_EQ(peer.result, 0);
  EXPECT_EQ(peer.uid, otherUser);
  EXPECT_EQ(peer.gid, otherGroup);
  EXPECT_EQ(peer.pid, child);
  close(connection);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(listening);
}

TEST(PeerCredentials, NeedAConnectedSocket) {
  const int unconnected = socket(AF_UNIX, SOCK_STREAM, 0);
  uid_t uid;
  gid_t gid;
  errno = 0;
  EXPECT_EQ(getpeereid(unconnected, &uid, &gid), -1);
  EXPECT_EQ(errno, ENOTCONN);
  close(unconnected);

  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  errno = 0;
  EXPECT_EQ(getpeereid(pipeEnds[0], &uid, &gid), -1);
  EXPECT_EQ(errno, ENOTSOCK);
  close(pipeEnds[0]);
  close(pipeEnds[1]);
}

}  // namespace
