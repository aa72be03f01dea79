#include <gtest/gtest.h>

#include <string>

#include "KernelTestInterface.h"
#include "QVPDeviceController/DeviceRightItem.h"

namespace {

// A rights item made from a line, as the rights service makes them.
class Item {
 public:
  explicit Item(const std::string& line) : item_(new com_varnholt_driver_DeviceRightItem) {
    valid_ = item_->init(line.c_str());
  }
  ~Item() { item_->release(); }
  bool valid() const { return valid_; }
  com_varnholt_driver_DeviceRightItem* operator->() const { return item_; }

 private:
  com_varnholt_driver_DeviceRightItem* item_;
  bool valid_ = false;
};

int score(const std::string& line, DeviceType type, uint32_t vendor, uint32_t product, const char* serial) {
  Item item(line);
  EXPECT_TRUE(item.valid()) << line;
  return item->matchDevice(type, vendor, product, serial);
}

}  // namespace

TEST(DeviceRightItem, ValidatesRightsLines) {
  struct Case {
    const char* line;
    bool valid;
    const char* what;
  } cases[] = {
      {"1\t951\t1690\t\t0", true, "empty serial"},
      {"1\t0\t0\t0\ta", true, "any device of a type"},
      {"1c\t0\t0\tr:0100|0200\t1\t1", true, "range with its sixth field"},
      {"1\t951\t1690\tABC\tFF", true, "upper-case right"},
      {"1\t951\t1690\tABC", false, "only three TABs"},
      {"1\t951\t1690\tABC\tg", false, "right begins with a letter outside A-F"},
      {"1\t951\t1690\tABC\t", false, "empty right"},
      {"1\t951\t1690\tABC\t 1", false, "right begins with a space"},
      {"1x\t951\t1690\t\t0", false, "type not ended by a TAB"},
      {"1\t951\t", false, "cut short"},
      {"", false, "empty line"},
  };
  for (const Case& c : cases) {
    Item item(c.line);
    EXPECT_EQ(item.valid(), c.valid) << c.what;
    EXPECT_EQ(item->validateRightString(c.line), c.valid) << c.what;
  }
  Item item("1\t0\t0\t\t1");
  EXPECT_FALSE(item->validateRightString(nullptr));
  com_varnholt_driver_DeviceRightItem* unset = new com_varnholt_driver_DeviceRightItem;
  EXPECT_FALSE(unset->init(nullptr));
  unset->release();
}

TEST(DeviceRightItem, ReadsItsTypeAndRight) {
  Item deny("1\t951\t1690\t\t0");
  EXPECT_EQ(deny->getRight(), DEVICE_RIGHT_DENY);
  EXPECT_EQ(deny->getDeviceType(), DEVICE_TYPE_USB_STORAGE);
  EXPECT_STREQ(deny->toString(), "1\t951\t1690\t\t0");
  Item range("1c\t0\t0\tr:0100|0200\t3e8\t1");
  EXPECT_EQ(range->getRight(), DEVICE_RIGHT_CUSTOM_POLICY);  // the sixth field does not disturb it
  EXPECT_EQ(range->getDeviceType(), DEVICE_TYPE_THUNDERBOLT_STORAGE);
}

TEST(DeviceRightItem, ScoresByHowMuchOfTheDeviceItFixes) {
  struct Case {
    const char* line;
    DeviceType type;
    uint32_t vendor;
    uint32_t product;
    const char* serial;
    int expected;
  } cases[] = {
      {"1\t951\t1690\t\t0", DEVICE_TYPE_USB_STORAGE, 0x951, 0x1690, "anything", 3},
      {"1\t951\t1690\t0\t0", DEVICE_TYPE_USB_STORAGE, 0x951, 0x1690, "anything", 3},
      {"1\t0\t0\t\t0", DEVICE_TYPE_USB_STORAGE, 0x951, 0x1690, "", 1},
      {"1\t951\t0\t\t0", DEVICE_TYPE_USB_STORAGE, 0x951, 0x1690, "", 2},
      {"1\t0\t1690\t\t0", DEVICE_TYPE_USB_STORAGE, 0x951, 0x1690, "", 2},
      {"1\t951\t1690\tABC\t0", DEVICE_TYPE_USB_STORAGE, 0x951, 0x1690, "abc", 4},
      {"1\t0\t0\tABC\t0", DEVICE_TYPE_USB_STORAGE, 0x951, 0x1690, "ABC", 2},
      {"1\t0\t0\tABC\t0", DEVICE_TYPE_USB_STORAGE, 0x951, 0x1690, "ABC123", 0},
      {"8\t951\t1690\t\t0", DEVICE_TYPE_USB_STORAGE, 0x951, 0x1690, "", 0},
      {"1\t952\t1690\t\t0", DEVICE_TYPE_USB_STORAGE, 0x951, 0x1690, "", 0},
      {"1\t951\t1691\t\t0", DEVICE_TYPE_USB_STORAGE, 0x951, 0x1690, "", 0},
      {"1\t100000951\t0\t\t0", DEVICE_TYPE_USB_STORAGE, 0x951, 0, "", 0},
      {"a\t0\t0\t\t0", DEVICE_TYPE_INTERNAL_CD_DVD, 0, 0, "", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(score(c.line, c.type, c.vendor, c.product, c.serial), c.expected) << c.line << " / " << c.serial;
  }
}

TEST(DeviceRightItem, SerialFieldNamesTheWholeSerialIgnoringCaseAndBlanks) {
  const std::string line = "1\t0\t0\tABC\t0";
  for (const char* serial : {"abc", "ABC", "aBc", " ABC\n", "\tabc ", "ABC\r"}) {
    EXPECT_EQ(score(line, DEVICE_TYPE_USB_STORAGE, 1, 2, serial), 2) << serial;
  }
  for (const char* serial : {"ABC123", "abcdef", "AB", "XABC", "A BC", ""}) {
    EXPECT_EQ(score(line, DEVICE_TYPE_USB_STORAGE, 1, 2, serial), 0) << serial;
  }
  EXPECT_EQ(score(line, DEVICE_TYPE_USB_STORAGE, 1, 2, nullptr), 0);
  EXPECT_EQ(score("1\t0\t0\tABC \t0", DEVICE_TYPE_USB_STORAGE, 1, 2, "abc"), 2) << "the field is trimmed too";
  EXPECT_EQ(score("1\t0\t0\t  \t0", DEVICE_TYPE_USB_STORAGE, 1, 2, " "), 0) << "blanks name no serial";
}

TEST(DeviceRightItem, SerialRangesCompareSerialsPaddedToTheBoundLength) {
  struct Case {
    const char* field;
    const char* serial;
    bool inRange;
  } cases[] = {
      {"r:0100|0200", "150", true},       {"r:0100|0200", "0100", true},  {"r:0100|0200", "0200", true},
      {"r:0100|0200", "0201", false},     {"r:0100|0200", "00150", false}, {"r:0100|0200", "99", false},
      {"r:00FF|0A00", "0a00", true},      {"r:00FF|0A00", "00ff", true},  {"r:00FF|0A00", "1ab", true},
      {"r:00FF|0A00", "0aff", false},     {"r:00FF|0A00", "0B00", false}, {"r:0100|020", "0150", false},
      {"r:|", "", false},                 {"r:|", "1", false},            {"R:0100|0200", "0150", true},
      {"R:00FF|0A00", "1AB", true},       {"r:0100|0200", " 150 ", true}, {"r:0100|0200", " ", false},
      {"x:0100|0200", "0150", false},
  };
  for (const Case& c : cases) {
    const std::string line = std::string("1\t951\t1690\t") + c.field + "\t1\t1";
    Item item(line);
    ASSERT_TRUE(item.valid()) << line;
    EXPECT_EQ(item->matchDevice(DEVICE_TYPE_USB_STORAGE, 0x951, 0x1690, c.serial), c.inRange ? 4 : 0)
        << c.field << " / " << c.serial;
    EXPECT_EQ(item->matchSerialRange((std::string(c.field) + "\t1").c_str(), c.serial), c.inRange)
        << c.field << " / " << c.serial;
  }
  Item item("1\t0\t0\t\t1");
  EXPECT_FALSE(item->matchSerialRange("r:0100", "0150"));       // no bar
  EXPECT_FALSE(item->matchSerialRange("r:0100|0200", "0150"));  // no TAB after the high bound
  // Bounds have no length limit.
  const std::string bound(128, '0');
  EXPECT_TRUE(item->matchSerialRange(("r:" + bound + "|" + bound + "\t").c_str(), "0"));
  EXPECT_TRUE(item->matchSerialRange(("r:" + bound + "|" + std::string(128, '9') + "\t").c_str(), "5"));
  const std::string longest(4000, '0');
  EXPECT_TRUE(item->matchSerialRange(("r:" + longest + "|" + std::string(4000, '9') + "\t").c_str(), "5"));
}

TEST(DeviceRightItem, OnlyALineFlaggedAsARangeReadsItsSerialFieldAsOne) {
  struct Case {
    const char* what;
    const char* line;
    const char* serial;
    int score;
  } cases[] = {
      {"range flag", "1\t951\t1690\tr:0100|0200\t1\t1", "0150", 4},
      {"range flag, upper-case prefix", "1\t951\t1690\tR:0100|0200\t1\t1", "0150", 4},
      {"range flag and further fields", "1\t951\t1690\tr:0100|0200\t1\t1\tx", "0150", 4},
      {"no flag: a plain serial", "1\t951\t1690\tr:0100|0200\t1", "0150", 0},
      {"no flag: the serial names itself", "1\t951\t1690\tr:0100|0200\t1", "R:0100|0200", 4},
      {"flag 0: a plain serial", "1\t951\t1690\tr:0100|0200\t1\t0", "0150", 0},
      {"flag 10: a plain serial", "1\t951\t1690\tr:0100|0200\t1\t10", "0150", 0},
      {"flag, other prefix: a plain serial", "1\t951\t1690\tx:0100|0200\t1\t1", "0150", 0},
      {"flag, other prefix names itself", "1\t951\t1690\tx:0100|0200\t1\t1", "X:0100|0200", 4},
      {"flag, no bar: a plain serial", "1\t951\t1690\tr:0100\t1\t1", "r:0100", 4},
  };
  for (const Case& c : cases) {
    Item item(c.line);
    ASSERT_TRUE(item.valid()) << c.line;
    EXPECT_EQ(item->matchDevice(DEVICE_TYPE_USB_STORAGE, 0x951, 0x1690, c.serial), c.score) << c.what;
  }
}

TEST(DeviceRightItem, BuildsLinesFromParts) {
  com_varnholt_driver_DeviceRightItem* item = new com_varnholt_driver_DeviceRightItem;
  ASSERT_TRUE(item->init(DEVICE_TYPE_THUNDERBOLT_STORAGE, 0x8086, 0, nullptr, DEVICE_RIGHT_READ_ONLY));
  EXPECT_STREQ(item->toString(), "1c\t8086\t0\t\ta");
  item->release();

  // A line longer than 89 characters is built on the heap.
  const std::string serial(120, 'S');
  item = new com_varnholt_driver_DeviceRightItem;
  ASSERT_TRUE(item->init(DEVICE_TYPE_USB_STORAGE, 0x951, 0x1690, serial.c_str(), DEVICE_RIGHT_TRUSTED_301));
  EXPECT_EQ(std::string(item->toString()), "1\t951\t1690\t" + serial + "\t12d");
  EXPECT_EQ(item->getRight(), DEVICE_RIGHT_TRUSTED_301);
  item->release();

  item = new com_varnholt_driver_DeviceRightItem;
  qvp_kernel_platform::failAllocationAfter(0);
  EXPECT_FALSE(item->init(DEVICE_TYPE_USB_STORAGE, 0x951, 0x1690, serial.c_str(), DEVICE_RIGHT_ALLOW));
  item->release();
}
