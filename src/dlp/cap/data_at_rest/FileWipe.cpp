#include "src/dlp/cap/data_at_rest/FileWipe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

#include "src/dlp/cap/data_at_rest/FileInUse.h"
#include "src/dlp/cap/data_at_rest/RetiredName.h"
#include "src/util/FileDescriptor.h"
#include "src/util/FileUtil.h"
#include "src/util/Logger.h"
#include "src/util/SafeOpen.h"

namespace ec_crypt_util {

namespace {

const size_t WIPE_BUFFER_SIZE = 65536;
const size_t WIPE_WORDS = WIPE_BUFFER_SIZE / sizeof(uint64_t);
const uint64_t LCG_MULTIPLIER = 6364136223846793005ULL;
const uint64_t LCG_INCREMENT = 1442695040888963407ULL;

WipePassHook& passHook() {
  static WipePassHook hook;
  return hook;
}

// Shuffles the words of the third pass between blocks, so that consecutive
// blocks differ. Shared by the process; its seed does not matter.
void shuffleWords(uint64_t* words, size_t count) {
  static std::mutex mutex;
  static std::mt19937_64 generator{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mutex);
  for (size_t i = count - 1; i > 0; --i) {
    const size_t j = std::uniform_int_distribution<size_t>(0, i)(generator);
    std::swap(words[i], words[j]);
  }
}

bool syncRange(int descriptor, const std::string& name) {
  if (fsync(descriptor) == 0) return true;
  const int error = errno;
  QLOG_ERROR("Failed to sync file: %s. err: %u", name.c_str(), error);
  errno = error;
  return false;
}

// One pass over the file: the buffer is written over its allocated ranges
// block by block, synced every WIPE_SYNC_RANGE bytes and at the end. `afterBlock`
// runs after each block and `going` after each sync; either ends the pass when
// it answers false (errno ECANCELED). False at the first failed write or sync,
// logged.
template <typename AfterBlock, typename Going>
bool overwritePass(int descriptor, const std::string& name, const uint8_t* buffer, const std::vector<qvp::file_util::DataExtent>& extents,
                   AfterBlock afterBlock, Going going) {
  uint64_t unsynced = 0;
  for (const qvp::file_util::DataExtent& extent : extents) {
    for (uint64_t offset = extent.start; offset < extent.end;) {
      const size_t piece =
          extent.end - offset < WIPE_BUFFER_SIZE ? static_cast<size_t>(extent.end - offset) : WIPE_BUFFER_SIZE;
      size_t done = 0;
      while (done < piece) {
        const ssize_t written = pwrite(descriptor, buffer + done, piece - done, static_cast<off_t>(offset + done));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
          const int error = written < 0 ? errno : EIO;
          QLOG_ERROR("Failed to write file: %s. err: %u", name.c_str(), error);
          errno = error;
          return false;
        }
        done += static_cast<size_t>(written);
      }
      offset += piece;
      unsynced += piece;
      bool keepGoing = afterBlock();
      if (keepGoing && unsynced >= WIPE_SYNC_RANGE) {
        if (!syncRange(descriptor, name)) return false;
        unsynced = 0;
        keepGoing = going();
      }
      if (!keepGoing) {
        errno = ECANCELED;
        return false;
      }
    }
  }
  return syncRange(descriptor, name);
}

void runHook(int pass, int descriptor) {
  if (passHook()) passHook()(pass, descriptor);
}

bool stopOrdered(const WipeControl& control) { return control.stop != nullptr && control.stop->load(); }

// Fails with `error`, the descriptor closed.
bool refuse(int descriptor, int error) {
  close(descriptor);
  errno = error;
  return false;
}

// The three passes over the open file `descriptor` of `size` bytes, then its
// entry `privateName` removed while it still names the file of `status`. True
// when every pass was written and synced.
bool overwriteAndRemove(int folder, const std::string& privateName, const std::string& shownPath, int descriptor,
                        const struct stat& status, uint64_t seed, const WipeControl& control) {
  const std::vector<qvp::file_util::DataExtent> extents =
      qvp::file_util::dataExtents(descriptor, static_cast<uint64_t>(status.st_size));
  std::vector<uint64_t> words(WIPE_WORDS);
  uint8_t* buffer = reinterpret_cast<uint8_t*>(words.data());
  bool wiped = true;
  int firstError = 0;
  auto note = [&](bool passed) {
    if (!passed && wiped) {
      wiped = false;
      firstError = errno;
    }
  };

  // A stop is seen between blocks: the file stays under its private name,
  // part overwritten, for a later run to finish.
  const auto stopped = [&] {
    QLOG_INFO("Stop requested: the wipe of %s ends before its end, the file kept as %s", shownPath.c_str(),
              privateName.c_str());
    return refuse(descriptor, ECANCELED);
  };
  const auto going = [&control] { return !stopOrdered(control); };

  memset(buffer, 0, WIPE_BUFFER_SIZE);
  note(overwritePass(descriptor, shownPath, buffer, extents, going, going));
  if (stopOrdered(control)) return stopped();
  runHook(1, descriptor);

  memset(buffer, 0xFF, WIPE_BUFFER_SIZE);
  if (stopOrdered(control)) return stopped();
  note(overwritePass(descriptor, shownPath, buffer, extents, going, going));
  if (stopOrdered(control)) return stopped();
  runHook(2, descriptor);

  uint64_t value = seed;
  for (uint64_t& word : words) {
    value = value * LCG_MULTIPLIER + LCG_INCREMENT;
    word = value;
  }
  if (stopOrdered(control)) return stopped();
  note(overwritePass(
      descriptor, shownPath, buffer, extents,
      [&] {
        shuffleWords(words.data(), words.size());
        return going();
      },
      going));
  if (stopOrdered(control)) return stopped();
  runHook(3, descriptor);

  const int removed = qvp::removeRetiredName(folder, privateName, status);
  if (removed != 0) QLOG_ERROR("Failed to unlink file: %s err: %u", shownPath.c_str(), removed);

  if (close(descriptor) != 0) {
    const int error = errno;
    QLOG_ERROR("Failed to close file: %s. err: %u", shownPath.c_str(), error);
    errno = error;
    note(false);
  }
  if (!wiped) errno = firstError;
  return wiped;
}

const char NOT_WIPING[] = "Not wiping";

bool wipeEntry(int folder, const std::string& name, const std::string& shownPath, uint64_t seed,
               const struct stat* expected, bool unchangedOnly, const WipeControl& control) {
  struct stat status;
  const int descriptor = qvp::file_util::openRegularFileAt(folder, name.c_str(), O_RDWR, &status, nullptr);
  if (descriptor < 0) {
    const int error = errno;
    QLOG_ERROR("Can not open file: %s for deletion. err: %u", shownPath.c_str(), error);
    errno = error;
    return false;
  }
  if (expected != nullptr && (status.st_dev != expected->st_dev || status.st_ino != expected->st_ino)) {
    // Another file under the name (an editor's save renamed over it) is one
    // that was never encrypted.
    if (unchangedOnly) {
      QLOG_WARN("%s %s: a new file took its name after it was encrypted", NOT_WIPING, shownPath.c_str());
      return refuse(descriptor, EBUSY);
    }
    QLOG_ERROR("Can not wipe file: %s: it is no longer the file that was encrypted", shownPath.c_str());
    return refuse(descriptor, ESTALE);
  }
  if (unchangedOnly && !qvp::unchangedSince(*expected, status)) {
    QLOG_WARN("%s %s: it changed after it was encrypted", NOT_WIPING, shownPath.c_str());
    return refuse(descriptor, EBUSY);
  }
  if (status.st_nlink > 1) {
    QLOG_ERROR("Can not wipe file: %s: it has %u links, and wiping would destroy them all", shownPath.c_str(),
               static_cast<unsigned>(status.st_nlink));
    return refuse(descriptor, EMLINK);
  }

  std::string privateName;
  const int retired = qvp::retireName(
      folder, name, status,
      [&](const std::string& drawn) {
        if (control.beforeRetire) control.beforeRetire(status, drawn);
      },
      privateName);
  if (retired != 0) {
    if (unchangedOnly && retired == ESTALE) {
      QLOG_WARN("%s %s: a new file took its name after it was encrypted", NOT_WIPING, shownPath.c_str());
      return refuse(descriptor, EBUSY);
    }
    QLOG_ERROR("Can not wipe file: %s: its name cannot be taken away, err: %u", shownPath.c_str(), retired);
    return refuse(descriptor, retired);
  }

  // Whatever wrote to the file until its name went shows in its status; what
  // holds it open or mapped now could write to it while it is overwritten.
  struct stat afterRename;
  struct stat afterAsking;
  const bool inUse = unchangedOnly &&
                     (fstat(descriptor, &afterRename) != 0 || !qvp::contentUnchangedSince(status, afterRename) ||
                      qvp::writtenByAnother(descriptor, NOT_WIPING, shownPath) ||
                      fstat(descriptor, &afterAsking) != 0 || !qvp::unchangedSince(afterRename, afterAsking));
  if (inUse) {
    QLOG_WARN("%s %s: it is written to; it keeps its name", NOT_WIPING, shownPath.c_str());
    struct stat now;
    if (qvp::restoreName(folder, privateName, name) == EEXIST && control.keptRetired &&
        fstat(descriptor, &now) == 0) {
      control.keptRetired(now, privateName);
    }
    return refuse(descriptor, EBUSY);
  }
  return overwriteAndRemove(folder, privateName, shownPath, descriptor, status, seed, control);
}

}  // namespace

bool wipeRetiredFile(int folder, const std::string& privateName, uint64_t seed, const struct stat& expected,
                     const WipeControl& control) {
  struct stat status;
  const int descriptor = qvp::file_util::openRegularFileAt(folder, privateName.c_str(), O_RDWR, &status, nullptr);
  if (descriptor < 0) return false;
  // The size the file had when its wipe began: anything written to it since
  // by its private name makes it another file than the one encrypted.
  if (!qvp::stillRetired(folder, privateName, expected) || status.st_dev != expected.st_dev ||
      status.st_ino != expected.st_ino || status.st_size != expected.st_size || status.st_nlink != 1) {
    QLOG_WARN("%s %s: it changed since its wipe began", NOT_WIPING, privateName.c_str());
    return refuse(descriptor, EBUSY);
  }
  if (qvp::writtenByAnother(descriptor, NOT_WIPING, privateName)) return refuse(descriptor, EBUSY);
  return overwriteAndRemove(folder, privateName, privateName, descriptor, status, seed, control);
}

void setWipePassHookForTesting(WipePassHook hook) { passHook() = std::move(hook); }

bool wipeFile(const std::string& path, uint64_t seed) {
  std::string name;
  const qvp::FileDescriptor folder(qvp::file_util::openParentFolder(path, name));
  if (!folder.valid()) {
    const int error = errno;
    QLOG_ERROR("Can not open file: %s for deletion. err: %u", path.c_str(), error);
    errno = error;
    return false;
  }
  return wipeEntry(folder.get(), name, path, seed, nullptr, false, WipeControl());
}

bool wipeFile(int folder, const std::string& name, uint64_t seed) {
  return wipeEntry(folder, name, name, seed, nullptr, false, WipeControl());
}

bool wipeFile(int folder, const std::string& name, uint64_t seed, dev_t device, ino_t inode) {
  struct stat expected {};
  expected.st_dev = device;
  expected.st_ino = inode;
  return wipeEntry(folder, name, name, seed, &expected, false, WipeControl());
}

bool wipeUnchangedFile(int folder, const std::string& name, uint64_t seed, const struct stat& expected,
                       const WipeControl& control) {
  return wipeEntry(folder, name, name, seed, &expected, true, control);
}

}  // namespace ec_crypt_util
