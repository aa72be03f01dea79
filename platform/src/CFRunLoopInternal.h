#pragma once
// What the platform's own event sources need of the run loops beyond the public
// calls: a source that is signalled from another thread wakes every loop it is
// attached to, whoever attached it.

#include <CoreFoundation/CFRunLoop.h>

namespace qvp_platform_detail {

// Signals the source and wakes the loops it is attached to now.
void signalSourceAndWakeLoops(CFRunLoopSourceRef source);

}  // namespace qvp_platform_detail
