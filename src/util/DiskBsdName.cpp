#include "src/util/DiskBsdName.h"

#include "src/util/Logger.h"

namespace qvp {

namespace {

const char DEVICE_FOLDER[] = "/dev/";
const char DISK_PREFIX[] = "disk";

std::string withoutDeviceFolder(const std::string& name) {
  const std::string folder = DEVICE_FOLDER;
  return name.compare(0, folder.size(), folder) == 0 ? name.substr(folder.size()) : name;
}

// Skips the digits at `position`; false when there is none.
bool skipNumber(const std::string& text, size_t& position) {
  const size_t start = position;
  while (position < text.size() && text[position] >= '0' && text[position] <= '9') ++position;
  return position > start;
}

}  // namespace

bool isDiskBsdName(const std::string& name) {
  const std::string shortName = withoutDeviceFolder(name);
  const std::string prefix = DISK_PREFIX;
  if (shortName.compare(0, prefix.size(), prefix) != 0) return false;
  size_t position = prefix.size();
  if (!skipNumber(shortName, position)) return false;
  if (position == shortName.size()) return true;
  if (shortName[position] != 's') return false;
  ++position;
  return skipNumber(shortName, position) && position == shortName.size();
}

bool acceptDiskBsdName(const std::string& name, const char* action) {
  if (isDiskBsdName(name)) return true;
  QLOG_ERROR("Refusing to %s \"%s\": not a disk BSD name", action, name.c_str());
  return false;
}

bool isOnDisk(const std::string& mountSource, const std::string& disk) {
  const std::string source = withoutDeviceFolder(mountSource);
  const std::string whole = withoutDeviceFolder(disk);
  if (!isDiskBsdName(source) || !isDiskBsdName(whole)) return false;
  if (source == whole) return true;
  return source.compare(0, whole.size(), whole) == 0 && source.size() > whole.size() && source[whole.size()] == 's';
}

}  // namespace qvp
