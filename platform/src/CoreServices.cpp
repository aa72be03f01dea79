#include <CoreServices/CoreServices.h>
#include <limits.h>
#include <unistd.h>

// The computer's name is the host name.
extern "C" CFStringRef CSCopyMachineName(void) {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof(name) - 1) != 0) return nullptr;
  return CFStringCreateWithCString(kCFAllocatorDefault, name, kCFStringEncodingUTF8);
}
