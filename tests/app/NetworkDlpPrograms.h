#pragma once
// The programs that network DLP runs, in a private program folder below a test's
// root: the setup tool `trelvik` played by a recording script (it records its
// argument and exits with the status the test chose), an empty "libevent.dylib"
// and a copy of the compiled proxy stand-in "sslsplit"
// (tests/support/programs/ProxyStandIn.cpp), which tells each start in a file
// beside it, and listens on the ports of its command line: four free ports of
// the test's own, so that tests run side by side. The activation finds them
// there and its waits are recorded and cut short; a run of the setup tool may be
// held until the test lets it go; what it reports to the server is recorded. When the object goes,
// network DLP ends as with the daemon (its threads joined, so none outlives the
// test), and every proxy started from the folder is ended by its pid.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "app/RizezeActivation.h"
#include "app/RizezePendingRemoval.h"
#include "app/RizezeProxyRecord.h"
#include "src/util/ProgramLocation.h"
#include "db/DbTestSupport.h"
#include "support/FileProbes.h"
#include "support/RecordingTool.h"
#include "support/TempRoot.h"
#include "support/WaitUntil.h"

namespace qvp_test {

// The program folder as the agent sees it below the root.
inline constexpr char NETWORK_DLP_FOLDER[] = "/Applications/Drelvane.app/Contents/MacOS/";
inline constexpr char SETUP_TOOL_PATH[] = "/Applications/Drelvane.app/Contents/MacOS/trelvik";
inline constexpr char PROXY_SETTINGS_FILE[] = "/etc/qvp/rizeze/rizeze_settings.json";

// One start of the proxy stand-in: its pid and its argument vector.
struct ProxyStart {
  pid_t pid = 0;
  std::vector<std::string> arguments;
};

// True while `pid` is a live process (not one that ended and waits to be reaped).
inline bool processIsAlive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  const size_t nameEnd = text.rfind(')');
  return nameEnd != std::string::npos && nameEnd + 2 < text.size() && text[nameEnd + 2] != 'Z' &&
         text[nameEnd + 2] != 'X';
}

// What the descriptors of process `pid` lead to ("/dev/null", "socket:[...]").
inline std::vector<std::string> openDescriptorsOf(pid_t pid) {
  std::vector<std::string> targets;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* descriptors = opendir(folder.c_str());
  if (descriptors == nullptr) return targets;
  while (dirent* entry = readdir(descriptors)) {
    if (entry->d_name[0] == '.') continue;
    char target[4096];
    const ssize_t length = readlink((folder + "/" + entry->d_name).c_str(), target, sizeof(target) - 1);
    if (length > 0) targets.emplace_back(target, static_cast<size_t>(length));
  }
  closedir(descriptors);
  return targets;
}

class NetworkDlpPrograms {
 public:
  // The proxy's own ports, as the daemon uses them, are for a test in a private
  // network namespace; any other takes free ports of its own.
  enum class Ports { FREE, THE_DAEMONS };

  explicit NetworkDlpPrograms(const TempRoot& root, Ports ports = Ports::FREE)
      : root_(root), setupTool_(root, SETUP_TOOL_PATH) {
    root_.writeFile(std::string(NETWORK_DLP_FOLDER) + "libevent.dylib", "");
    copyProxyStandIn(proxyPath());
    // The folder of settings that the real setup tool makes.
    makeDirectories(root_.path("/etc/qvp/rizeze"));
    qvp::RizezeActivationEnvironment environment;
    environment.programFolder = [folder = folder()] { return folder; };
    auto pauses = pauses_;
    environment.pause = [pauses](std::chrono::milliseconds wait) {
      {
        std::lock_guard<std::mutex> guard(pauses->mutex);
        pauses->requested.push_back(wait.count());
      }
      std::this_thread::sleep_for(std::min(wait, std::chrono::milliseconds(100)));
    };
    environment.restartDelay = [this, pauses](int restart) {
      const bool redirected = redirectionLoaded();
      std::lock_guard<std::mutex> guard(pauses->mutex);
      pauses->restarts.push_back(restart);
      pauses->redirectedAtRestarts.push_back(redirected);
      return pauses->tryDelay;
    };
    environment.reportIntegrityFailure = [pauses](const std::string& text) {
      std::lock_guard<std::mutex> guard(pauses->mutex);
      pauses->reports.push_back(text);
    };
    if (ports == Ports::FREE) environment.proxyPorts = freePorts(4);
    ports_ = ports == Ports::FREE ? environment.proxyPorts : std::vector<uint16_t>{27080, 27443, 27445, 27444};
    environment_ = environment;
    qvp::setRizezeActivationEnvironmentForTesting(environment);
  }

  ~NetworkDlpPrograms() {
    releaseSetupRuns();
    qvp::rizeze_shutdown();
    qvp::setRizezeActivationEnvironmentForTesting(qvp::RizezeActivationEnvironment());
    endEveryProxy();
  }

  // Changes the activation's surroundings from now on.
  void changeEnvironment(const std::function<void(qvp::RizezeActivationEnvironment&)>& change) {
    change(environment_);
    qvp::setRizezeActivationEnvironmentForTesting(environment_);
  }

  // From now on each try to bring the proxy up waits `delay` (10 ms until then);
  // a long one keeps the tries out of a test about a single action.
  void triesWait(std::chrono::milliseconds delay) const {
    std::lock_guard<std::mutex> guard(pauses_->mutex);
    pauses_->tryDelay = delay;
  }

  // The integrity-failure texts reported to the server, in order.
  std::vector<std::string> integrityReports() const {
    std::lock_guard<std::mutex> guard(pauses_->mutex);
    return pauses_->reports;
  }

  // The proxy's ports in this test: plain web, web over TLS, mail over TLS, other mail.
  const std::vector<uint16_t>& ports() const { return ports_; }

  // Whether the packet filter redirects to the proxy now, as the setup tool's
  // runs left it: loaded by an install, removed by a reset or an uninstall.
  bool redirectionLoaded() const {
    bool loaded = false;
    for (const std::string& run : setupRuns()) {
      if (run == "--provision-pf" || run == "--install") loaded = true;
      if (run == "--reset-pf" || run == "--uninstall") loaded = false;
    }
    return loaded;
  }

  // What the removal that did not complete left for the next start to do
  // ("--reset-pf" or "--uninstall"); empty when nothing is left.
  static std::string pendingRemoval() {
    std::string text = contentOf(qvp::pendingRemovalRecordPath());
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  // The proxy the daemon recorded on disk; 0 when none is.
  static pid_t recordedProxy() {
    qvp::ProxyRecord record;
    return qvp::readProxyRecord(record) ? record.pid : 0;
  }

  // Restarts of a proxy that ended by itself, by number (0 first), as the
  // activation asked for their waits.
  std::vector<int> restarts() const {
    std::lock_guard<std::mutex> guard(pauses_->mutex);
    return pauses_->restarts;
  }
  // Whether the redirection was loaded as each restart began its wait.
  std::vector<bool> redirectedAtRestarts() const {
    std::lock_guard<std::mutex> guard(pauses_->mutex);
    return pauses_->redirectedAtRestarts;
  }

  NetworkDlpPrograms(const NetworkDlpPrograms&) = delete;
  NetworkDlpPrograms& operator=(const NetworkDlpPrograms&) = delete;

  // The folder as the activation gets it: the real path, with its trailing '/'.
  std::string folder() const { return root_.path(NETWORK_DLP_FOLDER); }
  std::string proxyPath() const { return folder() + "sslsplit"; }

  const RecordingTool& setupTool() const { return setupTool_; }
  // The setup tool's argument of each run, in order.
  std::vector<std::string> setupRuns() const { return setupTool_.calls(); }
  // Runs of the setup tool with `argument` exit with `status` from now on.
  void setupExits(const std::string& argument, int status) const { setupTool_.answer(argument, "", status); }

  // From now on each proxy stand-in ends `milliseconds` after it began to listen.
  void proxyEndsAfter(int milliseconds) const {
    root_.writeFile(std::string(NETWORK_DLP_FOLDER) + "sslsplit.end-after-ms", std::to_string(milliseconds));
  }
  // From now on each proxy stand-in waits `milliseconds` before it listens;
  // 0 listens at once again.
  void proxyListensAfter(int milliseconds) const {
    root_.writeFile(std::string(NETWORK_DLP_FOLDER) + "sslsplit.listen-after-ms", std::to_string(milliseconds));
  }
  // From now on the proxy stand-in ignores hang-ups: only a kill ends it.
  void proxyIgnoresHangUps() const { root_.writeFile(std::string(NETWORK_DLP_FOLDER) + "sslsplit.ignore-hup", ""); }
  // A proxy that never shows in the process table under its path: a script runs
  // as its interpreter. It records its start (pid and arguments) and ends.
  void proxyIsAScript() const {
    const std::string script =
        "#!/bin/sh\n"
        "line=\"$$\t$0\"\n"
        "for argument in \"$@\"; do line=\"$line\t$argument\"; done\n"
        "printf '%s\\n' \"$line\" >> \"$0.starts\"\n";
    // Renamed into place: the running program's file cannot be written.
    root_.writeFile(std::string(NETWORK_DLP_FOLDER) + "sslsplit.fresh", script, 0755);
    ASSERT_EQ(rename(root_.path(std::string(NETWORK_DLP_FOLDER) + "sslsplit.fresh").c_str(), proxyPath().c_str()), 0);
  }

  // The compiled stand-in again, after proxyIsAScript.
  void proxyIsTheStandIn() const {
    const std::string path = proxyPath();
    const std::string fresh = path + ".fresh";
    copyProxyStandIn(fresh);
    ASSERT_EQ(rename(fresh.c_str(), path.c_str()), 0) << path;
  }

  std::vector<ProxyStart> proxyStarts() const {
    std::vector<ProxyStart> starts;
    std::istringstream lines(contentOf(proxyPath() + ".starts"));
    std::string line;
    while (std::getline(lines, line)) {
      ProxyStart start;
      std::istringstream fields(line);
      std::string field;
      if (!std::getline(fields, field, '\t')) continue;
      start.pid = static_cast<pid_t>(atol(field.c_str()));
      while (std::getline(fields, field, '\t')) start.arguments.push_back(field);
      starts.push_back(start);
    }
    return starts;
  }
  bool waitForProxyStarts(size_t count) const {
    return waitUntil([&] { return proxyStarts().size() >= count; });
  }
  // The pids of the proxies started from the folder that still run.
  std::vector<pid_t> runningProxies() const {
    std::vector<pid_t> running;
    for (const ProxyStart& start : proxyStarts()) {
      if (runsTheProxy(start.pid)) running.push_back(start.pid);
    }
    return running;
  }

  // The waits the activation asked for, in milliseconds, in order.
  std::vector<long> pauses() const {
    std::lock_guard<std::mutex> guard(pauses_->mutex);
    return pauses_->requested;
  }

  // From now on each run of the setup tool with `argument` waits, before it
  // does anything, until `releaseSetupRuns`, so a test holds the thread that
  // runs an action at a known point.
  void holdSetupRuns(const std::string& argument) const {
    const std::string tool = root_.path(SETUP_TOOL_PATH);
    if (!root_.exists(std::string(SETUP_TOOL_PATH) + ".recording")) {
      // Linked, not renamed, and the new one renamed into place: an action
      // may be starting the tool now, and its path is never missing.
      ASSERT_EQ(link(tool.c_str(), (tool + ".recording").c_str()), 0);
      root_.writeFile(std::string(SETUP_TOOL_PATH) + ".fresh",
                      "#!/bin/sh\n"
                      "if [ \"$1\" = \"$(cat \"$0.hold\" 2>/dev/null)\" ]; then\n"
                      "  : > \"$0.held\"\n"
                      "  while [ -e \"$0.hold\" ]; do sleep 0.02; done\n"
                      "fi\n"
                      "exec \"$0.recording\" \"$@\"\n",
                      0755);
      ASSERT_EQ(rename((tool + ".fresh").c_str(), tool.c_str()), 0);
    }
    // A run held before was let go: the next one to hold is waited for.
    unlink((root_.path(SETUP_TOOL_PATH) + ".held").c_str());
    root_.writeFile(std::string(SETUP_TOOL_PATH) + ".hold", argument);
  }
  void releaseSetupRuns() const {
    unlink((root_.path(SETUP_TOOL_PATH) + ".hold").c_str());
  }
  // Whether a run came to its hold within `timeoutMs`.
  bool waitUntilASetupRunIsHeld(int timeoutMs = 20000) const {
    return waitUntil([&] { return root_.exists(std::string(SETUP_TOOL_PATH) + ".held"); }, timeoutMs);
  }

 private:
  // Ports that no one listens on now: the system's choice for sockets bound to
  // port 0, all held until each is known so that they differ.
  static std::vector<uint16_t> freePorts(size_t count) {
    std::vector<int> sockets;
    std::vector<uint16_t> ports;
    for (size_t index = 0; index < count; ++index) {
      const int listener = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address;
      memset(&address, 0, sizeof(address));
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof(address);
      if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
          getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "no free port: " << strerror(errno);
      }
      sockets.push_back(listener);
      ports.push_back(ntohs(address.sin_port));
    }
    for (const int listener : sockets) close(listener);
    return ports;
  }

  struct Pauses {
    std::mutex mutex;
    std::chrono::milliseconds tryDelay{10};
    std::vector<int> restarts;
    std::vector<bool> redirectedAtRestarts;
    std::vector<long> requested;
    std::vector<std::string> reports;
  };

  bool runsTheProxy(pid_t pid) const {
    char executable[4096];
    const ssize_t length =
        readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), executable, sizeof(executable) - 1);
    if (length <= 0 || !processIsAlive(pid)) return false;
    return std::string(executable, static_cast<size_t>(length)) == proxyPath();
  }

  void copyProxyStandIn(const std::string& destination) const {
    const std::string source = qvp::getProgramPath() + "sslsplit";
    ASSERT_EQ(access(source.c_str(), X_OK), 0) << source << " is built with the tests";
    {
      std::ifstream in(source, std::ios::binary);
      std::ofstream out(destination, std::ios::binary | std::ios::trunc);
      out << in.rdbuf();
    }
    ASSERT_EQ(chmod(destination.c_str(), 0755), 0) << destination;
  }

  // Kills again until none is left: a proxy still between its fork and its exec
  // when first looked at becomes one only later, slowly on a loaded machine.
  void endEveryProxy() const {
    EXPECT_TRUE(waitUntil(
        [&] {
          for (const ProxyStart& start : proxyStarts()) {
            if (runsTheProxy(start.pid)) kill(start.pid, SIGKILL);
          }
          return runningProxies().empty();
        },
        15000))
        << "a proxy survived its kill";
  }

  const TempRoot& root_;
  RecordingTool setupTool_;
  std::vector<uint16_t> ports_;
  qvp::RizezeActivationEnvironment environment_;
  std::shared_ptr<Pauses> pauses_ = std::make_shared<Pauses>();
};

// A private root with logging on and the network-DLP programs in their folder.
struct NetworkDlpRoot {
  TempRoot root;
  std::string logFile = root.enableLog();
  NetworkDlpPrograms programs{root};

  std::string log() const { return root.logText(); }
  size_t logCount(const std::string& text) const { return countOf(log(), text); }
  std::string inFolder(const std::string& name) const { return std::string(NETWORK_DLP_FOLDER) + name; }
};

}  // namespace qvp_test
