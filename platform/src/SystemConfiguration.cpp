#include <SystemConfiguration/SystemConfiguration.h>

#include <cctype>
#include <fstream>
#include <string>

#include "src/util/PlatformRoot.h"

namespace {

const char* const PROXIES_FILE = "/Library/Preferences/SystemConfiguration/proxies";

bool isNumber(const std::string& value) {
  if (value.empty() || value.size() > 18) return false;
  for (unsigned char c : value) {
    if (!isdigit(c)) return false;
  }
  return true;
}

// A value of only digits becomes a number, any other a string; null when the
// text is not UTF-8.
CFTypeRef valueOf(const std::string& text) {
  if (isNumber(text)) {
    const long long number = std::stoll(text);
    return CFNumberCreate(kCFAllocatorDefault, kCFNumberLongLongType, &number);
  }
  return CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8);
}

}  // namespace

extern "C" {

const CFStringRef kSCPropNetProxiesHTTPEnable = CFSTR("HTTPEnable");
const CFStringRef kSCPropNetProxiesHTTPPort = CFSTR("HTTPPort");
const CFStringRef kSCPropNetProxiesHTTPProxy = CFSTR("HTTPProxy");
const CFStringRef kSCPropNetProxiesHTTPSEnable = CFSTR("HTTPSEnable");
const CFStringRef kSCPropNetProxiesHTTPSPort = CFSTR("HTTPSPort");
const CFStringRef kSCPropNetProxiesHTTPSProxy = CFSTR("HTTPSProxy");

CFDictionaryRef SCDynamicStoreCopyProxies(SCDynamicStoreRef) {
  std::ifstream file(qvp::platformPath(PROXIES_FILE));
  if (!file) return nullptr;
  CFMutableDictionaryRef proxies =
      CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t equals = line.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    CFStringRef key = CFStringCreateWithCString(kCFAllocatorDefault, line.substr(0, equals).c_str(),
                                                kCFStringEncodingUTF8);
    CFTypeRef value = valueOf(line.substr(equals + 1));
    if (key != nullptr && value != nullptr) CFDictionarySetValue(proxies, key, value);
    if (key != nullptr) CFRelease(key);
    if (value != nullptr) CFRelease(value);
  }
  return proxies;
}

}  // extern "C"
