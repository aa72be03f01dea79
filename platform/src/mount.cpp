#include <mntent.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "src/util/PlatformRoot.h"

namespace {

void copyName(char* target, size_t size, const char* source) {
  strncpy(target, source != nullptr ? source : "", size - 1);
  target[size - 1] = '\0';
}

// Linux names for the network file systems that macOS calls "smbfs" and "nfs".
const char* macFileSystemType(const char* linuxType) {
  if (strcmp(linuxType, "cifs") == 0 || strcmp(linuxType, "smb3") == 0) return "smbfs";
  if (strcmp(linuxType, "nfs4") == 0) return "nfs";
  return linuxType;
}

// macOS names an SMB mount "//user@server/share"; Linux keeps "//server/share" and
// the user in the option "username=".
std::string mountedFromName(const mntent& entry, const char* macType) {
  std::string name = entry.mnt_fsname != nullptr ? entry.mnt_fsname : "";
  if (strcmp(macType, "smbfs") != 0 || name.compare(0, 2, "//") != 0 || name.find('@') != std::string::npos) {
    return name;
  }
  const char* option = hasmntopt(&entry, "username");
  if (option == nullptr || strncmp(option, "username=", 9) != 0) return name;
  const std::string user(option + 9, strcspn(option + 9, ","));
  if (user.empty()) return name;
  return "//" + user + "@" + name.substr(2);
}

}  // namespace

extern "C" int getmntinfo(struct statfs** mntbufp, int flags) {
  (void)flags;  // the table read here is always current
  static thread_local std::vector<struct statfs> entries;
  if (mntbufp == nullptr) {
    errno = EINVAL;
    return 0;
  }
  FILE* table = setmntent(qvp::platformPath("/proc/self/mounts").c_str(), "r");
  if (table == nullptr) return 0;
  entries.clear();
  mntent entry;
  char buffer[4 * QVP_MOUNT_NAME_LENGTH];
  while (getmntent_r(table, &entry, buffer, sizeof(buffer)) != nullptr) {
    struct statfs info;
    memset(&info, 0, sizeof(info));
    const char* type = macFileSystemType(entry.mnt_type);
    copyName(info.f_fstypename, sizeof(info.f_fstypename), type);
    copyName(info.f_mntonname, sizeof(info.f_mntonname), entry.mnt_dir);
    copyName(info.f_mntfromname, sizeof(info.f_mntfromname), mountedFromName(entry, type).c_str());
    struct statvfs sizes;
    if (statvfs(entry.mnt_dir, &sizes) == 0) {
      info.f_bsize = static_cast<uint32_t>(sizes.f_frsize);
      info.f_blocks = sizes.f_blocks;
      info.f_bfree = sizes.f_bfree;
      info.f_bavail = sizes.f_bavail;
    }
    entries.push_back(info);
  }
  endmntent(table);
  *mntbufp = entries.data();
  if (entries.empty()) errno = ENOENT;
  return static_cast<int>(entries.size());
}
