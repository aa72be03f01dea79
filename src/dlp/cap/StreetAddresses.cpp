#include "src/dlp/cap/KeywordMatchCallbacks.h"

namespace cf {

// The check of Colombian street addresses comes with that detector.
bool colombiaStreetCb(const AC_MATCH*, unsigned int, unsigned long, MatchHandlerParam*) { return false; }

// The check of Polish street addresses comes with that detector.
bool polandStreetCb(const AC_MATCH*, unsigned int, unsigned long, MatchHandlerParam*) { return false; }

// The check of United Kingdom addresses around a post town comes with that detector.
bool unitedKingdomAddressCb(const AC_MATCH*, unsigned int, unsigned long, MatchHandlerParam*) { return false; }

// The check of Irish addresses around an Eircode routing key comes with that detector.
bool irelandStreetCb(const AC_MATCH*, unsigned int, unsigned long, MatchHandlerParam*) { return false; }

}  // namespace cf
