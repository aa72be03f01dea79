#pragma once
// The one lock of the registry tree: every parent and child link changes and is
// read under it.

#include <mutex>

namespace qvp_kernel_platform {
namespace detail {

std::recursive_mutex& registryTreeLock();

}  // namespace detail
}  // namespace qvp_kernel_platform
