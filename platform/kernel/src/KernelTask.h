#pragma once
// The user id behind a task.

#include <kern/task.h>
#include <sys/types.h>

namespace qvp_kernel_platform {
namespace detail {

// The user id of the task; false for a null task.
bool taskUserId(task_t task, uid_t* uid);

}  // namespace detail
}  // namespace qvp_kernel_platform
