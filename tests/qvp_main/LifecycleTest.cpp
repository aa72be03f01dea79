#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qvp_main/Lifecycle.h"
#include "src/base/ipc/IpcServer.h"
#include "src/crypt/Brisanel.h"
#include "support/ChildProcess.h"
#include "support/DeployedAgent.h"
#include "support/EnvironmentSetting.h"
#include "support/FileProbes.h"
#include "support/OtherUser.h"
#include "support/ForkedChild.h"
#include "support/FsEventsPeer.h"
#include "support/InstalledAgent.h"
#include "support/NetworkNamespace.h"
#include "support/LocalTcpPort.h"
#include "support/RunningDaemon.h"
#include "support/TempRoot.h"
#include "support/TextPatterns.h"
#include "support/WaitUntil.h"

namespace {

using qvp_test::ChildProcess;
using qvp_test::Qvpkauth;
using qvp_test::RunningDaemon;
using qvp_test::TempRoot;

const std::string CLIENT = qvp_test::DAEMON_PROGRAM;
const char* const STARTED = qvp_test::DAEMON_STARTED;

// The positions of `lines` in `text`, which must appear in this order.
// The lines the main thread logs from its start line to the start of its run
// loop; a line is "hh:mm:ss.mmm <thread> LEVEL ...".
std::vector<std::string> startUpLines(const std::string& log) {
  std::vector<std::string> lines;
  std::string mainThread;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    start = end + 1;
    const size_t threadStart = line.find(' ');
    const std::string thread = line.substr(threadStart + 1, line.find(' ', threadStart + 1) - threadStart - 1);
    if (mainThread.empty() && line.find("Start Drelvane") != std::string::npos) mainThread = thread;
    if (mainThread.empty() || thread != mainThread) continue;
    lines.push_back(line);
    if (line.find("Starting main thread run loop !") != std::string::npos) break;
  }
  return lines;
}

void expectInOrder(const std::string& text, const std::vector<std::string>& lines) {
  size_t from = 0;
  for (const auto& line : lines) {
    const size_t at = text.find(line, from);
    ASSERT_NE(at, std::string::npos) << "missing or out of order: " << line << "\n" << text;
    from = at + line.size();
  }
}

int exitCodeOf(int status) { return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

TEST(DaemonCommandLine, OptionsDecideWhatRuns) {
  const struct {
    std::vector<std::string> arguments;
    int exitCode;
    const char* output;
  } cases[] = {
      {{"--version"}, 0, "Drelvane Client for macOS, version 1.8.1.3\n"},
      {{"--launchd", "--version"}, 0, "Drelvane Client for macOS, version 1.8.1.3\n"},
      {{"other", "--version", "--launchd"}, 0, "Drelvane Client for macOS, version 1.8.1.3\n"},
      {{}, 1, ""},
      {{"--unknown", "launchd"}, 1, ""},
      {{"--launchd", "--proxyInfo"}, 1, ""},
      {{"--proxyInfo", "--version"}, 1, ""},
  };
  for (const auto& c : cases) {
    TempRoot root;
    root.enableLog();
    const auto result = qvp_test::runToEnd(CLIENT, c.arguments);
    std::string joined;
    for (const auto& argument : c.arguments) joined += argument + " ";
    EXPECT_EQ(result.exitCode, c.exitCode) << joined;
    EXPECT_EQ(result.output, c.output) << joined;
    EXPECT_FALSE(root.exists("/tmp/qvpclient.lock")) << joined;
  }
}

TEST(DaemonCommandLine, ProxyInfoWithoutSystemSettingsLogsWhy) {
  TempRoot root;
  root.enableLog();
  const auto result = qvp_test::runToEnd(CLIENT, {"--proxyInfo"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(root.logText().find("INFO   Could not load proxy settings from the system. [qvp_main/qvp_main.cpp:"),
            std::string::npos)
      << root.logText();
}

TEST(DaemonCommandLine, ProxyInfoPrintsTheSystemProxyWithItsPasswordEncrypted) {
  TempRoot root;
  root.enableLog();
  qvp_test::LocalTcpPort proxy;
  const std::string port = std::to_string(proxy.port());
  root.writeFile("/Library/Preferences/SystemConfiguration/proxies",
                 "HTTPSEnable=1\nHTTPSPort=" + port + "\nHTTPSProxy=127.0.0.1\nHTTPSUser=ann\n");
  root.writeFile("/Library/Keychains/internet-passwords", "127.0.0.1\t" + port + "\thtps\tann\ts3cret\n");
  const auto result = qvp_test::runToEnd(CLIENT, {"--proxyInfo"});
  EXPECT_EQ(result.exitCode, 0) << root.logText();
  const std::string prefix = "127.0.0.1:" + port + ":ann:";
  ASSERT_EQ(result.output.rfind(prefix, 0), 0u) << result.output;
  ASSERT_EQ(result.output.back(), '\n');
  std::string password;
  EXPECT_TRUE(qvp::Brisanel::decryptString(result.output.substr(prefix.size(), result.output.size() - prefix.size() - 1),
                                           password));
  EXPECT_EQ(password, "s3cret");
  EXPECT_EQ(root.logText().find("s3cret"), std::string::npos) << root.logText();
}

TEST(DaemonStartup, LogsStartLineAndTakesTheLock) {
  TempRoot root;
  root.enableLog();
  Qvpkauth qvpkauth;
  qvp_test::installAgent(root);
  ChildProcess daemon(CLIENT, {"--launchd"});
  ASSERT_TRUE(qvp_test::waitForFileText(root.path("/var/log/qvpclient.log"), STARTED));
  const std::string startLine(
      R"(INFO   Start Drelvane, version: 1\.8\.1\.3 at: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC \[qvp_main/Lifecycle\.cpp:\d+ runQvp\])");
  EXPECT_TRUE(qvp_test::containsPattern(root.logText(), startLine)) << root.logText();
  expectInOrder(root.logText(), {"Start Drelvane", "Trying to start the supporting kernel extensions.",
                                 STARTED});
  EXPECT_EQ(root.logText().find("The kernel control socket does not exist!"), std::string::npos);
  EXPECT_EQ(root.readFile("/tmp/qvpclient.lock"), std::to_string(daemon.pid()) + "\n");
  struct stat info;
  ASSERT_EQ(stat(root.path("/tmp/qvpclient.lock").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  daemon.signal(SIGTERM);
  EXPECT_EQ(exitCodeOf(daemon.waitForExit()), 0);
}

TEST(DaemonStartup, ServesItsLocalSocketUntilStopped) {
  TempRoot root;
  root.enableLog();
  Qvpkauth qvpkauth;
  qvp_test::installAgent(root);
  ChildProcess daemon(CLIENT, {"--launchd"});
  ASSERT_TRUE(qvp_test::waitForFileText(root.path("/var/log/qvpclient.log"), "is up and running."));

  std::string reply;
  ASSERT_EQ(qvp::IpcServer::sendRequestToIpcServer(qvp::IpcServer::Service, "GET:SYSTEMINFO", 14, &reply), 0);
  EXPECT_EQ(reply.rfind("last_connected\tNever\nadmin_phone\t", 0), 0u) << reply;
  struct stat info;
  ASSERT_EQ(stat(root.path("/tmp/qvp-zc239fd3").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0666u);

  daemon.signal(SIGTERM);
  EXPECT_EQ(exitCodeOf(daemon.waitForExit()), 0);
  EXPECT_FALSE(root.exists("/tmp/qvp-zc239fd3"));
}

TEST(DaemonStartup, SecondInstanceLeavesTheFirstAlone) {
  TempRoot root;
  root.enableLog();
  Qvpkauth qvpkauth;
  qvp_test::installAgent(root);
  // A longer earlier content shows that the file is overwritten, never truncated.
  root.writeFile("/tmp/qvpclient.lock", "0123456789abcdefghij");
  ChildProcess first(CLIENT, {"--launchd"});
  ASSERT_TRUE(qvp_test::waitForFileText(root.path("/var/log/qvpclient.log"), STARTED));
  const std::string held = root.readFile("/tmp/qvpclient.lock");
  const std::string pidLine = std::to_string(first.pid()) + "\n";
  EXPECT_EQ(held.substr(0, pidLine.size()), pidLine);
  EXPECT_EQ(held.size(), 20u);

  const auto second = qvp_test::runToEnd(CLIENT, {"--launchd"});
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_TRUE(first.isRunning());
  EXPECT_EQ(root.readFile("/tmp/qvpclient.lock"), held);

  first.signal(SIGTERM);
  EXPECT_EQ(exitCodeOf(first.waitForExit()), 0);
}

// The lock file lies where every user may write: whatever another user put at
// its path before the first start is removed (a WARN names its owner) and the
// lock made anew, so the daemon starts, and nothing is written through the plant.
TEST(DaemonStartup, WhateverAnotherUserPutAtTheLockPathGivesWay) {
  const std::string lock = "/tmp/qvpclient.lock";
  const std::string victim = "/private/etc/qvp/protected";
  const std::string victimText = "root's own text";
  const auto ofOtherUser = [&](const TempRoot& root) {
    ASSERT_EQ(lchown(root.path(lock).c_str(), qvp_test::OTHER_USER_ID, qvp_test::OTHER_USER_ID), 0);
  };
  const struct {
    const char* name;
    std::function<void(const TempRoot&)> plant;
    const char* removed;  // the WARN line's words after "Lock file <path> was "
  } cases[] = {
      {"a folder",
       [&](const TempRoot& root) {
         qvp_test::makeDirectories(root.path(lock));
         ofOtherUser(root);
       },
       "a folder of user 65534; removed"},
      {"a folder with a file in it",
       [&](const TempRoot& root) {
         root.writeFile(lock + "/inside", "theirs");
         ofOtherUser(root);
       },
       "a folder of user 65534; moved aside to "},
      {"a link to a file of root's",
       [&](const TempRoot& root) {
         ASSERT_EQ(symlink(root.path(victim).c_str(), root.path(lock).c_str()), 0);
         ofOtherUser(root);
       },
       "a link of user 65534; removed"},
      {"a link to a missing file",
       [&](const TempRoot& root) {
         ASSERT_EQ(symlink(root.path("/private/etc/qvp/new").c_str(), root.path(lock).c_str()), 0);
         ofOtherUser(root);
       },
       "a link of user 65534; removed"},
      {"a file of another user",
       [&](const TempRoot& root) {
         root.writeFile(lock, "theirs", 0666);
         ofOtherUser(root);
       },
       "a regular file of user 65534; removed"},
      {"a hard link to a file of root's",
       [&](const TempRoot& root) { ASSERT_EQ(link(root.path(victim).c_str(), root.path(lock).c_str()), 0); },
       "a regular file with 2 names of user 0; removed"},
      {"a FIFO",
       [&](const TempRoot& root) {
         ASSERT_EQ(mkfifo(root.path(lock).c_str(), 0666), 0);
         ofOtherUser(root);
       },
       "a FIFO of user 65534; removed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    root.enableLog();
    Qvpkauth qvpkauth;
    qvp_test::installAgent(root);
    root.writeFile(victim, victimText, 0440);
    c.plant(root);
    ChildProcess daemon(CLIENT, {"--launchd"});
    ASSERT_TRUE(qvp_test::waitForFileText(root.path("/var/log/qvpclient.log"), STARTED)) << root.logText();
    const std::string log = root.logText();
    EXPECT_NE(log.find("WARN   Lock file " + root.path(lock) + " was " + c.removed), std::string::npos) << log;
    struct stat info;
    ASSERT_EQ(lstat(root.path(lock).c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_nlink, 1u);
    EXPECT_EQ(root.readFile(lock), std::to_string(daemon.pid()) + "\n");
    EXPECT_EQ(root.readFile(victim), victimText);
    EXPECT_FALSE(root.exists("/private/etc/qvp/new"));
    daemon.signal(SIGTERM);
    EXPECT_EQ(exitCodeOf(daemon.waitForExit()), 0);
  }
}

// The private root's temporary folder as a Mac has it: every user may create in
// it, and the sticky bit keeps them from moving or removing root's entries.
void makeTemporaryFolderOpenToAll(const TempRoot& root) {
  ASSERT_EQ(chmod(root.dir().c_str(), 0755), 0);
  ASSERT_EQ(chmod(root.path("/tmp").c_str(), 01777), 0);
}

std::string rootsRequest() {
  std::string reply;
  const int error = qvp::IpcServer::sendRequestToIpcServer(qvp::IpcServer::Service, "GET:SYSTEMINFO", 14, &reply);
  return error == 0 ? reply : "error " + std::to_string(error);
}

// The service socket lies where every user may create: whatever another user
// put at its path gives way (a WARN names it and its owner), and root's request
// is answered by the daemon.
TEST(DaemonStartup, WhateverAnotherUserPutAtTheSocketPathGivesWay) {
  if (geteuid() != 0) GTEST_SKIP() << "another user can be played only by root";
  const std::string socketPath = "/tmp/qvp-zc239fd3";
  const auto ofOtherUser = [&](const TempRoot& root) {
    ASSERT_EQ(lchown(root.path(socketPath).c_str(), qvp_test::OTHER_USER_ID, qvp_test::OTHER_USER_ID), 0);
  };
  std::unique_ptr<qvp_test::OtherUsersProcess> listener;
  const struct {
    const char* name;
    std::function<void(const TempRoot&)> plant;
    const char* removed;  // the WARN line's words after "IPC socket <path> was "
  } cases[] = {
      {"a folder",
       [&](const TempRoot& root) {
         qvp_test::makeDirectories(root.path(socketPath));
         ofOtherUser(root);
       },
       "a folder of user 65534; removed"},
      {"a folder with a file in it",
       [&](const TempRoot& root) {
         root.writeFile(socketPath + "/inside", "theirs");
         ofOtherUser(root);
       },
       "a folder of user 65534; moved aside to "},
      {"a link to a file of root's",
       [&](const TempRoot& root) {
         ASSERT_EQ(symlink(root.path("/private/etc/qvp/protected").c_str(), root.path(socketPath).c_str()), 0);
         ofOtherUser(root);
       },
       "a link of user 65534; removed"},
      {"a FIFO",
       [&](const TempRoot& root) {
         ASSERT_EQ(mkfifo(root.path(socketPath).c_str(), 0666), 0);
         ofOtherUser(root);
       },
       "a FIFO of user 65534; removed"},
      {"a socket another user serves",
       [&](const TempRoot& root) {
         const std::string path = root.path(socketPath);
         listener.reset(new qvp_test::OtherUsersProcess([path] { qvp_test::serveAtPathWheneverFree(path); }));
         ASSERT_TRUE(qvp_test::waitUntil([&] { return qvp_test::exists(path); }));
       },
       "a socket of user 65534; removed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunningDaemon running([&](const TempRoot& root) {
      makeTemporaryFolderOpenToAll(root);
      root.writeFile("/private/etc/qvp/protected", "root's own text", 0440);
      c.plant(root);
    });
    ASSERT_TRUE(qvp_test::waitForFileText(running.log, "is up and running.")) << running.root.logText();
    EXPECT_EQ(rootsRequest().rfind("last_connected\t", 0), 0u) << running.root.logText();
    EXPECT_NE(running.root.logText().find("WARN   IPC socket " + running.root.path(socketPath) + " was " + c.removed),
              std::string::npos)
        << running.root.logText();
    struct stat info;
    ASSERT_EQ(lstat(running.root.path(socketPath).c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(running.root.readFile("/private/etc/qvp/protected"), "root's own text");
    running.daemon.signal(SIGTERM);
    EXPECT_EQ(exitCodeOf(running.daemon.waitForExit()), 0);
    listener.reset();
  }
}

// A user who plants a link or a folder at the lock path in a tight loop, hoping
// to take the name between two steps of the start, never keeps the lock from
// being taken: the lock file is made under a random name and renamed into
// place, trading places with the plant.
TEST(DaemonStartup, AUserPlantingAtTheLockPathInALoopNeverStopsTheStart) {
  if (geteuid() != 0) GTEST_SKIP() << "another user can be played only by root";
  TempRoot root;
  makeTemporaryFolderOpenToAll(root);
  const std::string lock = root.path("/tmp/qvpclient.lock");
  const std::string target = root.path("/private/etc/qvp/protected");
  root.writeFile("/private/etc/qvp/protected", "root's own text", 0444);
  qvp_test::OtherUsersProcess planter([&] {
    for (unsigned i = 0;; ++i) {
      if (i % 2 == 0) {
        symlink(target.c_str(), lock.c_str());
      } else {
        mkdir(lock.c_str(), 0777);
      }
    }
  });
  const int STARTS = 50;
  int failures = 0;
  for (int start = 0; start < STARTS; ++start) {
    const std::optional<int> status = qvp_test::runInForkedChild([&] {
      qvp::takeLockFile();
      struct stat placed;
      // Held: the lock file at the path is the process's own regular file.
      return lstat(lock.c_str(), &placed) == 0 && S_ISREG(placed.st_mode) && placed.st_uid == 0 ? 0 : 2;
    });
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) ++failures;
    // Gone again, so that the next start races the planter once more.
    unlink(lock.c_str());
  }
  EXPECT_EQ(failures, 0) << root.logText().substr(0, 8192);
  EXPECT_EQ(root.readFile("/private/etc/qvp/protected"), "root's own text");
}

// A user who plants a link at the lock path and removes it again, in a tight
// loop (while the lock file is absent, as after a boot), flips the name between
// any look and the rename that follows it: the start decides by what the rename
// answers, so it never ends because of the plant.
TEST(DaemonStartup, AUserTogglingALinkAtTheLockPathNeverStopsTheStart) {
  if (geteuid() != 0) GTEST_SKIP() << "another user can be played only by root";
  TempRoot root;
  makeTemporaryFolderOpenToAll(root);
  const std::string lock = root.path("/tmp/qvpclient.lock");
  const std::string target = root.path("/private/etc/qvp/protected");
  root.writeFile("/private/etc/qvp/protected", "root's own text", 0444);
  qvp_test::OtherUsersProcess planter([&] {
    for (;;) {
      symlink(target.c_str(), lock.c_str());
      unlink(lock.c_str());
    }
  });
  const int STARTS = 200;
  int failures = 0;
  for (int start = 0; start < STARTS; ++start) {
    const std::optional<int> status = qvp_test::runInForkedChild([&] {
      qvp::takeLockFile();
      struct stat placed;
      return lstat(lock.c_str(), &placed) == 0 && S_ISREG(placed.st_mode) && placed.st_uid == 0 ? 0 : 2;
    });
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) ++failures;
    unlink(lock.c_str());
  }
  EXPECT_EQ(failures, 0) << root.logText().substr(0, 8192);
  EXPECT_EQ(root.readFile("/private/etc/qvp/protected"), "root's own text");
}

// A second name on the running daemon's lock file does not make the lock
// another's: the file is tried with a lock whatever its names, and a held one
// means another instance runs. The first daemon keeps its socket.
TEST(DaemonStartup, ASecondNameOnTheHeldLockStillKeepsASecondInstanceOut) {
  RunningDaemon running;
  ASSERT_TRUE(running.started());
  ASSERT_TRUE(qvp_test::waitForFileText(running.log, "is up and running.")) << running.root.logText();
  ASSERT_EQ(link(running.root.path("/tmp/qvpclient.lock").c_str(), running.root.path("/tmp/keep").c_str()), 0);
  const auto second = qvp_test::runToEnd("/bin/sh", {"-c", "exec \"$0\" --launchd 2>&1", CLIENT});
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_NE(second.output.find("QvpClient is already running (process " + std::to_string(running.daemon.pid())),
            std::string::npos)
      << second.output;
  EXPECT_TRUE(running.daemon.isRunning());
  EXPECT_EQ(running.root.logText().find("was a regular file with 2 names"), std::string::npos)
      << running.root.logText();
  EXPECT_EQ(rootsRequest().rfind("last_connected\t", 0), 0u) << running.root.logText();
  running.daemon.signal(SIGTERM);
  EXPECT_EQ(exitCodeOf(running.daemon.waitForExit()), 0);
}

// A second daemon says which process holds the lock, and leaves it alone.
TEST(DaemonStartup, SecondInstanceSaysWhoHoldsTheLock) {
  RunningDaemon running;
  ASSERT_TRUE(running.started());
  const auto second = qvp_test::runToEnd("/bin/sh", {"-c", "exec \"$0\" --launchd 2>&1", CLIENT});
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_EQ(second.output, "QvpClient is already running (process " + std::to_string(running.daemon.pid()) +
                               "): " + running.root.path("/tmp/qvpclient.lock") + " is locked; not starting another\n");
  EXPECT_TRUE(running.daemon.isRunning());
  running.daemon.signal(SIGTERM);
  EXPECT_EQ(exitCodeOf(running.daemon.waitForExit()), 0);
}

// Without a network interface that has a hardware address, start-up waits for
// one (up to 10 tries, 5 s apart); a stop ends that wait rather than the whole
// of it, and the address is looked up once in the run.
TEST(DaemonStop, TerminateDuringTheWaitForAnInterfaceEndsItAtOnce) {
  QVP_IN_NETWORK_NAMESPACE([] {
    RunningDaemon running;
    ASSERT_TRUE(qvp_test::waitForFileText(running.log, "Trying to recover from error getting the MAC address"))
        << running.root.logText();
    const auto asked = std::chrono::steady_clock::now();
    running.daemon.signal(SIGTERM);
    EXPECT_EQ(exitCodeOf(running.daemon.waitForExit(60000)), 0) << running.root.logText();
    // The ten tries alone take 45 s.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(30)) << running.root.logText();
    const std::string log = running.root.logText();
    EXPECT_NE(log.find("Stopped waiting for a network interface: the daemon stops"), std::string::npos) << log;
    EXPECT_EQ(log.find("Trying to recover from error getting the MAC address"),
              log.rfind("Trying to recover from error getting the MAC address"))
        << "one wait, cut short by the stop, in one lookup\n"
        << log;
  });
}

TEST(DaemonStartup, ContextIsInitialisedBeforeTheWorkersStart) {
  // A system volume and the kernel's file-event device, as a Mac has them, so
  // that file tracing starts as well.
  std::unique_ptr<qvp_test::FsEventsPeer> fileEvents;
  RunningDaemon running([&](const TempRoot& root) {
    qvp_test::makeDirectories(root.path("/System"));
    fileEvents.reset(new qvp_test::FsEventsPeer);
  });
  auto& [root, log, qvpkauth, daemon] = running;
  ASSERT_TRUE(running.started());
  expectInOrder(root.logText(), {"Created table: devices", "Loaded 0 devices", "Loaded 0 of 0 rights",
                                 "Loaded 0 white list items", "INFO   Using server: :443",
                                 "INFO   could not load scanner config; dbFile: " +
                                     root.path("/private/etc/qvp/reprovision.db"),
                                 "INFO   fsevents device cloned", "Starting main thread run loop !"});
  // The start-up itself logs no error. The server thread, already running, fails
  // to reach the unconfigured server, and no notifier listens in this test.
  for (const std::string& line : startUpLines(root.logText())) {
    if (line.find("failed to send notification") != std::string::npos) continue;
    EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
  }
  daemon.signal(SIGTERM);
  EXPECT_EQ(exitCodeOf(daemon.waitForExit()), 0);
}

TEST(DaemonStartup, RunsWithoutFileTracingWhenTheEventDeviceIsMissing) {
  RunningDaemon running;
  auto& [root, log, qvpkauth, daemon] = running;
  ASSERT_TRUE(running.started());
  expectInOrder(root.logText(), {"ERROR  Failed to open fsevents file. errno: 2, ",
                                 "ERROR  Failed to create file tracing threads", "Starting main thread run loop !"});
  daemon.signal(SIGTERM);
  EXPECT_EQ(exitCodeOf(daemon.waitForExit()), 0);
}

TEST(DaemonStartup, WithoutTheDatabaseTheDaemonEndsWithOne) {
  TempRoot root;
  root.enableLog();
  Qvpkauth qvpkauth;
  // The database's path is a folder: no database can be opened there.
  qvp_test::makeDirectories(root.path("/private/etc/qvp/rights.s3db"));
  const auto result = qvp_test::runToEnd(CLIENT, {"--launchd"});
  EXPECT_EQ(result.exitCode, 1);
  expectInOrder(root.logText(), {"ERROR  Failed to connect to the database.", "ERROR  Failed to initialize QVP context."});
  EXPECT_EQ(root.logText().find("Starting main thread run loop !"), std::string::npos);
}

TEST(DaemonStartup, LoadsOnlyTheKernelExtensionsPresentInOrder) {
  TempRoot root;
  root.enableLog();
  Qvpkauth qvpkauth;
  root.writeFile("/Library/Extensions/qvpkauth.kext/Info.plist", "");
  root.writeFile("/Library/Extensions/QVPDeviceController.kext/Info.plist", "");
  root.writeFile("/sbin/kextload", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$QVP_ROOT/kextload.calls\"\n",
                 0755);
  ChildProcess daemon(CLIENT, {"--launchd"});
  ASSERT_TRUE(qvp_test::waitForFileText(root.path("/var/log/qvpclient.log"), STARTED));
  EXPECT_EQ(root.readFile("/kextload.calls"), root.path("/Library/Extensions/QVPDeviceController.kext") + "\n" +
                                                   root.path("/Library/Extensions/qvpkauth.kext") + "\n");
  // The rest of the installation appears only now, so that the stop finds
  // nothing missing and does not pause to report it.
  qvp_test::installAgentFiles(root);
  daemon.signal(SIGTERM);
  EXPECT_EQ(exitCodeOf(daemon.waitForExit()), 0);
}

const std::vector<std::string> STOP_ORDER = {
    "Stopping the QVP client daemon",
    "the CAP scanners pool has been stopped",
    "Device listener thread exited with code: ",
    "Server communication thread exited with code: ",
    "IPC server thread exited with code: ",
    "Device checker thread exited with code: ",
    "File system events thread exited with code: ",
    "Apple devices thread exited with code: ",
    "Log upload thread exited with code: ",
    "The QVP context is about to be destroyed.",
};

TEST(DaemonStop, TerminateAndInterruptStopInOrderAndExitZero) {
  const struct {
    int signal;
    const char* caught;
  } cases[] = {{SIGTERM, "Terminate signal caught  - 15, SIGTERM"}, {SIGINT, "Terminate signal caught  - 2, SIGTERM"}};
  for (const auto& c : cases) {
    RunningDaemon running;
    auto& [root, log, qvpkauth, daemon] = running;
    ASSERT_TRUE(running.started());
    daemon.signal(c.signal);
    EXPECT_EQ(exitCodeOf(daemon.waitForExit()), 0) << c.caught;
    std::vector<std::string> expected = {c.caught};
    expected.insert(expected.end(), STOP_ORDER.begin(), STOP_ORDER.end());
    expected.push_back("Ended Drelvane");
    expectInOrder(root.logText(), expected);
    // A stop that was asked for is no surprise.
    EXPECT_NE(root.logText().find("INFO   Left the main run loop for the stop"), std::string::npos) << root.logText();
    EXPECT_EQ(root.logText().find("Unexpected"), std::string::npos) << root.logText();
  }
}

// A second TERM or INT while the stop waits (here for a missing installation
// file to be reported) ends the process at once, with a status and an ERROR
// that say the stop did not finish, and leaves no socket of the test control.
TEST(DaemonStop, SecondSignalDuringTheStopEndsAtOnceSayingSoAndRemovesTheTestControlSocket) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    std::string socket;
    std::unique_ptr<qvp_test::EnvironmentSetting> control;
    RunningDaemon running([&](const TempRoot& root) {
      socket = root.path(qvp_test::TEST_CONTROL_SOCKET);
      control.reset(new qvp_test::EnvironmentSetting("QVP_TEST_CONTROL", socket.c_str()));
      unlink(root.path(qvp_test::INSTALLED_LAUNCH_DAEMON).c_str());
    });
    control.reset();
    ASSERT_TRUE(running.started());
    ASSERT_TRUE(qvp_test::waitForFileText(running.log, "The test control serves")) << running.root.logText();
    ASSERT_TRUE(qvp_test::exists(socket));

    running.daemon.signal(signal);
    ASSERT_TRUE(qvp_test::waitForFileText(running.log, "|Installation file missing")) << running.root.logText();
    running.daemon.signal(signal);
    EXPECT_EQ(exitCodeOf(running.daemon.waitForExit(5000)), 128 + signal) << running.root.logText();
    EXPECT_NE(running.root.logText().find("ERROR  Stop cut short by signal " + std::to_string(signal) +
                                          ": ending before the stop finished"),
              std::string::npos)
        << running.root.logText();
    EXPECT_FALSE(qvp_test::exists(socket)) << "the test control's socket outlived the daemon";
  }
}

// Started by anyone but root, the daemon says so on its standard error and ends
// at once, touching nothing.
TEST(DaemonStartup, AnotherUserIsToldItMustRunAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  TempRoot root;
  root.enableLog();
  ASSERT_EQ(chmod(root.dir().c_str(), 0755), 0);
  ASSERT_EQ(chmod(root.path("/tmp").c_str(), 01777), 0);
  const auto result = qvp_test::runToEnd(
      "/bin/sh", {"-c", "exec /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups \"$0\" --launchd 2>&1", CLIENT});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.output, "QvpClient must run as root\n");
  EXPECT_FALSE(root.exists("/tmp/qvpclient.lock"));
  EXPECT_EQ(root.logText(), "");
}

TEST(DaemonStop, UserSignalStopsButKeepsRunningUntilTerminate) {
  RunningDaemon running;
  auto& [root, log, qvpkauth, daemon] = running;
  ASSERT_TRUE(running.started());
  daemon.signal(SIGUSR1);
  ASSERT_TRUE(qvp_test::waitForFileText(log, "The QVP context is about to be destroyed."));
  EXPECT_TRUE(daemon.isRunning());
  expectInOrder(root.logText(), {"SIGUSR1 signal caught  - " + std::to_string(SIGUSR1)});
  expectInOrder(root.logText(), STOP_ORDER);
  // Nothing will end the process but a signal now.
  ASSERT_TRUE(qvp_test::waitForFileText(log, "WARN   Unexpected: returned from the main run loop !"))
      << root.logText();

  daemon.signal(SIGTERM);
  EXPECT_EQ(exitCodeOf(daemon.waitForExit()), 0);
  const std::string text = root.logText();
  // The second stop finds the first done: one stop only, then the end.
  EXPECT_EQ(text.find("Stopping the QVP client daemon"), text.rfind("Stopping the QVP client daemon"));
  expectInOrder(text, {"The QVP context is about to be destroyed.", "Terminate signal caught  - 15, SIGTERM",
                       "INFO   Ended Drelvane"});
}

TEST(DaemonStop, BrokenPipeIsLoggedAndIgnored) {
  RunningDaemon running;
  auto& [root, log, qvpkauth, daemon] = running;
  ASSERT_TRUE(running.started());
  daemon.signal(SIGPIPE);
  ASSERT_TRUE(qvp_test::waitForFileText(log, "WARN   SIGPIPE signal caught  - 13 [")) << root.logText();
  EXPECT_TRUE(daemon.isRunning());
  EXPECT_EQ(root.logText().find("Stopping the QVP client daemon"), std::string::npos);
  daemon.signal(SIGTERM);
  EXPECT_EQ(exitCodeOf(daemon.waitForExit()), 0);
}

}  // namespace
