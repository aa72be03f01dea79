#include "src/util/SettingsFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "src/util/FileDescriptor.h"
#include "src/util/Logger.h"
#include "src/util/PlatformRoot.h"
#include "src/util/ProgramLocation.h"
#include "src/util/StringUtils.h"

namespace qvp {

namespace {

const char WHITE_SPACE[] = " \t\r\n\v\f";
const mode_t NEW_FILE_MODE = 0644;
const int TEMPORARY_NAME_ATTEMPTS = 16;
const char INSTALLATION_FILE_MISSING[] = "|Installation file missing";

std::string trimmed(const std::string& line) {
  std::string text = line;
  str::trimString(text, WHITE_SPACE);
  return text;
}

// A trimmed INI line: a section header, a setting, or neither.
struct IniLine {
  bool isHeader = false;
  bool isSetting = false;
  std::string section;
  std::string name;
  std::string value;
};

IniLine parseIniLine(const std::string& trimmedLine) {
  IniLine parsed;
  if (!trimmedLine.empty() && trimmedLine.front() == '[' && trimmedLine.back() == ']') {
    parsed.isHeader = true;
    parsed.section = trimmedLine;
    str::trimString(parsed.section, "[]");
    return parsed;
  }
  const size_t equals = trimmedLine.find('=');
  if (equals != std::string::npos) {
    parsed.isSetting = true;
    parsed.name = trimmedLine.substr(0, equals);
    parsed.value = trimmedLine.substr(equals + 1);
  }
  return parsed;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The INI text with `key` in `section` set to `value`.
std::string withSetting(const std::string& oldText, const std::string& section, const std::string& key,
                        const std::string& value) {
  std::vector<std::string> lines = splitLines(oldText);
  const std::string setting = key + "=" + value;
  std::string currentSection;
  bool replaced = false;
  bool sectionSeen = false;
  size_t lastLineOfSection = 0;
  for (size_t index = 0; index < lines.size(); ++index) {
    const std::string line = trimmed(lines[index]);
    if (line.empty()) continue;
    const IniLine parsed = parseIniLine(line);
    if (parsed.isHeader) currentSection = parsed.section;
    if (currentSection != section) continue;
    sectionSeen = true;
    lastLineOfSection = index;
    if (parsed.isSetting && parsed.name == key) {
      lines[index] = setting;
      replaced = true;
    }
  }
  if (!replaced) {
    if (sectionSeen) {
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(lastLineOfSection) + 1, setting);
    } else {
      lines.push_back("\n");
      lines.push_back("[" + section + "]");
      lines.push_back(setting);
    }
  }
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::string folderOf(const std::string& file) {
  const size_t slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return file.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool readAll(int fd, std::string& text) {
  char buffer[4096];
  for (;;) {
    const ssize_t count = read(fd, buffer, sizeof(buffer));
    if (count == 0) return true;
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.append(buffer, static_cast<size_t>(count));
  }
}

bool writeAll(int fd, const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t count = write(fd, text.data() + written, text.size() - written);
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    written += static_cast<size_t>(count);
  }
  return true;
}

// Reads the current text of `name` in the open folder. A missing file is an
// empty text with the mode of a new file; anything but a regular file, or a
// file that cannot be read, is refused (logged) so that it is never replaced.
bool readExistingFile(int folder, const std::string& name, const std::string& file, std::string& text,
                      struct stat& status, bool& exists) {
  FileDescriptor fd(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    const int error = errno;
    if (error == ENOENT) {
      exists = false;
      return true;
    }
    QLOG_ERROR("Settings file %s not written: cannot open it without following links: %s", file.c_str(),
               strerror(error));
    return false;
  }
  if (fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    QLOG_ERROR("Settings file %s not written: it is not a regular file", file.c_str());
    return false;
  }
  if (!readAll(fd.get(), text)) {
    QLOG_ERROR("Settings file %s not written: cannot read it: %s", file.c_str(), strerror(errno));
    return false;
  }
  exists = true;
  return true;
}

// Creates a new temporary file next to `name`; its name goes to `temporaryName`.
int createTemporaryFile(int folder, const std::string& name, mode_t mode, std::string& temporaryName) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt) {
    temporaryName = "." + name + ".new-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    const int fd = openat(folder, temporaryName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Writes `text` to a temporary file in the folder and renames it over `name`, so
// that the old file stays whole until the new one is complete.
bool replaceFile(int folder, const std::string& name, const std::string& file, const std::string& text,
                 const struct stat* oldStatus) {
  const mode_t mode = oldStatus != nullptr ? (oldStatus->st_mode & 07777) : NEW_FILE_MODE;
  std::string temporaryName;
  const int fd = createTemporaryFile(folder, name, mode, temporaryName);
  if (fd < 0) {
    QLOG_ERROR("Settings file %s not written: cannot create a temporary file in its folder: %s", file.c_str(),
               strerror(errno));
    return false;
  }
  // The creation mode passed through the umask; the file gets exactly the old mode.
  bool written = fchmod(fd, mode) == 0;
  if (oldStatus != nullptr) {
    // The device's user keeps the file. File systems without owners (FAT, exFAT)
    // refuse this harmlessly: the text is what matters there.
    const int ignored = fchown(fd, oldStatus->st_uid, oldStatus->st_gid);
    (void)ignored;
  }
  written = written && writeAll(fd, text) && fsync(fd) == 0;
  const int writeError = errno;
  if (close(fd) != 0 || !written) {
    QLOG_ERROR("Settings file %s not written: cannot write the temporary file: %s", file.c_str(),
               strerror(written ? errno : writeError));
    unlinkat(folder, temporaryName.c_str(), 0);
    return false;
  }
  if (renameat(folder, temporaryName.c_str(), folder, name.c_str()) != 0) {
    QLOG_ERROR("Settings file %s not written: cannot replace it: %s", file.c_str(), strerror(errno));
    unlinkat(folder, temporaryName.c_str(), 0);
    return false;
  }
  fsync(folder);
  return true;
}

// The agent's installed files, in the order they are checked; fixed for the life
// of the process at the first check.
const std::vector<std::string>& installationFiles() {
  static const std::vector<std::string> files = {
      isServiceAppBundle() ? "/Library/Varnholt/Drelvane/DrelvaneClient.app" : "/Library/Varnholt/Drelvane/QvpClient",
      "/Library/LaunchDaemons/com.varnholt.qvpclient.launchdaemon.plist",
      "/Library/LaunchAgents/com.varnholt.qvp.notifier.plist",
      "/Library/Extensions/QVPDeviceController.kext",
      "/Library/Extensions/QVPUsbHelper.kext",
      "/Library/Extensions/qvpkauth.kext",
  };
  return files;
}

}  // namespace

void getPrivateProfileString(const char* section, const char* key, const char* defaultValue, std::string& value,
                             const std::string& file) {
  value = defaultValue != nullptr ? defaultValue : "";
  if (section == nullptr || key == nullptr) return;
  std::ifstream in(file, std::ios::binary);
  std::string currentSection;
  std::string line;
  while (std::getline(in, line)) {
    line = trimmed(line);
    if (line.empty()) continue;
    const IniLine parsed = parseIniLine(line);
    if (parsed.isHeader) {
      currentSection = parsed.section;
    } else if (parsed.isSetting && currentSection == section && parsed.name == key) {
      value = parsed.value;
      return;
    }
  }
}

void writePrivateProfileString(const char* section, const char* key, const char* value, const std::string& file) {
  if (section == nullptr || key == nullptr || value == nullptr || file.empty()) {
    QLOG_ERROR("Settings file %s not written: no section, key, value or file given", file.c_str());
    return;
  }
  const std::string name = baseNameOf(file);
  if (name.empty() || name == "." || name == "..") {
    QLOG_ERROR("Settings file %s not written: the path names no file", file.c_str());
    return;
  }
  FileDescriptor folder(open(folderOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) {
    QLOG_ERROR("Settings file %s not written: cannot open its folder without following links: %s", file.c_str(),
               strerror(errno));
    return;
  }
  std::string oldText;
  struct stat oldStatus = {};
  bool exists = false;
  if (!readExistingFile(folder.get(), name, file, oldText, oldStatus, exists)) return;
  replaceFile(folder.get(), name, file, withSetting(oldText, section, key, value), exists ? &oldStatus : nullptr);
}

bool findSettingInFile(const std::string& prefix, std::string& value, const std::string& file) {
  value.clear();
  std::ifstream in(file, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    line = trimmed(line);
    if (line.size() > prefix.size() && line.compare(0, prefix.size(), prefix) == 0) {
      value = line.substr(prefix.size());
      return true;
    }
  }
  return false;
}

bool findSettingInPlistFile(const std::string& setting, const std::string& file, std::string& value) {
  QLOG_DEBUG("Looking for setting: \"%s\", filePath is: %s", setting.c_str(), file.c_str());
  std::ifstream in(file, std::ios::binary);
  std::string line;
  bool settingSeen = false;
  while (std::getline(in, line)) {
    const bool holdsSetting = line.find(setting) != std::string::npos;
    if (!settingSeen) {
      settingSeen = holdsSetting;
      continue;
    }
    if (holdsSetting) continue;
    const size_t open = line.find('>');
    if (open == std::string::npos) return false;
    const size_t close = line.find('<', open + 1);
    if (close == std::string::npos) return false;
    value = line.substr(open + 1, close - open - 1);
    QLOG_DEBUG("Setting \"%s\" found, value is: %s", setting.c_str(), value.c_str());
    return true;
  }
  return false;
}

bool checkFilesIntegrity(std::string& message) {
  for (const std::string& file : installationFiles()) {
    if (access(platformPath(file).c_str(), F_OK) != 0) {
      message = baseNameOf(file) + INSTALLATION_FILE_MISSING;
      return false;
    }
  }
  return true;
}

}  // namespace qvp
