#pragma once

#include <memory>

namespace cf {

class ScannerPolicy;
class WordList;

// United Kingdom addresses. The post towns are keywords, one category per postcode
// area, so a hit tells which area's postcode to look for.
class UKAddressDetector {
 public:
  struct PostTownRow {
    const char* area;          // lower case ("ab", "al", "b", ...); null closes the table
    const char* const* towns;  // null-terminated
  };
  // Rows in area order; row r is category 244 + r.
  static const PostTownRow UK_PostCodes[];

  // Adds the towns of each row under the counter's value, incrementing it after
  // each row (244 on entry, 369 after the last row).
  static void addStrings(WordList& words, unsigned long& category, const std::shared_ptr<const ScannerPolicy>& policy);

  // Looks in `text` (NUL-terminated: what follows a post town) for a postcode of
  // the area of row `row`: the area code, the district digits (the last one may
  // be followed by a letter), white space, the sector digit and two unit letters.
  // True with `endIndex` at the postcode's last byte; false when no postcode of
  // that area stands there, or `row` is past the table.
  static bool validateUKAddress(const char* text, unsigned int row, long& endIndex);
};

}  // namespace cf
