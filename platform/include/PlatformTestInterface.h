#pragma once
// What tests may set in the platform stand-ins. Product code never includes this.

#include <string>
#include <vector>

namespace qvp_platform {

// The Darwin kernel release that sysctl(KERN_OSRELEASE) reports; null makes the
// call fail with ENOENT. The default is a release of a supported macOS.
void setKernelRelease(const char* release);

// The Ethernet interfaces that the I/O registry lists, by hardware address
// ("02:fc:00:00:00:01"), the first being the primary one; an empty list lists
// none. Until this is called, the system's non-loopback interfaces are listed.
void setEthernetInterfaces(const std::vector<std::string>& hardwareAddresses);
// Lists the system's interfaces again.
void useSystemEthernetInterfaces();

// The "IOPlatformUUID" of the registry root; an empty text leaves the property
// out, null restores the system's (from the machine id).
void setPlatformUuid(const char* uuid);

}  // namespace qvp_platform
