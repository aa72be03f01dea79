#pragma once
// The keychain's internet passwords. Here the keychain is the text file
// "/Library/Keychains/internet-passwords" below the platform root: one item a
// line of five tab-separated fields, server, port, protocol (its four-letter
// code, "http" or "htps"), account and password. The first item that matches a
// search is found.

#include <CoreFoundation/CoreFoundation.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint16_t UInt16;
typedef UInt32 FourCharCode;
typedef FourCharCode SecProtocolType;
typedef FourCharCode SecAuthenticationType;
typedef FourCharCode SecItemClass;
typedef FourCharCode SecKeychainAttrType;
typedef struct OpaqueSecKeychainItemRef* SecKeychainItemRef;

enum {
  errSecSuccess = 0,
  errSecParam = -50,
  errSecItemNotFound = -25300,
  errSecNoSuchAttr = -25303,
};

enum {
  kSecProtocolTypeHTTP = 0x68747470,   // 'http'
  kSecProtocolTypeHTTPS = 0x68747073,  // 'htps'
};
enum { kSecAuthenticationTypeAny = 0 };
enum { kSecInternetPasswordItemClass = 0x696e6574 };  // 'inet'
enum { kSecAccountItemAttr = 0x61636374 };            // 'acct'

typedef struct {
  SecKeychainAttrType tag;
  UInt32 length;
  void* data;
} SecKeychainAttribute;

typedef struct {
  UInt32 count;
  SecKeychainAttribute* attr;
} SecKeychainAttributeList;

// Finds the first internet password item of `serverName`; a zero port, protocol
// or authentication type and a null account or path match any. `keychainOrArray`
// null searches the default keychains. The password (freed with
// SecKeychainItemFreeContent(null, data)) and the item (released with CFRelease)
// are returned where asked for.
OSStatus SecKeychainFindInternetPassword(CFTypeRef keychainOrArray, UInt32 serverNameLength, const char* serverName,
                                         UInt32 securityDomainLength, const char* securityDomain,
                                         UInt32 accountNameLength, const char* accountName, UInt32 pathLength,
                                         const char* path, UInt16 port, SecProtocolType protocol,
                                         SecAuthenticationType authenticationType, UInt32* passwordLength,
                                         void** passwordData, SecKeychainItemRef* itemRef);
// The item's class, the attributes tagged in `attributes` (their length and data
// filled in) and its password, each where asked for.
OSStatus SecKeychainItemCopyContent(SecKeychainItemRef item, SecItemClass* itemClass,
                                    SecKeychainAttributeList* attributes, UInt32* length, void** data);
// Frees what SecKeychainItemCopyContent or SecKeychainFindInternetPassword returned.
OSStatus SecKeychainItemFreeContent(SecKeychainAttributeList* attributes, void* data);

#ifdef __cplusplus
}
#endif
