#pragma once
// One line of the kernel stand-in's test control (tests/support/TestControlClient.h
// lists the grammar): what a test asks the stand-in to do with the hardware.

#include <cstddef>
#include <cstdint>
#include <string>

namespace qvp_platform_detail {

// The longest line the control reads, without its line feed.
const size_t TEST_CONTROL_MAX_LINE = 512;

struct TestControlCommand {
  enum Verb {
    kPlugUsbStick,    // plug usb-stick <vendor> <product> <serial> [<mount point>]
    kPlugCardReader,  // plug card-reader <vendor> <product> <serial>
    kInsert,          // insert <reader serial> <medium serial>
    kUnplug,          // unplug <serial>
    kEject,           // eject <medium serial>
    kList,            // list
    kRight,           // right <vendor> <product> <serial>
  };
  Verb verb = kList;
  uint16_t vendor = 0;
  uint16_t product = 0;
  std::string serial;        // the stick, reader or medium named
  std::string mediumSerial;  // insert: the medium put into the reader
  std::string mountPoint;    // plug usb-stick: where its volume is mounted, or empty
};

// Reads one line (without its line feed); false with the reason the reply gives
// after "error " when it is no command of the grammar. Paths are only checked
// for their form here (absolute); where they may lie is the caller's to decide.
bool parseTestControlCommand(const std::string& line, TestControlCommand* command, std::string* reason);

}  // namespace qvp_platform_detail
