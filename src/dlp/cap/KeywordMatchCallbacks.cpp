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

// The check of dates around a month name comes with that detector.
bool dateCb(const AC_MATCH*, unsigned int, unsigned long, MatchHandlerParam*) { return false; }

// The check of United States addresses around a state comes with that detector.
bool addressCb(const AC_MATCH*, unsigned int, unsigned long, MatchHandlerParam*) { return false; }

// The check of Chinese phone numbers comes with that detector.
bool cnPhoneCb(const AC_MATCH*, unsigned int, unsigned long, MatchHandlerParam*) { return false; }

// The check of Macao and Hong Kong phone numbers comes with that detector.
bool maHkPhoneCb(const AC_MATCH*, unsigned int, unsigned long, MatchHandlerParam*) { return false; }

// The check of Turkish phone numbers comes with that detector.
bool trPhoneCb(const AC_MATCH*, unsigned int, unsigned long, MatchHandlerParam*) { return false; }

// The check of German addresses around a town comes with that detector.
bool germanAreaCodesCb(const AC_MATCH*, unsigned int, unsigned long, MatchHandlerParam*) { return false; }

// The check of Indian addresses around a state comes with that detector.
bool indiaAddressCb(const AC_MATCH*, unsigned int, unsigned long, MatchHandlerParam*) { return false; }

// The check of Colombian street addresses comes with that detector.
bool colombiaStreetCb(const AC_MATCH*, unsigned int, unsigned long, MatchHandlerParam*) { return false; }

// The check of Colombian phone numbers comes with that detector.
bool coPhoneCb(const AC_MATCH*, unsigned int, unsigned long, MatchHandlerParam*) { return false; }

// The check of Polish street addresses comes with that detector.
bool polandStreetCb(const AC_MATCH*, unsigned int, unsigned long, MatchHandlerParam*) { return false; }

// The check of Japanese addresses in Japanese script comes with that detector.
bool japanStreetCb(const AC_MATCH*, unsigned int, unsigned long, MatchHandlerParam*) { return false; }

// The check of Japanese addresses in Latin script comes with that detector.
bool japanEnStreetCb(const AC_MATCH*, unsigned int, unsigned long, MatchHandlerParam*) { return false; }

// The check of United Kingdom addresses around a post town comes with that detector.
bool unitedKingdomAddressCb(const AC_MATCH*, unsigned int, unsigned long, MatchHandlerParam*) { return false; }

// The check of Irish addresses around an Eircode routing key comes with that detector.
bool irelandStreetCb(const AC_MATCH*, unsigned int, unsigned long, MatchHandlerParam*) { return false; }

}  // namespace cf
