#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/TempRoot.h"

namespace qvp_test {

// Runs a test body in a forked child that has a private network namespace of its
// own, so the body may create, switch and remove network links without touching
// the host's. As root the child only unshares the network namespace; otherwise it
// also enters a new user namespace in which the test user is root. The body's
// failures (gtest assertions) end the child with a non-zero exit code; everything
// it printed comes back to the parent.
struct NamespaceRun {
  bool entered = false;     // false when the system refused the namespaces
  std::string refusal;      // why, when not entered
  int exitCode = -1;        // the child's exit code (0: the body passed)
  std::string output;       // the child's standard output and error
};
NamespaceRun runInNetworkNamespace(const std::function<void()>& body);

// Runs "ip" with `arguments` (in the caller's namespaces); its exit code, with
// its output in `output` when given.
int runIp(const std::vector<std::string>& arguments, std::string* output = nullptr);

// Adds a link pair that exists in any network namespace: a veth pair `name` and
// `peer` (the "dummy" link type needs a kernel module that may be missing). True
// when `ip` made it.
bool addLinkPair(const std::string& name, const std::string& peer);

// Adds a veth pair with both ends up, so that `name` is up and running, and
// gives `name` the IPv4 address `address` ("10.71.0.1/24"). True when `ip` did.
bool addRunningLink(const std::string& name, const std::string& peer, const std::string& address);

// The file under the platform root that gives the kinds of interfaces (see
// <sys/sockio.h>): one line per interface, "name functional-type capabilities".
const char INTERFACE_KINDS_FILE[] = "/var/run/qvp-network-interfaces";

// The host's adapters as the device checker sees them: wired Ethernet "qeth0",
// Wi-Fi "qwifi0" and a modem "qmodem0", each up and running with an IPv4
// address, their kinds written to `root`'s table (their peers "qeth1",
// "qwifi1" and "qmodem1" are of no kind). True when all were made.
bool addHostAdapters(const TempRoot& root);

// Whether `ip -o link` shows `name` with the UP flag.
bool linkIsUp(const std::string& name);

}  // namespace qvp_test

// In a test body: runs `body` in a private network namespace, skips the test
// when namespaces are refused, and fails it with the child's output when the
// body failed there.
#define QVP_IN_NETWORK_NAMESPACE(body)                                                        \
  do {                                                                                        \
    const ::qvp_test::NamespaceRun qvpNamespaceRun = ::qvp_test::runInNetworkNamespace(body); \
    if (!qvpNamespaceRun.entered) GTEST_SKIP() << qvpNamespaceRun.refusal;                    \
    EXPECT_EQ(qvpNamespaceRun.exitCode, 0) << "in the network namespace:\n"                   \
                                           << qvpNamespaceRun.output;                         \
  } while (false)
