#include "src/base/events/Event.h"

#include "fsevent/FsEvent.h"
#include "src/util/DateTime.h"

namespace qvp {

Event::Event(const FsEvent* fsEvent, const EventParameters* parameters)
    : type_(fsEvent->eventType), device_(fsEvent->device), fsEvent_(fsEvent), parameters_(parameters) {}

std::string& Event::getEventTimeStamp(std::string& out) const {
  const DateTime time = fsEvent_ != nullptr ? fsEvent_->time : DateTime(true);
  return time.toString(out, false, '-', ':');
}

}  // namespace qvp
