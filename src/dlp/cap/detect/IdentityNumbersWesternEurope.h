#pragma once

// Personal identity, social-security and identity-card numbers of
// Western and Northern Europe (and Italy and Portugal), in the validators' common form (dlp.h).

#include <cstddef>

extern "C" {

// Austrian social-security number "DDDC DDMMYY".
size_t dlp_is_valid_at_ssn(const unsigned char* text, size_t length);
// Belgian identity-card number "DDD-DDDDDDD-DD".
size_t dlp_is_valid_be_id(const unsigned char* text, size_t length);
// Swiss AHV numbers: the old "DDD.DD.DDD.DDD" and the new "756.DDDD.DDDD.DD".
size_t dlp_is_valid_old_ch_ssn(const unsigned char* text, size_t length);
size_t dlp_is_valid_new_ch_ssn(const unsigned char* text, size_t length);
// German pension insurance number, new (alphanumeric) and old identity-card numbers.
size_t dlp_is_valid_de_ssn(const unsigned char* text, size_t length);
size_t dlp_is_valid_de_new_id(const unsigned char* text, size_t length);
size_t dlp_is_valid_de_old_id(const unsigned char* text, size_t length);
// Danish CPR number "DDMMYY-SSSS".
size_t dlp_is_valid_dk_id(const unsigned char* text, size_t length);
// Spanish DNI "DDDDDDDD-L".
size_t dlp_is_valid_es_no(const unsigned char* text, size_t length);
// Finnish personal identity code "DDMMYYCNNNQ".
size_t dlp_is_valid_fi_id(const unsigned char* text, size_t length);
// French social-security (INSEE) number and identity-card number.
size_t dlp_is_valid_fr_insee(const unsigned char* text, size_t length);
size_t dlp_is_valid_fr_id(const unsigned char* text, size_t length);
// Irish PPS number "DDDDDDDL" or "DDDDDDDLX".
size_t dlp_is_valid_ie_ssn(const unsigned char* text, size_t length);
// Icelandic kennitala, with or without its hyphen.
size_t dlp_is_valid_is_id(const unsigned char* text, size_t length);
// Italian codice fiscale: with month-letter and day tests, and the plain layout.
size_t dlp_is_valid_it_id(const unsigned char* text, size_t length);
size_t dlp_is_valid_it_cf(const unsigned char* text, size_t length);
// Luxembourg national identification number "YYYYMMDDNNNCC".
size_t dlp_is_valid_lu_ssn(const unsigned char* text, size_t length);
// Dutch citizen service number (BSN), 9 digits.
size_t dlp_is_valid_nl_ssn(const unsigned char* text, size_t length);
// Norwegian birth number "DDMMYYIIIKK".
size_t dlp_is_valid_no_id(const unsigned char* text, size_t length);
// Portuguese citizen-card number.
size_t dlp_is_valid_pt_id(const unsigned char* text, size_t length);
// Swedish personal identity number "YYMMDD-NNNC" or "YYMMDD+NNNC".
size_t dlp_is_valid_se_ssn(const unsigned char* text, size_t length);
// The digits and suffix letter of a UK National Insurance number: variant 0
// "DD DD DD L", variant 1 "DDDDDDL"; 0 for any other variant.
size_t dlp_is_valid_uk_sufix_nin(const unsigned char* text, size_t length, int variant);
// The two prefix letters of a UK National Insurance number (reads exactly two bytes).
bool dlp_is_valid_uk_prefix_nin(const unsigned char* text);

}  // extern "C"
