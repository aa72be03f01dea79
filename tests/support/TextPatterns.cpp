#include "support/TextPatterns.h"

#include <regex>

namespace qvp_test {

bool matchesPattern(const std::string& text, const std::string& pattern) {
  return std::regex_match(text, std::regex(pattern));
}

bool containsPattern(const std::string& text, const std::string& pattern) {
  return std::regex_search(text, std::regex(pattern));
}

std::string replacePattern(const std::string& text, const std::string& pattern, const std::string& format) {
  return std::regex_replace(text, std::regex(pattern), format);
}

std::vector<std::string> patternCaptures(const std::string& text, const std::string& pattern, int group) {
  const std::regex expression(pattern);
  std::vector<std::string> captures;
  for (std::sregex_iterator it(text.begin(), text.end(), expression), end; it != end; ++it) {
    captures.push_back((*it)[group]);
  }
  return captures;
}

}  // namespace qvp_test
