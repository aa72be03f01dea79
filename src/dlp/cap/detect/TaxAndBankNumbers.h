#pragma once

// Validators of tax identification, company, VAT, securities and bank-routing numbers, in the
// validators' common form (dlp.h). The VAT forms start with their upper-case country prefix,
// which may be followed by exactly one separator; the returned length counts from the prefix.

#include <cstddef>

extern "C" {

// Peruvian taxpayer number (RUC): eleven digits starting 10, 15, 16, 17 or 20, with a
// modulo-11 check digit.
size_t dlp_is_valid_pe_ruc(const unsigned char* text, size_t length);

// Polish tax number (NIP): "PL", an optional space and ten digits with a modulo-11 check digit.
size_t dlp_is_valid_pl_taxid(const unsigned char* text, size_t length);

// Brazilian company number (CNPJ) "DD.DDD.DDD/DDDD-DD" with its two check digits.
size_t dlp_is_valid_br_cnpj(const unsigned char* text, size_t length);

// Ecuadorian taxpayer number (RUC), thirteen digits: a person's identity number with
// establishment 001, a private company or a public body, told apart by the third digit.
size_t dlp_is_valid_ec_taxid(const unsigned char* text, size_t length);

// Australian tax file number: eight or nine digits, grouped "DDD DDD DD(D)" or not.
size_t dlp_is_valid_au_tfn(const unsigned char* text, size_t length);

// Spanish company tax code (CIF): an organisation letter, seven digits and a control digit or
// control letter.
size_t dlp_is_valid_es_taxid(const unsigned char* text, size_t length);

// Bulgarian company number (EIK/BULSTAT): nine digits, optionally after "BG", ending at a space,
// TAB, line break or the end of the text; otherwise the thirteen-digit form of a branch.
size_t dlp_is_valid_bg_eik(const unsigned char* text, size_t length);

// Luxembourg VAT number: "LU", an optional space and eight digits.
size_t dlp_is_valid_lu_vat(const unsigned char* text, size_t length);

// Irish VAT number: "IE", an optional space, seven digits and a check letter.
size_t dlp_is_valid_ie_vat(const unsigned char* text, size_t length);

// Slovenian VAT number: "SI", an optional space and eight digits.
size_t dlp_is_valid_si_vat(const unsigned char* text, size_t length);

// German VAT number: "DE", an optional space or '-', and nine digits.
size_t dlp_is_valid_de_vat(const unsigned char* text, size_t length);

// Finnish VAT number: "FI", an optional space and eight digits.
size_t dlp_is_valid_fi_vat(const unsigned char* text, size_t length);

// Italian VAT number: "IT", an optional space and eleven digits with a tax-office code.
size_t dlp_is_valid_it_vat(const unsigned char* text, size_t length);

// Greek VAT number: "EL", an optional space and nine digits.
size_t dlp_is_valid_gr_vat(const unsigned char* text, size_t length);

// North American securities identifier (CUSIP): eight digits or upper-case letters and a
// check digit.
size_t dlp_is_valid_na_cusip(const unsigned char* text, size_t length);

// US bank routing number (ABA): nine digits whose weighted sum is divisible by 10.
size_t dlp_is_valid_us_aba(const unsigned char* text, size_t length);

}  // extern "C"
