#include <CoreFoundation/CoreFoundation.h>
#include <SystemConfiguration/SystemConfiguration.h>
#include <gtest/gtest.h>

#include <string>

#include "support/TempRoot.h"

namespace {

using qvp_test::TempRoot;

const char* const PROXIES = "/Library/Preferences/SystemConfiguration/proxies";

std::string textOf(CFTypeRef value) {
  if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) return "<not a string>";
  char buffer[256];
  if (!CFStringGetCString(static_cast<CFStringRef>(value), buffer, sizeof(buffer), kCFStringEncodingUTF8)) return "?";
  return buffer;
}

long long numberOf(CFTypeRef value) {
  long long number = -1;
  if (value == nullptr || CFGetTypeID(value) != CFNumberGetTypeID()) return -1;
  CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberLongLongType, &number);
  return number;
}

TEST(SCDynamicStoreCopyProxies, ReadsDigitsAsNumbersAndAnythingElseAsText) {
  TempRoot root;
  root.writeFile(PROXIES,
                 "HTTPSEnable=1\nHTTPSPort=3128\nHTTPSProxy=proxy.example\nHTTPSUser=ann\r\n"
                 "HTTPEnable=0\nHTTPPort=80x\nno equals sign\nHTTPProxy=\n");
  CFDictionaryRef proxies = SCDynamicStoreCopyProxies(nullptr);
  ASSERT_NE(proxies, nullptr);
  EXPECT_EQ(numberOf(CFDictionaryGetValue(proxies, kSCPropNetProxiesHTTPSEnable)), 1);
  EXPECT_EQ(numberOf(CFDictionaryGetValue(proxies, kSCPropNetProxiesHTTPSPort)), 3128);
  EXPECT_EQ(textOf(CFDictionaryGetValue(proxies, kSCPropNetProxiesHTTPSProxy)), "proxy.example");
  EXPECT_EQ(textOf(CFDictionaryGetValue(proxies, CFSTR("HTTPSUser"))), "ann") << "a line may end in CR LF";
  EXPECT_EQ(numberOf(CFDictionaryGetValue(proxies, kSCPropNetProxiesHTTPEnable)), 0);
  EXPECT_EQ(textOf(CFDictionaryGetValue(proxies, kSCPropNetProxiesHTTPPort)), "80x");
  EXPECT_EQ(textOf(CFDictionaryGetValue(proxies, kSCPropNetProxiesHTTPProxy)), "");
  EXPECT_EQ(CFDictionaryGetCount(proxies), 7) << "a line without '=' is no entry";
  CFRelease(proxies);
}

TEST(SCDynamicStoreCopyProxies, KeysHaveTheSystemNames) {
  const struct {
    CFStringRef key;
    const char* name;
  } cases[] = {
      {kSCPropNetProxiesHTTPEnable, "HTTPEnable"},   {kSCPropNetProxiesHTTPPort, "HTTPPort"},
      {kSCPropNetProxiesHTTPProxy, "HTTPProxy"},     {kSCPropNetProxiesHTTPSEnable, "HTTPSEnable"},
      {kSCPropNetProxiesHTTPSPort, "HTTPSPort"},     {kSCPropNetProxiesHTTPSProxy, "HTTPSProxy"},
  };
  for (const auto& c : cases) EXPECT_EQ(textOf(c.key), c.name);
}

TEST(SCDynamicStoreCopyProxies, NoConfigurationGivesNoDictionary) {
  TempRoot root;
  EXPECT_EQ(SCDynamicStoreCopyProxies(nullptr), nullptr);
}

}  // namespace
