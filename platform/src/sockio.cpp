#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <sys/sockio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "src/util/PlatformRoot.h"

namespace {

const char TABLE_FILE[] = "/var/run/qvp-network-interfaces";
const char SYSFS_FOLDER[] = "/sys/class/net/";
const int LOOPBACK_DEVICE_TYPE = 772;

struct InterfaceKind {
  int functionalType = IFRTYPE_FUNCTIONAL_UNKNOWN;
  int capabilities = 0;
};

int fail(int error) {
  errno = error;
  return -1;
}

bool fromTable(const std::string& name, InterfaceKind& kind) {
  std::ifstream table(qvp::platformPath(TABLE_FILE));
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string entryName;
    std::string type;
    std::string capabilities;
    if (!(fields >> entryName) || entryName[0] == '#' || entryName != name) continue;
    fields >> type >> capabilities;
    kind.functionalType = static_cast<int>(strtol(type.c_str(), nullptr, 0));
    kind.capabilities = static_cast<int>(strtol(capabilities.c_str(), nullptr, 0));
    return true;
  }
  return false;
}

bool exists(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

std::string firstLine(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

bool fromSysfs(const std::string& name, InterfaceKind& kind) {
  const std::string folder = qvp::platformPath(SYSFS_FOLDER + name);
  if (name.find('/') != std::string::npos || name == "." || name == ".." || !exists(folder)) return false;
  if (exists(folder + "/wireless") || exists(folder + "/phy80211")) {
    kind.functionalType = IFRTYPE_FUNCTIONAL_WIFI_INFRA;
  } else if (atoi(firstLine(folder + "/type").c_str()) == LOOPBACK_DEVICE_TYPE) {
    kind.functionalType = IFRTYPE_FUNCTIONAL_LOOPBACK;
  } else {
    const std::string address = firstLine(folder + "/address");
    if (!address.empty() && address.find_first_not_of("0:") != std::string::npos) {
      kind.functionalType = IFRTYPE_FUNCTIONAL_WIRED;
      kind.capabilities = IFCAP_RXCSUM | IFCAP_TXCSUM;
    }
  }
  return true;
}

}  // namespace

int qvp_sockio_ioctl(int fd, unsigned long request, ...) {
  va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  if (request != SIOCGIFFUNCTIONALTYPE && request != SIOCGIFCAP) return (ioctl)(fd, request, argument);
  if (fcntl(fd, F_GETFD) < 0) return fail(EBADF);
  auto* interfaceRequest = static_cast<struct ifreq*>(argument);
  if (interfaceRequest == nullptr) return fail(EFAULT);
  const std::string name(interfaceRequest->ifr_name, strnlen(interfaceRequest->ifr_name, IFNAMSIZ));
  InterfaceKind kind;
  if (name.empty() || (!fromTable(name, kind) && !fromSysfs(name, kind))) return fail(ENXIO);
  if (request == SIOCGIFFUNCTIONALTYPE) {
    interfaceRequest->ifr_functional_type = kind.functionalType;
  } else {
    interfaceRequest->ifr_curcap = kind.capabilities;
  }
  return 0;
}
