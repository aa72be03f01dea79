#include "platform/kernel/src/KernelMemory.h"

#include <IOKit/IOLib.h>

#include <atomic>
#include <cstdlib>

#include "KernelTestInterface.h"

namespace qvp_kernel_platform {
namespace {

// Allocations left before the injected failure; negative when none is planned.
std::atomic<long> g_allocationsBeforeFailure{-1};
std::atomic<long> g_liveObjects{0};

bool injectedFailureDue() {
  long left = g_allocationsBeforeFailure.load();
  while (left >= 0) {
    if (g_allocationsBeforeFailure.compare_exchange_weak(left, left - 1)) return left == 0;
  }
  return false;
}

}  // namespace

namespace detail {

void* allocate(size_t size) {
  if (injectedFailureDue()) return nullptr;
  return calloc(1, size == 0 ? 1 : size);
}

void release(void* memory) { free(memory); }

void objectCreated() { ++g_liveObjects; }

void objectDestroyed() { --g_liveObjects; }

}  // namespace detail

void failAllocationAfter(unsigned int successes) { g_allocationsBeforeFailure = static_cast<long>(successes); }

long liveObjectCount() { return g_liveObjects.load(); }

}  // namespace qvp_kernel_platform

void* IOMalloc(vm_size_t size) { return qvp_kernel_platform::detail::allocate(size); }

void IOFree(void* address, vm_size_t size) {
  (void)size;
  qvp_kernel_platform::detail::release(address);
}
