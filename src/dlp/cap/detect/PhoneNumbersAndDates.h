#pragma once

// Validators of phone numbers and dates, in the
// validators' common form (dlp.h).

#include <cstddef>

extern "C" {

// Each phone check also takes the number after a '+' and its country code
// ("+91", "+38" or "+380", "+49", "+1"), whole, the code followed by one space
// or '-' or by nothing.

// Indian number: an optional trunk '0' (none after "+91"), then ten digits, the first 1 to 9, with
// at most one '-' among the first digits and spaces around it or after digit
// pairs. The area code (two or three digits from the fixed-line table, else a
// four-digit mobile prefix starting with 6 to 9) is followed by a subscriber
// digit 2 to 7.
size_t dlp_is_valid_in_phone(const unsigned char* text, size_t length);

// Ukrainian number: "0XX" or "(0XX)" with a known operator code XX ("XX" or
// "(XX)" after "+380"), then groups of three, two and two digits, each
// optionally after a space, a '-' or '.', and a space.
size_t dlp_is_valid_ua_phone(const unsigned char* text, size_t length);

// German number: '0' and a digit, or an area code in brackets (after "+49" the
// area code without its trunk '0', or after "(0)"), then ten to fifteen digits
// in all (the trunk counted), with single spaces, at most one '/' and at most
// one '-'.
// Separators after the last digit are not part of the number.
size_t dlp_is_valid_de_phone(const unsigned char* text, size_t length);

// North American number: an optional country code '1' or "+1" (which a space
// or '-' may also separate from a bracketed area code), an area code (optionally
// in brackets) outside the unassigned codes, a three-digit exchange starting
// with 2 to 9 and four digits, separated by nothing, a space, '-' or a space and
// two other bytes.
size_t dlp_is_valid_us_phone(const unsigned char* text, size_t length);

// Numeric date of 6 to 10 bytes with '-', '.' or '/' between its fields: year
// first (1900 to 2034) with month and day in either order, or day and month in
// either order then a two-digit year or a year from 1900 to 2034.
size_t dlp_is_valid_date(const unsigned char* text, size_t length);

}  // extern "C"
