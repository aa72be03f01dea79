#pragma once

#include <array>
#include <string>
#include <string_view>

namespace cf {

// The subtypes of "text/" that name source code, sorted in byte order.
extern const std::array<std::string_view, 30> PROGRAMMING_TYPES;

// True when `mime` is "text/" followed by one of PROGRAMMING_TYPES (exact,
// case-sensitive).
bool isProgrammingTextType(const std::string& mime);

// True for "text/" followed by anything, and for the bare major type "text": the
// types whose rules depend on which kind of text a file is.
bool isTextFamilyType(const std::string& mime);

}  // namespace cf
