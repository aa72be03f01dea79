#include "src/base/server/TarUnpacker.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "src/base/server/PackageFolder.h"
#include "src/base/server/PackageUnpackLimits.h"
#include "src/util/FileDescriptor.h"
#include "src/util/Logger.h"

namespace qvp {

namespace {

constexpr size_t DATA_PIECE = 64 << 10;
const int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The tar type of a libarchive entry.
char typeOf(archive_entry* entry) {
  if (archive_entry_hardlink(entry) != nullptr) return '1';
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
      return '0';
    case AE_IFLNK:
      return '2';
    case AE_IFCHR:
      return '3';
    case AE_IFBLK:
      return '4';
    case AE_IFDIR:
      return '5';
    case AE_IFIFO:
      return '6';
    default:
      return '?';
  }
}

// The type as libarchive reports it, for a member the check read: the old and
// the contiguous regular types are regular files to both.
char normalType(char type) { return type == '\0' || type == '7' ? '0' : type; }

// An archive opened for libarchive's tar reader alone: no other format and no
// filter, so what it reads is what the check read, never a compressed stream
// or another format that the same bytes also make.
class TarReading {
 public:
  explicit TarReading(const std::string& path)
      : file_(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)), archive_(archive_read_new()) {
    if (!file_.valid() || archive_ == nullptr) return;
    archive_read_support_format_tar(archive_);
    opened_ = archive_read_open_fd(archive_, file_.get(), DATA_PIECE) == ARCHIVE_OK;
  }
  ~TarReading() {
    if (archive_ != nullptr) archive_read_free(archive_);
  }
  TarReading(const TarReading&) = delete;
  TarReading& operator=(const TarReading&) = delete;

  bool opened() const { return opened_; }
  archive* get() const { return archive_; }
  // Why libarchive stopped.
  std::string error() const {
    const char* text = archive_ != nullptr ? archive_error_string(archive_) : nullptr;
    return text != nullptr ? text : "it cannot be opened";
  }

  // The next member in `member` and its entry in `entry`: Step::Member, Step::End,
  // or Step::Refused for anything libarchive could not read cleanly.
  TarMemberReader::Step next(TarMember& member, archive_entry*& entry) {
    const int result = archive_read_next_header(archive_, &entry);
    if (result == ARCHIVE_EOF) return TarMemberReader::Step::End;
    if (result != ARCHIVE_OK) return TarMemberReader::Step::Refused;
    member = TarMember();
    member.type = typeOf(entry);
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr) return TarMemberReader::Step::Refused;
    member.name = name;
    const char* target = member.type == '1' ? archive_entry_hardlink(entry) : archive_entry_symlink(entry);
    if (target != nullptr) member.linkTargets.push_back(target);
    member.size = archive_entry_size_is_set(entry) ? static_cast<uint64_t>(archive_entry_size(entry)) : 0;
    member.sparse = archive_entry_sparse_count(entry) > 0;
    return TarMemberReader::Step::Member;
  }

 private:
  FileDescriptor file_;
  archive* archive_;
  bool opened_ = false;
};

// Writes the daemon's own copy of an archive's members below a folder.
class Unpacking : public UnpackRefusal {
 public:
  Unpacking(TarReading& reading, int top, uint64_t allowance) : reading_(reading), top_(top), allowance_(allowance) {}

  // The member `member` (entry `entry`); false with `why` set.
  bool write(const TarMember& member, archive_entry* entry) {
    std::vector<std::string> components;
    const std::string nameRefusal = memberNameRefusal(member.name);
    if (!nameRefusal.empty()) return refuse(nameRefusal);
    if (!splitMemberName(member.name, components)) return refuse("the member " + member.name + " names a place outside");
    if (components.empty()) {
      // The folder itself ("./"): it is there already.
      if (member.type == '5') return true;
      return refuse("a member has no name");
    }
    const FileDescriptor parent(openMemberParent(top_, components, true));
    if (!parent.valid()) return failed(member.name);
    const char* name = components.back().c_str();
    const mode_t mode = archive_entry_perm(entry) & PACKAGE_KEPT_MODE_BITS;
    switch (member.type) {
      case '5':
        return writeFolder(parent.get(), name, mode, member.name);
      case '0':
        return writeFile(parent.get(), name, mode, member.name);
      case '2':
        if (member.linkTargets.size() != 1 || packageLinkMayReachOutside(member.linkTargets[0])) {
          return refuse("the link " + member.name + " may point outside the folder it unpacks into");
        }
        if (!clearMemberPlace(parent.get(), name) || symlinkat(member.linkTargets[0].c_str(), parent.get(), name) != 0) {
          return failed(member.name);
        }
        return true;
      case '1':
        return writeHardLink(parent.get(), name, member);
      default:
        return refuse("the member " + member.name + " is neither a file, a folder nor a link");
    }
  }

  uint64_t written() const { return written_; }
  bool overLimit() const { return overLimit_; }

 private:
  bool writeFolder(int parent, const char* name, mode_t mode, const std::string& memberName) {
    return makeMemberFolder(parent, name, mode) || failed(memberName);
  }

  bool writeFile(int parent, const char* name, mode_t mode, const std::string& memberName) {
    const MemberWrite result = writeMemberFile(
        parent, name, mode,
        [this](char* into, size_t length) -> int64_t { return archive_read_data(reading_.get(), into, length); },
        allowance_, written_);
    switch (result) {
      case MemberWrite::Written:
        return true;
      case MemberWrite::Unreadable:
        return refuse("the member " + memberName + " cannot be read: " + reading_.error());
      case MemberWrite::OverAllowance:
        overLimit_ = true;
        return false;
      case MemberWrite::Unwritable:
        break;
    }
    return failed(memberName);
  }

  bool writeHardLink(int parent, const char* name, const TarMember& member) {
    std::vector<std::string> target;
    if (member.linkTargets.size() != 1 || !splitMemberName(member.linkTargets[0], target) || target.empty()) {
      return refuse("the link " + member.name + " may point outside the folder it unpacks into");
    }
    const FileDescriptor targetParent(openMemberParent(top_, target, false));
    if (!targetParent.valid() || !clearMemberPlace(parent, name) ||
        linkat(targetParent.get(), target.back().c_str(), parent, name, 0) != 0) {
      return failed(member.name);
    }
    return true;
  }

  TarReading& reading_;
  int top_;
  uint64_t allowance_;
  uint64_t written_ = 0;
  bool overLimit_ = false;
};

}  // namespace

bool sameTarMember(const TarMember& checked, const TarMember& found) {
  if (normalType(checked.type) != found.type || checked.name != found.name || checked.size != found.size ||
      checked.sparse != found.sparse || found.linkTargets.size() > 1) {
    return false;
  }
  if (found.linkTargets.empty()) return true;
  for (const std::string& target : checked.linkTargets) {
    if (target == found.linkTargets[0]) return true;
  }
  return false;
}

bool readTarWithLibarchive(const std::string& archive, std::vector<TarMember>& members, std::string& why) {
  members.clear();
  TarReading reading(archive);
  if (!reading.opened()) {
    why = reading.error();
    return false;
  }
  for (;;) {
    TarMember member;
    archive_entry* entry = nullptr;
    const TarMemberReader::Step step = reading.next(member, entry);
    if (step == TarMemberReader::Step::End) return true;
    if (step == TarMemberReader::Step::Refused) {
      why = reading.error();
      return false;
    }
    members.push_back(member);
    if (archive_read_data_skip(reading.get()) != ARCHIVE_OK) {
      why = reading.error();
      return false;
    }
  }
}

bool unpackTarWithinLimits(const std::string& archive, const std::string& folder, const char* what) {
  std::vector<TarMember> checked;
  if (!tarUnpacksWithinLimits(archive, what, &checked)) return false;
  TarReading reading(archive);
  const FileDescriptor top(open(folder.c_str(), FOLDER_FLAGS));
  if (!reading.opened() || !top.valid()) {
    QLOG_ERROR("Refused the %s %s: %s", what, archive.c_str(),
               reading.opened() ? "the folder to unpack into cannot be opened" : reading.error().c_str());
    return false;
  }
  struct stat status;
  const uint64_t downloaded = lstat(archive.c_str(), &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
  const uint64_t allowance = packageUnpackAllowance(downloaded);
  Unpacking unpacking(reading, top.get(), allowance);
  for (size_t index = 0;; ++index) {
    TarMember member;
    archive_entry* entry = nullptr;
    const TarMemberReader::Step step = reading.next(member, entry);
    if (step == TarMemberReader::Step::End && index == checked.size()) return true;
    if (step == TarMemberReader::Step::Refused) {
      QLOG_ERROR("Refused the %s %s: libarchive cannot read it: %s", what, archive.c_str(), reading.error().c_str());
      return false;
    }
    // A member libarchive reads otherwise than the check (another size, name,
    // link, or a member more or less) would unpack to what was never checked.
    if (step == TarMemberReader::Step::End || index >= checked.size() || !sameTarMember(checked[index], member)) {
      QLOG_ERROR("Refused the %s %s: libarchive reads member %zu otherwise than the check did", what,
                 archive.c_str(), index + 1);
      return false;
    }
    if (member.sparse) {
      QLOG_ERROR("Refused the %s %s: it holds a sparse member", what, archive.c_str());
      return false;
    }
    if (!unpacking.write(member, entry)) {
      if (unpacking.overLimit()) {
        QLOG_ERROR("Refused the %s %s: it unpacks to more than its allowance of %llu bytes", what, archive.c_str(),
                   static_cast<unsigned long long>(allowance));
      } else {
        QLOG_ERROR("Refused the %s %s: %s", what, archive.c_str(), unpacking.why().c_str());
      }
      return false;
    }
  }
}

}  // namespace qvp
