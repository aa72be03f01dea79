#pragma once
// ECMAScript regular expressions over texts, for tests that check the form of a
// log line, a time stamp or a generated name. std::regex is instantiated in
// TextPatterns.cpp alone: its templates cost several seconds of compile time in
// every unit that uses them.

#include <string>
#include <vector>

namespace qvp_test {

// Whether `pattern` matches the whole of `text`.
bool matchesPattern(const std::string& text, const std::string& pattern);
// Whether `pattern` matches somewhere in `text`.
bool containsPattern(const std::string& text, const std::string& pattern);
// `text` with each match of `pattern` replaced by `format` ("$&" is the match).
std::string replacePattern(const std::string& text, const std::string& pattern, const std::string& format);
// The capture group `group` of each match of `pattern` in `text`, in order.
std::vector<std::string> patternCaptures(const std::string& text, const std::string& pattern, int group);

}  // namespace qvp_test
