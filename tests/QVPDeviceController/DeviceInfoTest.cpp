#include <gtest/gtest.h>

#include <string>

#include "QVPDeviceController/DeviceInfo.h"

TEST(DeviceInfo, StartsEmpty) {
  DeviceInfo info;
  EXPECT_EQ(info.getDeviceType(), DEVICE_TYPE_NONE);
  EXPECT_EQ(info.getVendorId(), 0u);
  EXPECT_EQ(info.getProductId(), 0u);
  EXPECT_STREQ(info.getSerialNumber(), "");
  EXPECT_STREQ(info.getVendorName(), "");
  EXPECT_STREQ(info.getProductName(), "");
  EXPECT_EQ(info.getDeviceSize(), 0u);
  EXPECT_FALSE(info.isBurnable());
  EXPECT_FALSE(info.doNotAttachIfAllowed());
  EXPECT_FALSE(info.isCoreStorageEncrypted());
  EXPECT_EQ(info.getTrustedLevel(), 0);
}

TEST(DeviceInfo, SerialNumberIsCutThenTrimmed) {
  const std::string seventy =
      std::string(10, ' ') + std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz01234567");
  ASSERT_EQ(seventy.size(), 70u);
  struct Case {
    const char* text;
    std::string expected;
    const char* what;
  } cases[] = {
      {"  ABC123 \n", "ABC123", "spaces and a line feed around"},
      {" \t\n \t", "", "only white space"},
      {nullptr, "", "no text"},
      {"\tA B\t", "A B", "inner space kept"},
      {"AB\r", "AB", "a carriage return is a blank, trimmed like one"},
      {"A\tB\nC\rD", "A B C D", "breaks inside become blanks: the line keeps its fields"},
      {seventy.c_str(), seventy.substr(10, 53), "cut to 63 before trimming"},
  };
  for (const Case& c : cases) {
    DeviceInfo info;
    info.setSerialNumber("previous");
    info.setSerialNumber(c.text);
    EXPECT_EQ(std::string(info.getSerialNumber()), c.expected) << c.what;
  }
}

TEST(DeviceInfo, NamesTakeTheirLengthUpTo63Characters) {
  const std::string hundred(100, 'n');
  struct Case {
    const char* text;
    int length;
    std::string expected;
  } cases[] = {
      {"Generic Flash", 8, "Generic "},
      {"Generic Flash", 0, "Generic Flash"},
      {"Generic Flash", -1, "Generic Flash"},
      {"Generic", 20, "Generic"},
      {hundred.c_str(), 0, hundred.substr(0, 63)},
      {hundred.c_str(), 80, hundred.substr(0, 63)},
      // A device's own tab or line break would add fields or lines to its line.
      {"Disk\t1\r\n", 0, "Disk 1  "},
  };
  for (const Case& c : cases) {
    DeviceInfo info;
    info.setVendorName(c.text, c.length);
    info.setProductName(c.text, c.length);
    EXPECT_EQ(std::string(info.getVendorName()), c.expected) << c.text << " " << c.length;
    EXPECT_EQ(std::string(info.getProductName()), c.expected) << c.text << " " << c.length;
  }
  DeviceInfo info;
  info.setVendorName("ACME", 0);
  info.setVendorName(nullptr, 0);
  EXPECT_STREQ(info.getVendorName(), "ACME");
}

TEST(DeviceInfo, StoresNumbersAndFlagsAsGiven) {
  DeviceInfo info;
  info.setDeviceType(DEVICE_TYPE_THUNDERBOLT_STORAGE);
  info.setVendorId(0x8086);
  info.setProductId(0xFFFFFFFF);
  info.setDeviceSize(1ull << 40);
  info.setBurnable(true);
  info.setDoNotAttachIfAllowed(true);
  info.setCoreStorageEncrypted(true);
  info.setTrustedLevel(4);
  EXPECT_EQ(info.getDeviceType(), DEVICE_TYPE_THUNDERBOLT_STORAGE);
  EXPECT_EQ(info.getVendorId(), 0x8086u);
  EXPECT_EQ(info.getProductId(), 0xFFFFFFFFu);
  EXPECT_EQ(info.getDeviceSize(), 1ull << 40);
  EXPECT_TRUE(info.isBurnable());
  EXPECT_TRUE(info.doNotAttachIfAllowed());
  EXPECT_TRUE(info.isCoreStorageEncrypted());
  EXPECT_EQ(info.getTrustedLevel(), 4);
}
