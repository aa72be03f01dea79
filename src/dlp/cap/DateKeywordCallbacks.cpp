#include "src/dlp/cap/KeywordMatchCallbacks.h"

namespace cf {

// The check of dates around a month name comes with that detector.
bool dateCb(const AC_MATCH*, unsigned int, unsigned long, MatchHandlerParam*) { return false; }

}  // namespace cf
