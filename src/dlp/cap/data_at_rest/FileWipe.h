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
  // Polled between blocks, synced ranges and passes: once set, the wipe ends
  // where it is, the file part overwritten under its private name (false,
  // errno ECANCELED).
  const std::atomic<bool>* stop = nullptr;
  // Runs with the file's status and the private name it is about to be given,
  // once every check on its name passed, before the rename: the caller records
  // which file a wipe began on, and where it went.
  std::function<void(const struct stat& file, const std::string& privateName)> beforeRetire;
  // Runs when the file proved written to once its name had gone and a new
  // file took that name meanwhile: the file stays whole under its private
  // name (its status now given), for the caller to record and carry on with.
  std::function<void(const struct stat& file, const std::string& privateName)> keptRetired;
};

// Destroys a plaintext that encryption left behind: the file is opened (a
// regular file with one link, never through a final link), its name is moved
// to a private name in the same folder (see RetiredName.h) before a byte is
// overwritten, then its content is overwritten in three passes (zeros, 0xFF
// bytes, then a pseudo-random stream from `seed`), synced a bounded range at a
// time, and the private name removed while it still names that file. Only the
// file's allocated extents are overwritten: a hole holds no data, and filling
// it would take disk space the file never had. True when every pass was
// written and synced; false (with errno and an ERROR line) otherwise.
// A file of another kind or with a second link is refused unwiped: overwriting
// its inode would destroy the content under its other names.
bool wipeFile(const std::string& path, uint64_t seed);
// The same for the entry `name` of the open folder `folder`.
bool wipeFile(int folder, const std::string& name, uint64_t seed);
// The same, only when `name` still names the file `device`/`inode` (the one
// that was encrypted); otherwise refused with ESTALE.
bool wipeFile(int folder, const std::string& name, uint64_t seed, dev_t device, ino_t inode);
// The same, only when `name` still names the file of `expected` unchanged
// since (device, inode, size, modification and change times), and, once its
// name has gone, no other process can write to it (a descriptor open for
// writing or a shared writable mapping; nor can it be told that none can) and
// it stayed unchanged meanwhile; otherwise refused with EBUSY, the file under
// its name as it was (or, when a new file took the name, under its private
// name: see WipeControl::keptRetired). `control` may stop it part way.
bool wipeUnchangedFile(int folder, const std::string& name, uint64_t seed, const struct stat& expected,
                       const WipeControl& control = WipeControl());
// Finishes a wipe that a stop or a kill cut short: the entry `privateName`,
// while it is still the file `expected` (device, inode and size) with one link
// and no other process can write to it, is overwritten and removed. EBUSY
// when it changed or is written to (the caller gives it its name back),
// ENOENT when it is gone.
bool wipeRetiredFile(int folder, const std::string& privateName, uint64_t seed, const struct stat& expected,
                     const WipeControl& control = WipeControl());

// Called after each of the three passes (1, 2, 3) with the open descriptor of
// the file, so that a test can read what the pass left or act as another
// program would; none by default.
using WipePassHook = std::function<void(int pass, int descriptor)>;
void setWipePassHookForTesting(WipePassHook hook);

// The most bytes a pass writes before it syncs them and looks at the stop
// flag: one sync of a whole large file would hold a stop for seconds.
constexpr uint64_t WIPE_SYNC_RANGE = 32ull << 20;

}  // namespace ec_crypt_util
