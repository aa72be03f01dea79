#pragma once

#include <string>

namespace qvp {

// Every fixed system path of the agent (settings folder, log files, lock file,
// kernel-extension bundles, system tools) goes through this function. When the
// environment variable QVP_ROOT is set, the path is placed below that folder, so
// the daemon and its tests can run in a private tree; otherwise it is returned as
// written.
std::string platformPath(const std::string& absolutePath);

}  // namespace qvp
