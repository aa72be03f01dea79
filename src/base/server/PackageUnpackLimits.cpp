#include "src/base/server/PackageUnpackLimits.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "src/base/server/TarMemberReader.h"
#include "src/dlp/cap/extract/FilterSettings.h"
#include "src/util/FileDescriptor.h"
#include "src/util/Logger.h"

namespace qvp {

namespace {

constexpr size_t READ_PIECE = 64 << 10;
constexpr uint64_t TAR_BLOCK_BYTES = 512;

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

// The member types of POSIX tar. Tar programs read the others each their own
// way (an 'X' header as an extended header, a 'D' member as a folder).
bool isMemberType(char type) { return type == '\0' || (type >= '0' && type <= '7'); }

// Tar programs differ on whether data follows a member of these types when its
// header states a size, and so on where the next header is.
bool holdsNoData(char type) {
  return type == '1' || type == '2' || type == '3' || type == '4' || type == '5' || type == '6';
}

}  // namespace

// Where a climb lands depends on the links on its way, which the archive
// itself may plant ("a -> ." makes "a/a/.." climb out), so every climb counts.
// Tar itself holds such links back until the end for the same reason.
bool packageLinkMayReachOutside(const std::string& target) {
  if (!target.empty() && target[0] == '/') return true;
  size_t start = 0;
  while (start <= target.size()) {
    size_t end = target.find('/', start);
    if (end == std::string::npos) end = target.size();
    if (end - start == 2 && target.compare(start, 2, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

uint64_t packageUnpackAllowance(uint64_t downloadedBytes) {
  const uint64_t ratio = expansionRatio();
  const uint64_t byRatio = downloadedBytes > UINT64_MAX / ratio ? UINT64_MAX : downloadedBytes * ratio;
  return std::min(PACKAGE_UNPACK_LIMIT, byRatio);
}

bool zipUnpacksWithinLimits(const std::string& archive, const char* what, std::vector<ZipMember>* members) {
  if (members != nullptr) members->clear();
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
    const char* name = zip_get_name(zip, static_cast<zip_uint64_t>(index), 0);
    if (member == nullptr || name == nullptr) {
      if (member != nullptr) zip_fclose(member);
      readable = false;
      break;
    }
    const uint64_t producedBefore = produced;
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
    if (members != nullptr) members->push_back(ZipMember{name, produced - producedBefore});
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

bool tarUnpacksWithinLimits(const std::string& archive, const char* what, std::vector<TarMember>* members) {
  uint64_t downloaded = 0;
  if (!sizeOf(archive, downloaded)) {
    QLOG_ERROR("Refused the %s %s: it is not a regular file", what, archive.c_str());
    return false;
  }
  // Tar programs differ on whether nothing at all is an archive.
  if (downloaded == 0) {
    QLOG_ERROR("Refused the %s %s: it is empty", what, archive.c_str());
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
  TarMemberReader reader(file.get(), downloaded);
  uint64_t total = 0;
  for (;;) {
    TarMember member;
    const TarMemberReader::Step step = reader.next(member);
    if (step == TarMemberReader::Step::End) {
      // Nor on whether a last block cut short is part of it.
      if (downloaded % TAR_BLOCK_BYTES == 0) return true;
      QLOG_ERROR("Refused the %s %s: it is not whole blocks", what, archive.c_str());
      return false;
    }
    if (step == TarMemberReader::Step::Refused) {
      QLOG_ERROR("Refused the %s %s: %s", what, archive.c_str(), reader.refusal().c_str());
      return false;
    }
    // A sparse member unpacks to more than it holds.
    if (member.sparse) {
      QLOG_ERROR("Refused the %s %s: it holds a sparse member", what, archive.c_str());
      return false;
    }
    if (!isMemberType(member.type)) {
      QLOG_ERROR("Refused the %s %s: the member %s is of type '%c', which tar programs read each their own way", what,
                 archive.c_str(), member.name.c_str(), member.type);
      return false;
    }
    // Tar programs take a file whose name ends in '/' for a folder, and read
    // its data as the headers that follow.
    if ((member.type == '0' || member.type == '\0' || member.type == '7') && !member.name.empty() &&
        member.name.back() == '/') {
      QLOG_ERROR("Refused the %s %s: the member %s is a file with a folder's name", what, archive.c_str(),
                 member.name.c_str());
      return false;
    }
    if (holdsNoData(member.type) && member.size != 0) {
      QLOG_ERROR("Refused the %s %s: the member %s holds no data but states %llu bytes", what, archive.c_str(),
                 member.name.c_str(), static_cast<unsigned long long>(member.size));
      return false;
    }
    if (member.type == '1' || member.type == '2') {
      for (const std::string& target : member.linkTargets) {
        if (!packageLinkMayReachOutside(target)) continue;
        QLOG_ERROR("Refused the %s %s: the link %s to %s may point outside the folder it unpacks into", what,
                   archive.c_str(), member.name.c_str(), target.c_str());
        return false;
      }
    }
    if (members != nullptr) members->push_back(member);
    total += std::min(member.size, allowance + 1);
    if (total > allowance) {
      refuseOverLimit(what, archive, downloaded);
      return false;
    }
  }
}

}  // namespace qvp
