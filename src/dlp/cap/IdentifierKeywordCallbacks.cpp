#include "src/dlp/cap/KeywordMatchCallbacks.h"

namespace cf {

// The check of IBANs after their country code comes with that detector.
bool ibanCb(const AC_MATCH*, unsigned int, unsigned long, MatchHandlerParam*) { return false; }

// The check of Korean passports of the old type comes with that detector.
bool oldKoPassportCb(const AC_MATCH*, unsigned int, unsigned long, MatchHandlerParam*) { return false; }

// The check of Korean passports of the new type comes with that detector.
bool newKoPassportCb(const AC_MATCH*, unsigned int, unsigned long, MatchHandlerParam*) { return false; }

// The check of Korean driving licences after their region comes with that detector.
bool koDrivingLicenseCb(const AC_MATCH*, unsigned int, unsigned long, MatchHandlerParam*) { return false; }

// The check of Chinese foreigner identity numbers comes with that detector.
bool cnForeginIdCb(const AC_MATCH*, unsigned int, unsigned long, MatchHandlerParam*) { return false; }

// The check of Chinese special identity numbers comes with that detector.
bool cnSpecialIdCb(const AC_MATCH*, unsigned int, unsigned long, MatchHandlerParam*) { return false; }

// The check of SWIFT bank identifier codes comes with that detector.
bool swiftBankCb(const AC_MATCH*, unsigned int, unsigned long, MatchHandlerParam*) { return false; }

// The check of Greek identity numbers comes with that detector.
bool greeceIdCb(const AC_MATCH*, unsigned int, unsigned long, MatchHandlerParam*) { return false; }

}  // namespace cf
