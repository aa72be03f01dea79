#include "src/base/EventsDispatcher.h"

#include "src/util/Logger.h"

namespace qvp {

void EventsDispatcher::addEvent(const cf::ScanContext& context, const char* threatName, const char* matched,
                                size_t matchedLength, ActionType action, const char* policyName,
                                bool hideNotifications, const char* ruleName, unsigned long long objectId) {
  (void)context;
  (void)matched;
  (void)matchedLength;
  (void)hideNotifications;
  (void)ruleName;
  (void)objectId;
  // The matched text is sensitive content: it is never written to the log.
  QLOG_WARN("Content finding '%s' of policy '%s' (action %d) not recorded: no events dispatcher",
            threatName ? threatName : "", policyName ? policyName : "", static_cast<int>(action));
}

}  // namespace qvp
