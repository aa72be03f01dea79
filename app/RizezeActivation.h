#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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
// connections would be redirected into it again.
//
// The proxy is the daemon's own child and nothing else: the redirection is
// loaded only once that child listens on each of its ports and nobody else
// does, and it is removed before the proxy stops or as soon as it ends on its
// own, so that traffic never goes to a closed port or to another user's
// process. While network DLP is on, a proxy that ended on its own, and every
// start that failed, whatever its cause (a program missing, the authority, a
// port held by someone else, a proxy that did not listen, the redirection), is
// tried again. An outage lasts from its first failure until a proxy served,
// redirected to, for a while (60 s) with no failure in between, judged when
// the proxy ends, when it is stopped on purpose (a re-activation, a failed
// redirection) and at each failure; each outage is tried again after 1, 2, 4
// ... 60 s from its first wait, and each of its causes is logged at ERROR and
// reported to the server (an integrity-failure event) once; a port held by
// someone else once for each port and user holding it. A removal that fails
// (the redirection, or the whole installation) is never taken for done: it is
// told once, tried again with the same waits until it is done, and kept on
// disk for the next start. Each call blocks for the tool's runs (each ended
// after 2 minutes; a removal's after two thirds of a deactivation's budget)
// and the waits below; the network-DLP event queue runs them one at a time.

// Checks that the three programs are in place, then runs the activate action.
// False when one is missing or not safe to run as root, or the action failed;
// network DLP then stays wanted and is tried again.
bool rizeze_activate(rizeze::ActivationFlags flags);
bool rizeze_deactivate(rizeze::ActivationFlags flags);

// Activation: installs the certificate authority and its trust (up to three
// runs of the setup tool), writes the proxy's default settings when it has none,
// restarts the proxy when the interfaces or its settings changed (the new one
// starts the moment the old one ended), starts it when none runs, waits until it
// listens and then loads the redirection at once. False when a step failed;
// nothing is then redirected, and the start is tried again while network DLP
// stays on.
// Deactivation: removes the redirection (and the authority with
// "uninstallCerts"), then stops the proxy, all within one budget (6 s); no try
// to bring the proxy up waits any more. False when the removal failed or ran
// out of time: it is told, tried again and kept for the next start.
bool rizeze_install_action(rizeze::SetupAction action, rizeze::ActivationFlags flags);

// The daemon unloads network DLP: a deactivation with `flags`, then its end as
// rizeze_shutdown, all within one deactivation's budget, well under the time
// the system gives the daemon to stop.
void rizeze_unload(rizeze::ActivationFlags flags);

// Makes good what a daemon that ended abruptly left behind, before anything else
// of network DLP runs: a proxy it recorded that still runs as root the proxy's
// program is ended (TERM, then KILL after 5 s), and so is a root process of the
// proxy's program that holds the proxy's ports whatever the record says (it
// may be lost); the agent's redirection and its reference on the packet filter
// are removed whatever the record says, and the whole installation when an
// earlier daemon could not remove it, unless network DLP is wanted
// (`networkDlpWanted`). A removal that fails here is told and tried again.
void rizeze_reconcile(bool networkDlpWanted = false);

// Network DLP ends with the daemon, within one deactivation's budget: no try
// waits or runs any more, a proxy still running is stopped after its
// redirection went, and the threads that watched and restarted it are joined.
// What could not be removed stays on disk for the next start. A later
// activation starts afresh.
void rizeze_shutdown();

// What the activation takes from its surroundings.
struct RizezeActivationEnvironment {
  // The folder of the programs, with a trailing '/'; empty when unknown.
  std::function<std::string()> programFolder;
  // Waits: 3 s before a setup run after the interfaces changed, 20 ms between
  // checks that the proxy listens and 100 ms between checks that an earlier
  // run's proxy ended (up to 5 s).
  std::function<void(std::chrono::milliseconds)> pause;
  // How long a new proxy may take to listen on its ports at a first start: 5 s;
  // each try after a failed start allows twice as long, up to 60 s.
  std::chrono::milliseconds listenTime{0};
  // How long one run of the setup tool may take: 120 s.
  std::chrono::milliseconds setupRunLimit{0};
  // Whether the daemon stops: a run of the setup tool that installs is then
  // ended at once. The daemon's stop flag.
  std::function<bool()> stopping;
  // The wait before the given try (0 first) to bring the proxy up while network
  // DLP is on: 1 s, doubling up to 60 s.
  std::function<std::chrono::milliseconds(int attempt)> restartDelay;
  // How long a proxy must serve, redirected to, with no failure for the outage
  // before it to be over: 60 s.
  std::chrono::milliseconds steadyRun{0};
  // How long a whole deactivation (the removal's runs, then the proxy's stop)
  // may take: 6 s; each removal run gets two thirds of it at most.
  std::chrono::milliseconds deactivationBudget{0};
  // Reports a state the administrator must see to the server, as an
  // integrity-failure event whose text is "item|detail"; the daemon's events log.
  std::function<void(const std::string& text)> reportIntegrityFailure;
  // The proxy's ports for plain web, web over TLS, mail over TLS and other mail,
  // where the redirection sends them; empty for 27080, 27443, 27445 and 27444.
  std::vector<uint16_t> proxyPorts;
};

// Replaces the program folder, the waits, the limits, the report and the ports;
// an empty member restores the daemon's own (its executable's folder, sleeping,
// the times above, the daemon's stop flag, the events log, the fixed ports).
void setRizezeActivationEnvironmentForTesting(const RizezeActivationEnvironment& environment);

}  // namespace qvp
