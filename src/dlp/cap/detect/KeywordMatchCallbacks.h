#pragma once

// The checks that keyword hits are dispatched to, one per kind of keyword. Each
// looks at the text around the hit, reports what it confirms and returns true to
// end the search: when its report blocked, or when the scan is to stop after it.
// A check that finds nothing returns false.
//
// The pre-checks (KeywordPreCheck) below are the byte tests some checks make
// first; a short keyword's hits meet them in the search before the check is
// called.

#include <cstddef>

#include "src/dlp/cap/detect/WordList.h"

namespace cf {

// International phone numbers after a calling code.
bool phoneNumberCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long category, MatchHandlerParam* param);
// E-mail addresses around an "@".
bool emailCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long category, MatchHandlerParam* param);
// IBANs after their country code.
bool ibanCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long category, MatchHandlerParam* param);
// Korean passports of the old type.
bool oldKoPassportCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long category,
                     MatchHandlerParam* param);
// Korean passports of the new type.
bool newKoPassportCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long category,
                     MatchHandlerParam* param);
// Korean driving licences after their region.
bool koDrivingLicenseCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long category,
                        MatchHandlerParam* param);
// Korean phone numbers.
bool koPhoneCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long category, MatchHandlerParam* param);
// Japanese phone numbers.
bool jpPhoneCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long category, MatchHandlerParam* param);
// Japanese special-service phone numbers.
bool jpSpecialPhoneCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long category,
                      MatchHandlerParam* param);
// Local phone numbers.
bool localPhoneCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long category, MatchHandlerParam* param);
// Dates around a month name.
bool dateCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long category, MatchHandlerParam* param);
// United States addresses around a state.
bool addressCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long category, MatchHandlerParam* param);
// HIPAA drug, disease and company names.
bool hipaaCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long category, MatchHandlerParam* param);
// Chinese foreigner identity numbers.
bool cnForeginIdCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long category, MatchHandlerParam* param);
// Chinese special identity numbers.
bool cnSpecialIdCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long category, MatchHandlerParam* param);
// Chinese phone numbers.
bool cnPhoneCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long category, MatchHandlerParam* param);
// Macao and Hong Kong phone numbers.
bool maHkPhoneCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long category, MatchHandlerParam* param);
// Turkish phone numbers.
bool trPhoneCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long category, MatchHandlerParam* param);
// German addresses around a town.
bool germanAreaCodesCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long category,
                       MatchHandlerParam* param);
// SWIFT bank identifier codes.
bool swiftBankCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long category, MatchHandlerParam* param);
// Indian addresses around a state.
bool indiaAddressCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long category, MatchHandlerParam* param);
// Colombian street addresses.
bool colombiaStreetCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long category,
                      MatchHandlerParam* param);
// Colombian phone numbers.
bool coPhoneCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long category, MatchHandlerParam* param);
// Greek identity numbers.
bool greeceIdCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long category, MatchHandlerParam* param);
// Polish street addresses.
bool polandStreetCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long category, MatchHandlerParam* param);
// Japanese addresses in Japanese script.
bool japanStreetCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long category, MatchHandlerParam* param);
// Japanese addresses in Latin script.
bool japanEnStreetCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long category,
                     MatchHandlerParam* param);
// United Kingdom addresses around a post town.
bool unitedKingdomAddressCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long category,
                            MatchHandlerParam* param);
// Irish addresses around an Eircode routing key.
bool irelandStreetCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long category,
                     MatchHandlerParam* param);
// Word-list and dictionary words.
bool dictionaryWordCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long category,
                      MatchHandlerParam* param);

// Pre-checks.
// A phone keyword that must start a word: a delimiter or the start of the text
// before it.
bool mayStartDelimitedPhone(const MatchHandlerParam& param, std::size_t start, std::size_t end);
// An "@" with a letter or digit on each side and room for the shortest address.
bool mayJoinEmailAddress(const MatchHandlerParam& param, std::size_t start, std::size_t end);
// A country code that starts a word and is followed by two check digits.
bool mayStartIban(const MatchHandlerParam& param, std::size_t start, std::size_t end);
// A passport type code after a delimiter, followed by a digit or a separator.
bool mayStartKoreanPassport(const MatchHandlerParam& param, std::size_t start, std::size_t end);
// White space and a trunk 0 followed by a local number.
bool mayStartLocalPhone(const MatchHandlerParam& param, std::size_t start, std::size_t end);
// A state that starts a word and is followed by a delimiter and the first digit
// of a ZIP code.
bool mayBeStateOfUsAddress(const MatchHandlerParam& param, std::size_t start, std::size_t end);
// A country code followed by the digits of a foreigner's identity number.
bool mayStartChinaForeignId(const MatchHandlerParam& param, std::size_t start, std::size_t end);
// A permit letter followed by the digits of a special identity number.
bool mayStartChinaSpecialId(const MatchHandlerParam& param, std::size_t start, std::size_t end);
// A town with a postcode before it and a delimiter after it.
bool mayBeTownOfGermanAddress(const MatchHandlerParam& param, std::size_t start, std::size_t end);
// A region name that ends a word.
bool mayBeRegionOfIndiaAddress(const MatchHandlerParam& param, std::size_t start, std::size_t end);
// A Greek identity card letter followed by the card's digits.
bool mayStartGreekId(const MatchHandlerParam& param, std::size_t start, std::size_t end);
// A Polish street word with a postal code within reach after it.
bool mayStartPolishAddress(const MatchHandlerParam& param, std::size_t start, std::size_t end);
// A post town with a digit of a postcode within reach after it.
bool mayBeTownOfUkAddress(const MatchHandlerParam& param, std::size_t start, std::size_t end);
// An Eircode routing key standing apart, followed by its unique identifier.
bool mayBeIrishRoutingKey(const MatchHandlerParam& param, std::size_t start, std::size_t end);

}  // namespace cf
