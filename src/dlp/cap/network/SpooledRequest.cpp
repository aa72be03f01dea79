#include "src/dlp/cap/network/SpooledRequest.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "src/util/Logger.h"
#include "src/util/SafeOpen.h"

namespace qvp {

namespace {

bool readAt(int fd, uint64_t offset, char* buffer, size_t count) {
  const ssize_t got = qvp::file_util::readOpenFileAt(fd, buffer, count, offset);
  if (got == static_cast<ssize_t>(count)) return true;
  const int error = errno;
  QLOG_ERROR("spooled request unreadable at %llu: %s", static_cast<unsigned long long>(offset),
             got < 0 ? strerror(error) : "ends early");
  return false;
}

}  // namespace

bool SpooledRequest::read(uint64_t offset, size_t count, std::string& bytes) const {
  bytes.clear();
  if (offset >= size_) return true;
  const size_t available = static_cast<size_t>(std::min<uint64_t>(count, size_ - offset));
  bytes.resize(available);
  if (readAt(fd_, offset, bytes.data(), available)) return true;
  bytes.clear();
  return false;
}

bool SpooledRequest::forEachPiece(
    uint64_t offset, uint64_t length, size_t pieceSize,
    const std::function<bool(const char* data, size_t count, uint64_t pieceOffset)>& piece) const {
  if (offset > size_) return false;
  length = std::min(length, size_ - offset);
  std::vector<char> buffer(static_cast<size_t>(std::min<uint64_t>(pieceSize, std::max<uint64_t>(length, 1))));
  uint64_t done = 0;
  do {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(buffer.size(), length - done));
    if (count > 0 && !readAt(fd_, offset + done, buffer.data(), count)) return false;
    if (!piece(buffer.data(), count, done)) return true;
    done += count;
  } while (done < length);
  return true;
}

uint64_t SpooledRequest::find(uint64_t offset, uint64_t length, const std::string& needle, bool stopAtNul,
                              bool& failed) const {
  failed = false;
  if (needle.empty()) return 0;
  // The last bytes of each read are kept before the next, so that a needle
  // across two reads is found.
  const size_t keep = needle.size() - 1;
  std::string window;
  uint64_t windowStart = 0;
  uint64_t found = NOT_FOUND;
  const bool read = forEachPiece(offset, length, READ_SIZE, [&](const char* data, size_t count, uint64_t at) {
    size_t usable = count;
    bool ended = false;
    if (stopAtNul) {
      const void* nul = std::memchr(data, 0, count);
      if (nul != nullptr) {
        usable = static_cast<size_t>(static_cast<const char*>(nul) - data);
        ended = true;
      }
    }
    window.append(data, usable);
    const size_t position = window.find(needle);
    if (position != std::string::npos) {
      found = windowStart + position;
      return false;
    }
    if (ended) return false;
    const size_t drop = window.size() > keep ? window.size() - keep : 0;
    window.erase(0, drop);
    windowStart = at + usable - window.size();
    return true;
  });
  failed = !read;
  return found;
}

}  // namespace qvp
