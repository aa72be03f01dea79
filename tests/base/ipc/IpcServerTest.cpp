#include "src/base/ipc/IpcServer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/base/ipc/IpcTestSupport.h"
#include "support/ChildProcess.h"
#include "support/IpcClientScript.h"
#include "support/NotifierListener.h"
#include "support/TempRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace ipc_test;
using qvp::IpcPeer;
using qvp::IpcServer;

const std::chrono::milliseconds SHORT_TIMEOUT(200);

// A notifier in another process, run as the user id given (when not 0): listens,
// creates the ready file, reads one request, answers "ack:<request>" and prints
// "received:<request>".
const char PYTHON_LISTENER[] = R"(
import os, socket, sys
path, uid, ready = sys.argv[1], int(sys.argv[2]), sys.argv[3]
if uid != 0:
    os.setgroups([])
    os.setgid(uid)
    os.setuid(uid)
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(path)
s.listen(1)
open(ready, "w").close()
s.settimeout(10)
connection, _ = s.accept()
connection.settimeout(10)
data = b""
while True:
    piece = connection.recv(4096)
    if not piece:
        break
    data += piece
try:
    connection.sendall(b"ack:" + data)
except OSError:
    pass
connection.close()
print("received:" + data.decode(), flush=True)
)";

char threadState(pid_t thread) {
  std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/stat");
  std::stringstream text;
  text << in.rdbuf();
  const std::string stat = text.str();
  const size_t end = stat.rfind(')');
  return end != std::string::npos && end + 2 < stat.size() ? stat[end + 2] : '?';
}

class IpcServing : public IpcTest {};
class NotifierChannel : public IpcTest {};

TEST_F(IpcServing, RequestsAndRepliesArriveWhole) {
  ServerRecord record;
  ServedSocket served(record);
  ASSERT_TRUE(served.started()) << root.logText();
  const size_t sizes[] = {0, 1, 1023, 1024, 1025, 4095, 4096, 4097, 3 * 4096 + 5, 8u << 20};
  for (const size_t size : sizes) {
    const std::string request = patterned(size);
    std::string reply = "from before";
    ASSERT_EQ(sendToService(request, &reply), 0) << size;
    EXPECT_TRUE(reply == reversed(request)) << size << " bytes: reply of " << reply.size();
    const auto requests = record.requestsSeen();
    ASSERT_FALSE(requests.empty());
    EXPECT_TRUE(requests.back() == request) << size << " bytes: request of " << requests.back().size();
  }
  EXPECT_EQ(record.requestsSeen().size(), std::size(sizes)) << "one call per connection";
  EXPECT_EQ(served.stop(), 0);
}

TEST_F(IpcServing, UnansweredRequestsReadAsAnEmptyReply) {
  ServerRecord record;
  ServedSocket served(record);
  ASSERT_TRUE(served.started());
  for (const char* request : {"empty", "refuse"}) {
    std::string reply = "from before";
    EXPECT_EQ(sendToService(request, &reply), 0) << request;
    EXPECT_EQ(reply, "") << request;
  }
  EXPECT_EQ(record.requestsSeen(), (std::vector<std::string>{"empty", "refuse"}));
  EXPECT_EQ(sendToService("no reply wanted", nullptr), 0) << "a reply nobody asked for is read and dropped";
}

TEST_F(IpcServing, RefusedPeerIsClosedWithoutReply) {
  ServerRecord record;
  record.admitPeers = false;
  ServedSocket served(record);
  ASSERT_TRUE(served.started());
  std::string reply = "from before";
  EXPECT_EQ(sendToService("hello", &reply), 0);
  EXPECT_EQ(reply, "");
  // A request refused by its first bytes: the rest need not be read.
  const std::string verdict = "rizeze auth_req\r\nPOST / HTTP/1.1\r\n";
  EXPECT_EQ(exchange(root.path(SERVICE_SOCKET), verdict), "");
  EXPECT_TRUE(record.requestsSeen().empty()) << "the handler never sees a refused request";
  EXPECT_EQ(record.beginningsSeen(),
            (std::vector<std::string>{"hello", verdict.substr(0, qvp::IpcServer::PEER_CHECK_LENGTH)}))
      << "the check sees the first bytes, or the whole of a shorter request";
  const auto peers = record.peersSeen();
  ASSERT_EQ(peers.size(), 2u);
  EXPECT_EQ(peers[0].uid, geteuid());
  EXPECT_EQ(peers[0].pid, getpid());
}

// Root and the user at the screen are served, each request handed over with the
// peer that made it; another user's connection is closed before anything is read.
TEST_F(IpcServing, PeersAreSeenAsTheyConnected) {
  setConsoleUser(CONSOLE_USER);
  openRootToOtherUsers();
  ServerRecord record;
  ServedSocket served(record);
  ASSERT_TRUE(served.started());
  const struct {
    uid_t uid;
    bool served;
  } cases[] = {{CONSOLE_USER, true}, {0, true}, {OTHER_USER, false}};
  for (const auto& c : cases) {
    const std::string request = "from " + std::to_string(c.uid);
    qvp_test::ChildProcess client(PYTHON,
                                  {"-c", qvp_test::IPC_PYTHON_CLIENT, root.path(SERVICE_SOCKET), std::to_string(c.uid), request});
    const int status = client.waitForExit();
    ASSERT_EQ(status, 0) << "uid " << c.uid << ": " << client.output() << root.logText();
    std::istringstream output(client.output());
    pid_t connectingProcess = 0;
    std::string reply;
    output >> connectingProcess >> std::ws;
    std::getline(output, reply);
    const auto peers = record.peersSeen();
    const auto requestingPeers = record.requestingPeersSeen();
    if (!c.served) {
      EXPECT_EQ(reply, "") << "uid " << c.uid;
      EXPECT_NE(record.requestsSeen().back(), request);
      EXPECT_NE(peers.back().uid, c.uid) << "not even the first bytes were read";
      EXPECT_TRUE(logHasLine("WARN", "connection refused for peer uid: " + std::to_string(c.uid) + ", pid: " +
                                         std::to_string(connectingProcess) + ": neither root nor the console user"))
          << root.logText();
      continue;
    }
    EXPECT_EQ(reply, reversed(request)) << "uid " << c.uid;
    ASSERT_FALSE(peers.empty());
    EXPECT_EQ(peers.back().uid, c.uid);
    EXPECT_EQ(peers.back().pid, connectingProcess) << "the forked child connected, not the program started";
    EXPECT_NE(peers.back().pid, client.pid());
    ASSERT_FALSE(requestingPeers.empty());
    EXPECT_EQ(record.requestsSeen().back(), request);
    EXPECT_EQ(requestingPeers.back().uid, c.uid) << "the handler learns who asked";
    EXPECT_EQ(requestingPeers.back().pid, connectingProcess);
  }
}

TEST_F(IpcServing, SilentClientDoesNotHoldUpTheNext) {
  IpcServer::setTimeoutForTesting(SHORT_TIMEOUT);
  ServerRecord record;
  ServedSocket served(record);
  ASSERT_TRUE(served.started());
  const int silent = qvp_test::connectToUnixSocket(root.path(SERVICE_SOCKET));
  ASSERT_GE(silent, 0);
  ASSERT_EQ(send(silent, "partial", 7, MSG_NOSIGNAL), 7);

  EXPECT_EQ(exchange(root.path(SERVICE_SOCKET), "next"), "txen");
  std::string toSilent;
  EXPECT_TRUE(readToEnd(silent, toSilent)) << "the server closed the silent connection";
  EXPECT_EQ(toSilent, "");
  close(silent);
  EXPECT_EQ(record.requestsSeen(), std::vector<std::string>{"next"}) << "an unfinished request is not handled";
  EXPECT_TRUE(logHasLine("WARN", "request refused for peer uid: 0, pid: " + std::to_string(getpid()) +
                                     ": too slow, not ended within 200 ms"))
      << root.logText();
}

// Root's requests are whole uploads of the network-DLP proxy, which may take
// longer than the time-out to arrive: root is cut off only after the time-out
// without a byte, never for the length of the whole request.
TEST_F(IpcServing, RootRequestThatKeepsArrivingOutlastsTheTimeOut) {
  const std::chrono::milliseconds timeout(1000);
  IpcServer::setTimeoutForTesting(timeout);
  ServerRecord record;
  ServedSocket served(record);
  ASSERT_TRUE(served.started());
  const int client = qvp_test::connectToUnixSocket(root.path(SERVICE_SOCKET));
  ASSERT_GE(client, 0);
  // A piece every tenth of the time-out, for three time-outs.
  const std::string request(30, 'p');
  for (const char piece : request) {
    ASSERT_EQ(send(client, &piece, 1, MSG_NOSIGNAL), 1) << "cut off while still sending";
    std::this_thread::sleep_for(timeout / 10);
  }
  ASSERT_EQ(shutdown(client, SHUT_WR), 0);
  std::string reply;
  EXPECT_TRUE(readToEnd(client, reply));
  close(client);
  EXPECT_EQ(reply, reversed(request));
  EXPECT_FALSE(logHasLine("WARN", "too slow")) << root.logText();
}

TEST_F(IpcServing, StaleSocketFileIsReplaced) {
  for (const bool leftBySocket : {true, false}) {
    SCOPED_TRACE(leftBySocket ? "socket left by a crashed run" : "plain file");
    if (leftBySocket) {
      const int stale = qvp_test::listenAt(root.path(SERVICE_SOCKET));
      ASSERT_GE(stale, 0);
      close(stale);
    } else {
      root.writeFile(SERVICE_SOCKET, "left over");
    }
    ASSERT_TRUE(root.exists(SERVICE_SOCKET));
    ServerRecord record;
    ServedSocket served(record);
    ASSERT_TRUE(served.started()) << root.logText();
    std::string reply;
    EXPECT_EQ(sendToService("abc", &reply), 0);
    EXPECT_EQ(reply, "cba");
    EXPECT_EQ(served.stop(), 0);
    EXPECT_FALSE(root.exists(SERVICE_SOCKET));
  }
  EXPECT_FALSE(logHasLine("ERROR", "unlink failed")) << root.logText();
}

// A folder at the path cannot be removed first, but never keeps the server from
// its name: the socket is renamed into place, trading places with it.
TEST_F(IpcServing, AFolderAtThePathGivesWay) {
  root.writeFile(std::string(SERVICE_SOCKET) + "/inside", "a folder cannot be unlinked");
  ServerRecord record;
  ServedSocket served(record);
  ASSERT_TRUE(served.started()) << root.logText();
  std::string reply;
  EXPECT_EQ(sendToService("abc", &reply), 0);
  EXPECT_EQ(reply, "cba");
  EXPECT_TRUE(logHasLine("WARN", "was a folder of user 0; moved aside to ")) << root.logText();
  EXPECT_EQ(served.stop(), 0);
}

TEST_F(IpcServing, SocketFileIsOpenToEveryUserWhileServed) {
  const mode_t previousMask = umask(077);
  ServerRecord record;
  {
    ServedSocket served(record);
    ASSERT_TRUE(served.started());
    EXPECT_EQ(record.initializedName, root.path(SERVICE_SOCKET));
    EXPECT_TRUE(S_ISSOCK(record.socketWhenInitialized.st_mode));
    EXPECT_EQ(record.socketWhenInitialized.st_mode & 07777, 0666u);
    EXPECT_EQ(record.fileModeMaskWhenInitialized, 077u) << "the process's mask is left alone";
    EXPECT_EQ(served.stop(), 0);
  }
  umask(previousMask);
  EXPECT_TRUE(record.finished);
  EXPECT_EQ(record.finishedName, root.path(SERVICE_SOCKET));
  EXPECT_FALSE(record.socketExistedWhenFinished) << "removed before the end is announced";
  EXPECT_FALSE(root.exists(SERVICE_SOCKET));
  EXPECT_TRUE(logHasLine("INFO", "stop requested"));
}

TEST_F(IpcServing, StopBeforeAcceptEndsTheRunNormally) {
  for (const bool beforeRun : {true, false}) {
    SCOPED_TRACE(beforeRun ? "stopped before run" : "stopped once listening");
    ServerRecord record;
    IpcServer server(IpcServer::Service);
    record.server = &server;
    record.stopWhenInitialized = !beforeRun;
    if (beforeRun) server.signalStop();
    EXPECT_EQ(server.run(CALLBACKS, &record), 0);
    EXPECT_TRUE(record.initialized);
    EXPECT_TRUE(record.finished);
    EXPECT_FALSE(root.exists(SERVICE_SOCKET));
    EXPECT_TRUE(record.requestsSeen().empty());
  }
}

TEST_F(IpcServing, StopWakesAPendingAccept) {
  ServerRecord record;
  ServedSocket served(record);
  ASSERT_TRUE(served.started());
  // Asleep waiting for connections: nothing else blocks the thread once it listens.
  ASSERT_TRUE(qvp_test::waitUntil([&] { return threadState(record.serverThread) == 'S'; }));
  EXPECT_EQ(served.stop(), 0);  // aborts when accept is not woken
  EXPECT_TRUE(record.finished);
  EXPECT_FALSE(root.exists(SERVICE_SOCKET));
}

TEST_F(NotifierChannel, MissingNotifierFailsAtOnce) {
  EXPECT_FALSE(qvp::sendNotifierRequest("sie_get_rights:0"));
  EXPECT_TRUE(logHasLine("INFO", "Destination socket: " + root.path("/tmp/qvp-zc23.n0") + " does not exist."))
      << root.logText();
  EXPECT_TRUE(logHasLine("ERROR", "failed to send notification: 'sie_get_rights:0'; errorCode: " +
                                      std::to_string(ENOENT)))
      << root.logText();
  std::string reply = "from before";
  EXPECT_EQ(IpcServer::sendRequestToIpcServer(IpcServer::Notifier, "x", 1, &reply), ENOENT);
  EXPECT_EQ(reply, "");
}

TEST_F(NotifierChannel, SilentNotifierEndsInTheReceiveTimeOut) {
  IpcServer::setTimeoutForTesting(SHORT_TIMEOUT);
  const std::string path = root.path("/tmp/qvp-zc23.n0");
  const int listening = qvp_test::listenAt(path, 1);
  ASSERT_GE(listening, 0);
  int held = -1;
  std::thread notifier([&] { held = accept(listening, nullptr, nullptr); });

  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(qvp::sendNotifierRequest("hello"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  notifier.join();
  EXPECT_GE(held, 0);
  close(held);
  close(listening);
  EXPECT_TRUE(logHasLine("ERROR", "recv failed, errno: " + std::to_string(EAGAIN))) << root.logText();
  EXPECT_TRUE(logHasLine("ERROR", "failed to send notification: 'hello'; errorCode: " + std::to_string(EAGAIN)))
      << root.logText();
}

// Only the console user's own notifier is served: a socket of root's at its
// name is no more the notifier's than another user's is.
TEST_F(NotifierChannel, TextsGoOnlyToTheConsoleUser) {
  setConsoleUser(CONSOLE_USER);
  openRootToOtherUsers();
  const struct {
    uid_t listener;
    int expected;
  } cases[] = {{CONSOLE_USER, 0}, {0, EPERM}, {OTHER_USER, EPERM}};
  for (const auto& c : cases) {
    SCOPED_TRACE("listener uid " + std::to_string(c.listener));
    const std::string path = root.path("/tmp/qvp-zc23.n" + std::to_string(CONSOLE_USER));
    const std::string ready = root.path("/tmp/ready");
    unlink(path.c_str());
    unlink(ready.c_str());
    qvp_test::ChildProcess notifier(PYTHON, {"-c", PYTHON_LISTENER, path, std::to_string(c.listener), ready});
    ASSERT_TRUE(qvp_test::waitUntil([&] { return access(ready.c_str(), F_OK) == 0; }, 10000)) << notifier.output();

    std::string reply = "from before";
    EXPECT_EQ(IpcServer::sendRequestToIpcServer(IpcServer::Notifier, "sie_text", 8, &reply), c.expected);
    EXPECT_EQ(notifier.waitForExit(), 0);
    if (c.expected == 0) {
      EXPECT_EQ(reply, "ack:sie_text");
      EXPECT_EQ(notifier.output(), "received:sie_text\n");
    } else {
      EXPECT_EQ(reply, "");
      EXPECT_EQ(notifier.output(), "received:\n") << "not one byte reaches another user's socket";
      EXPECT_TRUE(logHasLine("WARN", "is served by uid " + std::to_string(c.listener))) << root.logText();
    }
  }
}

// A link at the notifier's name (to the daemon's own service socket, say) is
// not the notifier: nothing connects through it, whoever serves its target.
TEST_F(NotifierChannel, ALinkAtTheNotifiersNameIsNotFollowed) {
  for (const uid_t consoleUser : {CONSOLE_USER, uid_t{0}}) {
    SCOPED_TRACE("console user " + std::to_string(consoleUser));
    setConsoleUser(consoleUser);
    const std::string target = root.path("/tmp/qvp-served");
    const std::string name = root.path("/tmp/qvp-zc23.n" + std::to_string(consoleUser));
    unlink(target.c_str());
    unlink(name.c_str());
    const int listening = qvp_test::listenAt(target, 4);
    ASSERT_GE(listening, 0);
    ASSERT_EQ(lchown(target.c_str(), consoleUser, consoleUser), 0);
    ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0);
    std::string reply = "from before";
    EXPECT_EQ(IpcServer::sendRequestToIpcServer(IpcServer::Notifier, "sie_text", 8, &reply), EPERM);
    EXPECT_EQ(reply, "");
    pollfd waiting = {listening, POLLIN, 0};
    EXPECT_EQ(poll(&waiting, 1, 0), 0) << "no connection through the link";
    EXPECT_TRUE(logHasLine("WARN", "Destination socket: " + name + " is not a socket")) << root.logText();
    close(listening);
  }
}

TEST(IpcSocketNames, FollowTheConsoleUserAndTheRootOfTheCall) {
  const uid_t nobody = static_cast<uid_t>(-1);
  const struct {
    uid_t consoleOwner;  // `nobody`: no console device at all
    IpcServer::ServerType type;
    const char* expected;  // below the root; null: empty
  } cases[] = {
      {nobody, IpcServer::Service, "/tmp/qvp-zc239fd3"},
      {nobody, IpcServer::User, "/tmp/qvp-zc23.s0"},
      {nobody, IpcServer::Notifier, "/tmp/qvp-zc23.n0"},
      {0, IpcServer::Notifier, "/tmp/qvp-zc23.n0"},
      {CONSOLE_USER, IpcServer::Service, "/tmp/qvp-zc239fd3"},
      {CONSOLE_USER, IpcServer::User, "/tmp/qvp-zc23.s4321"},
      {CONSOLE_USER, IpcServer::Notifier, "/tmp/qvp-zc23.n4321"},
      {4294967294u, IpcServer::Notifier, "/tmp/qvp-zc23.n4294967294"},
      {CONSOLE_USER, static_cast<IpcServer::ServerType>(3), nullptr},
  };
  for (const auto& c : cases) {
    // A root of its own for each case: the name is placed below the root of the
    // moment it is asked for.
    qvp_test::TempRoot root;
    if (c.consoleOwner != nobody) {
      root.writeFile("/dev/console", "");
      ASSERT_EQ(chown(root.path("/dev/console").c_str(), c.consoleOwner, 0), 0);
    }
    EXPECT_EQ(IpcServer::socketNameForServer(c.type), c.expected != nullptr ? root.path(c.expected) : "")
        << "type " << static_cast<int>(c.type) << ", console owner " << c.consoleOwner;
  }
}

}  // namespace
