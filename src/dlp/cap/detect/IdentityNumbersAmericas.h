#pragma once

// Personal identity, social-security and identity-card numbers of
// the Americas, in the validators' common form (dlp.h).

#include <cstddef>

extern "C" {

// United States social-security number: variant 0 "AAA-GG-SSSS" (11 bytes),
// variant 1 nine digits (9 bytes); any other variant gives 0. Area 001 to 899
// but not 666, group 01 to 99, serial 0001 to 9999. Only a following digit ends
// the match, not a missing delimiter.
size_t dlp_is_valid_ssn(const unsigned char* text, size_t length, int variant);

// Canadian social insurance number "DDD-DDD-DDD" or "DDD DDD DDD", Luhn-checked.
size_t dlp_is_valid_ca_sin(const unsigned char* text, size_t length);

// Peruvian identity number: eight digits and a check digit or check letter,
// directly or after '<' or '-' (9 or 10 bytes).
size_t dlp_is_valid_pe_id(const unsigned char* text, size_t length);

// Chilean national number (RUT) "DD.DDD.DDD-C", C a check digit or 'K'.
size_t dlp_is_valid_cl_id(const unsigned char* text, size_t length);

// Mexican population registry key (CURP), 18 characters with a birth date and a
// check digit.
size_t dlp_is_valid_mx_id(const unsigned char* text, size_t length);

// Brazilian taxpayer number (CPF) "DDD.DDD.DDD-DD" with its two check digits.
size_t dlp_is_valid_br_id(const unsigned char* text, size_t length);

// Ecuadorian identity number (cedula), ten digits.
size_t dlp_is_valid_ec_id(const unsigned char* text, size_t length);

// Argentinian identity number (DNI), eight digits, optionally "DD DDD DDD" or
// with only one of those spaces (8 to 10 bytes). It carries no check digit.
size_t dlp_is_valid_ar_id(const unsigned char* text, size_t length);

}  // extern "C"
