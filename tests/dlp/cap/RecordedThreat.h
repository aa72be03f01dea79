#pragma once

#include <string>
#include <vector>

#include "src/dlp/cap/ScanContext.h"

namespace qvp_test {

// What the scan's threat callback received for one report.
struct RecordedThreat {
  cf::ThreatType type;
  std::string typeName;
  std::string text;
  std::string ruleName;
  ActionType action;
  std::string policyName;
  bool hideNotifications;
  unsigned long long count;
  const unsigned char* matchStart;
};

// A threat callback that appends each report to the std::vector<RecordedThreat>
// given as the scan's user data.
inline bool recordThreat(cf::ScanContext&, cf::ThreatType type, const char* typeName, const char* text,
                         unsigned long length, const char* ruleName, ActionType action, const char* policyName,
                         void* userData, bool hideNotifications, unsigned long long count,
                         const cf::ThreatLocation& location, const contextual::MatchInfo&) {
  static_cast<std::vector<RecordedThreat>*>(userData)->push_back(RecordedThreat{
      type, typeName, std::string(text, length), ruleName, action, policyName, hideNotifications, count,
      location.matchStart});
  return true;
}

}  // namespace qvp_test
