#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cf {

// A search test of libmagic's database that a look at the data can rule out:
// its pattern, searched from `offset` at the `range` positions that follow,
// compares bytes exactly but for letter case and, with `looseBlanks`, a blank
// in the pattern against any run of blanks.
struct ScreenableSearch {
  std::string pattern;
  std::uint32_t range = 0;
  bool looseBlanks = false;
  std::uint32_t offset = 0;
};

// Rules out text search tests for data they cannot match, faster than libmagic
// tries them: each pattern is compared ignoring letter case and, where its blanks
// are loose, over any run of blanks in the data, at every position where libmagic
// could find it and a few more (its text tests see UTF-8 text without a leading
// byte-order mark). A search that this finds nowhere is one libmagic cannot
// match in UTF-8 text.
class MagicSearchScreen {
 public:
  MagicSearchScreen();

  void add(ScreenableSearch search);
  bool empty() const { return searches_.empty(); }
  std::size_t size() const { return searches_.size(); }

  // False when none of the searches can match the UTF-8 text `data`.
  bool anyMightMatch(const char* data, std::size_t length) const;

 private:
  bool matchesAt(const ScreenableSearch& search, const unsigned char* data, std::size_t length,
                 std::size_t start) const;

  std::vector<ScreenableSearch> searches_;
  // The searches whose match may begin with a byte, by the byte; those whose
  // match may begin with any byte.
  std::array<std::vector<std::uint32_t>, 256> byFirstByte_;
  std::vector<std::uint32_t> anyFirstByte_;
  // The positions past which no search begins.
  std::size_t window_ = 0;
};

}  // namespace cf
