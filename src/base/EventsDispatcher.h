#pragma once

#include <cstddef>

#include "src/dlp/cap/ActionType.h"

namespace cf {
class ScanContext;
}

namespace qvp {

class EventsLog;
class FsEventCallbacks;
class OptionsStore;

// Turns content findings into events-log rows on a thread of its own. This build
// has no dispatcher thread: a finding is logged as not recorded and dropped.
class EventsDispatcher {
 public:
  EventsDispatcher(EventsLog& eventsLog, FsEventCallbacks* callbacks, OptionsStore& options)
      : eventsLog_(eventsLog), callbacks_(callbacks), options_(options) {}
  EventsDispatcher(const EventsDispatcher&) = delete;
  EventsDispatcher& operator=(const EventsDispatcher&) = delete;

  void addEvent(const cf::ScanContext& context, const char* threatName, const char* matched, size_t matchedLength,
                ActionType action, const char* policyName, bool hideNotifications, const char* ruleName,
                unsigned long long objectId);

 private:
  EventsLog& eventsLog_;
  FsEventCallbacks* callbacks_;
  OptionsStore& options_;
};

}  // namespace qvp
