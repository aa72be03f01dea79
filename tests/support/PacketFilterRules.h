#pragma once
// Reads a rules text of the agent's packet-filter anchor the way pf would for
// the few rule forms it holds: where redirected connections go and whose
// listeners may receive them.

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace qvp_test {

// The listener ports that the text's `rdr` rules send connections to, each once,
// in order.
std::vector<uint16_t> redirectedPorts(const std::string& rules);

// Whether a connection redirected to `port` would reach a listener of user
// `uid` there: an `rdr pass` skips the filter rules, so it always would;
// otherwise the first `quick` filter rule for incoming connections that matches
// the redirection's tag and port decides (a `user` condition names the
// listener's owner, "root" being 0), and with none pf passes it.
bool redirectedTrafficReaches(const std::string& rules, uint16_t port, uid_t uid);

}  // namespace qvp_test
