#include "src/dlp/cap/KeywordMatchCallbacks.h"

namespace cf {

// The check of international phone numbers after a calling code comes with that detector.
bool phoneNumberCb(const AC_MATCH*, unsigned int, unsigned long, MatchHandlerParam*) { return false; }

// The check of Korean phone numbers comes with that detector.
bool koPhoneCb(const AC_MATCH*, unsigned int, unsigned long, MatchHandlerParam*) { return false; }

// The check of Japanese phone numbers comes with that detector.
bool jpPhoneCb(const AC_MATCH*, unsigned int, unsigned long, MatchHandlerParam*) { return false; }

// The check of Japanese special-service phone numbers comes with that detector.
bool jpSpecialPhoneCb(const AC_MATCH*, unsigned int, unsigned long, MatchHandlerParam*) { return false; }

// The check of local phone numbers comes with that detector.
bool localPhoneCb(const AC_MATCH*, unsigned int, unsigned long, MatchHandlerParam*) { return false; }

// The check of Chinese phone numbers comes with that detector.
bool cnPhoneCb(const AC_MATCH*, unsigned int, unsigned long, MatchHandlerParam*) { return false; }

// The check of Macao and Hong Kong phone numbers comes with that detector.
bool maHkPhoneCb(const AC_MATCH*, unsigned int, unsigned long, MatchHandlerParam*) { return false; }

// The check of Turkish phone numbers comes with that detector.
bool trPhoneCb(const AC_MATCH*, unsigned int, unsigned long, MatchHandlerParam*) { return false; }

// The check of Colombian phone numbers comes with that detector.
bool coPhoneCb(const AC_MATCH*, unsigned int, unsigned long, MatchHandlerParam*) { return false; }

}  // namespace cf
