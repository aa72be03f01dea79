#pragma once
// The daemon's push of rights lines to the storage filter, played by a test
// through the user-space IOKit calls the daemon makes.

#include <IOKit/IOKitLib.h>

#include <vector>

namespace qvp_test {

// Sets the lines on `service` as the daemon does: a set of strings under
// "rights-list".
inline kern_return_t pushRights(io_service_t service,
                                const std::vector<const char *> &lines) {
  CFMutableSetRef set =
      CFSetCreateMutable(kCFAllocatorDefault, 0, &kCFTypeSetCallBacks);
  for (const char *line : lines) {
    CFStringRef text = CFStringCreateWithCString(kCFAllocatorDefault, line,
                                                 kCFStringEncodingUTF8);
    CFSetAddValue(set, text);
    CFRelease(text);
  }
  const kern_return_t result =
      IORegistryEntrySetCFProperty(service, CFSTR("rights-list"), set);
  CFRelease(set);
  return result;
}

} // namespace qvp_test
