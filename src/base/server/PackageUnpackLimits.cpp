#include "src/base/server/PackageUnpackLimits.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "src/dlp/cap/extract/FilterSettings.h"
#include "src/util/FileDescriptor.h"
#include "src/util/Logger.h"

namespace qvp {

namespace {

constexpr size_t TAR_BLOCK = 512;
constexpr size_t READ_PIECE = 64 << 10;

uint64_t expansionRatio() { return cf::FilterSettings::Limits().expansionRatio; }

bool sizeOf(const std::string& path, uint64_t& size) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  size = static_cast<uint64_t>(status.st_size);
  return true;
}

void refuseOverLimit(const char* what, const std::string& archive, uint64_t downloaded) {
  const uint64_t allowance = packageUnpackAllowance(downloaded);
  if (allowance == PACKAGE_UNPACK_LIMIT) {
    QLOG_ERROR("Refused the %s %s: it unpacks to more than %llu bytes", what, archive.c_str(),
               static_cast<unsigned long long>(PACKAGE_UNPACK_LIMIT));
  } else {
    QLOG_ERROR("Refused the %s %s: it unpacks to more than %llu times its %llu bytes", what, archive.c_str(),
               static_cast<unsigned long long>(expansionRatio()), static_cast<unsigned long long>(downloaded));
  }
}

// A tar header field of digits in octal, or (high bit set) a big-endian binary
// number; false for anything else.
bool tarNumber(const unsigned char* field, size_t length, uint64_t& value) {
  value = 0;
  if ((field[0] & 0x80) != 0) {
    if ((field[0] & 0x40) != 0) return false;  // negative
    value = field[0] & 0x3f;
    for (size_t i = 1; i < length; ++i) {
      if (value > (UINT64_MAX >> 8)) return false;
      value = (value << 8) | field[i];
    }
    return true;
  }
  size_t i = 0;
  while (i < length && field[i] == ' ') ++i;
  for (; i < length && field[i] >= '0' && field[i] <= '7'; ++i) {
    if (value > (UINT64_MAX >> 3)) return false;
    value = (value << 3) | static_cast<uint64_t>(field[i] - '0');
  }
  return i == length || field[i] == ' ' || field[i] == '\0';
}

bool readFully(int fd, unsigned char* buffer, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t count = read(fd, buffer + done, length - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    done += static_cast<size_t>(count);
  }
  return true;
}

}  // namespace

uint64_t packageUnpackAllowance(uint64_t downloadedBytes) {
  const uint64_t ratio = expansionRatio();
  const uint64_t byRatio = downloadedBytes > UINT64_MAX / ratio ? UINT64_MAX : downloadedBytes * ratio;
  return std::min(PACKAGE_UNPACK_LIMIT, byRatio);
}

bool zipUnpacksWithinLimits(const std::string& archive, const char* what) {
  uint64_t downloaded = 0;
  if (!sizeOf(archive, downloaded)) {
    QLOG_ERROR("Refused the %s %s: it is not a regular file", what, archive.c_str());
    return false;
  }
  const uint64_t allowance = packageUnpackAllowance(downloaded);
  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
  if (zip == nullptr) {
    QLOG_ERROR("Refused the %s %s: it is no ZIP archive that can be read (libzip error %d)", what, archive.c_str(),
               error);
    return false;
  }
  const zip_int64_t entries = zip_get_num_entries(zip, 0);
  // The sizes the archive states are compared first: an honest bomb costs no
  // inflating at all.
  uint64_t stated = 0;
  for (zip_int64_t index = 0; index < entries; ++index) {
    zip_stat_t status;
    zip_stat_init(&status);
    if (zip_stat_index(zip, static_cast<zip_uint64_t>(index), 0, &status) == 0 && (status.valid & ZIP_STAT_SIZE)) {
      stated += std::min<uint64_t>(status.size, allowance + 1);
    }
    if (stated > allowance) break;
  }
  bool within = stated <= allowance;
  bool readable = true;
  uint64_t produced = 0;
  std::vector<char> piece(READ_PIECE);
  for (zip_int64_t index = 0; within && readable && index < entries; ++index) {
    zip_file_t* member = zip_fopen_index(zip, static_cast<zip_uint64_t>(index), 0);
    if (member == nullptr) {
      readable = false;
      break;
    }
    for (;;) {
      const zip_int64_t count = zip_fread(member, piece.data(), piece.size());
      if (count < 0) {
        readable = false;
        break;
      }
      if (count == 0) break;
      produced += static_cast<uint64_t>(count);
      if (produced > allowance) {
        within = false;
        break;
      }
    }
    zip_fclose(member);
  }
  zip_discard(zip);
  if (!within) {
    refuseOverLimit(what, archive, downloaded);
    return false;
  }
  if (!readable) {
    QLOG_ERROR("Refused the %s %s: a member cannot be read", what, archive.c_str());
    return false;
  }
  return true;
}

bool tarUnpacksWithinLimits(const std::string& archive, const char* what) {
  uint64_t downloaded = 0;
  if (!sizeOf(archive, downloaded)) {
    QLOG_ERROR("Refused the %s %s: it is not a regular file", what, archive.c_str());
    return false;
  }
  const uint64_t allowance = packageUnpackAllowance(downloaded);
  const FileDescriptor file(open(archive.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file.valid()) {
    const int error = errno;
    QLOG_ERROR("Refused the %s %s: it cannot be opened, errno: %d, %s", what, archive.c_str(), error,
               strerror(error));
    return false;
  }
  unsigned char header[TAR_BLOCK];
  uint64_t offset = 0;
  uint64_t total = 0;
  bool ended = false;
  while (!ended) {
    if (!readFully(file.get(), header, sizeof header)) break;
    offset += TAR_BLOCK;
    if (std::all_of(header, header + TAR_BLOCK, [](unsigned char byte) { return byte == 0; })) {
      ended = true;
      break;
    }
    // A compressed archive has no tar header first: tar would inflate it.
    if (memcmp(header + 257, "ustar", 5) != 0) {
      QLOG_ERROR("Refused the %s %s: it is not a plain tar archive", what, archive.c_str());
      return false;
    }
    uint64_t size = 0;
    if (!tarNumber(header + 124, 12, size)) {
      QLOG_ERROR("Refused the %s %s: a member's size cannot be read", what, archive.c_str());
      return false;
    }
    const char type = static_cast<char>(header[156]);
    const uint64_t blocks = (size + TAR_BLOCK - 1) / TAR_BLOCK;
    // A sparse member unpacks to more than it holds.
    bool sparse = type == 'S';
    if (type == 'x' && size <= READ_PIECE) {
      std::vector<unsigned char> extended(static_cast<size_t>(blocks * TAR_BLOCK));
      if (!readFully(file.get(), extended.data(), extended.size())) break;
      offset += extended.size();
      const std::string text(reinterpret_cast<const char*>(extended.data()), static_cast<size_t>(size));
      sparse = text.find("GNU.sparse") != std::string::npos;
    } else {
      offset += blocks * TAR_BLOCK;
      if (lseek(file.get(), static_cast<off_t>(offset), SEEK_SET) < 0) break;
    }
    if (sparse) {
      QLOG_ERROR("Refused the %s %s: it holds a sparse member", what, archive.c_str());
      return false;
    }
    if (type == '0' || type == '\0' || type == '7') total += size;
    if (total > allowance) {
      refuseOverLimit(what, archive, downloaded);
      return false;
    }
  }
  if (!ended && offset < downloaded) {
    QLOG_ERROR("Refused the %s %s: it cannot be read whole", what, archive.c_str());
    return false;
  }
  return true;
}

}  // namespace qvp
