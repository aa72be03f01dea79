#include <Security/Security.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "CFObjectHeader.h"
#include "src/util/PlatformRoot.h"

namespace {

const char* const KEYCHAIN_FILE = "/Library/Keychains/internet-passwords";

struct InternetPassword {
  std::string server;
  long port = 0;
  SecProtocolType protocol = 0;
  std::string account;
  std::string password;
};

SecProtocolType protocolOf(const std::string& code) {
  if (code.size() != 4) return 0;
  SecProtocolType value = 0;
  for (unsigned char c : code) value = (value << 8) | c;
  return value;
}

// One line of five tab-separated fields; false for any other line.
bool parseItem(const std::string& line, InternetPassword& item) {
  std::string fields[5];
  size_t start = 0;
  for (int i = 0; i < 5; ++i) {
    const size_t tab = i < 4 ? line.find('\t', start) : std::string::npos;
    if (i < 4 && tab == std::string::npos) return false;
    fields[i] = line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
    start = tab + 1;
  }
  item.server = fields[0];
  item.port = strtol(fields[1].c_str(), nullptr, 10);
  item.protocol = protocolOf(fields[2]);
  item.account = fields[3];
  item.password = fields[4];
  return true;
}

// A copy of `bytes` in memory the caller frees with SecKeychainItemFreeContent.
void* copyOut(const std::string& bytes) {
  void* copy = malloc(bytes.size() + 1);
  if (copy != nullptr) memcpy(copy, bytes.c_str(), bytes.size() + 1);
  return copy;
}

void wipeAndFree(void* data, size_t length) {
  if (data == nullptr) return;
  volatile char* bytes = static_cast<volatile char*>(data);
  for (size_t i = 0; i < length; ++i) bytes[i] = 0;
  free(data);
}

}  // namespace

struct OpaqueSecKeychainItemRef : CFObjectHeader {
  explicit OpaqueSecKeychainItemRef(InternetPassword found) : CFObjectHeader(TYPE_KEYCHAIN_ITEM), item(found) {}
  ~OpaqueSecKeychainItemRef() override {
    for (char& c : item.password) c = 0;
  }
  InternetPassword item;
};

extern "C" {

OSStatus SecKeychainFindInternetPassword(CFTypeRef, UInt32 serverNameLength, const char* serverName, UInt32,
                                         const char*, UInt32 accountNameLength, const char* accountName, UInt32,
                                         const char*, UInt16 port, SecProtocolType protocol, SecAuthenticationType,
                                         UInt32* passwordLength, void** passwordData, SecKeychainItemRef* itemRef) {
  if (serverName == nullptr || serverNameLength == 0) return errSecParam;
  const std::string server(serverName, serverNameLength);
  const bool anyAccount = accountName == nullptr || accountNameLength == 0;
  const std::string account = anyAccount ? std::string() : std::string(accountName, accountNameLength);
  std::ifstream file(qvp::platformPath(KEYCHAIN_FILE));
  std::string line;
  while (std::getline(file, line)) {
    InternetPassword item;
    if (!parseItem(line, item) || item.server != server) continue;
    if (port != 0 && item.port != port) continue;
    if (protocol != 0 && item.protocol != protocol) continue;
    if (!anyAccount && item.account != account) continue;
    if (passwordData != nullptr) {
      *passwordData = copyOut(item.password);
      if (passwordLength != nullptr) *passwordLength = static_cast<UInt32>(item.password.size());
    }
    if (itemRef != nullptr) *itemRef = new OpaqueSecKeychainItemRef(item);
    for (char& c : line) c = 0;
    return errSecSuccess;
  }
  return errSecItemNotFound;
}

OSStatus SecKeychainItemCopyContent(SecKeychainItemRef item, SecItemClass* itemClass,
                                    SecKeychainAttributeList* attributes, UInt32* length, void** data) {
  if (item == nullptr) return errSecParam;
  if (attributes != nullptr) {
    for (UInt32 i = 0; i < attributes->count; ++i) {
      if (attributes->attr[i].tag != kSecAccountItemAttr) return errSecNoSuchAttr;
    }
    for (UInt32 i = 0; i < attributes->count; ++i) {
      attributes->attr[i].length = static_cast<UInt32>(item->item.account.size());
      attributes->attr[i].data = copyOut(item->item.account);
    }
  }
  if (itemClass != nullptr) *itemClass = kSecInternetPasswordItemClass;
  if (data != nullptr) {
    *data = copyOut(item->item.password);
    if (length != nullptr) *length = static_cast<UInt32>(item->item.password.size());
  }
  return errSecSuccess;
}

OSStatus SecKeychainItemFreeContent(SecKeychainAttributeList* attributes, void* data) {
  if (attributes != nullptr) {
    for (UInt32 i = 0; i < attributes->count; ++i) {
      wipeAndFree(attributes->attr[i].data, attributes->attr[i].length);
      attributes->attr[i].data = nullptr;
    }
  }
  // The password's length is not passed back; its copy ends with a NUL.
  if (data != nullptr) wipeAndFree(data, strlen(static_cast<char*>(data)));
  return errSecSuccess;
}

}  // extern "C"
