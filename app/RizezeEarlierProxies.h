#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qvp {

// Ends what a daemon that ended abruptly left running of the network-DLP
// proxy, before anything else of network DLP runs: the proxy its record names,
// when it still runs `proxyPath` as root (TERM, then KILL when it still runs
// 5 s later, `pause` waiting between looks), and, whatever the record says (it
// may be lost), every root process of `proxyPath` that holds one of `ports`
// (a helper through the proxy that started it). Any other process is left
// alone, and so is the daemon's own proxy. The record goes. True when there
// was one. Without `proxyPath` (the program folder is unknown) only the record
// is looked at.
bool endEarlierProxies(const std::string& proxyPath, const std::vector<uint16_t>& ports,
                       const std::function<void(std::chrono::milliseconds)>& pause);

}  // namespace qvp
