#pragma once

namespace cf {

// The named regular expressions of the loaded policies. Expressions are not
// loaded yet, so the set is always empty.
class RegularExpressions {
 public:
  void resetRegExpContainer() {}
};

}  // namespace cf
