#include "src/util/FileHash.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "src/util/Logger.h"
#include "src/util/Md5.h"
#include "src/util/Mutex.h"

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
  std::string digest;
};

DigestCache& digestCache() {
  static DigestCache cache;
  return cache;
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

bool md5OfOpenFile(int descriptor, uint64_t size, std::string& out) {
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
  digest.finalize(out, true);
  return true;
}

bool getFileMd5Hash(const char* path, std::string& out, bool hex, uint32_t) {
  FILE* file = path != nullptr ? fopen(path, "rb") : nullptr;
  if (file == nullptr) {
    QLOG_ERROR("Could not open file'%s', errno: %d", path != nullptr ? path : "", path != nullptr ? errno : EFAULT);
    out.clear();
    return false;
  }
  const bool hashed = getStreamMd5(file, out, hex);
  fclose(file);
  if (!hashed) out.clear();
  return hashed;
}

void md5OfFile(const char* path, std::string& out, bool, uint32_t) {
  if (path == nullptr) return;
  std::string file = path;
  const size_t marker = file.find(INNER_ITEM_MARKER);
  if (marker != std::string::npos) file.erase(marker);

  DigestCache& cache = digestCache();
  struct stat status;
  bool examined;
  {
    std::lock_guard<Mutex> lock(cache.mutex);
    examined = stat(file.c_str(), &status) == 0;
    if (!examined) {
      const int error = errno;
      QLOG_WARN("Failed to stat. errno: %d, %s", error, strerror(error));
    } else if (file == cache.path && status.st_mtime == cache.modified) {
      out = cache.digest;
      return;
    }
  }

  FILE* stream = fopen(file.c_str(), "rb");
  if (stream == nullptr) {
    const int error = errno;
    if (error == ENOENT) {
      QLOG_WARN("File %s does not exist anymore. Skipping hash computation.", file.c_str());
    } else {
      QLOG_WARN("Failed to open: %s, errno: %d", file.c_str(), error);
    }
    return;
  }
  std::string digest;
  const bool hashed = getStreamMd5(stream, digest, true);
  fclose(stream);
  if (!hashed) return;
  out = digest;
  if (!examined) return;
  std::lock_guard<Mutex> lock(cache.mutex);
  cache.path = file;
  cache.modified = status.st_mtime;
  cache.digest = digest;
}

}  // namespace qvp
