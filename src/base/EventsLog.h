#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "src/util/Mutex.h"

namespace qvp {

class QvpDevice;
class QvpServerClient;
class EventParameters;

// Event type codes as stored in `events_log.event_type`.
using EventType = int;

// One event as a producer hands it to the events log; built on the producer's
// stack. Every pointer is borrowed and must outlive the addEvent call.
class Event {
 public:
  Event(EventType type, const EventParameters* parameters) : type_(type), parameters_(parameters) {}
  Event(EventType type, const QvpDevice* device, const EventParameters* parameters)
      : type_(type), device_(device), parameters_(parameters) {}

  EventType getEventType() const { return type_; }
  const QvpDevice* getDevice() const { return device_; }
  const EventParameters* getEventParameters() const { return parameters_; }

 private:
  EventType type_;
  const QvpDevice* device_ = nullptr;
  const EventParameters* parameters_ = nullptr;
};

// The events log. This build stores no rows: the server's type filter has not
// been delivered, and an empty filter keeps no type, so every event is dropped
// (addEvent returns 0, "filtered out"). The dropped events stay visible to the
// process as (type, device) pairs so that their producers can be checked.
class EventsLog {
 public:
  struct DroppedEvent {
    EventType type;
    const QvpDevice* device;  // records are never deleted while the agent runs
  };

  // Only the latest dropped events are kept, so a long run does not grow.
  static constexpr size_t MAX_DROPPED_KEPT = 1000;

  void findMountedAllowedDevs() {}

  // The shadow uploader sends copies of shadowed files with its own copy of the
  // server client. This build uploads no shadow files: only whether one was asked
  // for is kept.
  void createShadowUploader(QvpServerClient* client) { shadowUploaderRequested_ = client != nullptr; }
  void destroyShadowUploader() { shadowUploaderRequested_ = false; }
  bool shadowUploaderRequested() const { return shadowUploaderRequested_; }

  // Starts the encrypted-USB application for a device. This build cannot start
  // it: false.
  bool tovmiraManualStart(const QvpDevice* device) {
    (void)device;
    return false;
  }

  // The new row id, 0 when the type filter drops the type, -1 when no row was
  // written. Here: always 0.
  long long addEvent(const Event& event) {
    std::lock_guard<Mutex> guard(droppedLock_);
    if (dropped_.size() >= MAX_DROPPED_KEPT) dropped_.erase(dropped_.begin());
    dropped_.push_back(DroppedEvent{event.getEventType(), event.getDevice()});
    return 0;
  }

  std::vector<DroppedEvent> droppedEvents() const {
    std::lock_guard<Mutex> guard(droppedLock_);
    return dropped_;
  }

 private:
  // A leaf lock: nothing else is taken while it is held.
  mutable Mutex droppedLock_;
  std::vector<DroppedEvent> dropped_;
  bool shadowUploaderRequested_ = false;
};

}  // namespace qvp
