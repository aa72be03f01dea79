#pragma once

// Personal identity, social-security and identity-card numbers of
// Asia, Africa, Oceania and the Middle East, in the validators' common form (dlp.h).

#include <cstddef>

extern "C" {

// South Korean resident registration number: variant 0 YYMMDD-SSSSSSS (14),
// variant 1 thirteen digits (13). Ends where no digit follows.
size_t dlp_is_valid_ko_ssn(const unsigned char* text, size_t length, int variant);

// South Korean foreigner registration number: variant 0 YYMMDD-DDDDDDDD (15),
// variant 1 fourteen digits (14). Ends where no digit follows.
size_t dlp_is_valid_ko_frn(const unsigned char* text, size_t length, int variant);

// Japanese individual number: twelve digits, mod-11 check digit.
size_t dlp_is_valid_jp_ssn(const unsigned char* text, size_t length);

// Taiwanese national identification number: a letter, '1' or '2', eight digits.
// Ends where no digit follows.
size_t dlp_is_valid_tw_ssn(const unsigned char* text, size_t length);

// Chinese resident identity card number: seventeen digits and a check digit or 'X'.
size_t dlp_is_valid_china_id(const unsigned char* text, size_t length);

// Hong Kong identity card number: LDDDDDD(C) or LLDDDDDD(C).
size_t dlp_is_valid_hk_id(const unsigned char* text, size_t length);

// Macao resident identity card number: DDDDDDD(D).
size_t dlp_is_valid_macao_id(const unsigned char* text, size_t length);

// Singaporean NRIC or FIN: S, T, F or G, seven digits and a check letter.
size_t dlp_is_valid_sg_id(const unsigned char* text, size_t length);

// Malaysian identity card number: YYMMDD-PB-NNNN.
size_t dlp_is_valid_my_id(const unsigned char* text, size_t length);

// Indonesian population identity number (NIK): sixteen digits.
size_t dlp_is_valid_id_id(const unsigned char* text, size_t length);

// Thai personal identification number: thirteen digits or D-DDDD-DDDDD-DD-D.
size_t dlp_is_valid_th_id(const unsigned char* text, size_t length);

// Kazakh individual identification number (IIN): twelve digits.
size_t dlp_is_valid_kz_id(const unsigned char* text, size_t length);

// Indian Aadhaar number: twelve digits or DDDD DDDD DDDD, Verhoeff check.
size_t dlp_is_valid_in_aadhaar(const unsigned char* text, size_t length);

// Israeli identity number: nine digits, Luhn check.
size_t dlp_is_valid_il_id(const unsigned char* text, size_t length);

// Emirati identity card number: 784-YYYY-DDDDDDD-D.
size_t dlp_is_valid_ae_id(const unsigned char* text, size_t length);

// South African identity number: thirteen digits or YYMMDD GSSS CAZ.
size_t dlp_is_valid_za_SAID(const unsigned char* text, size_t length);

}  // extern "C"
