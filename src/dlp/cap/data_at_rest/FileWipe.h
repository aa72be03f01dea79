#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace ec_crypt_util {

// What a wipe of an encrypted plaintext answers to.
struct WipeControl {
  // Polled between blocks and passes: once set, the wipe ends where it is,
  // the file keeping its name, part overwritten (false, errno ECANCELED).
  const std::atomic<bool>* stop = nullptr;
  // Runs with the file's status once every check passed, before the first
  // byte is overwritten: the caller records which file a wipe began on.
  std::function<void(const struct stat& file)> beforeOverwrite;
};

// Destroys a plaintext that encryption left behind: the file is opened (a
// regular file with one link, never through a final link), its content
// overwritten in three synced passes (zeros, 0xFF bytes, then a pseudo-random
// stream from `seed`), and then its name removed, while it still names that
// file, before it is closed. Only the file's allocated extents are
// overwritten: a hole holds no data, and filling it would take disk space the
// file never had. True when every pass was written and synced; false (with
// errno and an ERROR line) otherwise.
// A file of another kind or with a second link is refused unwiped: overwriting
// its inode would destroy the content under its other names.
bool wipeFile(const std::string& path, uint64_t seed);
// The same for the entry `name` of the open folder `folder`.
bool wipeFile(int folder, const std::string& name, uint64_t seed);
// The same, only when `name` still names the file `device`/`inode` (the one
// that was encrypted); otherwise refused with ESTALE.
bool wipeFile(int folder, const std::string& name, uint64_t seed, dev_t device, ino_t inode);
// The same, only when `name` still names the file of `expected` unchanged
// since (device, inode, size, modification and change times) and no other
// process holds it open for writing (nor can it be told that none does);
// otherwise refused with EBUSY and left as it is. `control` may stop it part way.
bool wipeUnchangedFile(int folder, const std::string& name, uint64_t seed, const struct stat& expected,
                       const WipeControl& control = WipeControl());

// Called after each of the three passes (1, 2, 3) with the open descriptor of
// the file, so that a test can read what the pass left; none by default.
using WipePassHook = std::function<void(int pass, int descriptor)>;
void setWipePassHookForTesting(WipePassHook hook);

}  // namespace ec_crypt_util
