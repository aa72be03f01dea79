#pragma once

#include <cstdint>

#include "src/dlp/cap/ScannerPolicy.h"
#include "src/dlp/cap/ThreatReporting.h"

namespace cf {

// The threat name of a card brand ("credit-card/visa"); null for a value that is
// not a single brand bit.
const char* cardThreatName(ScannerPolicy::CcTypes brand);

// The rule name of a card-brand word: the brand's enumerator name for a single
// brand bit ("VISA"), "CC_ALL" for every brand bit, empty for any other value.
const char* cardRuleName(std::uint64_t brandWord);

// The scan's policies that look for cards of `brand`, in order, each with report
// when its report bit for the brand is set and block otherwise.
PolicyActionList cardPolicyActions(const PolicySet& policies, ScannerPolicy::CcTypes brand);

}  // namespace cf
