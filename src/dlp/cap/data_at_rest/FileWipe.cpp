#include "src/dlp/cap/data_at_rest/FileWipe.h"

#include <FileWriters.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

#include "src/util/FileDescriptor.h"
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

struct Extent {
  uint64_t start;
  uint64_t end;
};

// The allocated ranges of the first `size` bytes of the file; the whole file
// when the file system cannot tell data from holes.
std::vector<Extent> allocatedExtents(int descriptor, uint64_t size) {
  std::vector<Extent> extents;
  uint64_t offset = 0;
  while (offset < size) {
    const off_t data = lseek(descriptor, static_cast<off_t>(offset), SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // nothing but a hole up to the end
      return {{0, size}};
    }
    off_t hole = lseek(descriptor, data, SEEK_HOLE);
    if (hole < 0) hole = static_cast<off_t>(size);
    const uint64_t end = static_cast<uint64_t>(hole) < size ? static_cast<uint64_t>(hole) : size;
    if (static_cast<uint64_t>(data) >= end) break;
    extents.push_back({static_cast<uint64_t>(data), end});
    offset = end;
  }
  return extents;
}

template <typename AfterBlock>
bool overwriteRange(int descriptor, const std::string& name, const uint8_t* buffer, uint64_t offset, uint64_t size,
                    AfterBlock afterBlock);

// Writes the buffer over the allocated ranges of the file, block by block;
// `afterBlock` runs after each block, and ends the pass when it answers false
// (errno ECANCELED). False at the first failed write, logged.
template <typename AfterBlock>
bool overwrite(int descriptor, const std::string& name, const uint8_t* buffer, const std::vector<Extent>& extents,
               AfterBlock afterBlock) {
  for (const Extent& extent : extents) {
    if (!overwriteRange(descriptor, name, buffer, extent.start, extent.end, afterBlock)) return false;
  }
  return true;
}

template <typename AfterBlock>
bool overwriteRange(int descriptor, const std::string& name, const uint8_t* buffer, uint64_t offset, uint64_t size,
                    AfterBlock afterBlock) {
  while (offset < size) {
    const size_t piece = size - offset < WIPE_BUFFER_SIZE ? static_cast<size_t>(size - offset) : WIPE_BUFFER_SIZE;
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
    if (!afterBlock()) {
      errno = ECANCELED;
      return false;
    }
  }
  return true;
}

bool syncPass(int descriptor, const std::string& name) {
  if (fsync(descriptor) == 0) return true;
  const int error = errno;
  QLOG_ERROR("Failed to sync file: %s. err: %u", name.c_str(), error);
  errno = error;
  return false;
}

void runHook(int pass, int descriptor) {
  if (passHook()) passHook()(pass, descriptor);
}

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Room for the writers of one file; more only make the answer no surer.
const int WRITERS_ROOM = 8;

// A process other than this one that holds the open file `descriptor` open for
// writing; 0 when there is none, -1 when that cannot be told, which counts as
// one: a writer that keeps its descriptor goes on writing into a file that has
// lost its name, and every write after the encryption would be lost.
pid_t otherWriterOf(int descriptor) {
  pid_t writers[WRITERS_ROOM];
  const int count = file_writing_processes(descriptor, writers, WRITERS_ROOM);
  if (count < 0) return -1;
  for (int index = 0; index < count && index < WRITERS_ROOM; ++index) {
    if (writers[index] != getpid()) return writers[index];
  }
  // Listed once each: past the room there is another process.
  return count > WRITERS_ROOM ? -1 : 0;
}

bool stopOrdered(const WipeControl& control) { return control.stop != nullptr && control.stop->load(); }

bool wipeEntry(int folder, const std::string& name, const std::string& shownPath, uint64_t seed,
               const struct stat* expected, bool unchangedOnly, const WipeControl& control) {
  struct stat status;
  qvp::file_util::FileKind refusedKind = qvp::file_util::FileKind::REGULAR;
  const int descriptor = qvp::file_util::openRegularFileAt(folder, name.c_str(), O_RDWR, &status, &refusedKind);
  if (descriptor < 0) {
    const int error = errno;
    QLOG_ERROR("Can not open file: %s for deletion. err: %u", shownPath.c_str(), error);
    errno = error;
    return false;
  }
  // Closed at the end, where its result counts; the refusals close it here.
  auto refuse = [descriptor](int error) {
    close(descriptor);
    errno = error;
    return false;
  };
  if (expected != nullptr && (status.st_dev != expected->st_dev || status.st_ino != expected->st_ino)) {
    QLOG_ERROR("Can not wipe file: %s: it is no longer the file that was encrypted", shownPath.c_str());
    return refuse(ESTALE);
  }
  if (unchangedOnly && (status.st_size != expected->st_size || !sameTime(status.st_mtim, expected->st_mtim) ||
                        !sameTime(status.st_ctim, expected->st_ctim))) {
    QLOG_WARN("Not wiping %s: it changed after it was encrypted", shownPath.c_str());
    return refuse(EBUSY);
  }
  if (unchangedOnly) {
    const pid_t writer = otherWriterOf(descriptor);
    if (writer != 0) {
      if (writer > 0) {
        QLOG_WARN("Not wiping %s: process %d holds it open for writing", shownPath.c_str(), static_cast<int>(writer));
      } else {
        QLOG_WARN("Not wiping %s: whether another process writes to it cannot be told", shownPath.c_str());
      }
      return refuse(EBUSY);
    }
  }
  if (status.st_nlink > 1) {
    QLOG_ERROR("Can not wipe file: %s: it has %u links, and wiping would destroy them all", shownPath.c_str(),
               static_cast<unsigned>(status.st_nlink));
    return refuse(EMLINK);
  }
  const uint64_t size = static_cast<uint64_t>(status.st_size);
  if (control.beforeOverwrite) control.beforeOverwrite(status);

  const std::vector<Extent> extents = allocatedExtents(descriptor, size);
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

  // A stop is seen between blocks: the file keeps its name, part overwritten,
  // for a later run to finish.
  const auto stopped = [&] {
    QLOG_INFO("Stop requested: the wipe of %s ends before its end, the file keeps its name", shownPath.c_str());
    close(descriptor);
    errno = ECANCELED;
    return false;
  };
  const auto going = [&control] { return !stopOrdered(control); };

  memset(buffer, 0, WIPE_BUFFER_SIZE);
  note(overwrite(descriptor, shownPath, buffer, extents, going));
  if (stopOrdered(control)) return stopped();
  note(syncPass(descriptor, shownPath));
  runHook(1, descriptor);

  memset(buffer, 0xFF, WIPE_BUFFER_SIZE);
  if (stopOrdered(control)) return stopped();
  note(overwrite(descriptor, shownPath, buffer, extents, going));
  if (stopOrdered(control)) return stopped();
  note(syncPass(descriptor, shownPath));
  runHook(2, descriptor);

  uint64_t value = seed;
  for (uint64_t& word : words) {
    value = value * LCG_MULTIPLIER + LCG_INCREMENT;
    word = value;
  }
  if (stopOrdered(control)) return stopped();
  note(overwrite(descriptor, shownPath, buffer, extents, [&] {
    shuffleWords(words.data(), words.size());
    return going();
  }));
  if (stopOrdered(control)) return stopped();
  note(syncPass(descriptor, shownPath));
  runHook(3, descriptor);

  // The name goes last, while it still names the file that was overwritten:
  // a run cut short before leaves the file under its name, so that the next
  // run can find it and finish.
  struct stat entry;
  if (fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || entry.st_dev != status.st_dev ||
      entry.st_ino != status.st_ino) {
    QLOG_ERROR("Failed to unlink file: %s err: %u", shownPath.c_str(), ESTALE);
  } else if (unlinkat(folder, name.c_str(), 0) != 0) {
    const int error = errno;
    QLOG_ERROR("Failed to unlink file: %s err: %u", shownPath.c_str(), error);
  }

  if (close(descriptor) != 0) {
    const int error = errno;
    QLOG_ERROR("Failed to close file: %s. err: %u", shownPath.c_str(), error);
    errno = error;
    note(false);
  }
  if (!wiped) errno = firstError;
  return wiped;
}

}  // namespace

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
