#pragma once

#include "src/dlp/cap/ScanContext.h"

namespace cf {

// The threat callback of every scan the agent runs: hands each finding to the
// events dispatcher of the agent context and returns true. The threat type, user
// data, location and match information are not used.
bool capScanCallback(ScanContext& context, ThreatType type, const char* threatName, const char* matched,
                     unsigned long matchedLength, const char* ruleName, ActionType action, const char* policyName,
                     void* userData, bool hideNotifications, unsigned long long objectId,
                     const ThreatLocation& location, const contextual::MatchInfo& matchInfo);

}  // namespace cf
