#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "src/dlp/cap/extract/MagicSearchScreen.h"

namespace cf {

// libmagic's database without some of its text search tests.
struct ReducedMagicDatabase {
  // The copy, in the compiled format libmagic loads from memory.
  std::shared_ptr<const std::vector<char>> bytes;
  // The MIME types the left-out tests can give, sorted and distinct.
  std::vector<std::string> leftOutTypes;
  std::size_t leftOutTests = 0;
  std::size_t tests = 0;  // top-level tests of the whole database
  // The copy further without the text search tests that it keeps and `screen`
  // can rule out: for UTF-8 text that none of them might match.
  std::shared_ptr<const std::vector<char>> screenedBytes;
  MagicSearchScreen screen;
};

// Copies `database` (a compiled "magic.mgc" as the installed libmagic writes it)
// without the top-level text tests that search for a string or match an
// expression (libmagic's costliest tests, run over every text, that seldom
// match) none of whose MIME types `keeps` accepts. A test's types are those its
// lines give and those of the named tests it uses. False, with `error` saying
// why, when the bytes are not a database in that format.
bool withoutTextSearchesOfOtherTypes(const std::vector<char>& database,
                                     const std::function<bool(const std::string& type)>& keeps,
                                     ReducedMagicDatabase& reduced, std::string& error);

}  // namespace cf
