#pragma once

namespace qvp {

// Waits for the file-authorization extension's control socket. This build has no
// such control, so there is nothing to wait for.
inline bool waitQvpkauthUp(int tries, unsigned seconds) {
  (void)tries;
  (void)seconds;
  return false;
}

}  // namespace qvp
