#pragma once
// The file-authorization extension (qvpkauth), played by a test through its
// kernel-control stand-in.

#include "PlatformTestInterface.h"
#include "kext/QvpkauthControl.h"

namespace qvp_test {

// While it lives the extension's control exists, so a daemon's start-up finds it
// at once instead of waiting 2 seconds for it. Its scanners' reads of a request
// record are held as the extension holds them: with nothing queued a read waits
// up to 100 ms and then fails with EAGAIN, so an idle scanner neither spins nor
// logs a missing record.
struct Qvpkauth : qvp_platform::KernelControlPeer {
  Qvpkauth() : KernelControlPeer(qvp::QVPKAUTH_CONTROL_NAME) { holdRecordReads(); }
};

}  // namespace qvp_test
