#include "src/dlp/cap/ThreatReporting.h"

#include "src/dlp/cap/ActionType.h"
#include "src/dlp/cap/contextual_scan/MatchInfo.h"

namespace cf {

int threatDetected(ScanContext& context, const char* typeName, const char* text, unsigned long length,
                   const PolicyActionList& policies, ThreatType type, const ThreatLocation& location,
                   const char* ruleName) {
  if (context.callback == nullptr || policies.empty()) {
    return 0;
  }
  const auto& [policy, action] = policies.front();
  const contextual::MatchInfo noContextualMatch;
  context.callback(context, type, typeName, text, length, ruleName, actionTypeOf(action), policy->getName(),
                   context.userData, policy->getHideNotifications(), 0, location, noContextualMatch);
  return actionTypeOf(action) == ACTION_TYPE_BLOCK ? 1 : 0;
}

}  // namespace cf
