#pragma once

// Personal identity, social-security and identity-card numbers of
// Central, Eastern and Southern Europe, in the validators' common form (dlp.h).

#include <cstddef>

extern "C" {

// Albanian identity number: decade character, year digit, month (+50 for
// women), day, three digits and a check letter.
std::size_t dlp_is_valid_al_id(const unsigned char* text, std::size_t length);

// Bulgarian personal number (EGN): YYMMDDNNNC, the month carrying the century.
std::size_t dlp_is_valid_bg_id(const unsigned char* text, std::size_t length);

// Cypriot number: eight digits and a check letter.
std::size_t dlp_is_valid_cy_ssn(const unsigned char* text, std::size_t length);

// Czech and Slovak birth number: YYMMDD/NNNN.
std::size_t dlp_is_valid_cz_id(const unsigned char* text, std::size_t length);

// Greek social-security number (AMKA): DDMMYY and five digits, Luhn-checked.
std::size_t dlp_is_valid_gr_amka(const unsigned char* text, std::size_t length);

// Croatian personal identification number (OIB): eleven digits.
std::size_t dlp_is_valid_hr_id(const unsigned char* text, std::size_t length);

// Hungarian tax identification number: ten digits starting with 8.
std::size_t dlp_is_valid_hu_ssn(const unsigned char* text, std::size_t length);

// Lithuanian and Estonian personal code: GYYMMDDNNNC.
std::size_t dlp_is_valid_lt_id(const unsigned char* text, std::size_t length);

// Latvian personal code: DDMMYY-CNNNN or DDMMYYCNNNN.
std::size_t dlp_is_valid_lv_id(const unsigned char* text, std::size_t length);

// Polish personal number (PESEL): YYMMDDZZZXQ.
std::size_t dlp_is_valid_pl_PESEL(const unsigned char* text, std::size_t length);

// Polish identity-card number: three letters, a check digit and five digits.
std::size_t dlp_is_valid_pl_id(const unsigned char* text, std::size_t length);

// Romanian personal numeric code (CNP): SYYMMDDCCNNNQ.
std::size_t dlp_is_valid_ro_cnp(const unsigned char* text, std::size_t length);

// Russian insurance number (SNILS): DDD-DDD-DDD DD or DDD-DDD-DDD-DD.
std::size_t dlp_is_valid_ru_ssn(const unsigned char* text, std::size_t length);

// Turkish identity number: eleven digits, the first not 0.
std::size_t dlp_is_valid_tr_id(const unsigned char* text, std::size_t length);

// Unique master citizen number of the former Yugoslav states: DDMMYYYRRBBBK.
std::size_t dlp_is_valid_yu_id(const unsigned char* text, std::size_t length);

}  // extern "C"
