#pragma once

#include <stddef.h>

#include <functional>

namespace qvp {

// The daemon's control channel to the file-authorization kernel extension
// (qvpkauth), through its kernel-control socket. No state is kept: every call
// opens, uses and closes its own socket, so calls may come from any thread.

// The name under which the extension registers its control (defined with the
// content scanners, which serve the same control).
extern const char QVPKAUTH_CONTROL_NAME[];

// The options set through controlQvpkauth.
enum QvpkauthOption : int {
  // A mount-entry text "<path>\t<class>\t<kind>" with its terminating NUL.
  QVPKAUTH_ADD_MOUNT_ENTRY = 4,
  QVPKAUTH_REMOVE_MOUNT_ENTRY = 5,
  // An unsigned 32-bit flag word.
  QVPKAUTH_SET_FLAGS = 6,
};

// Waits until the extension's control exists: up to `tries` look-ups, `seconds`
// apart (given to `sleepSeconds`). True as soon as it exists.
bool waitQvpkauthUp(int tries, unsigned seconds, const std::function<void(unsigned)>& sleepSeconds);
// The same, sleeping for real between the tries.
bool waitQvpkauthUp(int tries, unsigned seconds);

// Sets `option` to the `length` bytes at `value` on a fresh connection to the
// extension. 0 when it was set, otherwise the errno of the step that failed.
int controlQvpkauth(int option, const void* value, size_t length);

}  // namespace qvp
