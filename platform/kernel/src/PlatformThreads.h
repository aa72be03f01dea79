#pragma once
// The platform's own threads: the matching thread, which offers registered
// services to the drivers whose personalities fit, and the termination thread,
// which terminates what leaves (unplugged devices, ejected media). Each runs its
// jobs one at a time, in order; "quiet" is when neither has work left.

#include <IOKit/IOService.h>

#include <functional>

namespace qvp_kernel_platform {
namespace detail {

// Runs the job on the matching thread.
void postMatchingJob(std::function<void()> job);
// Runs the job on the termination thread.
void postTerminationJob(std::function<void()> job);
// Terminates the service on the termination thread (the service is kept until then).
void scheduleTermination(IOService* service, IOOptionBits options);
// Whether the calling thread is one of the platform's threads.
bool onPlatformThread();
// Waits until both threads are idle with nothing queued; false after the time limit.
bool waitPlatformQuiet(unsigned int timeoutMilliseconds);

}  // namespace detail
}  // namespace qvp_kernel_platform
