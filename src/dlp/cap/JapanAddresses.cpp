#include "src/dlp/cap/KeywordMatchCallbacks.h"

namespace cf {

// The check of Japanese addresses in Japanese script comes with that detector.
bool japanStreetCb(const AC_MATCH*, unsigned int, unsigned long, MatchHandlerParam*) { return false; }

// The check of Japanese addresses in Latin script comes with that detector.
bool japanEnStreetCb(const AC_MATCH*, unsigned int, unsigned long, MatchHandlerParam*) { return false; }

}  // namespace cf
