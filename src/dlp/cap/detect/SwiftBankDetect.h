#pragma once

#include "src/dlp/cap/ActivePolicies.h"
#include "src/dlp/cap/detect/AhoCorasick.h"
#include "src/dlp/cap/ConfigActionType.h"

namespace cf {

struct MatchHandlerParam;

// SWIFT (BIC) codes. The six-letter bank-and-country units are keywords; a hit on
// one asks whether the eleven-character code stands around it.
class SwiftBankDetect {
 public:
  // Whether the unit that ends at `match->position` in the lower-cased text is
  // the start of an eleven-character code: written in upper case, after the
  // start of the text or a delimiter, followed by five letters or digits and then
  // the end of the text or a delimiter. `policies` and `action` are not used.
  static bool validateSwiftBank(MatchHandlerParam* param, const AC_MATCH* match, const PolicyActionList& policies,
                                ConfigActionType action);
};

}  // namespace cf
