#include "app/BluetoothOutputReaders.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/Fixture.h"
#include "support/TempRoot.h"

namespace {

using qvp::BluetoothInfoParser;
using qvp::detail::DefaultsStatusIntReader;

// Hands `text` to `reader` line by line, as the command runner does.
template <typename Reader>
void feed(Reader& reader, const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) reader((line + "\n").c_str());
}

TEST(DefaultsStatusIntReader, ReadsTheFirstLineAsADecimalNumber) {
  const struct {
    std::string output;
    int expected;
    bool complains;
  } cases[] = {
      {"1\n", 1, false},
      {"0\n", 0, false},
      {"  12\n", 12, false},
      {"0\n1\n", 0, false},
      {"1\n0\n", 1, false},
      {"off\n1\n", -1, true},
      {"\n", -1, true},
      {"", -1, false},
  };
  for (const auto& c : cases) {
    qvp_test::TempRoot root;
    root.enableLog();
    DefaultsStatusIntReader reader;
    feed(reader, c.output);
    EXPECT_EQ(reader.value, c.expected) << c.output;
    EXPECT_EQ(root.logText().find("ERROR  Could not convert status value!") != std::string::npos, c.complains)
        << c.output;
  }
}

TEST(BluetoothInfoParser, TakesTheControllersOwnValuesFromTheSystemProfiler) {
  BluetoothInfoParser parser;
  feed(parser, qvp_test::readFixture(qvp_test::BLUETOOTH_PROFILE_FIXTURE));
  EXPECT_EQ(parser.address, "00-11-22-33-44-55") << "not the paired mouse's";
  EXPECT_EQ(parser.manufacturer, "Broadcom");
  EXPECT_EQ(parser.vendorId, 0x5acu);
  EXPECT_EQ(parser.productId, 0x828fu);
  EXPECT_EQ(parser.found, 4);
}

TEST(BluetoothInfoParser, KeepsTheFirstValueOfEachKindAndStopsAfterFour) {
  const struct {
    std::vector<std::string> lines;
    unsigned vendorId;
    unsigned productId;
    const char* address;
    int found;
  } cases[] = {
      // Hexadecimal with or without "0x".
      {{"Vendor ID: 5ac", "Product ID: 0X828F"}, 0x5ac, 0x828f, "", 2},
      {{"Address: aa-bb", "Address: cc-dd", "\tVendor ID:\t0x0A5C  "}, 0xa5c, 0, "aa-bb", 2},
      // After four values nothing more is taken, not even a missing kind.
      {{"Vendor ID: 0x1", "Vendor ID: 0x2", "Product ID: 0x3", "Manufacturer: A", "Address: x-1", "Product ID: 0x4"},
       0x1, 0x3, "x-1", 4},
      {{"Product ID: 0x3", "Manufacturer: A", "Vendor ID: 0x1", "Manufacturer: B", "Product ID: 0x5",
        "Address: late"},
       0x1, 0x3, "late", 4},
      {{"Vendor ID: 0x1", "Product ID: 0x2", "Manufacturer: A", "Manufacturer: B", "Address: x-1"}, 0x1, 0x2, "x-1",
       4},
      {{"Name: Address: not this one"}, 0, 0, "", 0},
  };
  for (const auto& c : cases) {
    BluetoothInfoParser parser;
    for (const std::string& line : c.lines) parser((line + "\n").c_str());
    EXPECT_EQ(parser.vendorId, c.vendorId) << c.lines.front();
    EXPECT_EQ(parser.productId, c.productId) << c.lines.front();
    EXPECT_EQ(parser.address, c.address) << c.lines.front();
    EXPECT_EQ(parser.found, c.found) << c.lines.front();
  }
}

}  // namespace
