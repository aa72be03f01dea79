#include "src/base/CapScanCallback.h"

#include "src/base/DaemonGlobals.h"
#include "src/base/QvpContext.h"
#include "src/dlp/cap/ScannedFile.h"

namespace cf {

bool capScanCallback(ScanContext& context, ThreatType type, const char* threatName, const char* matched,
                     unsigned long matchedLength, const char* ruleName, ActionType action, const char* policyName,
                     void* userData, bool hideNotifications, unsigned long long objectId,
                     const ThreatLocation& location, const contextual::MatchInfo& matchInfo) {
  (void)type;
  (void)userData;
  (void)location;
  (void)matchInfo;
  // The hash is worked out here, on the scanning thread, from the scan's own
  // descriptor: the dispatcher reads no file for it.
  hashScannedFileOnce(context);
  // Scans run only while the context lives: the stop routine joins every
  // scanning thread before it deletes the context.
  qvp::g_qvpContext->eventsDispatcher().addEvent(context, threatName, matched, matchedLength, action, policyName,
                                                  hideNotifications, ruleName, objectId);
  return true;
}

}  // namespace cf
