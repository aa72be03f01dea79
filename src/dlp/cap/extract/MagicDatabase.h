#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "src/dlp/cap/extract/MagicSearchScreen.h"
#include "src/dlp/cap/extract/MagicTestScreen.h"

namespace cf {

// libmagic's database without some of its text search tests, in copies made
// for what the data is. Each copy holds tests only; libmagic loads it before
// `named`, which holds the named tests that tests use, so that the copies
// share them.
struct ReducedMagicDatabase {
  std::shared_ptr<const std::vector<char>> named;
  // The tests, less the text searches none of whose types is kept.
  std::shared_ptr<const std::vector<char>> tests;
  // For UTF-8 text, those tests apart, as libmagic tries them: first the binary
  // tests, less those that look for a byte such text never holds; then, when
  // none gives a type, the text tests with the binary tests that give
  // "application/octet-stream" (libmagic's answer when no test gives a type).
  std::shared_ptr<const std::vector<char>> utf8BinaryTests;
  std::shared_ptr<const std::vector<char>> utf8TextTests;
  // The text tests less the searches that `screen` can rule out: for UTF-8 text
  // in which none of them might match.
  std::shared_ptr<const std::vector<char>> screenedUtf8TextTests;
  MagicSearchScreen screen;
  // For UTF-8 text: the first lines of the tests of those copies that can give
  // a type that a reader or a rule may read (one that `keeps` accepts, or any
  // outside the text family), as far as a screen can rule them out...
  MagicTestScreen typedUtf8TextScreen;
  // ... and the types of the other tests, sorted and distinct. UTF-8 text that
  // the screen clears is plain text but for these types and libmagic's own
  // checks (JSON, CSV).
  std::vector<std::string> unscreenedTypes;
  // The MIME types the left-out text searches can give, sorted and distinct.
  std::vector<std::string> leftOutTypes;
  std::size_t leftOutTests = 0;
  std::size_t testsNoTextMatches = 0;
  std::size_t allTests = 0;  // top-level tests of the whole database
};

// Reads `database` (a compiled "magic.mgc" as the installed libmagic writes it)
// into copies without the top-level text tests that search for a string or
// match an expression (libmagic's costliest tests, run over every text, that
// seldom match) none of whose MIME types `keeps` accepts. A test's types are
// those its lines give and those of the named tests it uses, and plain text
// ("text/plain") when a match of it may end libmagic's walk without a type, as
// a line that describes the data and names none does. False, with
// `error` saying why, when the bytes are not a database in that format.
bool withoutTextSearchesOfOtherTypes(const std::vector<char>& database,
                                     const std::function<bool(const std::string& type)>& keeps,
                                     ReducedMagicDatabase& reduced, std::string& error);

}  // namespace cf
