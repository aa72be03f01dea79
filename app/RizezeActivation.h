#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace rizeze {

// What the setup tool is run for.
enum SetupAction {
  Deactivate = 0,
  Activate = 1,
};

// Why an action runs (a bit set).
enum ActivationFlags : unsigned {
  NoFlags = 0,
  // The network interfaces changed: wait before each run of the setup tool, and
  // restart the proxy.
  NetworkChanged = 1,
  // The proxy's settings changed: restart the proxy.
  PolicyChanged = 2,
  // A deactivation also removes the certificate authority and its trust, not
  // only the redirection.
  UninstallCerts = 4,
};

inline ActivationFlags operator|(ActivationFlags left, ActivationFlags right) {
  return static_cast<ActivationFlags>(static_cast<unsigned>(left) | static_cast<unsigned>(right));
}

}  // namespace rizeze

namespace qvp {

// Network DLP on and off: the setup tool `trelvik` installs or removes the
// certificate authority and the packet-filter redirection, and the daemon starts,
// watches and stops the intercepting proxy that the redirection feeds. Both lie
// with "libevent.dylib" in the daemon's program folder and run as root, as the
// daemon does: a proxy of another user would be refused its verdicts and its own
// connections would be redirected into it again. Each call blocks for the tool's
// runs and the waits below; the network-DLP event queue runs them one at a time.

// Checks that the three programs are in place, then runs the activate action.
// False when one is missing or not safe to run as root, or the action failed.
bool rizeze_activate(rizeze::ActivationFlags flags);
bool rizeze_deactivate(rizeze::ActivationFlags flags);

// Runs the setup tool (up to three times), writes the proxy's default settings
// after a successful activation when it has none, stops the running proxies when
// deactivating or restarting, and on activation starts the proxy and watches it
// come up, rolling the action back when it does not. False when the setup tool
// failed every run, or the proxy was not started.
bool rizeze_install_action(rizeze::SetupAction action, rizeze::ActivationFlags flags);

// What the activation takes from its surroundings.
struct RizezeActivationEnvironment {
  // The folder of the programs, with a trailing '/'; empty when unknown.
  std::function<std::string()> programFolder;
  // Waits: 3 s before a setup run after the interfaces changed, 400 ms after each
  // signal to running proxies and 300 ms between checks for the new proxy.
  std::function<void(std::chrono::milliseconds)> pause;
};

// Replaces the program folder and the waits; an empty member restores the
// daemon's own (its executable's folder, sleeping).
void setRizezeActivationEnvironmentForTesting(const RizezeActivationEnvironment& environment);

}  // namespace qvp
