#pragma once
// What tests may set in the platform stand-ins. Product code never includes this.

namespace qvp_platform {

// The Darwin kernel release that sysctl(KERN_OSRELEASE) reports; null makes the
// call fail with ENOENT. The default is a release of a supported macOS.
void setKernelRelease(const char* release);

}  // namespace qvp_platform
