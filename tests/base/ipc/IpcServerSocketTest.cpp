// The service socket's name lies in a folder where every user may create: what
// another user does with the name never keeps root's requests from the server.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "IpcTestSupport.h"
#include "support/NotifierListener.h"
#include "support/OtherUser.h"

namespace {

using ipc_test::IpcTest;
using ipc_test::ServedSocket;
using ipc_test::ServerRecord;
using ipc_test::SERVICE_SOCKET;

class IpcServerSocket : public IpcTest {};

// A user's loop that binds the name the moment a stop frees it, during 20
// starts: every start serves root, none lets the user answer in its place.
TEST_F(IpcServerSocket, AUserBindingThePathInALoopNeverAnswersRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "another user can be played only by root";
  openRootToOtherUsers();
  const std::string path = root.path(SERVICE_SOCKET);
  qvp_test::OtherUsersProcess user([path] { qvp_test::serveAtPathWheneverFree(path); });
  ASSERT_TRUE(user.started());
  ASSERT_TRUE(qvp_test::waitUntil([&] { return root.exists(SERVICE_SOCKET); }));
  const int STARTS = 20;
  int servedByTheUser = 0;
  for (int start = 0; start < STARTS; ++start) {
    ServerRecord record;
    ServedSocket served(record);
    ASSERT_TRUE(served.started()) << root.logText().substr(0, 8192);
    std::string reply;
    EXPECT_EQ(sendToService("abc", &reply), 0);
    if (reply != "cba") ++servedByTheUser;
    struct stat placed;
    ASSERT_EQ(lstat(path.c_str(), &placed), 0);
    EXPECT_EQ(placed.st_uid, 0u);
    EXPECT_EQ(served.stop(), 0);
    // The user takes the freed name before the next start, most of the time.
    qvp_test::waitUntil([&] { return root.exists(SERVICE_SOCKET); }, 200);
  }
  EXPECT_EQ(servedByTheUser, 0);
  EXPECT_TRUE(logHasLine("WARN", "was a socket of user 65534; removed")) << root.logText().substr(0, 8192);
}

// A user's loop that plants a link at the name and removes it again flips the
// name between any look and the rename: every start still serves root, at its
// first try.
TEST_F(IpcServerSocket, AUserTogglingALinkAtThePathNeverFailsAStart) {
  if (geteuid() != 0) GTEST_SKIP() << "another user can be played only by root";
  openRootToOtherUsers();
  const std::string path = root.path(SERVICE_SOCKET);
  const std::string target = root.path("/tmp");
  qvp_test::OtherUsersProcess user([path, target] {
    for (;;) {
      symlink(target.c_str(), path.c_str());
      unlink(path.c_str());
    }
  });
  ASSERT_TRUE(user.started());
  const int STARTS = 200;
  int failedStarts = 0;
  for (int start = 0; start < STARTS; ++start) {
    ServerRecord record;
    ServedSocket served(record);
    if (!served.started()) {
      ++failedStarts;
      continue;
    }
    std::string reply;
    EXPECT_EQ(sendToService("abc", &reply), 0);
    EXPECT_EQ(reply, "cba");
    EXPECT_EQ(served.stop(), 0);
  }
  EXPECT_EQ(failedStarts, 0) << root.logText().substr(0, 8192);
}

// A socket of root's at the name that someone serves is another daemon's: the
// server does not take it away, and says so.
TEST_F(IpcServerSocket, ASocketOfRootsThatIsServedStays) {
  const std::string path = root.path(SERVICE_SOCKET);
  const int other = qvp_test::listenAt(path, 4);
  ASSERT_GE(other, 0);
  ServerRecord record;
  ServedSocket served(record);
  EXPECT_FALSE(served.started());
  EXPECT_EQ(served.stop(), EADDRINUSE);
  EXPECT_TRUE(logHasLine("ERROR", path + " is served by another process")) << root.logText();
  // Still the other one's: a connection reaches it.
  const int client = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, path.c_str(), path.size());
  EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << strerror(errno);
  close(client);
  close(other);
}

// What the server leaves at the name when it stops is nothing: its own socket
// goes, and nothing else is removed in its name.
TEST_F(IpcServerSocket, TheStopRemovesOnlyTheServersOwnSocket) {
  ServerRecord record;
  ServedSocket served(record);
  ASSERT_TRUE(served.started());
  const std::string path = root.path(SERVICE_SOCKET);
  // Replaced behind the server's back (only root can, in a sticky folder).
  ASSERT_EQ(unlink(path.c_str()), 0);
  root.writeFile(SERVICE_SOCKET, "someone else's");
  EXPECT_EQ(served.stop(), 0);
  EXPECT_EQ(root.readFile(SERVICE_SOCKET), "someone else's");
}

}  // namespace
