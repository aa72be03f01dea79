#include "fsevent/FileShadower.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/thread/locks.hpp>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "app/DevicesList.h"
#include "app/QvpDlpAppServices.h"
#include "fsevent/FsEvent.h"
#include "fsevent/FsEventCallbacks.h"
#include "src/base/events/EventTypes.h"
#include "src/base/QvpContext.h"
#include "src/base/server/ShadowUploader.h"
#include "app/ExcludedExtensions.h"
#include "src/util/FileDescriptor.h"
#include "src/util/FileUtil.h"
#include "src/util/Logger.h"
#include "src/util/OptionsStore.h"
#include "src/util/PlatformRoot.h"
#include "src/util/SafeOpen.h"
#include "src/util/SharedFolders.h"

namespace qvp {

namespace {

// The part of the shadow folder's path that the system provides; every level
// below it belongs to the daemon alone, since the copies hold the data users
// wrote out and are sent to the server from there.
const char SYSTEM_FOLDER[] = "/private/var/tmp";
const mode_t PRIVATE_FOLDER_MODE = 0700;
// What begins the ERROR when a level of the shadow folder cannot be made the daemon's.
const char SHADOW_FOLDER_REFUSAL[] = "Shadow folder skipped, no file is shadowed";
const mode_t COPY_MODE = 0600;
const int FOLDER_OPEN_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// A file whose recovered copy is missing may still be being moved by a content
// scanner, which records the copy when it is done.
const unsigned RECOVERY_WAIT_SECONDS = 5;
// Repeats of one unchanged file are forgotten at the clean-up that comes after
// this many further calls.
const uint64_t CALLS_BETWEEN_CLEANUPS = 101;

// The levels of the shadow folder below SYSTEM_FOLDER ("qvp", "shadow").
std::vector<std::string> privateLevels() {
  const std::string below = std::string(ShadowUploader::SHADOW_FOLDER).substr(strlen(SYSTEM_FOLDER));
  std::vector<std::string> levels;
  size_t start = 0;
  while (start < below.size()) {
    size_t end = below.find('/', start);
    if (end == std::string::npos) end = below.size();
    if (end > start) levels.push_back(below.substr(start, end - start));
    start = end + 1;
  }
  return levels;
}

// Opens the level `name` in the open folder `parent` (which it closes). It is
// used only when it is a real folder of the daemon's user; its mode is then set
// to 0700. -1 (logged) otherwise.
int openPrivateLevel(int parent, const std::string& name, const std::string& path) {
  const int level = openat(parent, name.c_str(), FOLDER_OPEN_FLAGS | O_NOFOLLOW);
  const int error = errno;
  close(parent);
  if (level < 0) {
    QLOG_ERROR("Failed to open the shadow folder: %s, errno: %d,%s", path.c_str(), error, strerror(error));
    return -1;
  }
  struct stat status;
  if (fstat(level, &status) != 0) {
    const int statError = errno;
    QLOG_ERROR("Failed to open the shadow folder: %s, errno: %d,%s", path.c_str(), statError, strerror(statError));
    close(level);
    return -1;
  }
  if (status.st_uid != geteuid()) {
    QLOG_ERROR("The shadow folder %s belongs to user %u, no file is shadowed", path.c_str(),
               static_cast<unsigned>(status.st_uid));
    close(level);
    return -1;
  }
  if ((status.st_mode & 07777) != PRIVATE_FOLDER_MODE && fchmod(level, PRIVATE_FOLDER_MODE) != 0) {
    const int modeError = errno;
    QLOG_ERROR("Failed to make the shadow folder private: %s, errno: %d,%s", path.c_str(), modeError,
               strerror(modeError));
    close(level);
    return -1;
  }
  return level;
}

// The file's modification time as ctime writes it, without the line break; the
// current time when the file cannot be examined. A file read only through its
// descriptor is examined through it.
std::string modificationTimeText(const FsEvent& event, time_t now) {
  struct stat status;
  time_t modified = now;
  const bool examined = event.readsOpenedFileOnly()
                            ? event.openedFile() && fstat(event.openedFile()->get(), &status) == 0
                            : stat(event.path.c_str(), &status) == 0;
  if (examined) {
    modified = status.st_mtime;
  } else {
    QLOG_DEBUG("stat failed, errno: %d, file '%s'", errno, event.path.c_str());
  }
  char text[64] = "";
  if (ctime_r(&modified, text) == nullptr) return std::string();
  std::string result = text;
  if (!result.empty() && result.back() == '\n') result.pop_back();
  return result;
}

// A size limit of the settings, which are in units of 1000 bytes.
uint64_t sizeLimit(const OptionsStore& options, const char* key, int defaultValue) {
  return static_cast<uint64_t>(static_cast<int64_t>(options.getOptionInt(key, defaultValue)) * 1000);
}

uint64_t largestSize(const OptionsStore& options) { return sizeLimit(options, "shadowing.size.max", 0); }

}  // namespace

FileShadower::FileShadower(QvpContext& context)
    : context_(context), sleep_([](unsigned seconds) { sleep(seconds); }), clock_([] { return time(nullptr); }) {
  const int descriptor = openFolder();
  if (descriptor >= 0) close(descriptor);
}

std::string FileShadower::folder() { return platformPath(ShadowUploader::SHADOW_FOLDER); }

int FileShadower::openFolder() {
  std::string path = platformPath(SYSTEM_FOLDER);
  if (!file_util::pathIsDirectory(path.c_str()) && !file_util::createDirectory(path, 0, 0755)) return -1;
  // Every user may create in the system's folder: a level that another user
  // made first gives way to the daemon's own.
  std::vector<std::string> levels;
  for (const std::string& level : privateLevels()) levels.push_back("/" + level);
  std::string prepared;
  if (!file_util::prepareFolderBelow(path, levels, PRIVATE_FOLDER_MODE, SHADOW_FOLDER_REFUSAL, prepared)) return -1;
  int descriptor = open(path.c_str(), FOLDER_OPEN_FLAGS);
  if (descriptor < 0) {
    const int error = errno;
    QLOG_ERROR("Failed to open the shadow folder: %s, errno: %d,%s", path.c_str(), error, strerror(error));
    return -1;
  }
  for (const std::string& level : privateLevels()) {
    path += "/" + level;
    descriptor = openPrivateLevel(descriptor, level, path);
    if (descriptor < 0) return -1;
  }
  return descriptor;
}

void FileShadower::handleFile(const FsEvent& event, long long logId) const {
  if (!acceptFile(event) || !shouldShadow(event)) return;
  QLOG_DEBUG("File shadower accepting file: %s", event.path.c_str());
  char name[32];
  snprintf(name, sizeof name, "%llx", static_cast<unsigned long long>(logId));
  if (event.readsOpenedFileOnly()) {
    // Only what the user who named the file could open is copied.
    if (event.openedFile()) copyOpenFile(event.openedFile()->get(), event.path, name, true);
    return;
  }
  if (access(event.path.c_str(), F_OK) != 0) {
    copyRecoveredFile(event.path, name);
    return;
  }
  const FileDescriptor source(openEventFile(event));
  if (!source.valid()) {
    context_.appServices().handleIoError(errno, "File Shadowing", event.path.c_str());
    return;
  }
  copyOpenFile(source.get(), event.path, name, true);
}

int FileShadower::openEventFile(const FsEvent& event) const {
  if (event.device != nullptr) {
    const std::string mountPoint = context_.devicesList().mountPointHolding(*event.device, event.path);
    if (!mountPoint.empty()) {
      const size_t below = event.path.find_first_not_of('/', mountPoint.size());
      return file_util::openRegularFileBelow(mountPoint,
                                             event.path.substr(below == std::string::npos ? event.path.size() : below));
    }
  }
  return file_util::openRegularFile(event.path);
}

bool FileShadower::copyOpenFile(int source, const std::string& path, const std::string& name,
                                bool reportIoError) const {
  // Opened again for every copy, so that a link put in place of a level since the
  // last copy is never followed.
  const FileDescriptor shadowFolder(openFolder());
  if (shadowFolder.get() < 0) return false;
  const uint64_t largest = largestSize(context_.options());
  if (file_util::copyOpenFileIntoFolder(source, shadowFolder.get(), name, COPY_MODE, largest) == 0) return true;
  const int error = errno;
  if (error == EFBIG) {
    // Accepted by its size, the file grew, or was replaced, before the copy.
    QLOG_WARN("File %s not shadowed: it holds more than %llu bytes", path.c_str(),
              static_cast<unsigned long long>(largest));
    return false;
  }
  if (reportIoError) context_.appServices().handleIoError(error, "File Shadowing", path.c_str());
  QLOG_ERROR("Failed to copy file: %s -> %s, errno: %d,%s", path.c_str(), (folder() + "/" + name).c_str(), error,
             strerror(error));
  return false;
}

void FileShadower::copyRecoveredFile(const std::string& path, const std::string& name) const {
  sleep_(RECOVERY_WAIT_SECONDS);
  std::vector<std::pair<std::string, long>> copies;
  {
    boost::shared_lock<boost::shared_mutex> lock(context_.recoveredFilesLock());
    const QvpContext::RecoveredFiles& recovered = context_.recoveredFiles();
    QLOG_DEBUG("Recovered files list size is %d", static_cast<int>(recovered.size()));
    const auto range = recovered.equal_range(path);
    for (auto entry = range.first; entry != range.second; ++entry) {
      QLOG_DEBUG("Original file: %s, recovered: %s, time: %lu", path.c_str(), entry->second.first.c_str(),
                 static_cast<unsigned long>(entry->second.second));
      copies.push_back(entry->second);
    }
  }
  if (copies.empty()) {
    QLOG_ERROR("The file %s was not found in the recovery list", path.c_str());
    return;
  }
  std::stable_sort(copies.begin(), copies.end(),
                   [](const std::pair<std::string, long>& first, const std::pair<std::string, long>& second) {
                     return first.second > second.second;
                   });
  for (const std::pair<std::string, long>& copy : copies) {
    QLOG_DEBUG("Recovered file: %s, time: %lu", copy.first.c_str(), static_cast<unsigned long>(copy.second));
    if (access(copy.first.c_str(), F_OK) != 0) continue;
    const FileDescriptor source(file_util::openRegularFile(copy.first));
    if (source.valid() && copyOpenFile(source.get(), copy.first, name, false)) return;
  }
}

bool FileShadower::acceptFile(const FsEvent& event) const {
  switch (event.eventType) {
    case EVENT_FILE_MODIFIED:
    case EVENT_TOVMIRA_COPY_IN:
    case EVENT_TOVMIRA_COPY_OUT:
    case EVENT_CONTENT_THREAT_REPORTED:
    case EVENT_CONTENT_THREAT_BLOCKED:
      break;
    default:
      return false;
  }
  const OptionsStore& options = context_.options();
  if (event.eventType == EVENT_CONTENT_THREAT_REPORTED || event.eventType == EVENT_CONTENT_THREAT_BLOCKED) {
    if (options.getOptionInt("mode.cap_shadowing", 0) == 0) return false;
  } else {
    if (!FsEventCallbacks::isTracingOn(options, event)) return false;
    if (options.getOptionInt("mode.shadowing", 0) == 0) return false;
  }
  const uint64_t size = static_cast<uint64_t>(event.getFileSize());
  if (size == 0 || size < sizeLimit(options, "shadowing.size.min", 1) || size > largestSize(options)) return false;
  std::string excluded;
  options.getOptionString("exclude.extensions", excluded, "*");
  if (!isAcceptedExtesion(excluded, event.path)) {
    QLOG_DEBUG("File shadower rejects file: %s, reason: extension is whitelisted", event.path.c_str());
    return false;
  }
  return true;
}

bool FileShadower::isAcceptedExtesion(const std::string& excluded, const std::string& path) {
  return !cf::isExcludedExtension(excluded, path);
}

bool FileShadower::shouldShadow(const FsEvent& event) const {
  std::lock_guard<std::mutex> guard(recentLock_);
  if (calls_++ >= CALLS_BETWEEN_CLEANUPS) removeOldEntries();
  const time_t now = clock_();
  const std::string key = event.path + " " + modificationTimeText(event, now);
  return recent_.emplace(key, now).second;
}

void FileShadower::cleanupOldEntries() const {
  std::lock_guard<std::mutex> guard(recentLock_);
  removeOldEntries();
}

void FileShadower::removeOldEntries() const {
  calls_ = 0;
  const time_t now = clock_();
  for (auto entry = recent_.begin(); entry != recent_.end();) {
    if (now - entry->second > maxAge_) {
      entry = recent_.erase(entry);
    } else {
      ++entry;
    }
  }
}

}  // namespace qvp
