#pragma once
// Messages to Mach ports, as far as the kernel stand-in sends them.

#include <IOKit/IOTypes.h>

namespace qvp_kernel_platform {
namespace detail {

// Sends the port a message; nothing for the null port.
void sendPortMessage(mach_port_t port);

}  // namespace detail
}  // namespace qvp_kernel_platform
