#include "src/util/FileHash.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "src/util/FileDescriptor.h"
#include "src/util/Logger.h"
#include "src/util/Md5.h"
#include "src/util/Mutex.h"
#include "src/util/SafeOpen.h"

namespace qvp {

namespace {

const size_t READ_BLOCK_SIZE = 65536;
// Where a path names an item inside a file.
const char INNER_ITEM_MARKER[] = "*[";

// The last file hashed by md5OfFile.
struct DigestCache {
  Mutex mutex;
  std::string path;
  time_t modified = 0;
  off_t size = -1;
  std::string digest;
};

DigestCache& digestCache() {
  static DigestCache cache;
  return cache;
}

// The digest of the first `size` bytes of the open file, read from its start.
bool hashOpenFile(int descriptor, uint64_t size, std::string& out, bool hex) {
  Md5 digest;
  std::vector<unsigned char> block(READ_BLOCK_SIZE);
  uint64_t done = 0;
  while (done < size) {
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(block.size(), size - done));
    const ssize_t count = pread(descriptor, block.data(), wanted, static_cast<off_t>(done));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      const int error = count < 0 ? errno : 0;
      QLOG_ERROR("Failed to read file, errno: %d, %s", error, strerror(error));
      return false;
    }
    digest.update(block.data(), static_cast<size_t>(count));
    done += static_cast<uint64_t>(count);
  }
  digest.finalize(out, hex);
  return true;
}

}  // namespace

bool getStreamMd5(FILE* stream, std::string& out, bool hex) {
  if (stream == nullptr) return false;
  Md5 digest;
  std::vector<unsigned char> block(READ_BLOCK_SIZE);
  for (;;) {
    const size_t count = fread(block.data(), 1, block.size(), stream);
    if (count > 0) digest.update(block.data(), count);
    if (count == block.size()) continue;
    if (ferror(stream)) {
      QLOG_ERROR("Failed to read file");
      return false;
    }
    break;
  }
  digest.finalize(out, hex);
  return true;
}

bool md5OfOpenFile(int descriptor, uint64_t size, std::string& out) { return hashOpenFile(descriptor, size, out, true); }

bool getFileMd5Hash(const char* path, std::string& out, bool hex, uint32_t) {
  out.clear();
  if (path == nullptr) {
    QLOG_ERROR("Could not open file'', errno: %d", EFAULT);
    return false;
  }
  // Anything but a regular file is refused (logged by the opening), so that a
  // FIFO or a device named here can neither hold nor feed the hashing forever.
  struct stat status;
  const FileDescriptor file(file_util::openRegularFile(path, &status));
  if (!file.valid()) {
    const int error = errno;
    if (error == ENOENT) QLOG_ERROR("Could not open file'%s', errno: %d", path, error);
    return false;
  }
  if (hashOpenFile(file.get(), static_cast<uint64_t>(status.st_size), out, hex)) return true;
  out.clear();
  return false;
}

void md5OfFile(const char* path, std::string& out, bool, uint32_t) {
  if (path == nullptr) return;
  std::string file = path;
  const size_t marker = file.find(INNER_ITEM_MARKER);
  if (marker != std::string::npos) file.erase(marker);

  // Opened first and examined through the descriptor, so that the digest (and
  // the cache entry) belongs to the very file that is read, at the size it had
  // then: a file that grows meanwhile cannot make the hashing endless.
  struct stat status;
  const FileDescriptor opened(file_util::openRegularFile(file, &status));
  if (!opened.valid()) {
    const int error = errno;
    if (error == ENOENT) {
      QLOG_WARN("Failed to stat. errno: %d, %s", error, strerror(error));
      QLOG_WARN("File %s does not exist anymore. Skipping hash computation.", file.c_str());
    }
    return;
  }

  DigestCache& cache = digestCache();
  {
    std::lock_guard<Mutex> lock(cache.mutex);
    if (file == cache.path && status.st_mtime == cache.modified && status.st_size == cache.size) {
      out = cache.digest;
      return;
    }
  }
  std::string digest;
  if (!hashOpenFile(opened.get(), static_cast<uint64_t>(status.st_size), digest, true)) return;
  out = digest;
  std::lock_guard<Mutex> lock(cache.mutex);
  cache.path = file;
  cache.modified = status.st_mtime;
  cache.size = status.st_size;
  cache.digest = digest;
}

}  // namespace qvp
