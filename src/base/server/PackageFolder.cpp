#include "src/base/server/PackageFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "src/util/FileDescriptor.h"

namespace qvp {

namespace {

constexpr size_t DATA_PIECE = 64 << 10;
const int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

std::string memberNameRefusal(const std::string& name) {
  if (name.size() <= PACKAGE_MEMBER_NAME_LIMIT) return "";
  return "a member's name of " + std::to_string(name.size()) + " bytes is longer than " +
         std::to_string(PACKAGE_MEMBER_NAME_LIMIT);
}

bool splitMemberName(const std::string& name, std::vector<std::string>& components) {
  components.clear();
  if (!name.empty() && name[0] == '/') return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string component = name.substr(start, end - start);
    if (component == "..") return false;
    if (!component.empty() && component != ".") components.push_back(component);
    start = end + 1;
  }
  return true;
}

int openMemberParent(int top, const std::vector<std::string>& components, bool make) {
  int current = fcntl(top, F_DUPFD_CLOEXEC, 0);
  for (size_t i = 0; current >= 0 && i + 1 < components.size(); ++i) {
    const char* level = components[i].c_str();
    int next = openat(current, level, FOLDER_FLAGS);
    if (next < 0 && errno == ENOENT && make && mkdirat(current, level, PACKAGE_KEPT_MODE_BITS) == 0) {
      next = openat(current, level, FOLDER_FLAGS);
    }
    const int error = errno;
    close(current);
    current = next;
    errno = error;
  }
  return current;
}

bool clearMemberPlace(int folder, const char* name) {
  struct stat status;
  if (fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (S_ISDIR(status.st_mode)) {
    errno = EISDIR;
    return false;
  }
  return unlinkat(folder, name, 0) == 0;
}

bool makeMemberFolder(int parent, const char* name, mode_t mode) {
  if (mkdirat(parent, name, mode | 0700) == 0) return true;
  const int error = errno;
  struct stat status;
  if (error == EEXIST && fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode)) {
    return true;
  }
  errno = error;
  return false;
}

MemberWrite writeMemberFile(int parent, const char* name, mode_t mode, const MemberPieceReader& readPiece,
                            uint64_t allowance, uint64_t& written) {
  if (!clearMemberPlace(parent, name)) return MemberWrite::Unwritable;
  const FileDescriptor file(openat(parent, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.valid()) return MemberWrite::Unwritable;
  std::vector<char> piece(DATA_PIECE);
  for (;;) {
    const int64_t count = readPiece(piece.data(), piece.size());
    if (count == 0) break;
    if (count < 0) return MemberWrite::Unreadable;
    // Counted as it comes, whatever the headers said it would hold.
    if (static_cast<uint64_t>(count) > allowance - written) return MemberWrite::OverAllowance;
    written += static_cast<uint64_t>(count);
    size_t done = 0;
    while (done < static_cast<size_t>(count)) {
      const ssize_t put = ::write(file.get(), piece.data() + done, static_cast<size_t>(count) - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return MemberWrite::Unwritable;
      done += static_cast<size_t>(put);
    }
  }
  if (fchmod(file.get(), mode) != 0) return MemberWrite::Unwritable;
  return MemberWrite::Written;
}

bool UnpackRefusal::refuse(const std::string& why) {
  why_ = why;
  return false;
}

bool UnpackRefusal::failed(const std::string& name) {
  const int error = errno;
  return refuse("the member " + name + " cannot be written, errno: " + std::to_string(error) + ", " +
                strerror(error));
}

}  // namespace qvp
