#pragma once
// The receive ports of this process. The kernel stand-in posts its messages by
// port name (a data queue's "data available" message); a thread waiting on a port
// takes them one at a time, and destroying the port wakes it.

#include <mach/mach.h>

namespace qvp_platform_detail {

// A new port; messages sent to it before this call are not seen.
mach_port_t allocateReceivePort();
// Waits for the next message: KERN_SUCCESS when one came, MACH_RCV_INVALID_NAME
// for a name that is not a live port, MACH_RCV_PORT_DIED when the port was
// destroyed while the thread waited.
kern_return_t waitForPortMessage(mach_port_t port);
// KERN_INVALID_NAME for a name that is not a live port.
kern_return_t destroyPort(mach_port_t port);

}  // namespace qvp_platform_detail
