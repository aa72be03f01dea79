#include "src/util/Network.h"

#include <CoreServices/CoreServices.h>
#include <grp.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "src/util/DnsMapping.h"
#include "src/util/Logger.h"
#include "src/util/PlatformRoot.h"
#include "src/util/ShellCommand.h"
#include "src/util/ToolOutputReaders.h"

namespace qvp {

namespace {

const int MAC_ADDRESS_ATTEMPTS = 10;
const unsigned MAC_ADDRESS_RETRY_SECONDS = 5;
const char TUNNEL_INTERFACE_PREFIX[] = "utun";
const char WORKGROUP[] = "WORKGROUP";
// The name as CoreServices gives it, with room for its terminating NUL.
const size_t COMPUTER_NAME_BUFFER_SIZE = 200;

bool pauseBeforeRetry(unsigned seconds) {
  sleep(seconds);
  return true;
}

std::atomic<Network::RetryWait> g_macAddressRetryWait{pauseBeforeRetry};

std::string formatMacAddress(const unsigned char* bytes) {
  char text[18];
  snprintf(text, sizeof(text), "%02x-%02x-%02x-%02x-%02x-%02x", bytes[0], bytes[1], bytes[2], bytes[3], bytes[4],
           bytes[5]);
  return text;
}

void joinInto(std::string& all, const std::vector<std::string>& addresses) {
  for (const std::string& address : addresses) {
    if (!all.empty()) all += '|';
    all += address;
  }
}

bool groupExists(gid_t gid, int& error) {
  std::vector<char> buffer(16384);
  group entry;
  group* found = nullptr;
  while ((error = getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  return error == 0 && found != nullptr;
}

}  // namespace

namespace detail {


bool collectIpAddresses(const ifaddrs* list, std::string& primary, std::string& all) {
  primary.clear();
  all.clear();
  std::vector<std::string> tunnels;
  std::vector<std::string> others;
  std::vector<std::string> version6;
  for (const ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
    if (item->ifa_addr == nullptr || item->ifa_name == nullptr) continue;
    // A loopback address reaches only this computer, so it never identifies it to
    // the server; the flag finds it whatever the interface is called.
    if ((item->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const int family = item->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    const std::string text = net::addressToText(item->ifa_addr);
    if (text.empty()) continue;
    if (family == AF_INET6) {
      version6.push_back(text);
    } else if (strncmp(item->ifa_name, TUNNEL_INTERFACE_PREFIX, sizeof(TUNNEL_INTERFACE_PREFIX) - 1) == 0) {
      // The latest tunnel is the one in use.
      tunnels.insert(tunnels.begin(), text);
    } else {
      others.push_back(text);
    }
  }
  if (!tunnels.empty()) {
    primary = tunnels.front();
  } else if (!others.empty()) {
    primary = others.front();
  }
  joinInto(all, tunnels);
  joinInto(all, others);
  joinInto(all, version6);
  return !primary.empty();
}

}  // namespace detail

void Network::setRetryWait(RetryWait wait) { g_macAddressRetryWait = wait != nullptr ? wait : pauseBeforeRetry; }

bool Network::getMacAddress(std::string& mac) {
  for (int attempt = 1; attempt <= MAC_ADDRESS_ATTEMPTS; ++attempt) {
    io_iterator_t interfaces = IO_OBJECT_NULL;
    kern_return_t result = findEthernetInterfaces(&interfaces);
    if (result != KERN_SUCCESS) {
      QLOG_ERROR("FindEthernetInterfaces returned 0x%08x", static_cast<unsigned>(result));
    } else {
      unsigned char bytes[6];
      result = getMacAddress0(interfaces, bytes);
      IOObjectRelease(interfaces);
      if (result == KERN_SUCCESS) {
        mac = formatMacAddress(bytes);
        if (attempt > 1) QLOG_INFO("Recovered from error getting the MAC address");
        return true;
      }
      QLOG_ERROR("getMacAddress - GetMACAddress returned 0x%08x", static_cast<unsigned>(result));
    }
    // Only a missing interface is worth waiting for: it may not be up yet.
    if (result != KERN_FAILURE || attempt == MAC_ADDRESS_ATTEMPTS) break;
    QLOG_WARN("Trying to recover from error getting the MAC address");
    if (!g_macAddressRetryWait.load()(MAC_ADDRESS_RETRY_SECONDS)) {
      QLOG_INFO("Stopped waiting for a network interface: the daemon stops");
      break;
    }
  }
  mac.clear();
  return false;
}

kern_return_t Network::findEthernetInterfaces(io_iterator_t* iterator) {
  mach_port_t masterPort = MACH_PORT_NULL;
  kern_return_t result = IOMasterPort(MACH_PORT_NULL, &masterPort);
  if (result != KERN_SUCCESS) {
    QLOG_ERROR("IOMasterPort returned 0x%08x", static_cast<unsigned>(result));
    return result;
  }
  CFMutableDictionaryRef matching = IOServiceMatching("IOEthernetInterface");
  if (matching == nullptr) {
    QLOG_ERROR("IOServiceMatching returned a NULL dictionary.");
    return kIOReturnNoMemory;
  }
  CFMutableDictionaryRef propertyMatch =
      CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  if (propertyMatch == nullptr) {
    QLOG_ERROR("CFDictionaryCreateMutable returned a NULL dictionary.");
  } else {
    CFDictionarySetValue(propertyMatch, CFSTR("IOPrimaryInterface"), kCFBooleanTrue);
    CFDictionarySetValue(matching, CFSTR(kIOPropertyMatchKey), propertyMatch);
    CFRelease(propertyMatch);
  }
  result = IOServiceGetMatchingServices(masterPort, matching, iterator);
  if (result != KERN_SUCCESS) QLOG_ERROR("IOServiceGetMatchingServices returned 0x%08X", static_cast<unsigned>(result));
  return result;
}

kern_return_t Network::getMacAddress0(io_iterator_t iterator, unsigned char bytes[6]) {
  memset(bytes, 0, 6);
  kern_return_t result = KERN_FAILURE;
  while (io_object_t interface = IOIteratorNext(iterator)) {
    io_object_t controller = IO_OBJECT_NULL;
    result = IORegistryEntryGetParentEntry(interface, kIOServicePlane, &controller);
    if (result != KERN_SUCCESS) {
      QLOG_ERROR("IORegistryEntryGetParentEntry returned 0x%08x", static_cast<unsigned>(result));
    } else {
      CFTypeRef address =
          IORegistryEntryCreateCFProperty(controller, CFSTR("IOMACAddress"), kCFAllocatorDefault, 0);
      if (address != nullptr) {
        if (CFGetTypeID(address) == CFDataGetTypeID() && CFDataGetLength(static_cast<CFDataRef>(address)) >= 6) {
          CFDataGetBytes(static_cast<CFDataRef>(address), CFRangeMake(0, 6), bytes);
        }
        CFRelease(address);
      }
      IOObjectRelease(controller);
    }
    IOObjectRelease(interface);
  }
  return result;
}

bool Network::getIpAddress(std::string& primary, std::string& all) {
  primary.clear();
  all.clear();
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    QLOG_ERROR("failed to get network interfaces, errno: %d", errno);
    return false;
  }
  const bool found = detail::collectIpAddresses(list, primary, all);
  freeifaddrs(list);
  return found;
}

bool Network::getObjectSid(const char* name, unsigned uid, std::string& sid) {
  sid.clear();
  const std::string tool = platformPath("/usr/bin/dsmemberutil");
  const std::string uidText = std::to_string(uid);
  // The name is one argument of its own, whatever characters it holds.
  const char* const byName[] = {tool.c_str(), "getsid", "-U", name, nullptr};
  const char* const byUid[] = {tool.c_str(), "getsid", "-u", uidText.c_str(), nullptr};
  detail::FirstLineReader reader;
  if (runSynchronousCommand(name != nullptr ? byName : byUid, reader) == 0) sid = reader.line;
  if (sid.compare(0, 2, "S-") != 0) sid.clear();
  if (sid.empty()) QLOG_ERROR("Failed to get SID of: %s or %u", name != nullptr ? name : "", name != nullptr ? 0 : uid);
  return !sid.empty();
}

bool Network::getWorkgroupOrDomain(std::string& workgroup, std::string& domain, gid_t gid) {
  domain.clear();
  workgroup = WORKGROUP;
  const std::string dsconfigad = platformPath("/usr/sbin/dsconfigad");
  const char* const showArguments[] = {dsconfigad.c_str(), "-show", nullptr};
  detail::DsConfigAdShowParse show;
  if (runSynchronousCommand(showArguments, show) == 0 && !show.result.empty()) {
    domain = show.result;
    workgroup.clear();
    return true;
  }
  if (gid == 0) return true;
  int error = 0;
  if (!groupExists(gid, error)) {
    QLOG_ERROR("Failed to get group name for gid: %d, errno: %d, %s", static_cast<int>(gid), error, strerror(error));
    return true;
  }
  const std::string defaults = platformPath("/usr/bin/defaults");
  const std::string domainCache = platformPath("/Library/Preferences/DirectoryService/ActiveDirectoryDomainCache");
  const char* const readArguments[] = {defaults.c_str(), "read", domainCache.c_str(), "dnsRoot", nullptr};
  detail::FirstLineReader dnsRoot;
  if (runSynchronousCommand(readArguments, dnsRoot) == 0 && !dnsRoot.line.empty()) {
    domain = dnsRoot.line;
    workgroup.clear();
  }
  return true;
}

bool Network::getComputerName(std::string& name) {
  name.clear();
  CFStringRef machineName = CSCopyMachineName();
  if (machineName == nullptr) return false;
  char buffer[COMPUTER_NAME_BUFFER_SIZE];
  if (CFStringGetCString(machineName, buffer, sizeof(buffer), kCFStringEncodingUTF8)) name = buffer;
  CFRelease(machineName);
  return !name.empty();
}

}  // namespace qvp
