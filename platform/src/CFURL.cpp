#include <CoreFoundation/CFURL.h>

#include <cstring>
#include <string>

#include "CFObjectHeader.h"

struct __CFURL : CFObjectHeader {
  explicit __CFURL(std::string value) : CFObjectHeader(TYPE_URL), path(std::move(value)) {}
  bool equals(const CFObjectHeader& other) const override { return path == static_cast<const __CFURL&>(other).path; }
  const std::string path;
};

extern "C" {

CFTypeID CFURLGetTypeID(void) { return TYPE_URL; }

CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef, const UInt8* buffer, CFIndex length, Boolean) {
  if (buffer == nullptr || length <= 0) return nullptr;
  return new __CFURL(std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length)));
}

Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean, UInt8* buffer, CFIndex bufferSize) {
  if (url == nullptr || buffer == nullptr || static_cast<CFIndex>(url->path.size()) >= bufferSize) return false;
  memcpy(buffer, url->path.c_str(), url->path.size() + 1);
  return true;
}

}  // extern "C"
