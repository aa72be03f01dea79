#include "src/util/UniqueDeviceIdentifier.h"

#include <IOKit/IOKitLib.h>

#include <cctype>

namespace pralvoni {
namespace base {

namespace {

// Mac Roman text of at most 79 bytes and its terminating NUL.
const CFIndex UUID_BUFFER_SIZE = 80;

}  // namespace

std::string GetUniqueDeviceIdentifier() {
  io_registry_entry_t root = IORegistryEntryFromPath(kIOMasterPortDefault, "IOService:/");
  if (root == IO_OBJECT_NULL) return std::string();
  CFTypeRef property = IORegistryEntryCreateCFProperty(root, CFSTR("IOPlatformUUID"), kCFAllocatorDefault, 0);
  IOObjectRelease(root);
  if (property == nullptr) return std::string();
  std::string identifier;
  char buffer[UUID_BUFFER_SIZE];
  if (CFGetTypeID(property) == CFStringGetTypeID() &&
      CFStringGetCString(static_cast<CFStringRef>(property), buffer, sizeof(buffer), kCFStringEncodingMacRoman)) {
    identifier = buffer;
  }
  CFRelease(property);
  for (char& c : identifier) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return identifier;
}

}  // namespace base
}  // namespace pralvoni
