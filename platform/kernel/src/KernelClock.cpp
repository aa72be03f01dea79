#include "platform/kernel/src/KernelClock.h"

#include <atomic>
#include <chrono>

#include "KernelTestInterface.h"

namespace qvp_kernel_platform {
namespace {

std::atomic<bool> g_simulated{false};
std::atomic<uint64_t> g_simulatedNow{0};

uint64_t steadyNow() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace

void useSimulatedClock(bool simulated) { g_simulated = simulated; }

uint64_t simulatedNanoseconds() { return g_simulatedNow.load(); }

namespace detail {

uint64_t clockNow() { return g_simulated ? g_simulatedNow.load() : steadyNow(); }

bool clockWaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& condition, uint64_t deadline) {
  if (g_simulated) {
    uint64_t now = g_simulatedNow.load();
    while (now < deadline && !g_simulatedNow.compare_exchange_weak(now, deadline)) {
    }
    return false;
  }
  const uint64_t now = steadyNow();
  if (now >= deadline) return false;
  const uint64_t left = deadline - now;
  // Waits without limit in slices, so a deadline of "never" cannot overflow the clock.
  const uint64_t slice = left < 3600ull * 1000000000ull ? left : 3600ull * 1000000000ull;
  condition.wait_for(lock, std::chrono::nanoseconds(slice));
  return steadyNow() < deadline;
}

}  // namespace detail
}  // namespace qvp_kernel_platform
