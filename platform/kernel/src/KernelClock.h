#pragma once
// The clock of the registry waits: the steady clock, or a simulated one that jumps
// to a wait's deadline instead of sleeping.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace qvp_kernel_platform {
namespace detail {

// Now, in nanoseconds of the clock in use.
uint64_t clockNow();
// Waits on the condition, with `lock` held, until it is notified or the clock
// reaches `deadline`; false when the deadline has passed. Spurious returns are
// possible: callers check their condition again.
bool clockWaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& condition, uint64_t deadline);

}  // namespace detail
}  // namespace qvp_kernel_platform
