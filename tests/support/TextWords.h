#pragma once
// Text as its words, for tests that compare extracted text whatever its line
// breaks and spacing.

#include <sstream>
#include <string>
#include <vector>

namespace qvp_test {

// The runs of `text` between white space, in order.
inline std::vector<std::string> wordsOf(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

}  // namespace qvp_test
