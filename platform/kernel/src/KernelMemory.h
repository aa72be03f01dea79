#pragma once
// Kernel memory of the stand-in: zeroed heap blocks that can be made to fail on
// request, and the count of live objects.

#include <cstddef>

namespace qvp_kernel_platform {
namespace detail {

// Zeroed memory, or null when an injected failure is due or the heap is exhausted.
void* allocate(size_t size);
void release(void* memory);
void objectCreated();
void objectDestroyed();

}  // namespace detail
}  // namespace qvp_kernel_platform
