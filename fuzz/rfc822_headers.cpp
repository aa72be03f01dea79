// A header block as the mail filters and the proxy request parser hand it over:
// the input's exact bytes. The first byte picks after how many fields the walk's
// callback asks to stop (0: never).
//
// Both readers stay inside the range; without a line end (LF, alone or after a
// CR) they find nothing. Every
// delivered name is a non-empty piece of the input that holds no ':' and does not
// start with white space, and names and values together are never longer than the
// input. The walk makes exactly as many calls as it has fields, or stops at the
// asked one. Looking up a delivered name gives the same value whatever its letter
// case.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "src/dlp/cap/extract/Rfc822HeaderFields.h"

namespace {

struct Walk {
  std::vector<std::pair<std::string, std::string>> fields;
  std::size_t stopAfter = 0;
};

bool recordField(const std::string& name, const std::string& value, void* user) {
  auto* walk = static_cast<Walk*>(user);
  walk->fields.emplace_back(name, value);
  return walk->stopAfter == 0 || walk->fields.size() < walk->stopAfter;
}

std::string withCase(std::string text, bool upper) {
  for (char& c : text) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qvp_fuzz::usePrivateRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy, so that a read past either end leaves the allocation.
  const std::vector<char> bytes(data, data + size);
  const std::string input(bytes.begin(), bytes.end());
  const cf::rfc822::StringRange range{bytes.data(), bytes.data() + bytes.size()};
  const bool hasLineBreak = input.find('\n') != std::string::npos;

  Walk all;
  cf::rfc822::forEachMessageHeaderField(range, recordField, &all);
  std::size_t delivered = 0;
  for (const auto& field : all.fields) {
    const std::string& name = field.first;
    FUZZ_REQUIRE(!name.empty());
    FUZZ_REQUIRE(name.find(':') == std::string::npos);
    FUZZ_REQUIRE(std::string(" \t\n\v\f\r").find(name[0]) == std::string::npos);
    FUZZ_REQUIRE(input.find(name) != std::string::npos);
    delivered += name.size() + field.second.size();
  }
  FUZZ_REQUIRE(delivered <= size);
  FUZZ_REQUIRE(hasLineBreak || all.fields.empty());

  Walk stopped;
  stopped.stopAfter = size > 0 ? data[0] % 4 : 0;
  cf::rfc822::forEachMessageHeaderField(range, recordField, &stopped);
  const std::size_t expectedCalls =
      stopped.stopAfter == 0 ? all.fields.size() : std::min(stopped.stopAfter, all.fields.size());
  FUZZ_REQUIRE(stopped.fields.size() == expectedCalls);
  FUZZ_REQUIRE(std::equal(stopped.fields.begin(), stopped.fields.end(), all.fields.begin()));

  for (const auto& field : all.fields) {
    const std::string name = field.first.c_str();  // a NUL in the name cuts it, as for any C string
    const std::string value = cf::rfc822::getMessageHeaderField(range, name.c_str());
    FUZZ_REQUIRE(value.size() <= size);
    FUZZ_REQUIRE(cf::rfc822::getMessageHeaderField(range, withCase(name, true).c_str()) == value);
    FUZZ_REQUIRE(cf::rfc822::getMessageHeaderField(range, withCase(name, false).c_str()) == value);
  }
  const std::string firstLinePrefix = input.substr(0, std::min<std::size_t>(input.find_first_of(":\r "), 16));
  const std::string prefixValue = cf::rfc822::getMessageHeaderField(range, firstLinePrefix.c_str());
  FUZZ_REQUIRE(prefixValue.size() <= size);
  FUZZ_REQUIRE(hasLineBreak || prefixValue.empty());
  return 0;
}
