#include "src/dlp/cap/data_at_rest/ScanJobFolders.h"

#include <errno.h>

#include <cstring>

#include "src/util/Logger.h"
#include "src/util/SafeOpen.h"

namespace qvp {

ScanJobFolders::Location& ScanJobFolders::location(const std::string& base) {
  std::unique_ptr<Location>& found = locations_[base];
  if (!found) {
    found = std::make_unique<Location>();
    // The location itself is opened from "/" as discovery opened it: a user's
    // link put in its place is refused, not followed.
    found->folder.reset(file_util::openFolderByLevels(base, file_util::LinkPolicy::FOLLOW_ROOT_OWNED));
    found->error = found->folder.valid() ? 0 : errno;
  }
  return *found;
}

int ScanJobFolders::openFile(const std::string& path, const std::vector<std::string>& roots, struct stat& status) {
  // The deepest root that holds the path: the walk found the file below it.
  const std::string* holder = nullptr;
  std::string holderBase;
  for (const std::string& root : roots) {
    std::string base = root;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (path.size() > base.size() + 1 && path.compare(0, base.size(), base) == 0 &&
        (path[base.size()] == '/' || base == "/") && (holder == nullptr || base.size() > holderBase.size())) {
      holder = &root;
      holderBase = base;
    }
  }
  if (holder == nullptr) {
    QLOG_WARN("Refused to open %s: it lies below no location of the job", path.c_str());
    errno = EINVAL;
    return -1;
  }
  const Location& below = location(holderBase);
  if (!below.folder.valid()) {
    QLOG_WARN("Refused to open %s: its location %s cannot be reached safely, errno: %d, %s", path.c_str(),
              holderBase.c_str(), below.error, strerror(below.error));
    errno = below.error;
    return -1;
  }
  const std::string relative = path.substr(holderBase == "/" ? 1 : holderBase.size() + 1);
  const size_t slash = relative.rfind('/');
  if (slash == std::string::npos) {
    return file_util::openRegularFileBelowFolder(below.folder.get(), holderBase, relative, &status);
  }
  const std::string folderPath = relative.substr(0, slash);
  if (folderLocation_ != &below || folderPath_ != folderPath || !folder_.valid()) {
    folderLocation_ = &below;
    folderPath_ = folderPath;
    folder_.reset(file_util::openFolderBelowFolder(below.folder.get(), folderPath));
    // A folder that cannot be opened so is walked to again, which logs why.
    if (!folder_.valid()) {
      return file_util::openRegularFileBelowFolder(below.folder.get(), holderBase, relative, &status);
    }
  }
  const std::string folderName = holderBase == "/" ? "/" + folderPath : holderBase + "/" + folderPath;
  return file_util::openRegularFileBelowFolder(folder_.get(), folderName, relative.substr(slash + 1), &status);
}

}  // namespace qvp
