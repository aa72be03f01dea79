#include "src/dlp/cap/KeywordMatchCallbacks.h"

namespace cf {

// The check of e-mail addresses around an "@" comes with that detector.
bool emailCb(const AC_MATCH*, unsigned int, unsigned long, MatchHandlerParam*) { return false; }

bool WordList::emailDetect(MatchHandlerParam*, const AC_MATCH*, const PolicyActionList&, ConfigActionType) {
  return false;
}

}  // namespace cf
