#include "src/base/server/ZipUnpacker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <zip.h>

#include <cerrno>
#include <vector>

#include "src/base/server/PackageFolder.h"
#include "src/base/server/PackageUnpackLimits.h"
#include "src/util/FileDescriptor.h"
#include "src/util/Logger.h"

namespace qvp {

namespace {

const int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
const mode_t UNPACKED_FILE_MODE = 0644;
const mode_t UNPACKED_FOLDER_MODE = 0755;

// What a member is by its name and, when a Unix system made it, the file type
// in the high half of its external attributes.
enum class ZipMemberKind { File, Folder, Link, Other };

ZipMemberKind kindOf(zip_t* zip, zip_uint64_t index, const std::string& name) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  mode_t type = 0;
  if (zip_file_get_external_attributes(zip, index, 0, &system, &attributes) == 0 && system == ZIP_OPSYS_UNIX) {
    type = static_cast<mode_t>(attributes >> 16) & S_IFMT;
  }
  const bool namedAsFolder = !name.empty() && name.back() == '/';
  if (type == S_IFLNK) return ZipMemberKind::Link;
  if (namedAsFolder && (type == 0 || type == S_IFDIR)) return ZipMemberKind::Folder;
  if (!namedAsFolder && (type == 0 || type == S_IFREG)) return ZipMemberKind::File;
  return ZipMemberKind::Other;
}

// The archive opened by libzip, closed without writing anything back.
class ZipReading {
 public:
  explicit ZipReading(const std::string& archive) {
    int error = 0;
    zip_ = zip_open(archive.c_str(), ZIP_RDONLY, &error);
  }
  ~ZipReading() {
    if (zip_ != nullptr) zip_discard(zip_);
  }
  ZipReading(const ZipReading&) = delete;
  ZipReading& operator=(const ZipReading&) = delete;
  zip_t* get() const { return zip_; }

 private:
  zip_t* zip_ = nullptr;
};

class ZipUnpacking : public UnpackRefusal {
 public:
  ZipUnpacking(zip_t* zip, int top, uint64_t allowance) : zip_(zip), top_(top), allowance_(allowance) {}

  // Member `index`, which the check read as `checked`; false with `why` set.
  bool write(zip_uint64_t index, const ZipMember& checked) {
    const char* found = zip_get_name(zip_, index, 0);
    if (found == nullptr || checked.name != found) return readOtherwise(index);
    const std::string& name = checked.name;
    switch (kindOf(zip_, index, name)) {
      case ZipMemberKind::Link:
        // Worded as the kit's own check of the unpacked tree words it.
        linkRefused_ = true;
        return refuse("its member " + name + " is a link");
      case ZipMemberKind::Other:
        return refuse("the member " + name + " is neither a file nor a folder");
      case ZipMemberKind::Folder:
        if (checked.size != 0) return refuse("the folder " + name + " holds data");
        break;
      case ZipMemberKind::File:
        break;
    }
    std::vector<std::string> components;
    const std::string nameRefusal = memberNameRefusal(name);
    if (!nameRefusal.empty()) return refuse(nameRefusal);
    if (!splitMemberName(name, components)) return refuse("the member " + name + " names a place outside");
    // "./": the folder itself, there already.
    if (components.empty()) return name.back() == '/' || refuse("a member has no name");
    const FileDescriptor parent(openMemberParent(top_, components, true));
    if (!parent.valid()) return failed(name);
    const char* last = components.back().c_str();
    if (name.back() == '/') return makeMemberFolder(parent.get(), last, UNPACKED_FOLDER_MODE) || failed(name);
    // "a/.": no file's name, though its components name the folder "a".
    if (name.compare(name.rfind('/') + 1, std::string::npos, ".") == 0) {
      return refuse("the member " + name + " names no file");
    }
    return writeFile(index, parent.get(), last, checked);
  }

  bool overLimit() const { return overLimit_; }
  bool linkRefused() const { return linkRefused_; }

 private:
  bool readOtherwise(zip_uint64_t index) {
    return refuse("libzip reads member " + std::to_string(index + 1) + " otherwise than the check did");
  }

  bool writeFile(zip_uint64_t index, int parent, const char* name, const ZipMember& checked) {
    zip_file_t* member = zip_fopen_index(zip_, index, 0);
    if (member == nullptr) return refuse("the member " + checked.name + " cannot be read");
    const uint64_t before = written_;
    const MemberWrite result = writeMemberFile(
        parent, name, UNPACKED_FILE_MODE,
        [member](char* into, size_t length) -> int64_t { return zip_fread(member, into, length); }, allowance_,
        written_);
    const int error = errno;
    zip_fclose(member);
    errno = error;
    switch (result) {
      case MemberWrite::Written:
        return written_ - before == checked.size || readOtherwise(index);
      case MemberWrite::Unreadable:
        return refuse("the member " + checked.name + " cannot be read");
      case MemberWrite::OverAllowance:
        overLimit_ = true;
        return refuse("it unpacks to more than its allowance of " + std::to_string(allowance_) + " bytes");
      case MemberWrite::Unwritable:
        break;
    }
    return failed(checked.name);
  }

  zip_t* zip_;
  int top_;
  uint64_t allowance_;
  uint64_t written_ = 0;
  bool overLimit_ = false;
  bool linkRefused_ = false;
};

}  // namespace

bool unpackZipWithinLimits(const std::string& archive, const std::string& folder, const char* what) {
  std::vector<ZipMember> checked;
  if (!zipUnpacksWithinLimits(archive, what, &checked)) return false;
  const ZipReading reading(archive);
  const FileDescriptor top(open(folder.c_str(), FOLDER_FLAGS));
  if (reading.get() == nullptr || !top.valid()) {
    QLOG_ERROR("Refused the %s %s: %s", what, archive.c_str(),
               reading.get() == nullptr ? "it cannot be opened again" : "the folder to unpack into cannot be opened");
    return false;
  }
  const zip_int64_t entries = zip_get_num_entries(reading.get(), 0);
  if (entries < 0 || static_cast<uint64_t>(entries) != checked.size()) {
    QLOG_ERROR("Refused the %s %s: libzip reads another number of members than the check did", what,
               archive.c_str());
    return false;
  }
  struct stat status;
  const uint64_t downloaded = lstat(archive.c_str(), &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
  ZipUnpacking unpacking(reading.get(), top.get(), packageUnpackAllowance(downloaded));
  for (size_t index = 0; index < checked.size(); ++index) {
    if (unpacking.write(index, checked[index])) continue;
    if (unpacking.linkRefused()) {
      QLOG_ERROR("Refused the %s: %s", what, unpacking.why().c_str());
    } else {
      QLOG_ERROR("Refused the %s %s: %s", what, archive.c_str(), unpacking.why().c_str());
    }
    return false;
  }
  return true;
}

}  // namespace qvp
