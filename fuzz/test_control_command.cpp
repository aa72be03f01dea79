// One line sent to the kernel stand-in's test control. A line is a command of
// the grammar or is refused with a reason; either way what goes back is one
// line: neither a command's words nor a reason hold a line break or any byte
// that is not visible ASCII, serials are 1 to 63 characters and a mount point is
// absolute.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/src/test_control/TestControlCommand.h"

namespace {

bool isVisibleWord(const std::string& text, size_t maxLength) {
  if (text.empty() || text.size() > maxLength) return false;
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7f) return false;
  }
  return true;
}

bool isReplyText(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7f) return false;
  }
  return !text.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using qvp_platform_detail::TestControlCommand;
  const std::string line(reinterpret_cast<const char*>(data), size);
  TestControlCommand command;
  std::string reason;
  if (!qvp_platform_detail::parseTestControlCommand(line, &command, &reason)) {
    FUZZ_REQUIRE(isReplyText(reason));
    return 0;
  }
  FUZZ_REQUIRE(line.size() <= qvp_platform_detail::TEST_CONTROL_MAX_LINE);
  FUZZ_REQUIRE(command.verb == TestControlCommand::kList || isVisibleWord(command.serial, 63));
  FUZZ_REQUIRE(command.verb != TestControlCommand::kInsert || isVisibleWord(command.mediumSerial, 63));
  FUZZ_REQUIRE(command.mountPoint.empty() || (command.mountPoint[0] == '/' && isVisibleWord(command.mountPoint, size)));
  return 0;
}
