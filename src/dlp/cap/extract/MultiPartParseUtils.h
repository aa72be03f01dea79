#pragma once

#include <cstddef>
#include <string>

namespace cf {

// Accumulating MIME text until a delimiter and reading the parameters of a header
// field, shared by the multipart and e-mail message filters.
struct MultiPartParseUtils {
  // Results of processInput.
  static constexpr int NOT_FOUND = 0;
  static constexpr int FOUND = 1;
  static constexpr int LIMIT_EXCEEDED = 2;

  // Appends input from `cursor` (at most `length` bytes) to `buffer` up to and
  // including the first `delimiter`, also one that begins in the bytes already
  // buffered, and advances `cursor` over what it appended. FOUND when the
  // delimiter is now at the end of `buffer`; otherwise all input is taken, and
  // the result is LIMIT_EXCEEDED once `buffer` holds more than `limit` bytes,
  // else NOT_FOUND.
  static int processInput(std::string& buffer, const char*& cursor, size_t length, const char* delimiter,
                          size_t delimiterLength, size_t limit);

  // Where the first `delimiter` ends that processInput would append up to: the
  // count of input bytes through its last byte, also for one that begins in
  // `buffer`; NO_DELIMITER when the input holds no end of one. Takes nothing, so
  // a caller can hand the bytes before it on without buffering them.
  static constexpr size_t NO_DELIMITER = static_cast<size_t>(-1);
  static size_t findDelimiterEnd(const std::string& buffer, const char* input, size_t length, const char* delimiter,
                                 size_t delimiterLength);

  // The same up to the empty line that ends a header block. Mail is written with
  // CR LF or with lone LF line ends (mbox files, messages saved on a Mac), so a
  // line ends at LF with or without a CR before it, and the block ends at the LF
  // of the first line that holds nothing else. FOUND when `buffer` now ends with
  // that LF, also when the line ends before it were buffered by an earlier call.
  static int processHeaderBlockInput(std::string& buffer, const char*& cursor, size_t length, size_t limit);

  // The value of the parameter `name` in a field value such as
  // `attachment; filename="a.pdf"`: the first ';'-separated piece that starts with
  // `name` and '=' (no blanks around it, case kept), without blanks, tabs and
  // double quotes at its ends. Empty when there is none.
  static std::string delimitedFieldGetProperty(const std::string& value, const char* name);
};

}  // namespace cf
