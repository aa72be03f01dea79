// The daemon and the storage-filter kernel extension decide a device from the same
// rules: each rule's kernel line must score every device as the rule itself does,
// whether the rule is taken as made or as the rights list keeps it once set, and
// the kernel's table must pass exactly the sticks the rights list allows.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "QVPDeviceController/DeviceInfo.h"
#include "QVPDeviceController/DeviceRightItem.h"
#include "kext/QvpKextClient.h"
#include "src/base/rights/RightItem.h"
#include "src/base/rights/RightsList.h"
#include "support/PluggedDevices.h"
#include "support/TempRoot.h"

namespace {

using qvp::RightItem;
using qvp::RightsList;

RightItem rule(const std::string& serial, bool range = false, unsigned vendorId = 0x781, unsigned productId = 0x5567) {
  return RightItem(DEVICE_TYPE_USB_STORAGE, vendorId, productId, serial.c_str(), DEVICE_RIGHT_DENY, false, "", range,
                   "", 0);
}

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(tolower(c)); });
  return text;
}

// The kernel's score for the rule's line, given the device serial as the daemon
// has it and as the kernel's device record stores it.
struct KernelScores {
  int raw;
  int stored;
};

KernelScores kernelScores(const RightItem& item, DeviceType type, unsigned vendorId, unsigned productId,
                          const char* serial) {
  std::string line;
  EXPECT_TRUE(item.toStringForKext(line));
  com_varnholt_driver_DeviceRightItem* kernelItem = new com_varnholt_driver_DeviceRightItem;
  EXPECT_TRUE(kernelItem->init(line.c_str())) << line;
  DeviceInfo device;
  device.setSerialNumber(serial);
  const KernelScores scores = {kernelItem->matchDevice(type, vendorId, productId, serial),
                               kernelItem->matchDevice(type, vendorId, productId, device.getSerialNumber())};
  kernelItem->release();
  return scores;
}

TEST(RightItemKernelAgreement, KernelLineScoresEveryDeviceAsTheRule) {
  // Serials that agree in their first 63 characters and differ only after them.
  const std::string first63 = "SN-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWX";
  ASSERT_EQ(first63.size(), 63u);
  const std::string of64 = first63 + "X";
  const std::string otherOf64 = first63 + "Y";
  const std::string of100 = first63 + std::string(37, 'X');
  const std::string otherOf100 = first63 + std::string(37, 'Z');
  const std::string first62 = first63.substr(0, 62);
  std::string differsAt63 = first63;
  differsAt63.back() = '!';

  // Range bounds longer than any buffer a serial fits in, and bounds one longer
  // than the compared form of a serial: the device serial is cut before padding.
  const std::string zeros128(128, '0');
  const std::string nines128(128, '9');
  const std::string serialOf64 = "1" + std::string(63, '0');
  const std::string boundsOf64 = "r:" + std::string(64, '0') + "|0" + std::string(63, '9');

  const int kSameScore = -1;
  struct Case {
    const char* what;
    RightItem item;
    const char* serial;
    int score;
    DeviceType type = DEVICE_TYPE_USB_STORAGE;
    // The score once the rights list has set the rule, when it differs.
    int scoreAsSet = kSameScore;
  };
  const Case cases[] = {
      {"same serial", rule("AB12"), "AB12", 4},
      {"other serial", rule("AB12"), "AB13", 0},
      {"a rule serial names no longer serial", rule("AB"), "AB123", 0},
      {"nor a shorter one", rule("AB123"), "AB", 0},
      {"case ignored", rule("AB"), "ab", 4},
      {"mixed case on both sides", rule("aB12cD"), "Ab12Cd", 4},
      {"trailing blank in the rule", rule("AB12 "), "AB12", 4},
      {"trailing blank in the device serial", rule("AB12"), "AB12 ", 4},
      {"blanks around both", rule(" AB12  "), "\tAB12\n", 4},
      {"inner blank counts", rule("AB 12"), "AB12", 0},
      {"carriage return is a blank", rule("AB12"), "AB12\r", 4},
      {"vertical tab is no blank", rule("AB12\v"), "AB12", 0},
      {"63 characters", rule(first63), first63.c_str(), 4},
      {"63 against 64", rule(first63), of64.c_str(), 4},
      {"64 against 63", rule(of64), first63.c_str(), 4},
      {"64 against 64 differing after the 63rd", rule(of64), otherOf64.c_str(), 4},
      {"100 against 100 differing after the 63rd", rule(of100), otherOf100.c_str(), 4},
      {"100 against 64", rule(of100), of64.c_str(), 4},
      {"64 against 100, other case", rule(lowerCase(of64)), otherOf100.c_str(), 4},
      {"differing at the 63rd", rule(differsAt63), of64.c_str(), 0},
      {"62 characters against 63", rule(first62), first63.c_str(), 0},
      {"blank past the cut", rule(first63 + " "), first63.c_str(), 4},
      {"cut before trimming", rule(" " + first63), first63.c_str(), 0},
      {"cut before trimming, shorter device serial", rule(" " + first63), first62.c_str(), 4},
      {"blanks only name no serial", rule("  "), " ", 0},
      {"serial rule, empty device serial", rule("AB"), "", 0},
      {"serial rule, no device serial", rule("AB"), nullptr, 0},
      {"serial 0 is any serial", rule("0"), "ZZ", 3},
      {"serial 0, no device serial", rule("0"), nullptr, 3},
      {"empty serial is any serial", rule(""), "ZZ", 3},
      {"empty serial, empty device serial", rule(""), "", 3},
      {"type only", rule("", false, 0, 0), "ZZ", 1},
      {"type and serial", rule("zz", false, 0, 0), "ZZ", 2},
      {"product without vendor", rule("ZZ", false, 0, 0x5567), "zz", 3},
      {"other vendor", rule("ZZ", false, 0x782), "ZZ", 0},
      {"other class", rule("ZZ"), "ZZ", 0, DEVICE_TYPE_FIREWIRE},
      {"range, inside", rule("r:0100|0200", true), "150", 4},
      {"range, at the bound", rule("r:0100|0200", true), "0200", 4},
      {"range, above", rule("r:0100|0200", true), "0201", 0},
      {"range, longer than the bounds", rule("r:0100|0200", true), "00150", 0},
      {"range, mixed case", rule("r:00ff|0a00", true), "1aB", 4},
      {"range, mixed case above", rule("r:00ff|0a00", true), "0AFF", 0},
      {"range, no device serial", rule("r:0100|0200", true), nullptr, 0},
      {"range, upper-case prefix", rule("R:0000|9999", true), "5000", 4},
      {"range, upper-case prefix and bounds", rule("R:00FF|0A00", true), "1aB", 4},
      {"range flag, other prefix: a plain serial", rule("x:0000|9999", true), "5000", 0},
      {"range flag, other prefix names itself", rule("x:0000|9999", true), "X:0000|9999", 4},
      {"range flag, no bar: a plain serial", rule("r:0000", true), "R:0000", 4},
      {"range, device serial trimmed", rule("r:0000|9999", true), "5000 ", 4},
      {"range, device serial trimmed on both ends", rule("r:0000|9999", true), "\t5000\n", 4},
      {"range text without the flag: a plain serial", rule("r:0000|9999"), "5000", 0},
      {"range text without the flag names itself", rule("r:0000|9999"), "R:0000|9999", 4},
      {"range, bounds of 128 characters", rule("r:" + zeros128 + "|" + nines128, true), "5000", 4},
      {"range, bounds of 128 characters, above", rule("r:" + zeros128 + "|" + zeros128, true), "5000", 0},
      {"range, device serial cut before padding", rule(boundsOf64, true), serialOf64.c_str(), 4},
      {"range, empty device serial", rule("r:0000|9999", true), "", 0},
      {"range, blank device serial", rule("r:0000|9999", true), " \t", 0},
      {"range, empty bounds", rule("r:|", true), "", 0},
      {"range, bounds of two lengths", rule("r:5|100", true), "7", 0, DEVICE_TYPE_USB_STORAGE, 4},
      {"range, bounds of two lengths, above", rule("r:5|100", true), "101", 0},
  };
  // Set as the server's rules are set, the rule keeps its bounds in one form.
  qvp_test::TempRoot root;
  RightsList rights;
  for (const Case& c : cases) {
    const int daemon = c.item.matchDevice(c.type, 0x781, 0x5567, c.serial, nullptr);
    const KernelScores kernel = kernelScores(c.item, c.type, 0x781, 0x5567, c.serial);
    EXPECT_EQ(daemon, c.score) << c.what;
    EXPECT_EQ(kernel.raw, daemon) << c.what;
    EXPECT_EQ(kernel.stored, daemon) << c.what << ": the serial as the kernel's device record holds it";

    std::vector<RightItem> rules = {c.item};
    ASSERT_TRUE(rights.setRights(rules, false)) << c.what;
    const RightItem& set = rules.front();
    const int scoreAsSet = c.scoreAsSet == kSameScore ? c.score : c.scoreAsSet;
    const int daemonAsSet = set.matchDevice(c.type, 0x781, 0x5567, c.serial, nullptr);
    const KernelScores kernelAsSet = kernelScores(set, c.type, 0x781, 0x5567, c.serial);
    EXPECT_EQ(daemonAsSet, scoreAsSet) << c.what << ", as set";
    EXPECT_EQ(kernelAsSet.raw, daemonAsSet) << c.what << ", as set";
    EXPECT_EQ(kernelAsSet.stored, daemonAsSet) << c.what << ", as set: the serial as the kernel's device record holds it";
    EXPECT_EQ(rights.rightForDevice(c.type, 0x781, 0x5567, c.serial),
              daemonAsSet > 0 ? DEVICE_RIGHT_DENY : DEVICE_RIGHT_ALLOW)
        << c.what << ", as set";
  }
}

// Every USB stick denied but those one allow rule names, set as the server sets
// rules: the kernel hides and passes exactly the sticks the daemon denies and
// allows.
TEST(RightItemKernelAgreement, KernelTablePassesTheSticksTheRightsListAllows) {
  const std::string bounds128 = "r:" + std::string(128, '0') + "|" + std::string(128, '9');
  struct Case {
    const char* what;
    std::string allowed;
    bool range;
    const char* serial;
    DeviceRight right;
  } cases[] = {
      {"range", "r:0000|9999", true, "5000", DEVICE_RIGHT_ALLOW},
      {"range, above", "r:0000|9999", true, "10000", DEVICE_RIGHT_DENY},
      {"upper-case prefix", "R:0000|9999", true, "5000", DEVICE_RIGHT_ALLOW},
      {"other prefix: a plain serial", "x:0000|9999", true, "5000", DEVICE_RIGHT_DENY},
      {"device serial with a trailing blank", "r:0000|9999", true, "5000 ", DEVICE_RIGHT_ALLOW},
      {"range text without the flag: a plain serial", "r:0000|9999", false, "5000", DEVICE_RIGHT_DENY},
      {"bounds of 128 characters", bounds128, true, "5000", DEVICE_RIGHT_ALLOW},
      {"empty device serial", "r:0000|9999", true, "", DEVICE_RIGHT_DENY},
  };
  qvp_test::TempRoot root;
  qvp_test::PluggedDevices plugged;
  qvp::QvpKextClient client;
  ASSERT_TRUE(client.isConnected());
  RightsList rights;
  for (const Case& c : cases) {
    std::vector<RightItem> rules = {
        RightItem(DEVICE_TYPE_USB_STORAGE, 0, 0, "", DEVICE_RIGHT_DENY, false, "", false, "", 0),
        RightItem(DEVICE_TYPE_USB_STORAGE, 0, 0, c.allowed.c_str(), DEVICE_RIGHT_ALLOW, false, "", c.range, "", 0)};
    ASSERT_TRUE(rights.setRights(rules, false)) << c.what;
    EXPECT_EQ(rights.rightForDevice(DEVICE_TYPE_USB_STORAGE, 0x781, 0x5567, c.serial), c.right) << c.what;
    std::string text;
    ASSERT_TRUE(rights.toStringForKext(text, RightsList::CLIENT_BY_RULES)) << c.what;
    ASSERT_EQ(client.sendRightsList(text.c_str()), 0) << c.what;

    qvp_kernel_platform::PluggedDevice* stick =
        plugged.plug(qvp_test::usbStick(0x781, 0x5567, c.serial, "", "SanDisk", "Cruzer"));
    ASSERT_NE(stick, nullptr) << c.what;
    EXPECT_EQ(qvp_test::mountableNames(stick).empty(), c.right == DEVICE_RIGHT_DENY) << c.what;
    plugged.unplug(stick);
  }
}

}  // namespace
