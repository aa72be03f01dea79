#pragma once
// The dynamic store's proxy configuration. Here it is read from the text file
// "/Library/Preferences/SystemConfiguration/proxies" below the platform root, one
// "key=value" per line with the key names below; a value of only digits is a
// number, anything else a string. No file: no dictionary.

#include <CoreFoundation/CoreFoundation.h>

typedef const struct __SCDynamicStore* SCDynamicStoreRef;

#ifdef __cplusplus
extern "C" {
#endif

// The proxies dictionary (released by the caller), or null. `store` may be null.
CFDictionaryRef SCDynamicStoreCopyProxies(SCDynamicStoreRef store);

extern const CFStringRef kSCPropNetProxiesHTTPEnable;
extern const CFStringRef kSCPropNetProxiesHTTPPort;
extern const CFStringRef kSCPropNetProxiesHTTPProxy;
extern const CFStringRef kSCPropNetProxiesHTTPSEnable;
extern const CFStringRef kSCPropNetProxiesHTTPSPort;
extern const CFStringRef kSCPropNetProxiesHTTPSProxy;

#ifdef __cplusplus
}
#endif
