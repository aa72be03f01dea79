#include "platform/src/test_control/TestControlCommand.h"

#include <vector>

namespace qvp_platform_detail {

namespace {

// The storage filter keeps at most 63 characters of a serial number.
const size_t MAX_SERIAL_LENGTH = 63;

bool isVisible(unsigned char c) { return c > 0x20 && c < 0x7f; }

// The words of the line, split at single spaces; false when the line holds a
// byte that is no visible ASCII character or space, or an empty word.
bool splitWords(const std::string& line, std::vector<std::string>* words) {
  std::string word;
  for (unsigned char c : line) {
    if (c == ' ') {
      if (word.empty()) return false;
      words->push_back(word);
      word.clear();
    } else if (isVisible(c)) {
      word.push_back(static_cast<char>(c));
    } else {
      return false;
    }
  }
  if (word.empty()) return false;
  words->push_back(word);
  return true;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "0x" and one to four hexadecimal digits.
bool parseId(const std::string& word, uint16_t* id) {
  if (word.size() < 3 || word.size() > 6 || word[0] != '0' || (word[1] != 'x' && word[1] != 'X')) return false;
  unsigned value = 0;
  for (size_t i = 2; i < word.size(); ++i) {
    const int digit = hexDigit(word[i]);
    if (digit < 0) return false;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  *id = static_cast<uint16_t>(value);
  return true;
}

bool isSerial(const std::string& word) { return !word.empty() && word.size() <= MAX_SERIAL_LENGTH; }

bool fail(std::string* reason, const std::string& text) {
  *reason = text;
  return false;
}

bool parsePlug(const std::vector<std::string>& words, TestControlCommand* command, std::string* reason) {
  if (words.size() < 2) return fail(reason, "usage: plug usb-stick|card-reader <vendor> <product> <serial>");
  if (words[1] == "usb-stick") {
    command->verb = TestControlCommand::kPlugUsbStick;
    if (words.size() != 5 && words.size() != 6) {
      return fail(reason, "usage: plug usb-stick <vendor> <product> <serial> [<mount point>]");
    }
  } else if (words[1] == "card-reader") {
    command->verb = TestControlCommand::kPlugCardReader;
    if (words.size() != 5) return fail(reason, "usage: plug card-reader <vendor> <product> <serial>");
  } else {
    return fail(reason, "unknown device kind " + words[1]);
  }
  if (!parseId(words[2], &command->vendor)) return fail(reason, "bad vendor " + words[2]);
  if (!parseId(words[3], &command->product)) return fail(reason, "bad product " + words[3]);
  if (!isSerial(words[4])) return fail(reason, "serial longer than 63 characters");
  command->serial = words[4];
  if (words.size() == 6) {
    if (words[5][0] != '/') return fail(reason, "mount point must be an absolute path");
    command->mountPoint = words[5];
  }
  return true;
}

}  // namespace

bool parseTestControlCommand(const std::string& line, TestControlCommand* command, std::string* reason) {
  *command = TestControlCommand();
  if (line.size() > TEST_CONTROL_MAX_LINE) return fail(reason, "line too long");
  std::vector<std::string> words;
  if (!splitWords(line, &words)) return fail(reason, "words must be visible ASCII separated by single spaces");
  const std::string& verb = words[0];
  if (verb == "plug") return parsePlug(words, command, reason);
  if (verb == "insert") {
    if (words.size() != 3) return fail(reason, "usage: insert <reader serial> <medium serial>");
    if (!isSerial(words[1]) || !isSerial(words[2])) return fail(reason, "serial longer than 63 characters");
    command->verb = TestControlCommand::kInsert;
    command->serial = words[1];
    command->mediumSerial = words[2];
    return true;
  }
  if (verb == "unplug" || verb == "eject") {
    if (words.size() != 2) return fail(reason, "usage: " + verb + " <serial>");
    if (!isSerial(words[1])) return fail(reason, "serial longer than 63 characters");
    command->verb = verb == "unplug" ? TestControlCommand::kUnplug : TestControlCommand::kEject;
    command->serial = words[1];
    return true;
  }
  if (verb == "right") {
    if (words.size() != 4) return fail(reason, "usage: right <vendor> <product> <serial>");
    if (!parseId(words[1], &command->vendor)) return fail(reason, "bad vendor " + words[1]);
    if (!parseId(words[2], &command->product)) return fail(reason, "bad product " + words[2]);
    if (!isSerial(words[3])) return fail(reason, "serial longer than 63 characters");
    command->verb = TestControlCommand::kRight;
    command->serial = words[3];
    return true;
  }
  if (verb == "list") {
    if (words.size() != 1) return fail(reason, "usage: list");
    command->verb = TestControlCommand::kList;
    return true;
  }
  return fail(reason, "unknown command " + verb);
}

}  // namespace qvp_platform_detail
