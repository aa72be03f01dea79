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
};

}  // namespace cf
