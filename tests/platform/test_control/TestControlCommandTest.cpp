#include <gtest/gtest.h>

#include <string>

#include "platform/src/test_control/TestControlCommand.h"

namespace {

using qvp_platform_detail::parseTestControlCommand;
using qvp_platform_detail::TestControlCommand;

struct GoodLine {
  std::string line;
  TestControlCommand::Verb verb;
  uint16_t vendor;
  uint16_t product;
  const char* serial;
  const char* mediumSerial;
  const char* mountPoint;
};

TEST(TestControlCommand, ReadsEveryCommandOfTheGrammar) {
  const GoodLine cases[] = {
      {"plug usb-stick 0x0781 0x5567 ZZ99", TestControlCommand::kPlugUsbStick, 0x781, 0x5567, "ZZ99", "", ""},
      {"plug usb-stick 0x781 0xABCD AB12 /tmp/root/Volumes/STICK", TestControlCommand::kPlugUsbStick, 0x781, 0xabcd,
       "AB12", "", "/tmp/root/Volumes/STICK"},
      {"plug card-reader 0x05e3 0x0751 RDR1", TestControlCommand::kPlugCardReader, 0x5e3, 0x751, "RDR1", "", ""},
      {"plug usb-stick 0X1 0x0 S", TestControlCommand::kPlugUsbStick, 1, 0, "S", "", ""},
      {"insert RDR1 SD-card_01", TestControlCommand::kInsert, 0, 0, "RDR1", "SD-card_01", ""},
      {"unplug ZZ99", TestControlCommand::kUnplug, 0, 0, "ZZ99", "", ""},
      {"eject SD01", TestControlCommand::kEject, 0, 0, "SD01", "", ""},
      {"list", TestControlCommand::kList, 0, 0, "", "", ""},
      {"right 0x781 0x5567 ZZ99", TestControlCommand::kRight, 0x781, 0x5567, "ZZ99", "", ""},
      {"unplug " + std::string(63, 'x'), TestControlCommand::kUnplug, 0, 0, "", "", ""},
  };
  for (const GoodLine& c : cases) {
    SCOPED_TRACE(c.line);
    TestControlCommand command;
    std::string reason;
    ASSERT_TRUE(parseTestControlCommand(c.line, &command, &reason)) << reason;
    EXPECT_EQ(command.verb, c.verb);
    EXPECT_EQ(command.vendor, c.vendor);
    EXPECT_EQ(command.product, c.product);
    if (*c.serial != '\0') {
      EXPECT_EQ(command.serial, c.serial);
    }
    EXPECT_EQ(command.mediumSerial, c.mediumSerial);
    EXPECT_EQ(command.mountPoint, c.mountPoint);
  }
}

TEST(TestControlCommand, RefusesLinesOutsideTheGrammarWithAReason) {
  const struct {
    std::string line;
    const char* reason;
  } cases[] = {
      {"", "words must be visible ASCII separated by single spaces"},
      {"list ", "words must be visible ASCII separated by single spaces"},
      {"plug  usb-stick 0x1 0x2 S", "words must be visible ASCII separated by single spaces"},
      {"plug usb-stick 0x1 0x2 S\t", "words must be visible ASCII separated by single spaces"},
      {"plug usb-stick 0x1 0x2 S\xc3\xa9", "words must be visible ASCII separated by single spaces"},
      {"frobnicate", "unknown command frobnicate"},
      {"LIST", "unknown command LIST"},
      {"list all", "usage: list"},
      {"plug", "usage: plug usb-stick|card-reader <vendor> <product> <serial>"},
      {"plug phone 0x1 0x2 S", "unknown device kind phone"},
      {"plug usb-stick 0x1 0x2", "usage: plug usb-stick <vendor> <product> <serial> [<mount point>]"},
      {"plug usb-stick 0x1 0x2 S /a /b", "usage: plug usb-stick <vendor> <product> <serial> [<mount point>]"},
      {"plug card-reader 0x1 0x2 S /mnt", "usage: plug card-reader <vendor> <product> <serial>"},
      {"plug usb-stick 0781 0x2 S", "bad vendor 0781"},
      {"plug usb-stick 0x 0x2 S", "bad vendor 0x"},
      {"plug usb-stick 0x10000 0x2 S", "bad vendor 0x10000"},
      {"plug usb-stick 0x1 0xg S", "bad product 0xg"},
      {"plug usb-stick 0x1 0x2 S Volumes/S", "mount point must be an absolute path"},
      {"plug usb-stick 0x1 0x2 " + std::string(64, 's'), "serial longer than 63 characters"},
      {"insert R", "usage: insert <reader serial> <medium serial>"},
      {"unplug", "usage: unplug <serial>"},
      {"eject A B", "usage: eject <serial>"},
      {"list" + std::string(509, 'x'), "line too long"},
      {"right 0x781 0x5567", "usage: right <vendor> <product> <serial>"},
      {"right 781 0x5567 S", "bad vendor 781"},
      {"right 0x781 5567 S", "bad product 5567"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    TestControlCommand command;
    std::string reason;
    EXPECT_FALSE(parseTestControlCommand(c.line, &command, &reason));
    EXPECT_EQ(reason, c.reason);
  }
}

}  // namespace
