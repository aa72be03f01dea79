#include "src/util/ConsoleUser.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "src/util/PlatformRoot.h"

namespace qvp {

bool getUserAccount(unsigned uid, std::string* name, unsigned* primaryGroup) {
  long bufferSize = sysconf(_SC_GETPW_R_SIZE_MAX);
  if (bufferSize <= 0) bufferSize = 16384;
  std::vector<char> buffer(static_cast<size_t>(bufferSize));
  passwd entry;
  passwd* found = nullptr;
  int error;
  while ((error = getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found)) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (error != 0 || found == nullptr) return false;
  if (name != nullptr) *name = found->pw_name != nullptr ? found->pw_name : "";
  if (primaryGroup != nullptr) *primaryGroup = static_cast<unsigned>(found->pw_gid);
  return true;
}

bool getConsoleUserName(std::string* name, unsigned* uid, unsigned* gid) {
  struct stat console;
  // Nobody at the screen reads as root.
  if (stat(platformPath("/dev/console").c_str(), &console) != 0) {
    console.st_uid = 0;
    console.st_gid = 0;
  }
  if (name != nullptr) {
    name->clear();
    if (console.st_uid != 0) getUserAccount(console.st_uid, name, nullptr);
  }
  if (uid != nullptr) *uid = console.st_uid;
  if (gid != nullptr) *gid = console.st_gid;
  return name != nullptr ? !name->empty() : console.st_uid != 0;
}

}  // namespace qvp
