#pragma once

// Validators of passport, driving-licence and health-insurance numbers, in the
// validators' common form (dlp.h). Letters are upper case unless a number is
// said to take either case. Every number must be followed by the end of the
// text or by an identifier delimiter.

#include <cstddef>

extern "C" {

// United Kingdom passport: nine digits.
size_t dlp_is_valid_uk_passport(const unsigned char* text, size_t length);

// Canadian passport: two letters and seven digits, the last a check digit over
// the first eight characters (machine-readable-zone weights 7, 3, 1).
size_t dlp_is_valid_ca_passport(const unsigned char* text, size_t length);

// Australian passport: one of the letters A, B, C, E, G, H, J, L, M, N, P, T, X
// (either case) and seven digits.
size_t dlp_is_valid_au_passport(const unsigned char* text, size_t length);

// Hong Kong passport: 'K' (either case) and eight digits.
size_t dlp_is_valid_hk_passport(const unsigned char* text, size_t length);

// Macao passport: "MA" (either case) and seven digits.
size_t dlp_is_valid_mo_passport(const unsigned char* text, size_t length);

// Japanese passport: 'M' or 'T', a letter (both either case) and seven digits.
size_t dlp_is_valid_jp_passport(const unsigned char* text, size_t length);

// Chinese passport: D, E, G or S and eight digits (9 bytes), or P and seven
// digits (8 bytes); the letter in either case.
size_t dlp_is_valid_cn_passport(const unsigned char* text, size_t length);

// Irish passport: two letters and seven digits.
size_t dlp_is_valid_ie_passport(const unsigned char* text, size_t length);

// French passport: two digits, two letters (either case), five digits.
size_t dlp_is_valid_fr_passport(const unsigned char* text, size_t length);

// Finnish passport: two letters (either case) and seven digits.
size_t dlp_is_valid_fi_passport(const unsigned char* text, size_t length);

// German passport: nine characters, the first 'Z' or 'C' to 'K', the others
// digits or consonants of the passport alphabet, never three '0' in a row.
size_t dlp_is_valid_de_passport(const unsigned char* text, size_t length);

// Italian driving licence: a letter 'A' to 'V', a letter, seven digits, a letter
// (10 bytes), or the same with one separator (' ' or '-') after the two letters
// and again after the digits (12 bytes).
size_t dlp_is_valid_it_drive(const unsigned char* text, size_t length);

// United Kingdom driving licence: five surname characters, six digits holding
// the birth date (month plus 50 for women), two initials, a digit, two check
// letters and two digits (18 bytes), or 19 bytes with a space before the last
// two digits.
size_t dlp_is_valid_uk_driving_license(const unsigned char* text, size_t length);

// German driving licence: eleven letters (either case) and digits in the
// licence's layout.
size_t dlp_is_valid_de_drive(const unsigned char* text, size_t length);

// Korean health-insurance number "D-DDDDDDDDDD", the first digit not 0 or 4.
size_t dlp_is_valid_ko_hin(const unsigned char* text, size_t length);

// Canadian health number: ten digits, Luhn-checked.
size_t dlp_is_valid_ca_hin(const unsigned char* text, size_t length);

// Australian Medicare number without its issue number: nine digits, the first
// 2 to 6, the last a weighted check digit.
size_t dlp_is_valid_au_hin(const unsigned char* text, size_t length);

// United Kingdom NHS number: ten digits, the last a modulo-11 check digit.
size_t dlp_is_valid_uk_hin(const unsigned char* text, size_t length);

}  // extern "C"
