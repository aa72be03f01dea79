#pragma once

#include <string>

#include "src/base/events/EventTypes.h"

namespace qvp {

class EventParameters;
class FsEvent;
class QvpDevice;

// A content finding as the events log reads it: every text is borrowed and
// NUL-terminated.
struct CfEventProxy {
  // The type of data found (a detector name); for type 32 the data-at-rest action.
  const char* threatName = "";
  bool hideNotifications = false;
  // No local file holds the finding (clipboard text, a network upload): no hash.
  bool noFileContent = false;
  // Masked matched text; for type 32 the action result.
  const char* matchedText = "";
  const char* processName = "";
  const char* policyName = "";
  // For type 31 the rule, '|' and the scan id; for type 32 the action error.
  const char* ruleName = "";
  // Data-at-rest object id; 0 otherwise.
  unsigned long long objectId = 0;
};

// One event as a producer hands it to the events log; built on the producer's
// stack. Every pointer is borrowed and must outlive the addEvent call.
class Event {
 public:
  Event(EventType type, const EventParameters* parameters) : type_(type), parameters_(parameters) {}
  Event(EventType type, const QvpDevice* device, const EventParameters* parameters)
      : type_(type), device_(device), parameters_(parameters) {}
  // Type and device come from the file event.
  Event(const FsEvent* fsEvent, const EventParameters* parameters);
  Event(EventType type, const CfEventProxy* cfEvent, const FsEvent* fsEvent, const EventParameters* parameters)
      : type_(type), fsEvent_(fsEvent), cfEvent_(cfEvent), parameters_(parameters) {}

  EventType getEventType() const { return type_; }
  const QvpDevice* getDevice() const { return device_; }
  const FsEvent* getFsEvent() const { return fsEvent_; }
  const CfEventProxy* getCfEventProxy() const { return cfEvent_; }
  const EventParameters* getEventParameters() const { return parameters_; }
  // "YYYY-MM-DD HH:MM:SS" in UTC: the file event's time, else now.
  std::string& getEventTimeStamp(std::string& out) const;

 private:
  EventType type_;
  const QvpDevice* device_ = nullptr;
  const FsEvent* fsEvent_ = nullptr;
  const CfEventProxy* cfEvent_ = nullptr;
  const EventParameters* parameters_ = nullptr;
};

}  // namespace qvp
