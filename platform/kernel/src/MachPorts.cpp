#include "platform/kernel/src/MachPorts.h"

#include <map>
#include <mutex>

#include "KernelTestInterface.h"

namespace qvp_kernel_platform {
namespace {

std::mutex g_portsLock;
std::map<mach_port_t, unsigned int> g_messageCounts;

}  // namespace

namespace detail {

void sendPortMessage(mach_port_t port) {
  if (port == MACH_PORT_NULL) return;
  std::lock_guard<std::mutex> guard(g_portsLock);
  ++g_messageCounts[port];
}

}  // namespace detail

unsigned int portMessageCount(mach_port_t port) {
  std::lock_guard<std::mutex> guard(g_portsLock);
  auto found = g_messageCounts.find(port);
  return found == g_messageCounts.end() ? 0 : found->second;
}

}  // namespace qvp_kernel_platform
