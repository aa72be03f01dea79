#pragma once

// The identifier validators. Each `dlp_is_valid_<kind>` looks at the text that
// starts at `text` (with `length` bytes available up to the end of the scanned
// buffer, not NUL-terminated) and returns the number of bytes that a well-formed
// identifier of its kind occupies there, separators included, or 0. They read no
// byte at or beyond `length`, keep no state, log nothing and allocate nothing in
// the common case, so every scanner thread may call them at once.

#include <cstddef>
#include <cstdint>

#include "src/dlp/cap/detect/IdentityNumbersAmericas.h"
#include "src/dlp/cap/detect/IdentityNumbersAsiaAfricaOceania.h"
#include "src/dlp/cap/detect/IdentityNumbersCentralEasternEurope.h"
#include "src/dlp/cap/detect/IdentityNumbersWesternEurope.h"
#include "src/dlp/cap/detect/PassportLicenceAndHealthNumbers.h"
#include "src/dlp/cap/detect/PhoneNumbersAndDates.h"
#include "src/dlp/cap/detect/TaxAndBankNumbers.h"

namespace cf {
class ScanContext;
struct ThreatLocation;
}  // namespace cf

extern "C" {

// A payment card of a brand in `cardMask` (card-brand bits of
// cf::ScannerPolicy::CcTypes; Maestro is recognised whatever the mask holds) at
// `text`, reported to the scan's policies that look for its brand. Returns 1 when
// the report blocks the transfer, 0 otherwise (no card, or only reported).
int dlp_is_valid_cc(const unsigned char* text, std::size_t length, std::uint64_t cardMask, cf::ScanContext& context,
                    const cf::ThreatLocation& location);

}  // extern "C"
