#pragma once

#include <cstddef>
#include <string>

#include "src/dlp/cap/ActivePolicies.h"
#include "src/dlp/cap/detect/AhoCorasick.h"
#include "src/dlp/cap/ConfigActionType.h"

namespace cf {

struct MatchHandlerParam;

// Indian postal index numbers: six digits standing alone.
class IndiaPinCode {
 public:
  // Sets `position` to the index of the first six digits in `text` that follow
  // its start or a delimiter and are followed by its end or a delimiter, or to
  // npos when there are none. A text of six bytes or fewer holds none: a postal
  // index number counts only as part of an address.
  static void findIndiaPinCode(const std::string& text, std::size_t& position);
};

// Indian region names. The names are keywords; a hit on one asks whether it
// stands as a word of its own.
class IndiaRegions {
 public:
  // Whether the region name that ends at `match->position` in the lower-cased
  // text is followed by the end of the text or a delimiter. `policies` and
  // `action` are not used.
  static bool validateIndiaRegions(MatchHandlerParam* param, const AC_MATCH* match, const PolicyActionList& policies,
                                   ConfigActionType action);
};

}  // namespace cf
