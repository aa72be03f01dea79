#pragma once
// The platform's matching: registered services are offered, on the matching
// thread, to the drivers of the loaded personalities.

#include <IOKit/IOService.h>

namespace qvp_kernel_platform {
namespace detail {

// Offers the service to the loaded personalities on the matching thread; nothing
// when no personality fits it.
void scheduleMatching(IOService* service);

}  // namespace detail
}  // namespace qvp_kernel_platform
