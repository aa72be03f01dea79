#pragma once

namespace cf {

class ScanContext;

// The named regular expressions of the loaded policies. Expressions are not
// loaded yet, so the set is always empty.
class RegularExpressions {
 public:
  void resetRegExpContainer() {}
  // Runs every expression over the buffer; true when a finding blocked. With no
  // expression loaded nothing is ever found.
  bool regExpSearch(const char*, unsigned long, ScanContext&) const { return false; }
};

}  // namespace cf
