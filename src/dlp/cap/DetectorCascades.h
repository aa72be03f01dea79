#pragma once

#include "src/dlp/cap/ScanContext.h"

namespace cf {

// The two identifier cascades of the buffer scan. They are used only by the buffer
// scan; they have a header of their own to keep its unit small.
//
// Each cascade reports its findings through the threat reporting of `context` and
// returns true when one of them decided to block; a block ends the cascade.

// Tries the numeric identifiers (national, tax and health numbers, payment cards,
// dates, the UK national-insurance number) at the digits that start a digit run.
bool containsSsnOrCc(const unsigned char* buffer, unsigned long length, ScanContext& context);

// Tries the alphanumeric identifiers (identity cards, passports, driving licences,
// VAT and phone numbers, securities identifiers) at the first byte of every token.
bool tokenSearch(const unsigned char* buffer, unsigned long length, ScanContext& context);

}  // namespace cf
