// Notification ports and matching notifications. The kernel stand-in has no
// notification of its own for registrations, so one watcher thread compares, a
// few times a second, the services that match each notification with those it
// saw before; what arrived or left is queued on the notification's iterator and
// the port's run-loop source is signalled, whose loop then calls the callbacks.

#include <IOKit/IOKitLib.h>
#include <IOKit/IOService.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "CFRunLoopInternal.h"
#include "IOKitObjects.h"
#include "KernelObjectConversion.h"
#include "KernelStartup.h"

using qvp_platform_detail::KernelRef;
using qvp_platform_detail::MatchingNotification;
using qvp_platform_detail::RegistryItem;

namespace {

const std::chrono::milliseconds WATCH_INTERVAL(20);

// What a port shares with its run-loop source and the watcher.
struct PortState {
  std::mutex mutex;
  bool destroyed = false;
  CFRunLoopSourceRef source = nullptr;  // owned by the port, null once destroyed
  std::vector<std::weak_ptr<MatchingNotification>> notifications;
};

}  // namespace

struct IONotificationPort {
  std::shared_ptr<PortState> state;
  CFRunLoopSourceRef source = nullptr;  // one reference
};

namespace qvp_platform_detail {

struct MatchingNotification {
  std::weak_ptr<PortState> port;
  bool arrivals = true;  // arrivals, or departures
  KernelRef matching;    // the kernel's matching dictionary
  IOServiceMatchingCallback callback = nullptr;
  void* refCon = nullptr;
  io_iterator_t name = IO_OBJECT_NULL;
  std::shared_ptr<Iterator> iterator;
  std::vector<KernelRef> known;  // the services that matched at the last look; the watcher's own
};

}  // namespace qvp_platform_detail

namespace {

struct Watcher {
  std::mutex mutex;
  bool started = false;
  std::vector<std::weak_ptr<MatchingNotification>> notifications;
};

Watcher& watcher() {
  static auto* state = new Watcher;  // used by the detached watcher thread until the end
  return *state;
}

std::vector<KernelRef> currentMatches(const KernelRef& matching) {
  std::vector<KernelRef> services;
  OSDictionary* table = OSDynamicCast(OSDictionary, matching.get());
  OSIterator* found = table != nullptr ? IOService::getMatchingServices(table) : nullptr;
  if (found == nullptr) return services;
  while (OSObject* service = found->getNextObject()) services.emplace_back(service);
  found->release();
  return services;
}

bool contains(const std::vector<KernelRef>& services, const OSObject* service) {
  return std::any_of(services.begin(), services.end(),
                     [service](const KernelRef& known) { return known.get() == service; });
}

void signalPort(const std::shared_ptr<PortState>& port) {
  std::lock_guard<std::mutex> lock(port->mutex);
  if (!port->destroyed) qvp_platform_detail::signalSourceAndWakeLoops(port->source);
}

// The services that arrived or left since the notification's last look; the
// look is remembered.
std::vector<KernelRef> look(MatchingNotification& notification) {
  std::vector<KernelRef> changed;
  if (notification.port.expired()) return changed;
  std::vector<KernelRef> now = currentMatches(notification.matching);
  const std::vector<KernelRef>& from = notification.arrivals ? now : notification.known;
  const std::vector<KernelRef>& against = notification.arrivals ? notification.known : now;
  for (const KernelRef& service : from) {
    if (!contains(against, service.get())) changed.push_back(service);
  }
  notification.known = std::move(now);
  return changed;
}

// Queues the services on the notification's iterator and signals its port.
void handOver(MatchingNotification& notification, const std::vector<KernelRef>& changed) {
  const std::shared_ptr<PortState> port = notification.port.lock();
  if (!port || changed.empty()) return;
  {
    std::lock_guard<std::mutex> lock(qvp_platform_detail::objectsMutex());
    for (const KernelRef& service : changed) {
      RegistryItem item;
      item.kernel = service;
      notification.iterator->items.push_back(item);
    }
  }
  signalPort(port);
}

void watch() {
  for (;;) {
    std::this_thread::sleep_for(WATCH_INTERVAL);
    std::vector<std::shared_ptr<MatchingNotification>> live;
    {
      std::lock_guard<std::mutex> lock(watcher().mutex);
      auto& list = watcher().notifications;
      list.erase(std::remove_if(list.begin(), list.end(),
                                [](const std::weak_ptr<MatchingNotification>& entry) { return entry.expired(); }),
                 list.end());
      for (const auto& entry : list) {
        if (auto notification = entry.lock()) live.push_back(notification);
      }
    }
    // Every notification looks before any hands over, arrivals before departures:
    // a client told of an arrival may remove the service at once, and the
    // departure notifications must then already know it, or its departure falls
    // between their looks and is never reported.
    std::vector<std::vector<KernelRef>> changes(live.size());
    for (const bool arrivals : {true, false}) {
      for (size_t i = 0; i < live.size(); ++i) {
        if (live[i]->arrivals == arrivals) changes[i] = look(*live[i]);
      }
    }
    for (size_t i = 0; i < live.size(); ++i) handOver(*live[i], changes[i]);
  }
}

void watchNotification(const std::shared_ptr<MatchingNotification>& notification) {
  std::lock_guard<std::mutex> lock(watcher().mutex);
  watcher().notifications.push_back(notification);
  if (!watcher().started) {
    watcher().started = true;
    std::thread(watch).detach();
  }
}

bool hasPendingServices(const MatchingNotification& notification) {
  std::lock_guard<std::mutex> lock(qvp_platform_detail::objectsMutex());
  return !notification.iterator->items.empty();
}

// The port's source: calls back every notification with services waiting.
void performPort(void* info) {
  const std::shared_ptr<PortState> port = *static_cast<std::shared_ptr<PortState>*>(info);
  std::vector<std::shared_ptr<MatchingNotification>> due;
  {
    std::lock_guard<std::mutex> lock(port->mutex);
    if (port->destroyed) return;
    for (const auto& entry : port->notifications) {
      auto notification = entry.lock();
      if (notification && hasPendingServices(*notification)) due.push_back(notification);
    }
  }
  for (const auto& notification : due) notification->callback(notification->refCon, notification->name);
}

void releasePortInfo(const void* info) { delete static_cast<const std::shared_ptr<PortState>*>(info); }

bool isArrival(const char* type) {
  return strcmp(type, kIOFirstMatchNotification) == 0 || strcmp(type, kIOMatchedNotification) == 0 ||
         strcmp(type, kIOPublishNotification) == 0;
}

}  // namespace

extern "C" {

IONotificationPortRef IONotificationPortCreate(mach_port_t) {
  auto* port = new IONotificationPort;
  port->state = std::make_shared<PortState>();
  CFRunLoopSourceContext context = {};
  context.info = new std::shared_ptr<PortState>(port->state);
  context.release = releasePortInfo;
  context.perform = performPort;
  port->source = CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &context);
  port->state->source = port->source;
  return port;
}

void IONotificationPortDestroy(IONotificationPortRef notify) {
  if (notify == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(notify->state->mutex);
    notify->state->destroyed = true;
    notify->state->source = nullptr;
    notify->state->notifications.clear();
  }
  CFRelease(notify->source);
  delete notify;
}

CFRunLoopSourceRef IONotificationPortGetRunLoopSource(IONotificationPortRef notify) {
  return notify != nullptr ? notify->source : nullptr;
}

kern_return_t IOServiceAddMatchingNotification(IONotificationPortRef notifyPort, const io_name_t notificationType,
                                               CFDictionaryRef matching, IOServiceMatchingCallback callback,
                                               void* refCon, io_iterator_t* notification) {
  if (notifyPort == nullptr || notificationType == nullptr || matching == nullptr || callback == nullptr ||
      notification == nullptr || CFGetTypeID(matching) != CFDictionaryGetTypeID()) {
    if (matching != nullptr) CFRelease(matching);
    return kIOReturnBadArgument;
  }
  const bool arrivals = isArrival(notificationType);
  if (!arrivals && strcmp(notificationType, kIOTerminatedNotification) != 0) {
    CFRelease(matching);
    return kIOReturnUnsupported;
  }
  qvp_platform_detail::ensureKernelStarted();
  OSDictionary* table = qvp_platform_detail::copyKernelMatching(matching);
  CFRelease(matching);
  if (table == nullptr) return kIOReturnBadArgument;

  auto watched = std::make_shared<MatchingNotification>();
  watched->port = notifyPort->state;
  watched->arrivals = arrivals;
  watched->matching = KernelRef(table);
  table->release();
  watched->callback = callback;
  watched->refCon = refCon;
  watched->iterator = std::make_shared<qvp_platform_detail::Iterator>();
  watched->known = currentMatches(watched->matching);
  if (arrivals) {
    for (const KernelRef& service : watched->known) {
      RegistryItem item;
      item.kernel = service;
      watched->iterator->items.push_back(item);
    }
  }
  qvp_platform_detail::Handle handle;
  handle.iterator = watched->iterator;
  handle.notification = watched;
  watched->name = qvp_platform_detail::addHandle(std::move(handle));
  {
    std::lock_guard<std::mutex> lock(notifyPort->state->mutex);
    notifyPort->state->notifications.push_back(watched);
  }
  watchNotification(watched);
  *notification = watched->name;
  return kIOReturnSuccess;
}

}  // extern "C"
