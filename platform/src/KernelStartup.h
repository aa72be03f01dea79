#pragma once
// The kernel stand-in inside the agent's process: brought up once, at the first
// IOKit call that reaches it, with the storage-filter kernel extension loaded as
// its bundle declares it (the rights service on the platform's resources, the
// storage filter on every whole medium).

#include <kern/task.h>

namespace qvp_platform_detail {

// Loads the extension's personalities and waits until matching has started its
// rights service; later calls return at once.
void ensureKernelStarted();
// The kernel's task of this process (of its effective user).
task_t processTask();
// Makes the calling thread act for this process's task in the kernel, as a thread
// that calls into the kernel from user space does.
void actAsProcessTask();

}  // namespace qvp_platform_detail
