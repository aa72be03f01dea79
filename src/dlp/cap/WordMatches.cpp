#include "src/dlp/cap/KeywordMatchCallbacks.h"

namespace cf {

// The check of HIPAA drug, disease and company names comes with that detector.
bool hipaaCb(const AC_MATCH*, unsigned int, unsigned long, MatchHandlerParam*) { return false; }

// The check of word-list and dictionary words comes with that detector.
bool dictionaryWordCb(const AC_MATCH*, unsigned int, unsigned long, MatchHandlerParam*) { return false; }

}  // namespace cf
