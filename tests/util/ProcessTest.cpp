#include "src/util/Process.h"

#include <gtest/gtest.h>
#include <libproc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "src/util/ShellCommand.h"
#include "support/TempRoot.h"

namespace {

using qvp_test::TempRoot;
using Clock = std::chrono::steady_clock;

const int DAEMON_SIGNALS[] = {SIGTERM, SIGINT, SIGUSR1, SIGPIPE};

// The test thread blocks and ignores the daemon's signals while it lives, so a
// child that inherited them would show it in /proc/self/status.
class DaemonSignalState {
 public:
  DaemonSignalState() {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int signal : DAEMON_SIGNALS) {
      sigaddset(&blocked, signal);
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigaction(signal, &ignore, &saved_[index(signal)]);
    }
    pthread_sigmask(SIG_BLOCK, &blocked, &savedMask_);
  }
  ~DaemonSignalState() {
    for (const int signal : DAEMON_SIGNALS) sigaction(signal, &saved_[index(signal)], nullptr);
    pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
  }

 private:
  static size_t index(int signal) {
    for (size_t i = 0; i < sizeof(DAEMON_SIGNALS) / sizeof(DAEMON_SIGNALS[0]); ++i) {
      if (DAEMON_SIGNALS[i] == signal) return i;
    }
    return 0;
  }
  struct sigaction saved_[4];
  sigset_t savedMask_;
};

unsigned long long statusMask(const std::string& status, const std::string& field) {
  std::istringstream lines(status);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1), nullptr, 16);
  }
  ADD_FAILURE() << field << " missing from: " << status;
  return ~0ull;
}

// Checks the signal state a started program reported from /proc/self/status.
void expectFreshSignalState(const std::string& status, const char* how) {
  EXPECT_EQ(statusMask(status, "SigBlk"), 0u) << how;
  const unsigned long long ignored = statusMask(status, "SigIgn");
  for (const int signal : DAEMON_SIGNALS) {
    EXPECT_EQ(ignored & (1ull << (signal - 1)), 0u) << how << ": signal " << signal << " is ignored";
  }
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const Clock::time_point end = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

int waitForChild(pid_t pid) {
  int status = -1;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

std::string realDirectory(const TempRoot& root) {
  char resolved[PATH_MAX];
  return realpath(root.dir().c_str(), resolved) != nullptr ? resolved : root.dir();
}

// A copy of /bin/sleep running from an application bundle made below the test
// root; killed when the object goes.
class FakeApplication {
 public:
  FakeApplication(const TempRoot& root, const std::string& bundleName, const std::string& executableName) {
    bundle_ = realDirectory(root) + "/Applications/" + bundleName;
    executable_ = bundle_ + "/Contents/MacOS/" + executableName;
    qvp_test::makeDirectories(bundle_ + "/Contents/MacOS");
    std::filesystem::copy_file("/bin/sleep", executable_);
    const char* const argv[] = {executable_.c_str(), "5", nullptr};
    pid_ = qvp::process::startChildProcess(argv, nullptr);
    // Until execv the child still runs the test program.
    running_ = pid_ > 0 && waitUntil(
                               [this] {
                                 char path[PROC_PIDPATHINFO_MAXSIZE];
                                 return proc_pidpath(pid_, path, sizeof(path)) > 0 && executable_ == path;
                               },
                               std::chrono::milliseconds(1000));
  }
  ~FakeApplication() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitForChild(pid_);
    }
  }
  bool running() const { return running_; }
  const std::string& bundle() const { return bundle_; }
  const std::string& executable() const { return executable_; }

 private:
  std::string bundle_;
  std::string executable_;
  pid_t pid_ = -1;
  bool running_ = false;
};

TEST(Process, EnumerationSeesTheTestProcessWithItsOwner) {
  struct Search {
    pid_t pid;
    bool found;
    unsigned uid;
  } search{getpid(), false, 0};
  EXPECT_TRUE(qvp::process::enumerateProcesses(
      [](const kinfo_proc& process, void* data) {
        auto* wanted = static_cast<Search*>(data);
        if (process.kp_proc.p_pid != wanted->pid) return true;
        wanted->found = true;
        wanted->uid = process.kp_eproc.e_ucred.cr_uid;
        return false;
      },
      &search));
  EXPECT_TRUE(search.found);
  EXPECT_EQ(search.uid, geteuid());
}

TEST(Process, EnumerationStopsWhenTheCallbackSaysSo) {
  int calls = 0;
  EXPECT_TRUE(qvp::process::enumerateProcesses(
      [](const kinfo_proc&, void* data) {
        ++*static_cast<int*>(data);
        return false;
      },
      &calls));
  EXPECT_EQ(calls, 1);
}

TEST(Process, ApplicationIsFoundByBundleOrExecutablePath) {
  TempRoot root;
  FakeApplication application(root, "Fake.app", "Fakeapp");
  ASSERT_TRUE(application.running());
  const std::string applications = realDirectory(root) + "/Applications/";
  struct Case {
    std::string path;
    bool running;
    const char* message;
  };
  const Case cases[] = {
      {application.bundle(), true, "the bundle runs its executable from inside"},
      {application.bundle() + "/", true, "a trailing slash names the same bundle"},
      {application.executable(), true, "the executable's own path"},
      {applications + "Other.app", false, "another bundle"},
      {applications + "Fakeapp.app", false, "a bundle named like the executable elsewhere"},
      {applications + "Fake.app/Contents/MacOS/Other", false, "another executable in the bundle"},
  };
  for (const Case& testCase : cases) {
    EXPECT_EQ(qvp::process::isApplicationRunningByPath(testCase.path, nullptr), testCase.running)
        << testCase.message << ": " << testCase.path;
  }
}

TEST(Process, ApplicationSearchHonoursTheOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs to run as root";
  TempRoot root;
  FakeApplication application(root, "Fake.app", "Fakeapp");
  ASSERT_TRUE(application.running());
  const unsigned rootUid = 0;
  const unsigned otherUid = 65534;
  EXPECT_TRUE(qvp::process::isApplicationRunningByPath(application.bundle(), &rootUid));
  EXPECT_FALSE(qvp::process::isApplicationRunningByPath(application.bundle(), &otherUid));
  EXPECT_FALSE(qvp::process::isApplicationRunningByPath(application.executable(), &otherUid));
}

TEST(Process, ExecutableNamesBeyondSixteenCharactersAreNeverFound) {
  struct Case {
    const char* name;
    bool found;
  };
  const Case cases[] = {{"SixteenCharsName", true}, {"SeventeenCharName", false}};
  for (const Case& testCase : cases) {
    TempRoot root;
    FakeApplication application(root, std::string(testCase.name) + ".app", testCase.name);
    ASSERT_TRUE(application.running()) << testCase.name;
    EXPECT_EQ(qvp::process::isApplicationRunningByPath(application.bundle(), nullptr), testCase.found)
        << testCase.name;
    EXPECT_EQ(qvp::process::isApplicationRunningByPath(application.executable(), nullptr), testCase.found)
        << testCase.name;
  }
}

TEST(Process, DetachedStartOfAMissingProgramFails) {
  TempRoot root;
  const std::string missing = root.path("/usr/bin/absent");
  const char* const argv[] = {missing.c_str(), nullptr};
  EXPECT_FALSE(qvp::process::startDetached(argv));
}

TEST(Process, DetachedStartOfANonExecutableFileFails) {
  TempRoot root;
  root.writeFile("/usr/bin/plain", "#!/bin/sh\nexit 0\n", 0644);
  const std::string plain = root.path("/usr/bin/plain");
  const char* const argv[] = {plain.c_str(), nullptr};
  EXPECT_FALSE(qvp::process::startDetached(argv));
}

TEST(Process, DetachedStartReturnsOnceExecutedWithoutWaiting) {
  TempRoot root;
  root.writeFile("/usr/bin/late", "#!/bin/sh\nsleep 0.3\ntouch \"$1\"\n", 0755);
  const std::string program = root.path("/usr/bin/late");
  const std::string marker = root.path("/tmp/done");
  const char* const argv[] = {program.c_str(), marker.c_str(), nullptr};
  const Clock::time_point start = Clock::now();
  EXPECT_TRUE(qvp::process::startDetached(argv));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(250));
  EXPECT_FALSE(root.exists("/tmp/done"));
  // The program is no child of ours: nothing is left to reap.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  qvp_test::makeDirectories(root.path("/tmp"));
  EXPECT_TRUE(waitUntil([&root] { return root.exists("/tmp/done"); }, std::chrono::milliseconds(1500)));
}

TEST(Process, ChildOutputIsAppendedToAnExistingFile) {
  TempRoot root;
  root.writeFile("/tmp/child.out", "earlier\n");
  const std::string output = root.path("/tmp/child.out");
  const char* const argv[] = {"/bin/sh", "-c", "echo out; echo err >&2; exit 4", nullptr};
  const pid_t child = qvp::process::startChildProcess(argv, output.c_str());
  ASSERT_GT(child, 0);
  const int status = waitForChild(child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 4);
  EXPECT_EQ(root.readFile("/tmp/child.out"), "earlier\nout\nerr\n");
}

TEST(Process, ChildOutputFileIsCreatedWhenMissing) {
  TempRoot root;
  qvp_test::makeDirectories(root.path("/tmp"));
  const std::string output = root.path("/tmp/new.out");
  const char* const argv[] = {"/bin/echo", "hello", nullptr};
  const pid_t child = qvp::process::startChildProcess(argv, output.c_str());
  ASSERT_GT(child, 0);
  waitForChild(child);
  EXPECT_EQ(root.readFile("/tmp/new.out"), "hello\n");
}

TEST(Process, ChildThatCannotExecuteExitsWith255) {
  TempRoot root;
  const std::string missing = root.path("/usr/bin/absent");
  const char* const argv[] = {missing.c_str(), nullptr};
  const pid_t child = qvp::process::startChildProcess(argv, nullptr);
  ASSERT_GT(child, 0);
  const int status = waitForChild(child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
}

TEST(Process, StartedProgramsDoNotInheritTheDaemonsSignals) {
  TempRoot root;
  qvp_test::makeDirectories(root.path("/tmp"));
  DaemonSignalState daemonSignals;

  std::string fromShell;
  EXPECT_EQ(qvp::runSynchronousShellCommand("exec cat /proc/self/status",
                                            [&fromShell](const char* piece) { fromShell += piece; }),
            0);
  expectFreshSignalState(fromShell, "shell command");

  std::string fromArguments;
  const char* const cat[] = {"/bin/cat", "/proc/self/status", nullptr};
  EXPECT_EQ(qvp::runSynchronousCommand(cat, [&fromArguments](const char* piece) { fromArguments += piece; }), 0);
  expectFreshSignalState(fromArguments, "argument command");

  const std::string childOutput = root.path("/tmp/child.status");
  const pid_t child = qvp::process::startChildProcess(cat, childOutput.c_str());
  ASSERT_GT(child, 0);
  waitForChild(child);
  expectFreshSignalState(root.readFile("/tmp/child.status"), "child process");

  const std::string script = "cat /proc/self/status > '" + root.path("/tmp/detached.part") + "' && mv '" +
                             root.path("/tmp/detached.part") + "' '" + root.path("/tmp/detached.status") + "'";
  const char* const detached[] = {"/bin/sh", "-c", script.c_str(), nullptr};
  EXPECT_TRUE(qvp::process::startDetached(detached));
  ASSERT_TRUE(waitUntil([&root] { return root.exists("/tmp/detached.status"); }, std::chrono::milliseconds(1000)));
  expectFreshSignalState(root.readFile("/tmp/detached.status"), "detached process");
}

TEST(Process, ApplicationStartsAsUserThroughSudoWithUnchangedArguments) {
  TempRoot root;
  root.writeFile("/usr/bin/sudo", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$0.args\"\n", 0755);
  const std::string path = "/Applications/It's \"my\" app $(touch x).app";
  EXPECT_TRUE(qvp::process::startApplicationAsUser(path, 501));
  EXPECT_EQ(root.readFile("/usr/bin/sudo.args"),
            "[-u]\n[#501]\n[" + root.path("/usr/bin/open") + "]\n[" + path + "]\n");
}

TEST(Process, ApplicationStartFailsWhenTheLaunchFails) {
  TempRoot root;
  EXPECT_FALSE(qvp::process::startApplicationAsUser("/Applications/Tovmira.app", 501)) << "sudo missing";
  root.writeFile("/usr/bin/sudo", "#!/bin/sh\nexit 1\n", 0755);
  EXPECT_FALSE(qvp::process::startApplicationAsUser("/Applications/Tovmira.app", 501)) << "sudo fails";
}

}  // namespace
