#include "support/NetworkNamespace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "support/ChildProcess.h"

namespace qvp_test {

namespace {

// The child's exit code and the start of its output when it could not enter the
// namespaces.
const int REFUSED_EXIT_CODE = 77;
const char REFUSED_MARKER[] = "namespaces refused: ";
const char IP_TOOL[] = "/sbin/ip";

bool writeProcFile(const char* path, const std::string& text) {
  std::ofstream file(path);
  file << text;
  file.flush();
  return static_cast<bool>(file);
}

// Empty on success, else why the namespaces were refused.
std::string enterNamespaces() {
  const uid_t user = geteuid();
  const gid_t group = getegid();
  if (user == 0) {
    if (unshare(CLONE_NEWNET) != 0) return std::string("unshare(CLONE_NEWNET): ") + strerror(errno);
    return std::string();
  }
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    return std::string("unshare(CLONE_NEWUSER | CLONE_NEWNET): ") + strerror(errno);
  }
  if (!writeProcFile("/proc/self/setgroups", "deny") ||
      !writeProcFile("/proc/self/uid_map", "0 " + std::to_string(user) + " 1\n") ||
      !writeProcFile("/proc/self/gid_map", "0 " + std::to_string(group) + " 1\n")) {
    return "cannot map the test user to root in a new user namespace";
  }
  return std::string();
}

std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got > 0) {
      text.append(buffer, static_cast<size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      return text;
    }
  }
}

}  // namespace

NamespaceRun runInNetworkNamespace(const std::function<void()>& body) {
  NamespaceRun run;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) {
    run.entered = true;
    run.output = std::string("pipe: ") + strerror(errno);
    return run;
  }
  fflush(stdout);
  fflush(stderr);
  const pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    dup2(pipeFds[1], STDOUT_FILENO);
    dup2(pipeFds[1], STDERR_FILENO);
    close(pipeFds[1]);
    const std::string refusal = enterNamespaces();
    if (!refusal.empty()) {
      printf("%s%s", REFUSED_MARKER, refusal.c_str());
      fflush(stdout);
      _exit(REFUSED_EXIT_CODE);
    }
    body();
    fflush(stdout);
    fflush(stderr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  close(pipeFds[1]);
  if (child < 0) {
    close(pipeFds[0]);
    run.entered = true;
    run.output = std::string("fork: ") + strerror(errno);
    return run;
  }
  run.output = readAll(pipeFds[0]);
  close(pipeFds[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (run.exitCode == REFUSED_EXIT_CODE && run.output.compare(0, strlen(REFUSED_MARKER), REFUSED_MARKER) == 0) {
    run.refusal = "private network namespaces are refused here: " + run.output.substr(strlen(REFUSED_MARKER));
    return run;
  }
  run.entered = true;
  return run;
}

int runIp(const std::vector<std::string>& arguments, std::string* output) {
  const RunResult result = runToEnd(IP_TOOL, arguments);
  if (output != nullptr) *output = result.output;
  return result.exitCode;
}

bool addLinkPair(const std::string& name, const std::string& peer) {
  return runIp({"link", "add", name, "type", "veth", "peer", "name", peer}) == 0;
}

bool addRunningLink(const std::string& name, const std::string& peer, const std::string& address) {
  return addLinkPair(name, peer) && runIp({"addr", "add", address, "dev", name}) == 0 &&
         runIp({"link", "set", name, "up"}) == 0 && runIp({"link", "set", peer, "up"}) == 0;
}

bool addHostAdapters(const TempRoot& root) {
  root.writeFile(INTERFACE_KINDS_FILE, "qeth0 2 0x3\nqwifi0 3 0\nqmodem0 2 0\nqeth1 0 0\nqwifi1 0 0\nqmodem1 0 0\n");
  return addRunningLink("qeth0", "qeth1", "10.71.0.1/24") && addRunningLink("qwifi0", "qwifi1", "10.72.0.1/24") &&
         addRunningLink("qmodem0", "qmodem1", "10.73.0.1/24");
}

bool linkIsUp(const std::string& name) {
  std::string links;
  if (runIp({"-o", "link", "show", "dev", name}, &links) != 0) return false;
  // "2: a0@a1: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu ..."
  const size_t open = links.find('<');
  const size_t close = links.find('>', open);
  if (open == std::string::npos || close == std::string::npos) return false;
  const std::string flags = "," + links.substr(open + 1, close - open - 1) + ",";
  return flags.find(",UP,") != std::string::npos;
}

}  // namespace qvp_test
