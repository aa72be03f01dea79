#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "src/dlp/cap/extract/MagicSearchScreen.h"

namespace cf {

// The first line of a test of libmagic's database that compares the bytes at a
// fixed place: a string, or a number written as its bytes. Each byte of the
// data under `mask` (every bit when the mask is empty) must equal the byte of
// `pattern`; with `looseBlanks` a blank in the pattern stands for any run of
// blanks, with `lowerMatchesEither` (`upperMatchesEither`) a lower-case
// (upper-case) letter of the pattern for that letter in either case. Past the
// end the data reads as zero bytes, as libmagic pads what it compares.
struct ScreenableBytes {
  std::uint32_t offset = 0;
  std::string pattern;
  std::string mask;
  bool looseBlanks = false;
  bool lowerMatchesEither = false;
  bool upperMatchesEither = false;
};

// Rules out tests of libmagic's database for data their first lines cannot
// match: a test whose first line does not match gives no type, whatever lies
// below it. Each line is compared as libmagic compares it or more loosely, so
// a test that the screen finds nowhere is one that libmagic cannot match; a
// test may still not match where the screen says it might.
class MagicTestScreen {
 public:
  MagicTestScreen();

  void add(ScreenableBytes test);
  void add(ScreenableSearch search);
  std::size_t size() const { return bytesTests_ + searches_.size(); }

  // False when none of the tests can match the first `length` bytes of `data`,
  // which is all of the data libmagic's tests see.
  bool anyMightMatch(const char* data, std::size_t length) const;

 private:
  static bool matchesAt(const ScreenableBytes& test, const unsigned char* data, std::size_t length);

  // The tests at the start of the data, by the first bytes that can match
  // them; those that any first byte can match; those further in.
  std::array<std::vector<ScreenableBytes>, 256> byFirstByte_;
  std::vector<ScreenableBytes> anyFirstByte_;
  std::vector<ScreenableBytes> furtherIn_;
  std::size_t bytesTests_ = 0;
  MagicSearchScreen searches_;
};

}  // namespace cf
