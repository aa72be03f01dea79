#pragma once

#include "src/base/DaemonGlobals.h"

namespace qvp_test {

// The daemon's stop, asked for from construction to destruction: the transfers
// and waits that ask about it end.
struct DaemonStopping {
  DaemonStopping() { qvp::g_isStopQvpInProgress = true; }
  ~DaemonStopping() { qvp::g_isStopQvpInProgress = false; }
};

}  // namespace qvp_test
