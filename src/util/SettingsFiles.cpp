#include "src/util/SettingsFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "src/util/FileDescriptor.h"
#include "src/util/Logger.h"
#include "src/util/PlatformRoot.h"
#include "src/util/ProgramLocation.h"
#include "src/util/SafeOpen.h"
#include "src/util/StringUtils.h"

namespace qvp {

namespace {

const char WHITE_SPACE[] = " \t\r\n\v\f";
const mode_t NEW_FILE_MODE = 0644;
const int TEMPORARY_NAME_ATTEMPTS = 16;
const char INSTALLATION_FILE_MISSING[] = "|Installation file missing";
// Settings, metadata and property lists are a few kilobytes; anything larger is
// not one the agent knows, and reading it whole would cost memory and time.
const size_t SETTINGS_FILE_LIMIT = 1024 * 1024;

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

// Calls `visit` with each line of `text` (without its '\n'; a last line without
// one counts) until it returns true. True when it did.
template <typename Visit>
bool anyLine(const std::string& text, Visit visit) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (visit(text.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  anyLine(text, [&](const std::string& line) {
    lines.push_back(line);
    return false;
  });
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

// Opens the settings file `file` with the safe-open helper. Its folder is
// opened as a level below the folder above it, so that neither the file nor
// its folder is followed when it is a link: a device's user could otherwise
// swap the folder for a link to one of root's.
int openSettingsFile(const std::string& file, struct stat* status) {
  const std::string folder = folderOf(file);
  if (folder == "/") return file_util::openRegularFile(file, status);
  const size_t slash = folder.rfind('/');
  const std::string above = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
  const std::string level = slash == std::string::npos ? folder : folder.substr(slash + 1);
  return file_util::openRegularFileBelow(above, level + "/" + baseNameOf(file), status);
}

// The whole text of the settings file `file`, when it is a regular file of at
// most SETTINGS_FILE_LIMIT bytes. False otherwise (logged at WARN, except a
// missing file): the file reads as absent.
bool readSettingsFile(const std::string& file, std::string& text) {
  const FileDescriptor fd(openSettingsFile(file, nullptr));
  return fd.valid() && file_util::readOpenRegularFile(fd.get(), file, SETTINGS_FILE_LIMIT, text);
}

// Reads the current text of the settings file, opened as `descriptor` (-1
// when it was missing: an empty text), which must still be `name` in the open
// folder that the new text goes to. A file over SETTINGS_FILE_LIMIT, one that
// cannot be read or one replaced meanwhile is refused (logged) so that it is
// never replaced.
bool readExistingFile(int folder, const std::string& name, const std::string& file, int descriptor,
                      const struct stat& status, std::string& text) {
  struct stat entry;
  const bool present = fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0;
  const bool same = descriptor < 0 ? !present && errno == ENOENT
                                   : present && entry.st_dev == status.st_dev && entry.st_ino == status.st_ino;
  if (!same) {
    QLOG_ERROR("Settings file %s not written: it was replaced while being read", file.c_str());
    return false;
  }
  if (descriptor >= 0 && !file_util::readOpenRegularFile(descriptor, file, SETTINGS_FILE_LIMIT, text)) {
    QLOG_ERROR("Settings file %s not written: %s", file.c_str(),
               errno == EFBIG ? "it is too large to be a settings file" : "cannot read it");
    return false;
  }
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
  std::string text;
  if (!readSettingsFile(file, text)) return;
  std::string currentSection;
  anyLine(text, [&](const std::string& rawLine) {
    const std::string line = trimmed(rawLine);
    if (line.empty()) return false;
    const IniLine parsed = parseIniLine(line);
    if (parsed.isHeader) {
      currentSection = parsed.section;
    } else if (parsed.isSetting && currentSection == section && parsed.name == key) {
      value = parsed.value;
      return true;
    }
    return false;
  });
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
  // The old file first, through the safe-open helper, which names what is
  // refused: a link as the file or its folder, or anything but a regular file.
  struct stat oldStatus = {};
  const FileDescriptor old(openSettingsFile(file, &oldStatus));
  const int openError = errno;
  if (!old.valid() && openError != ENOENT) {
    if (openError == EINVAL) {
      QLOG_ERROR("Settings file %s not written: it is not a regular file", file.c_str());
    } else {
      QLOG_ERROR("Settings file %s not written: cannot open it without following links: %s", file.c_str(),
                 strerror(openError));
    }
    return;
  }
  FileDescriptor folder(open(folderOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) {
    QLOG_ERROR("Settings file %s not written: cannot open its folder without following links: %s", file.c_str(),
               strerror(errno));
    return;
  }
  std::string oldText;
  if (!readExistingFile(folder.get(), name, file, old.get(), oldStatus, oldText)) return;
  replaceFile(folder.get(), name, file, withSetting(oldText, section, key, value),
              old.valid() ? &oldStatus : nullptr);
}

bool findSettingInFile(const std::string& prefix, std::string& value, const std::string& file) {
  value.clear();
  std::string text;
  if (!readSettingsFile(file, text)) return false;
  return anyLine(text, [&](const std::string& rawLine) {
    const std::string line = trimmed(rawLine);
    if (line.size() <= prefix.size() || line.compare(0, prefix.size(), prefix) != 0) return false;
    value = line.substr(prefix.size());
    return true;
  });
}

bool findSettingInPlistFile(const std::string& setting, const std::string& file, std::string& value) {
  QLOG_DEBUG("Looking for setting: \"%s\", filePath is: %s", setting.c_str(), file.c_str());
  std::string text;
  if (!readSettingsFile(file, text)) return false;
  bool settingSeen = false;
  bool found = false;
  anyLine(text, [&](const std::string& line) {
    const bool holdsSetting = line.find(setting) != std::string::npos;
    if (!settingSeen) {
      settingSeen = holdsSetting;
      return false;
    }
    if (holdsSetting) return false;
    // The first line after the setting holds the value, or there is none.
    const size_t open = line.find('>');
    const size_t close = open == std::string::npos ? open : line.find('<', open + 1);
    if (close == std::string::npos) return true;
    value = line.substr(open + 1, close - open - 1);
    QLOG_DEBUG("Setting \"%s\" found, value is: %s", setting.c_str(), value.c_str());
    found = true;
    return true;
  });
  return found;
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
