#include "MachPortTable.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "IOKitObjects.h"
#include "KernelTestInterface.h"
#include "PlatformTestInterface.h"

namespace qvp_platform_detail {

namespace {

// The kernel stand-in only counts the messages it sends, so a waiting thread
// looks at the count again this often; destroying a port wakes it at once.
const std::chrono::milliseconds MESSAGE_POLL_INTERVAL(10);

struct Ports {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<mach_port_t, unsigned int> received;  // messages taken, by live port
  unsigned int blocked = 0;                      // threads waiting that found no message
};

Ports& ports() {
  static auto* table = new Ports;  // used by detached threads until the end
  return *table;
}

}  // namespace

mach_port_t allocateReceivePort() {
  const mach_port_t port = newObjectName();
  const unsigned int alreadySent = qvp_kernel_platform::portMessageCount(port);
  std::lock_guard<std::mutex> lock(ports().mutex);
  ports().received[port] = alreadySent;
  return port;
}

kern_return_t waitForPortMessage(mach_port_t port) {
  Ports& table = ports();
  std::unique_lock<std::mutex> lock(table.mutex);
  if (table.received.find(port) == table.received.end()) return MACH_RCV_INVALID_NAME;
  // Counted for the whole call, but only seen while it waits: the count changes
  // under the lock, which the wait alone releases.
  ++table.blocked;
  kern_return_t result = KERN_SUCCESS;
  for (;;) {
    const auto found = table.received.find(port);
    if (found == table.received.end()) {
      result = MACH_RCV_PORT_DIED;
      break;
    }
    if (qvp_kernel_platform::portMessageCount(port) > found->second) {
      ++found->second;
      break;
    }
    table.changed.wait_for(lock, MESSAGE_POLL_INTERVAL);
  }
  --table.blocked;
  return result;
}

kern_return_t destroyPort(mach_port_t port) {
  Ports& table = ports();
  std::lock_guard<std::mutex> lock(table.mutex);
  if (table.received.erase(port) == 0) return KERN_INVALID_NAME;
  table.changed.notify_all();
  return KERN_SUCCESS;
}

}  // namespace qvp_platform_detail

namespace qvp_platform {

unsigned int threadsWaitingForPortMessages() {
  auto& table = qvp_platform_detail::ports();
  std::lock_guard<std::mutex> lock(table.mutex);
  return table.blocked;
}

}  // namespace qvp_platform

extern "C" {

mach_port_t mach_task_self_ = 0x0103;

kern_return_t mach_port_destroy(mach_port_t task, mach_port_name_t name) {
  if (task != mach_task_self_) return KERN_INVALID_ARGUMENT;
  return qvp_platform_detail::destroyPort(name);
}

}  // extern "C"
