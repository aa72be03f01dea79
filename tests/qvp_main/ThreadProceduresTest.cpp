#include "qvp_main/ThreadProcedures.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>

#include "src/base/ipc/IpcServer.h"
#include "support/TempRoot.h"
#include "support/WaitUntil.h"

namespace {

using qvp_test::TempRoot;

struct Served {
  std::atomic<int> initialized{0};
  qvp::IpcServer* server = nullptr;
  bool stopWhenInitialized = false;
};

bool answer(const std::string&, const qvp::IpcPeer&, std::string& reply, void*) {
  reply = "served";
  return true;
}

bool initialized(const std::string&, void* userData) {
  auto* served = static_cast<Served*>(userData);
  ++served->initialized;
  if (served->stopWhenInitialized) served->server->signalStop();
  return true;
}

const qvp::IpcServerCallbacks CALLBACKS{&answer, &initialized, nullptr};

// A server that cannot make its socket does not give up for the rest of the
// daemon's life: it tries again, the pause growing, reports the first failure
// once, and serves as soon as it can.
TEST(IpcServerThread, ASocketThatCannotBeMadeIsTriedAgainUntilItServes) {
  TempRoot root;
  root.enableLog();
  // No temporary folder to make the socket in.
  ASSERT_EQ(rmdir(root.path("/tmp").c_str()), 0);
  qvp::IpcServer server(qvp::IpcServer::Service);
  Served served;
  served.server = &server;
  served.stopWhenInitialized = true;
  std::atomic<int> reports{0};
  std::atomic<int> reportedError{0};
  auto result = std::async(std::launch::async, [&] {
    return qvp::runIpcServerUntilStopped(
        server, CALLBACKS, &served,
        [&](int error) {
          reportedError = error;
          ++reports;
        },
        std::chrono::milliseconds(20));
  });
  ASSERT_TRUE(qvp_test::waitUntil([&] { return reports.load() > 0; })) << root.logText();
  // Several more tries fail before the folder comes back.
  ASSERT_TRUE(qvp_test::waitUntil([&] {
    const std::string log = root.logText();
    return log.find("trying again in 80 ms") != std::string::npos;
  })) << root.logText();
  qvp_test::makeDirectories(root.path("/tmp"));
  ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready) << root.logText();
  EXPECT_EQ(result.get(), 0);
  EXPECT_EQ(served.initialized.load(), 1);
  EXPECT_EQ(reports.load(), 1);
  EXPECT_EQ(reportedError.load(), ENOENT);
  EXPECT_NE(root.logText().find("ERROR  The IPC server is not serving (errno: 2, "), std::string::npos)
      << root.logText();
}

// The server notices when its socket's name no longer leads to it (removed or
// replaced behind its back): it reports each loss, and makes the socket again.
TEST(IpcServerThread, ASocketWhoseNameWasTakenAwayIsMadeAgain) {
  TempRoot root;
  root.enableLog();
  qvp::IpcServer::setNameCheckIntervalForTesting(std::chrono::milliseconds(20));
  qvp::IpcServer server(qvp::IpcServer::Service);
  Served served;
  std::atomic<int> reports{0};
  auto result = std::async(std::launch::async, [&] {
    return qvp::runIpcServerUntilStopped(
        server, CALLBACKS, &served, [&](int) { ++reports; }, std::chrono::milliseconds(20));
  });
  const std::string path = qvp::IpcServer::socketNameForServer(qvp::IpcServer::Service);
  for (int loss = 1; loss <= 2; ++loss) {
    ASSERT_TRUE(qvp_test::waitUntil([&] { return served.initialized.load() == loss; })) << root.logText();
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_TRUE(qvp_test::waitUntil([&] { return reports.load() == loss; })) << root.logText();
  }
  ASSERT_TRUE(qvp_test::waitUntil([&] { return served.initialized.load() == 3; })) << root.logText();
  std::string reply;
  EXPECT_EQ(qvp::IpcServer::sendRequestToIpcServer(qvp::IpcServer::Service, "x", 1, &reply), 0);
  EXPECT_EQ(reply, "served");
  server.signalStop();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(result.get(), 0);
  qvp::IpcServer::setNameCheckIntervalForTesting(qvp::IpcServer::NAME_CHECK_INTERVAL);
  EXPECT_NE(root.logText().find("The socket " + path + " no longer leads to the IPC server"), std::string::npos)
      << root.logText();
}

TEST(IpcServerThread, TheStopEndsThePauseBetweenTries) {
  TempRoot root;
  root.enableLog();
  ASSERT_EQ(rmdir(root.path("/tmp").c_str()), 0);
  qvp::IpcServer server(qvp::IpcServer::Service);
  Served served;
  std::atomic<bool> reported{false};
  auto result = std::async(std::launch::async, [&] {
    return qvp::runIpcServerUntilStopped(
        server, CALLBACKS, &served, [&](int) { reported = true; }, std::chrono::hours(1));
  });
  ASSERT_TRUE(qvp_test::waitUntil([&] { return reported.load(); }));
  server.signalStop();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(result.get(), ENOENT);
  EXPECT_EQ(served.initialized.load(), 0);
}

}  // namespace
