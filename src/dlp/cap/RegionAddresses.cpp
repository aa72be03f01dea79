#include "src/dlp/cap/KeywordMatchCallbacks.h"

namespace cf {

// The check of United States addresses around a state comes with that detector.
bool addressCb(const AC_MATCH*, unsigned int, unsigned long, MatchHandlerParam*) { return false; }

// The check of German addresses around a town comes with that detector.
bool germanAreaCodesCb(const AC_MATCH*, unsigned int, unsigned long, MatchHandlerParam*) { return false; }

// The check of Indian addresses around a state comes with that detector.
bool indiaAddressCb(const AC_MATCH*, unsigned int, unsigned long, MatchHandlerParam*) { return false; }

}  // namespace cf
