#pragma once
// What every keyword-anchored check promises over one text: the length it
// returns for the whole text, the same length for every prefix that still holds
// the whole hit, 0 for every prefix that cuts into it, and no read at or past the
// given length at any prefix.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "support/GuardedBuffer.h"

namespace qvp_test {

// A check with the keyword-start or after-keyword calling convention: the text,
// the bytes available from there and the keyword's length.
using KeywordCheck = std::size_t (*)(const char* text, std::size_t length, std::size_t keywordLength);

// Where the text handed to a check starts.
enum class KeywordCheckText {
  FromKeyword,   // the text holds the keyword; the result counts from its first byte
  AfterKeyword,  // the text starts after the keyword; the result adds its length
};

struct KeywordCase {
  std::string text;
  std::size_t found;  // the check's result for the whole text
};

inline std::size_t runKeywordCheck(KeywordCheck check, const std::string& text, std::size_t keywordLength) {
  GuardedBuffer buffer(text);
  return check(reinterpret_cast<const char*>(buffer.data()), buffer.size(), keywordLength);
}

inline void expectKeywordCases(KeywordCheck check, KeywordCheckText form, std::size_t keywordLength,
                               const std::vector<KeywordCase>& cases) {
  const std::size_t counted = form == KeywordCheckText::AfterKeyword ? keywordLength : 0;
  for (const KeywordCase& c : cases) {
    SCOPED_TRACE("text \"" + c.text + "\", keyword of " + std::to_string(keywordLength));
    EXPECT_EQ(runKeywordCheck(check, c.text, keywordLength), c.found);
    for (std::size_t length = 0; length < c.text.size(); ++length) {
      const std::size_t found = runKeywordCheck(check, c.text.substr(0, length), keywordLength);
      if (c.found == 0) {
        EXPECT_LE(found, counted + length) << "prefix of " << length;
      } else {
        const std::size_t hitEnd = c.found - counted;  // in the given text
        EXPECT_EQ(found, length < hitEnd ? 0 : c.found) << "prefix of " << length;
      }
    }
  }
}

}  // namespace qvp_test
