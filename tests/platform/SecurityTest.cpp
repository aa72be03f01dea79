#include <Security/Security.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/TempRoot.h"

namespace {

using qvp_test::TempRoot;

const char* const KEYCHAIN = "/Library/Keychains/internet-passwords";

struct Search {
  const char* name;
  const char* server;
  UInt16 port;
  SecProtocolType protocol;
  const char* account;  // null: any
  OSStatus status;
  const char* password;  // of the item found
};

TEST(SecKeychainFindInternetPassword, FindsTheFirstItemMatchingEveryGivenField) {
  TempRoot root;
  root.writeFile(KEYCHAIN,
                 "proxy.example\t3128\thttp\tann\tplain-secret\n"
                 "proxy.example\t3128\thtps\tbob\tsecret with spaces\n"
                 "proxy.example\t3128\thtps\tann\tsecond\n"
                 "malformed line\n"
                 "other.example\t8080\thtps\tann\tother\n");
  const Search searches[] = {
      {"by protocol", "proxy.example", 3128, kSecProtocolTypeHTTPS, nullptr, errSecSuccess, "secret with spaces"},
      {"the other protocol", "proxy.example", 3128, kSecProtocolTypeHTTP, nullptr, errSecSuccess, "plain-secret"},
      {"by account", "proxy.example", 3128, kSecProtocolTypeHTTPS, "ann", errSecSuccess, "second"},
      {"any port and protocol", "other.example", 0, 0, nullptr, errSecSuccess, "other"},
      {"another port", "proxy.example", 8080, kSecProtocolTypeHTTPS, nullptr, errSecItemNotFound, ""},
      {"another server", "proxy", 3128, kSecProtocolTypeHTTPS, nullptr, errSecItemNotFound, ""},
      {"another account", "other.example", 8080, kSecProtocolTypeHTTPS, "bob", errSecItemNotFound, ""},
  };
  for (const auto& s : searches) {
    UInt32 length = 0;
    void* data = nullptr;
    SecKeychainItemRef item = nullptr;
    const UInt32 accountLength = s.account != nullptr ? static_cast<UInt32>(strlen(s.account)) : 0;
    EXPECT_EQ(SecKeychainFindInternetPassword(nullptr, static_cast<UInt32>(strlen(s.server)), s.server, 0, nullptr,
                                              accountLength, s.account, 0, nullptr, s.port, s.protocol,
                                              kSecAuthenticationTypeAny, &length, &data, &item),
              s.status)
        << s.name;
    if (s.status != errSecSuccess) {
      EXPECT_EQ(item, nullptr) << s.name;
      continue;
    }
    ASSERT_NE(data, nullptr) << s.name;
    EXPECT_EQ(std::string(static_cast<char*>(data), length), s.password) << s.name;
    EXPECT_EQ(SecKeychainItemFreeContent(nullptr, data), errSecSuccess);
    ASSERT_NE(item, nullptr) << s.name;
    CFRelease(item);
  }
}

TEST(SecKeychainItemCopyContent, GivesThePasswordAndTheAccountOfTheItem) {
  TempRoot root;
  root.writeFile(KEYCHAIN, "proxy.example\t3128\thtps\tann\ts3cret\n");
  SecKeychainItemRef item = nullptr;
  ASSERT_EQ(SecKeychainFindInternetPassword(nullptr, 13, "proxy.example", 0, nullptr, 0, nullptr, 0, nullptr, 3128,
                                            kSecProtocolTypeHTTPS, kSecAuthenticationTypeAny, nullptr, nullptr, &item),
            errSecSuccess);
  SecKeychainAttribute account = {kSecAccountItemAttr, 0, nullptr};
  SecKeychainAttributeList attributes = {1, &account};
  SecItemClass itemClass = 0;
  UInt32 length = 0;
  void* data = nullptr;
  ASSERT_EQ(SecKeychainItemCopyContent(item, &itemClass, &attributes, &length, &data), errSecSuccess);
  EXPECT_EQ(itemClass, static_cast<SecItemClass>(kSecInternetPasswordItemClass));
  EXPECT_EQ(std::string(static_cast<char*>(data), length), "s3cret");
  EXPECT_EQ(std::string(static_cast<char*>(account.data), account.length), "ann");
  EXPECT_EQ(SecKeychainItemFreeContent(&attributes, data), errSecSuccess);
  EXPECT_EQ(account.data, nullptr);

  SecKeychainAttribute unknown = {0x70617468 /* 'path' */, 0, nullptr};
  SecKeychainAttributeList unknownList = {1, &unknown};
  EXPECT_EQ(SecKeychainItemCopyContent(item, nullptr, &unknownList, nullptr, nullptr), errSecNoSuchAttr);
  CFRelease(item);
}

TEST(SecKeychainFindInternetPassword, NoKeychainFindsNothing) {
  TempRoot root;
  SecKeychainItemRef item = nullptr;
  EXPECT_EQ(SecKeychainFindInternetPassword(nullptr, 13, "proxy.example", 0, nullptr, 0, nullptr, 0, nullptr, 0, 0,
                                            kSecAuthenticationTypeAny, nullptr, nullptr, &item),
            errSecItemNotFound);
  EXPECT_EQ(item, nullptr);
}

}  // namespace
