#include "src/util/SystemInfo.h"

#include <sys/sysctl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "src/util/Logger.h"

namespace qvp {
namespace system_info {

namespace {

// Splits off the component at `position` and moves `position` past its '.'.
// False when there is no component left.
bool nextComponent(const std::string& text, size_t& position, std::string& component) {
  if (position > text.size()) return false;
  const size_t dot = text.find('.', position);
  const size_t end = dot == std::string::npos ? text.size() : dot;
  component = text.substr(position, end - position);
  position = end + 1;
  return true;
}

}  // namespace

MacOSVersion::MacOSVersion(const char* text) {
  if (text == nullptr) return;
  version_ = text;
  const size_t firstDot = version_.find('.');
  if (firstDot == std::string::npos) return;
  const size_t secondDot = version_.find('.', firstDot + 1);
  if (secondDot != std::string::npos) version_.erase(secondDot);
}

bool MacOSVersion::operator<(const MacOSVersion& other) const {
  size_t mine = 0;
  size_t theirs = 0;
  std::string myComponent;
  std::string theirComponent;
  while (nextComponent(version_, mine, myComponent) && nextComponent(other.version_, theirs, theirComponent)) {
    if (myComponent != theirComponent) return atoi(myComponent.c_str()) < atoi(theirComponent.c_str());
  }
  return false;
}

MacOSVersion getMacOSVersion() {
  int name[2] = {CTL_KERN, KERN_OSRELEASE};
  char release[32] = {};
  size_t size = sizeof(release);
  if (sysctl(name, 2, release, &size, nullptr, 0) != 0) {
    QLOG_ERROR("Error %d during sysctl get verstring call!", errno);
    return MacOSVersion("10.7");
  }
  release[sizeof(release) - 1] = '\0';
  // Darwin 5 was Mac OS X 10.1, and each later major release adds one.
  const long kernelMajor = strtol(release, nullptr, 10);
  if (kernelMajor > 4) {
    char version[32];
    snprintf(version, sizeof(version), "10.%ld", kernelMajor - 4);
    QLOG_DEBUG("OS version: %s, kernel version: %s", version, release);
    return MacOSVersion(version);
  }
  QLOG_ERROR("Weird kernel version string: %s", release);
  return MacOSVersion("10.7");
}

}  // namespace system_info
}  // namespace qvp
