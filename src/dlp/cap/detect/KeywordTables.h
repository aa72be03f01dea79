#pragma once

// The compiled-in keyword tables of the keyword-anchored detectors. Each is a
// null-terminated array of UTF-8 strings added entry by entry; the keyword list
// lower-cases them, so their case does not matter for matching.

namespace cf {

// International prefixes: "+", "011-" and "00" before each calling code, then
// Colombia's extra forms and the closing words (category 98).
extern const char* const COUNTRY_CALLING_CODES[];
// Korean passport type codes after white space (201) and the new type letters (202).
extern const char* const PASSPORT_TYPE_OLD[];
extern const char* const PASSPORT_TYPE_NEW[];
// Korean regions that open a driving licence number (203).
extern const char* const DRIVING_LICENSE_TYPE[];
extern const char* const KOREAN_PHONE_CODES[];         // 204
extern const char* const JAPAN_PHONE_CODES[];          // 206
extern const char* const JAPAN_SPECIAL_PHONE_CODES[];  // 207
extern const char* const LOCAL_AREA_PHONE_CODE[];      // 208
extern const char* const DATE_MONTHS[];                // 209
// United States states by the first digit of their ZIP codes (210 to 219).
extern const char* const STATES_ZONE_0[];
extern const char* const STATES_ZONE_1[];
extern const char* const STATES_ZONE_2[];
extern const char* const STATES_ZONE_3[];
extern const char* const STATES_ZONE_4[];
extern const char* const STATES_ZONE_5[];
extern const char* const STATES_ZONE_6[];
extern const char* const STATES_ZONE_7[];
extern const char* const STATES_ZONE_8[];
extern const char* const STATES_ZONE_9[];
extern const char* const FOREIGN_ID_CHINA[];      // 224
extern const char* const CHINA_SPECIAL_ID[];      // 225
extern const char* const CHINA_PHONE_CODES[];     // 229
extern const char* const MACAO_HK_PHONE_CODES[];  // 230
extern const char* const TURKEY_PHONE_CODES[];    // 231
// German towns and municipalities (232); generated from keyword_data.
extern const char* const GERMAN_AREA_CODES[];
// Bank-and-country units of SWIFT codes, six bytes each, in a few long strings
// (236); generated from keyword_data.
extern const char* const SWIFT_BANK_CODES[];
extern const char* const INDIA_REGIONS[];         // 237
extern const char* const COLOMBIA_STREET[];       // 238
extern const char* const COLOMBIA_PHONE_CODE[];   // 239
extern const char* const GREECE_ID_TYPE[];        // 240
extern const char* const POLAND_STREET[];         // 241
extern const char* const JAPAN_STREET[];          // 242
extern const char* const JAPAN_EN_STREET[];       // 243
// Eircode routing keys (369); generated from keyword_data.
extern const char* const IRELAND_STREET_START_EIRCODE[];

}  // namespace cf
